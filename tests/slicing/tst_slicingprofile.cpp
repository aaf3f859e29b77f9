/*
 * Checks the profile reader and the adhesion calculations against tables of rows. QtTest runs each
 * test slot once per row added by the slot of the same name ending in _data, and QFETCH picks the
 * values by column name, so names and types must agree on both sides. The placement rows use a
 * fixed margin instead of a computed one, so the two calculations are tested apart.
 */
#include <QtTest>

#include "slicingprofile.h"
#include "support/testmain.h"

// The profile reading and the adhesion margin that the application and the
// engine wrapper share.
class TestSlicingProfile : public QObject
{
    Q_OBJECT

private slots:
    void readsLines_data();
    void readsLines();
    void margin_data();
    void margin();
    void placement_data();
    void placement();
};

void TestSlicingProfile::readsLines_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value"); // null: the read fails
    QTest::addColumn<int>("line");
    QTest::newRow("plain") << QByteArray("layer_height = 0.2\n") << "layer_height"
                           << "0.2" << 1;
    QTest::newRow("comment after the value")
        << QByteArray("# header\n\ninfill_pattern = lines # straight\n") << "infill_pattern"
        << "lines" << 3;
    // The doubled backslashes put the two-character sequences \# and \n into the file. The reader
    // must turn them into a hash and a line feed, keep the text after the semicolon and drop the
    // CR LF ending.
    QTest::newRow("escaped hash and line feed")
        << QByteArray("machine_start_gcode = M117 \\#1\\nG28 ;home\r\n") << "machine_start_gcode"
        << "M117 #1\nG28 ;home" << 1;
    // "" gives an empty but non-null QString, so this row expects a successful read; QString()
    // would make it a failure row.
    QTest::newRow("empty value") << QByteArray("machine_end_gcode =\n") << "machine_end_gcode"
                                 << "" << 1;
    QTest::newRow("no equals sign")
        << QByteArray("\nlayer_height 0.2\n") << QString() << QString() << 2;
    QTest::newRow("only a comment before the equals sign")
        << QByteArray("# = 3\n#x\n = 3\n") << QString() << QString() << 3;
}

void TestSlicingProfile::readsLines()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(int, line);
    QTemporaryDir dir;
    QFile file(dir.filePath("profile"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing flushes QFile's buffer, so the reader finds the whole content on disk.
    file.close();
    QVector<ProfileEntry> entries;
    QString error;
    const bool ok = readProfileFile(file.fileName(), &entries, &error);
    // Failure rows end here without looking at their key. The error must name the line counted
    // from 1, blank and comment lines included.
    if (value.isNull()) {
        QVERIFY(!ok);
        QCOMPARE(error,
                 QStringLiteral("%1:%2: expected key = value").arg(file.fileName()).arg(line));
        return;
    }
    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].key, key);
    QCOMPARE(entries[0].value, value);
    QCOMPARE(entries[0].line, line);
}

void TestSlicingProfile::margin_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<bool>("raft");
    QTest::addColumn<double>("perimeter");
    QTest::addColumn<double>("margin");
    QTest::addColumn<QString>("kind");
    const QVariantMap shipped {{"adhesion_type", "skirt"},
                               {"skirt_gap", "3"},
                               {"skirt_line_count", "2"},
                               {"skirt_brim_line_width", "0.4"}};
    // The gap plus two lines gives 3 + 2 × 0.4 = 3.8. Two loops around a 200 mm perimeter already
    // exceed 400 mm, so no third is added; the next row gets one, hence 3 + 3 × 0.4 = 4.2.
    QTest::newRow("skirt, long enough") << shipped << false << 200.0 << 3.8 << "skirt";
    // Two loops around a 20 mm cube are 203 mm: the engine adds a third
    // to reach 250 mm.
    QTest::newRow("skirt, lengthened to the minimum") << shipped << false << 80.0 << 4.2 << "skirt";
    QTest::newRow("raft from the dialog wins") << shipped << true << 80.0 << 15.0 << "raft";
    QVariantMap raftProfile = shipped;
    raftProfile["adhesion_type"] = "raft";
    QTest::newRow("a profile's raft is a skirt without the dialog's")
        << raftProfile << false << 200.0 << 3.8 << "skirt";
    // The engine's defaults: a brim of 8 mm in whole lines of our nozzle.
    QTest::newRow("empty profile: brim") << QVariantMap() << false << 80.0 << 8.0 << "brim";
    // 5 / 0.6 is 8.33 lines, rounded up to 9, and 9 × 0.6 = 5.4.
    QTest::newRow("brim in whole lines")
        << QVariantMap {{"adhesion_type", "brim"}, {"brim_width", "5"}, {"line_width", "0.6"}}
        << false << 200.0 << 5.4 << "brim";
    QTest::newRow("none") << QVariantMap {{"adhesion_type", "none"}} << false << 80.0 << 0.0 << "";
}

void TestSlicingProfile::margin()
{
    QFETCH(QVariantMap, settings);
    QFETCH(bool, raft);
    QFETCH(double, perimeter);
    QFETCH(double, margin);
    QFETCH(QString, kind);
    QHash<QString, QString> s;
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
        s.insert(it.key(), it.value().toString());
    QCOMPARE(adhesionKind(s, raft), kind);
    // An absolute tolerance, because sums such as 3 + 2 × 0.4 need not be exact in binary and the
    // "none" row expects 0, where a relative one would allow no deviation.
    QVERIFY2(qAbs(adhesionMargin(s, raft, perimeter) - margin) < 1e-9,
             qPrintable(QString::number(adhesionMargin(s, raft, perimeter))));
}

void TestSlicingProfile::placement_data()
{
    QTest::addColumn<double>("minX");
    QTest::addColumn<double>("minY");
    QTest::addColumn<double>("size");
    QTest::addColumn<QString>("problem");
    QTest::newRow("inside with room") << 10.0 << 10.0 << 20.0 << QString();
    QTest::newRow("exactly at the margin") << 4.0 << 4.0 << 20.0 << QString();
    QTest::newRow("2 mm from the corner")
        << 2.0 << 2.0 << 20.0
        << "the skirt leaves the bed: move the model inward by 2.0 mm along X and 2.0 mm along Y";
    // 275.05 + 20 + 4 = 299.05 lies 9.05 mm past the 290 mm edge. The text must say 9.1, as a move
    // of 9.0 would still leave 0.05 mm outside. Y spans 96 to 124 with the margin and fits, so it
    // is not mentioned.
    QTest::newRow("past the far edge")
        << 275.05 << 100.0 << 20.0
        << "the skirt leaves the bed: move the model inward by 9.1 mm along X";
    // 225 + 2 × 4 = 233 fits the 290 mm side but not the 230 mm one.
    QTest::newRow("no move helps")
        << 0.0 << 0.0 << 225.0
        << "the model with its skirt is 233.0 x 233.0 mm, too large for the 290 x 230 mm bed";
}

void TestSlicingProfile::placement()
{
    QFETCH(double, minX);
    QFETCH(double, minY);
    QFETCH(double, size);
    QFETCH(QString, problem);
    const PlatformFootprint f {minX, minY, minX + size, minY + size};
    // The bed size and the 4 mm margin are fixed here, and the numbers in the expected texts
    // follow from them.
    QCOMPARE(adhesionPlacementProblem(f, 290, 230, 4, QStringLiteral("skirt")), problem);
}

ZELT_TEST_GUILESS_MAIN(TestSlicingProfile)
#include "tst_slicingprofile.moc"
