#pragma once

#include <QByteArray>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// Writes a firmware image into the printer's flash. The exchange runs in
// run() on the worker's own thread and never touches the port: frames,
// stages and progress leave through signals, which reach the GUI thread
// queued and in order. Replies come back through slot_recvFrame() on the
// GUI thread, which stores the status byte and sets the reply event (an
// auto-reset event: flag + wait condition) that the run body waits on.
//
// A write that may have been taken in damaged form is checked by sending
// the same payload once more: the loader answers a repeat of the frame it
// last executed without executing it, so a raised counter shows that what
// it executed before was not our payload. That check runs when the reply
// came only after polls or resends (the next frame's first byte can
// complete a frame that lost a 0xFF byte) or when one damaged byte could
// pass the checksum (FrameEncoder::damageCanPass). A damaged chunk makes
// the worker select and erase the current sector again and write it anew
// (a few times per run at most); a damaged head ends the run with -103.
//
// Destroying the worker while a run is going on asks the run to stop and
// waits for it; a stopped run emits nothing more.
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

private:
    enum WaitResult { Answered, Silent, Stopped };
    // Returned by exchange() and step() once a stop was asked for.
    static constexpr int StopResult = -1000;
    // confirmWrite(): the loader executed something other than our payload.
    static constexpr int Rewrite = -1001;

    WaitResult waitForEvent();
    WaitResult waitReply(bool *polled);
    WaitResult settleLine();
    WaitResult quietPeriod();
    void clearEvent();
    quint8 takeReplyStatus();
    void sendCommand(const QByteArray &payload);
    int exchange(quint8 command, const QByteArray &argument);
    int step(quint8 command, const QByteArray &argument, int base);
    bool stepDone(int result, int base);
    int confirmWrite(const QByteArray &payload);

    const int waitPeriodMs;

    // Shared with the GUI thread, guarded by eventMutex. The standard types
    // rather than Qt's: ThreadSanitizer sees their locking, not QMutex's.
    std::mutex eventMutex;
    std::condition_variable eventCondition;
    bool eventSet = false;
    quint8 replyStatus = 0;
    QByteArray image;
    std::atomic<bool> stopRequested {false};

    // Run state, touched by the worker thread only.
    QByteArray head;
    quint8 acceptedStatus = 0;
    qint64 bytesWritten = 0;
    qint64 sectorNumber = 4;
    qint32 retryCount = 0;
    QByteArray lastCommand;
    // The last step's reply came after polls, resends or retries.
    bool stepUncertain = false;
    // Answers to polls or resends may still be on their way.
    bool lineUnsettled = false;
};
