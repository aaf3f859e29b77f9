#include "firmwarewidget.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <limits>

#include "flashworker.h"
#include "ui_firmwarewidget.h"

FirmwareWidget::FirmwareWidget(QWidget *parent, int flashWaitPeriodMs)
    : QWidget(parent)
    , ui(new Ui::firmwareWidget)
{
    ui->setupUi(this);

    worker = new FlashWorker(this, flashWaitPeriodMs);
    connect(worker, &FlashWorker::signal_sendFrame, this, &FirmwareWidget::signal_sendFrame);
    connect(worker, &FlashWorker::flashStage, this, &FirmwareWidget::whenFlashStaged);
    connect(worker, &FlashWorker::flashDataLp, this, &FirmwareWidget::whenFlashDataLp);
}

FirmwareWidget::~FirmwareWidget()
{
    // The worker's destructor stops and joins a running flash; do it while
    // the panel is still whole, not from ~QObject after ours has finished.
    delete worker;
    worker = nullptr;
    delete ui;
}

void FirmwareWidget::slot_recvFrame(const QByteArray &data)
{
    worker->slot_recvFrame(data);
}

void FirmwareWidget::whenFlashStaged(qint32 result)
{
    qDebug().noquote() << QStringLiteral("FirmwareWidget::whenFlashFinshed return %1").arg(result);

    switch (result) {
    case 0:
        ui->status->setText(QStringLiteral("Flash Successful"));
        ui->btnOpen->setEnabled(true);
        break;
    case 1:
        ui->status->setText(QStringLiteral("Reboot..."));
        break;
    case 2:
        ui->status->setText(QStringLiteral("Unlock..."));
        break;
    case 3:
        ui->status->setText(QStringLiteral("Sector..."));
        break;
    case 4:
        ui->status->setText(QStringLiteral("Erase..."));
        break;
    case 5:
        ui->status->setText(QStringLiteral("Writing..."));
        break;
    case 6:
        ui->status->setText(QStringLiteral("Writing Head..."));
        break;
    case 7:
        ui->status->setText(QStringLiteral("Lock..."));
        break;
    default:
        ui->status->setText(QStringLiteral("Flash Failed %1").arg(result));
        ui->btnFlash->setEnabled(true);
        ui->btnOpen->setEnabled(true);
        break;
    }
}

void FirmwareWidget::whenFlashDataLp(qint64 dataLp)
{
    ui->progess->setValue(static_cast<int>(dataLp & 0xffffffff));
}

void FirmwareWidget::on_btnOpen_clicked()
{
    const QString name = QFileDialog::getOpenFileName(this, tr("Open Firmware"),
                                                      QDir::currentPath(), tr("Bin Files (*.bin)"));
    if (name.isEmpty())
        return;

    if (firmwareFile.isOpen())
        firmwareFile.close();
    firmwareFile.setFileName(name);
    if (firmwareFile.open(QIODevice::ReadOnly))
        ui->edtFileName->setText(name);
    // A file that cannot be opened leaves an empty image; the worker refuses it.
    fileBytes = firmwareFile.isOpen() ? firmwareFile.readAll() : QByteArray();

    const qint64 size = firmwareFile.size();
    ui->progess->setMaximum(static_cast<int>(qMin<qint64>(size, std::numeric_limits<int>::max())));
    ui->progess->setMinimum(0);
    ui->progess->setValue(0);
    ui->btnFlash->setEnabled(true);
}

void FirmwareWidget::on_btnFlash_clicked()
{
    ui->btnFlash->setEnabled(false);
    ui->btnOpen->setEnabled(false);
    // A failure value reaches us just before the previous run returns; let it
    // finish, or start() would silently do nothing.
    worker->wait();
    worker->setImage(fileBytes);
    worker->start();
}
