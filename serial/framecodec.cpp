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

// The line bytes of one frame with one byte lost, duplicated or flipped,
// read in place.
struct DamagedLine
{
    enum Kind { Lost, Duplicated, Flipped };
    const QByteArray &line;
    Kind kind;
    int at;
    quint8 mask;

    int size() const { return line.size() + (kind == Lost ? -1 : kind == Duplicated ? 1 : 0); }
    quint8 operator[](int i) const
    {
        if (kind == Lost)
            return quint8(line.at(i < at ? i : i + 1));
        if (kind == Duplicated)
            return quint8(line.at(i <= at ? i : i - 1));
        return quint8(line.at(i)) ^ (i == at ? mask : 0);
    }
};

// The printer's receiver for one frame at the start of the line bytes:
// true when the bytes hold the whole frame, its checksum matches and its
// payload differs from the one sent.
bool printerTakesOther(const DamagedLine &line, const QByteArray &sent)
{
    const int size = line.size();
    if (size < 4 || line[0] != 0xFF || line[1] != 0x00)
        return false;
    const int n = line[2];
    if (n == 0)
        return false;
    bool differs = n != sent.size();
    quint8 sum = 0;
    quint8 previous = 0;
    int i = 3;
    for (int k = 0; k < n; ++k) {
        if (i >= size)
            return false;
        const quint8 b = line[i++];
        if (k >= sent.size() || quint8(sent.at(k)) != b)
            differs = true;
        sum = quint8(sum + b);
        if (k >= 1 && previous == 0xFF && b == 0x00) {
            if (i >= size || line[i] != 0x00)
                return false;
            ++i;
        }
        previous = b;
    }
    return differs && i < size && line[i] == quint8(~sum);
}

} // namespace

bool FrameEncoder::damageCanPass(const QByteArray &payload)
{
    const QByteArray line = encode(payload);
    // Damage to the start pair only loses the frame.
    for (int i = 2; i < line.size(); ++i) {
        if (printerTakesOther({line, DamagedLine::Lost, i, 0}, payload)
            || printerTakesOther({line, DamagedLine::Duplicated, i, 0}, payload))
            return true;
        const quint8 b = quint8(line.at(i));
        for (int bit = 0; bit < 8; ++bit) {
            const quint8 mask = quint8(1 << bit);
            // Past the length byte a flip that neither makes nor breaks an
            // FF 00 pair changes the sum, so it cannot pass.
            const quint8 flipped = b ^ mask;
            if (i > 2 && b != 0x00 && b != 0xFF && flipped != 0x00 && flipped != 0xFF)
                continue;
            if (printerTakesOther({line, DamagedLine::Flipped, i, mask}, payload))
                return true;
        }
    }
    return false;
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
