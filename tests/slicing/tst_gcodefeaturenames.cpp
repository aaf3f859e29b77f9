/*
 * Checks how GcodeReader interprets the comment lines of different slicers: the feature a comment
 * gives to the extrusion after it, and the print time, filament length and weight that the text
 * states. Qt Test fills a table from each _data function, then runs the function of the same name
 * once per row. Feature rows are wrapped in a tiny program and read. Figure rows go both through
 * GcodeFigures::fromText and through a reader fed in small chunks, and both results must match the
 * row.
 */
#include "support/testmain.h"
#include <QtTest>

#include "gcodefigures.h"
#include "gcodereader.h"

// What other slicers' files say: their feature names, and the print time
// and filament their headers state.
class TestGcodeFeatureNames : public QObject
{
    Q_OBJECT

private slots:
    void featureNames_data();
    void featureNames();
    void statedFigures_data();
    void statedFigures();
};

// addColumn and QFETCH pass values through QVariant, which needs this declaration for an enum of
// our own. It has to stand before the first use below.
Q_DECLARE_METATYPE(GcodeReader::Feature)

void TestGcodeFeatureNames::featureNames_data()
{
    QTest::addColumn<QByteArray>("comment"); // the whole comment line
    QTest::addColumn<GcodeReader::Feature>("feature");
    const struct
    {
        const char *line;
        GcodeReader::Feature feature;
    } rows[] = {
        {";TYPE:WALL-OUTER", GcodeReader::WallOuter},
        {";TYPE:SKIN", GcodeReader::Skin},
        {";TYPE:External perimeter", GcodeReader::WallOuter},
        {";TYPE:Overhang perimeter", GcodeReader::WallOuter},
        {";TYPE:Perimeter", GcodeReader::WallInner},
        {";TYPE:Gap fill", GcodeReader::WallInner},
        {";TYPE:Solid infill", GcodeReader::Skin},
        {";TYPE:Top solid infill", GcodeReader::Skin},
        {";TYPE:Bridge infill", GcodeReader::Skin},
        {";TYPE:Internal infill", GcodeReader::Fill},
        {";TYPE:Support material", GcodeReader::Support},
        {";TYPE:Support material interface", GcodeReader::SupportInterface},
        {";TYPE:Skirt/Brim", GcodeReader::Skirt},
        {";TYPE:Wipe tower", GcodeReader::PrimeTower},
        {";TYPE:Outer wall", GcodeReader::WallOuter},
        {";TYPE:Inner wall", GcodeReader::WallInner},
        {";TYPE:Sparse infill", GcodeReader::Fill},
        {";TYPE:Internal solid infill", GcodeReader::Skin},
        {";TYPE:Top surface", GcodeReader::Skin},
        {";TYPE:Bottom surface", GcodeReader::Skin},
        {"; FEATURE: Outer wall", GcodeReader::WallOuter},
        {"; feature outer perimeter", GcodeReader::WallOuter},
        {"; feature inner perimeter", GcodeReader::WallInner},
        {"; feature infill", GcodeReader::Fill},
        {"; feature solid layer", GcodeReader::Skin},
        {"; feature skirt", GcodeReader::Skirt},
        {";TYPE:OUTER WALL", GcodeReader::WallOuter},
        {";TYPE:Custom", GcodeReader::OtherExtrusion},
        {";TYPE:Something new", GcodeReader::OtherExtrusion},
        {";TYPE:", GcodeReader::OtherExtrusion},
    };
    // The comment line doubles as the row's name, so a failure shows the exact spelling that was
    // misread.
    for (const auto &r : rows)
        QTest::newRow(r.line) << QByteArray(r.line) << r.feature;
}

// A name we know becomes our kind; one we do not is still drawn, as a
// neutral extrusion.
void TestGcodeFeatureNames::featureNames()
{
    QFETCH(QByteArray, comment);
    QFETCH(GcodeReader::Feature, feature);
    // The comment sits between the travel and the single extruding move, so that move takes its
    // feature. The \r\n after it checks that a carriage return does not become part of the name.
    const QByteArray gcode = ";LAYER:0\nG0 X0 Y0 Z0.2\n" + comment + "\r\nG1 X10 E1\n";
    GcodeReader r;
    r.readAll(gcode.constData(), gcode.size());
    QCOMPARE(r.summary().extrusionMoves, qint64(1));
    // A vertex carries the feature of the move that ends there, so the last one belongs to G1 X10
    // E1.
    QCOMPARE(r.features().back(), feature);
}

void TestGcodeFeatureNames::statedFigures_data()
{
    QTest::addColumn<QByteArray>("gcode");
    QTest::addColumn<double>("seconds"); // -1 for none
    QTest::addColumn<double>("filamentMm");
    QTest::addColumn<double>("grams");

    // The length is stated in metres here, so 4.115m must come out as 4115 mm.
    QTest::newRow("Cura") << QByteArray(";FLAVOR:Marlin\n;TIME:3723\n;Filament used: 4.115m\n")
                          << 3723.0 << 4115.0 << -1.0;
    QTest::newRow("Cura, two extruders")
        << QByteArray(";TIME:60\n;Filament used: 1.5m, 0m\n") << 60.0 << 1500.0 << -1.0;
    // Zero filament alone does not void a time: 6666 beside 0m gives none, while 120 beside 0m,
    // further down, stays 120 s.
    QTest::newRow("the engine's placeholders")
        << QByteArray(";TIME:6666\n;Filament used: 0m\n;Layer height: 0.1\n") << -1.0 << -1.0
        << -1.0;
    // The normal mode's 1h 2m 3s (3600 + 120 + 3 = 3723 s) must win although the silent mode's
    // time comes after it. The cm3 line must not be taken for a length or a weight.
    QTest::newRow("PrusaSlicer, at the end") << QByteArray(
        "G1 X1\n; filament used [mm] = 1234.56\n; filament used [cm3] = 2.97\n"
        "; filament used [g] = 3.68\n; estimated printing time (normal mode) = 1h 2m 3s\n"
        "; estimated printing time (silent mode) = 1h 5m 0s\n")
                                             << 3723.0 << 1234.56 << 3.68;
    // One day is 86400 s, plus 10 s.
    QTest::newRow("PrusaSlicer, days")
        << QByteArray("; estimated printing time (normal mode) = 1d 0h 0m 10s\n") << 86410.0 << -1.0
        << -1.0;
    // Two totals are stated and the later one is expected: 2h 3s, with no minutes part, is 7200 +
    // 3 = 7203 s. The model time on the first line is not the total.
    QTest::newRow("OrcaSlicer / Bambu Studio header") << QByteArray(
        "; HEADER_BLOCK_START\n; model printing time: 1h 0m 0s; total estimated time: 1h 2m 3s\n"
        "; total estimated time: 2h 3s\n; filament used [mm] = 100\n")
                                                      << 7203.0 << 100.0 << -1.0;
    // The units in brackets repeat the same amounts, so the values before them, in mm and g, are
    // the ones to take.
    QTest::newRow("Simplify3D") << QByteArray(
        ";   Build time: 1 hours 2 minutes\n;   Filament length: 5051.1 mm (5.05 m)\n"
        ";   Plastic weight: 15.06 g (0.03 lb)\n")
                                << 3720.0 << 5051.1 << 15.06;
    QTest::newRow("negative") << QByteArray(";TIME:-5\n;Filament used: -1m\n") << -1.0 << -1.0
                              << -1.0;
    // Common number parsers accept nan and inf as doubles, so parsing without an error is not
    // enough to accept a figure.
    QTest::newRow("not numbers") << QByteArray(
        ";TIME:nan\n;Filament used: inf\n; filament used [g] = nan\n")
                                 << -1.0 << -1.0 << -1.0;
    // These parse as finite numbers, so it takes an upper limit to turn them down.
    QTest::newRow("absurd") << QByteArray(";TIME:999999999999\n; filament used [mm] = 1e99\n"
                                          "; filament used [g] = 99999999999\n")
                            << -1.0 << -1.0 << -1.0;
    QTest::newRow("zero filament, real time")
        << QByteArray(";TIME:120\n;Filament used: 0m\n") << 120.0 << -1.0 << -1.0;
    QTest::newRow("garbled time") << QByteArray("; estimated printing time (normal mode) = soon\n")
                                  << -1.0 << -1.0 << -1.0;
    QTest::newRow("none") << QByteArray(";FLAVOR:Marlin\nG1 X1\n") << -1.0 << -1.0 << -1.0;
}

// The header's own figures, from the text alone and through the reader;
// nonsense gives none.
void TestGcodeFeatureNames::statedFigures()
{
    QFETCH(QByteArray, gcode);
    QFETCH(double, seconds);
    QFETCH(double, filamentMm);
    QFETCH(double, grams);
    GcodeReader r;
    // Has to come before readAll, which does the splitting. A line such as ;Filament used: 4.115m
    // is longer than 16 bytes and so spans chunks.
    r.setChunkBytes(16); // figures in several chunks
    r.readAll(gcode.constData(), gcode.size());
    for (const GcodeFigures &f : {GcodeFigures::fromText(gcode), r.summary().stated}) {
        // Presence is compared first: a -1 in the row means that the figure must be absent, and
        // its value is then not looked at.
        QCOMPARE(f.hasSeconds(), seconds >= 0);
        QCOMPARE(f.hasFilament(), filamentMm >= 0);
        QCOMPARE(f.hasGrams(), grams >= 0);
        if (f.hasSeconds())
            QCOMPARE(f.seconds, seconds);
        // Metres times 1000 need not be exact in binary, hence the relative comparison. It suits
        // these rows because an expected figure is above zero whenever there is one.
        if (f.hasFilament())
            QVERIFY(qFuzzyCompare(f.filamentMm, filamentMm));
        if (f.hasGrams())
            QVERIFY(qFuzzyCompare(f.filamentGrams, grams));
    }
}

ZELT_TEST_GUILESS_MAIN(TestGcodeFeatureNames)
#include "tst_gcodefeaturenames.moc"
