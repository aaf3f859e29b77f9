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
    // Stage values pass through a filter that drops those of a run that has
    // already ended; the end of the thread comes after all of its values.
    connect(worker, &FlashWorker::flashStage, this, &FirmwareWidget::workerStaged);
    connect(worker, &QThread::finished, this, &FirmwareWidget::workerFinished);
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
    case FlashStage::Done:
        ui->status->setText(QStringLiteral("Flash Successful"));
        ui->btnOpen->setEnabled(true);
        break;
    case FlashStage::Reboot:
        ui->status->setText(QStringLiteral("Reboot..."));
        break;
    case FlashStage::Unlock:
        ui->status->setText(QStringLiteral("Unlock..."));
        break;
    case FlashStage::Sector:
        ui->status->setText(QStringLiteral("Sector..."));
        break;
    case FlashStage::Erase:
        ui->status->setText(QStringLiteral("Erase..."));
        break;
    case FlashStage::Write:
        ui->status->setText(QStringLiteral("Writing..."));
        break;
    case FlashStage::WriteHead:
        ui->status->setText(QStringLiteral("Writing Head..."));
        break;
    case FlashStage::Lock:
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
    // A failure value re-enables the buttons just before the run returns;
    // a click then must neither wait for the thread nor be lost.
    if (workerBusy)
        startPending = true;
    else
        startRun();
}

void FirmwareWidget::startRun()
{
    worker->setImage(fileBytes);
    worker->start();
    workerBusy = true;
}

void FirmwareWidget::workerStaged(qint32 result)
{
    if (!workerBusy || startPending)
        return;
    whenFlashStaged(result);
}

void FirmwareWidget::workerFinished()
{
    workerBusy = false;
    if (startPending) {
        startPending = false;
        startRun();
    }
}
