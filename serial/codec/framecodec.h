#pragma once

#include <QByteArray>
#include <QList>

// Wire format of the printer link: FF 00, length N, N payload bytes,
// checksum (bitwise NOT of the 8-bit payload sum). The two directions use
// different escape rules: when sending, this side inserts 0x00 after an
// in-payload FF 00 pair; when receiving, it discards the 0xFF the printer
// inserts after every FF 00 pair on the line. So a frame we send whose
// payload holds FF 00 does not come back intact through our own decoder.

class FrameEncoder
{
public:
    // Only the low 8 bits of the size go into the length byte; callers keep
    // payloads at or below 255 bytes.
    static QByteArray encode(const QByteArray &payload);

    // Whether one lost, duplicated or flipped line byte can turn the frame
    // for this payload into a complete frame with a different payload and
    // a matching checksum at the printer (which drops our inserted 0x00).
    // The 8-bit sum lets that happen, e.g. for a duplicated byte equal to
    // the checksum; such a frame cannot be trusted on its checksum alone.
    struct Exposure
    {
        // On the frame's own bytes.
        bool alone = false;
        // Also with the start of the next frame after it: a frame cut short
        // by a lost byte waits for more, and the next frame's first bytes
        // (0xFF 0x00 and a length) can complete it. That happens only when
        // the sender goes on after a silence (a poll or a resend).
        bool withNext = false;
    };
    static Exposure exposure(const QByteArray &payload);
    static bool damageCanPass(const QByteArray &payload) { return exposure(payload).alone; }
};

class FrameDecoder
{
public:
    // Runs every byte through synchronisation and accumulation and returns
    // the payloads whose checksum matched, in order. The state carries over
    // between calls and is never reset, so split feeds decode exactly as if
    // the bytes had come one at a time.
    QList<QByteArray> feed(const QByteArray &bytes);

    // Inspection, for tests.
    quint8 syncState() const { return sync; }
    quint8 expectedLength() const { return expected; }
    const QByteArray &pending() const { return buffer; }

private:
    quint8 sync = 0;
    quint8 expected = 0;
    quint8 sum = 0;
    QByteArray buffer;
};
