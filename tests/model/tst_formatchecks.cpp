// PLY and OFF checked before any library reads them: headers that never
// end, counts the file cannot hold, files cut short, short or wrong face
// lines; each from a file written here, each refused quickly with its reason.
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include "modelloader.h"
#include "support/testmain.h"

namespace {

// A box of edge 10, one corner per line: 0 to 3 at z 0, 4 to 7 at z 10. PLY and OFF write vertices
// alike, so both use these lines.
const QByteArray kCorners = "0 0 0\n10 0 0\n10 10 0\n0 10 0\n0 0 10\n10 0 10\n10 10 10\n0 10 10\n";
// Each line is a corner count and the indices of one side; six quads split into 12 triangles, the
// count the good rows expect. The OFF rows damage single lines by replacing their exact text, so
// after a change here a replace could find nothing and leave the file whole.
const QByteArray kQuads = "4 0 3 2 1\n4 4 5 6 7\n4 0 1 5 4\n4 2 3 7 6\n4 1 2 6 5\n4 3 0 4 7\n";

QByteArray asciiPlyHead(int vertices, int faces)
{
    return "ply\nformat ascii 1.0\nelement vertex " + QByteArray::number(vertices)
        + "\nproperty float x\nproperty float y\nproperty float z\nelement face "
        + QByteArray::number(faces) + "\nproperty list uchar int vertex_indices\nend_header\n";
}

QByteArray asciiPlyBox()
{
    return asciiPlyHead(8, 6) + kCorners + kQuads;
}

// A strip of `faces` triangles over `faces + 2` vertices, binary little endian.
QByteArray binaryPlyStrip(int faces, bool withEnd = true)
{
    QByteArray out = "ply\nformat binary_little_endian 1.0\nelement vertex "
        + QByteArray::number(faces + 2)
        + "\nproperty float x\nproperty float y\nproperty float z\nelement face "
        + QByteArray::number(faces) + "\nproperty list uchar int vertex_indices\n"
        + (withEnd ? "end_header\n" : "");
    // Writes the bytes in the order the header names, whatever the byte order of the machine that
    // runs the test.
    auto putFloat = [&out](float f) {
        char b[4];
        qToLittleEndian(f, b);
        out.append(b, 4);
    };
    auto putInt = [&out](qint32 i) {
        char b[4];
        qToLittleEndian(i, b);
        out.append(b, 4);
    };
    // The points zigzag between y 0 and y 5 while x moves on every second step, so any three in a
    // row span a triangle with area and none is dropped.
    for (int i = 0; i < faces + 2; ++i) {
        putFloat(float(i / 2));
        putFloat(float(i % 2) * 5);
        putFloat(float(i % 3));
    }
    for (int i = 0; i < faces; ++i) {
        // The count takes one byte and the three indices four each, so a face is 13 bytes; the
        // rows that cut or patch this file rely on that.
        out.append(char(3));
        putInt(i);
        putInt(i + 1);
        putInt(i + 2);
    }
    return out;
}

// Writes all vertices but only keptFaces of the promised faces, which gives a file cut cleanly
// between two lines.
QByteArray asciiPlyStrip(int faces, int keptFaces)
{
    QByteArray out = asciiPlyHead(faces + 2, faces);
    for (int i = 0; i < faces + 2; ++i)
        out += QByteArray::number(i / 2) + " " + QByteArray::number((i % 2) * 5) + " "
            + QByteArray::number(i % 3) + "\n";
    for (int i = 0; i < keptFaces; ++i)
        out += "3 " + QByteArray::number(i) + " " + QByteArray::number(i + 1) + " "
            + QByteArray::number(i + 2) + "\n";
    return out;
}

} // namespace

class TestFormatChecks : public QObject
{
    Q_OBJECT

private slots:
    // Every row writes its file into this directory, so nothing can run without it.
    void initTestCase() { QVERIFY(dir.isValid()); }
    void read_data();
    void read();

private:
    QTemporaryDir dir;
};

void TestFormatChecks::read_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("facets"); // kept; -1 refused
    // What ModelLoadResult::truncated must say: true where the file holds less than its counts
    // promise, false where what it holds is wrong.
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QString>("reason"); // a part of the refusal

    // PLY: read right.
    QTest::newRow("ply box") << "box.ply" << asciiPlyBox() << 12 << false << QString();
    QTest::newRow("ply beginning with a newline")
        << "newline.ply"
        << "\n" + asciiPlyBox() << 12 << false << QString();
    QTest::newRow("ply with blank lines and CR LF before the header")
        << "blank.ply" << QByteArray(asciiPlyBox()).prepend("\r\n\r\n") << 12 << false << QString();
    QTest::newRow("binary ply strip")
        << "strip.ply" << binaryPlyStrip(50) << 50 << false << QString();
    // Face lists of one and two corners are points and lines, not triangles;
    // a pentagon is split here, not by assimp's triangulation.
    QTest::newRow("ply faces of 0, 1, 2 and 5 corners")
        << "lists.ply" << asciiPlyHead(8, 5) + kCorners + "0\n1 3\n2 0 1\n5 0 1 2 6 7\n4 4 5 6 7\n"
        << 3 + 2 << false << QString();

    // PLY: refused before assimp.
    QTest::newRow("ply header without end_header")
        << "open.ply" << QByteArray("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n")
        << -1 << false << "end_header";
    QTest::newRow("binary ply header without end_header")
        << "openbin.ply" << binaryPlyStrip(4, false) << -1 << false << "end_header";
    // The comment line has 16 bytes, so 5000 of them make 80000, beyond the 65536 allowed. They go
    // in at offset 4, right after "ply" and its newline, and the header is otherwise valid.
    QTest::newRow("ply header beyond 64 KiB")
        << "long.ply"
        << QByteArray(asciiPlyBox()).insert(4, QByteArray("comment padding\n").repeated(5000)) << -1
        << false << "64 KiB";
    QTest::newRow("ply with an unknown property type")
        << "type.ply"
        << QByteArray(asciiPlyBox()).replace("property float x", "property quaternion x") << -1
        << false << "第 4 行";
    QTest::newRow("ply with a float list count")
        << "count.ply" << QByteArray(asciiPlyBox()).replace("list uchar int", "list float int")
        << -1 << false << "第 8 行";
    // Two billion still fits an int. A file with fewer bytes than its counts need is reported as
    // cut, and the message names the count.
    QTest::newRow("ply counts far beyond the file")
        << "huge.ply" << asciiPlyHead(2000000000, 2000000000) + "0 0 0\n"
        << -1 << true << "2000000000";
    QTest::newRow("ascii ply cut after 259 of 912 faces")
        << "cut.ply" << asciiPlyStrip(912, 259) << -1 << true << "259";
    // Takes 653 faces of 13 bytes and 5 bytes more off the end. Of 912 faces that leaves 258 whole
    // ones and 8 bytes of the next, so the message must say 258, not 259.
    QTest::newRow("binary ply cut inside its faces")
        << "cutbin.ply" << binaryPlyStrip(912).left(int(binaryPlyStrip(912).size()) - 13 * 653 - 5)
        << -1 << true << "258";
    {
        // With the count declared as signed char, the byte 0xff means -1; as uchar it would be
        // 255. The last face begins 13 bytes before the end, and its first byte is the count.
        QByteArray negative = binaryPlyStrip(3).replace("uchar int", "char int");
        negative[negative.size() - 13] = char(0xff); // the last face's count: -1
        QTest::newRow("binary ply with a negative list count")
            << "negative.ply" << negative << -1 << false << "负";
    }

    // OFF.
    const QByteArray off = "OFF\n8 6 0\n" + kCorners + kQuads;
    QTest::newRow("off box") << "box.off" << off << 12 << false << QString();
    // Each of the six faces gets three colour numbers after its indices; these must be skipped and
    // not taken for more corners.
    QTest::newRow("off with counts on its first line, comments and colours")
        << "counts.off"
        << "OFF 8 6 0 # a box\n" + kCorners + QByteArray(kQuads).replace("\n", " 255 0 0\n") << 12
        << false << QString();
    // With no suffix to go by, the format has to be recognised from the content.
    QTest::newRow("off without suffix") << "box" << off << 12 << false << QString();
    QTest::newRow("off face of two corners")
        << "two.off" << QByteArray(off).replace("4 0 1 5 4\n", "2 0 1\n") << -1 << false
        << "第 13 行";
    QTest::newRow("off face of zero corners")
        << "zero.off" << QByteArray(off).replace("4 0 1 5 4\n", "0\n") << -1 << false << "第 13 行";
    // Eight vertices allow the indices 0 to 7, so 8 is the first one out of range.
    QTest::newRow("off index out of range")
        << "range.off" << QByteArray(off).replace("4 2 3 7 6\n", "4 2 3 8 6\n") << -1 << false
        << "第 14 行";
    QTest::newRow("off negative index")
        << "negative.off" << QByteArray(off).replace("4 2 3 7 6\n", "4 2 3 -1 6\n") << -1 << false
        << "第 14 行";
    // The line promises four corners and gives three; the next line must not be read to fill the
    // gap.
    QTest::newRow("off face short of its count")
        << "short.off" << QByteArray(off).replace("4 1 2 6 5\n", "4 1 2 6\n") << -1 << false
        << "第 15 行";
    // 11 bytes whose counts made assimp allocate and zero 10 GB.
    QTest::newRow("off of 11 bytes with huge counts")
        << "tiny.off" << QByteArray("OFF\n9 9e9 0") << -1 << false << "第 2 行";
    QTest::newRow("off counts beyond the file")
        << "counts.off" << QByteArray("OFF\n500000000 500000000 0\n0 0 0\n") << -1 << true
        << "500000000";
    // Ends just before the fifth face, so four whole faces remain, and that is the number the
    // message gives.
    QTest::newRow("off cut in its faces")
        << "cut.off" << QByteArray(off).left(off.indexOf("4 1 2 6 5")) << -1 << true << "4";
    QTest::newRow("off vertex of two numbers")
        << "vertex.off" << QByteArray(off).replace("10 10 0\n", "10 10\n") << -1 << false
        << "第 5 行";
    QTest::newRow("binary off") << "binary.off" << QByteArray("OFF BINARY\n") + QByteArray(64, '\0')
                                << -1 << false << "二进制";
}

void TestFormatChecks::read()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(int, facets);
    QFETCH(bool, cut);
    QFETCH(QString, reason);

    const QString path = dir.filePath(name);
    {
        // The inner scope closes the file, which writes out what QFile still buffers before the
        // loader opens it.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(content), qint64(content.size()));
    }
    QElapsedTimer timer;
    timer.start();
    const ModelLoadResult result = loadModelFile(path);
    // A damaged file is refused at once, not after the library struggled.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    // Checked before the branch, so it holds for refused and accepted files alike.
    QCOMPARE(result.truncated, cut);
    if (facets < 0) {
        QVERIFY(!result.ok());
        // The failure must be a verdict on the file itself; a reader that broke down while reading
        // it would be reported as ReaderFailed.
        QCOMPARE(result.failure, ModelLoadResult::NotAModel);
        QVERIFY2(result.error.contains(reason), qPrintable(result.error));
        return;
    }
    QVERIFY2(result.ok(), qPrintable(result.error));
    // Counts over all objects, so the result does not depend on how the loader divides the faces
    // among them.
    int total = 0;
    for (const LoadedObject &o : result.objects) {
        total += o.facets.size();
        for (const Facet &f : o.facets)
            QVERIFY2(qAbs(f.normal.length() - 1) < 1e-4, "every facet has area and a normal");
    }
    QCOMPARE(total, facets);
}

ZELT_TEST_GUILESS_MAIN(TestFormatChecks)
#include "tst_formatchecks.moc"
