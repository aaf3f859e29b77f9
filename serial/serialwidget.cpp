/*
 * Panel for choosing a serial port and opening the link on it. The constructor fills the boxes and
 * restores the last port and baud rate from settings, and selecting a port shows its details. The
 * apply button opens the link with the chosen port and rate, stores both, announces the result
 * through status() and hides the panel. When the link reports a lost port, the panel says so and
 * leaves opening it again to the user.
 */
#include "serialwidget.h"

#include <QIntValidator>
#include <QLineEdit>
#include <QSerialPortInfo>

#include "ui_serialwidget.h"

SerialWidget::SerialWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::serialWidget)
{
    ui->setupUi(this);

    baudValidator = new QIntValidator(0, 4000000, this);
    // lineEdit() is null unless the box is editable, so the form has to keep it that way.
    ui->baudRateBox->lineEdit()->setValidator(baudValidator);
    // A typed rate is used as text and does not become a list item.
    ui->baudRateBox->setInsertPolicy(QComboBox::NoInsert);

    // Connected before the port list is filled, so that the first port to become current already
    // fills the labels.
    connect(ui->serialPortInfoListBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SerialWidget::showPortInfo);
    // The link has closed the port by the time this runs, so only the message is left to do, once
    // in the panel and once for listeners.
    connect(&link, &SerialLinkLayer::portLost, this, [this](const QString &name) {
        const QString text = tr("串口 %1 已断开，请重新打开").arg(name);
        ui->status->setText(text);
        emit status(text);
    });

    ui->baudRateBox->addItem(QStringLiteral("9600"), QSerialPort::Baud9600);
    ui->baudRateBox->addItem(QStringLiteral("19200"), QSerialPort::Baud19200);
    ui->baudRateBox->addItem(QStringLiteral("38400"), QSerialPort::Baud38400);
    ui->baudRateBox->addItem(QStringLiteral("115200"), QSerialPort::Baud115200);
    const QVariant storedBaud = settings.value(QStringLiteral("serial/baudRate"));
    if (storedBaud.isValid()) {
        const QString text = storedBaud.toString();
        const int index = ui->baudRateBox->findText(text);
        if (index >= 0)
            ui->baudRateBox->setCurrentIndex(index);
        // Set after the index, which would overwrite it. A stored rate outside the list, such as
        // 250000, thus still appears, and applying reads this text, not the item's data.
        ui->baudRateBox->setEditText(text);
    } else {
        // Indexes follow the order of the addItem() calls, so 3 is 115200; a rate inserted before
        // it would shift the default.
        ui->baudRateBox->setCurrentIndex(3);
    }

    ui->dataBitsBox->addItem(QStringLiteral("5"), QSerialPort::Data5);
    ui->dataBitsBox->addItem(QStringLiteral("6"), QSerialPort::Data6);
    ui->dataBitsBox->addItem(QStringLiteral("7"), QSerialPort::Data7);
    ui->dataBitsBox->addItem(QStringLiteral("8"), QSerialPort::Data8);
    ui->dataBitsBox->setCurrentIndex(3);

    ui->parityBox->addItem(QStringLiteral("None"), QSerialPort::NoParity);
    ui->parityBox->addItem(QStringLiteral("Even"), QSerialPort::EvenParity);
    ui->parityBox->addItem(QStringLiteral("Odd"), QSerialPort::OddParity);
    ui->parityBox->addItem(QStringLiteral("Mark"), QSerialPort::MarkParity);
    ui->parityBox->addItem(QStringLiteral("Space"), QSerialPort::SpaceParity);
    ui->parityBox->setCurrentIndex(0);

    ui->stopBitsBox->addItem(QStringLiteral("1"), QSerialPort::OneStop);
    ui->stopBitsBox->addItem(QStringLiteral("1.5"), QSerialPort::OneAndHalfStop);
    ui->stopBitsBox->addItem(QStringLiteral("2"), QSerialPort::TwoStop);
    ui->stopBitsBox->setCurrentIndex(0);

    ui->flowControlBox->addItem(QStringLiteral("None"), QSerialPort::NoFlowControl);
    ui->flowControlBox->addItem(QStringLiteral("RTS/CTS"), QSerialPort::HardwareControl);
    ui->flowControlBox->addItem(QStringLiteral("XON/XOFF"), QSerialPort::SoftwareControl);
    ui->flowControlBox->setCurrentIndex(0);

    // Has to run before the settings are written below, because it looks up the stored port that
    // the write replaces.
    refreshPortList();

    settings.setValue(QStringLiteral("serial/lastCom"), ui->serialPortInfoListBox->currentText());
    settings.setValue(QStringLiteral("serial/baudRate"), ui->baudRateBox->currentText());
}

SerialWidget::~SerialWidget()
{
    // Frees only the struct of pointers; the widgets belong to this widget as children and go with
    // it.
    delete ui;
}

// Hexadecimal without prefix or padding, so 255 becomes "ff"; an absent or zero identifier gives
// an empty string.
QString SerialWidget::identifierText(bool present, quint16 value)
{
    return present && value != 0 ? QString::number(value, 16) : QString();
}

void SerialWidget::refreshPortList()
{
    QList<QStringList> ports;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        // The order is fixed: showPortInfo() reads these fields by position, and the name at 0
        // becomes the item's text.
        ports << QStringList {
            info.portName(),
            info.description(),
            info.manufacturer(),
            info.systemLocation(),
            identifierText(info.hasVendorIdentifier(), info.vendorIdentifier()),
            identifierText(info.hasProductIdentifier(), info.productIdentifier()),
        };
    }
    refreshPortList(ports);
}

void SerialWidget::refreshPortList(const QList<QStringList> &ports)
{
    ui->serialPortInfoListBox->clear();
    for (const QStringList &details : ports)
        ui->serialPortInfoListBox->addItem(details.value(0), details);

    const QVariant lastCom = settings.value(QStringLiteral("serial/lastCom"));
    // Searched by name, since a port's position can change between listings. Without a match the
    // first port listed stays current.
    const int index = lastCom.isValid() ? ui->serialPortInfoListBox->findText(
                          lastCom.toString(), Qt::MatchExactly | Qt::MatchCaseSensitive)
                                        : -1;
    if (index >= 0) {
        ui->serialPortInfoListBox->setCurrentIndex(index);
        ui->status->setText(tr("load last used %1").arg(lastCom.toString()));
    } else {
        ui->status->setText(tr("load last used "));
    }
}

void SerialWidget::showPortInfo(int idx)
{
    // The box reports -1 when it has no current item, as after clear().
    if (idx == -1)
        return;
    // value() rather than at(): an item added without details shows empty fields.
    const QStringList list = ui->serialPortInfoListBox->itemData(idx).toStringList();
    ui->descriptionLabel->setText(tr("Description: %1").arg(list.value(1)));
    ui->manufacturerLabel->setText(tr("Manufacturer: %1").arg(list.value(2)));
    ui->locationLabel->setText(tr("Location: %1").arg(list.value(3)));
    ui->vidLabel->setText(tr("Vendor Identifier: %1").arg(list.value(4)));
    ui->pidLabel->setText(tr("Product Identifier: %1").arg(list.value(5)));
}

void SerialWidget::on_applyButton_clicked()
{
    // QSerialPort refuses to open while it is open, so the old connection ends first, even if the
    // new one then fails.
    if (link.isOpen())
        link.close();
    link.setPortName(ui->serialPortInfoListBox->currentText());
    link.setBaudRate(ui->baudRateBox->currentText().toInt(nullptr, 10), QSerialPort::AllDirections);

    if (!link.open(QIODevice::ReadWrite)) {
        ui->status->setText(tr("Serial Port open failed"));
        return;
    }
    // Qt refuses to set RTS by hand under hardware flow control, so that is switched off before
    // the next call.
    link.setFlowControl(QSerialPort::NoFlowControl);
    // Fails harmlessly on lines without modem control (pseudo-terminals).
    link.setRequestToSend(false);

    // Stored only once the port has opened, so a failed attempt does not replace the last working
    // choice.
    settings.setValue(QStringLiteral("serial/lastCom"), ui->serialPortInfoListBox->currentText());
    settings.setValue(QStringLiteral("serial/baudRate"), ui->baudRateBox->currentText());
    emit status(tr("Serial Port%1Opened").arg(ui->serialPortInfoListBox->currentText()));
    emit whenHide();
    hide();
}
