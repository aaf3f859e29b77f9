/*
 * Checks a serial codec whose frames are FF 00, a length byte, the payload and a checksum. The two
 * directions escape an FF 00 pair inside the payload differently: the encoder inserts 00 after it,
 * while the decoder expects an inserted FF and removes it. Encoder and decoder are therefore
 * tested mainly against literal byte strings, and round trips are limited to payloads without the
 * pair. Decoder state lives in the FrameDecoder object and carries over between feed() calls, so
 * several tests vary how the input is cut or reuse one decoder.
 */
#include "support/testmain.h"
#include <QtTest>

#include "framecodec.h"

using Frames = QList<QByteArray>;
// Frames is a column type in the decode tables, and Qt Test stores and fetches columns through the
// metatype system.
Q_DECLARE_METATYPE(Frames)

namespace {

// Adjacent literals are joined before the call, so a row may break its hex text anywhere.
// fromHex() skips characters that are not hex digits, so a typo shortens the bytes instead of
// failing.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

const QByteArray rebootPayload = QByteArray(1, char(0x07)) + "\r\nM998\r\nreboot();\r\n";

} // namespace

// Qt Test runs the private slots as test functions; a slot ending in _data fills the table for its
// namesake, which then runs once per row.
class TestFrameCodec : public QObject
{
    Q_OBJECT

private slots:
    void encode_data();
    void encode();
    void encodeKeepsOnlyLowLengthBits();

    void decode_data();
    void decode();
    void decodeSplitAtEveryPosition_data();
    void decodeSplitAtEveryPosition();
    void ownFrameWithEscapedPairLeavesNewFrameOpen();
    void decodesEveryEncodedPayloadWithoutPair();
    void damageCanPass_data();
    void damageCanPass();
};

// The checksum is FF minus the low byte of the payload sum; the length byte is not included. For
// 01 01 that is FF - 02 = FD. For FF 00 05 the sum 104 keeps 04, giving FB.
void TestFrameCodec::encode_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("single zero") << hex("00") << hex("FF000100FF");
    QTest::newRow("two ones") << hex("0101") << hex("FF00020101FD");
    QTest::newRow("in-payload pair escaped") << hex("FF0005") << hex("FF0003FF000005FB");
    QTest::newRow("empty") << QByteArray() << hex("FF0000FF");
    QTest::newRow("reboot command")
        << rebootPayload << hex("FF0014070D0A4D3939380D0A7265626F6F7428293B0D0AA5");
    QTest::newRow("status byte") << hex("15") << hex("FF000115EA");
    QTest::newRow("poll") << hex("00") << hex("FF000100FF");
    QTest::newRow("unlock") << hex("0101") << hex("FF00020101FD");
    QTest::newRow("select sector 4") << hex("0204") << hex("FF00020204F9");
    QTest::newRow("erase") << hex("03") << hex("FF000103FC");
    QTest::newRow("blank head chunk") << hex("04FFFFFFFF") << hex("FF000504FFFFFFFFFF");
    QTest::newRow("head") << hex("04AABBCCDD") << hex("FF000504AABBCCDDED");
    QTest::newRow("lock") << hex("0100") << hex("FF00020100FE");
    // Pairs that are not wholly inside the payload go out unchanged.
    QTest::newRow("leading zero after length FF")
        << hex("00") + QByteArray(254, char(0x11)) << QByteArray();
    QTest::newRow("trailing FF before zero checksum") << hex("01FF") << hex("FF000201FFFF");
    QTest::newRow("FF FF 00") << hex("FFFF00") << hex("FF0003FFFF000001");
    // Each pair gets its own inserted 00, yet the length stays 4 because it counts payload bytes
    // before escaping.
    QTest::newRow("two pairs") << hex("FF00FF00") << hex("FF0004FF0000FF000001");
}

void TestFrameCodec::encode()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, line);
    // An empty expected line selects the structural check below; no encoded frame is empty, since
    // even an empty payload gives FF 00 00 FF.
    if (line.isEmpty()) {
        // 255-byte payload starting with 00: the length byte FF is followed by
        // 00 without an inserted byte.
        const QByteArray out = FrameEncoder::encode(payload);
        // An inserted escape byte would make this 260 instead of 259.
        QCOMPARE(out.size(), 3 + 255 + 1);
        QCOMPARE(out.left(4), hex("FF00FF00"));
        QCOMPARE(out.mid(3, 255), payload);
        return;
    }
    QCOMPARE(FrameEncoder::encode(payload).toHex(' '), line.toHex(' '));
}

// The length wraps modulo 256 and the payload is cut to match: 256 bytes become an empty frame,
// and 258 bytes become a frame of two. The checksum covers only the bytes kept, hence FF - 02 =
// FD.
void TestFrameCodec::encodeKeepsOnlyLowLengthBits()
{
    QCOMPARE(FrameEncoder::encode(QByteArray(256, char(0x42))), hex("FF0000FF"));
    const QByteArray out = FrameEncoder::encode(QByteArray(258, char(0x01)));
    QCOMPARE(out, hex("FF00020101FD"));
}

void TestFrameCodec::decode_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Frames>("frames");

    QTest::newRow("single zero") << hex("FF000100FF") << Frames {hex("00")};
    QTest::newRow("status byte") << hex("FF000115EA") << Frames {hex("15")};
    QTest::newRow("empty frame delivers nothing") << hex("FF0000FF") << Frames {};
    // The FF after FF 00 is dropped and not counted, so length 3 is met by FF 00 06. Their sum 105
    // keeps 05, which matches checksum FA.
    QTest::newRow("peer escape FF removed") << hex("FF0003FF00FF06FA") << Frames {hex("FF0006")};
    QTest::newRow("bad checksum then good frame") << hex("FF000100FE"
                                                         "FF000100FF")
                                                  << Frames {hex("00")};
    QTest::newRow("several frames in one feed") << hex("FF000115EA"
                                                       "FF00020101FD"
                                                       "FF000100FF")
                                                << Frames {hex("15"), hex("0101"), hex("00")};
    QTest::newRow("text noise around frames") << QByteArray("ok T:20.0\r\n") + hex("FF000115EA")
            + QByteArray("echo:busy\n")
            + hex("FF00020101FD") << Frames {hex("15"), hex("0101")};
    QTest::newRow("zeros between start pair and length")
        << hex("FF00000000000115EA") << Frames {hex("15")};
    QTest::newRow("FF 00 FF restarts on the FF") << hex("FF00FF000115EA") << Frames {hex("15")};
    QTest::newRow("length FF never opens a frame") << hex("FF00FF"
                                                          "01020304")
                                                   << Frames {};
    QTest::newRow("repeated first start byte") << hex("FFFFFF000115EA") << Frames {hex("15")};
    QTest::newRow("abandoned frame, new start inside") << hex("FF000511"
                                                              "22"
                                                              "FF000115EA")
                                                       << Frames {hex("15")};
    // The third 00 completes the payload FF 00 00, whose sum FF calls for checksum 00. The fourth
    // 00 supplies it, and FE is left over outside the frame.
    QTest::newRow("in-payload FF 00 00 keeps the zero")
        << hex("FF0003FF000000FE") << Frames {hex("FF0000")};
    // A peer payload FF 00 FF 07 sent without the inserted FF: the FF is
    // discarded, so the frame is one byte short and stays open.
    QTest::newRow("in-payload FF 00 FF loses the FF") << hex("FF0004FF00FF07FA") << Frames {};
    QTest::newRow("byte after checksum ignored") << hex("FF000115EA"
                                                        "15EA")
                                                 << Frames {hex("15")};
    // The two 01 bytes fill length 2, so the following FF lands in the checksum place, where FD
    // would match. The frame is dropped, but that same FF must still count as the start of the
    // next one.
    QTest::newRow("lost payload byte, frame dropped") << hex("FF00020101"
                                                             "FF000115EA")
                                                      << Frames {hex("15")};
    // 254 bytes of 01 sum to FE, so the checksum is 01.
    QTest::newRow("maximal accepted length 254") << hex("FF00FE") + QByteArray(254, char(0x01))
            + hex("01") << Frames {QByteArray(254, char(0x01))};
}

void TestFrameCodec::decode()
{
    QFETCH(QByteArray, line);
    QFETCH(Frames, frames);
    FrameDecoder decoder;
    QCOMPARE(decoder.feed(line), frames);

    // One byte at a time gives the same frames.
    FrameDecoder bytewise;
    // Frames are collected over the calls because most one-byte feeds return nothing.
    Frames got;
    for (char c : line)
        got += bytewise.feed(QByteArray(1, c));
    QCOMPARE(got, frames);
}

void TestFrameCodec::decodeSplitAtEveryPosition_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Frames>("frames");
    QTest::newRow("reboot frame and two replies")
        << hex("FF0014070D0A4D3939380D0A7265626F6F7428293B0D0AA5"
               "FF000115EA"
               "FF0003FF00FF06FA")
        << Frames {rebootPayload, hex("15"), hex("FF0006")};
    QTest::newRow("noise, bad checksum, good frame") << hex("0A0DFF41FF000100FE"
                                                            "00FF000000020101FD")
                                                     << Frames {hex("0101")};
}

void TestFrameCodec::decodeSplitAtEveryPosition()
{
    QFETCH(QByteArray, line);
    QFETCH(Frames, frames);
    // Three chunks are fed to a fresh decoder for each pair of cuts. Since b starts at a, the
    // middle chunk is empty at first, which covers a plain two-way split at each position and
    // shows that empty feeds change nothing.
    for (int a = 0; a <= line.size(); ++a) {
        for (int b = a; b <= line.size(); b += 3) {
            FrameDecoder decoder;
            Frames got = decoder.feed(line.left(a));
            got += decoder.feed(line.mid(a, b - a));
            got += decoder.feed(line.mid(b));
            QVERIFY2(got == frames, qPrintable(QStringLiteral("split at %1 and %2").arg(a).arg(b)));
        }
    }
}

void TestFrameCodec::ownFrameWithEscapedPairLeavesNewFrameOpen()
{
    // This side's escape (an inserted 00) is not what its own receiver
    // expects: FF 00 05 inside the payload opens a new frame of length 5.
    FrameDecoder decoder;
    // The encoded line is FF 00 03 FF 00 00 05 FB. After the inner FF 00 the extra 00 is skipped
    // as filler and 05 is taken as a length, so FB becomes the first payload byte of the new
    // frame.
    QVERIFY(decoder.feed(FrameEncoder::encode(hex("FF0005"))).isEmpty());
    QCOMPARE(int(decoder.expectedLength()), 5);
    QCOMPARE(decoder.pending(), hex("FB"));

    // The state survives: the next complete frame abandons the open one.
    QCOMPARE(decoder.feed(hex("FF000115EA")), Frames {hex("15")});
    // Zero here means that no frame is open.
    QCOMPARE(int(decoder.expectedLength()), 0);
}

void TestFrameCodec::decodesEveryEncodedPayloadWithoutPair()
{
    // Round trip for payloads of every accepted length with all byte values
    // except the FF 00 pair, which only the printer's escape rule carries.
    FrameDecoder decoder;
    // One decoder serves the whole loop, so anything left behind by one frame would show up in the
    // next. The loop stops at 254 because length FF never opens a frame.
    for (int n = 1; n <= 254; ++n) {
        QByteArray payload;
        for (int i = 0; i < n; ++i)
            payload.append(char((i * 37 + n) % 255 + 1)); // never 00
        QCOMPARE(decoder.feed(FrameEncoder::encode(payload)), Frames {payload});
    }
}

void TestFrameCodec::damageCanPass_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("exposed");

    // Checksum FA: a duplicated first byte FA gives payload FA FA 01 with
    // the last byte 0A as a matching checksum.
    QTest::newRow("byte equal to the checksum") << hex("FA010A") << true;
    // The checksum is FF, equal to the repeated byte, but doubling one FF pushes another out of
    // the payload, which stays 04 FF FF FF FF.
    QTest::newRow("duplicate inside a uniform tail is harmless") << hex("04FFFFFFFF") << false;
    QTest::newRow("worked head") << hex("04AABBCCDD") << false;
    QTest::newRow("unlock") << hex("0101") << false;
    QTest::newRow("poll") << hex("00") << false;
    // Length 3 equals the checksum of 01 FB 00: a duplicated length byte
    // makes 03 01 FB a frame with checksum 00... matching.
    QTest::newRow("length equal to the checksum") << hex("01FB00") << true;
}

// Doubling a byte b shifts the last payload byte L into the checksum place. The sum gains b and
// loses L, so the checksum now needed is the old one minus b plus L, which equals L exactly when b
// is the old checksum. The rows turn on that equality, for payload bytes and for the length byte.
void TestFrameCodec::damageCanPass()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, exposed);
    QCOMPARE(FrameEncoder::damageCanPass(payload), exposed);
}

// The Q_OBJECT class is defined in a .cpp, so its moc output has to be included after it.
ZELT_TEST_GUILESS_MAIN(TestFrameCodec)
#include "tst_framecodec.moc"
