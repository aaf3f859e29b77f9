/*
 * Drives the wrapper program as a separate process, inside a temporary directory that is also the
 * current directory, and judges it by exit code, standard error and the G-code left in out.gcode.
 * Each case writes a profile under profile/, builds the argument list with arguments() and starts
 * the program through run() or its own QProcess. Where the engine's real output is not the point,
 * ZELT_CURAENGINE names a small shell script from writeScript() that leaves a marker, records its
 * arguments, prints canned G-code or fails. The cases share the directory, the model file and the
 * environment; init() puts the model back and removes old results before each data row.
 */
#include "support/enginearguments.h"
#include "support/processes.h"
#include "support/testmain.h"
#include <QtTest>

#include <csignal>
#include <unistd.h>

#include "slicerun.h"
#include "stlcontainor.h"
#include "testmodels.h"

// Runs CuraEngine_ZELT.exe itself: its checks of the command line and the
// profile, the real slice, the report, the header and the engine's lifetime.
namespace {

// Replaces the whole content of the file. A failed open is ignored here, so a bad path shows up
// later, as a comparison that does not match.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

// Gives a marker text for a file that cannot be opened, so that a comparison tells a vanished file
// from an empty one and prints which it was.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

using zelttest::engineArguments;
using zelttest::EngineLine;

// Qt Test runs the private slots in the order they are declared here. A slot ending in _data fills
// the table for the slot of the same name, which then runs once per row. The class is declared in
// a .cpp file with Q_OBJECT, so the generated .moc file has to be included at the end of the file.
class TestEngineWrapper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void rejectsCommandLine_data();
    void rejectsCommandLine();
    void rejectsProfile_data();
    void rejectsProfile();
    void refusesWhatCannotPrint_data();
    void refusesWhatCannotPrint();
    void profileGapsFollowOurPrinter_data();
    void profileGapsFollowOurPrinter();
    void derivedSettings_data();
    void derivedSettings();
    void refusesBadGcode_data();
    void refusesBadGcode();
    void replacesOutputKeepingSetup();
    void definitionsExtractFollowsChanges();
    void slicesAndReports();
    void placement_data();
    void placement();
    void parameters_data();
    void parameters();
    void engineFailure_data();
    void engineFailure();
    void reasonAfterProgress_data();
    void reasonAfterProgress();
    void headerFromExtrusionMoves();
    void killedWrapperTakesEngineAlong_data();
    void killedWrapperTakesEngineAlong();
    void edgeValues_data();
    void edgeValues();
    void densityFromSpacing_data();
    void densityFromSpacing();
    void windowAndWrapperAgreeOnMargins_data();
    void windowAndWrapperAgreeOnMargins();

private:
    // Builds a full command line for one slice. Positions, sink, layer and infill spacing are in
    // micrometres: posx 145000 is 145 mm, and the default layer of 200 is 0.2 mm. The temperature
    // is in degrees Celsius.
    QStringList arguments(const QString &profile, const QString &posx, const QString &posy,
                          const QString &sink, bool raft = false, bool support = false,
                          int temperature = 210, int layer = 200, int infill = 2000) const;
    // Returns the exit code of the finished program, -1 if it died abnormally and -1000 if it did
    // not start or finish in time. Tests that accept any failure therefore ask for a code above 0,
    // which rules out both special values.
    int run(const QStringList &args, QByteArray *err, const QProcessEnvironment &env);
    // Returns the full path of the script, ready to be put into ZELT_CURAENGINE, or an empty
    // string if the file could not be opened.
    QString writeScript(const QString &name, const QByteArray &body);

    // Removed with its content when the test object is destroyed, so nothing in it may be left in
    // a state that blocks deletion.
    QTemporaryDir dir;
    QString wrapper;
    // The base environment of each run. Tests copy it and change the copy, so that one test's
    // engine script is not used by the next.
    QProcessEnvironment env;
    QByteArray box20; // the 20 mm cube of model/temp.stl
};

void TestEngineWrapper::initTestCase()
{
    // QSignalSpy stores the arguments of QProcess::finished as QVariants, which needs the exit
    // status enum to be a registered metatype.
    qRegisterMetaType<QProcess::ExitStatus>();
    QVERIFY(dir.isValid());
    // The child processes inherit this directory. Relative names such as profile/job,
    // model/temp.stl, out.gcode and the scripts' engine-ran thus mean the same files for the test,
    // the wrapper and the engine scripts.
    QVERIFY(QDir::setCurrent(dir.path()));
    wrapper = QStringLiteral(ZELT_BINARY_DIR "/tools/CuraEngine_ZELT.exe");
    // Stops here with the path in the message if the program has not been built. Otherwise each
    // later run would fail with -1000 and no hint of the cause.
    QVERIFY2(QFileInfo(wrapper).isExecutable(), qPrintable(wrapper));
    QDir().mkpath(QStringLiteral("profile"));
    QDir().mkpath(QStringLiteral("model"));
    // The name "Normal  Quality" has two spaces, and the same spelling is used wherever the
    // profile is passed on.
    for (const char *name : {"Normal  Quality", "High Quality", "Low Quality"})
        QVERIFY(QFile::copy(QStringLiteral(ZELT_SOURCE_DIR "/resources/profiles/")
                                + QString::fromUtf8(name),
                            QStringLiteral("profile/") + QString::fromUtf8(name)));
    // A 20 mm cube stored away from the origin: placement must use its footprint.
    QVERIFY(writeBoxStl(QStringLiteral("model/temp.stl"), {40, -30, 5}, {60, -10, 25}));
    // The bytes are kept because some tests replace model/temp.stl with other boxes; init() writes
    // them back.
    box20 = readFile(QStringLiteral("model/temp.stl"));
    env = QProcessEnvironment::systemEnvironment();
    // Variables set in the developer's shell must not choose another engine or other definitions
    // for the tests. Tests that want one insert it into their own copy.
    env.remove(QStringLiteral("ZELT_CURAENGINE"));
    env.remove(QStringLiteral("ZELT_CURA_DEFINITIONS"));
    // The definitions extract goes to a cache of this test, not the user's.
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
}

// Runs before each data row, not just once per test. Profiles and scripts are not cleared, so a
// test that reuses a name such as profile/job has to write it again first.
void TestEngineWrapper::init()
{
    // If out.gcode is a symbolic link, this removes the link and leaves its target alone.
    QFile::remove(QStringLiteral("out.gcode"));
    QFile::remove(QStringLiteral("engine-ran"));
    writeFile(QStringLiteral("model/temp.stl"), box20);
}

QStringList TestEngineWrapper::arguments(const QString &profile, const QString &posx,
                                         const QString &posy, const QString &sink, bool raft,
                                         bool support, int temperature, int layer, int infill) const
{
    EngineLine line;
    line.profile = profile;
    line.posx = posx;
    line.posy = posy;
    line.sink = sink;
    line.raft = raft;
    line.support = support;
    line.temperature = temperature;
    line.layerThickness = layer;
    line.infillLineSpacing = infill;
    return engineArguments(line);
}

int TestEngineWrapper::run(const QStringList &args, QByteArray *err,
                           const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(wrapper, args);
    // The limit of four minutes leaves room for a real slice. On a timeout or a failed start *err
    // keeps what it held before, so its text belongs to an earlier run or is empty.
    if (!process.waitForFinished(240000))
        return -1000;
    *err = process.readAllStandardError();
    // exitCode() means nothing after a crash, so the exit status is asked first.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString TestEngineWrapper::writeScript(const QString &name, const QByteArray &body)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    // Opening with WriteOnly truncates, so a test can reuse a script name such as marker-engine
    // and get just the new body.
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write("#!/bin/sh\n" + body + '\n');
    // The file must be closed before it is run: the system can refuse to execute a file that is
    // still open for writing. Closing also flushes the text to disk.
    file.close();
    // Without the execute permission the script could not be started, and a test that expects a
    // failure would pass for the wrong reason.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Each row breaks one thing in a list that is otherwise good, so a refusal can be put down to that
// one change. The indexes are positions in the list from arguments(): 4 is posx, 6 posy, 10 the
// raft flag, 14 the temperature, 16 the layer thickness and 19 the -o.
void TestEngineWrapper::rejectsCommandLine_data()
{
    QTest::addColumn<QStringList>("args");
    const QStringList good = arguments("Normal  Quality", "145000", "115000", "0");
    QTest::newRow("none") << QStringList();
    // Keeps the entries 0 to 20. The output path sits at index 20, so the cut falls right behind
    // it.
    QTest::newRow("one short") << QStringList(good.mid(0, 21));
    QTest::newRow("one more") << (QStringList(good) << "extra");
    QStringList swapped = good;
    // Both values stay well formed and both keys are present; just their order differs. The row
    // passes only if the wrapper checks which key stands at which position.
    swapped.swapItemsAt(4, 6);
    QTest::newRow("posx and posy swapped") << swapped;
    QStringList s = good;
    s[4] = "posx=abc";
    QTest::newRow("posx not a number") << s;
    s = good;
    s[10] = "enableRaft=2";
    QTest::newRow("raft flag 2") << s;
    s = good;
    s[14] = "temperature=hot";
    QTest::newRow("temperature text") << s;
    s = good;
    s[16] = "layerThickness=0";
    QTest::newRow("zero layer") << s;
    s = good;
    s[19] = "-x";
    QTest::newRow("no -o") << s;
    s = good;
    s[0] = "slice";
    QTest::newRow("engine's own syntax") << s;
}

void TestEngineWrapper::rejectsCommandLine()
{
    QFETCH(QStringList, args);
    QProcessEnvironment e = env;
    // The script leaves the file engine-ran in the current directory when it is started. Its
    // absence afterwards shows that the command line was refused before the engine was launched.
    e.insert("ZELT_CURAENGINE", writeScript("marker-engine", "touch engine-ran"));
    QByteArray err;
    const int code = run(args, &err, e);
    QVERIFY2(code > 0, err.constData());
    QVERIFY2(err.startsWith("CuraEngine_ZELT.exe: "), err.constData());
    QVERIFY(err.contains("usage:"));
    QVERIFY(!QFile::exists("engine-ran"));
    QVERIFY(!QFile::exists("out.gcode"));
}

void TestEngineWrapper::rejectsProfile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("unknown key")
        << QByteArray("# comment\n\nlayer_height = 0.2\nlayer_hieght = 0.1\n")
        << QByteArray("profile/broken:4: unknown setting \"layer_hieght\"");
    QTest::newRow("no equals sign")
        << QByteArray("layer_height 0.2\n") << QByteArray("profile/broken:1: expected key = value");
    // Just the file name and line are compared here, not the wording that follows them.
    QTest::newRow("empty key") << QByteArray("= 3\n") << QByteArray("profile/broken:1:");
    // Values the engine cannot use: named with file, line, key and what is allowed.
    QTest::newRow("first layer not a number")
        << QByteArray("layer_height = 0.2\nlayer_height_0 = abc\n")
        << QByteArray("profile/broken:2: bad value \"abc\" for layer_height_0, expected a number "
                      "from 0.001");
    QTest::newRow("first layer zero")
        << QByteArray("layer_height_0 = 0\n")
        << QByteArray("profile/broken:1: bad value \"0\" for layer_height_0, expected a number "
                      "from 0.001");
    QTest::newRow("negative wall speed")
        << QByteArray("speed_wall_0 = -10\n")
        << QByteArray("bad value \"-10\" for speed_wall_0, expected a number from 0.1");
    QTest::newRow("zero infill speed")
        << QByteArray("# slow\nspeed_infill = 0\n")
        << QByteArray("profile/broken:2: bad value \"0\" for speed_infill, expected a number from "
                      "0.1");
    QTest::newRow("unknown infill pattern")
        << QByteArray("infill_pattern = bogus\n")
        << QByteArray("bad value \"bogus\" for infill_pattern, expected one of concentric, cross,");
    // The expected message quotes bogus alone, so the text from the # on has to be cut off before
    // the value is checked and reported.
    QTest::newRow("comment hides a bad value")
        << QByteArray("infill_pattern = bogus # was lines\n")
        << QByteArray("bad value \"bogus\" for infill_pattern");
    QTest::newRow("fractional count")
        << QByteArray("skirt_line_count = 2.5\n")
        << QByteArray("bad value \"2.5\" for skirt_line_count, expected a whole number from 0");
    QTest::newRow("not a yes or no")
        << QByteArray("retraction_enable = maybe\n")
        << QByteArray("bad value \"maybe\" for retraction_enable, expected true or false");
    // The value 3000000 lies above the upper limit of 2000000, while the other numeric rows fail
    // at the lower limit or because they are not a number of the right kind.
    QTest::newRow("machine too large")
        << QByteArray("machine_width = 3000000\n")
        << QByteArray("bad value \"3000000\" for machine_width, expected a number from 0.001 to "
                      "2000000");
}

void TestEngineWrapper::rejectsProfile()
{
    QFETCH(QByteArray, content);
    // Gives the run something to destroy, so the check at the end can tell whether a refused job
    // touched the user's file.
    writeFile("out.gcode", "previous result");
    QFile file("profile/broken");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    QProcessEnvironment e = env;
    e.insert("ZELT_CURAENGINE", writeScript("marker-engine", "touch engine-ran"));
    QByteArray err;
    QCOMPARE(run(arguments("broken", "145000", "115000", "0"), &err, e), 2);
    QFETCH(QByteArray, message);
    QVERIFY2(err.contains(message), err.constData());
    QVERIFY(!err.contains("Print time:"));
    // Checked before the engine starts; the user's file stays as it was.
    QVERIFY(!QFile::exists("engine-ran"));
    QCOMPARE(readFile("out.gcode"), QByteArray("previous result"));

    // A second run, with a profile name that does not exist. run() overwrites err, so the text
    // checked below comes from this run alone.
    QVERIFY(run(arguments("missing", "145000", "115000", "0"), &err, e) > 0);
    QVERIFY2(err.contains("profile/missing"), err.constData());
}

namespace {

// An engine stand-in that writes `body` as its G-code and reports `seconds`.
QByteArray scriptedEngine(const QByteArray &body, int seconds = 321)
{
    // The loop drops arguments until one is left, which is the path of the output file, and the
    // G-code is written there. The body is the format string of the shell's printf: the two
    // characters \n in it become a line end, and it must hold no % and no single quote. The time
    // and the 1000 mm^3 of filament go to standard error, in the form the wrapper reads as the
    // engine's report.
    return "while [ $# -gt 1 ]; do shift; done\nprintf '" + body + "' > \"$1\"\n"
        + "echo 'Print time (s): " + QByteArray::number(seconds) + "' >&2\n"
        + "echo 'Filament (mm^3): 1000' >&2";
}

// Enough filament for the 20 mm cube at 1 % infill (80 mm^3, 33 mm of 1.75 mm).
const QByteArray fineGcode = ";FLAVOR:Marlin\\n;TIME:6666\\n;Filament used: 0m\\n"
                             ";MINX:2.14748e+06\\n;MAXX:-2.14748e+06\\n\\n;LAYER:0\\nG92 E0\\n"
                             "G0 X5 Y5 Z0.3\\nG1 X15 Y5 E20\\nG1 X15 Y25 E40\\nM84\\n";

// The largest F of the extruding moves, read by this test itself.
double maxExtrudingFeed(const QByteArray &gcode)
{
    // Feed and E carry over from line to line, as in G-code: after "G1 F1200 X5 E1" a plain "G1 X9
    // E2" still runs at 1200. E values are read as absolute positions, so a move extrudes when its
    // E is larger than the last one.
    double feed = 0, maxFeed = 0, e = 0;
    for (const QByteArray &raw : gcode.split('\n')) {
        // Drops the comment first, so that words in it beginning with F, E, X or Y are not read as
        // values.
        const QByteArray line = raw.left(raw.indexOf(';') < 0 ? raw.size() : raw.indexOf(';'));
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.isEmpty() || (words[0] != "G0" && words[0] != "G1" && words[0] != "G92"))
            continue;
        double ne = e;
        bool hasE = false, hasXY = false;
        for (const QByteArray &w : words) {
            // A feed given on a travel move is remembered too, because a later extruding move
            // without its own F inherits it.
            if (w.startsWith('F') && words[0] != "G92")
                feed = w.mid(1).toDouble();
            if (w.startsWith('E')) {
                ne = w.mid(1).toDouble();
                hasE = true;
            }
            hasXY = hasXY || w.startsWith('X') || w.startsWith('Y');
        }
        // A move counts if it goes sideways and pushes filament. Retracting and priming, which
        // move E alone, are left out because they run at their own speed; G92 sets the E position
        // without moving.
        if (words[0] != "G92" && hasE && hasXY && ne > e)
            maxFeed = qMax(maxFeed, feed);
        // Updated for G92 as well. After "G92 E0" the next move is measured from 0, otherwise the
        // extrusion after a reset would look like a retraction.
        if (hasE)
            e = ne;
    }
    return maxFeed;
}

// The highest E position on a G1 line. It stands for the total length pushed as long as E counts
// up through the whole file, since G92 resets are not added up here.
double maxE(const QByteArray &gcode)
{
    double m = 0;
    for (const QByteArray &raw : gcode.split('\n'))
        if (raw.startsWith("G1 "))
            for (const QByteArray &w :
                 raw.left(raw.indexOf(';') < 0 ? raw.size() : raw.indexOf(';'))
                     .simplified()
                     .split(' '))
                if (w.startsWith('E'))
                    m = qMax(m, w.mid(1).toDouble());
    return m;
}

} // namespace

void TestEngineWrapper::refusesWhatCannotPrint_data()
{
    QTest::addColumn<QByteArray>("profileExtra"); // appended to "Normal  Quality"
    QTest::addColumn<QVector<double>>("low"); // QVector3D needs a GUI application
    QTest::addColumn<QVector<double>>("high");
    QTest::addColumn<QString>("posx");
    QTest::addColumn<QString>("posy");
    QTest::addColumn<QString>("sink");
    QTest::addColumn<bool>("raft");
    QTest::addColumn<QStringList>("machine");
    QTest::addColumn<QByteArray>("reason");
    // A 20 mm cube from the origin. The stored position does not matter, because posx and posy
    // give the centre of the footprint on the bed.
    const QVector<double> o {0, 0, 0}, cube {20, 20, 20};
    // Left empty, so no machine size is passed; the messages of these rows show that the wrapper
    // then works with a bed of 290 x 230 mm and a height of 200 mm.
    const QStringList t3;
    const QStringList t5
        = {"-s", "machineWidth=180", "-s", "machineDepth=160", "-s", "machineHeight=160"};
    const QStringList custom
        = {"-s", "machineWidth=100", "-s", "machineDepth=100", "-s", "machineHeight=100"};
    QTest::newRow("zero infill speed")
        << QByteArray("speed_infill = 0\n") << o << cube << "145000"
        << "115000"
        << "0" << false << t3 << QByteArray("bad value \"0\" for speed_infill");
    QTest::newRow("unknown infill pattern")
        << QByteArray("infill_pattern = bogus\n") << o << cube << "145000"
        << "115000"
        << "0" << false << t3 << QByteArray("bad value \"bogus\" for infill_pattern");
    // Sunk by 20 mm, the full height of the cube, so its top ends level with the platform and
    // nothing is left to print.
    QTest::newRow("below the platform")
        << QByteArray() << o << cube << "145000"
        << "115000"
        << "20000" << false << t3 << QByteArray("below the platform");
    // Both corners are the same point, which gives a box of no size in any direction.
    QTest::newRow("scaled to 0") << QByteArray() << QVector<double> {5, 5, 5}
                                 << QVector<double> {5, 5, 5} << "145000"
                                 << "115000"
                                 << "0" << false << t3 << QByteArray("the model is flat");
    // Passes the placement check, but no layer is left above the platform:
    // the G-code check refuses the engine's empty result.
    QTest::newRow("a sliver above the platform")
        << QByteArray() << o << cube << "145000"
        << "115000"
        << "19950" << false << t3 << QByteArray("the G-code prints nothing");
    // The centre is on the edge at 290 mm, so the cube reaches 300 mm, 10 mm too far. The skirt
    // takes another 4.2 mm, which makes the 14.2 mm of the message.
    QTest::newRow("half past the X edge")
        << QByteArray() << o << cube << "290000"
        << "115000"
        << "0" << false << t3
        << QByteArray("the skirt leaves the bed: move the model inward by 14.2 mm along X");
    QTest::newRow("300 mm wide on T3")
        << QByteArray() << o << QVector<double> {300, 20, 20} << "145000"
        << "115000"
        << "0" << false << t3 << QByteArray("too large for the 290 x 230 mm bed");
    QTest::newRow("250 mm tall on T3")
        << QByteArray() << o << QVector<double> {20, 20, 250} << "145000"
        << "115000"
        << "0" << false << t3
        << QByteArray("the model reaches 250 mm, above the machine's height of 200 mm");
    QTest::newRow("200 mm on T5") << QByteArray() << o << QVector<double> {200, 20, 20} << "90000"
                                  << "80000"
                                  << "0" << false << t5
                                  << QByteArray("too large for the 180 x 160 mm bed");
    // The cube reaches from 165 to 185 mm. That is 5 mm past the bed of 180 mm, and with 4.2 mm
    // for the skirt the distance is 9.2 mm.
    QTest::newRow("past the edge of T5, fine on T3")
        << QByteArray() << o << cube << "175000"
        << "80000"
        << "0" << false << t5 << QByteArray("move the model inward by 9.2 mm along X");
    QTest::newRow("120 mm tall on a custom 100 mm machine")
        << QByteArray() << o << QVector<double> {20, 20, 120} << "50000"
        << "50000"
        << "0" << false << custom << QByteArray("above the machine's height of 100 mm");
    // Inside the platform, but the adhesion around it is not.
    QTest::newRow("skirt, 2 mm from the corner")
        << QByteArray() << o << cube << "12000"
        << "12000"
        << "0" << false << t3
        << QByteArray("the skirt leaves the bed: move the model inward by 2.2 mm along X and "
                      "2.2 mm along Y");
    // The cube starts 5 mm from the left edge and the brim needs 8 mm, so 3 mm are missing. The
    // two lines added to the profile choose the brim and its width.
    QTest::newRow("brim, 5 mm from the edge")
        << QByteArray("adhesion_type = brim\nbrim_width = 8\n") << o << cube << "15000"
        << "115000"
        << "0" << false << t3
        << QByteArray("the brim leaves the bed: move the model inward by 3.0 mm along X");
    // The cube starts 10 mm from the front edge; a missing distance of 5 mm means that the raft
    // reaches 15 mm beyond the model. The raft comes from the command line flag here, not from the
    // profile.
    QTest::newRow("raft, 10 mm from the edge")
        << QByteArray() << o << cube << "145000"
        << "20000"
        << "0" << true << t3
        << QByteArray("the raft leaves the bed: move the model inward by 5.0 mm along Y");
}

void TestEngineWrapper::refusesWhatCannotPrint()
{
    QFETCH(QByteArray, profileExtra);
    QFETCH(QVector<double>, low);
    QFETCH(QVector<double>, high);
    QFETCH(QString, posx);
    QFETCH(QString, posy);
    QFETCH(QString, sink);
    QFETCH(bool, raft);
    QFETCH(QStringList, machine);
    QFETCH(QByteArray, reason);
    // The line end in between keeps the first added setting on a line of its own, even if the
    // copied profile does not end with one.
    writeFile("profile/job", readFile("profile/Normal  Quality") + '\n' + profileExtra);
    QVERIFY(writeBoxStl(QStringLiteral("model/temp.stl"), QVector3D(low[0], low[1], low[2]),
                        QVector3D(high[0], high[1], high[2])));
    // The length is given because the text holds a zero byte, at which a plain literal would end:
    // 15 characters, the line end, the zero byte and 6 more make 23. The comparison below thus
    // covers binary content too.
    const QByteArray previous("previous result\n\0binary", 23);
    writeFile("out.gcode", previous);

    // The real engine: every refusal comes from the wrapper's own checks.
    QByteArray err;
    const int code = run(arguments("job", posx, posy, sink, raft) + machine, &err, env);
    QCOMPARE(code, 2);
    QVERIFY2(err.contains("CuraEngine_ZELT.exe: ") && err.contains(reason), err.constData());
    // The last message has to be a single line that ends the stream: from its prefix on there may
    // be just one line end, the final one.
    QVERIFY2(err.endsWith('\n')
                 && err.mid(err.lastIndexOf("CuraEngine_ZELT.exe: ")).count('\n') == 1,
             err.constData());
    QVERIFY(!err.contains("Print time:"));
    // "!:" is the message that closes a complete run, so a refused job must not show it.
    QVERIFY(!err.contains("!:"));
    QCOMPARE(readFile("out.gcode"), previous);
    // The pattern and the Hidden flag also catch a temporary file whose name is built around
    // out.gcode, with a leading dot or a suffix.
    QCOMPARE(QDir(dir.path()).entryList({"*out.gcode*"}, QDir::Files | QDir::Hidden),
             QStringList({"out.gcode"}));
}

void TestEngineWrapper::profileGapsFollowOurPrinter_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<double>("maxFeed"); // mm/min of extruding moves; 0: not checked
    // Nothing given: our 1.75 mm filament, not the engine's 2.85 mm, so the
    // G-code pushes the filament length the report names.
    QTest::newRow("empty profile") << QByteArray() << 0.0;
    // Infill, wall, skin and first-layer speeds derive from speed_print.
    QTest::newRow("only speed_print") << QByteArray("speed_print = 20\n") << 20.0 * 60;
    // With the comment left in, "25 # gentle" would not be a number and "lines # straight" not a
    // pattern, and the run would be refused instead of exiting with 0.
    QTest::newRow("comment after a value")
        << QByteArray("speed_print = 25 # gentle\ninfill_pattern = lines # straight\n")
        << 25.0 * 60;
}

void TestEngineWrapper::profileGapsFollowOurPrinter()
{
    QFETCH(QByteArray, profile);
    QFETCH(double, maxFeed);
    writeFile("profile/job", profile);
    QByteArray err;
    QCOMPARE(run(arguments("job", "145000", "115000", "0"), &err, env), 0);
    const QByteArray gcode = readFile("out.gcode");
    const int at = err.indexOf("Filament: ");
    QVERIFY2(at > 0, err.constData());
    // The number begins 10 characters on, after "Filament: ", and ends at the carriage return of
    // the same line.
    const double reported = err.mid(at + 10, err.indexOf('\r', at) - at - 10).toDouble();
    QVERIFY(reported > 0);
    const double pushed = maxE(gcode);
    // Compares what the printer will push with what the user is told. A wrong diameter cannot hide
    // in the 3 %: the same volume in 2.85 mm filament is about 2.65 times shorter than in 1.75 mm.
    QVERIFY2(qAbs(pushed - reported) < 0.03 * reported,
             qPrintable(QStringLiteral("E %1 for %2 mm").arg(pushed).arg(reported)));
    if (maxFeed > 0) {
        const double feed = maxExtrudingFeed(gcode);
        // The feed has to be above 0 because a file in which no extruding move with a feed was
        // found would otherwise meet the upper limit without proving anything. The 0.5 allows for
        // rounding.
        QVERIFY2(feed > 0 && feed <= maxFeed + 0.5, qPrintable(QString::number(feed)));
    }
}

// Expected settings are written as key=value, just as they appear among the engine's arguments. An
// empty perMesh list means that the row checks the global part alone.
void TestEngineWrapper::derivedSettings_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QStringList>("global"); // settings before -e0
    QTest::addColumn<QStringList>("perMesh"); // settings after -l
    QTest::newRow("speeds from speed_print")
        << QByteArray("speed_print = 40\n")
        << QStringList {"speed_infill=40",  "speed_wall=20",      "speed_wall_0=20",
                        "speed_wall_x=40",  "speed_topbottom=20", "speed_support=40",
                        "speed_layer_0=20", "skirt_brim_speed=20"}
        << QStringList {"material_diameter=1.75", "machine_nozzle_size=0.4"};
    // The widths follow the nozzle one to one, while the minimal travel for a retraction is twice
    // the nozzle: 2 x 0.6 = 1.2.
    QTest::newRow("line widths from the nozzle")
        << QByteArray("machine_nozzle_size = 0.6\n")
        << QStringList {"line_width=0.6",           "wall_line_width_0=0.6",
                        "infill_line_width=0.6",    "skin_line_width=0.6",
                        "support_line_width=0.6",   "skirt_brim_line_width=0.6",
                        "retraction_min_travel=1.2"}
        << QStringList {"machine_nozzle_size=0.6", "material_diameter=1.75"};
    // Thicknesses become counts: 1.2 mm of wall in lines of 0.4 mm gives 3, and 1 mm of skin in
    // layers of 0.2 mm, the default of arguments(), gives 5.
    QTest::newRow("wall and skin layers from thicknesses")
        << QByteArray("wall_thickness = 1.2\ntop_bottom_thickness = 1\n")
        << QStringList {"wall_line_count=3", "top_layers=5", "bottom_layers=5"} << QStringList();
    QTest::newRow("spiralize") << QByteArray("magic_spiralize = true\n")
                               << QStringList {"wall_line_count=1", "speed_travel=60"}
                               << QStringList();
    // The profile's speed_infill replaces the derived one, but speed_support still follows
    // speed_print and stays at 40.
    QTest::newRow("the profile's own value stays")
        << QByteArray("speed_print = 40\nspeed_infill = 55\n")
        << QStringList {"speed_infill=55", "speed_support=40"} << QStringList();
}

void TestEngineWrapper::derivedSettings()
{
    QFETCH(QByteArray, profile);
    QFETCH(QStringList, global);
    QFETCH(QStringList, perMesh);
    writeFile("profile/job", profile);
    const QString recorded = dir.filePath("recorded-args");
    // A recording left by the previous row would be read as this run's if the engine were not
    // started at all.
    QFile::remove(recorded);
    QProcessEnvironment e = env;
    // Stands in for the engine and writes each argument followed by a zero byte, so spaces and
    // line ends inside an argument survive. It then exits with 1, which is why the run below has
    // to fail; the recording is complete by that time.
    e.insert("ZELT_CURAENGINE",
             writeScript("recorder",
                         "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > "
                             + QFile::encodeName(recorded) + "\nexit 1"));
    QByteArray err;
    QVERIFY(run(arguments("job", "145000", "115000", "0"), &err, e) > 0);
    QStringList args;
    for (const QByteArray &a : readFile(recorded).split('\0'))
        args << QString::fromUtf8(a);
    const int extruder = args.indexOf("-e0");
    const int mesh = args.indexOf("-l");
    // indexOf() gives -1 for a missing marker, so this also proves that both are there. They split
    // the list into three ranges: global settings before -e0, those of the extruder up to -l, and
    // those of the mesh after it.
    QVERIFY(extruder > 0 && mesh > extruder);
    // The last value given wins, as in the engine.
    const auto valueIn = [&args](int from, int to, const QString &key) {
        QString value;
        for (int i = from; i < to; ++i)
            if (args[i].startsWith(key + '='))
                value = args[i].mid(key.size() + 1);
        return value;
    };
    for (const QString &kv : global) {
        const QString key = kv.left(kv.indexOf('='));
        // A setting that was not passed gives an empty value, so the failure message shows the key
        // with nothing behind the equals sign.
        QCOMPARE(key + '=' + valueIn(0, extruder, key), kv);
    }
    for (const QString &kv : perMesh) {
        const QString key = kv.left(kv.indexOf('='));
        // The same value is wanted in the extruder's range and in the mesh's range, so that
        // neither is left with a different one.
        QCOMPARE(key + '=' + valueIn(extruder, mesh, key), kv);
        QCOMPARE(key + '=' + valueIn(mesh, args.size(), key), kv);
    }
}

void TestEngineWrapper::refusesBadGcode_data()
{
    QTest::addColumn<QByteArray>("gcode");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QByteArray>("reason");
    // The last move is a travel move without E, so the bounds of the bed apply to the head's whole
    // path, not just to printed lines: 292.5 - 290 = 2.5 mm.
    QTest::newRow("head past the bed")
        << QByteArray(";LAYER:0\\nG0 X5 Y5 Z0.3\\nG1 X15 Y5 E1\\nG0 X292.5 Y20\\n") << 321
        << QByteArray("leaves the 290 x 230 mm bed: move the model inward by 2.5 mm along X");
    QTest::newRow("below the front edge")
        << QByteArray(";LAYER:0\\nG0 X5 Y5 Z0.3\\nG1 X15 Y-2 E1\\n") << 321
        << QByteArray("move the model inward by 2.0 mm along Y");
    // The head first travels up to 201 mm and then extrudes there, 1 mm above the height of 200
    // mm.
    QTest::newRow("printing above the machine")
        << QByteArray(";LAYER:0\\nG0 X5 Y5 Z0.3\\nG1 X15 Y5 E1\\nG0 Z201\\nG1 X5 E2\\n") << 321
        << QByteArray("prints up to 201.0 mm, above the machine's height of 200 mm");
    QTest::newRow("no extrusion") << QByteArray(";LAYER:0\\nG0 X5 Y5 Z0.3\\nG0 X15 Y5\\n") << 321
                                  << QByteArray("the G-code prints nothing");
    // The G-code itself is good in this row; the reported time of 0 seconds alone has to cause the
    // refusal.
    QTest::newRow("zero time") << fineGcode << 0 << QByteArray("the G-code prints nothing");
}

void TestEngineWrapper::refusesBadGcode()
{
    QFETCH(QByteArray, gcode);
    QFETCH(int, seconds);
    QFETCH(QByteArray, reason);
    writeFile("out.gcode", "previous result");
    QProcessEnvironment e = env;
    // The cube stands in the middle of the bed, so the checks before slicing pass and the refusal
    // has to come from reading the engine's G-code.
    e.insert("ZELT_CURAENGINE", writeScript("gcode-engine", scriptedEngine(gcode, seconds)));
    QByteArray err;
    QCOMPARE(run(arguments("Normal  Quality", "145000", "115000", "0"), &err, e), 2);
    QVERIFY2(err.contains("CuraEngine_ZELT.exe: ") && err.contains(reason), err.constData());
    QVERIFY(!err.contains("Print time:"));
    QCOMPARE(readFile("out.gcode"), QByteArray("previous result"));
}

void TestEngineWrapper::replacesOutputKeepingSetup()
{
    QProcessEnvironment e = env;
    e.insert("ZELT_CURAENGINE", writeScript("fine-engine", scriptedEngine(fineGcode)));
    QByteArray err;

    // A link is followed: its target gets the G-code, the link stays.
    QDir().mkpath("sd");
    writeFile("sd/part.gcode", "old");
    // Read for the group but nothing for others: a pattern that can be told from the owner-only
    // mode that temporary files usually get.
    QVERIFY(QFile::setPermissions("sd/part.gcode",
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QVERIFY(QFile::link("sd/part.gcode", "out.gcode"));
    QCOMPARE(run(arguments("Normal  Quality", "145000", "115000", "0"), &err, e), 0);
    QVERIFY(QFileInfo("out.gcode").isSymLink());
    QVERIFY2(readFile("sd/part.gcode").startsWith(";FLAVOR:Marlin\n;TIME:321\n"),
             readFile("sd/part.gcode").constData());
    // ...and keeps the permissions the user gave it.
    QCOMPARE(QFile::permissions("sd/part.gcode") & 0x7077, // owner, group, others
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // A temporary file left in the folder of the link's target would show up here, beside
    // part.gcode.
    QCOMPARE(QDir("sd").entryList(QDir::Files | QDir::Hidden), QStringList({"part.gcode"}));
    QFile::remove("out.gcode");

    // An output that cannot be written is refused before the engine starts.
    QProcessEnvironment marker = env;
    marker.insert("ZELT_CURAENGINE", writeScript("marker-engine", "touch engine-ran"));
    QStringList args = arguments("Normal  Quality", "145000", "115000", "0");
    // Index 20 of the argument list is the output path.
    args[20] = "no-such-folder/out.gcode";
    QCOMPARE(run(args, &err, marker), 2);
    QVERIFY2(err.contains("cannot write no-such-folder/out.gcode"), err.constData());
    QVERIFY(!QFile::exists("engine-ran"));

    // A folder that takes no new file: a writable file in it is overwritten.
    // (root may write anywhere, so only an ordinary user sees this case.)
    if (::geteuid() != 0) {
        QDir().mkpath("locked");
        writeFile("locked/out.gcode", "old");
        // Without write permission on the folder no file can be created in it or renamed into it,
        // so the new G-code has to be written into the existing file.
        QVERIFY(QFile::setPermissions("locked", QFile::ReadOwner | QFile::ExeOwner));
        args[20] = "locked/out.gcode";
        const int code = run(args, &err, e);
        // Given back before the result is compared. A failing QCOMPARE leaves the function at
        // once, and the temporary directory could then not be removed.
        QFile::setPermissions("locked", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(code, 0);
        QVERIFY(readFile("locked/out.gcode").startsWith(";FLAVOR:Marlin\n"));
    }
}

void TestEngineWrapper::definitionsExtractFollowsChanges()
{
    // A private copy of the definitions and of the extract cache.
    const QString defs = dir.filePath("defs");
    QDir().mkpath(defs);
    for (const char *name : {"fdmprinter.def.json", "fdmextruder.def.json"})
        QVERIFY(QFile::copy(QStringLiteral(ZELT_CURA_DEFINITIONS "/") + QLatin1String(name),
                            defs + QLatin1Char('/') + QLatin1String(name)));
    QProcessEnvironment e = env;
    e.insert("ZELT_CURA_DEFINITIONS", defs);
    e.insert("XDG_CACHE_HOME", dir.filePath("cache-defs"));
    // The engine script ignores its settings, so the outcome of these runs depends on how the
    // wrapper reads the definitions.
    e.insert("ZELT_CURAENGINE", writeScript("fine-engine", scriptedEngine(fineGcode)));
    writeFile("profile/job", "speed_infill = 40\n");
    QByteArray err;
    QCOMPARE(run(arguments("job", "145000", "115000", "0"), &err, e), 0);
    // The same job again with unchanged definitions: the folder must still hold a single file, so
    // the second run made no extract of its own.
    QCOMPARE(run(arguments("job", "145000", "115000", "0"), &err, e), 0);
    QCOMPARE(QDir(dir.filePath("cache-defs/zelt")).entryList(QDir::Files).size(), 1);

    // The definitions change: the extract made from the old ones is not used.
    QByteArray printer = readFile(defs + "/fdmprinter.def.json");
    QVERIFY(printer.contains("\"speed_infill\":"));
    // Renaming the key makes the profile's speed_infill unknown. An extract of the old definitions
    // would still know it, so an exit code of 0 here would mean that stale data was used.
    printer.replace("\"speed_infill\":", "\"speed_infill_renamed\":");
    writeFile(defs + "/fdmprinter.def.json", printer);
    QCOMPARE(run(arguments("job", "145000", "115000", "0"), &err, e), 2);
    QVERIFY2(err.contains("profile/job:1: unknown setting \"speed_infill\""), err.constData());

    // A damaged extract is read as missing.
    const QString extract = dir.filePath("cache-defs/zelt/")
        + QDir(dir.filePath("cache-defs/zelt")).entryList(QDir::Files).value(0);
    QByteArray damaged = readFile(extract);
    // Cuts the file in half, as an interrupted write might. The definitions still carry the
    // renamed key, so the right result is the same refusal as before, not an error about the
    // cache.
    damaged.truncate(damaged.size() / 2);
    writeFile(extract, damaged);
    QCOMPARE(run(arguments("job", "145000", "115000", "0"), &err, e), 2);
    QVERIFY2(err.contains("unknown setting \"speed_infill\""), err.constData());
}

void TestEngineWrapper::slicesAndReports()
{
    QProcess process;
    process.setProcessEnvironment(env);
    QList<QByteArray> chunks;
    // Standard error is collected piece by piece while the wrapper runs, as a window would receive
    // it. The checks below work on the joined text, so it does not matter where the pieces were
    // split.
    connect(&process, &QProcess::readyReadStandardError, this,
            [&] { chunks << process.readAllStandardError(); });
    process.start(wrapper, arguments("Normal  Quality", "145000", "115000", "0"));
    QVERIFY(process.waitForStarted());
    // No events are handled between the start and this line other than by waitForStarted(), and
    // the signal is then awaited in the event loop of wait().
    QSignalSpy finished(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    QVERIFY(finished.wait(240000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);

    // Progress messages are fixed-width, in order, and the run ends with "!:".
    const QByteArray all = chunks.join();
    const int report = all.indexOf("Print time: ");
    QVERIFY2(report > 0, all.constData());
    const QByteArray progress = all.left(report);
    // Each progress message takes 22 bytes: the exclamation mark, the digit and 20 more. A
    // remainder would mean that a message was cut or that other text got in between.
    QCOMPARE(progress.size() % 22, 0);
    int lastDigit = -1;
    for (int i = 0; i < progress.size(); i += 22) {
        QCOMPARE(progress.at(i), '!');
        // The step runs from 0 to 10. The character after '9' is ':', so "!:" stands for step 10
        // and a plain subtraction covers it.
        const int digit = progress.at(i + 1) - '0';
        QVERIFY(digit >= 0 && digit <= 10);
        QVERIFY(digit >= lastDigit);
        lastDigit = digit;
    }
    QCOMPARE(lastDigit, 10);

    // The report: seconds, millimetres and grams, CR LF each, last in the stream.
    const QRegularExpression form(
        QStringLiteral("^Print time: (\\d+)\r\nFilament: ([0-9.]+)\r\nWeight: ([0-9.]+)\r\n$"));
    const QRegularExpressionMatch m = form.match(QString::fromUtf8(all.mid(report)));
    QVERIFY2(m.hasMatch(), all.mid(report).constData());

    QFile out("out.gcode");
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray gcode = out.readAll();
    QCOMPARE(gcodeHeaderValue(gcode, "TIME:"), m.captured(1));
    // The header gives metres with the unit attached, as in 0.415752m, so the last character is
    // taken off before the conversion. Multiplied by 1000 it has to match the millimetres of the
    // report.
    const double filamentM = gcodeHeaderValue(gcode, "Filament used:").chopped(1).toDouble();
    QVERIFY(filamentM > 0);
    QVERIFY(qAbs(filamentM * 1000 - m.captured(2).toDouble()) < 1.0);
    // 6666 and 2.14748e+06 are placeholders in the engine's header, and none of them may be left
    // in the finished file.
    QVERIFY(!gcode.contains(";TIME:6666"));
    QVERIFY(!gcode.contains("2.14748e+06"));
    const ExtrusionBounds b = extrusionBounds(gcode);
    // Makes sure that the bounds come from a real print; with no moves found, comparing them would
    // prove little.
    QVERIFY(b.moves > 100);
    QVERIFY(qAbs(gcodeHeaderValue(gcode, "MINX:").toDouble() - b.minX) < 0.01);
    QVERIFY(qAbs(gcodeHeaderValue(gcode, "MAXX:").toDouble() - b.maxX) < 0.01);
    QVERIFY(qAbs(gcodeHeaderValue(gcode, "MINY:").toDouble() - b.minY) < 0.01);
    QVERIFY(qAbs(gcodeHeaderValue(gcode, "MAXY:").toDouble() - b.maxY) < 0.01);
    QVERIFY(qAbs(gcodeHeaderValue(gcode, "MAXZ:").toDouble() - b.maxZ) < 0.01);
    // 20 mm of cube with a 1.75 mm filament at 20 % infill: metres, not millimetres.
    QVERIFY2(filamentM > 0.5 && filamentM < 5, qPrintable(QString::number(filamentM)));
    // No temporary file is left beside the G-code.
    QCOMPARE(QDir(dir.path()).entryList({"*out.gcode*"}, QDir::Files | QDir::Hidden),
             QStringList({"out.gcode"}));
}

void TestEngineWrapper::placement_data()
{
    QTest::addColumn<QString>("posx");
    QTest::addColumn<QString>("posy");
    QTest::addColumn<QString>("sink");
    QTest::addColumn<double>("centreX");
    QTest::addColumn<double>("centreY");
    QTest::addColumn<double>("top");
    QTest::newRow("platform centre") << "145000"
                                     << "115000"
                                     << "0" << 145.0 << 115.0 << 20.0;
    QTest::newRow("moved by 10, -5") << "155000"
                                     << "110000"
                                     << "0" << 155.0 << 110.0 << 20.0;
    QTest::newRow("fractional") << "132500"
                                << "157346"
                                << "0" << 132.5 << 157.346 << 20.0;
    // A sink of 2000 is 2 mm, so the 20 mm cube ends at 18 mm while its position on the bed stays
    // the same.
    QTest::newRow("sunk by 2 mm") << "145000"
                                  << "115000"
                                  << "2000" << 145.0 << 115.0 << 18.0;
}

void TestEngineWrapper::placement()
{
    QFETCH(QString, posx);
    QFETCH(QString, posy);
    QFETCH(QString, sink);
    QByteArray err;
    QCOMPARE(run(arguments("Normal  Quality", posx, posy, sink), &err, env), 0);
    QFile out("out.gcode");
    QVERIFY(out.open(QIODevice::ReadOnly));
    const ExtrusionBounds b = extrusionBounds(out.readAll());
    QFETCH(double, centreX);
    QFETCH(double, centreY);
    QFETCH(double, top);
    // The centre of the bounds is compared, not their edges, so a skirt that surrounds the cube
    // evenly does not disturb the result. The cube is stored around X 50 and Y -20, so a wrapper
    // that added posx to the stored coordinates would be far off.
    QVERIFY2(qAbs((b.minX + b.maxX) / 2 - centreX) < 0.5,
             qPrintable(QString::number((b.minX + b.maxX) / 2)));
    QVERIFY2(qAbs((b.minY + b.maxY) / 2 - centreY) < 0.5,
             qPrintable(QString::number((b.minY + b.maxY) / 2)));
    // The top is a whole number of layers and may miss the model's height by part of a layer.
    QVERIFY2(qAbs(b.maxZ - top) < 0.35, qPrintable(QString::number(b.maxZ)));
}

// Each row names a text that the chosen value must bring into the G-code and another that must not
// be there, so a value that is ignored shows up either way. Raft layers have negative numbers,
// hence ";LAYER:-".
void TestEngineWrapper::parameters_data()
{
    QTest::addColumn<bool>("raft");
    QTest::addColumn<int>("temperature");
    QTest::addColumn<int>("layer");
    QTest::addColumn<int>("infill");
    QTest::addColumn<QByteArray>("present");
    QTest::addColumn<QByteArray>("absent");
    QTest::newRow("temperature") << false << 195 << 200 << 2000 << QByteArray("\nM109 S195")
                                 << QByteArray("\nM109 S210");
    QTest::newRow("thick layers") << false << 210 << 300 << 2000 << QByteArray(";Layer height: 0.3")
                                  << QByteArray(";LAYER:-");
    QTest::newRow("raft") << true << 210 << 200 << 2000 << QByteArray(";LAYER:-")
                          << QByteArray(";Layer height: 0.3");
}

void TestEngineWrapper::parameters()
{
    QFETCH(bool, raft);
    QFETCH(int, temperature);
    QFETCH(int, layer);
    QFETCH(int, infill);
    QByteArray err;
    QCOMPARE(run(arguments("Low Quality", "145000", "115000", "0", raft, false, temperature, layer,
                           infill),
                 &err, env),
             0);
    QFile out("out.gcode");
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray gcode = out.readAll();
    QFETCH(QByteArray, present);
    QFETCH(QByteArray, absent);
    QVERIFY2(gcode.contains(present), present.constData());
    QVERIFY2(!gcode.contains(absent), absent.constData());
    if (!raft) {
        // 20 mm with a 0.3 mm first layer: the layer count follows the layer height.
        const int layers = gcodeHeaderValue(gcode, "LAYER_COUNT:").toInt();
        // The first layer covers 0.3 mm and the rest is rounded up to whole layers: at 0.2 mm 19.7
        // / 0.2 = 98.5 gives 99 and a total of 100, at 0.3 mm 65.7 gives 66 and a total of 67. The
        // small amount taken off keeps a quotient that should be whole from being rounded up
        // through floating-point error.
        QCOMPARE(layers, 1 + qCeil((20.0 - 0.3) / (layer / 1000.0) - 1e-9));
    }
}

void TestEngineWrapper::engineFailure_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("useScript");
    QTest::newRow("exit code 3") << QByteArray("echo '[ERROR] no luck' >&2; exit 3") << true;
    QTest::newRow("crash") << QByteArray("kill -SEGV $$") << true;
    // Exit code 0 alone is not a success: this script writes neither a report nor G-code.
    QTest::newRow("no report") << QByteArray("exit 0") << true;
    // The output exists when the engine fails, so the wrapper must not take a partial file for a
    // result and put it in place of the old one.
    QTest::newRow("output written, then exit code 1")
        << QByteArray("while [ $# -gt 1 ]; do shift; done; echo G1 X1 > \"$1\"; exit 1") << true;
    QTest::newRow("engine missing") << QByteArray() << false;
}

void TestEngineWrapper::engineFailure()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, useScript);
    writeFile("out.gcode", "previous result");
    QProcessEnvironment e = env;
    e.insert("ZELT_CURAENGINE",
             useScript ? writeScript("failing-engine", script) : dir.filePath("no-such-engine"));
    QByteArray err;
    const int code = run(arguments("Normal  Quality", "145000", "115000", "0"), &err, e);
    QVERIFY2(code > 0, err.constData());
    QVERIFY(!err.contains("Print time:"));
    QVERIFY(err.contains("CuraEngine_ZELT.exe: "));
    // A failed run leaves the previous G-code as it was.
    QCOMPARE(readFile("out.gcode"), QByteArray("previous result"));
    // Every failure exits 2, like every refusal.
    QCOMPARE(code, 2);
    if (script.contains("exit 3")) {
        // The engine's own error line has to be passed on beside the wrapper's message.
        QVERIFY(err.contains("[ERROR] no luck"));
    }
}

void TestEngineWrapper::reasonAfterProgress_data()
{
    // What the engine does after its progress lines.
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("reason");
    // Two progress lines in the engine's own format. The loop before them leaves the output path
    // in $1 for the rows that write G-code.
    const QByteArray progress
        = "while [ $# -gt 1 ]; do shift; done\n"
          "printf 'Progress:slice:1:2\\t0.5\\nProgress:export:2:2\\t0.8\\n' >&2\n";
    QTest::newRow("G-code past the bed")
        << progress
            + "printf ';LAYER:0\\nG0 X5 Y5 Z0.3\\nG1 X15 Y5 E1\\nG0 X292.5 Y20\\n' > \"$1\"\n"
              "echo 'Print time (s): 321' >&2\necho 'Filament (mm^3): 1000' >&2"
        << "the G-code leaves the 290 x 230 mm bed: move the model inward by 2.5 mm along X";
    QTest::newRow("engine fails") << progress + "echo '[ERROR] out of luck' >&2; exit 3"
                                  << "the slicing engine failed with exit code 3; no setting was "
                                     "outside its usual range";
}

// A reason given after progress messages reaches the user: the wrapper
// starts it on a line of its own, and the slicing run of the window takes it
// as the outcome's reason instead of a bare exit code.
void TestEngineWrapper::reasonAfterProgress()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, reason);
    QProcessEnvironment e = env;
    e.insert("ZELT_CURAENGINE", writeScript("late-engine", script));

    QByteArray err;
    QVERIFY(run(arguments("Normal  Quality", "145000", "115000", "0"), &err, e) > 0);
    // The stream has to open with progress text. That makes the line end in front of the prefix in
    // the next check meaningful: it separates the reason from that text.
    QVERIFY2(err.startsWith("!8Writing G-code"), err.constData());
    QVERIFY2(err.contains("\nCuraEngine_ZELT.exe: " + reason.toUtf8() + '\n'), err.constData());

    StlContainor mesh;
    QFile model(QStringLiteral("model/temp.stl"));
    QVERIFY(model.open(QIODevice::ReadOnly));
    mesh.stream.setDevice(&model);
    // A box has six sides of two triangles each, so 12 shows that the whole model was read.
    QCOMPARE(mesh.loadStream(), 12);
    // The stream must let go of the file: model is declared after mesh and so is destroyed first,
    // which would leave the stream with a dangling device.
    mesh.stream.setDevice(nullptr);
    SliceRequest request;
    request.profilePath = QStringLiteral("profile/Normal  Quality");
    request.volume = BuildVolume::forMachine(1);
    request.gcodePath = dir.filePath(QStringLiteral("out.gcode"));
    request.modelPath = dir.filePath(QStringLiteral("model/run.stl"));
    request.engine = wrapper;
    SliceRun run;
    // The run starts the real wrapper, and the wrapper finds the failing engine script through
    // this environment.
    run.process()->setProcessEnvironment(e);
    // Connected before start(), so that a run which ends quickly is not missed.
    QSignalSpy finished(&run, &SliceRun::finished);
    QVERIFY2(run.start(mesh, request), qPrintable(run.refusal()));
    QVERIFY(finished.wait(60000));
    QVERIFY(!run.outcome().succeeded());
    // The reason is compared without the program's prefix, which the run has to strip from the
    // line.
    QCOMPARE(run.outcome().reason, reason);
}

void TestEngineWrapper::headerFromExtrusionMoves()
{
    // An engine that leaves the placeholders and prints no header of its
    // own: the bounds come from the extruding moves only.
    const QByteArray script = R"(while [ $# -gt 1 ]; do shift; done
printf ';FLAVOR:Marlin\n;TIME:6666\n;Filament used: 0m\n;Layer height: 0.2\n' > "$1"
printf ';MINX:2.14748e+06\n;MINY:2.14748e+06\n;MINZ:2.14748e+06\n' >> "$1"
printf ';MAXX:-2.14748e+06\n;MAXY:-2.14748e+06\n;MAXZ:-2.14748e+06\n\n' >> "$1"
printf ';LAYER:0\nG92 E0\nG0 X5 Y5 Z0.3\nG1 X15 Y5 E20 ;first line\nG1 X15 Y25 E40\nG92 E0\n' >> "$1"
printf 'G1 X10 Y30 Z0.5 E0.5\nG0 X200 Y200 Z5\nG1 X200 Y210 E0.4\nG1 F1500 E3\nM84\n' >> "$1"
echo 'Print time (s): 321' >&2
echo 'Filament (mm^3): 1000' >&2)";
    QProcessEnvironment e = env;
    e.insert("ZELT_CURAENGINE", writeScript("placeholder-engine", script));
    QByteArray err;
    QCOMPARE(run(arguments("Normal  Quality", "145000", "115000", "0"), &err, e), 0);
    // The length comes from the reported volume, not from the E values: 1000 mm^3 over the 2.405
    // mm^2 section of 1.75 mm filament is 415.75 mm. At 3 g to the metre that weighs 1.247 g.
    QVERIFY2(err.endsWith("Print time: 321\r\nFilament: 415.75\r\nWeight: 1.247\r\n"),
             err.constData());
    const QByteArray gcode = readFile("out.gcode");
    // Each bound follows from a move that extrudes, its start point included: X 5 to 15, Y 5 to
    // 30, Z 0.3 to 0.5. The trip to X200 is a travel move, the next one moves while E falls from
    // 0.5 to 0.4, and the last moves E alone, so none of them may widen the bounds.
    QVERIFY2(gcode.startsWith(";FLAVOR:Marlin\n;TIME:321\n;Filament used: 0.415752m\n"
                              ";Layer height: 0.2\n;MINX:5\n;MINY:5\n;MINZ:0.3\n;MAXX:15\n"
                              ";MAXY:30\n;MAXZ:0.5\n\n;LAYER:0\nG92 E0\n"),
             gcode.constData());
    // The lines behind the header have to come through unchanged down to the last one.
    QVERIFY(gcode.endsWith("G1 F1500 E3\nM84\n"));
}

void TestEngineWrapper::killedWrapperTakesEngineAlong_data()
{
    QTest::addColumn<bool>("terminate");
    // SIGKILL cannot be caught, so in this row the wrapper gets no chance to stop the engine
    // itself.
    QTest::newRow("SIGKILL") << false;
    QTest::newRow("SIGTERM") << true;
}

void TestEngineWrapper::killedWrapperTakesEngineAlong()
{
    // A number left by the previous row would be taken for that of the new engine.
    QFile::remove(dir.filePath("engine.pid"));
    QProcessEnvironment e = env;
    e.insert("ZELT_CURAENGINE",
             writeScript("sleeping-engine", "echo $$ > engine.pid\nexec sleep 300"));
    QProcess process;
    process.setProcessEnvironment(e);
    process.start(wrapper, arguments("Normal  Quality", "145000", "115000", "0"));
    QVERIFY(process.waitForStarted());
    // Waits for content, not just for the file, because the shell creates the file before it
    // writes the number into it.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(dir.filePath("engine.pid")).size() > 0, 20000);
    QFile pidFile(dir.filePath("engine.pid"));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const int pid = pidFile.readAll().trimmed().toInt();
    QVERIFY(pid > 0);
    auto alive = [pid] { return zelttest::processAlive(pid); };
    // Without this, an engine that had already ended by itself would make the final check pass.
    QVERIFY(alive());

    QFETCH(bool, terminate);
    if (terminate)
        process.terminate();
    else
        process.kill();
    QVERIFY(process.waitForFinished());
    // The engine may end a little after the wrapper, so the check is repeated for up to 10
    // seconds. That is far below the 300 seconds of the sleep, so a natural end cannot be mistaken
    // for success.
    QTRY_VERIFY_WITH_TIMEOUT(!alive(), 10000);
}

void TestEngineWrapper::edgeValues_data()
{
    QTest::addColumn<QByteArray>("profile"); // added to Low Quality
    QTest::addColumn<int>("temperature");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("said"); // on standard error, parts apart by "|"
    QTest::addColumn<QByteArray>("kind"); // on standard output, for a failure
    QTest::addColumn<double>("diameter"); // of the filament in force, for a success
    // Inside the hard limits, far outside the usual range: every move, no plastic.
    QTest::newRow("flow near zero")
        << QByteArray("material_flow = 0.0001\n") << 210 << 2
        << QByteArray("warning: material_flow = 0.0001 (usually 50 to 150)\n|"
                      "CuraEngine_ZELT.exe: the G-code prints nothing worth printing")
        << QByteArray("prints-nothing") << 0.0;
    // The engine dies on it (by SIGSEGV or SIGBUS, as its memory falls):
    // its failure, naming the value.
    QTest::newRow("diameter near zero")
        << QByteArray("material_diameter = 0.0001\n") << 210 << 2
        << QByteArray("); settings outside their usual range: material_diameter = 0.0001 "
                      "(usually 0.4 to 3.5)")
        << QByteArray("engine-failed") << 0.0;
    // No text is expected on standard error in this row. Splitting the empty value gives one empty
    // part, which any text contains, so the check is passed without effect.
    QTest::newRow("thick filament") << QByteArray("material_diameter = 2.85\n") << 210 << 0
                                    << QByteArray() << QByteArray() << 2.85;
    QTest::newRow("our filament") << QByteArray() << 210 << 0 << QByteArray() << QByteArray()
                                  << 1.75;
    QTest::newRow("temperature past the maximum")
        << QByteArray() << 400 << 2
        << QByteArray("bad value 400 for material_print_temperature, allowed: -273.15 to 365")
        << QByteArray("bad-profile") << 0.0;
    // 300 lies between the usual maximum of 285 and the hard limit of 365, so it gets a warning
    // and the job still prints, while the 400 of the row before is refused.
    QTest::newRow("temperature past the usual range")
        << QByteArray() << 300 << 0
        << QByteArray("warning: material_print_temperature = 300 (usually 0 to 285)")
        << QByteArray() << 1.75;
    // Limits that are formulas: the machine's height, the nozzle's size.
    QTest::newRow("skin past a formula limit")
        << QByteArray("top_bottom_thickness = 250\n") << 210 << 2
        << QByteArray("bad value 250 for top_bottom_thickness, allowed: 0 to 200")
        << QByteArray("bad-profile") << 0.0;
    QTest::newRow("first layer past a formula warning")
        << QByteArray("layer_height_0 = 0.35\n") << 210 << 0
        << QByteArray("warning: layer_height_0 = 0.35 (usually 0.1 to 0.32)") << QByteArray()
        << 1.75;
}

// Values at the edges through the real wrapper and engine, judged by the
// test's own reading of the G-code's E axis.
void TestEngineWrapper::edgeValues()
{
    QFETCH(QByteArray, profile);
    QFETCH(int, temperature);
    writeFile("profile/edge", readFile("profile/Low Quality") + '\n' + profile);
    writeFile("out.gcode", "previous result");
    QProcess process;
    process.setProcessEnvironment(env);
    // Started directly and not through run(), because the kind of a failure is read from standard
    // output, which run() does not return.
    process.start(wrapper, arguments("edge", "145000", "115000", "0", false, false, temperature));
    QVERIFY(process.waitForFinished(240000));
    const QByteArray err = process.readAllStandardError();
    const QByteArray out = process.readAllStandardOutput();
    QFETCH(int, code);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == code, err.constData());
    QFETCH(QByteArray, said);
    for (const QByteArray &part : said.split('|'))
        QVERIFY2(err.contains(part), err.constData());
    QFETCH(QByteArray, kind);
    // A successful run must leave standard output empty; a failed one writes a single line there
    // that names the kind.
    QCOMPARE(out.trimmed(), kind.isEmpty() ? QByteArray() : "kind: " + kind);
    if (code != 0) {
        QCOMPARE(readFile("out.gcode"), QByteArray("previous result"));
        return;
    }
    QFETCH(double, diameter);
    const QByteArray gcode = readFile("out.gcode");
    const double pushed = extrusionBounds(gcode).filament;
    // The comparisons below are relative to this length, so it has to be a real print of more than
    // 100 mm.
    QVERIFY(pushed > 100);
    const QRegularExpressionMatch m
        = QRegularExpression(QStringLiteral("Filament: ([0-9.]+)\r\nWeight: ([0-9.]+)\r\n$"))
              .match(QString::fromUtf8(err));
    QVERIFY2(m.hasMatch(), err.constData());
    // The report and the header name the filament the E axis pushes...
    const double reported = m.captured(1).toDouble();
    QVERIFY2(qAbs(reported - pushed) < 0.03 * pushed,
             qPrintable(QStringLiteral("%1 reported, %2 pushed").arg(reported).arg(pushed)));
    const double header = gcodeHeaderValue(gcode, "Filament used:").chopped(1).toDouble() * 1000;
    QVERIFY2(qAbs(header - reported) < 1, qPrintable(QString::number(header)));
    // ...and the weight its volume, 3 g to the metre of 1.75 mm filament.
    const double grams = pushed * diameter * diameter / (1.75 * 1.75) * 3 / 1000;
    QVERIFY2(qAbs(m.captured(2).toDouble() - grams) < 0.03 * grams,
             qPrintable(QStringLiteral("%1 g for %2").arg(m.captured(2)).arg(grams)));
    // The line end in front makes sure that the temperature is set by a command at the start of a
    // line, not mentioned in a comment.
    QVERIFY(gcode.contains("\nM109 S" + QByteArray::number(temperature)));
}

void TestEngineWrapper::densityFromSpacing_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<int>("spacing"); // um
    QTest::addColumn<double>("density"); // percent
    // The definitions lay these patterns' lines in 1, 1.6, 2 or 3 directions:
    // a spacing of that many 0.4 mm lines is solid, twice that is half.
    QTest::newRow("grid, half") << QByteArray("grid") << 1600 << 50.0;
    QTest::newRow("lines, solid") << QByteArray("lines") << 400 << 100.0;
    QTest::newRow("triangles, half") << QByteArray("triangles") << 2400 << 50.0;
    QTest::newRow("trihexagon, solid") << QByteArray("trihexagon") << 1200 << 100.0;
    QTest::newRow("cubic, quarter") << QByteArray("cubic") << 4800 << 25.0;
    QTest::newRow("cubicsubdiv, half") << QByteArray("cubicsubdiv") << 2400 << 50.0;
    QTest::newRow("tetrahedral, solid") << QByteArray("tetrahedral") << 800 << 100.0;
    QTest::newRow("quarter_cubic, half") << QByteArray("quarter_cubic") << 1600 << 50.0;
    QTest::newRow("cross, tenth") << QByteArray("cross") << 4000 << 10.0;
    QTest::newRow("cross_3d, half") << QByteArray("cross_3d") << 800 << 50.0;
    QTest::newRow("lightning, half") << QByteArray("lightning") << 1280 << 50.0;
    QTest::newRow("gyroid, solid") << QByteArray("gyroid") << 400 << 100.0;
    // By the formula 800 / 500 would be 160 %, so the result has to be held at 100.
    QTest::newRow("denser than solid") << QByteArray("grid") << 500 << 100.0;
}

// The spacing the dialog gives becomes the density the definitions' own
// formula maps back to that spacing, for every pattern.
void TestEngineWrapper::densityFromSpacing()
{
    QFETCH(QByteArray, pattern);
    QFETCH(int, spacing);
    // The line width is written out because the density depends on it; the expected values hold
    // for 0.4 mm.
    writeFile("profile/job", "infill_pattern = " + pattern + "\ninfill_line_width = 0.4\n");
    const QString recorded = dir.filePath("recorded-args");
    QFile::remove(recorded);
    QProcessEnvironment e = env;
    e.insert("ZELT_CURAENGINE",
             writeScript("recorder",
                         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                             + QFile::encodeName(recorded) + "\nexit 1"));
    QByteArray err;
    // Exit code 2 is expected, because the recorder ends with 1 and writes no G-code. What matters
    // is the list of arguments it left behind.
    QCOMPARE(
        run(arguments("job", "145000", "115000", "0", false, false, 210, 200, spacing), &err, e),
        2);
    // Stays at -1 if the density was not passed at all, which no row accepts.
    double given = -1;
    for (const QByteArray &line : readFile(recorded).split('\n'))
        if (line.startsWith("infill_sparse_density="))
            given = line.mid(22).toDouble();
    QFETCH(double, density);
    QVERIFY2(qAbs(given - density) < 0.01, qPrintable(QString::number(given)));
}

void TestEngineWrapper::windowAndWrapperAgreeOnMargins_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<bool>("raft");
    QTest::newRow("skirt grown to its minimal length")
        << QByteArray("adhesion_type = skirt\nskirt_line_count = 1\n") << false;
    // 5 mm is 12.5 lines of 0.4 mm, so both sides have to round to whole lines in the same way to
    // name the same distance.
    QTest::newRow("brim in whole lines")
        << QByteArray("adhesion_type = brim\nbrim_width = 5\n") << false;
    QTest::newRow("brim with a gap")
        << QByteArray("adhesion_type = brim\nbrim_line_count = 4\nbrim_gap = 1.5\n") << false;
    QTest::newRow("raft") << QByteArray("raft_margin = 7\n") << true;
}

// The window's check before slicing and the wrapper's refusal name the same
// distance for a model near the platform's edge.
void TestEngineWrapper::windowAndWrapperAgreeOnMargins()
{
    QFETCH(QByteArray, profile);
    QFETCH(bool, raft);
    writeFile("profile/margin", profile);
    QProcessEnvironment e = env;
    e.insert("ZELT_CURAENGINE", writeScript("marker-engine", "touch engine-ran"));
    // The 20 mm cube with its footprint 2 mm from the left edge.
    QByteArray err;
    // The centre at 12 mm puts the cube from 2 to 22 mm, well inside the bed, so the refusal can
    // come just from what is laid around it.
    QCOMPARE(run(arguments("margin", "12000", "115000", "0", raft), &err, e), 2);
    const QRegularExpressionMatch wrapperSays
        = QRegularExpression(QStringLiteral("move the model inward by ([0-9.]+) mm along X"))
              .match(QString::fromUtf8(err));
    QVERIFY2(wrapperSays.hasMatch(), err.constData());

    StlContainor mesh;
    QFile model(QStringLiteral("model/temp.stl"));
    QVERIFY(model.open(QIODevice::ReadOnly));
    mesh.stream.setDevice(&model);
    QCOMPARE(mesh.loadStream(), 12);
    mesh.stream.setDevice(nullptr);
    // The window keeps the position as an offset from the middle of the platform, while the
    // command line counts from its corner. For the same place X is 12 - 145 = -133 mm and Y is 0.
    mesh.offset = QVector3D(12 - 145, 0, 0);
    SliceRequest request;
    request.profilePath = QStringLiteral("profile/margin");
    request.raft = raft;
    request.gcodePath = dir.filePath(QStringLiteral("out.gcode"));
    request.modelPath = dir.filePath(QStringLiteral("model/run.stl"));
    SliceRun window;
    // start() has to refuse by itself, before any process is launched; the request does not even
    // name an engine.
    QVERIFY(!window.start(mesh, request));
    QCOMPARE(window.refusalKind(), QStringLiteral("outside-volume"));
    const QRegularExpressionMatch windowSays
        = QRegularExpression(QStringLiteral("([0-9.]+) mm")).match(window.refusal());
    QVERIFY2(windowSays.hasMatch(), qPrintable(window.refusal()));
    // Compared as text, so the two must also agree on rounding and on the number of decimals, just
    // as the user would see them.
    QCOMPARE(windowSays.captured(1), wrapperSays.captured(1));
}

ZELT_TEST_GUILESS_MAIN(TestEngineWrapper)
#include "tst_enginewrapper.moc"
