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

    emit flashStage(Reboot);
    if (step(0x07, QByteArray(rebootText, sizeof rebootText - 1), RebootBase) != 0)
        return;

    emit flashStage(Unlock);
    if (!stepDone(step(0x01, QByteArray(1, char(0x01)), UnlockBase), UnlockBase))
        return;

    Repeats repeats = Repeats::Executed;
    if (checks) {
        const int r = probeRepeats(&repeats);
        if (r == StopResult)
            return;
        if (r != 0) {
            emit flashStage(failure(UnlockBase, Result(r)));
            return;
        }
        if (repeats == Repeats::Executed)
            qWarning("FlashWorker: the loader executes repeated frames, so writes cannot be "
                     "confirmed; flashing without write checks");
    }
    const bool confirmations = checks && repeats == Repeats::Skipped;

    emit flashStage(Sector);
    if (!stepDone(step(0x02, QByteArray(1, char(0x04)), FirstSectorBase), FirstSectorBase))
        return;

    emit flashStage(Erase);
    if (!stepDone(step(0x03, QByteArray(), FirstEraseBase), FirstEraseBase))
        return;

    const qint64 size = work.size();
    // Where each sector in use begins in the image, to write one again.
    struct SectorStart
    {
        qint64 number;
        qint64 offset;
    };
    QVector<SectorStart> sectors {{4, 0}};
    // The earliest sector (index into sectors) holding an exposed write or
    // refusal taken without confirmation, or -1.
    int unconfirmedSector = -1;
    int rewrites = 0;
    const int maxRewrites = 8 + int(size / 8192);
    // The size of the last sector whose end was found, and where the
    // current sector is taken to end (bytes from its start), or -1.
    qint64 knownSize = -1;
    qint64 expectedEnd = -1;
    // While the rest of a refused chunk is fitted into its sector: the most
    // bytes that may still fit there; -1 otherwise.
    qint64 room = -1;
    bool firstProbe = false;

    auto failWrite = [&](int result) {
        if (result == StopResult)
            return;
        if (result == NotOk)
            emit flashStage(failure(WriteBase, NotOk));
        emit flashStage(WriteFailed);
    };
    // Selects and erases sectorNumber inside the write loop.
    auto selectAndErase = [&]() {
        emit flashStage(Sector);
        if (!stepDone(step(0x02, QByteArray(1, char(sectorNumber & 0xFF)), NextSectorBase),
                      NextSectorBase))
            return false;
        emit flashStage(Erase);
        return stepDone(step(0x03, QByteArray(), NextEraseBase), NextEraseBase);
    };
    // The sector in use is full: select and erase the next one.
    auto nextSector = [&]() {
        ++sectorNumber;
        if (!selectAndErase())
            return false;
        sectors.append({sectorNumber, bytesWritten});
        expectedEnd = knownSize;
        room = -1;
        return true;
    };
    // Erases the sector sectors[index] and goes back to its start.
    auto rewind = [&](int index) {
        if (++rewrites > maxRewrites) {
            emit flashStage(failure(WriteBase, Refused));
            emit flashStage(WriteFailed);
            return false;
        }
        sectors.resize(index + 1);
        sectorNumber = sectors.at(index).number;
        bytesWritten = sectors.at(index).offset;
        unconfirmedSector = -1;
        expectedEnd = knownSize;
        room = -1;
        if (!selectAndErase())
            return false;
        emit flashDataLp(bytesWritten);
        return true;
    };
    // After a write or head the loader took, or a write it refused: whether
    // its sector must be written again. A refusal is checked like a write,
    // since a damaged frame refused in its place would make the worker leave
    // a sector that still has room. Returns 0, Rewrite, or a failed step's
    // result.
    auto check = [&](const QByteArray &payload) {
        if (!checks)
            return 0;
        if (lastDelta > 1)
            return Rewrite;
        if (!confirmations)
            return 0;
        const FrameEncoder::Exposure e = FrameEncoder::exposure(payload);
        if (!e.alone && !(lastUncertain && e.withNext))
            return 0;
        // Before the line has shown damage, exposed writes go unconfirmed
        // and are gone back to at its first sign. A frame damaged into
        // another gives no such sign itself; confirming every exposed
        // write would cost a frame for two chunks in five on a clean line.
        if (!lineDamaged) {
            if (unconfirmedSector < 0)
                unconfirmedSector = sectors.size() - 1;
            return 0;
        }
        // Earlier unconfirmed writes send us back before this one anyway.
        if (unconfirmedSector >= 0)
            return 0;
        return confirmWrite(payload);
    };

    for (;;) {
        while (bytesWritten < size || (lineDamaged && unconfirmedSector >= 0)) {
            if (lineDamaged && unconfirmedSector >= 0) {
                if (!rewind(unconfirmedSector))
                    return;
                continue;
            }
            const qint64 sectorStart = sectors.last().offset;
            const qint64 used = bytesWritten - sectorStart;
            if (room == 0) {
                // The sector is full up to here: its size is known now.
                if (used > 0)
                    knownSize = used;
                if (!nextSector())
                    return;
                continue;
            }
            const bool probing = room > 0;
            int length = 0;
            if (probing) {
                // A byte first: it tells at once whether the sector is full,
                // as it is when its size is a multiple of the chunk size.
                // Then halving steps, each shorter than the one before, so
                // that no piece equals the frame before it.
                length = firstProbe && room >= 3 ? 1 : highestPowerOfTwo(room);
            } else {
                qint64 end = sectorStart + (used / chunkSize + 1) * chunkSize;
                if (expectedEnd > used)
                    end = qMin(end, sectorStart + expectedEnd);
                length = int(qMin(end, size) - bytesWritten);
                // Where a sector the size of the last one ends, a single byte
                // tells whether this one ends there too.
                if (used == expectedEnd
                    && char(0x04) + work.mid(int(bytesWritten), 1) != lastCommand)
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
                    return;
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
                return;
            }
            const int confirmed = check(payload);
            if (confirmed == StopResult)
                return;
            if (confirmed == Rewrite) {
                if (!rewind(sectors.size() - 1))
                    return;
                continue;
            }
            if (confirmed != 0) {
                emit flashStage(failure(WriteBase, Result(confirmed)));
                emit flashStage(WriteFailed);
                return;
            }
            if (r == NotOk) {
                // The piece does not fit. The plain exchange moves on at
                // once; otherwise the sector is filled up to its last byte
                // first, so that the image stays contiguous whatever the
                // sector sizes.
                if (!checks) {
                    if (!nextSector())
                        return;
                    continue;
                }
                firstProbe = !probing;
                room = length - 1;
                continue;
            }
            bytesWritten += length;
            emit flashDataLp(bytesWritten);
            if (probing) {
                room -= length;
                firstProbe = false;
            } else if (used == expectedEnd) {
                // Larger than the last sector: its end is unknown again.
                expectedEnd = -1;
            }
        }

        emit flashStage(WriteHead);
        if (!stepDone(step(0x02, QByteArray(1, char(0x04)), HeadSectorBase), HeadSectorBase))
            return;
        if (!stepDone(step(0x04, head, HeadWriteBase), HeadWriteBase))
            return;
        const int confirmed = check(char(0x04) + head);
        if (confirmed == StopResult)
            return;
        if (confirmed == Rewrite || (lineDamaged && unconfirmedSector >= 0)) {
            // The head sits in sector 4: everything is written again.
            if (!rewind(0))
                return;
            continue;
        }
        if (confirmed != 0) {
            emit flashStage(failure(HeadWriteBase, Result(confirmed)));
            return;
        }
        break;
    }

    emit flashStage(Lock);
    if (!stepDone(step(0x01, QByteArray(1, char(0x00)), LockBase), LockBase))
        return;
    emit flashStage(Done);
}
