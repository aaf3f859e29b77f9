#pragma once

#include <QByteArray>
#include <QThread>
#include <QVector>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "flashstage.h"

// Writes a firmware image into the printer's flash. The exchange runs in
// run() on the worker's own thread and never touches the port: frames,
// stages and progress leave through signals, which reach the GUI thread
// queued and in order. Replies come back through slot_recvFrame() on the
// GUI thread, which stores the status byte and sets the reply event (an
// auto-reset event: flag + wait condition) that the run body waits on.
//
// Chunks are at most 128 bytes and never cross a multiple of 128 bytes
// counted from the start of the selected sector. A refused chunk may still
// partly fit, so before the next sector is selected the rest of the sector
// is filled: a single byte first (refused at once where the sector ends on a
// chunk boundary), then pieces of halving length. Each byte thus lands at
// its own address whatever the sector sizes. The size found is taken for the
// next sectors: their last chunk is cut to end there, and a single byte sent
// in place of the chunk the plain exchange has refused tells whether the
// sector ends there too. Sectors of one size thus cost one frame more per
// run, or a few more where the size is not a multiple of 128.
// A loader may skip a frame equal to the one it executed last, so a chunk
// equal to the previous write goes out as two shorter pieces that cover the
// same bytes; a single byte equal to it goes out after the unlock frame.
//
// Write checks. The 8-bit checksum lets a few damaged frames pass as other
// frames (FrameEncoder::exposure); the loader then writes wrong bytes at
// the right place and answers as if all were well. A loader that answers a
// repeat of the frame it executed last without executing it can confirm a
// write: the same payload once more leaves its counter alone, while a raised
// counter shows it had executed something else before.
// - After unlocking, the unlock frame goes out once more to learn whether
//   the loader skips repeats. If it executes them, writes cannot be
//   confirmed: the run goes on without confirmations and says so in the log.
// - While the line has shown no damage (no silent period outside reboot and
//   erase, no resend, no skipped counter value) nothing is confirmed. The
//   first sign of damage sends the worker back to write again from the start
//   of the sector that holds the earliest unconfirmed exposed write; from
//   then on every exposed write is confirmed. A clean line thus costs no
//   extra frames. Refusals are checked like writes: a damaged frame refused
//   in place of a chunk would make the worker leave a sector with room.
// - A single frame damaged into another the loader takes shows no sign of
//   its own, so on a line that shows no other damage it stays unconfirmed.
//   Closing that would mean confirming every exposed write, about two
//   chunks in five of random data: far more frames on a clean line.
// - Frames whose answers are still due (after polls, resends, or copies of
//   a confirmation) can leave replies on their way; before the next frame
//   they are let in (after a round trip through the GUI thread, so a
//   stalled window does not pass for a quiet line). A late reply thus never
//   passes for the answer to a later frame, and late replies cannot pile up
//   into resends that bring more late replies.
// - A counter that moved by more than one over a write means something
//   else was executed as well: the sector is erased and written again.
// Confirmations retry like any step, so they survive the same stalls.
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
    // Off: the plain exchange with aligned chunks, no confirmations, no
    // waiting for late replies, and a refused chunk goes to the next sector
    // at once (for comparisons). Takes effect at the next start.
    void setWriteChecks(bool on);

signals:
    void signal_sendFrame(const QByteArray &data);
    void flashStage(qint32 result);
    void flashDataLp(qint64 lp);

public slots:
    void slot_recvFrame(const QByteArray &data);

protected:
    void run() override;

private slots:
    // Runs on the GUI thread when the run body asks whether it is responsive.
    void answerPing();

private:
    enum WaitResult { Answered, Silent, Stopped };
    enum class Repeats { Skipped, Executed };
    // Returned by exchange(), step() and confirmWrite() once a stop was asked for.
    static constexpr int StopResult = -1000;
    // confirmWrite(): the loader executed something other than our payload.
    static constexpr int Rewrite = -1001;

    WaitResult waitForEvent(int timeoutMs);
    WaitResult waitReply(bool *polled);
    int settle();
    int settleIfAwaited();
    void sendPoll();
    void clearEvent();
    quint8 takeReplyStatus();
    void sendCommand(const QByteArray &payload);
    int counterDelta(quint8 status) const;
    int exchange(quint8 command, const QByteArray &argument);
    int step(quint8 command, const QByteArray &argument, int base);
    bool stepDone(int result, int base);
    int probeRepeats(Repeats *repeats);
    int confirmWrite(const QByteArray &payload);

    // The steps of a run, in order. Each returns false (or Ended) once the
    // run is over, its stage already emitted.
    // Takes the image and resets the run's state; BadImage for a bad image.
    bool startRun();
    // Reboots into the loader, unlocks it, learns whether it skips repeated
    // frames, selects and erases the first sector.
    bool openLoader();
    // Writes the image after its head, sector by sector, going back where a
    // write must be done again.
    bool writeImage();
    // Writes the head into sector 4; Again when everything must be written
    // again (the writing position is back at the start).
    enum class HeadOutcome { Written, Again, Ended };
    HeadOutcome writeHead();
    // Helpers of the write steps.
    void failWrite(int result);
    bool selectAndErase(); // sectorNumber
    bool nextSector(); // the sector in use is full
    bool rewind(int index); // erases w.sectors[index] and goes back to its start
    // After a write or head the loader took, or a write it refused: whether
    // its sector must be written again (a damaged frame refused in place of
    // a chunk would make the worker leave a sector that still has room).
    // 0, Rewrite, or a failed step's result.
    int checkWrite(const QByteArray &payload);

    const int waitPeriodMs;

    // Shared with the GUI thread, guarded by eventMutex. The standard types
    // rather than Qt's: ThreadSanitizer sees their locking, not QMutex's.
    std::mutex eventMutex;
    std::condition_variable eventCondition;
    bool eventSet = false;
    bool pingDone = false;
    quint8 replyStatus = 0;
    qint64 repliesSeen = 0;
    QByteArray image;
    bool writeChecks = true;
    std::atomic<bool> stopRequested {false};

    // Run state, touched by the worker thread only.
    bool checksOn = true;
    QByteArray head;
    quint8 acceptedStatus = 0;
    qint64 bytesWritten = 0;
    qint64 sectorNumber = 4;
    qint32 retryCount = 0;
    QByteArray lastCommand;
    // Frames handed out, and how many of them were taken as lost at the
    // last settle: what is left may still be answered.
    qint64 framesSent = 0;
    qint64 framesLost = 0;
    // The last exchange: how far the counter moved, and whether its reply
    // came only after polls or resends.
    int lastDelta = 0;
    bool lastUncertain = false;
    // The line has shown damage during this run.
    bool lineDamaged = false;
    // Silent periods count as damage (not while the loader reboots or erases).
    bool silenceIsDamage = false;

    // Where each sector in use begins in the image, to write one again.
    struct SectorStart
    {
        qint64 number;
        qint64 offset;
    };
    // The write steps' state for one run.
    struct WriteRun
    {
        QByteArray work; // the image with its head blanked
        qint64 size = 0;
        bool confirmations = false; // exposed writes can be confirmed
        QVector<SectorStart> sectors;
        // The earliest sector (index into sectors) holding an exposed write
        // or refusal taken without confirmation, or -1.
        int unconfirmedSector = -1;
        int rewrites = 0;
        int maxRewrites = 0;
        // The size of the last sector whose end was found, and where the
        // current sector is taken to end (bytes from its start), or -1.
        qint64 knownSize = -1;
        qint64 expectedEnd = -1;
        // While the rest of a refused chunk is fitted into its sector: the
        // most bytes that may still fit there; -1 otherwise.
        qint64 room = -1;
        bool firstProbe = false;
    };
    WriteRun w;
};
