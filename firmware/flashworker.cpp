#include "flashworker.h"

#include "framecodec.h"

#include <QDebug>

namespace {

const char rebootText[] = "\r\nM998\r\nreboot();\r\n";
const int chunkSize = 128;
// Sector rewrites after damaged writes, per run.
const int maxRewrites = 8;

bool statusFatal(quint8 s)
{
    return s & 0x08;
}
bool statusOk(quint8 s)
{
    return s & 0x04;
}
int statusCounter(quint8 s)
{
    return s >> 4;
}
int statusUnlock(quint8 s)
{
    return s & 0x03;
}

} // namespace

FlashWorker::FlashWorker(QObject *parent, int waitPeriodMs)
    : QThread(parent)
    , waitPeriodMs(waitPeriodMs)
{
}

FlashWorker::~FlashWorker()
{
    // A QThread destroyed while running aborts the process.
    {
        const std::lock_guard<std::mutex> locker(eventMutex);
        stopRequested = true;
        eventCondition.notify_all();
    }
    wait();
}

void FlashWorker::setImage(const QByteArray &newImage)
{
    const std::lock_guard<std::mutex> locker(eventMutex);
    image = newImage;
}

void FlashWorker::slot_recvFrame(const QByteArray &data)
{
    const quint8 status = data.isEmpty() ? 0 : quint8(data.at(0));
    {
        const std::lock_guard<std::mutex> locker(eventMutex);
        replyStatus = status;
    }
    qDebug() << "FirmwareWidget:remoteStatus="
             << "unlock:" << statusUnlock(status) << " ok:" << int(statusOk(status))
             << " fatal:" << int(statusFatal(status)) << " counter:" << statusCounter(status);
    const std::lock_guard<std::mutex> locker(eventMutex);
    eventSet = true;
    eventCondition.notify_all();
}

void FlashWorker::clearEvent()
{
    const std::lock_guard<std::mutex> locker(eventMutex);
    eventSet = false;
}

quint8 FlashWorker::takeReplyStatus()
{
    const std::lock_guard<std::mutex> locker(eventMutex);
    return replyStatus;
}

FlashWorker::WaitResult FlashWorker::waitForEvent()
{
    std::unique_lock<std::mutex> locker(eventMutex);
    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitPeriodMs);
    eventCondition.wait_until(locker, deadline, [this] { return eventSet || stopRequested; });
    if (stopRequested)
        return Stopped;
    if (!eventSet)
        return Silent;
    eventSet = false;
    return Answered;
}

FlashWorker::WaitResult FlashWorker::waitReply(bool *polled)
{
    for (int period = 0; period < 3; ++period) {
        if (period > 0) {
            *polled = true;
            emit signal_sendFrame(QByteArray(1, '\0'));
        }
        const WaitResult r = waitForEvent();
        if (r != Silent)
            return r;
    }
    return Silent;
}

void FlashWorker::sendCommand(const QByteArray &payload)
{
    lastCommand = payload;
    emit signal_sendFrame(payload);
}

// Waits until a whole period passes without a reply, so that late answers
// to polls and resends cannot pass for the answer to the next frame.
FlashWorker::WaitResult FlashWorker::settleLine()
{
    if (!lineUnsettled)
        return Silent;
    lineUnsettled = false;
    return quietPeriod();
}

FlashWorker::WaitResult FlashWorker::quietPeriod()
{
    for (int i = 0; i < 8; ++i) {
        const WaitResult w = waitForEvent();
        if (w != Answered)
            return w;
    }
    return Silent;
}

int FlashWorker::exchange(quint8 command, const QByteArray &argument)
{
    if (settleLine() == Stopped)
        return StopResult;
    const QByteArray payload = char(command) + argument;
    for (int send = 1; send <= 3; ++send) {
        // Cleared before the hand-over so that a quick reply is never lost.
        clearEvent();
        sendCommand(payload);
        if (send > 1)
            stepUncertain = true;
        bool polled = false;
        const WaitResult w = waitReply(&polled);
        if (polled)
            stepUncertain = true;
        if (w == Stopped)
            return StopResult;
        if (w == Silent)
            return -2;
        if (polled || send > 1)
            lineUnsettled = true;
        const quint8 status = takeReplyStatus();
        if (command == 0x07) {
            const bool accepted
                = !statusFatal(status) && statusCounter(status) == 0 && statusUnlock(status) != 2;
            return accepted ? 0 : -3;
        }
        if (statusFatal(status))
            return -3;
        if (statusCounter(status) == statusCounter(acceptedStatus)) {
            // Not executed: send the same payload again.
            if (send == 3)
                return -2;
            continue;
        }
        acceptedStatus = status;
        return statusOk(status) ? 0 : -1;
    }
    return -2;
}

int FlashWorker::step(quint8 command, const QByteArray &argument, int base)
{
    stepUncertain = false;
    for (;;) {
        const int r = exchange(command, argument);
        if (r == StopResult)
            return r;
        if (r == 0 || r == -1) {
            retryCount = 0;
            return r;
        }
        if (r == -3 || retryCount > 3) {
            emit flashStage(base + r);
            return -3;
        }
        ++retryCount;
    }
}

// Sends a write payload that the loader just confirmed once more; see the
// header. Returns 0 when the loader answers it as a repeat, Rewrite when it
// executes it (so it had executed something else before), -3 for the fatal
// bit, -2 when it stays silent.
int FlashWorker::confirmWrite(const QByteArray &payload)
{
    // After polls or resends the loader may hold the start of a damaged
    // frame that our next frame completes, and whose answer then comes
    // first; so that case reads the counter only once the line is quiet,
    // and once more through a poll answered after the check frame.
    const bool thorough = stepUncertain;
    if (!thorough && !FrameEncoder::damageCanPass(payload))
        return 0;
    if (settleLine() == Stopped)
        return StopResult;

    for (int attempt = 0; attempt < 5; ++attempt) {
        clearEvent();
        sendCommand(payload);
        // No polls here: only an answer to this frame tells anything.
        WaitResult w = waitForEvent();
        if (w == Stopped)
            return StopResult;
        if (w == Silent)
            continue;
        if (attempt > 0)
            lineUnsettled = true;
        if (thorough) {
            if (quietPeriod() == Stopped)
                return StopResult;
            if (statusCounter(takeReplyStatus()) == statusCounter(acceptedStatus)) {
                clearEvent();
                emit signal_sendFrame(QByteArray(1, '\0'));
                w = waitForEvent();
                if (w == Stopped)
                    return StopResult;
                if (w == Silent)
                    continue;
                if (quietPeriod() == Stopped)
                    return StopResult;
            }
        }
        const quint8 status = takeReplyStatus();
        if (statusFatal(status))
            return -3;
        if (statusCounter(status) == statusCounter(acceptedStatus))
            return 0;
        acceptedStatus = status;
        return Rewrite;
    }
    return -2;
}

// A step that must succeed: a refusal with the ok bit clear gets a failure
// value of its own (base - 1) so that the panel learns the run has ended.
bool FlashWorker::stepDone(int result, int base)
{
    if (result == -1)
        emit flashStage(base - 1);
    return result == 0;
}

void FlashWorker::run()
{
    QByteArray work;
    {
        const std::lock_guard<std::mutex> locker(eventMutex);
        work = image;
    }
    if (work.isEmpty() || work.size() % 4 != 0) {
        emit flashStage(-1);
        return;
    }

    // The head goes in last, so a broken run leaves no valid image behind.
    head = work.left(4);
    work.replace(0, 4, QByteArray(4, char(0xFF)));

    bytesWritten = 0;
    sectorNumber = 4;
    retryCount = 0;
    acceptedStatus = 0;
    lastCommand.clear();
    lineUnsettled = false;
    {
        const std::lock_guard<std::mutex> locker(eventMutex);
        replyStatus = 0;
        eventSet = false;
    }

    emit flashStage(1);
    if (step(0x07, QByteArray(rebootText, sizeof rebootText - 1), -10) != 0)
        return;

    emit flashStage(2);
    if (!stepDone(step(0x01, QByteArray(1, char(0x01)), -20), -20))
        return;

    emit flashStage(3);
    if (!stepDone(step(0x02, QByteArray(1, char(0x04)), -30), -30))
        return;

    emit flashStage(4);
    if (!stepDone(step(0x03, QByteArray(), -40), -40))
        return;

    const qint64 size = work.size();
    qint64 sectorStart = 0;
    int rewrites = 0;
    while (bytesWritten < size) {
        int length = int(qMin<qint64>(chunkSize, size - bytesWritten));
        QByteArray chunk = work.mid(int(bytesWritten), length);
        // The loader answers a frame equal to the last one it executed
        // without executing it again, so two equal chunks in a row could
        // never both be written. A shorter chunk differs from the last one.
        if (length > 4 && char(0x04) + chunk == lastCommand) {
            length -= 4;
            chunk.chop(4);
        }

        emit flashStage(5);
        const int r = step(0x04, chunk, -50);
        if (r == StopResult)
            return;
        if (r == 0) {
            const int confirmed = confirmWrite(char(0x04) + chunk);
            if (confirmed == StopResult)
                return;
            if (confirmed == Rewrite && rewrites < maxRewrites) {
                // The sector holds bytes we did not send: erase it and write
                // it again from its start.
                ++rewrites;
                emit flashStage(3);
                if (!stepDone(step(0x02, QByteArray(1, char(sectorNumber & 0xFF)), -60), -60))
                    return;
                emit flashStage(4);
                if (!stepDone(step(0x03, QByteArray(), -70), -70))
                    return;
                bytesWritten = sectorStart;
                emit flashDataLp(bytesWritten);
                continue;
            }
            if (confirmed != 0) {
                emit flashStage(confirmed == -2 ? -52 : -53);
                emit flashStage(-83);
                return;
            }
            bytesWritten += length;
            emit flashDataLp(bytesWritten);
            continue;
        }
        if (r == -1) {
            // The selected sector is full: move on and write the chunk again.
            emit flashStage(3);
            ++sectorNumber;
            if (!stepDone(step(0x02, QByteArray(1, char(sectorNumber & 0xFF)), -60), -60))
                return;
            emit flashStage(4);
            if (!stepDone(step(0x03, QByteArray(), -70), -70))
                return;
            sectorStart = bytesWritten;
            continue;
        }
        emit flashStage(-83);
        return;
    }

    emit flashStage(6);
    if (!stepDone(step(0x02, QByteArray(1, char(0x04)), -90), -90))
        return;
    if (!stepDone(step(0x04, head, -100), -100))
        return;
    const int confirmed = confirmWrite(char(0x04) + head);
    if (confirmed == StopResult)
        return;
    if (confirmed != 0) {
        // A damaged head cannot be mended without erasing sector 4 again.
        emit flashStage(confirmed == -2 ? -102 : -103);
        return;
    }

    emit flashStage(7);
    if (!stepDone(step(0x01, QByteArray(1, char(0x00)), -110), -110))
        return;

    // Success only for an image that was confirmed to the last byte.
    if (bytesWritten != size) {
        emit flashStage(-83);
        return;
    }
    emit flashStage(0);
}
