#include "support/testmain.h"
#include <QtTest>

#include "gcodereader.h"
#include "support/gcodebuilder.h"

#include <cmath>

// What the views show of a file, checked against the file itself: values
// per segment, their extremes, and the planned times.
class TestGcodeViews : public QObject
{
    Q_OBJECT

private slots:
    void segmentValues_data();
    void segmentValues();
    void extremesOfTheFile();
    void manyDistinctValues();
    void moveTimes_data();
    void moveTimes();
    void timesAddUp();
};

using View = GcodeReader::View;
Q_DECLARE_METATYPE(GcodeReader::View)

namespace {

GcodeReader readText(const QByteArray &gcode, const MachineLimits &limits = MachineLimits())
{
    GcodeReader reader;
    reader.setMachineLimits(limits);
    reader.readAll(gcode.constData(), gcode.size());
    return reader;
}

// The last vertex: the segment of the file's last move.
qint64 lastVertex(const GcodeReader &r)
{
    return r.vertexCount() - 1;
}

constexpr double filamentArea = M_PI * 1.75 * 1.75 / 4;

} // namespace

void TestGcodeViews::segmentValues_data()
{
    QTest::addColumn<QByteArray>("gcode");
    QTest::addColumn<View>("view");
    QTest::addColumn<double>("value"); // of the last segment; NaN for none
    QTest::addColumn<double>("low"); // the view's range
    QTest::addColumn<double>("high");
    QTest::addColumn<QString>("counts"); // "default bad-feed bad-temperature bad-fan"

    const double nan = std::nan("");
    const QByteArray layer = ";LAYER:0\nG0 X0 Y0 Z0.2 F6000\n";
    QTest::newRow("speed from F, travel left out of the range")
        << layer + "G1 F1200 X10 E1\nG1 F3000 X20 E2\nG0 F9000 X0\nG1 F1800 X10 E3\n"
        << View::Speed << 30.0 << 20.0 << 50.0 << "0 0 0 0";
    QTest::newRow("travel has a speed") << layer + "G1 F1200 X10 E1\nG0 F9000 X0\n"
                                        << View::Speed << 150.0 << 20.0 << 20.0 << "0 0 0 0";
    QTest::newRow("no F at all: the firmware's default, counted")
        << QByteArray(";LAYER:0\nG0 X0 Y0 Z0.2\nG1 X10 E1\nG1 X20 E2\n") << View::Speed << 25.0
        << 25.0 << 25.0 << "3 0 0 0";
    QTest::newRow("F0 and a negative F ignored, counted")
        << layer + "G1 F1200 X10 E1\nG1 F0 X20 E2\nG1 F-300 X30 E3\n"
        << View::Speed << 20.0 << 20.0 << 20.0 << "0 2 0 0";
    QTest::newRow("width and height from the slicer's comments")
        << layer + ";WIDTH:0.45\n;HEIGHT:0.15\nG1 F1200 X10 E1\n;WIDTH:0.62\nG1 X20 E2\n"
        << View::Width << 0.62 << 0.45 << 0.62 << "0 0 0 0";
    QTest::newRow("height from a comment")
        << layer + ";HEIGHT:0.15\nG1 F1200 X10 E1\n"
        << View::LayerHeight << 0.15 << 0.15 << 0.15 << "0 0 0 0";
    // 0.08 mm^2 laid over a 0.2 mm layer: 0.4 mm plus the rounded sides.
    QTest::newRow("width from E, length and the layer's height")
        << layer + QByteArray("G1 F1200 X10 E") + QByteArray::number(0.8 / filamentArea, 'f', 8)
            + "\n"
        << View::Width << 0.4 + 0.2 * (1 - M_PI / 4) << 0.4 + 0.2 * (1 - M_PI / 4)
        << 0.4 + 0.2 * (1 - M_PI / 4) << "0 0 0 0";
    QTest::newRow("height from the layers' heights")
        << QByteArray(";LAYER:0\nG0 X0 Y0 Z0.3 F6000\nG1 F1200 X10 E1\n;LAYER:1\nG0 Z0.45\n"
                      "G1 X0 E2\n")
        << View::LayerHeight << 0.15 << 0.15 << 0.3 << "0 0 0 0";
    QTest::newRow("flow: plastic per second at the move's speed")
        << layer + QByteArray("G1 F1200 X10 E") + QByteArray::number(0.8 / filamentArea, 'f', 8)
            + "\n"
        << View::Flow << 0.08 * 20 << 0.08 * 20 << 0.08 * 20 << "0 0 0 0";
    QTest::newRow("a travel has no width") << layer + ";WIDTH:0.45\nG1 F1200 X10 E1\nG0 X0\n"
                                           << View::Width << nan << 0.45 << 0.45 << "0 0 0 0";
    QTest::newRow("fan per line, M107 is off")
        << layer + "M106 S255\nG1 F1200 X10 E1\nM106 S51\nM106 S102\nG1 X20 E2\nM107\n"
        << View::Fan << 40.0 << 0.0 << 100.0 << "0 0 0 0";
    QTest::newRow("fan outside 0..255 ignored, counted")
        << layer + "M106 S51\nM106 S-5\nM106 S300\nG1 F1200 X10 E1\n"
        << View::Fan << 20.0 << 20.0 << 20.0 << "0 0 0 2";
    QTest::newRow("no fan command: none") << layer + "G1 F1200 X10 E1\n"
                                          << View::Fan << nan << 0.0 << 0.0 << "0 0 0 0";
    QTest::newRow("temperature, negative ignored")
        << layer + "M104 S200\nG1 F1200 X10 E1\nM109 S215\nM104 S-20\nG1 X20 E2\n"
        << View::Temperature << 215.0 << 200.0 << 215.0 << "0 0 1 0";
}

void TestGcodeViews::segmentValues()
{
    QFETCH(QByteArray, gcode);
    QFETCH(View, view);
    QFETCH(double, value);
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(QString, counts);
    const GcodeReader r = readText(gcode);
    const float got = r.value(view, lastVertex(r));
    if (std::isnan(value))
        QVERIFY2(std::isnan(got), qPrintable(QString::number(double(got))));
    else
        QVERIFY2(std::fabs(double(got) - value) < 1e-4 * std::max(1.0, value),
                 qPrintable(QString::number(double(got))));
    const GcodeReader::Range &range = r.summary().range[int(view)];
    QCOMPARE(range.valid, low != 0 || high != 0);
    if (range.valid) {
        QVERIFY2(std::fabs(double(range.min) - low) < 1e-4,
                 qPrintable(QString::number(double(range.min))));
        QVERIFY2(std::fabs(double(range.max) - high) < 1e-4,
                 qPrintable(QString::number(double(range.max))));
    }
    const GcodeReader::Summary &s = r.summary();
    QCOMPARE(QStringLiteral("%1 %2 %3 %4")
                 .arg(s.defaultFeedMoves)
                 .arg(s.badFeeds)
                 .arg(s.badTemperatures)
                 .arg(s.badFans),
             counts);
}

// A file whose values change all the time: the range of every view is the
// least and most the file gives over its extrusion moves, read here line
// by line, and every segment shows the value in force.
void TestGcodeViews::extremesOfTheFile()
{
    QByteArray g = ";LAYER:0\n;WIDTH:0.4\nG0 X0 Y0 Z0.2 F6000\n";
    quint32 seed = 7;
    const auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % quint32(n));
    };
    for (int i = 0; i < 3000; ++i) {
        if (next(5) == 0)
            g += "M106 S" + QByteArray::number(next(256)) + "\n";
        if (next(7) == 0)
            g += "M104 S" + QByteArray::number(180 + next(60)) + "\n";
        if (next(3) == 0)
            g += ";WIDTH:" + QByteArray::number(0.3 + 0.01 * next(30), 'f', 2) + "\n";
        if (i % 300 == 299)
            g += ";LAYER:" + QByteArray::number(i / 300) + "\nG0 Z"
                + QByteArray::number(0.2 * (i / 300 + 1), 'f', 1) + "\n";
        const bool travel = next(6) == 0;
        g += (travel ? "G0 F" : "G1 F") + QByteArray::number(600 + 60 * next(100)) + " X"
            + QByteArray::number(next(200)) + " Y" + QByteArray::number(next(200))
            + (travel ? QByteArray() : " E" + QByteArray::number(i + 1)) + "\n";
    }
    // The test's own reading: the values in force at each extrusion move.
    double speed[2] = {1e9, -1e9}, width[2] = {1e9, -1e9}, fan[2] = {1e9, -1e9},
           temp[2] = {1e9, -1e9};
    const auto widen = [](double *r, double v) {
        r[0] = std::min(r[0], v);
        r[1] = std::max(r[1], v);
    };
    QVector<double> widthAt; // per move line, the width in force
    double w = 0.4;
    for (const QByteArray &line : g.split('\n')) {
        if (line.startsWith(";WIDTH:"))
            w = line.mid(7).toDouble();
        else if (line.startsWith("M106 S"))
            widen(fan, line.mid(6).toDouble() / 255 * 100);
        else if (line.startsWith("M104 S"))
            widen(temp, line.mid(6).toDouble());
        else if (line.startsWith("G1 F")) {
            widen(speed, line.mid(4, line.indexOf(' ', 4) - 4).toDouble() / 60);
            widen(width, w);
        }
    }
    GcodeReader r;
    r.setChunkBytes(4096);
    r.readAll(g.constData(), g.size());
    const GcodeReader::Summary &s = r.summary();
    const auto same = [](const GcodeReader::Range &range, const double *expected) {
        return range.valid && std::fabs(range.min - expected[0]) < 1e-4
            && std::fabs(range.max - expected[1]) < 1e-4;
    };
    QVERIFY(same(s.range[int(View::Speed)], speed));
    QVERIFY(same(s.range[int(View::Width)], width));
    QVERIFY(same(s.range[int(View::Fan)], fan));
    QVERIFY(same(s.range[int(View::Temperature)], temp));
    // Few distinct values: each segment keeps its own exactly.
    const GcodeReader::Channel &speeds = r.channel(View::Speed);
    QVERIFY(speeds.table.size() <= 256);
    double lo = 1e9, hi = -1e9;
    for (qint64 v = 1; v < r.vertexCount(); ++v)
        if (r.features()[size_t(v)] != GcodeReader::Travel) {
            lo = std::min(lo, double(r.value(View::Speed, v)));
            hi = std::max(hi, double(r.value(View::Speed, v)));
        }
    QCOMPARE(lo, speed[0]);
    QCOMPARE(hi, speed[1]);
    // The layer time view: each layer's time, and its range over the layers.
    double least = 1e9, most = -1e9;
    for (const GcodeReader::Layer &l : r.layers()) {
        least = std::min(least, l.seconds);
        most = std::max(most, l.seconds);
    }
    QVERIFY(std::fabs(s.range[int(View::LayerTime)].min - least) < 1e-3);
    QVERIFY(std::fabs(s.range[int(View::LayerTime)].max - most) < 1e-3);
    const GcodeReader::Layer &second = r.layers()[1];
    QCOMPARE(r.value(View::LayerTime, second.firstVertex + 1), float(second.seconds));
    QCOMPARE(r.layerOf(second.firstVertex + 1), 1);
    QCOMPARE(r.layerOf(second.endVertex - 1), 1);
}

// More distinct values than a byte can number: 255 even steps between the
// least and the most, each segment within half a step of its value.
void TestGcodeViews::manyDistinctValues()
{
    QByteArray g = ";LAYER:0\nG0 X0 Y-5 Z0.2 F6000\n";
    QVector<double> widths;
    for (int i = 0; i < 2000; ++i) {
        const double w = 0.3 + 0.0001 * i;
        widths << w;
        g += ";WIDTH:" + QByteArray::number(w, 'f', 4) + "\nG1 F1200 X"
            + QByteArray::number(i % 2 * 10) + " Y" + QByteArray::number(i) + " E"
            + QByteArray::number(i + 1) + "\n";
    }
    const GcodeReader r = readText(g);
    const GcodeReader::Range &range = r.summary().range[int(View::Width)];
    QVERIFY(std::fabs(range.min - 0.3) < 1e-6 && std::fabs(range.max - 0.4999) < 1e-6);
    const double halfStep = (0.4999 - 0.3) / 254 / 2 + 1e-6;
    for (int i = 0; i < widths.size(); ++i)
        QVERIFY2(std::fabs(r.value(View::Width, i + 2) - widths[i]) <= halfStep,
                 qPrintable(QString::number(i)));
}

namespace {

// Limits that make the sums easy: no axis limit in the way, jerk 10 (so a
// move starts and ends at 5 mm/s), acceleration 1000.
MachineLimits plainLimits()
{
    MachineLimits m;
    for (int a = 0; a < 4; ++a) {
        m.maxFeedrate[a] = 1000;
        m.maxAcceleration[a] = 100000;
    }
    m.acceleration = m.retractAcceleration = 1000;
    m.jerkXY = 10;
    m.jerkZ = 10;
    m.jerkE = 10;
    m.minimumFeedrate = 5;
    return m;
}

// From v0 up to v, cruise, down to v1 over d mm at a mm/s^2.
double trapezoid(double d, double v0, double v, double v1, double a)
{
    const double up = (v * v - v0 * v0) / (2 * a), down = (v * v - v1 * v1) / (2 * a);
    if (up + down <= d)
        return (v - v0) / a + (d - up - down) / v + (v - v1) / a;
    const double peak = std::sqrt((2 * a * d + v0 * v0 + v1 * v1) / 2);
    return (peak - v0) / a + (peak - v1) / a;
}

} // namespace

void TestGcodeViews::moveTimes_data()
{
    QTest::addColumn<QByteArray>("moves"); // after a start at (0, 0, 0.2) at rest
    QTest::addColumn<double>("seconds");

    const QByteArray f = "G1 F3000 ";
    QTest::newRow("long move: up, cruise, down") << f + "X100 E1\n"
                                                 << trapezoid(100, 5, 50, 5, 1000);
    QTest::newRow("short move: no cruise") << f + "X1 E1\n" << trapezoid(1, 5, 50, 5, 1000);
    // In a straight line the head keeps its speed between the two.
    QTest::newRow("two moves in line take as long as one") << f + "X60 E1\nG1 X100 E2\n"
                                                           << trapezoid(100, 5, 50, 5, 1000);
    // A right angle at 50 mm/s: the speed change allowed (10 mm/s) over the
    // change in velocity (50 * sqrt 2) gives the speed at the corner.
    const double corner = 50 * 10 / (50 * M_SQRT2);
    QTest::newRow("right angle: the jerk sets the corner's speed")
        << f + "X100 E1\nG1 Y100 E2\n"
        << trapezoid(100, 5, 50, corner, 1000) + trapezoid(100, corner, 50, 5, 1000);
    QTest::newRow("retraction: a move of E alone")
        << QByteArray("G1 F2400 E-2\nG1 F3000 X100 E0\n")
        << trapezoid(2, 5, 40, 5, 1000) + trapezoid(100, 5, 50, 5, 1000);
    QTest::newRow("dwell") << QByteArray("G4 P500\nG1 F3000 X100 E1\nG4 S2\n")
                           << 2.5 + trapezoid(100, 5, 50, 5, 1000);
    QTest::newRow("no F: the default feed")
        << QByteArray("G1 X100 E1\n") << trapezoid(100, 5, 25, 5, 1000);
}

// One layer from rest, planned as the firmware would; the sum of every
// move's time is the layer's time and the total.
void TestGcodeViews::moveTimes()
{
    QFETCH(QByteArray, moves);
    QFETCH(double, seconds);
    const QByteArray start = "M82\n;LAYER:0\nG92 X0 Y0 Z0.2 E0\n";
    const GcodeReader r = readText(start + moves, plainLimits());
    const GcodeReader::Summary &s = r.summary();
    QVERIFY2(std::fabs(s.seconds - seconds) < 1e-6 * std::max(1.0, seconds),
             qPrintable(QStringLiteral("%1 and %2").arg(s.seconds).arg(seconds)));
    QCOMPARE(r.layers().size(), size_t(1));
    QVERIFY(std::fabs(r.layers()[0].seconds - s.seconds) < 1e-9);
    double sum = 0;
    for (qfloat16 t : r.moveTimes())
        sum += double(float(t));
    QVERIFY(std::fabs(sum - seconds) < 1e-3 * seconds);
}

// On a sliced-like file: the features' times add up to the total, and so do
// the layers' and the moves'; shares of the total add up to 100 %.
void TestGcodeViews::timesAddUp()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sphere.gcode"));
    zelttest::GcodeSphere shape;
    shape.radius = 8;
    QVERIFY(zelttest::writeGcodeSphere(path, shape) > 0);
    GcodeReader r;
    QString error;
    QVERIFY2(r.readFile(path, &error), qPrintable(error));
    const GcodeReader::Summary &s = r.summary();
    QVERIFY(s.seconds > 60);
    double features = 0, shares = 0;
    for (double t : s.featureSeconds) {
        features += t;
        shares += t / s.seconds * 100;
    }
    QVERIFY(std::fabs(features - s.seconds) < 1e-9 * s.seconds);
    QVERIFY(std::fabs(shares - 100) < 0.1);
    double layers = 0;
    for (const GcodeReader::Layer &l : r.layers())
        layers += l.seconds;
    QVERIFY(std::fabs(layers - s.seconds) < 1e-9 * s.seconds);
    double moves = 0;
    for (qfloat16 t : r.moveTimes())
        moves += double(float(t));
    QVERIFY(std::fabs(moves - s.seconds) < 1e-3 * s.seconds);
    QVERIFY(s.featureSeconds[GcodeReader::Fill] > 0 && s.featureSeconds[GcodeReader::WallOuter] > 0
            && s.featureSeconds[GcodeReader::Travel] > 0);
}

ZELT_TEST_GUILESS_MAIN(TestGcodeViews)
#include "tst_gcodeviews.moc"
