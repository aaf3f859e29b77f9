/*
 * Drives a SerialWidget through its child widgets, its signals and its public link, with
 * pseudo-terminals standing in for serial hardware. A test picks or feeds ports, clicks
 * applyButton, then checks the link, the status text, whether the panel hid and what ended up in
 * QSettings. QSettings is the state the tests share: init() empties it first, because a panel both
 * reads it and writes to it while being constructed. A rate to be remembered is therefore stored
 * before the panel exists, while a test that needs its own serial/lastCom sets it afterwards.
 */
#include "support/testmain.h"
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>

#include <memory>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include "serialwidget.h"

namespace {

// One pseudo-terminal pair; the panel opens the slave side by its path.
struct Pty
{
    // Stays -1 when no pair could be opened, and the destructor then closes nothing. The struct
    // owns this descriptor, so a copy would close it twice; hand it on by reference or pointer.
    int master = -1;
    // Device path of the slave, such as /dev/pts/3. It stays empty when openpty() fails, so an
    // empty path is the sign that there is no usable pair.
    QString path;

    Pty()
    {
        int slave = -1;
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            path = QString::fromLocal8Bit(name);
            // Nobody holds the slave open, so the master sees a hang-up
            // exactly while the panel has the port closed.
            ::close(slave);
        }
    }
    ~Pty()
    {
        if (master >= 0)
            ::close(master);
    }
    // Takes a snapshot without blocking, since the timeout is zero. poll() reports POLLHUP even
    // though only POLLIN is asked for. The pair must have opened: poll() skips a negative
    // descriptor and leaves revents at 0, which would read here as an open slave.
    bool slaveOpen() const
    {
        pollfd p {master, POLLIN, 0};
        ::poll(&p, 1, 0);
        return !(p.revents & POLLHUP);
    }
};

// Searches the whole widget tree by object name. The result is null when the name is missing or
// belongs to another type, and most callers dereference it at once, so renaming a widget in the
// panel crashes these tests rather than failing a comparison.
template<typename T> T *child(QWidget &panel, const char *name)
{
    return panel.findChild<T *>(QLatin1String(name));
}

void choosePort(SerialWidget &panel, const QString &path)
{
    // The system's port list never shows pseudo-terminals; put one in by hand.
    auto *list = child<QComboBox>(panel, "serialPortInfoListBox");
    // The item carries no data, so its text is the only place the path can come from. It goes to
    // the end of the list and is selected by index, which still picks the new entry when the same
    // path is already listed.
    list->addItem(path);
    list->setCurrentIndex(list->count() - 1);
}

// A missing key and a stored empty string both come back as an empty string; where the difference
// matters, ask QSettings::contains() instead.
QString stored(const char *key)
{
    return QSettings().value(QLatin1String(key)).toString();
}

} // namespace

// Qt Test finds the slots by name: each one ending in _data fills the table for the test that has
// the same name without the ending. init() runs again before every row, so rows don't see each
// other's settings.
class TestSerialWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void form();
    void parameterBoxes_data();
    void parameterBoxes();
    void rememberedBaudRate_data();
    void rememberedBaudRate();
    void storesAtConstruction();
    void rememberedPort_data();
    void rememberedPort();
    void portDetails();
    void identifierText_data();
    void identifierText();
    void applyOpensPort_data();
    void applyOpensPort();
    void lostPortIsReported();
    void applyFailure_data();
    void applyFailure();
    void applyWhileOpen_data();
    void applyWhileOpen();
};

void TestSerialWidget::initTestCase() { }

void TestSerialWidget::init()
{
    QSettings().clear();
}

void TestSerialWidget::form()
{
    SerialWidget panel;
    QCOMPARE(panel.objectName(), QStringLiteral("serialWidget"));
    QCOMPARE(panel.windowTitle(), QStringLiteral("SerialPort Setting"));
    QCOMPARE(panel.size(), QSize(531, 237));
    QCOMPARE(panel.windowModality(), Qt::NonModal);
    // Constructing the panel must not show it; the tests that need it on screen call show()
    // themselves.
    QVERIFY(panel.isHidden());
    QCOMPARE(child<QGroupBox>(panel, "selectBox")->title(), QStringLiteral("Select Serial Port"));
    QCOMPARE(child<QGroupBox>(panel, "parametersBox")->title(),
             QStringLiteral("Select Parameters"));
    QCOMPARE(child<QPushButton>(panel, "applyButton")->text(), QStringLiteral("Apply"));
    QCOMPARE(child<QLabel>(panel, "baudRateLabel")->text(), QStringLiteral("BaudRate:"));

    auto *baud = child<QComboBox>(panel, "baudRateBox");
    QVERIFY(baud->isEditable());
    QCOMPARE(baud->insertPolicy(), QComboBox::NoInsert);
    // The validator sits on the line edit inside the combo box, so it limits typed rates and not
    // the listed ones. The cast gives null for any other validator type, which the next check
    // catches before the bounds are read.
    auto *validator = qobject_cast<const QIntValidator *>(baud->lineEdit()->validator());
    QVERIFY(validator);
    QCOMPARE(validator->bottom(), 0);
    QCOMPARE(validator->top(), 4000000);
}

// The data column holds QSerialPort's enum values, which don't follow the order of the texts. Mark
// comes before Space in the list but is 5 against 4, and 1.5 stop bits is 3 while 2 stop bits is
// 2. Sorting either column alone would pair a text with the wrong setting.
void TestSerialWidget::parameterBoxes_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<int>>("data");
    QTest::addColumn<QString>("selected");

    QTest::newRow("baud rate") << "baudRateBox" << QStringList {"9600", "19200", "38400", "115200"}
                               << QList<int> {9600, 19200, 38400, 115200} << "115200";
    QTest::newRow("data bits") << "dataBitsBox" << QStringList {"5", "6", "7", "8"}
                               << QList<int> {5, 6, 7, 8} << "8";
    QTest::newRow("parity") << "parityBox" << QStringList {"None", "Even", "Odd", "Mark", "Space"}
                            << QList<int> {0, 2, 3, 5, 4} << "None";
    QTest::newRow("stop bits") << "stopBitsBox" << QStringList {"1", "1.5", "2"}
                               << QList<int> {1, 3, 2} << "1";
    QTest::newRow("flow control") << "flowControlBox" << QStringList {"None", "RTS/CTS", "XON/XOFF"}
                                  << QList<int> {0, 1, 2} << "None";
}

void TestSerialWidget::parameterBoxes()
{
    QFETCH(QString, box);
    QFETCH(QStringList, texts);
    QFETCH(QList<int>, data);
    QFETCH(QString, selected);

    SerialWidget panel;
    auto *combo = panel.findChild<QComboBox *>(box);
    QVERIFY(combo);
    // All five boxes start out disabled. That stops user input only; other tests can still change
    // the baud rate from code.
    QVERIFY(!combo->isEnabled());
    // Comparing the sizes first ends the test on a mismatch, so at(i) in the loop stays within
    // both expected lists.
    QCOMPARE(combo->count(), texts.size());
    for (int i = 0; i < combo->count(); ++i) {
        QCOMPARE(combo->itemText(i), texts.at(i));
        QCOMPARE(combo->itemData(i).toInt(), data.at(i));
    }
    QCOMPARE(combo->currentText(), selected);
}

void TestSerialWidget::rememberedBaudRate_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("listed rate") << "38400";
    // 250000 is not among the four listed rates, so it can only appear as edited text, not by
    // selecting an item.
    QTest::newRow("typed rate") << "250000";
}

void TestSerialWidget::rememberedBaudRate()
{
    QFETCH(QString, stored);
    QSettings().setValue(QStringLiteral("serial/baudRate"), stored);
    SerialWidget panel;
    QCOMPARE(child<QComboBox>(panel, "baudRateBox")->currentText(), stored);
    // The local variable made by QFETCH hides the helper function of the same name; the leading ::
    // reaches the function. The check shows that construction leaves the remembered rate in place
    // instead of writing the default over it.
    QCOMPARE(::stored("serial/baudRate"), stored);
}

void TestSerialWidget::storesAtConstruction()
{
    // Confirms that the key is absent at the start, so finding it below proves that the
    // constructor wrote it.
    QVERIFY(!QSettings().contains(QStringLiteral("serial/lastCom")));
    SerialWidget panel;
    QSettings settings;
    QVERIFY(settings.contains(QStringLiteral("serial/lastCom")));
    // The ports depend on the machine running the test, so the expected name is read from the list
    // box. With no ports it is empty, which is why the key's presence is checked separately.
    QCOMPARE(settings.value(QStringLiteral("serial/lastCom")).toString(),
             child<QComboBox>(panel, "serialPortInfoListBox")->currentText());
    QCOMPARE(settings.value(QStringLiteral("serial/baudRate")).toString(),
             QStringLiteral("115200"));
}

// Builds one port's record in the order the panel expects: name, description, manufacturer,
// location, vendor and product identifier. For ttyS0 this gives ttyS0, "ttyS0 line", Maker,
// /dev/ttyS0, 403, 6001. It serves both as input and as the expected item data, so the order
// matters only to the labels.
QStringList details(const QString &name)
{
    return {name,
            name + QStringLiteral(" line"),
            QStringLiteral("Maker"),
            QStringLiteral("/dev/") + name,
            QStringLiteral("403"),
            QStringLiteral("6001")};
}

void TestSerialWidget::rememberedPort_data()
{
    QTest::addColumn<bool>("remembered");
    QTest::addColumn<QString>("lastCom");
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("status");

    // Only an exact, case-sensitive match selects the remembered port. Otherwise the first port is
    // taken and the status names none, not even the one selected: with ttyUSB9 stored, ttyS0 is
    // chosen and the text ends after "used ".
    const QStringList two {"ttyS0", "ttyUSB1"};
    QTest::newRow("present") << true << "ttyUSB1" << two << "ttyUSB1"
                             << "load last used ttyUSB1";
    QTest::newRow("absent") << true << "ttyUSB9" << two << "ttyS0"
                            << "load last used ";
    QTest::newRow("case differs") << true << "ttyusb1" << two << "ttyS0"
                                  << "load last used ";
    QTest::newRow("empty name stored") << true << "" << two << "ttyS0"
                                       << "load last used ";
    QTest::newRow("nothing stored") << false << "" << two << "ttyS0"
                                    << "load last used ";
    QTest::newRow("no ports") << true << "ttyUSB1" << QStringList() << ""
                              << "load last used ";
}

void TestSerialWidget::rememberedPort()
{
    QFETCH(bool, remembered);
    QFETCH(QString, lastCom);
    QFETCH(QStringList, ports);
    QFETCH(QString, selected);
    QFETCH(QString, status);

    // The panel comes first because its constructor writes serial/lastCom itself and would replace
    // a value stored earlier. refreshPortList() then has to read the setting afresh.
    SerialWidget panel;
    if (remembered)
        QSettings().setValue(QStringLiteral("serial/lastCom"), lastCom);
    else
        QSettings().remove(QStringLiteral("serial/lastCom"));
    QList<QStringList> list;
    for (const QString &name : ports)
        list << details(name);

    panel.refreshPortList(list);

    auto *box = child<QComboBox>(panel, "serialPortInfoListBox");
    QCOMPARE(box->count(), ports.size());
    QCOMPARE(box->currentText(), selected);
    QCOMPARE(child<QLabel>(panel, "status")->text(), status);
    // With an empty list there is no current item and no record to compare.
    if (!selected.isEmpty()) {
        QCOMPARE(box->currentData().toStringList(), details(selected));
        QCOMPARE(child<QLabel>(panel, "descriptionLabel")->text(),
                 QStringLiteral("Description: ") + selected + " line");
    }
}

void TestSerialWidget::portDetails()
{
    SerialWidget panel;
    auto *list = child<QComboBox>(panel, "serialPortInfoListBox");
    list->addItem(
        QStringLiteral("ttyUSB7"),
        QStringList {"ttyUSB7", "FT232R USB UART", "FTDI", "/dev/ttyUSB7", "403", "6001"});
    // Selecting the item is what fills the labels; adding it to a list that already has a current
    // item changes nothing shown.
    list->setCurrentIndex(list->count() - 1);
    QCOMPARE(child<QLabel>(panel, "descriptionLabel")->text(),
             QStringLiteral("Description: FT232R USB UART"));
    QCOMPARE(child<QLabel>(panel, "manufacturerLabel")->text(),
             QStringLiteral("Manufacturer: FTDI"));
    QCOMPARE(child<QLabel>(panel, "locationLabel")->text(),
             QStringLiteral("Location: /dev/ttyUSB7"));
    QCOMPARE(child<QLabel>(panel, "vidLabel")->text(), QStringLiteral("Vendor Identifier: 403"));
    QCOMPARE(child<QLabel>(panel, "pidLabel")->text(), QStringLiteral("Product Identifier: 6001"));

    // An item without details shows empty fields rather than failing.
    list->addItem(QStringLiteral("bare"));
    list->setCurrentIndex(list->count() - 1);
    QCOMPARE(child<QLabel>(panel, "vidLabel")->text(), QStringLiteral("Vendor Identifier: "));

    // No ports at all: the last details stay.
    list->setCurrentIndex(list->findText(QStringLiteral("ttyUSB7")));
    // Makes sure real details are on display again, because the "bare" item had emptied them and
    // blank labels could not show that the last details survive.
    QCOMPARE(child<QLabel>(panel, "vidLabel")->text(), QStringLiteral("Vendor Identifier: 403"));
    panel.refreshPortList({});
    QCOMPARE(list->count(), 0);
    QCOMPARE(child<QLabel>(panel, "vidLabel")->text(), QStringLiteral("Vendor Identifier: 403"));
    QCOMPARE(child<QLabel>(panel, "descriptionLabel")->text(),
             QStringLiteral("Description: FT232R USB UART"));
}

// Identifiers are written in hexadecimal without padding, so 0x0403 becomes "403". Zero counts as
// no identifier even when present is true, and with present false the value is ignored, as 0x1234
// shows.
void TestSerialWidget::identifierText_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("no leading zeros") << true << 0x0403 << "403";
    QTest::newRow("lower case") << true << 0xABCD << "abcd";
    QTest::newRow("zero is empty") << true << 0 << "";
    QTest::newRow("absent is empty") << false << 0x1234 << "";
}

void TestSerialWidget::identifierText()
{
    QFETCH(bool, present);
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(SerialWidget::identifierText(present, quint16(value)), text);
}

void TestSerialWidget::applyOpensPort_data()
{
    QTest::addColumn<QString>("baudText");
    QTest::addColumn<qint32>("baudRate");
    QTest::newRow("default rate") << "115200" << 115200;
    QTest::newRow("typed rate") << "19200" << 19200;
}

void TestSerialWidget::lostPortIsReported()
{
    // Held by pointer so that the master can be closed in mid-test, while the panel still has the
    // slave open.
    auto pty = std::make_unique<Pty>();
    SerialWidget panel;
    choosePort(panel, pty->path);
    QTest::mouseClick(child<QPushButton>(panel, "applyButton"), Qt::LeftButton);
    QVERIFY(panel.link.isOpen());
    // Created after the port is open, so the message about opening is not recorded and wait() can
    // only be ended by a later one.
    QSignalSpy status(&panel, &SerialWidget::status);
    // QSerialPort drops the /dev/ prefix from its name, so /dev/pts/3 is reported as pts/3. The
    // expected text is built from this name and not from the path.
    const QString name = panel.link.portName();
    pty.reset(); // the other end goes away
    QVERIFY(status.wait(5000));
    QCOMPARE(status.last().first().toString(),
             QStringLiteral("串口 %1 已断开，请重新打开").arg(name));
    QVERIFY(!panel.link.isOpen());
    QCOMPARE(child<QLabel>(panel, "status")->text(), status.last().first().toString());
}

void TestSerialWidget::applyOpensPort()
{
    QFETCH(QString, baudText);
    QFETCH(qint32, baudRate);

    Pty pty;
    QVERIFY(!pty.path.isEmpty());
    SerialWidget panel;
    choosePort(panel, pty.path);
    // setEditText() works although the box is disabled. The text must reach the link as its rate
    // in both directions and be stored as typed.
    child<QComboBox>(panel, "baudRateBox")->setEditText(baudText);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    // The spies start after show(), so their counts cover the click alone.
    QSignalSpy status(&panel, &SerialWidget::status);
    QSignalSpy hidden(&panel, &SerialWidget::whenHide);

    QTest::mouseClick(child<QPushButton>(panel, "applyButton"), Qt::LeftButton);

    QVERIFY(panel.link.isOpen());
    QCOMPARE(panel.link.openMode(), QIODevice::ReadWrite);
    QCOMPARE(panel.link.baudRate(QSerialPort::Input), baudRate);
    QCOMPARE(panel.link.baudRate(QSerialPort::Output), baudRate);
    QCOMPARE(panel.link.flowControl(), QSerialPort::NoFlowControl);
    QVERIFY(pty.slaveOpen());
    QCOMPARE(status.count(), 1);
    // The message has no spaces around the path: "Serial Port/dev/pts/3Opened".
    QCOMPARE(status.at(0).at(0).toString(),
             QStringLiteral("Serial Port") + pty.path + QStringLiteral("Opened"));
    QCOMPARE(hidden.count(), 1);
    QVERIFY(!panel.isVisible());
    QCOMPARE(stored("serial/lastCom"), pty.path);
    QCOMPARE(stored("serial/baudRate"), baudText);

    // The opened line carries bytes to the other end.
    QCOMPARE(panel.link.write("Z", 1), qint64(1));
    QVERIFY(panel.link.waitForBytesWritten(1000));
    char byte = 0;
    pollfd p {pty.master, POLLIN, 0};
    // Waiting with poll() first makes a lost byte fail the test after five seconds; a direct
    // read() could block for good.
    QCOMPARE(::poll(&p, 1, 5000), 1);
    QCOMPARE(::read(pty.master, &byte, 1), ssize_t(1));
    QCOMPARE(byte, 'Z');
}

void TestSerialWidget::applyFailure_data()
{
    QTest::addColumn<bool>("choose");
    QTest::newRow("absent port") << true;
    QTest::newRow("no port chosen") << false;
}

void TestSerialWidget::applyFailure()
{
    QFETCH(bool, choose);
    SerialWidget panel;
    // Read after construction, since the constructor has already stored a port name by then. A
    // failed open must leave exactly this value.
    const QString before = stored("serial/lastCom");
    if (choose)
        choosePort(panel, QStringLiteral("/dev/zelt-no-such-port"));
    else
        panel.refreshPortList({});
    child<QComboBox>(panel, "baudRateBox")->setEditText(QStringLiteral("9600"));
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QSignalSpy status(&panel, &SerialWidget::status);
    QSignalSpy hidden(&panel, &SerialWidget::whenHide);

    QTest::mouseClick(child<QPushButton>(panel, "applyButton"), Qt::LeftButton);

    QVERIFY(!panel.link.isOpen());
    QCOMPARE(child<QLabel>(panel, "status")->text(), QStringLiteral("Serial Port open failed"));
    // A failure is shown in the label only. The signal stays silent and the panel stays visible,
    // so the user can choose another port.
    QCOMPARE(status.count(), 0);
    QCOMPARE(hidden.count(), 0);
    QVERIFY(panel.isVisible());
    QCOMPARE(stored("serial/lastCom"), before);
    // The rate stored at construction remains; the 9600 entered above is saved only when opening
    // succeeds.
    QCOMPARE(stored("serial/baudRate"), QStringLiteral("115200"));
}

void TestSerialWidget::applyWhileOpen_data()
{
    QTest::addColumn<bool>("samePort");
    QTest::newRow("same port again") << true;
    QTest::newRow("another port") << false;
}

void TestSerialWidget::applyWhileOpen()
{
    QFETCH(bool, samePort);

    Pty first;
    Pty second;
    QVERIFY(!first.path.isEmpty() && !second.path.isEmpty());
    SerialWidget panel;
    // Watches from before the first click, so entry 0 belongs to the first opening and entry 1 to
    // the second.
    QSignalSpy status(&panel, &SerialWidget::status);
    auto *apply = child<QPushButton>(panel, "applyButton");

    choosePort(panel, first.path);
    panel.show();
    QTest::mouseClick(apply, Qt::LeftButton);
    QVERIFY(panel.link.isOpen());
    QVERIFY(first.slaveOpen());

    // Shown anew, as the connect command does, and applied again.
    const Pty &target = samePort ? first : second;
    choosePort(panel, target.path);
    child<QComboBox>(panel, "baudRateBox")->setEditText(QStringLiteral("38400"));
    panel.show();
    QTest::mouseClick(apply, Qt::LeftButton);

    QVERIFY(panel.link.isOpen());
    // The first opening used the default 115200, so 38400 proves that the new rate is applied to a
    // link that was already open, even on the same port.
    QCOMPARE(panel.link.baudRate(), 38400);
    QVERIFY(target.slaveOpen());
    // Switching ports has to release the old one. With the same port, first is the target itself
    // and must stay open.
    if (!samePort)
        QVERIFY(!first.slaveOpen());
    QCOMPARE(status.count(), 2);
    QCOMPARE(status.at(1).at(0).toString(),
             QStringLiteral("Serial Port") + target.path + QStringLiteral("Opened"));
    QVERIFY(!panel.isVisible());
    QCOMPARE(stored("serial/lastCom"), target.path);
    QCOMPARE(stored("serial/baudRate"), QStringLiteral("38400"));
}

// The class with Q_OBJECT is defined in a .cpp file, so its moc output is included after it, where
// the full definition is known.
ZELT_TEST_MAIN(TestSerialWidget)
#include "tst_serialwidget.moc"
