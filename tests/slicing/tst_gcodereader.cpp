/*
 * Exercises GcodeReader on short programs, arcs, data cut into pieces, overlong lines, and files
 * that are missing, piped or changed during the read. Data goes in through addData() followed by
 * finish(), or through readFile() and readOpenFile(); the tests then examine the summary, the
 * layers and the vertex arrays. The table-driven tests get their rows from the matching _data
 * function. sample() supplies one small program whose totals are known, so that different ways of
 * reading it can be compared with each other.
 */
#include "support/testmain.h"
#include <QtTest>

#include "gcodereader.h"
#include "support/gcodebuilder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

class TestGcodeReader : public QObject
{
    Q_OBJECT

private slots:
    void snippets_data();
    void snippets();
    void arcs_data();
    void arcs();
    void piecesAndSummaryOnly_data();
    void piecesAndSummaryOnly();
    void layerRangesCoverTheirSegments();
    void overlongLines();
    void unreadableFile();
    void changeWhileRead_data();
    void changeWhileRead();

private:
    static QByteArray sample();
};

// Lengths are written "WALL-OUTER=20 FILL=10"; features not named must be 0
// (travel is checked only when named).
static QMap<QString, double> lengths(const QString &text)
{
    // An empty text gives an empty map, because empty parts are skipped. Any other item needs its
    // '=', since kv.at(1) is read without a check.
    QMap<QString, double> map;
    for (const QString &item : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList kv = item.split(QLatin1Char('='));
        map.insert(kv.at(0), kv.at(1).toDouble());
    }
    return map;
}

void TestGcodeReader::snippets_data()
{
    // The values of a row follow the order of these columns. In 3 << 1 << 1 << 1 << "0.2" << 3.0
    // that means 3 extrusions, 1 travel, 1 layer, 1 extruding layer, its height and 3 mm of
    // filament.
    QTest::addColumn<QByteArray>("gcode");
    QTest::addColumn<int>("extrusions");
    QTest::addColumn<int>("travels");
    QTest::addColumn<int>("layers");
    QTest::addColumn<int>("extrudingLayers");
    QTest::addColumn<QString>("layerZ");
    QTest::addColumn<double>("filament");
    QTest::addColumn<QString>("pathLengths");
    QTest::addColumn<int>("garbage");
    QTest::addColumn<bool>("cutOff");

    QTest::newRow("absolute E, types")
        << QByteArray("M82\nG92 E0\n;LAYER_COUNT:1\n;LAYER:0\n;TYPE:WALL-OUTER\nG0 X0 Y0 Z0.2\n"
                      "G1 X10 Y0 E1\nG1 X10 Y10 E2\n;TYPE:FILL\nG1 X0 Y10 E3\n")
        << 3 << 1 << 1 << 1 << "0.2" << 3.0 << "WALL-OUTER=20 FILL=10" << 0 << false;
    // With relative E the amounts add up: 1 + 1 + 1.5 = 3.5. Read as absolute, the second E1 would
    // push nothing.
    QTest::newRow("relative E") << QByteArray(
        "M83\n;LAYER:0\n;TYPE:WALL-INNER\nG0 X0 Y0 Z0.2\nG1 X10 Y0 E1\n"
        "G1 X10 Y10 E1\n;TYPE:SKIN\nG1 X0 Y10 E1.5\n")
                                << 3 << 1 << 1 << 1 << "0.2" << 3.5 << "WALL-INNER=20 SKIN=10" << 0
                                << false;
    // G92 changes the E position without feeding filament, so the moves push 5, then 1, then 101 -
    // 100 = 1, which makes 7. The 0.2 of travel is the rise in Z.
    QTest::newRow("G92 resets E") << QByteArray(
        "M82\n;TYPE:SKIRT\nG1 X0 Y0 Z0.2\nG1 X10 E5\nG92 E0\nG1 X20 E1\n"
        "G92 E100\nG1 X30 E101\n") << 3
                                  << 1 << 1 << 1 << "0.2" << 7.0 << "SKIRT=30 travel=0.2" << 0
                                  << false;
    // A bare G92 zeroes X and Z too. The last move therefore runs 10 mm again, at height 0, and
    // that opens a second layer.
    QTest::newRow("G92 on its own zeroes E")
        << QByteArray("M82\nG1 Z0.2\nG1 X10 E5\nG92\nG1 X10 E1\n") << 2 << 1 << 2 << 2 << "0.2 0"
        << 6.0 << "other=20" << 0 << false;
    // Filament is the net amount: 2 - 1.5 + 1.5 + 1 = 3. Moves of E alone cover no distance and
    // are not counted as travels, which leaves Z0.2 and X20, 10.2 mm together.
    QTest::newRow("retraction and prime, absolute")
        << QByteArray("M82\n;TYPE:FILL\nG1 Z0.2\nG1 X10 E2\nG1 F1500 E0.5\nG0 X20\nG1 F1500 E2\n"
                      "G1 X30 E3\n")
        << 2 << 2 << 1 << 1 << "0.2" << 3.0 << "FILL=20 travel=10.2" << 0 << false;
    QTest::newRow("retraction and prime, relative")
        << QByteArray("M83\n;TYPE:FILL\nG1 Z0.2\nG1 X10 E2\nG1 E-1.5\nG0 X20\nG1 E1.5\n"
                      "G1 X30 E1\n")
        << 2 << 2 << 1 << 1 << "0.2" << 3.0 << "FILL=20" << 0 << false;
    // Pulling filament back while moving lays nothing down, so those 5 mm are travel. The net
    // filament is 2 - 1 = 1.
    QTest::newRow("retraction while moving is travel")
        << QByteArray("M83\nG1 Z0.2\nG1 X10 E2\nG1 X15 E-1\n") << 1 << 2 << 1 << 1 << "0.2" << 1.0
        << "other=10 travel=5.2" << 0 << false;
    // Without markers a new height becomes a layer when something is extruded there. Z1.0 sees
    // just a travel, so the layers are 0.2, 0.4 and 0.6.
    QTest::newRow("layers from Z without markers, Z hop ignored")
        << QByteArray("G1 Z0.2\nG1 X10 E1\nG1 Z0.4\nG1 X0 E2\nG1 Z1.0\nG1 X5\nG1 Z0.6\n"
                      "G1 X10 E3\n")
        << 3 << 5 << 3 << 3 << "0.2 0.4 0.6" << 3.0 << "other=25" << 0 << false;
    // G91 makes E relative as well: three moves of E1 give 3 mm, where absolute E would give 1.
    QTest::newRow("relative positions")
        << QByteArray("G91\nG1 Z0.2\nG1 X10 E1\nG1 Y10 E1\nG1 Z0.2\nG1 X-10 E1\nG90\n"
                      "G1 X0 Y0\n")
        << 3 << 3 << 2 << 2 << "0.2 0.4" << 3.0 << "other=30" << 0 << false;
    // Z rises during the extrusions. The second layer's moves end at 0.3 and 0.35 and the layer
    // keeps the first of these heights. Lengths include the climb, hence 40.00075 and not 40.
    QTest::newRow("unnumbered layer marks, spiral")
        << QByteArray("M83\n;LAYER_CHANGE\n;Z:0.2\nG1 Z0.2\nG1 X10 E1\n;LAYER_CHANGE\n"
                      "G1 X10 Y10 Z0.3 E1\nG1 X0 Y10 Z0.35 E1\n;LAYER_CHANGE\nG1 X0 Y0 Z0.4 E1\n")
        << 4 << 1 << 3 << 3 << "0.2 0.3 0.4" << 4.0 << "other=40.00075 travel=0.2" << 0 << false;
    // Below layer 0 the layer number outranks the ;TYPE: comment, so the support interface
    // extruded there is counted as raft.
    QTest::newRow("raft layers below zero")
        << QByteArray(";LAYER_COUNT:2\n;LAYER:-1\n;TYPE:SUPPORT-INTERFACE\nG0 Z0.3\n"
                      "G1 X10 E1\n;LAYER:0\n;TYPE:WALL-OUTER\nG0 Z0.5\nG1 X0 E2\n")
        << 2 << 2 << 2 << 2 << "0.3 0.5" << 2.0 << "raft=10 WALL-OUTER=10" << 0 << false;
    // A marked layer stays in the list even with nothing extruded in it, and takes over the height
    // in force, 0.2. That makes 3 layers but 2 extruding ones.
    QTest::newRow("empty marked layer")
        << QByteArray(";LAYER_COUNT:3\n;LAYER:0\nG1 Z0.2\nG1 X10 E1\n;LAYER:1\n;LAYER:2\n"
                      "G1 Z0.6\nG1 X0 E2\n")
        << 2 << 2 << 3 << 2 << "0.2 0.2 0.6" << 2.0 << "other=20" << 0 << false;
    // The purge line counts in the totals (50 + 50 mm of path, 10 mm of filament) but gets no
    // layer of its own: 0.3 is not among the heights.
    QTest::newRow("purge line before the first marker")
        << QByteArray("G1 Z0.3\nG1 X50 E5\n;LAYER:0\nG1 Z0.2\nG1 X0 E10\n") << 2 << 2 << 1 << 1
        << "0.2" << 10.0 << "other=100" << 0 << false;
    QTest::newRow("unknown and support types")
        << QByteArray(";TYPE:SUPPORT\nG1 Z1\nG1 X1 E1\n;TYPE:PRIME-TOWER\nG1 X2 E2\n"
                      ";TYPE:SOMETHING-NEW\nG1 X3 E3\n;TYPE:SUPPORT-INTERFACE\nG1 X4 E4\n")
        << 4 << 1 << 1 << 1 << "1" << 4.0 << "SUPPORT=1 PRIME-TOWER=1 other=1 SUPPORT-INTERFACE=1"
        << 0 << false;
    QTest::newRow("cut-off last line") << QByteArray("G1 Z0.2\nG1 X10 E1\nG1 X20 E") << 1 << 1 << 1
                                       << 1 << "0.2" << 1.0 << "other=10" << 0 << true;
    // A last line without its line end is dropped even if it parses, because E2 could be the start
    // of E25.
    QTest::newRow("complete-looking last line without line end")
        << QByteArray("G1 Z0.2\nG1 X10 E1\nG1 X20 E2") << 1 << 1 << 1 << 1 << "0.2" << 1.0
        << "other=10" << 0 << true;
    // Seven lines are garbage; the blank ones are not. A bad line must have no effect at all: had
    // X10 been taken from "G1 X10 Y", the final move to X5 would not start from 0 and measure 5.
    QTest::newRow("garbage lines")
        << QByteArray("\x01\x02garbage\nG1 X10 Y\nhello world\nG1 X1.2.3 E4\nG1 Xnan E1\n"
                      "G1 X1e999 E1\n{json}\nG1 Z0.2\nG1 X5 E1\n\n   \n")
        << 1 << 1 << 1 << 1 << "0.2" << 1.0 << "other=5" << 7 << false;
    // Commands that the reader does not act on are still well-formed, so the garbage count stays
    // 0.
    QTest::newRow("unknown commands skipped")
        << QByteArray("M104 S200\nG28\nT0\nG4 P100\nG29.1\nM107\nG21\nG1 Z0.2\nG1 X3 Y4 E1\n") << 1
        << 1 << 1 << 1 << "0.2" << 1.0 << "other=5" << 0 << false;
    // The checksum is cut off and not verified: the bytes of "N1 G1 Z0.2" XOR to 127, not 12, and
    // the line is still accepted.
    QTest::newRow("CR LF, line numbers, checksums, no spaces")
        << QByteArray("N1 G1 Z0.2*12\r\nN2 G1 X10 E1*34\r\nG1X10Y10E2 ; comment\r\n") << 2 << 1 << 1
        << 1 << "0.2" << 2.0 << "other=20" << 0 << false;
    // X goes 0, 1.5, -0.5, 5, 0.1234..., which is 1.5 + 2 + 5.5 + 4.8765... = 13.8765... mm.
    // Digits beyond the precision of a double must not spoil the number.
    QTest::newRow("number forms") << QByteArray(
        "G1 Z0.2\nG1 X+1.5 E1\nG1 X-.5 E2\nG1 X5. E3\n"
        "G1 X0.12345678901234567890 E4.000000000000000000001\n")
                                  << 4 << 1 << 1 << 1 << "0.2" << 4.0
                                  << "other=13.87654321098765432" << 0 << false;
    QTest::newRow("no moves") << QByteArray(";FLAVOR:Marlin\nM82\n") << 0 << 0 << 0 << 0 << ""
                              << 0.0 << "" << 0 << false;
}

void TestGcodeReader::snippets()
{
    QFETCH(QByteArray, gcode);
    QFETCH(int, extrusions);
    QFETCH(int, travels);
    QFETCH(int, layers);
    QFETCH(int, extrudingLayers);
    QFETCH(QString, layerZ);
    QFETCH(double, filament);
    QFETCH(QString, pathLengths);
    QFETCH(int, garbage);
    QFETCH(bool, cutOff);

    GcodeReader reader;
    reader.addData(gcode.constData(), gcode.size());
    // Ends the input. A last line that is still without its line end can now be judged as cut off.
    reader.finish();
    const GcodeReader::Summary &s = reader.summary();
    QCOMPARE(s.extrusionMoves, qint64(extrusions));
    QCOMPARE(s.travelMoves, qint64(travels));
    QCOMPARE(s.layerCount, layers);
    QCOMPARE(s.extrudingLayerCount, extrudingLayers);
    QCOMPARE(int(reader.layers().size()), layers);
    QStringList zs;
    // Four significant digits keep binary rounding of the height out of the text, so 0.2 prints as
    // "0.2".
    for (const GcodeReader::Layer &layer : reader.layers())
        zs << QString::number(double(layer.z), 'g', 4);
    QCOMPARE(zs.join(QLatin1Char(' ')), layerZ);
    QVERIFY2(qAbs(s.filamentMm - filament) < 1e-9, qPrintable(QString::number(s.filamentMm)));
    QCOMPARE(s.garbageLines, qint64(garbage));
    QCOMPARE(s.cutOffLastLine, cutOff);

    const QMap<QString, double> expected = lengths(pathLengths);
    double extruded = 0;
    for (int f = 0; f < GcodeReader::FeatureCount; ++f) {
        const auto feature = GcodeReader::Feature(f);
        const QString name = QString::fromLatin1(GcodeReader::featureName(feature));
        if (feature == GcodeReader::Travel && !expected.contains(name))
            continue;
        // value() returns 0 for a feature that the row does not name, so path booked under the
        // wrong feature fails here too.
        QVERIFY2(qAbs(s.featurePathMm[f] - expected.value(name)) < 1e-6,
                 qPrintable(name + QLatin1Char('=') + QString::number(s.featurePathMm[f])));
        if (feature != GcodeReader::Travel)
            extruded += s.featureFilamentMm[f];
    }
    // The filament booked per feature, travel left out, has to add up to the total extruded. That
    // total is kept apart from filamentMm, which is net of retractions.
    QVERIFY(qAbs(extruded - s.extrudedMm) < 1e-9);

    // One vertex per move plus the start, one more per G92/G28 of XYZ.
    const qint64 moves = s.extrusionMoves + s.travelMoves;
    QVERIFY(reader.vertexCount() == 0 ? moves == 0 : reader.vertexCount() >= moves + 1);
    QCOMPARE(reader.positions().size(), size_t(reader.vertexCount() * 3));
    // A vertex holds the feature of the move that ends at it. The start vertex and those added by
    // G92 or G28 must therefore be marked as travel, or this count would exceed the extruding
    // moves.
    qint64 extrudingVertices = 0;
    for (GcodeReader::Feature f : reader.features())
        extrudingVertices += f != GcodeReader::Travel;
    QCOMPARE(extrudingVertices, s.extrusionMoves);
}

// Builds three layers of one travel and 40 extrusions each, at heights 0.2, 0.4 and 0.6. E is
// absolute and runs on across layers: layer 1 goes from 41 to 80, retracts to 75 and primes back
// to 80. In all that is 120 extrusions, 3 travels, 3 retractions and 3 primes. The line ends are
// mixed on purpose of the split-line test, and ;TYPE:FILL has no path of its own.
QByteArray TestGcodeReader::sample()
{
    QByteArray g(";FLAVOR:Marlin\n;LAYER_COUNT:3\nM82\nG92 E0\n");
    for (int layer = 0; layer < 3; ++layer) {
        g += ";LAYER:" + QByteArray::number(layer) + "\n;TYPE:WALL-OUTER\n";
        g += "G0 F7200 X0 Y0 Z" + QByteArray::number(0.2 * (layer + 1)) + '\n';
        for (int i = 1; i <= 40; ++i)
            g += "G1 X" + QByteArray::number(i) + " Y" + QByteArray::number(i % 3) + " E"
                + QByteArray::number(layer * 40 + i) + '\n';
        g += "G1 F1500 E" + QByteArray::number(layer * 40 + 35) + "\r\n;TYPE:FILL\n";
        g += "G1 F1500 E" + QByteArray::number(layer * 40 + 40) + "\nM106 S255\n";
    }
    return g + ";END\n";
}

void TestGcodeReader::arcs_data()
{
    QTest::addColumn<QByteArray>("arc"); // from (10, 0, 0.2), relative E
    QTest::addColumn<QRectF>("extent"); // of the extruded path in X/Y
    QTest::addColumn<double>("length");

    // For a radius of 10 the full circle is 20 pi, so a quarter is 5 pi (about 15.7 mm) and three
    // quarters are 15 pi (about 47.1 mm).
    const double quarter = M_PI * 5, threeQuarters = M_PI * 15;
    QTest::newRow("G3 by I/J, a quarter")
        << QByteArray("G3 X0 Y10 I-10 J0 E1") << QRectF(0, 0, 10, 10) << quarter;
    QTest::newRow("G2 to the same end goes the other way")
        << QByteArray("G2 X0 Y10 I-10 J0 E1") << QRectF(-10, -10, 20, 20) << threeQuarters;
    QTest::newRow("R, the shorter way")
        << QByteArray("G3 X0 Y10 R10 E1") << QRectF(0, 0, 10, 10) << quarter;
    // Two circles of radius 10 pass through both points. The negative R picks the one round (10,
    // 10), whose counter-clockwise way is 270 degrees and reaches 20 in X and Y.
    QTest::newRow("negative R, the longer way")
        << QByteArray("G3 X0 Y10 R-10 E1") << QRectF(0, 0, 20, 20) << threeQuarters;
    // An end equal to the start means a whole turn, not a move of length zero.
    QTest::newRow("full circle") << QByteArray("G3 X10 Y0 I-10 J0 E1") << QRectF(-10, -10, 20, 20)
                                 << 20 * M_PI;
    QTest::newRow("no centre: a straight move")
        << QByteArray("G2 X0 Y10 E1") << QRectF(0, 0, 10, 10) << std::sqrt(200.0);
    // The ends are 14.14 mm apart, so no circle with a radius under 7.07 can join them. The line
    // falls back to the chord and is not counted as garbage.
    QTest::newRow("radius too short: a straight move")
        << QByteArray("G2 X0 Y10 R5 E1") << QRectF(0, 0, 10, 10) << std::sqrt(200.0);
}

// Arcs are followed round, not cut short to their end point; the filament
// of the line is spread over its pieces.
void TestGcodeReader::arcs()
{
    QFETCH(QByteArray, arc);
    QFETCH(QRectF, extent);
    QFETCH(double, length);
    const QByteArray gcode = "M83\nG1 X10 Y0 Z0.2\n" + arc + "\n";
    GcodeReader reader;
    reader.addData(gcode.constData(), gcode.size());
    reader.finish();
    const GcodeReader::Summary &s = reader.summary();
    QCOMPARE(s.garbageLines, qint64(0));
    QVERIFY2(qAbs(s.filamentMm - 1) < 1e-9, qPrintable(QString::number(s.filamentMm)));
    QVERIFY2(qAbs(s.extrudedMm - 1) < 1e-9, qPrintable(QString::number(s.extrudedMm)));
    const GcodeReader::Extent &e = s.extrusionExtent;
    const QRectF got(e.min[0], e.min[1], e.max[0] - e.min[0], e.max[1] - e.min[1]);
    // The arc is followed in straight pieces, whose corners may miss the outermost point of the
    // true circle by a little.
    const auto near = [](double a, double b) { return qAbs(a - b) < 0.05; };
    QVERIFY2(near(got.left(), extent.left()) && near(got.top(), extent.top())
                 && near(got.right(), extent.right()) && near(got.bottom(), extent.bottom()),
             qPrintable(QStringLiteral("%1 %2 %3 %4")
                            .arg(got.left())
                            .arg(got.top())
                            .arg(got.right())
                            .arg(got.bottom())));
    double path = 0;
    for (double mm : s.featurePathMm)
        path += mm;
    path -= s.featurePathMm[GcodeReader::Travel];
    // Chords are slightly shorter than their arc, hence the 1 percent. A quarter cut short to its
    // chord would measure 14.14 instead of 15.71, about 10 percent off, and still fail.
    QVERIFY2(qAbs(path - length) < 0.01 * length, qPrintable(QString::number(path)));
    // The pieces of an arc must not open layers of their own.
    QCOMPARE(reader.layers().size(), size_t(1));
}

void TestGcodeReader::piecesAndSummaryOnly_data()
{
    QTest::addColumn<int>("piece");
    // One byte at a time splits every line, and also the \r\n pairs. The largest size holds many
    // lines but still not the whole sample.
    for (int piece : {1, 2, 3, 7, 64, 1000})
        QTest::newRow(qPrintable(QStringLiteral("%1 bytes").arg(piece))) << piece;
}

// Lines split between pieces, and the summary-only mode, read as the whole.
void TestGcodeReader::piecesAndSummaryOnly()
{
    QFETCH(int, piece);
    const QByteArray g = sample();
    GcodeReader whole;
    whole.addData(g.constData(), g.size());
    whole.finish();
    QCOMPARE(whole.summary().layerCount, 3);
    QCOMPARE(whole.summary().declaredLayerCount, 3);
    QCOMPARE(whole.summary().extrusionMoves, qint64(120));

    // Both modes have to give the same summary; what differs is whether vertices are kept.
    for (GcodeReader::Mode mode : {GcodeReader::Mode::Toolpath, GcodeReader::Mode::SummaryOnly}) {
        GcodeReader r(mode);
        for (int at = 0; at < g.size(); at += piece)
            r.addData(g.constData() + at, qMin(piece, g.size() - at));
        r.finish();
        const GcodeReader::Summary &a = r.summary(), &b = whole.summary();
        QCOMPARE(a.lines, b.lines);
        QCOMPARE(a.layerCount, b.layerCount);
        QCOMPARE(a.extrusionMoves, b.extrusionMoves);
        QCOMPARE(a.travelMoves, b.travelMoves);
        QCOMPARE(a.retractions, b.retractions);
        QCOMPARE(a.primes, b.primes);
        QCOMPARE(a.filamentMm, b.filamentMm);
        QCOMPARE(a.skippedCommands, b.skippedCommands);
        // A line parsed before its rest had arrived would show up here as garbage.
        QCOMPARE(a.garbageLines, qint64(0));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(a.extrusionExtent.max[i], b.extrusionExtent.max[i]);
            QCOMPARE(a.travelExtent.min[i], b.travelExtent.min[i]);
        }
        for (int f = 0; f < GcodeReader::FeatureCount; ++f)
            QCOMPARE(a.featurePathMm[f], b.featurePathMm[f]);
        // Without a toolpath the memory in use must not grow with the number of moves, hence a
        // fixed bound.
        if (mode == GcodeReader::Mode::SummaryOnly) {
            QCOMPARE(r.vertexCount(), qint64(0));
            QVERIFY(r.memoryBytes() < 1024);
        } else {
            QCOMPARE(r.positions(), whole.positions());
        }
    }
    QCOMPARE(whole.summary().retractions, qint64(3));
    QCOMPARE(whole.summary().primes, qint64(3));
    QCOMPARE(whole.summary().extrusionExtent.max[0], 40.0);
    QCOMPARE(whole.summary().extrusionExtent.max[1], 2.0);
    QVERIFY(qAbs(whole.summary().extrusionExtent.max[2] - 0.6) < 1e-12);
    // Later travels start at X40, yet the maximum is 0: the travel extent takes in where travels
    // end, not where they start.
    QCOMPARE(whole.summary().travelExtent.max[0], 0.0);
}

// A layer's vertex range holds every segment extruded in it, and the ranges
// follow each other, so layers 1..k draw as one piece of the polyline.
void TestGcodeReader::layerRangesCoverTheirSegments()
{
    const QByteArray g = sample();
    GcodeReader r;
    r.addData(g.constData(), g.size());
    r.finish();
    const std::vector<GcodeReader::Layer> &layers = r.layers();
    QCOMPARE(int(layers.size()), 3);
    // The ranges together must span the whole polyline, from vertex 0 to the last; endVertex is
    // one past the end.
    QCOMPARE(layers.front().firstVertex, 0u);
    QCOMPARE(qint64(layers.back().endVertex), r.vertexCount());
    for (size_t i = 0; i < layers.size(); ++i) {
        const GcodeReader::Layer &layer = layers[i];
        QCOMPARE(layer.number, int(i));
        QCOMPARE(layer.extrusionMoves, qint64(40));
        // Neighbouring layers share one vertex: where one layer ends, the next begins. With one
        // vertex per move, layer 0 is 0 to 41 with endVertex 42, and layer 1 has firstVertex 41.
        if (i > 0)
            QCOMPARE(layer.firstVertex + 1, layers[i - 1].endVertex);
        // Starts one past firstVertex, because that vertex ends a segment of the layer before and
        // has that layer's height.
        for (quint32 v = layer.firstVertex + 1; v < layer.endVertex; ++v)
            if (r.features()[v] != GcodeReader::Travel)
                QCOMPARE(r.positions()[v * 3 + 2], layer.z);
        int extruding = 0;
        for (quint32 v = layer.firstVertex + 1; v < layer.endVertex; ++v)
            extruding += r.features()[v] == GcodeReader::WallOuter;
        QCOMPARE(extruding, 40);
    }
    // 13 bytes a vertex once reading is done.
    QVERIFY(r.memoryBytes() <= r.vertexCount() * 13 + 4096);
}

// A line longer than the limit is skipped whole, in one piece or in many,
// and nothing of it is kept.
void TestGcodeReader::overlongLines()
{
    // Four lines, two of them over the limit: a comment, and a move with a huge number.
    QByteArray g("G1 Z0.2\n;" + QByteArray(GcodeReader::maxLineLength + 10, 'x') + "\nG1 X"
                 + QByteArray(GcodeReader::maxLineLength, '1') + " E1\nG1 X10 E1\n");
    for (int piece : {g.size(), 100}) {
        GcodeReader r;
        for (int at = 0; at < g.size(); at += piece)
            r.addData(g.constData() + at, qMin(piece, g.size() - at));
        // Measured before finish(), while a partly received line could still be held. The bound
        // would break if the reader stored overlong lines in full.
        QVERIFY(r.memoryBytes() < 2 * GcodeReader::maxLineLength + 4096);
        r.finish();
        QCOMPARE(r.summary().overlongLines, qint64(2));
        // Skipped lines still count as lines.
        QCOMPARE(r.summary().lines, qint64(4));
        QCOMPARE(r.summary().extrusionMoves, qint64(1));
        // The one extrusion has to start at X0. Had the overlong move been carried out, it would
        // start far away and the minimum would be 10.
        QCOMPARE(r.summary().extrusionExtent.min[0], 0.0);
    }
    // The overlong line also lacks its end here. It counts as cut off and moves nothing, so the
    // travel to Z1 is the only one.
    GcodeReader cut;
    const QByteArray tail = "G1 Z1\nG1 X" + QByteArray(3 * GcodeReader::maxLineLength, '2');
    cut.addData(tail.constData(), tail.size());
    cut.finish();
    QVERIFY(cut.summary().cutOffLastLine);
    QCOMPARE(cut.summary().travelMoves, qint64(1));
}

void TestGcodeReader::unreadableFile()
{
    GcodeReader r;
    QString error;
    // A failed read has to return false and also say why.
    QVERIFY(!r.readFile(QStringLiteral("/nonexistent/dir/x.gcode"), &error));
    QVERIFY(!error.isEmpty());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.gcode"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(sample());
    f.close();
    GcodeReader fromFile;
    QVERIFY(fromFile.readFile(path, &error));
    QCOMPARE(fromFile.summary().extrusionMoves, qint64(120));
    GcodeReader fromMemory;
    const QByteArray g = sample();
    fromMemory.addData(g.constData(), g.size());
    fromMemory.finish();
    QCOMPARE(fromFile.positions(), fromMemory.positions());
    QCOMPARE(fromFile.features(), fromMemory.features());
    // Sized from the line count: nothing to give back.
    QVERIFY(fromFile.memoryBytes() <= fromFile.vertexCount() * 13 + 3 * 13 * 8 + 4096);

    // A pipe cannot be read twice: it is read once, as it comes.
    const QString fifo = dir.filePath(QStringLiteral("pipe.gcode"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Opening a pipe for writing blocks until someone opens it for reading, so the writer needs a
    // thread of its own. It uses fifo and g by reference, and both outlive the join below.
    std::thread writer([&] {
        QFile out(fifo);
        if (out.open(QIODevice::WriteOnly))
            out.write(g);
    });
    GcodeReader fromPipe;
    const bool piped = fromPipe.readFile(fifo, &error);
    // Join before checking: a failing QVERIFY2 returns from the function, and destroying a thread
    // that is still joinable ends the whole program.
    writer.join();
    QVERIFY2(piped, qPrintable(error));
    QCOMPARE(fromPipe.positions(), fromMemory.positions());
    QCOMPARE(fromPipe.summary().layerCount, 3);
    // A directory opens but reads as nothing.
    GcodeReader fromDir;
    QVERIFY(!fromDir.readFile(dir.path(), &error) || fromDir.summary().lines == 0);
}

namespace {

// A real file that something changes once a given number of bytes have
// been read from it (over both passes): cut to half, grown, or the read
// cancelled through its control.
class ChangingFile : public QFile
{
public:
    ChangingFile(const QString &path, const QString &action, qint64 at,
                 GcodeReader::Control *control)
        : QFile(path)
        , action(action)
        , at(at)
        , control(control)
    {
    }

protected:
    // Makes the change on entry, before the first read that finds the threshold reached. The count
    // runs on when the reader starts over, so a threshold of one file length fires after
    // everything has been read once.
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (!done && readSoFar >= at) {
            // Set first, so that the change happens a single time.
            done = true;
            const QByteArray path = QFile::encodeName(fileName());
            // Works through the path, since this object has the file open for reading. Cutting to
            // half at 0.8 of the length leaves the read position beyond the new end.
            if (action == QLatin1String("shrink"))
                changeFailed = ::truncate(path.constData(), size() / 2) != 0;
            else if (action == QLatin1String("grow"))
                changeFailed = !appendTo(fileName());
            else if (action == QLatin1String("cancel"))
                control->cancel = true;
        }
        const qint64 n = QFile::readData(data, maxSize);
        // A failed read returns -1, which must not lower the count.
        readSoFar += qMax<qint64>(0, n);
        return n;
    }

public:
    // Lets the test tell a change that could not be made from a reader that missed it.
    bool changeFailed = false;

private:
    // The added line is valid G-code, so nothing in the text itself gives the change away. The
    // second QFile closes on return, which flushes the line to disk before the read goes on.
    static bool appendTo(const QString &path)
    {
        QFile more(path);
        return more.open(QIODevice::Append) && more.write("G1 X1 Y1 E1\n") > 0;
    }

    QString action;
    qint64 at;
    GcodeReader::Control *control;
    qint64 readSoFar = 0;
    bool done = false;
};

} // namespace

void TestGcodeReader::changeWhileRead_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<double>("when"); // in file lengths read
    QTest::addColumn<bool>("read");
    QTest::addColumn<bool>("changed");
    QTest::newRow("left alone") << "none" << 0.0 << true << false;
    QTest::newRow("shrinks early") << "shrink" << 0.4 << false << true;
    QTest::newRow("shrinks late") << "shrink" << 0.8 << false << true;
    // By now the content has been read once in full; a change at this point must still be noticed.
    QTest::newRow("shrinks once all is read") << "shrink" << 1.0 << false << true;
    QTest::newRow("grows") << "grow" << 0.6 << false << true;
    QTest::newRow("grows once all is read") << "grow" << 1.0 << false << true;
    // A cancelled read fails as well, but must not be reported as a changed file.
    QTest::newRow("cancelled") << "cancel" << 0.5 << false << false;
}

// A file that changes under the reader is never shown as if whole; a cancel
// stops the read without an error of its own.
void TestGcodeReader::changeWhileRead()
{
    QFETCH(QString, action);
    QFETCH(double, when);
    QFETCH(bool, read);
    QFETCH(bool, changed);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sphere.gcode"));
    zelttest::GcodeSphere shape;
    shape.radius = 24; // about 4 MB: several blocks per pass
    shape.pieceMm = 0.5;
    const qint64 extruding = zelttest::writeGcodeSphere(path, shape);
    QVERIFY(extruding > 0);
    const qint64 size = QFileInfo(path).size();
    // The file has to be large enough for the thresholds to fall between reads; a file taken in
    // one read would leave no moment for a change in the middle.
    QVERIFY(size > 3 * (1 << 20));

    GcodeReader::Control control;
    // The file and the reader share one control, so the cancel set inside readData reaches the
    // running read.
    ChangingFile file(path, action, qint64(when * double(size)), &control);
    QVERIFY(file.open(QIODevice::ReadOnly));
    GcodeReader reader;
    QString error;
    QCOMPARE(reader.readOpenFile(&file, &error, &control), read);
    QVERIFY(!file.changeFailed);
    // Compares both ways: the text must appear when the file changed, and must not appear
    // otherwise.
    QCOMPARE(error == GcodeReader::changedWhileReadText(), changed);
    if (read) {
        QVERIFY(error.isEmpty());
        QCOMPARE(reader.summary().extrusionMoves, extruding);
        QCOMPARE(control.done.load(), control.total.load());
    } else if (!changed) {
        QVERIFY(error.isEmpty());
        // A cancel has to stop the work early, so both the progress and the moves read stay short
        // of the whole.
        QVERIFY(control.done < control.total);
        QVERIFY(reader.summary().extrusionMoves < extruding);
    }
}

ZELT_TEST_GUILESS_MAIN(TestGcodeReader)
#include "tst_gcodereader.moc"
