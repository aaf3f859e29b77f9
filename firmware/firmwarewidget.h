#pragma once

#include <QFile>
#include <QWidget>

namespace Ui {
class firmwareWidget;
}
class FlashWorker;

class FirmwareWidget : public QWidget
{
    Q_OBJECT

public:
    // flashWaitPeriodMs is the worker's reply wait period; tests shorten it.
    explicit FirmwareWidget(QWidget *parent = nullptr, int flashWaitPeriodMs = 1000);
    ~FirmwareWidget() override;

    FlashWorker *flashWorker() const { return worker; }

signals:
    void signal_sendFrame(const QByteArray &data);

public slots:
    void slot_recvFrame(const QByteArray &data);
    void whenFlashStaged(qint32 result);
    void whenFlashDataLp(qint64 dataLp);

private slots:
    void on_btnOpen_clicked();
    void on_btnFlash_clicked();
    void workerStaged(qint32 result);
    void workerFinished();

private:
    void startRun();

    Ui::firmwareWidget *ui;
    QFile firmwareFile;
    QByteArray fileBytes;
    FlashWorker *worker = nullptr;
    // The worker's thread was started and its end has not reached us yet.
    bool workerBusy = false;
    // Flash was pressed while the previous run was still winding down: the
    // new run starts when it has ended, and what it still reports is stale.
    bool startPending = false;
};
