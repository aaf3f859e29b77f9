#include "flashworker.h"

#include "framecodec.h"

#include <QDebug>
#include <QVector>

using namespace FlashStage;

namespace {

const char rebootText[] = "\r\nM998\r\nreboot();\r\n";
const int chunkSize = 128;
// Periods a step may spend without a usable reply: five exchanges of three.
const int stepPeriods = 15;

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

// The highest power of two not above n (n >= 1).
int highestPowerOfTwo(qint64 n)
{
    int p = 1;
    while (p * 2 <= n)
        p *= 2;
    return p;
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

void FlashWorker::setWriteChecks(bool on)
{
    const std::lock_guard<std::mutex> locker(eventMutex);
    writeChecks = on;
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
    ++repliesSeen;
    eventSet = true;
    eventCondition.notify_all();
}

void FlashWorker::answerPing()
{
    const std::lock_guard<std::mutex> locker(eventMutex);
    pingDone = true;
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

FlashWorker::WaitResult FlashWorker::waitForEvent(int timeoutMs)
{
    std::unique_lock<std::mutex> locker(eventMutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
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
            if (silenceIsDamage)
                lineDamaged = true;
            sendPoll();
        }
        const WaitResult r = waitForEvent(waitPeriodMs);
        if (r != Silent)
            return r;
    }
    return Silent;
}

void FlashWorker::sendCommand(const QByteArray &payload)
{
    lastCommand = payload;
    ++framesSent;
    emit signal_sendFrame(payload);
}

void FlashWorker::sendPoll()
{
    ++framesSent;
    emit signal_sendFrame(QByteArray(1, '\0'));
}

// Settles when frames sent since the last settle still wait for answers.
int FlashWorker::settleIfAwaited()
{
    qint64 seen = 0;
    {
        const std::lock_guard<std::mutex> locker(eventMutex);
        seen = repliesSeen;
    }
    const qint64 awaited = framesSent - framesLost - seen;
    if (awaited < 0)
        framesLost = framesSent - seen; // extra replies (noise that formed a frame)
    if (awaited <= 0)
        return 0;
    return settle();
}

// How many commands the loader executed since the accepted status (modulo
// 16). Late replies carry the accepted counter, never a newer one.
int FlashWorker::counterDelta(quint8 status) const
{
    return (statusCounter(status) - statusCounter(acceptedStatus)) & 0x0F;
}

// Lets in replies still on their way to earlier frames: first a queued call
// must come back from the GUI thread (a stalled window delivers nothing, so
// waiting there must not count as quiet), then a quarter period must pass
// without a reply. Returns 0, NoReply when the window stays stalled or
// replies keep coming, or StopResult.
int FlashWorker::settle()
{
    {
        const std::lock_guard<std::mutex> locker(eventMutex);
        pingDone = false;
    }
    // By name: the queued call is then built inside Qt, not from a functor
    // made on this thread (which ThreadSanitizer would see handed over
    // without a lock it knows).
    QMetaObject::invokeMethod(this, "answerPing", Qt::QueuedConnection);
    {
        std::unique_lock<std::mutex> locker(eventMutex);
        const auto deadline = std::chrono::steady_clock::now()
            + std::chrono::milliseconds(qint64(waitPeriodMs) * stepPeriods);
        eventCondition.wait_until(locker, deadline, [this] { return pingDone || stopRequested; });
        if (stopRequested)
            return StopResult;
        if (!pingDone)
            return NoReply;
    }
    const int quiet = qMax(1, waitPeriodMs / 4);
    for (int i = 0; i < stepPeriods; ++i) {
        const WaitResult w = waitForEvent(quiet);
        if (w == Stopped)
            return StopResult;
        if (w == Silent) {
            // What has not been answered by now counts as lost.
            const std::lock_guard<std::mutex> locker(eventMutex);
            framesLost = framesSent - repliesSeen;
            return 0;
        }
    }
    return NoReply;
}

int FlashWorker::exchange(quint8 command, const QByteArray &argument)
{
    const QByteArray payload = char(command) + argument;
    lastDelta = 0;
    if (checksOn) {
        const int s = settleIfAwaited();
        if (s != 0)
            return s;
    }
    for (int send = 1; send <= 3; ++send) {
        // Cleared before the hand-over so that a quick reply is never lost.
        clearEvent();
        sendCommand(payload);
        bool polled = false;
        const WaitResult w = waitReply(&polled);
        if (polled || send > 1)
            lastUncertain = true;
        if (w == Stopped)
            return StopResult;
        if (w == Silent)
            return NoReply;
        const quint8 status = takeReplyStatus();
        if (command == 0x07) {
            const bool accepted
                = !statusFatal(status) && statusCounter(status) == 0 && statusUnlock(status) != 2;
            return accepted ? 0 : Refused;
        }
        if (statusFatal(status))
            return Refused;
        const int delta = counterDelta(status);
        if (delta == 0) {
            // Not executed (or a late reply to an earlier frame): send the
            // same payload again.
            lineDamaged = true;
            if (send == 3)
                return NoReply;
            continue;
        }
        if (delta > 1)
            lineDamaged = true;
        lastDelta = delta;
        acceptedStatus = status;
        return statusOk(status) ? 0 : NotOk;
    }
    return NoReply;
}

int FlashWorker::step(quint8 command, const QByteArray &argument, int base)
{
    // Reboot and erase may keep a real loader busy for more than a period.
    silenceIsDamage = command != 0x07 && command != 0x03;
    lastUncertain = false;
    for (;;) {
        const int r = exchange(command, argument);
        if (r == StopResult)
            return r;
        if (r == 0 || r == NotOk) {
            retryCount = 0;
            return r;
        }
        if (r == Refused || retryCount > 3) {
            emit flashStage(base + r);
            return Refused;
        }
        ++retryCount;
    }
}

// A step that must succeed: a refusal with the ok bit clear gets a failure
// value of its own (base - 1) so that the panel learns the run has ended.
bool FlashWorker::stepDone(int result, int base)
{
    if (result == NotOk)
        emit flashStage(base + NotOk);
    return result == 0;
}

// Sends the unlock frame once more (harmless either way) and sees whether
// the loader executes it. An unchanged counter tells only when the answer
// came without polls; otherwise the frame may simply have been lost.
int FlashWorker::probeRepeats(Repeats *repeats)
{
    const QByteArray payload("\x01\x01", 2);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int s = settleIfAwaited();
        if (s != 0)
            return s;
        lastUncertain = false;
        clearEvent();
        sendCommand(payload);
        bool polled = false;
        const WaitResult w = waitReply(&polled);
        if (w == Stopped)
            return StopResult;
        lastUncertain = polled;
        if (w == Silent)
            continue;
        const quint8 status = takeReplyStatus();
        if (statusFatal(status))
            return Refused;
        if (counterDelta(status) != 0) {
            acceptedStatus = status;
            *repeats = Repeats::Executed;
            return 0;
        }
        if (!polled) {
            *repeats = Repeats::Skipped;
            return 0;
        }
    }
    // Nothing certain came back: assume the worse case.
    *repeats = Repeats::Executed;
    return 0;
}

// Sends a write payload the loader just took once more and reads the
// answer to it: 0 when the loader answers it as a repeat, Rewrite when it
// executes it (so what it executed before was not our payload), Refused for
// the fatal bit, NoReply when it stays silent as long as a step may.
int FlashWorker::confirmWrite(const QByteArray &payload)
{
    {
        const int s = settleIfAwaited();
        if (s != 0)
            return s;
        // A late reply that shows a newer counter: something else ran.
        const quint8 status = takeReplyStatus();
        if (counterDelta(status) != 0 && !statusFatal(status)) {
            acceptedStatus = status;
            return Rewrite;
        }
    }
    // A repeat is answered at once, so a copy lost on the line is sent again
    // after a quarter period, four times; then a period at a time, so that
    // a stalled window is outlasted as long as by a step.
    const int quick = 4;
    for (int attempt = 0; attempt < quick + stepPeriods - 1; ++attempt) {
        clearEvent();
        // Every copy means the same: the first to arrive tells whether the
        // loader had executed exactly this payload, the others are repeats.
        sendCommand(payload);
        const WaitResult w
            = waitForEvent(attempt < quick ? qMax(1, waitPeriodMs / quick) : waitPeriodMs);
        if (w == Stopped)
            return StopResult;
        if (w == Silent) {
            lineDamaged = true;
            continue;
        }
        const quint8 status = takeReplyStatus();
        if (statusFatal(status))
            return Refused;
        if (counterDelta(status) == 0)
            return 0;
        acceptedStatus = status;
        return Rewrite;
    }
    return NoReply;
}

void FlashWorker::run()
{
    if (!startRun() || !openLoader())
        return;
    for (;;) {
        if (!writeImage())
            return;
        const HeadOutcome written = writeHead();
        if (written == HeadOutcome::Ended)
            return;
        if (written == HeadOutcome::Written)
            break;
    }
    emit flashStage(Lock);
    if (!stepDone(step(0x01, QByteArray(1, char(0x00)), LockBase), LockBase))
        return;
    emit flashStage(Done);
}

bool FlashWorker::startRun()
{
    QByteArray work;
    bool checks = true;
    {
        const std::lock_guard<std::mutex> locker(eventMutex);
        work = image;
        checks = writeChecks;
    }
    checksOn = checks;
    if (work.isEmpty() || work.size() % 4 != 0) {
        emit flashStage(BadImage);
        return false;
    }

    // The head goes in last, so a broken run leaves no valid image behind.
    head = work.left(4);
    work.replace(0, 4, QByteArray(4, char(0xFF)));

    bytesWritten = 0;
    sectorNumber = 4;
    retryCount = 0;
    acceptedStatus = 0;
    lastCommand.clear();
    framesSent = 0;
    framesLost = 0;
    lastDelta = 0;
    lastUncertain = false;
    lineDamaged = false;
    {
        const std::lock_guard<std::mutex> locker(eventMutex);
        replyStatus = 0;
        repliesSeen = 0;
        eventSet = false;
    }

    w = WriteRun();
    w.work = work;
    w.size = work.size();
    w.sectors = {{4, 0}};
    w.maxRewrites = 8 + int(w.size / 8192);
    return true;
}

bool FlashWorker::openLoader()
{
    emit flashStage(Reboot);
    if (step(0x07, QByteArray(rebootText, sizeof rebootText - 1), RebootBase) != 0)
        return false;

    emit flashStage(Unlock);
    if (!stepDone(step(0x01, QByteArray(1, char(0x01)), UnlockBase), UnlockBase))
        return false;

    Repeats repeats = Repeats::Executed;
    if (checksOn) {
        const int r = probeRepeats(&repeats);
        if (r == StopResult)
            return false;
        if (r != 0) {
            emit flashStage(failure(UnlockBase, Result(r)));
            return false;
        }
        if (repeats == Repeats::Executed)
            qWarning("FlashWorker: the loader executes repeated frames, so writes cannot be "
                     "confirmed; flashing without write checks");
    }
    w.confirmations = checksOn && repeats == Repeats::Skipped;

    emit flashStage(Sector);
    if (!stepDone(step(0x02, QByteArray(1, char(0x04)), FirstSectorBase), FirstSectorBase))
        return false;

    emit flashStage(Erase);
    return stepDone(step(0x03, QByteArray(), FirstEraseBase), FirstEraseBase);
}

void FlashWorker::failWrite(int result)
{
    if (result == StopResult)
        return;
    if (result == NotOk)
        emit flashStage(failure(WriteBase, NotOk));
    emit flashStage(WriteFailed);
}

bool FlashWorker::selectAndErase()
{
    emit flashStage(Sector);
    if (!stepDone(step(0x02, QByteArray(1, char(sectorNumber & 0xFF)), NextSectorBase),
                  NextSectorBase))
        return false;
    emit flashStage(Erase);
    return stepDone(step(0x03, QByteArray(), NextEraseBase), NextEraseBase);
}

bool FlashWorker::nextSector()
{
    ++sectorNumber;
    if (!selectAndErase())
        return false;
    w.sectors.append({sectorNumber, bytesWritten});
    w.expectedEnd = w.knownSize;
    w.room = -1;
    return true;
}

bool FlashWorker::rewind(int index)
{
    if (++w.rewrites > w.maxRewrites) {
        emit flashStage(failure(WriteBase, Refused));
        emit flashStage(WriteFailed);
        return false;
    }
    w.sectors.resize(index + 1);
    sectorNumber = w.sectors.at(index).number;
    bytesWritten = w.sectors.at(index).offset;
    w.unconfirmedSector = -1;
    w.expectedEnd = w.knownSize;
    w.room = -1;
    if (!selectAndErase())
        return false;
    emit flashDataLp(bytesWritten);
    return true;
}

int FlashWorker::checkWrite(const QByteArray &payload)
{
    if (!checksOn)
        return 0;
    if (lastDelta > 1)
        return Rewrite;
    if (!w.confirmations)
        return 0;
    const FrameEncoder::Exposure e = FrameEncoder::exposure(payload);
    if (!e.alone && !(lastUncertain && e.withNext))
        return 0;
    // Before the line has shown damage, exposed writes go unconfirmed
    // and are gone back to at its first sign. A frame damaged into
    // another gives no such sign itself; confirming every exposed
    // write would cost a frame for two chunks in five on a clean line.
    if (!lineDamaged) {
        if (w.unconfirmedSector < 0)
            w.unconfirmedSector = w.sectors.size() - 1;
        return 0;
    }
    // Earlier unconfirmed writes send us back before this one anyway.
    if (w.unconfirmedSector >= 0)
        return 0;
    return confirmWrite(payload);
}

bool FlashWorker::writeImage()
{
    const QByteArray &work = w.work;
    const qint64 size = w.size;
    while (bytesWritten < size || (lineDamaged && w.unconfirmedSector >= 0)) {
        if (lineDamaged && w.unconfirmedSector >= 0) {
            if (!rewind(w.unconfirmedSector))
                return false;
            continue;
        }
        const qint64 sectorStart = w.sectors.last().offset;
        const qint64 used = bytesWritten - sectorStart;
        if (w.room == 0) {
            // The sector is full up to here: its size is known now.
            if (used > 0)
                w.knownSize = used;
            if (!nextSector())
                return false;
            continue;
        }
        const bool probing = w.room > 0;
        int length = 0;
        if (probing) {
            // A byte first: it tells at once whether the sector is full,
            // as it is when its size is a multiple of the chunk size.
            // Then halving steps, each shorter than the one before, so
            // that no piece equals the frame before it.
            length = w.firstProbe && w.room >= 3 ? 1 : highestPowerOfTwo(w.room);
        } else {
            qint64 end = sectorStart + (used / chunkSize + 1) * chunkSize;
            if (w.expectedEnd > used)
                end = qMin(end, sectorStart + w.expectedEnd);
            length = int(qMin(end, size) - bytesWritten);
            // Where a sector the size of the last one ends, a single byte
            // tells whether this one ends there too.
            if (used == w.expectedEnd && char(0x04) + work.mid(int(bytesWritten), 1) != lastCommand)
                length = 1;
        }
        QByteArray chunk = work.mid(int(bytesWritten), length);
        // A chunk equal to the last frame could be skipped as a repeat:
        // write the same bytes as two pieces of different lengths.
        if (!probing && length > 1 && char(0x04) + chunk == lastCommand) {
            length = length > 8 ? length - 4 : length - 1;
            chunk.truncate(length);
        }
        // A single byte equal to the last frame cannot be split: another
        // command in between (unlocking again, which changes nothing)
        // makes it new to the loader.
        if (char(0x04) + chunk == lastCommand) {
            const int r = step(0x01, QByteArray(1, char(0x01)), WriteBase);
            if (r != 0) {
                failWrite(r);
                return false;
            }
        }
        const QByteArray payload = char(0x04) + chunk;

        // Pieces that fit the rest of a refused chunk into its sector
        // belong to that chunk's write.
        if (!probing)
            emit flashStage(Write);
        const int r = step(0x04, chunk, WriteBase);
        if (r != 0 && r != NotOk) {
            failWrite(r);
            return false;
        }
        const int confirmed = checkWrite(payload);
        if (confirmed == StopResult)
            return false;
        if (confirmed == Rewrite) {
            if (!rewind(w.sectors.size() - 1))
                return false;
            continue;
        }
        if (confirmed != 0) {
            emit flashStage(failure(WriteBase, Result(confirmed)));
            emit flashStage(WriteFailed);
            return false;
        }
        if (r == NotOk) {
            // The piece does not fit. The plain exchange moves on at
            // once; otherwise the sector is filled up to its last byte
            // first, so that the image stays contiguous whatever the
            // sector sizes.
            if (!checksOn) {
                if (!nextSector())
                    return false;
                continue;
            }
            w.firstProbe = !probing;
            w.room = length - 1;
            continue;
        }
        bytesWritten += length;
        emit flashDataLp(bytesWritten);
        if (probing) {
            w.room -= length;
            w.firstProbe = false;
        } else if (used == w.expectedEnd) {
            // Larger than the last sector: its end is unknown again.
            w.expectedEnd = -1;
        }
    }
    return true;
}

FlashWorker::HeadOutcome FlashWorker::writeHead()
{
    emit flashStage(WriteHead);
    if (!stepDone(step(0x02, QByteArray(1, char(0x04)), HeadSectorBase), HeadSectorBase))
        return HeadOutcome::Ended;
    if (!stepDone(step(0x04, head, HeadWriteBase), HeadWriteBase))
        return HeadOutcome::Ended;
    const int confirmed = checkWrite(char(0x04) + head);
    if (confirmed == StopResult)
        return HeadOutcome::Ended;
    if (confirmed == Rewrite || (lineDamaged && w.unconfirmedSector >= 0)) {
        // The head sits in sector 4: everything is written again.
        return rewind(0) ? HeadOutcome::Again : HeadOutcome::Ended;
    }
    if (confirmed != 0) {
        emit flashStage(failure(HeadWriteBase, Result(confirmed)));
        return HeadOutcome::Ended;
    }
    return HeadOutcome::Written;
}
