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
