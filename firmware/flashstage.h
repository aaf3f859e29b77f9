#pragma once

#include <QtGlobal>

// The values the flash worker reports through flashStage() and the panel
// shows: the stage a run is in, 0 for an image in place, or a failure value.
// A failure value is a step's base plus the step's result; the numbers are
// what the panel and its log show, so they never change.
namespace FlashStage {

enum Stage : qint32 {
    Done = 0,
    Reboot = 1,
    Unlock = 2,
    Sector = 3, // selecting a sector
    Erase = 4,
    Write = 5, // writing an image chunk
    WriteHead = 6,
    Lock = 7,
};

// A rejected image (empty, or not a multiple of 4 bytes): nothing is sent.
constexpr qint32 BadImage = -1;

// Step results added to a base.
enum Result : qint32 {
    NotOk = -1, // the loader executed the command with its ok bit clear
    NoReply = -2, // no usable reply after all retries
    Refused = -3, // fatal bit set, or an unacceptable reboot reply
};

enum Base : qint32 {
    RebootBase = -10,
    UnlockBase = -20,
    FirstSectorBase = -30,
    FirstEraseBase = -40,
    WriteBase = -50,
    NextSectorBase = -60,
    NextEraseBase = -70,
    WriteEndBase = -80, // emitted after a failed chunk: -83
    HeadSectorBase = -90,
    HeadWriteBase = -100,
    LockBase = -110,
};

constexpr qint32 failure(Base base, Result result)
{
    return qint32(base) + qint32(result);
}

// -83, the last value of a run whose chunk write failed.
constexpr qint32 WriteFailed = failure(WriteEndBase, Refused);

constexpr bool isFinal(qint32 value)
{
    return value <= Done;
}

} // namespace FlashStage
