/*
 * Feeds binary and text STL data to StlContainor and checks the facets, bounds, error text,
 * truncation flag and log lines that come back. The data-driven tests split in two: a slot ending
 * in _data builds the rows, and the slot of the same name checks one row at a time. Loading also
 * moves the model, so coordinates are expected centred in x and y with the lowest point at z 0,
 * unless a test calls the text parser alone. Saved output is checked at fixed offsets: an 80-byte
 * header, a 4-byte count, then 50 bytes a facet. Log lines show which parser ran.
 */
#include "support/testmain.h"
#include "stlcontainor.h"
#include "stltestutil.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

using namespace stltest;

// Lets Qt carry a Tri in a test data column, which normalsRecomputed_data() needs. The macro has
// to stand outside any namespace and before the first use of the type, so the name is written in
// full.
Q_DECLARE_METATYPE(stltest::Tri)

class TestStlContainor : public QObject
{
    Q_OBJECT

private slots:
    void construction();

    // Qt Test runs the private slots as tests, but a slot ending in _data is called only to fill
    // the table for its partner. The two names must match, and the columns must have the names and
    // types that QFETCH asks for.
    void detection_data();
    void detection();
    void binaryHeaderWithSolidFromFile();

    void binaryCount_data();
    void binaryCount();
    void hugeCountDoesNotAllocate();
    void truncatedRecordIsDroppedAndLogged();
    void truncation_data();
    void truncation();

    void asciiWithoutName();
    void asciiNameIsRestOfFirstLine();
    void asciiFacetOnFirstLine();
    void asciiLineEnds_data();
    void asciiLineEnds();
    void asciiWordsBetweenGroups_data();
    void asciiWordsBetweenGroups();
    void asciiNumbers_data();
    void asciiNumbers();
    void asciiRefused_data();
    void asciiRefused();
    void junkWithoutArea_data();
    void junkWithoutArea();
    void allocationFailureIsCaught();
    void asciiTruncatedFacetIsDropped();
    void asciiWithoutFacetsIsNotBinary();
    void asciiLongWord();
    void asciiKeywordsInAnyCase_data();
    void asciiKeywordsInAnyCase();
    void asciiCutInFirstFacetSaysSo();

    void normalsRecomputed_data();
    void normalsRecomputed();

    void nonFiniteDropped_data();
    void nonFiniteDropped();

    void normalizeCube();
    void normalizeCentringThreshold_data();
    void normalizeCentringThreshold();
    void loadResetsOffset();
    void normalizeEmptyDoesNothing();

    void saveFormat();
    void saveEmpty();
    void saveUnopenableDevice();
    void saveClosesOpenDevice();
    void roundTrip();
    void asciiSavedWithAttributeZero();

    void samples_data();
    void samples();
};

// A new container is empty, but its stream is already set for STL. QDataStream starts out
// big-endian and with double precision, so without these two settings a float would be read as
// eight bytes in the wrong order.
void TestStlContainor::construction()
{
    StlContainor c;
    QCOMPARE(c.boundsMin, QVector3D());
    QCOMPARE(c.boundsMax, QVector3D());
    QCOMPARE(c.offset, QVector3D());
    QVERIFY(c.facets.isEmpty());
    QVERIFY(!c.stream.device());
    QCOMPARE(c.stream.byteOrder(), QDataStream::LittleEndian);
    QCOMPARE(c.stream.floatingPointPrecision(), QDataStream::SinglePrecision);
    QCOMPARE(c.droppedFacets(), 0);
    const Facet f;
    QCOMPARE(f.normal, QVector3D());
    QCOMPARE(f.attribute, qint16(0));
}

// The parsers column lists which parser has to run, in order. A line end near the start of the
// data brings in the text parser first; when the text turns out not to be STL text, the binary
// parser follows. Data without a line end go straight to the binary parser.
void TestStlContainor::detection_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QStringList>("parsers");

    const QStringList bin {"loadStreamAsBinStl"};
    const QStringList asc {"loadStreamAsAscii"};
    const QStringList both {"loadStreamAsAscii", "loadStreamAsBinStl"};

    QTest::newRow("binary, plain header")
        << binaryStl(square(), "exported by a CAD program") << 2 << bin;
    // The word "solid" alone does not make a file text: this header has no line end, so the text
    // parser is not even tried.
    QTest::newRow("binary, header begins with solid, no line feed")
        << binaryStl(square(), "solid part exported as binary") << 2 << bin;
    QTest::newRow("binary, header with a line feed, not solid")
        << binaryStl(square(), "made by\nsomething") << 2 << both;
    QTest::newRow("binary, header 'solid name' with a line feed")
        << binaryStl(square(), "solid part\nbinary after all") << 2 << both;
    // The hardest header to tell from text, since its first line is exactly what a nameless text
    // file starts with. Only the missing facet text after it sends the data on to the binary
    // parser, which finds all 12 facets.
    QTest::newRow("binary, header 'solid' alone on a line")
        << binaryStl(box({0, 0, 0}, {1, 1, 1}), "solid\n") << 12 << both;
    QTest::newRow("ascii") << asciiStl(square()) << 2 << asc;
    QTest::newRow("ascii, leading blank lines")
        << QByteArray("\n\n  ") + asciiStl(square()) << 2 << asc;
    QTest::newRow("ascii, byte order mark")
        << QByteArray("\xEF\xBB\xBF") + asciiStl(square()) << 2 << asc;

    // Keywords count in any case: never the text's bytes taken as records.
    const QByteArray upper = asciiStl(box({0, 0, 0}, {1, 1, 1}), "SOLID PART");
    QTest::newRow("ascii with SOLID in capitals") << upper << 12 << asc;

    QTest::newRow("shorter than 80 bytes, no line feed") << QByteArray("solid x") << 0 << bin;
    // The counterpart of the row above: the line feed makes it text, and the text parser's answer
    // of no facets is final. The binary parser must not run after it.
    QTest::newRow("shorter than 80 bytes, ascii without facets")
        << QByteArray("solid x\nendsolid x\n") << 0 << asc;
    QTest::newRow("empty") << QByteArray() << 0 << bin;
}

// Each parser logs its own name when it starts, so filtering the log for the two names gives the
// order in which they ran. Comparing the whole list also catches a parser that ran without need,
// even when the facet count is right.
void TestStlContainor::detection()
{
    QFETCH(QByteArray, data);
    QFETCH(int, expected);
    QFETCH(QStringList, parsers);

    StlContainor c;
    LogCapture log;
    QCOMPARE(load(c, data), expected);
    QCOMPARE(c.facets.size(), expected);
    QStringList seen;
    for (const QString &l : log.lines())
        if (l == "loadStreamAsAscii" || l == "loadStreamAsBinStl")
            seen << l;
    QCOMPARE(seen, parsers);
}

// The same case through a real file, as the file commands open it.
void TestStlContainor::binaryHeaderWithSolidFromFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath("solidheader.stl"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The header holds "solid cube" and a line end, so the text parser gets the first try on a
    // real file. The box spans 0 to 20 on each axis; after loading it has to span -10 to 10 in x
    // and y and 0 to 20 in z.
    file.write(
        binaryStl(box({0, 0, 0}, {20, 20, 20}), "solid cube\r\nfrom a slicer that writes solid"));
    file.close();

    QVERIFY(file.open(QIODevice::ReadOnly));
    StlContainor c;
    LogCapture log;
    c.stream.setDevice(&file);
    QCOMPARE(c.loadStream(), 12);
    file.close();
    const Extent e = extent(c);
    QVERIFY(near(e.min, QVector3D(-10, -10, 0)));
    QVERIFY(near(e.max, QVector3D(10, 10, 20)));
}

// The count field is a signed number that may disagree with the data. A count from 0 up is an
// upper limit: 1 of 3 records gives 1, and 10 with 3 records gives 3. A negative count means that
// the length of the data decides.
void TestStlContainor::binaryCount_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("expected");

    const QVector<Tri> three = box({0, 0, 0}, {1, 1, 1}).mid(0, 3);
    QTest::newRow("count 0 with records") << binaryStl(three, 0) << 0;
    QTest::newRow("count 1 of 3") << binaryStl(three, 1) << 1;
    QTest::newRow("count 2, bytes after the records") << binaryStl(three, 2) << 2;
    QTest::newRow("exact count") << binaryStl(three, 3) << 3;
    QTest::newRow("count larger than the data") << binaryStl(three, 10) << 3;
    // Three records make 84 + 3 * 50 = 234 bytes, so with the count of no use the length still
    // gives 3 facets.
    QTest::newRow("negative count") << binaryStl(three, -1) << 3;
    QTest::newRow("negative count, partial record")
        << binaryStl(three, -5) + QByteArray(20, '\1') << 3;
    // Only two of the four count bytes are there. The length is passed to append() because the
    // second byte is zero and would otherwise end the string.
    QTest::newRow("count field cut short") << QByteArray(80, ' ').append("\1\0", 2) << 0;
    QTest::newRow("header only") << QByteArray(80, ' ') << 0;
}

// Records missing against the count, and a partial record at the end, are not counted as dropped.
// That number is kept for facets whose coordinates cannot be used, as nonFiniteDropped() checks.
void TestStlContainor::binaryCount()
{
    QFETCH(QByteArray, data);
    QFETCH(int, expected);
    StlContainor c;
    LogCapture log;
    QCOMPARE(load(c, data), expected);
    QCOMPARE(c.facets.size(), expected);
    QCOMPARE(c.droppedFacets(), 0);
}

// The count is the largest a signed 32-bit field can hold, while the data are 200 bytes long. Room
// must be reserved by what the data can hold and not by what the header claims, or a tiny file
// could ask for many gigabytes.
void TestStlContainor::hugeCountDoesNotAllocate()
{
    QByteArray data = binaryStl(square(), 2147483647);
    data.append(QByteArray(200 - data.size(), '\0'));
    QCOMPARE(data.size(), 200);

    StlContainor c;
    LogCapture log;
    QCOMPARE(load(c, data), 2);
    // 116 bytes after the header hold two records and a partial third.
    QVERIFY2(c.facets.capacity() <= 3, qPrintable(QString::number(c.facets.capacity())));
}

void TestStlContainor::truncatedRecordIsDroppedAndLogged()
{
    const QVector<Tri> tris = box({0, 0, 0}, {1, 1, 1}).mid(0, 3);
    QByteArray data = binaryStl(tris);
    // Three records end at byte 234; without the last 25 bytes, 209 remain. After the header that
    // is 125 bytes, or two and a half records.
    data.chop(25);

    StlContainor c;
    LogCapture log;
    QCOMPARE(load(c, data), 2);
    QVERIFY(log.contains("truncated"));
    // Nothing padded with zeros: every vertex is a vertex of the first two.
    for (const Facet &f : c.facets)
        QVERIFY(f.normal.length() > 0.99f);

    // A complete file logs nothing of the kind.
    LogCapture clean;
    QCOMPARE(load(c, binaryStl(tris)), 3);
    QVERIFY(!clean.contains("truncated"));
}

// Truncated means that the data end before what they promise, which is not the same as losing a
// facet. A binary file is cut when it holds fewer records than its count, or when a negative count
// is followed by part of a record. Text is cut when it ends inside a facet, even if the facet's
// three vertices were read.
void TestStlContainor::truncation_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("facets");
    QTest::addColumn<bool>("cut");

    const QVector<Tri> tris = box({0, 0, 0}, {1, 1, 1});
    const QByteArray binary = binaryStl(tris);
    const QByteArray ascii = asciiStl(tris);
    const int lastFacet = ascii.lastIndexOf("facet normal");
    QTest::newRow("binary whole") << binary << 12 << false;
    // Bytes beyond the announced records are not a cut. The same holds for whole records beyond
    // the count, as in the row with count 5.
    QTest::newRow("binary, bytes after the records")
        << binary + QByteArray(30, '\1') << 12 << false;
    QTest::newRow("binary count below the records") << binaryStl(tris, 5) << 5 << false;
    // Twelve records make 684 bytes. Seven fewer leave 677, which is 11 whole records and 43 bytes
    // of the twelfth.
    QTest::newRow("binary cut inside the last record")
        << binary.left(binary.size() - 7) << 11 << true;
    // The data end exactly between two records, so only the count of 12 against the 7 that are
    // there shows the cut.
    QTest::newRow("binary cut after whole records") << binary.left(84 + 50 * 7) << 7 << true;
    QTest::newRow("binary count -1, whole records") << binaryStl(tris, -1) << 12 << false;
    QTest::newRow("binary count -1, part of a record")
        << binaryStl(tris, -1) + QByteArray(20, '\1') << 12 << true;
    QTest::newRow("ASCII whole") << ascii << 12 << false;
    // A missing "endsolid" does not count as a cut, since the last facet is complete.
    QTest::newRow("ASCII without endsolid") << ascii.left(ascii.indexOf("endsolid")) << 12 << false;
    // "vertex " takes seven characters, so nine keep the keyword and the start of its numbers. The
    // facet is incomplete and goes, which leaves 11.
    QTest::newRow("ASCII cut inside a vertex")
        << ascii.left(ascii.indexOf("vertex", lastFacet) + 9) << 11 << true;
    // All three vertices of the last facet are there, so it is kept and 12 are loaded, yet the
    // flag is set because its closing words are missing.
    QTest::newRow("ASCII cut before endloop")
        << ascii.left(ascii.indexOf("endloop", lastFacet)) << 12 << true;
    QTest::newRow("ASCII cut before endfacet")
        << ascii.left(ascii.indexOf("endfacet", lastFacet)) << 12 << true;
}

// A file cut short is loaded as far as it goes and says so; the next load
// starts afresh.
void TestStlContainor::truncation()
{
    // A cut file is not an error: lastError() stays empty and truncated() carries the news.
    // Loading a whole file into the same container shows that the flag does not stick.
    QFETCH(QByteArray, data);
    QFETCH(int, facets);
    QFETCH(bool, cut);
    StlContainor c;
    LogCapture log;
    QCOMPARE(load(c, data), facets);
    QVERIFY(c.lastError().isEmpty());
    QCOMPARE(c.truncated(), cut);
    QCOMPARE(load(c, binaryStl(square())), 2);
    QVERIFY(!c.truncated());
}

void TestStlContainor::asciiWithoutName()
{
    const QByteArray data = asciiStl(box({0, 0, 0}, {2, 2, 2}), "solid");
    StlContainor c;
    LogCapture log;
    QCOMPARE(load(c, data), 12);
    QVERIFY(log.lines().contains("Ascii Stl inner name: \"\""));

    // The same with CRLF line ends and trailing blanks after the keyword.
    LogCapture log2;
    QCOMPARE(load(c, asciiStl(box({0, 0, 0}, {2, 2, 2}), "solid  \t", "\r\n")), 12);
    QVERIFY(log2.lines().contains("Ascii Stl inner name: \"\""));
}

// The name keeps its inner blanks and brackets but not the blank after "solid". It is only logged,
// so the log is where the test looks for it.
void TestStlContainor::asciiNameIsRestOfFirstLine()
{
    StlContainor c;
    LogCapture log;
    QCOMPARE(load(c, asciiStl(square(), "solid bracket v2 (final)")), 2);
    QVERIFY2(log.lines().contains("Ascii Stl inner name: \"bracket v2 (final)\""),
             qPrintable(log.lines().join('|')));

    LogCapture log2;
    QCOMPARE(load(c, asciiStl(square(), "solid part")), 2);
    QVERIFY(log2.lines().contains("Ascii Stl inner name: \"part\""));
}

// Line structure does not matter: a facet may start on the solid's line.
void TestStlContainor::asciiFacetOnFirstLine()
{
    const QByteArray data
        = "solid n facet normal 0 0 1 outer loop vertex 0 0 0 vertex 4 0 0 vertex 0 4 0\n"
          "endloop endfacet endsolid n\n";
    // The line feed stands at index 76. It has to lie within the first 80 bytes, the length of a
    // binary header, for the data to be a fair test of text detection.
    QVERIFY(data.indexOf('\n') < 80);
    StlContainor c;
    LogCapture log;
    QCOMPARE(load(c, data), 1);
    // The name has to stop at the word "facet", although the line goes on after it.
    QVERIFY(log.lines().contains("Ascii Stl inner name: \"n\""));
}

void TestStlContainor::asciiLineEnds_data()
{
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::newRow("CR LF") << QByteArray("\r\n");
    // Old Mac files: no line feed in the header, yet text.
    QTest::newRow("CR only") << QByteArray("\r");
}

void TestStlContainor::asciiLineEnds()
{
    QFETCH(QByteArray, lineEnd);
    const QVector<Tri> tris = box({1, 2, 3}, {4, 6, 8});
    StlContainor lf, other;
    LogCapture log;
    QCOMPARE(load(lf, asciiStl(tris, "solid part", "\n")), 12);
    QCOMPARE(load(other, asciiStl(tris, "solid part", lineEnd)), 12);
    QVERIFY(log.lines().contains("loadStreamAsAscii"));
    QVERIFY(!other.truncated());
    for (int i = 0; i < 12; ++i) {
        for (int k = 0; k < 3; ++k)
            QCOMPARE(other.facets[i].vertices[k], lf.facets[i].vertices[k]);
    }
    // Lines are counted by the same line ends: a bad number names its line.
    auto spoilt = [](QByteArray text) {
        const int at = text.indexOf("vertex", text.indexOf("vertex") + 1);
        return text.replace(at, 6 + 2, "vertex 1,5");
    };
    StlContainor refusedLf, refused;
    QCOMPARE(load(refusedLf, spoilt(asciiStl(tris, "solid part", "\n"))), 0);
    QCOMPARE(load(refused, spoilt(asciiStl(tris, "solid part", lineEnd))), 0);
    QVERIFY(!refusedLf.lastError().isEmpty());
    // Equal messages mean equal line numbers, so CR LF has to count as one line end and a lone CR
    // as one too. Counting both characters of CR LF would name a later line than the file with
    // plain line feeds does.
    QCOMPARE(refused.lastError(), refusedLf.lastError());
}

// Only a group's "facet", normal, "outer loop" and vertices are fixed; what
// stands between groups is passed over, as other readers do.
void TestStlContainor::asciiWordsBetweenGroups_data()
{
    // The replacement is made at each place where the first text occurs, so all 12 facets are
    // affected and not just one. In the last row a solid ends and another begins after each facet,
    // and the facets of all of them land in one container.
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::newRow("word before endloop") << QByteArray("endloop") << QByteArray("foo endloop");
    QTest::newRow("word before endfacet")
        << QByteArray("endfacet") << QByteArray("colour 7 endfacet");
    QTest::newRow("words after endfacet")
        << QByteArray("endfacet") << QByteArray("endfacet\nfoo bar 12");
    QTest::newRow("several solids")
        << QByteArray("endfacet") << QByteArray("endfacet endsolid a\nsolid b");
}

// Both files hold the same box, so after loading the vertices have to agree one by one. That shows
// that numbers among the skipped words, such as the 7 in "colour 7", did not slip into a facet.
void TestStlContainor::asciiWordsBetweenGroups()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    const QVector<Tri> tris = box({0, 0, 0}, {10, 20, 30});
    QByteArray data = asciiStl(tris, "solid part");
    data.replace(from, to);
    StlContainor plain, c;
    LogCapture log;
    QCOMPARE(load(plain, asciiStl(tris, "solid part")), 12);
    QCOMPARE(load(c, data), 12);
    QVERIFY2(c.lastError().isEmpty(), qPrintable(c.lastError()));
    QVERIFY(!c.truncated());
    for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 3; ++k)
            QCOMPARE(c.facets[i].vertices[k], plain.facets[i].vertices[k]);
}

// Spellings that count as numbers. A value too small for a float becomes 0 and keeps its facet,
// unlike one too large, which costs the facet in nonFiniteDropped_data().
void TestStlContainor::asciiNumbers_data()
{
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<float>("value");

    QTest::newRow("integer") << QByteArray("12") << 12.0f;
    QTest::newRow("negative") << QByteArray("-3.25") << -3.25f;
    QTest::newRow("plus sign") << QByteArray("+1.5") << 1.5f;
    QTest::newRow("exponent") << QByteArray("1.5e2") << 150.0f;
    QTest::newRow("capital exponent, negative") << QByteArray("2.5E-1") << 0.25f;
    QTest::newRow("exponent with plus") << QByteArray("1e+01") << 10.0f;
    QTest::newRow("leading point") << QByteArray(".5") << 0.5f;
    QTest::newRow("trailing point") << QByteArray("5.") << 5.0f;
    QTest::newRow("typical export") << QByteArray("-1.234567e+01") << -12.34567f;
    QTest::newRow("minus zero") << QByteArray("-0") << 0.0f;
    QTest::newRow("minus zero point zero") << QByteArray("-0.0e0") << 0.0f;
    QTest::newRow("underflow") << QByteArray("1e-400") << 0.0f;
}

void TestStlContainor::asciiNumbers()
{
    QFETCH(QByteArray, word);
    QFETCH(float, value);
    const QByteArray data = "solid t\nfacet normal 0 0 0\nouter loop\nvertex " + word
        + " 7 9\nvertex 1 2 3\nvertex 4 5 6\nendloop\nendfacet\nendsolid t\n";
    QBuffer buffer;
    buffer.setData(data);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    StlContainor c;
    c.stream.setDevice(&buffer);
    LogCapture log;
    // The parser alone, so that no normalization moves the coordinates.
    QCOMPARE(c.loadStreamAsAscii(), 1);
    const Facet &f = c.facets.first();
    QCOMPARE(f.vertices[0].x(), value);
    // Minus zero compares equal to zero, so the comparison above cannot tell them apart. The sign
    // bit is checked on its own, because a zero has to be stored without a sign.
    if (value == 0.0f)
        QVERIFY(!std::signbit(f.vertices[0].x()));
    QCOMPARE(f.vertices[0].y(), 7.0f);
    QCOMPARE(f.vertices[0].z(), 9.0f);
    QCOMPARE(f.vertices[2], QVector3D(4, 5, 6));
    QCOMPARE(f.attribute, qint16(0));
}

// Text that does not read as the format is refused as a whole, naming the
// line: taking a bad word as 0, or a keyword as a number, would quietly
// change the geometry.
void TestStlContainor::asciiRefused_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("word");

    const QByteArray good = asciiStl(box({0, 0, 0}, {30, 30, 30}));
    // Line 5 holds the first facet's second vertex.
    auto secondVertex = [&](const QByteArray &text) {
        QByteArray data = good;
        const int at = data.indexOf("vertex", data.indexOf("vertex") + 1);
        return data.replace(at, data.indexOf('\n', at) - at, text);
    };
    // Words that start like a number are on the list as well: "1,5", "0x10" and "1.5mm" would give
    // 1, 0 and 1.5 if reading stopped at the first odd character. The whole word has to be a
    // number.
    for (const char *number : {"1,5", "0x10", "abc", "1.5mm", "+-1", "--1", "-", "e5"})
        QTest::addRow("number %s", number)
            << secondVertex("vertex " + QByteArray(number) + " 0 0") << 5 << QString(number);
    QTest::newRow("vertex with two numbers") << secondVertex("vertex 30 0") << 5 << "vertex 30 0";
    // The extra number is refused because inside a facet only the expected words may stand. After
    // "endfacet" the same 7 would be passed over.
    QTest::newRow("vertex with four numbers") << secondVertex("vertex 30 0 0 7") << 5 << "7";
    QTest::newRow("vertex keyword missing") << secondVertex("30 0 0") << 5 << "30";
    QTest::newRow("outer loop missing")
        << QByteArray(good).replace("    outer loop\n", "") << 3 << "vertex";
    QByteArray facets = "solid words\n";
    for (int i = 0; i < 40; ++i)
        facets += "facet facet facet facet facet\n";
    QTest::newRow("only facet words") << facets << 2 << "facet";
}

// The spoilt facet is the first of 12, and the 11 good ones behind it must not be loaded either.
// The message has to give the line and quote the word; only the opening quotation mark is
// compared, so the quote may go on after the word.
void TestStlContainor::asciiRefused()
{
    QFETCH(QByteArray, data);
    QFETCH(int, line);
    QFETCH(QString, word);

    StlContainor c;
    LogCapture log;
    QCOMPARE(load(c, data), 0);
    QVERIFY(c.facets.isEmpty());
    const QString error = c.lastError();
    QVERIFY2(error.contains(QStringLiteral("第 %1 行").arg(line)), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("“") + word), qPrintable(error));

    // The next good load clears it.
    QCOMPARE(load(c, asciiStl(square())), 2);
    QVERIFY(c.lastError().isEmpty());
}

// Files whose facets all lack area are junk read as numbers: refused.
void TestStlContainor::junkWithoutArea_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("facets"); // 0 when refused

    // A header with count -1 and 50000 zero bytes reads as 1000 records. All their corners lie at
    // the origin, so there is nothing to show.
    QByteArray zeros = binaryStl({}, -1);
    zeros.append(QByteArray(50 * 1000, '\0'));
    QTest::newRow("zeros, count -1") << zeros << 0;
    QByteArray utf16;
    // In UTF-16 each of these letters takes two bytes, one of them zero, so the bytes of "solid"
    // do not stand next to each other. The 440 characters make 880 bytes, enough for 15 binary
    // records that hold numbers without meaning.
    const QString text
        = QStringLiteral("solid notes\nThese are shopping notes, saved as UTF-16.\n").repeated(8);
    utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    QTest::newRow("UTF-16 text") << utf16 << 0;
    QVector<Tri> flat(
        5, Tri {QVector3D(1, 1, 1), QVector3D(2, 2, 2), QVector3D(3, 3, 3), QVector3D(), 0});
    QTest::newRow("collinear only, ASCII") << asciiStl(flat) << 0;
    // One facet with area is a model, however thin.
    flat.append(square().first());
    QTest::newRow("one facet with area among flat ones") << binaryStl(flat) << 6;
}

void TestStlContainor::junkWithoutArea()
{
    QFETCH(QByteArray, data);
    QFETCH(int, facets);

    StlContainor c;
    LogCapture log;
    QCOMPARE(load(c, data), facets);
    QCOMPARE(c.facets.size(), facets);
    if (facets == 0)
        QVERIFY2(c.lastError().contains(QStringLiteral("模型没有尺寸")), qPrintable(c.lastError()));
    else
        QVERIFY(c.lastError().isEmpty());
}

// Memory that runs out while reading is a refusal, not the end of the program.
void TestStlContainor::allocationFailureIsCaught()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("the sanitizers need an address space without a limit");
#else
    // 2 million facets (some 100 MB) against an address space with 40 MB
    // to spare.
    QTemporaryDir dir;
    QFile file(dir.filePath("big.stl"));
    QVERIFY(file.open(QIODevice::ReadWrite));
    // The header announces 2 million facets, but only two are written. Growing the file afterwards
    // supplies the rest as zero bytes, so its length agrees with the count and the loader has no
    // reason to reserve less.
    QByteArray data = binaryStl(square(), 2000000);
    QCOMPARE(file.write(data), qint64(data.size()));
    QVERIFY(file.resize(84 + 50 * qint64(2000000)));
    QVERIFY(file.seek(0));

    QFile statm(QStringLiteral("/proc/self/statm"));
    QVERIFY(statm.open(QIODevice::ReadOnly));
    // The first number in statm is the size of the process's address space in pages. If it could
    // not be read it would be 0, and the limit below would then lie far under what the process
    // already uses, hence the check.
    const qint64 pages = statm.readAll().split(' ').value(0).toLongLong();
    QVERIFY(pages > 0);
    rlimit old;
    QCOMPARE(getrlimit(RLIMIT_AS, &old), 0);
    rlimit tight = old;
    // Only the soft limit is lowered. The hard limit keeps its value, so the process may raise the
    // soft one again afterwards without special rights.
    tight.rlim_cur = rlim_t(pages * sysconf(_SC_PAGESIZE) + (40 << 20));

    StlContainor c;
    LogCapture log;
    c.stream.setDevice(&file);
    QCOMPARE(setrlimit(RLIMIT_AS, &tight), 0);
    const int n = c.loadStream();
    // The old limit comes back before anything is checked. A failing QCOMPARE returns from the
    // function at once and would otherwise leave the following tests short of memory.
    setrlimit(RLIMIT_AS, &old);
    QCOMPARE(n, 0);
    QVERIFY(c.facets.isEmpty());
    // The message has to state the largest number of facets the container takes, so that the user
    // learns the limit.
    QVERIFY2(c.lastError().contains(QString::number(StlContainor::maxFacets())),
             qPrintable(c.lastError()));

    // And the container is fit for the next load.
    QCOMPARE(load(c, binaryStl(square())), 2);
#endif
}

// The text ends just before the third vertex of the second facet. The first facet is kept and
// spans 1 by 1 by 0; a vertex made up for the second one is not allowed.
void TestStlContainor::asciiTruncatedFacetIsDropped()
{
    QByteArray data = asciiStl(square());
    data.truncate(data.lastIndexOf("vertex"));
    StlContainor c;
    LogCapture log;
    QCOMPARE(load(c, data), 1);
    const Extent e = extent(c);
    QVERIFY(near(e.size(), QVector3D(1, 1, 0)));
}

// A text file that says "solid" but holds no facet is an empty model, even
// when it is long enough to be taken for binary records.
void TestStlContainor::asciiWithoutFacetsIsNotBinary()
{
    // The text comes to 967 bytes, room for 17 binary records after 84 bytes of header. Falling
    // back to the binary parser would turn the comment lines into facets.
    QByteArray data = "solid empty\n";
    for (int i = 0; i < 20; ++i)
        data += "  a comment line that some exporter wrote here\n";
    data += "endsolid empty\n";
    StlContainor c;
    LogCapture log;
    QCOMPARE(load(c, data), 0);
    QVERIFY(c.facets.isEmpty());
}

// Exporters write keywords in capitals too, some switching part-way; every
// facet of such a file is read. A normal written short is not needed either.
void TestStlContainor::asciiKeywordsInAnyCase_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("facets");

    const QVector<Tri> cube = box({0, 0, 0}, {10, 10, 10});
    const QByteArray lower = asciiStl(cube);
    auto upper = [](QByteArray text) {
        // The longer words come first because replace() looks for exact lower case. If "solid"
        // went before "endsolid", the latter would become "endSOLID" and no longer be found, and
        // the text would not be all capitals.
        for (const char *kw : {"endsolid", "solid", "endfacet", "facet", "normal", "outer",
                               "endloop", "loop", "vertex"})
            text.replace(kw, QByteArray(kw).toUpper());
        return text;
    };
    // Capitals from the fifth facet on, as in a file from a public test set.
    int at = lower.indexOf("facet normal");
    // Four steps from the first "facet normal" lead to the fifth, so four facets stay in lower
    // case and eight are in capitals. A reader that knew only lower case would return 4 instead of
    // 12.
    for (int i = 0; i < 4; ++i)
        at = lower.indexOf("facet normal", at + 1);
    QTest::newRow("capitals part-way") << lower.left(at) + upper(lower.mid(at)) << 12;
    QTest::newRow("all capitals") << upper(lower) << 12;
    QByteArray mixed = lower;
    mixed.replace("outer loop", "Outer Loop").replace("endloop", "EndLoop");
    QTest::newRow("mixed case") << mixed << 12;
    // The stored normal is computed anew anyway, so a missing number there does no harm. A vertex
    // with two numbers is refused, as asciiRefused_data() shows.
    QTest::newRow("normal with two numbers")
        << asciiStl(square()).replace("facet normal 0 0 0", "facet normal 0 0") << 2;
}

void TestStlContainor::asciiKeywordsInAnyCase()
{
    QFETCH(QByteArray, data);
    QFETCH(int, facets);
    StlContainor c;
    LogCapture log;
    QCOMPARE(load(c, data), facets);
    QVERIFY2(c.lastError().isEmpty(), qPrintable(c.lastError()));
    QVERIFY(!c.truncated());
}

// Text cut inside its first facet has facets: it says where it ends
// instead of passing for a file without any.
void TestStlContainor::asciiCutInFirstFacetSaysSo()
{
    QByteArray data = asciiStl(square());
    // Before the first facet's third vertex, on line 6.
    data.truncate(data.indexOf("vertex", data.indexOf("vertex", data.indexOf("vertex") + 1) + 1));
    StlContainor c;
    LogCapture log;
    QCOMPARE(load(c, data), 0);
    QVERIFY2(c.lastError().contains(QStringLiteral("第 6 行")), qPrintable(c.lastError()));
}

void TestStlContainor::asciiLongWord()
{
    // A word far longer than any block boundary handling expects, between
    // facets, where words are passed over.
    QByteArray data = "solid long\n" + QByteArray(3 << 20, 'x') + "\n"
        + asciiFacet(square().first()) + QByteArray(200000, '1') + "\n"
        + asciiFacet(square().last()) + "endsolid\n";
    StlContainor c;
    LogCapture log;
    QCOMPARE(load(c, data), 2);
}

// The normal has to follow from the order of the corners by the right-hand rule, whatever the file
// says. For the triangle "up" the edges (1, 0, 0) and (0, 1, 0) give (0, 0, 1), though the file
// stores (0, 0, -1); "down" has the last two corners swapped and gives (0, 0, -1).
void TestStlContainor::normalsRecomputed_data()
{
    QTest::addColumn<bool>("ascii");
    QTest::addColumn<Tri>("tri");
    QTest::addColumn<QVector3D>("normal");

    const Tri up {QVector3D(0, 0, 0), QVector3D(1, 0, 0), QVector3D(0, 1, 0), QVector3D(0, 0, -1),
                  0};
    const Tri down {QVector3D(0, 0, 0), QVector3D(0, 1, 0), QVector3D(1, 0, 0), QVector3D(0, 0, 1),
                    0};
    const Tri side {QVector3D(0, 0, 0), QVector3D(0, 3, 0), QVector3D(0, 0, 5), QVector3D(), 0};
    const Tri slanted {QVector3D(0, 0, 0), QVector3D(2, 0, 0), QVector3D(0, 0, 2),
                       QVector3D(7, 7, 7), 0};
    const Tri line {QVector3D(0, 0, 0), QVector3D(1, 1, 1), QVector3D(2, 2, 2), QVector3D(0, 0, 1),
                    0};
    // Edges of 1e-7 give a cross product of length 1e-14. That is too small for a direction to be
    // trusted, so the normal is expected to be zero, as for three points on a line.
    const Tri tiny {QVector3D(0, 0, 0), QVector3D(1e-7f, 0, 0), QVector3D(0, 1e-7f, 0),
                    QVector3D(0, 0, 1), 0};
    for (bool ascii : {false, true}) {
        const char *kind = ascii ? "ascii" : "binary";
        QTest::addRow("%s, wrong normal in file", kind) << ascii << up << QVector3D(0, 0, 1);
        QTest::addRow("%s, clockwise", kind) << ascii << down << QVector3D(0, 0, -1);
        QTest::addRow("%s, zero normal in file", kind) << ascii << side << QVector3D(1, 0, 0);
        QTest::addRow("%s, garbage normal", kind) << ascii << slanted << QVector3D(0, -1, 0);
        QTest::addRow("%s, collinear", kind) << ascii << line << QVector3D();
        QTest::addRow("%s, vanishing area", kind) << ascii << tiny << QVector3D();
    }
}

void TestStlContainor::normalsRecomputed()
{
    QFETCH(bool, ascii);
    QFETCH(Tri, tri);
    QFETCH(QVector3D, normal);
    StlContainor c;
    LogCapture log;
    // With a second facet that has area, so that a flat one is not refused.
    const QVector<Tri> tris {tri, square().first()};
    QCOMPARE(load(c, ascii ? asciiStl(tris) : binaryStl(tris)), 2);
    QVERIFY2(near(c.facets.first().normal, normal, 1e-6f),
             qPrintable(QString("%1 %2 %3")
                            .arg(c.facets.first().normal.x())
                            .arg(c.facets.first().normal.y())
                            .arg(c.facets.first().normal.z())));
}

// A facet goes when a corner is not finite or lies beyond a quarter of the float range, about
// 8.5e37. The stored normal does not count, since it is recomputed. In text, "nan" and numbers too
// large for a float cost only their facet, whereas a word that is no number refuses the whole
// file.
void TestStlContainor::nonFiniteDropped_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("dropped");

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    QVector<Tri> tris = box({0, 0, 0}, {10, 10, 10});
    QVector<Tri> bad = tris;
    // The three values spoil three different facets and three different axes, so a check that left
    // out an axis or a corner would show in the count.
    bad[3].a.setX(nan);
    bad[5].c.setZ(inf);
    bad[7].b.setY(-inf);
    QTest::newRow("binary nan and inf") << binaryStl(bad) << 12 - 3 << 3;
    QVector<Tri> huge = tris;
    huge[0].a.setZ(3e38f); // finite, but centring it could overflow
    huge[1].b.setX(-1e38f);
    QTest::newRow("binary, beyond a quarter of the float range") << binaryStl(huge) << 12 - 2 << 2;
    // 8e37 lies just under the limit. The box is 1.6e38 wide, which a float can still hold, so
    // size and centre can be worked out without overflow.
    QVector<Tri> large = box({-8e37f, 0, -8e37f}, {8e37f, 1, 8e37f});
    QTest::newRow("binary, large but usable") << binaryStl(large) << 12 << 0;
    QVector<Tri> badNormal = tris;
    badNormal[0].normal = QVector3D(nan, inf, 0);
    QTest::newRow("binary, only the stored normal not finite") << binaryStl(badNormal) << 12 << 0;
    QVector<Tri> allBad = tris.mid(0, 2);
    allBad[0].a.setX(nan);
    allBad[1].a.setX(nan);
    QTest::newRow("binary, every facet bad") << binaryStl(allBad) << 0 << 2;

    for (const char *word :
         {"nan", "NaN", "inf", "-inf", "Infinity", "1e400", "-1e400", "3.5e38"}) {
        QByteArray text = asciiStl(tris);
        // The search starts well inside the text, so the altered facet is not the first one.
        // Adding 7 steps over "vertex " to the first coordinate, one character of which gives way
        // to the word.
        const int at = text.indexOf("vertex", text.indexOf("facet", 200)) + 7;
        text.replace(at, 1, word);
        QTest::addRow("ascii %s", word) << text << 11 << 1;
    }
    QByteArray normalOnly = asciiStl(tris);
    normalOnly.replace("normal 0 0 0", "normal nan nan inf");
    QTest::newRow("ascii, only the stored normal not finite") << normalOnly << 12 << 0;
    QByteArray allText = asciiStl(tris.mid(0, 1));
    // Several corners of the one facet become "nan", but facets are counted and not corners, so
    // one is reported as dropped.
    allText.replace("vertex 0", "vertex nan");
    QTest::newRow("ascii, every facet bad") << allText << 0 << 1;
}

void TestStlContainor::nonFiniteDropped()
{
    QFETCH(QByteArray, data);
    QFETCH(int, expected);
    QFETCH(int, dropped);

    StlContainor c;
    LogCapture log;
    QCOMPARE(load(c, data), expected);
    QCOMPARE(c.droppedFacets(), dropped);
    QCOMPARE(log.contains("dropped"), dropped > 0);
    // Room reserved for dropped facets is given back.
    QVERIFY(qint64(c.facets.capacity()) * qint64(sizeof(Facet)) <= qint64(expected) * 60);
    for (const Facet &f : c.facets) {
        for (const QVector3D &v : {f.normal, f.vertices[0], f.vertices[1], f.vertices[2]})
            QVERIFY(std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()));
    }
    if (expected > 0) {
        QVERIFY(std::isfinite(c.boundsMin.x()) && std::isfinite(c.boundsMax.z()));
        const Extent e = extent(c);
        QCOMPARE(e.min.z(), 0.0f);
        // The sum of the two ends is twice the centre, so 0.1 here allows the centre to be 0.05
        // off. Loading leaves a model alone when it is that close to the middle, as
        // normalizeCentringThreshold() checks.
        QVERIFY(std::fabs(e.min.x() + e.max.x()) <= 0.1f);
    }

    // Nothing non-finite reaches a saved file.
    const QByteArray saved = save(c);
    QCOMPARE(saved.size(), 84 + 50 * expected);
    for (int i = 0; i < expected; ++i) {
        for (int k = 0; k < 12; ++k) {
            float v;
            // The twelve floats are the normal and the three corners. A record starts at 84 + 50 *
            // i, which is not a multiple of 4 for odd i, so the value is copied out and not read
            // through a float pointer.
            std::memcpy(&v, saved.constData() + 84 + 50 * i + 4 * k, 4);
            QVERIFY(std::isfinite(v));
        }
    }

    // The next load starts counting afresh.
    QCOMPARE(load(c, binaryStl(square())), 2);
    QCOMPARE(c.droppedFacets(), 0);
}

// The box has its centre at x 15 and y 0 and its lowest point at z 3, so the shift is (-15, 0,
// -3). The result spans -5 to 5 in x and y and 0 to 10 in z.
void TestStlContainor::normalizeCube()
{
    StlContainor c;
    LogCapture log;
    QCOMPARE(load(c, binaryStl(box({10, -5, 3}, {20, 5, 13}))), 12);
    const Extent e = extent(c);
    QCOMPARE(e.min, QVector3D(-5, -5, 0));
    QCOMPARE(e.max, QVector3D(5, 5, 10));
    QVERIFY2(log.lines().contains("StlContainor::normalize() : offset= QVector3D(-15, 0, -3)"),
             qPrintable(log.lines().join('|')));
    // The stored box is the one before the shift.
    QCOMPARE(c.boundsMin, QVector3D(10, -5, 3));
    QCOMPARE(c.boundsMax, QVector3D(20, 5, 13));
    // Normals are not moved by the shift.
    QCOMPARE(c.facets[2].normal, QVector3D(0, 0, 1));
}

// The values lie on both sides of 0.05, with either sign. A model closer to the middle than that
// keeps its place in x and y; its height is set to start at 0 in any case.
void TestStlContainor::normalizeCentringThreshold_data()
{
    QTest::addColumn<float>("centre");
    QTest::addColumn<bool>("shifted");
    QTest::newRow("0.04 stays") << 0.04f << false;
    QTest::newRow("-0.04 stays") << -0.04f << false;
    QTest::newRow("0.06 moves") << 0.06f << true;
    QTest::newRow("-0.06 moves") << -0.06f << true;
}

void TestStlContainor::normalizeCentringThreshold()
{
    QFETCH(float, centre);
    QFETCH(bool, shifted);
    StlContainor c;
    LogCapture log;
    QCOMPARE(load(c, binaryStl(box({centre - 10, centre - 5, 0}, {centre + 10, centre + 5, 4}))),
             12);
    const Extent e = extent(c);
    const float expectedCentre = shifted ? 0.0f : centre;
    QVERIFY(std::fabs((e.min.x() + e.max.x()) / 2 - expectedCentre) < 1e-5f);
    QVERIFY(std::fabs((e.min.y() + e.max.y()) / 2 - expectedCentre) < 1e-5f);
    QCOMPARE(e.min.z(), 0.0f);
}

// The offset belongs to the model that was loaded before. Any load sets it back to zero, even one
// that finds no data and returns 0.
void TestStlContainor::loadResetsOffset()
{
    StlContainor c;
    LogCapture log;
    c.offset = QVector3D(1, 2, 3);
    QCOMPARE(load(c, binaryStl(square())), 2);
    QCOMPARE(c.offset, QVector3D());
    c.offset = QVector3D(1, 2, 3);
    QCOMPARE(load(c, QByteArray()), 0);
    QCOMPARE(c.offset, QVector3D());
    QVERIFY(c.facets.isEmpty());
}

void TestStlContainor::normalizeEmptyDoesNothing()
{
    StlContainor c;
    // The lower bound serves as a marker here. An empty list has no smallest or largest corner, so
    // neither call may overwrite the stored box, and the empty log shows that no shift was
    // reported.
    c.boundsMin = QVector3D(1, 2, 3);
    LogCapture log;
    c.normalize();
    c.updateBounds();
    QCOMPARE(c.boundsMin, QVector3D(1, 2, 3));
    QVERIFY(log.lines().isEmpty());
}

void TestStlContainor::saveFormat()
{
    StlContainor c;
    LogCapture log;
    QCOMPARE(load(c, binaryStl(box({0, 0, 0}, {20, 10, 5}))), 12);
    // The two bytes differ, so a swapped byte order would show when the attribute is read back.
    c.facets[4].attribute = 0x1234;

    QTemporaryDir dir;
    QFile file(dir.filePath("out.stl"));
    QCOMPARE(c.saveAsBinStl(&file), 12);
    // Saving opened the file itself and has to close it again, which also makes sure that the data
    // are written out before the file is read below.
    QVERIFY(!file.isOpen());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    QCOMPARE(data.size(), 84 + 50 * 12);
    QCOMPARE(data.left(19), QByteArray("ZELT Factory output"));
    // The text takes 19 bytes and zeros fill the header up to 80, so no stray memory ends up in
    // the file.
    QCOMPARE(data.mid(19, 61), QByteArray(61, '\0'));
    QCOMPARE(qFromLittleEndian<qint32>(data.constData() + 80), 12);
    for (int i = 0; i < 12; ++i) {
        const char *rec = data.constData() + 84 + 50 * i;
        const Facet &f = c.facets[i];
        const QVector3D vectors[4] = {f.normal, f.vertices[0], f.vertices[1], f.vertices[2]};
        for (int k = 0; k < 12; ++k) {
            const quint32 bits = qFromLittleEndian<quint32>(rec + 4 * k);
            float v;
            std::memcpy(&v, &bits, 4);
            // Dividing k by 3 picks the vector and the remainder its component. For k = 7 that is
            // the y of vectors[2], the second corner of the facet.
            QCOMPARE(v, vectors[k / 3][k % 3]);
        }
        QCOMPARE(qFromLittleEndian<qint16>(rec + 48), f.attribute);
    }
}

void TestStlContainor::saveEmpty()
{
    StlContainor c;
    const QByteArray data = save(c);
    QCOMPARE(data.size(), 84);
    QCOMPARE(data.left(19), QByteArray("ZELT Factory output"));
    QCOMPARE(qFromLittleEndian<qint32>(data.constData() + 80), 0);
}

void TestStlContainor::saveUnopenableDevice()
{
    StlContainor c;
    LogCapture log;
    load(c, binaryStl(square()));
    QTemporaryDir dir;
    QFile file(dir.filePath("no/such/folder/out.stl"));
    // The folder does not exist, so the file cannot be opened and -1 is returned. That is
    // different from 0, which would be a file saved without facets. Missing folders are not
    // created.
    QCOMPARE(c.saveAsBinStl(&file), -1);
    QVERIFY(!QFile::exists(file.fileName()));

    // A device opened for reading only stays open but takes nothing.
    QBuffer readOnly;
    QVERIFY(readOnly.open(QIODevice::ReadOnly));
    c.saveAsBinStl(&readOnly);
    QCOMPARE(readOnly.data().size(), 0);
}

// Saving also takes a device that is already open, and closes it at the end all the same. A caller
// who wants to go on with the device has to open it again.
void TestStlContainor::saveClosesOpenDevice()
{
    StlContainor c;
    LogCapture log;
    load(c, binaryStl(square()));
    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QCOMPARE(c.saveAsBinStl(&buffer), 2);
    QVERIFY(!buffer.isOpen());
    QCOMPARE(buffer.data().size(), 84 + 100);
}

void TestStlContainor::roundTrip()
{
    StlContainor a;
    LogCapture log;
    // The box already stands centred on z 0, so loading shifts it by nothing, both times. Only
    // then can the corners be compared directly before and after.
    QVector<Tri> tris = box({-3, -4, 0}, {3, 4, 7.5f});
    for (int i = 0; i < tris.size(); ++i)
        tris[i].attribute = qint16(i * 1000 - 5000);
    QCOMPARE(load(a, binaryStl(tris)), 12);
    a.facets[0].normal = QVector3D(9, 9, 9); // not kept: normals are recomputed

    QTemporaryDir dir;
    QFile file(dir.filePath("round.stl"));
    QCOMPARE(a.saveAsBinStl(&file), 12);
    QVERIFY(file.open(QIODevice::ReadOnly));
    StlContainor b;
    b.stream.setDevice(&file);
    QCOMPARE(b.loadStream(), 12);
    file.close();
    for (int i = 0; i < 12; ++i) {
        for (int k = 0; k < 3; ++k)
            QCOMPARE(b.facets[i].vertices[k], a.facets[i].vertices[k]);
        QCOMPARE(b.facets[i].attribute, tris[i].attribute);
    }
    // The first facet lies on the underside, so its corners give (0, 0, -1). The (9, 9, 9) set
    // above was in the container when it was saved, and loading must not take it over.
    QVERIFY(near(b.facets[0].normal, QVector3D(0, 0, -1)));
    QVERIFY(log.contains("offset= QVector3D(0, 0, 0)"));
}

// Text STL has no attribute, so the field has to be zero and not left unset. The first record
// starts at 84 and the second at 134, each with its attribute 48 bytes in, after twelve floats.
void TestStlContainor::asciiSavedWithAttributeZero()
{
    StlContainor c;
    LogCapture log;
    QCOMPARE(load(c, asciiStl(square())), 2);
    const QByteArray data = save(c);
    QCOMPARE(data.size(), 84 + 100);
    QCOMPARE(qFromLittleEndian<qint16>(data.constData() + 84 + 48), qint16(0));
    QCOMPARE(qFromLittleEndian<qint16>(data.constData() + 134 + 48), qint16(0));
}

// The models shipped in samples/ load whole, closed and facing outward.
void TestStlContainor::samples_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("facets");
    QTest::addColumn<QVector3D>("size");
    QTest::newRow("cube") << "calibration_cube_20mm.stl" << 1024 << QVector3D(20, 20, 20);
    QTest::newRow("mushroom") << "mushroom.stl" << 4992 << QVector3D(36, 36, 27);
    QTest::newRow("torus") << "torus.stl" << 5184 << QVector3D(52, 52, 12);
}

void TestStlContainor::samples()
{
    QFETCH(QString, file);
    QFETCH(int, facets);
    QFETCH(QVector3D, size);
    QFile f(QStringLiteral(ZELT_SOURCE_DIR "/samples/") + file);
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
    StlContainor c;
    LogCapture log;
    c.stream.setDevice(&f);
    QCOMPARE(c.loadStream(), facets);
    QCOMPARE(c.droppedFacets(), 0);
    QVERIFY(!c.truncated());
    const Extent e = extent(c);
    QVERIFY(near(e.size(), size, 1e-3f));
    QCOMPARE(e.min.z(), 0.0f);
    QVERIFY(std::fabs(e.min.x() + e.max.x()) <= 0.1f);
    double volume = 0;
    for (const Facet &t : c.facets) {
        // A facet without area would have a zero normal, so unit length also shows that the
        // samples contain none.
        QVERIFY(std::fabs(t.normal.length() - 1.0f) < 1e-4f);
        const QVector3D &a = t.vertices[0], &b = t.vertices[1], &d = t.vertices[2];
        // Each facet and the origin span a tetrahedron, whose signed volume is added. For a closed
        // surface facing outward the sum is the enclosed volume, 8000 for a 20 mm cube; facing
        // inward it would be -8000.
        volume += QVector3D::dotProduct(a, QVector3D::crossProduct(b, d)) / 6.0;
    }
    QVERIFY(volume > 0);
}

ZELT_TEST_GUILESS_MAIN(TestStlContainor)
#include "tst_stlcontainor.moc"
