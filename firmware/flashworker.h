#pragma once

#include <QByteArray>
#include <QThread>

class FlashWorker : public QThread
{
    Q_OBJECT

public:
    explicit FlashWorker(QObject *parent = nullptr, int waitPeriodMs = 1000);
    ~FlashWorker() override;

    void setImage(const QByteArray &image);

signals:
    void signal_sendFrame(const QByteArray &data);
    void flashStage(qint32 result);
    void flashDataLp(qint64 lp);

public slots:
    void slot_recvFrame(const QByteArray &data);

protected:
    void run() override;
};
