/*
 * Runs SliceRun from request to outcome against a shell script that takes the engine's place, and
 * tests the calculations around it: the adhesion margin of a profile, the fit of a box on the bed,
 * the extent of finished G-code and the splitting of engine output into lines. An environment
 * variable picks what the script does, so a test sets it before it starts a run. The tests share
 * one temporary folder, which is also the current directory, and one box model.
 */
#include <QtTest>

#include "support/testmain.h"

#include "gcodecheck.h"
#include "placement.h"
#include "profilevalues.h"
#include "slicerun.h"
#include "stlcontainor.h"

namespace {

// Writes what its mode says to the -o path (the 21st argument) and reports.
const char *const fakeEngine = R"(#!/bin/sh
out="${21}"
good() {
  printf ';FLAVOR:Marlin\n;LAYER_COUNT:2\nG90\nM82\nG92 E0\n;LAYER:0\nG0 X10 Y10 Z0.3\nG1 X20 Y10 E1\n;LAYER:1\nG1 X20 Y20 Z0.5 E2\n' > "$out"
}
case "$FAKE_ENGINE_MODE" in
good)     good
          printf 'Print time: 3723\r\nFilament: 4115\r\n' >&2 ;;
outside)  printf ';LAYER:0\nG1 X10 Y10 Z0.3\nG1 X212.5 Y10 E1\n' > "$out"
          printf 'Print time: 60\r\nFilament: 100\r\n' >&2 ;;
tall)     printf ';LAYER:0\nG1 X10 Y10 Z0.3\nG1 X20 Y10 Z170 E1\n' > "$out"
          printf 'Print time: 60\r\nFilament: 100\r\n' >&2 ;;
empty)    printf ';LAYER_COUNT:0\nG28\n' > "$out"
          printf 'Print time: 0\r\nFilament: 0\r\n' >&2 ;;
nowrite)  printf 'Print time: 60\r\nFilament: 100\r\n' >&2 ;;
soon)     good
          printf 'Print time: soon\r\nFilament: 100\r\n' >&2 ;;
negative) good
          printf 'Print time: 60\r\nFilament: -100\r\n' >&2 ;;
reason)   printf 'some engine noise\nCuraEngine_ZELT.exe: profile/x:3: bad value for speed_wall_0: -10 (0 .. 500)\n' >&2
          echo 'kind: bad-profile'
          exit 2 ;;
warned)   good
          printf 'CuraEngine_ZELT.exe warning: material_flow = 5 (usually 50 to 150)\n' >&2
          printf 'Print time: 3723\r\nFilament: 4115\r\n' >&2 ;;
endless)  good
          head -c 3000000 /dev/zero | tr '\000' 'a' >&2
          printf 'Print time: 60\r\nFilament: 100\r\n' >&2 ;;
esac
exit 0
)";

} // namespace

// Qt Test calls the private slots in the order of their declaration, a function with a _data()
// partner once per row. init() runs before each such call, initTestCase() once before them all. A
// new test can thus count on the folder, script, profile and box, but not on a mode or offset set
// by an earlier one.
class TestSliceRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void adhesion_data();
    void adhesion();
    void placement_data();
    void placement();
    void gcodeExtent_data();
    void gcodeExtent();
    void outcome_data();
    void outcome();
    void refusedBeforeEngine_data();
    void refusedBeforeEngine();
    void endlessLineStaysBounded();

private:
    SliceRequest request() const;
    // Deleted together with the test object. As the current directory it is where the relative
    // file names in the tests and the absolute paths of request() meet.
    QTemporaryDir work;
    StlContainor box; // 20 x 20 x 20 mm, normalized
};

void TestSliceRun::initTestCase()
{
    QVERIFY(work.isValid());
    QVERIFY(QDir::setCurrent(work.path()));
    QFile engine(work.filePath(QStringLiteral("fake-engine")));
    QVERIFY(engine.open(QIODevice::WriteOnly));
    engine.write(fakeEngine);
    // Closing writes out what QFile still buffers, so the script is whole before a run. The
    // execute bit then lets it start as a program through its #! line.
    engine.close();
    engine.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile profile(QStringLiteral("profile"));
    QVERIFY(profile.open(QIODevice::WriteOnly));
    // By these values alone the skirt reaches 3 + 2 * 0.4 = 3.8 mm beyond the model. The first row
    // of refusedBeforeEngine_data() expects a figure built on this profile, so a change here
    // changes that message.
    profile.write("adhesion_type = skirt\nskirt_gap = 3\nskirt_line_count = 2\nline_width = 0.4\n");
    profile.close();

    for (int i = 0; i < 12; ++i)
        box.facets.append(Facet());
    // Two opposite corners are enough for the bounds. Facet 0 gets corners 0, 1, 0 and facet 1
    // gets 1, 0, 1, so each facet spans the full 20 mm on every axis but has no area. The script
    // does not read the model, so its surface plays no part in the outcome.
    const QVector3D corners[2] = {{-10, -10, 0}, {10, 10, 20}};
    for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 3; ++k)
            box.facets[i].vertices[k] = corners[(i + k) % 2];
}

void TestSliceRun::init()
{
    box.offset = QVector3D();
    QFile::remove(QStringLiteral("out.gcode"));
    qputenv("FAKE_ENGINE_MODE", "good");
}

// Describes a run that succeeds as long as the box lies at offset zero and the script is in its
// good mode. It is built anew on each call, so a test can change single fields without affecting
// the others.
SliceRequest TestSliceRun::request() const
{
    SliceRequest r;
    r.profilePath = work.filePath(QStringLiteral("profile"));
    r.volume = BuildVolume::forMachine(2); // T5: 180 x 160 x 160
    r.gcodePath = work.filePath(QStringLiteral("out.gcode"));
    r.modelPath = work.filePath(QStringLiteral("model/temp.stl"));
    r.engine = work.filePath(QStringLiteral("fake-engine"));
    return r;
}

void TestSliceRun::adhesion_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<bool>("raft");
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("mm");
    // The margin is how far the adhesion reaches beyond the model. For a skirt this is the gap
    // plus its lines: 3 + 2 * 0.4 = 3.8.
    QTest::newRow("skirt") << QByteArray(
        "adhesion_type = skirt\nskirt_gap = 3\nskirt_line_count = 2\n"
        "skirt_brim_line_width = 0.4\n")
                           << false << int(AdhesionMargin::Skirt) << 3.8;
    // The factor is a percentage: 0.5 * 1.2 = 0.6 mm per line. The gap is not in the profile and
    // counts as 3 mm, so 3 + 1 * 0.6 = 3.6.
    QTest::newRow("skirt, first layer wider")
        << QByteArray("adhesion_type = skirt\nskirt_line_count = 1\nline_width = 0.5\n"
                      "initial_layer_line_width_factor = 120\n")
        << false << int(AdhesionMargin::Skirt) << 3.6;
    // Laid in whole lines, as the engine does: 13 lines of 0.4 mm.
    QTest::newRow("brim width") << QByteArray("adhesion_type = brim\nbrim_width = 5\n") << false
                                << int(AdhesionMargin::Brim) << 5.2;
    // A line count needs no rounding: 10 * 0.4 = 4.0, with 0.4 mm as the width the profile leaves
    // out.
    QTest::newRow("brim lines") << QByteArray("adhesion_type = brim\nbrim_line_count = 10\n")
                                << false << int(AdhesionMargin::Brim) << 4.0;
    QTest::newRow("engine default is a brim")
        << QByteArray() << false << int(AdhesionMargin::Brim) << 8.0;
    // The switch wins over the skirt in the profile, and raft_margin is taken as it stands.
    QTest::newRow("raft switch") << QByteArray("adhesion_type = skirt\nraft_margin = 10\n") << true
                                 << int(AdhesionMargin::Raft) << 10.0;
    // Only the switch makes a raft. Without it the margin is that of a skirt with default values,
    // one line after the gap: 3 + 0.4 = 3.4.
    QTest::newRow("raft profile without the switch is a skirt")
        << QByteArray("adhesion_type = raft\n") << false << int(AdhesionMargin::Skirt) << 3.4;
    QTest::newRow("none") << QByteArray("adhesion_type = none\n") << false
                          << int(AdhesionMargin::None) << 0.0;
}

void TestSliceRun::adhesion()
{
    QFETCH(QByteArray, profile);
    QFETCH(bool, raft);
    QFile file(QStringLiteral("adhesion-profile"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(profile);
    file.close();
    ProfileValues values;
    QVERIFY(values.load(file.fileName()));
    const AdhesionMargin margin = adhesionMargin(values, raft);
    QTEST(int(margin.kind), "kind");
    QFETCH(double, mm);
    // Sums such as 3 + 2 * 0.4 are not exact in binary, hence the tolerance.
    QVERIFY2(qAbs(margin.mm - mm) < 1e-9, qPrintable(QString::number(margin.mm)));
}

void TestSliceRun::placement_data()
{
    QTest::addColumn<QVector3D>("size");
    QTest::addColumn<QVector3D>("offset");
    QTest::addColumn<double>("margin"); // a skirt this wide
    QTest::addColumn<int>("machine");
    QTest::addColumn<QString>("problem"); // a part of the message, empty: fits
    // Offsets count from the centre of the bed: T5 (machine 2) reaches from -90 to 90 in X and -80
    // to 80 in Y, T3 (machine 1) from -145 to 145 and -115 to 115.
    QTest::newRow("centred") << QVector3D(20, 20, 20) << QVector3D() << 3.8 << 2 << "";
    // 76.2 + 10 + 3.8 = 90, and touching the edge still counts as fitting. In the next row the sum
    // is 92.
    QTest::newRow("skirt exactly at the edge")
        << QVector3D(20, 20, 20) << QVector3D(90 - 13.8f, 0, 0) << 3.8 << 2 << "";
    QTest::newRow("skirt 2 mm past the right edge")
        << QVector3D(20, 20, 20) << QVector3D(90 - 11.8f, 0, 0) << 3.8 << 2
        << "在X方向超出平台 2.0 mm，请将模型向内移动 2.0 mm";
    // The box itself is inside, but its skirt is not: -133 - 10 - 3.8 = -146.8 in X and -103 - 10
    // - 3.8 = -116.8 in Y, each 1.8 mm past the edge.
    QTest::newRow("box 2 mm from the T3 corner")
        << QVector3D(20, 20, 20) << QVector3D(-145 + 12, -115 + 12, 0) << 3.8 << 1
        << "请将模型向内移动 1.8 mm";
    QTest::newRow("half past the front edge, no margin")
        << QVector3D(20, 20, 20) << QVector3D(0, -80, 0) << 0.0 << 2
        << "模型在Y方向超出平台 10.0 mm";
    // No move can help a model wider than the bed, so the message gives the excess, 300 - 290 =
    // 10, and not a distance to move.
    QTest::newRow("300 mm wide on T3")
        << QVector3D(300, 20, 20) << QVector3D() << 0.0 << 1 << "模型在X方向比平台宽 10.0 mm";
    QTest::newRow("250 mm tall on T3")
        << QVector3D(20, 20, 250) << QVector3D() << 0.0 << 1 << "Z方向超出机器高度 50.0 mm";
    // The margin counts on both sides: 200 + 2 * 3.8 - 180 = 27.6.
    QTest::newRow("200 mm on T5") << QVector3D(200, 20, 20) << QVector3D() << 3.8 << 2
                                  << "比平台宽 27.6 mm";
    // The box spans Z from -20 to 0. A top that just touches the platform leaves nothing above it,
    // so this counts as entirely below.
    QTest::newRow("below the platform")
        << QVector3D(20, 20, 20) << QVector3D(0, 0, -20) << 3.8 << 2 << "完全位于平台以下";
    QTest::newRow("scaled to nothing")
        << QVector3D(0, 0, 0) << QVector3D() << 3.8 << 2 << "没有可打印的体积";
}

void TestSliceRun::placement()
{
    QFETCH(QVector3D, size);
    QFETCH(QVector3D, offset);
    QFETCH(double, margin);
    QFETCH(int, machine);
    QFETCH(QString, problem);
    Placement p;
    p.boundsMin = QVector3D(-size.x() / 2, -size.y() / 2, 0);
    p.boundsMax = QVector3D(size.x() / 2, size.y() / 2, size.z());
    p.offset = offset;
    AdhesionMargin m;
    // A margin of 0 stands for no adhesion at all, so the row at the front edge expects a message
    // about the model alone, without a skirt.
    m.kind = margin > 0 ? AdhesionMargin::Skirt : AdhesionMargin::None;
    m.mm = margin;
    const QString got = placementProblem(p, m, BuildVolume::forMachine(machine));
    // contains() is true for an empty string, so a row that should fit needs a check of its own.
    if (problem.isEmpty())
        QVERIFY2(got.isEmpty(), qPrintable(got));
    else
        QVERIFY2(got.contains(problem), qPrintable(got));
}

void TestSliceRun::gcodeExtent_data()
{
    QTest::addColumn<QByteArray>("gcode");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<int>("layers");
    // Puts the nozzle inside the bed with absolute positions, so only what a row appends can leave
    // the machine. G-code counts from the corner of the bed, X from 0 to 180 and Y from 0 to 160,
    // unlike the centred offsets of placement_data().
    const QByteArray head = "G90\nM82\nG92 E0\n;LAYER:0\nG0 X10 Y10 Z0.3\n";
    QTest::newRow("inside") << head + "G1 X170 Y150 E5\n;LAYER:1\nG1 Z0.5 X20 E6\n"
                            << "" << 2;
    QTest::newRow("X past the edge") << head + "G1 X192.5 Y150 E5\n"
                                     << "在X方向超出机器 12.5 mm" << 1;
    // G1 X60 names no Y, so it extrudes at the Y163 the travel left behind: 163 - 160 = 3.
    QTest::newRow("travel past the back") << head + "G0 X50 Y163\nG1 X60 E5\n"
                                          << "在Y方向超出机器 3.0 mm" << 1;
    QTest::newRow("extruding above the machine") << head + "G1 X50 Z161 E5\n"
                                                 << "在Z方向超出机器 1.0 mm" << 1;
    // After G91 the 15 is a distance: 170 + 15 = 185, which is 5 past the edge. Read as a position
    // it would lie inside, so this row fails if the change of mode is missed.
    QTest::newRow("relative moves leave the bed") << head + "G1 X170 E1\nG91\nG1 X15 E1\nG90\n"
                                                  << "在X方向超出机器 5.0 mm" << 1;
    // The nozzle ends at 160 + 5 = 165, above the machine, but E-1 pulls filament back instead of
    // printing.
    QTest::newRow("a lift after the print is no fault")
        << head + "G1 X50 Z160 E5\nG91\nG1 Z5 E-1\nG90\n"
        << "" << 1;
    // No move carries an E value, and ;LAYER_COUNT: must not be counted as a ;LAYER: line.
    QTest::newRow("nothing printed")
        << QByteArray(";LAYER_COUNT:0\nG28\nG1 X10 Y10 Z5\n") << "没有可打印的内容" << 0;
    QTest::newRow("negative X") << head + "G1 X-0.5 E5\n"
                                << "在X方向超出机器 0.5 mm" << 1;
}

void TestSliceRun::gcodeExtent()
{
    QFETCH(QByteArray, gcode);
    QFETCH(QString, problem);
    QFile file(QStringLiteral("extent.gcode"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(gcode);
    file.close();
    const GcodeCheck check = checkGcode(file.fileName(), BuildVolume::forMachine(2));
    if (problem.isEmpty())
        QVERIFY2(check.problem.isEmpty(), qPrintable(check.problem));
    else
        QVERIFY2(check.problem.contains(problem), qPrintable(check.problem));
    // The layer count is checked for refused G-code too, where the rows expect the layers up to
    // the fault.
    QTEST(check.layers, "layers");
}

void TestSliceRun::outcome_data()
{
    // The mode names a branch of the script. The box lies centred and fits, so each failure here
    // arises after the engine was started: from its exit, its report or its G-code.
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("reason"); // a part of it; of the estimate for a success
    QTest::addColumn<QString>("kind"); // of a failure
    QTest::newRow("sound") << QByteArray("good") << true << ""
                           << "";
    QTest::newRow("sound, with a value outside its usual range")
        << QByteArray("warned") << true << "material_flow = 5 (usually 50 to 150)"
        << "";
    // 212.5 - 180 = 32.5; for the row after it, 170 - 160 = 10.
    QTest::newRow("G-code leaves the T5 bed")
        << QByteArray("outside") << false << "在X方向超出机器 32.5 mm"
        << "outside-volume";
    QTest::newRow("G-code above the T5 height")
        << QByteArray("tall") << false << "在Z方向超出机器 10.0 mm"
        << "outside-volume";
    QTest::newRow("nothing printed") << QByteArray("empty") << false << "没有可打印的内容"
                                     << "prints-nothing";
    // The script reports a valid time and exits with 0. The older file that outcome() put at the
    // path must not pass for its result.
    QTest::newRow("report but no G-code written")
        << QByteArray("nowrite") << false << "没有写出G代码文件"
        << "engine-failed";
    // The G-code is good in this row and the next, yet a report without a usable time and filament
    // length fails the run. Both faults give the same message.
    QTest::newRow("print time not a number") << QByteArray("soon") << false << "有效的打印时间"
                                             << "engine-failed";
    QTest::newRow("negative filament") << QByteArray("negative") << false << "有效的打印时间"
                                       << "engine-failed";
    // The reason is the error line behind the wrapper's name, not the noise before it. The kind
    // comes from the line on standard output.
    QTest::newRow("the wrapper's reason and kind")
        << QByteArray("reason") << false
        << "profile/x:3: bad value for speed_wall_0: -10 (0 .. 500)"
        << "bad-profile";
}

void TestSliceRun::outcome()
{
    QFETCH(QByteArray, mode);
    QFETCH(bool, ok);
    QFETCH(QString, reason);
    // The engine inherits the environment as it is when the process starts, so this must come
    // before start().
    qputenv("FAKE_ENGINE_MODE", mode);
    // An earlier file that a refused result must leave as it was.
    const QByteArray previous = "; the user's earlier G-code\n";
    {
        // The block closes the file, and so writes it out, before its permissions and time are
        // set. A later write would renew the time.
        QFile old(QStringLiteral("out.gcode"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(previous);
    }
    QFile::setPermissions(QStringLiteral("out.gcode"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    // Older than the run, so that a file the engine did not touch is seen as such.
    QFile old(QStringLiteral("out.gcode"));
    // setFileTime() needs an open file. ReadWrite keeps the contents, where WriteOnly would empty
    // them.
    QVERIFY(old.open(QIODevice::ReadWrite));
    old.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
    old.close();

    SliceRun run;
    // Connected before start() so that no signal is missed. wait() below sees only signals that
    // arrive while it runs, so the run has to finish after start() has returned.
    QSignalSpy finished(&run, &SliceRun::finished);
    QSignalSpy succeeded(&run, &SliceRun::succeeded);
    QVERIFY2(run.start(box, request()), qPrintable(run.refusal()));
    QVERIFY(run.isRunning());
    QVERIFY(finished.wait(20000));
    QVERIFY(!run.isRunning());
    const SliceOutcome &o = run.outcome();
    QCOMPARE(o.succeeded(), ok);
    QCOMPARE(succeeded.count(), ok ? 1 : 0);
    QFile out(QStringLiteral("out.gcode"));
    QVERIFY(out.open(QIODevice::ReadOnly));
    if (ok) {
        // Both successful modes report the same figures: 3723 s is 3600 + 2 * 60 + 3, and 4115 mm
        // of filament at 3 g per metre weighs 4.115 * 3 = 12.345 g.
        QCOMPARE(o.printTimeText, QStringLiteral("01h:02m:03s"));
        QCOMPARE(o.weight, 12.345f);
        QCOMPARE(o.layers, 2);
        QCOMPARE(succeeded.at(0).at(0).toString(), request().gcodePath);
        QVERIFY(out.readAll() != previous);
        // The window shows the warnings beside the estimate.
        QVERIFY2(o.estimateText().contains(reason), qPrintable(o.estimateText()));
        QCOMPARE(o.kind, QString());
    } else {
        QVERIFY2(o.reason.contains(reason), qPrintable(o.reason));
        QTEST(o.kind, "kind");
        QCOMPARE(out.readAll(), previous);
        // Masked to the bits for others: they could read the earlier file but not write it, and a
        // failed run must not change that.
        QCOMPARE(out.permissions() & (QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions(QFile::ReadOther));
    }
}

void TestSliceRun::refusedBeforeEngine_data()
{
    QTest::addColumn<QVector3D>("offset");
    QTest::addColumn<QString>("gcode");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("reason");
    // The box ends at 85 + 10 = 95, 5 mm past the edge at 90. The other 4.2 mm are the gap and
    // three lines, 3 + 3 * 0.4, one line more than the profile asks for.
    QTest::newRow("outside the T5 volume")
        << QVector3D(85, 0, 0) << "out.gcode"
        << "profile"
        // The skirt lengthened to its minimal length, as the engine lays it.
        << "模型连同裙边在X方向超出平台 9.2 mm，请将模型向内移动 9.2 mm";
    QTest::newRow("no such output folder") << QVector3D() << "missing/out.gcode"
                                           << "profile"
                                           << "不存在";
    QTest::newRow("output is a folder") << QVector3D() << "model"
                                        << "profile"
                                        << "是一个文件夹";
    QTest::newRow("no profile") << QVector3D() << "out.gcode"
                                << "no-such-profile"
                                << "无法读取切片配置文件";
}

void TestSliceRun::refusedBeforeEngine()
{
    QFETCH(QVector3D, offset);
    QFETCH(QString, gcode);
    QFETCH(QString, profile);
    QFETCH(QString, reason);
    // One row names this folder as its output. With any older temp.stl gone, the check below shows
    // whether start() wrote the model.
    QDir().mkpath(QStringLiteral("model"));
    QFile::remove(QStringLiteral("model/temp.stl"));
    box.offset = offset;
    SliceRequest r = request();
    r.gcodePath = work.filePath(gcode);
    r.profilePath = work.filePath(profile);
    SliceRun run;
    QSignalSpy finished(&run, &SliceRun::finished);
    // A refusal is the return value of start() itself. No process runs, no file appears and
    // finished is not emitted, so a caller must not wait for the signal.
    QVERIFY(!run.start(box, r));
    QVERIFY2(run.refusal().contains(reason), qPrintable(run.refusal()));
    QVERIFY(!run.isRunning());
    QCOMPARE(run.process()->state(), QProcess::NotRunning);
    QVERIFY(!QFile::exists(QStringLiteral("model/temp.stl")));
    QVERIFY(!QFile::exists(QStringLiteral("out.gcode")));
    QCOMPARE(finished.count(), 0);
}

void TestSliceRun::endlessLineStaysBounded()
{
    // Three megabytes without a line feed: the log keeps a bounded part of
    // the line, and the report after it is still read.
    EngineLines lines(100);
    QByteArray logged;
    // The line grows over many calls, 50 bytes and then 300 * 10000, so the bound has to hold
    // across calls and not just within one block.
    logged += lines.feed(QByteArray(50, 'a'));
    for (int i = 0; i < 300; ++i)
        logged += lines.feed(QByteArray(10000, 'b'));
    // One block with the end of the long line, a complete line ending in CR LF, and a tail without
    // a line end that is still open when finish() is called.
    logged += lines.feed("c\nCuraEngine_ZELT.exe: the reason\r\nnext");
    logged += lines.finish();
    // Leaves room for the 100 bytes kept, the note on the bytes left out and the short lines that
    // follow.
    QVERIFY2(logged.size() < 400, logged.constData());
    QVERIFY(logged.contains("bytes left out"));
    QCOMPARE(lines.reason(), QStringLiteral("the reason"));

    // The script sends no line feed between its 3000000 bytes and the print time, so the time
    // stands at the end of the endless line. The run can succeed only if it is found there.
    qputenv("FAKE_ENGINE_MODE", "endless");
    SliceRun run;
    QSignalSpy finished(&run, &SliceRun::finished);
    QVERIFY(run.start(box, request()));
    QVERIFY(finished.wait(20000));
    QVERIFY2(run.outcome().succeeded(), qPrintable(run.outcome().reason));
}

// The class is declared in a source file and not in a header, so the moc output has to be included
// here, after the declaration.
ZELT_TEST_GUILESS_MAIN(TestSliceRun)
#include "tst_slicerun.moc"
