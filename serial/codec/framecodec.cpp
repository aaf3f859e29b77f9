#include "framecodec.h"

QByteArray FrameEncoder::encode(const QByteArray &payload)
{
    const int n = payload.size() & 0xFF;
    QByteArray out;
    out.reserve(4 + n + n / 2);
    out.append(char(0xFF));
    out.append(char(0x00));
    out.append(char(n));
    quint8 sum = 0;
    for (int i = 0; i < n; ++i) {
        const quint8 b = quint8(payload.at(i));
        out.append(char(b));
        sum = quint8(sum + b);
        // Only pairs wholly inside the payload are escaped.
        if (i >= 1 && quint8(payload.at(i - 1)) == 0xFF && b == 0x00)
            out.append(char(0x00));
    }
    out.append(char(quint8(~sum)));
    return out;
}

namespace {

// The printer's receiver as this side knows it: FF 00 and a length open a
// frame; inside a payload FF 00 must be followed by the 0x00 this side
// inserts, anything else there was a start pair and opens a new frame; a
// checksum byte 0xFF that does not match counts as a first start byte.
class PrinterReceiver
{
public:
    // Returns true once it has taken a frame other than the one sent that
    // the loader would act on (an empty frame or a lone 0x00 is a poll).
    bool feed(quint8 b, const QByteArray &sent)
    {
        switch (state) {
        case Hunt:
            if (b == 0xFF)
                state = SeenFF;
            break;
        case SeenFF:
            state = b == 0x00 ? SeenPair : (b == 0xFF ? SeenFF : Hunt);
            break;
        case SeenPair:
            start(b);
            break;
        case Payload:
            payload.append(char(b));
            sum = quint8(sum + b);
            if (payload.size() >= 2 && quint8(payload.at(payload.size() - 2)) == 0xFF && b == 0x00)
                state = Escape;
            else if (payload.size() == expected)
                state = Checksum;
            break;
        case Escape:
            if (b != 0x00)
                start(b);
            else
                state = payload.size() == expected ? Checksum : Payload;
            break;
        case Checksum:
            if (b == quint8(~sum) && payload != sent && !payload.isEmpty()
                && payload != QByteArray(1, '\0'))
                return true;
            state = b == 0xFF ? SeenFF : Hunt;
            break;
        }
        return false;
    }

private:
    void start(quint8 length)
    {
        payload.clear();
        sum = 0;
        expected = length;
        state = length == 0 ? Checksum : Payload;
    }
    enum State { Hunt, SeenFF, SeenPair, Payload, Escape, Checksum } state = Hunt;
    QByteArray payload;
    int expected = 0;
    quint8 sum = 0;
};

// The start of whatever this side sends next: every frame opens with FF 00
// and a length that is neither 0x00 nor 0xFF.
const quint8 nextFrameStart[] = {0xFF, 0x00, 0x01};

struct Damage
{
    enum Kind { Lost, Duplicated, Flipped } kind;
    int at;
    quint8 mask;
};

// Feeds the damaged line (and optionally the next frame's start) to a fresh
// printer receiver.
bool printerTakesOther(const QByteArray &line, Damage d, bool withNext, const QByteArray &sent)
{
    PrinterReceiver receiver;
    for (int i = 0; i < line.size(); ++i) {
        quint8 b = quint8(line.at(i));
        if (i == d.at) {
            if (d.kind == Damage::Lost)
                continue;
            if (d.kind == Damage::Flipped)
                b ^= d.mask;
            else if (receiver.feed(b, sent))
                return true;
        }
        if (receiver.feed(b, sent))
            return true;
    }
    if (withNext)
        for (quint8 b : nextFrameStart)
            if (receiver.feed(b, sent))
                return true;
    return false;
}

} // namespace

FrameEncoder::Exposure FrameEncoder::exposure(const QByteArray &payload)
{
    const QByteArray line = encode(payload);
    const QByteArray sent = payload.left(payload.size() & 0xFF);
    Exposure e;
    auto check = [&](Damage d) {
        if (!e.alone && printerTakesOther(line, d, false, sent))
            e.alone = e.withNext = true;
        if (!e.withNext && printerTakesOther(line, d, true, sent))
            e.withNext = true;
    };
    for (int i = 0; i < line.size() && !e.alone; ++i) {
        check({Damage::Lost, i, 0});
        check({Damage::Duplicated, i, 0});
        const quint8 b = quint8(line.at(i));
        for (int bit = 0; bit < 8; ++bit) {
            const quint8 mask = quint8(1 << bit);
            // Past the length byte a flip that neither makes nor breaks an
            // FF 00 pair leaves the frame's shape and changes its sum, so
            // the frame fails its checksum and nothing after it is taken in.
            const quint8 flipped = b ^ mask;
            if (i > 2 && b != 0x00 && b != 0xFF && flipped != 0x00 && flipped != 0xFF)
                continue;
            check({Damage::Flipped, i, mask});
        }
    }
    return e;
}

QList<QByteArray> FrameDecoder::feed(const QByteArray &bytes)
{
    enum Outcome { PassOn, Discard, Start };
    QList<QByteArray> frames;
    for (const char c : bytes) {
        const quint8 b = quint8(c);
        Outcome outcome = PassOn;
        switch (sync) {
        case 0:
            sync = (b == 0xFF) ? 1 : 0;
            break;
        case 1:
            sync = (b == 0x00) ? 2 : (b == 0xFF ? 1 : 0);
            break;
        default:
            if (b == 0xFF) {
                sync = 1;
                outcome = Discard;
            } else if (b == 0x00) {
                sync = 2;
            } else {
                sync = 0;
                outcome = Start;
            }
            break;
        }

        if (outcome == Start) {
            // A frame being collected is abandoned without notice.
            buffer.clear();
            sum = 0;
            expected = b;
        } else if (outcome == PassOn && expected != 0) {
            if (buffer.size() < int(expected)) {
                buffer.append(char(b));
                sum = quint8(sum + b);
            } else {
                if (b == quint8(~sum))
                    frames.append(buffer);
                expected = 0;
            }
        }
    }
    return frames;
}
