/*
 * Runs the built zelt-slice as a child process and checks what a script would see: exit code, both
 * output streams and the files left behind. Code 0 stands for success, 1 for a job that failed, 2
 * for a faulty command line, and 128 plus the signal number for an interrupted run. initTestCase()
 * fills a temporary folder with models and profiles and makes it current, so the relative names in
 * the tables refer to it. Most tests go through run(); the two signal tests start the process
 * themselves, because they need it alive.
 */
#include <QtTest>

#include "support/processes.h"
#include "support/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "../slicing/testmodels.h"
#include "buildvolume.h"

// zelt-slice from a shell's point of view, with the real engine behind it.
class TestZeltSlice : public QObject
{
    Q_OBJECT

private slots:
    // Later slots use the models and profiles made here. Files needed by one test alone, such as
    // notes.stl or tower-small.stl, are written by that test.
    void initTestCase();
    void help();
    void refused_data();
    void refused();
    void summaryAndJson();
    void largerCustomMachine();
    void summaryThatCannotBeWritten_data();
    void summaryThatCannotBeWritten();
    void outputsThatClash_data();
    void outputsThatClash();
    void namesWithoutSuffix();
    void language_data();
    void language();
    void parallelGivesSameFiles();
    void version();
    void signalsLeaveNothingBehind_data();
    void signalsLeaveNothingBehind();
    void signalWhileReading_data();
    void signalWhileReading();
    void outputsThatAreNotFiles_data();
    void outputsThatAreNotFiles();
    void machineSizes_data();
    void machineSizes();
    void failureKinds_data();
    void failureKinds();
    void settingOverrides_data();
    void settingOverrides();
    void plate_data();
    void plate();
    void meshCommands_data();
    void meshCommands();

private:
    // What a finished run left. After a timeout it is returned as it stands here, with code -1 and
    // empty streams.
    struct Result
    {
        // Also -1 when the tool crashed, so a crash cannot pass for one of the expected codes.
        int code = -1;
        QByteArray out;
        QByteArray err;
    };
    // Runs in an English locale unless `locale` names another; `summary`
    // receives standard output when given.
    Result run(const QStringList &args, const QString &locale = QStringLiteral("en_US.UTF-8"),
               const QString &summary = QString(),
               const QProcessEnvironment &extra = QProcessEnvironment());
    // Path of a model shipped with the sources. It is read in place, so no test may name it as an
    // output.
    QString sample(const char *name) const
    {
        return QStringLiteral(ZELT_SOURCE_DIR "/samples/") + QLatin1String(name);
    }

    // Current folder of this process and of the tools it starts; deleted with the test object.
    QTemporaryDir work;
};

void TestZeltSlice::initTestCase()
{
    QVERIFY(work.isValid());
    // The tables use bare names such as box.stl, which resolve only because the child inherits
    // this folder.
    QVERIFY(QDir::setCurrent(work.path()));
    // The shipped profiles are copied and not used in place, so that a broken one can be added
    // beside them and chosen by name with --profile.
    QDir().mkpath(QStringLiteral("profile"));
    const QDir shipped(QStringLiteral(ZELT_SOURCE_DIR "/resources/profiles"));
    for (const QString &name : shipped.entryList(QDir::Files))
        QVERIFY(QFile::copy(shipped.filePath(name), QStringLiteral("profile/") + name));
    // The box of 15 by 10 by 6 mm is the model most tests slice; the expected layer counts,
    // extents and overhangs are worked out from these sizes.
    QVERIFY(writeBoxStl(work.filePath(QStringLiteral("box.stl")), {0, 0, 0}, {15, 10, 6}));
    QFile bad(work.filePath(QStringLiteral("bad.stl")));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // A well-formed text STL without a single facet: the file can be read, yet there is nothing to
    // print.
    bad.write("solid nothing\nendsolid nothing\n");
    // Sample models cut short, as an interrupted copy leaves them.
    QFile torus(sample("torus.stl"));
    QVERIFY(torus.open(QIODevice::ReadOnly));
    QFile cutTorus(work.filePath(QStringLiteral("cut.stl")));
    QVERIFY(cutTorus.open(QIODevice::WriteOnly));
    // A binary STL has 84 bytes before its triangles and 50 for each of them. (130000 - 84) / 50
    // is 2598.3, so 2598 whole triangles remain, the number refused_data() expects in the message.
    cutTorus.write(torus.read(130000));
    cutTorus.close();
    const QByteArray text = zelttest::asciiStl(zelttest::box({0, 0, 0}, {15, 10, 6}));
    QFile cutText(work.filePath(QStringLiteral("cut-ascii.stl")));
    QVERIFY(cutText.open(QIODevice::WriteOnly));
    // Keeps four characters after the last "vertex", so the file breaks off inside the last vertex
    // line, before the facet and the solid are closed.
    cutText.write(text.left(text.lastIndexOf("vertex") + 10));
    cutText.close();
    // Models of other formats that the loader refuses with its own reason.
    QFile points(work.filePath(QStringLiteral("points.obj")));
    QVERIFY(points.open(QIODevice::WriteOnly));
    // Three points and no face.
    points.write("v 0 0 0\nv 1 0 0\nv 0 1 0\n");
    points.close();
    QFile cutPly(work.filePath(QStringLiteral("cut.ply")));
    QVERIFY(cutPly.open(QIODevice::WriteOnly));
    // The header promises 912 faces and the data holds one, so the file is recognisably a PLY but
    // ends too early.
    cutPly.write("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                 "property float z\nelement face 912\nproperty list uchar int vertex_indices\n"
                 "end_header\n0 0 0\n10 0 0\n0 10 0\n3 0 1 2\n");
    cutPly.close();
    QFile profile(QStringLiteral("profile/Broken"));
    QVERIFY(profile.open(QIODevice::WriteOnly));
    // One good line and one with a key the engine does not know, so the file itself is readable
    // and the refusal has to come from checking its settings.
    profile.write("layer_height = 0.2\nno_such_setting = 3\n");
}

// Starts zelt-slice, waits up to ten minutes and collects code and streams. The caller decides
// what counts as a failure; nothing is checked here.
TestZeltSlice::Result TestZeltSlice::run(const QStringList &args, const QString &locale,
                                         const QString &summary, const QProcessEnvironment &extra)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Each of these would override LANG for some or all messages and numbers, and the outcome
    // would depend on who runs the tests.
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LC_NUMERIC", "LANGUAGE"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("LANG"), locale);
    // Inserted last, so a variable given by the caller wins over the ones set above.
    env.insert(extra);
    p.setProcessEnvironment(env);
    // With standard output sent to a file, QProcess has nothing to read back and `out` stays
    // empty.
    if (!summary.isEmpty())
        p.setStandardOutputFile(summary);
    p.start(QStringLiteral(ZELT_BINARY_DIR "/tools/zelt-slice"), args);
    Result r;
    if (!p.waitForFinished(600000))
        return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Asks for the option names and not for the text around them, so rewording the help does not break
// the test.
void TestZeltSlice::help()
{
    const Result r = run({QStringLiteral("--help")});
    QCOMPARE(r.code, 0);
    for (const char *option :
         {"--machine", "--profile", "--temperature", "--layer-height", "--infill-spacing", "--raft",
          "--support", "--at", "--rotate", "--scale", "--jobs", "--json", "-o", "--object",
          "--support-blocker", "--support-enforcer", "--one-at-a-time"})
        QVERIFY2(r.out.contains(option), option);
}

void TestZeltSlice::refused_data()
{
    // Each row needs an -o argument, because refused() looks up the name after it to see that no
    // file was made.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason"); // a part of the one line
    QTest::addColumn<int>("code");
    const QString cube = sample("calibration_cube_20mm.stl");
    QTest::newRow("not an STL model")
        << QStringList {"bad.stl", "-o", "bad.gcode"} << "holds no triangle" << 1;
    QTest::newRow("no such model")
        << QStringList {"none.stl", "-o", "none.gcode"} << "cannot open model" << 1;
    // The number of whole triangles follows from the cut at 130000 bytes in initTestCase().
    QTest::newRow("binary model cut short")
        << QStringList {"cut.stl", "-o", "cut.gcode"}
        << "model cut.stl is cut short: the file ends after 2598 triangles" << 1;
    QTest::newRow("text model cut short")
        << QStringList {"cut-ascii.stl", "-o", "cut-ascii.gcode"} << "is cut short" << 1;
    QTest::newRow("OBJ of points only") << QStringList {"points.obj", "-o", "points.gcode"}
                                        << "model points.obj cannot be read: " << 1;
    QTest::newRow("PLY cut short")
        << QStringList {"cut.ply", "-o", "cutply.gcode"} << "model cut.ply is cut short: " << 1;
    // A profile that does not exist is a mistake on the command line and gives 2. One that exists
    // but holds a bad setting gives 1, as the next row shows.
    QTest::newRow("no such profile")
        << QStringList {cube, "-o", "p.gcode", "--profile", "Best Quality"}
        << "no profile \"Best Quality\"" << 2;
    QTest::newRow("profile the engine refuses")
        << QStringList {cube, "-o", "broken.gcode", "--profile", "Broken"} << "no_such_setting"
        << 1;
    // The T5 is 180 mm wide. A 20 mm cube centred at x 175 reaches to 185, which is 5 mm too far
    // even without a skirt.
    QTest::newRow("outside the T5 volume")
        << QStringList {cube, "-o", "t5.gcode", "--machine", "T5", "--at", "175,80"}
        << "move the model inward" << 1;
    // A 20 mm cube on a machine 15 mm high: 20 - 15 gives the 5.0 in the message.
    QTest::newRow("taller than a custom machine")
        << QStringList {cube, "-o", "tall.gcode", "--machine", "100x100x15"}
        << "5.0 mm taller than the machine" << 1;
    QTest::newRow("bad machine") << QStringList {cube, "-o", "m.gcode", "--machine", "T4"}
                                 << "--machine takes" << 2;
    QTest::newRow("layer height out of range")
        << QStringList {cube, "-o", "l.gcode", "--layer-height", "0"} << "--layer-height takes"
        << 2;
}

// Checks code, reason and the absence of the output file for one refused command.
void TestZeltSlice::refused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    QFETCH(int, code);
    const Result r = run(args);
    QCOMPARE(r.code, code);
    const QString err = QString::fromLocal8Bit(r.err);
    QVERIFY2(err.contains(reason), qPrintable(err));
    // The reason is one line of its own (progress lines may come before it).
    const QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The reason has to be in the very last line and carry the program's name, so that a script
    // can take that line alone.
    QVERIFY2(lines.last().startsWith(QStringLiteral("zelt-slice: "))
                 && lines.last().contains(reason),
             qPrintable(err));
    // The name after -o is taken from the row itself. Had the run left even an empty file there,
    // this would fail.
    QVERIFY(!QFile::exists(args.at(args.indexOf(QStringLiteral("-o")) + 1)));
}

// Places a 250 mm tower at x 370, which fits the custom machine but neither the width nor the
// height of the profile's own bed. It passes only if the size given on the command line replaces
// the profile's in the check and in the slicing.
void TestZeltSlice::largerCustomMachine()
{
    // Taller and wider than the profiles' own bed (290 x 230 x 200).
    QVERIFY(writeBoxStl(work.filePath(QStringLiteral("tower.stl")), {0, 0, 0}, {10, 10, 250}));
    const Result r
        = run({QStringLiteral("tower.stl"), QStringLiteral("-o"), QStringLiteral("tower.gcode"),
               QStringLiteral("--machine"), QStringLiteral("400x300x300"), QStringLiteral("--at"),
               QStringLiteral("370,150")});
    QVERIFY2(r.code == 0, r.err.constData());
    QFile gcode(QStringLiteral("tower.gcode"));
    QVERIFY(gcode.open(QIODevice::ReadOnly));
    const ExtrusionBounds b = extrusionBounds(gcode.readAll());
    // The middle of the extruded range has to be at the requested x. A position clamped to, or
    // centred on, the smaller bed would be off by far more than 1 mm.
    QVERIFY2(qAbs((b.minX + b.maxX) / 2 - 370) < 1.0, qPrintable(QString::number(b.minX)));
    QVERIFY2(b.maxZ > 249 && b.maxZ < 251, qPrintable(QString::number(b.maxZ)));
}

// Slices the box on a T5 and compares the JSON summary with the model's size and with the G-code
// itself.
void TestZeltSlice::summaryAndJson()
{
    const Result r
        = run({QStringLiteral("box.stl"), QStringLiteral("-o"), QStringLiteral("box.gcode"),
               QStringLiteral("--json"), QStringLiteral("--machine"), QStringLiteral("T5"),
               QStringLiteral("--at"), QStringLiteral("30,40")});
    QCOMPARE(r.code, 0);
    // The summary is an array even for one model, with one entry for each job.
    const QJsonArray all = QJsonDocument::fromJson(r.out).array();
    QCOMPARE(all.size(), 1);
    const QJsonObject o = all.at(0).toObject();
    QVERIFY(o.value(QStringLiteral("ok")).toBool());
    QVERIFY(o.value(QStringLiteral("seconds")).toDouble() > 0);
    QVERIFY(o.value(QStringLiteral("weightGrams")).toDouble() > 0);
    // Normal quality: a 0.3 mm first layer, then 0.2 mm.
    QCOMPARE(o.value(QStringLiteral("layers")).toInt(), 1 + 29);
    // The footprint centred at (30, 40) on the platform.
    const QJsonArray low = o.value(QStringLiteral("extentMin")).toArray();
    const QJsonArray high = o.value(QStringLiteral("extentMax")).toArray();
    // 180 is the width of the T5; the extents have to lie on its platform.
    QVERIFY(low.at(0).toDouble() >= 0 && high.at(0).toDouble() <= 180);
    QFile gcode(QStringLiteral("box.gcode"));
    QVERIFY(gcode.open(QIODevice::ReadOnly));
    const ExtrusionBounds b = extrusionBounds(gcode.readAll());
    // Rules out G-code without real extrusion, whose bounds would mean nothing.
    QVERIFY(b.moves > 10);
    // Skirt included, so only the centre is compared.
    QVERIFY2(qAbs((b.minX + b.maxX) / 2 - 30) < 1.0, qPrintable(QString::number(b.minX)));
    QVERIFY2(qAbs((b.minY + b.maxY) / 2 - 40) < 1.0, qPrintable(QString::number(b.minY)));
}

// Both forms of the summary are tried, since either may be what a script reads.
void TestZeltSlice::summaryThatCannotBeWritten_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::newRow("plain summary") << QStringList();
    QTest::newRow("JSON summary") << QStringList {"--json"};
}

// A summary lost on a full device must not pass for success.
void TestZeltSlice::summaryThatCannotBeWritten()
{
    QFETCH(QStringList, extra);
    const Result r
        = run(QStringList {"box.stl", "-o", "full.gcode", "--profile", "Low Quality"} + extra,
              QStringLiteral("en_US.UTF-8"), QStringLiteral("/dev/full"));
    // The G-code was made, yet the code must be 1, because the caller did not get the summary.
    QCOMPARE(r.code, 1);
    const QString err = QString::fromLocal8Bit(r.err);
    QVERIFY2(err.trimmed()
                 .split(QLatin1Char('\n'))
                 .last()
                 .startsWith(
                     QStringLiteral("zelt-slice: cannot write the summary to standard output: ")),
             qPrintable(err));
    // This is the system's own error text, which is English here because run() sets the locale.
    QVERIFY2(err.contains(QStringLiteral("No space left on device")), qPrintable(err));
}

// Different ways to make an output name land on a model or on another output. The last rows also
// name a folder that must not appear, since the clash has to be found before the output folder is
// created.
void TestZeltSlice::outputsThatClash_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("folder"); // must not be made
    const QString replaces = QStringLiteral("would replace the model");
    QTest::newRow("the model itself")
        << QStringList {"clash/m.stl", "-o", "clash/m.stl"} << replaces << QString();
    // The same file spelled with a detour through "..", so comparing the names as text would miss
    // it.
    QTest::newRow("the model by another path")
        << QStringList {"clash/m.stl", "-o", work.filePath(QStringLiteral("clash/../clash/m.stl"))}
        << replaces << QString();
    QTest::newRow("a symbolic link to the model")
        << QStringList {"clash/m.stl", "-o", "clash/soft.stl"} << replaces << QString();
    // A hard link has another name and no target to follow. It can be recognised only by comparing
    // the identity of the files.
    QTest::newRow("a hard link to the model")
        << QStringList {"clash/m.stl", "-o", "clash/hard.stl"} << replaces << QString();
    // The output for clash/m.stl would be clash/m.gcode, which is itself one of the models.
    QTest::newRow("a folder where a model would be replaced")
        << QStringList {"clash/m.stl", "clash/m.gcode", "-o", "clash"} << replaces << QString();
    // Dropping the suffix leaves "m" for both models, so both would write m.gcode.
    QTest::newRow("a model without suffix and one with")
        << QStringList {"clash/m", "clash/m.stl", "-o", "clash-out"}
        << "clash/m and clash/m.stl would both write clash-out/m.gcode"
        << "clash-out";
    QTest::newRow("the same model twice")
        << QStringList {"clash/m.stl", "clash/m.stl", "-o", "clash-out"}
        << "would both write clash-out/m.gcode"
        << "clash-out";
}

// Refused before anything is written: no model is replaced by G-code, and no
// G-code file is written twice.
void TestZeltSlice::outputsThatClash()
{
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    QFETCH(QString, folder);
    // Each row starts from a fresh folder. Links left by the row before would make the link calls
    // below fail.
    QDir(work.filePath(QStringLiteral("clash"))).removeRecursively();
    QVERIFY(QDir().mkpath(QStringLiteral("clash")));
    QFile box(QStringLiteral("box.stl"));
    QVERIFY(box.open(QIODevice::ReadOnly));
    // All three files get the same valid model, so the content cannot be the reason for a refusal.
    const QByteArray model = box.readAll();
    for (const char *name : {"clash/m.stl", "clash/m", "clash/m.gcode"}) {
        QFile file {QLatin1String(name)};
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(model);
    }
    // The link's target is relative to the folder the link is in, hence m.stl without "clash/".
    QVERIFY(QFile::link(QStringLiteral("m.stl"), QStringLiteral("clash/soft.stl")));
    QCOMPARE(::link("clash/m.stl", "clash/hard.stl"), 0);

    const Result r = run(args);
    QCOMPARE(r.code, 2);
    const QString err = QString::fromLocal8Bit(r.err);
    // One line and nothing before it: no progress line may show that work had already begun.
    QVERIFY2(err.startsWith(QStringLiteral("zelt-slice: ")) && err.count(QLatin1Char('\n')) == 1
                 && err.contains(reason),
             qPrintable(err));
    // Compares the content and not just the presence, because a model opened for writing would
    // still exist but be empty.
    for (const char *name : {"clash/m.stl", "clash/m", "clash/m.gcode"}) {
        QFile file {QLatin1String(name)};
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(file.readAll() == model, name);
    }
    // An empty name marks the rows where the output goes into a folder that is there already.
    if (!folder.isEmpty())
        QVERIFY(!QFileInfo::exists(folder));
}

// Models named "foo" and "bar" give foo.gcode and bar.gcode.
void TestZeltSlice::namesWithoutSuffix()
{
    QVERIFY(QDir().mkpath(QStringLiteral("plain")));
    // Copies of box.stl under names without a suffix, so the tool must recognise the format
    // without help from the name.
    for (const char *name : {"plain/foo", "plain/bar"})
        QVERIFY(QFile::copy(QStringLiteral("box.stl"), QLatin1String(name)));
    const Result r = run({QStringLiteral("plain/foo"), QStringLiteral("plain/bar"),
                          QStringLiteral("-o"), QStringLiteral("named"),
                          QStringLiteral("--profile"), QStringLiteral("Low Quality")});
    QVERIFY2(r.code == 0, r.err.constData());
    // Existence alone would accept an empty file; more than 1000 bytes shows that something was
    // sliced.
    QVERIFY(QFileInfo(QStringLiteral("named/foo.gcode")).size() > 1000);
    QVERIFY(QFileInfo(QStringLiteral("named/bar.gcode")).size() > 1000);
}

// German and the C locale are expected to fall back to English; only Chinese has a text of its own
// in this table.
void TestZeltSlice::language_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("reason");
    // Centred at x 3, the 15 mm box reaches to -4.5. The remaining 4.6 of the 9.1 mm come from the
    // skirt around it.
    const QString english = QStringLiteral(
        "The model with its skirt leaves the platform by 9.1 mm along X; move the model inward "
        "by 9.1 mm.");
    QTest::newRow("English") << "en_US.UTF-8" << english;
    QTest::newRow("German") << "de_DE.UTF-8" << english;
    QTest::newRow("no language") << "C.UTF-8" << english;
    QTest::newRow("Chinese")
        << "zh_CN.UTF-8"
        << QStringLiteral("模型连同裙边在X方向超出平台 9.1 mm，请将模型向内移动 9.1 mm。");
}

// The reasons speak the language the window would show.
void TestZeltSlice::language()
{
    // Runs the same refusal under each locale and looks for the whole sentence, numbers included,
    // so a decimal comma would fail too.
    QFETCH(QString, locale);
    QFETCH(QString, reason);
    const Result r = run({QStringLiteral("box.stl"), QStringLiteral("-o"),
                          QStringLiteral("lang.gcode"), QStringLiteral("--machine"),
                          QStringLiteral("T5"), QStringLiteral("--at"), QStringLiteral("3,80")},
                         locale);
    QCOMPARE(r.code, 1);
    // Decoded as UTF-8 and not by this process's locale, since the child ran in another one.
    const QString err = QString::fromUtf8(r.err);
    QVERIFY2(err.contains(reason), qPrintable(err));
    // Characters from 0x2e80 on include the Chinese ones. Outside the Chinese locale none may
    // appear, so a message left in the other language is noticed.
    if (!locale.startsWith(QLatin1String("zh")))
        for (const QChar c : err)
            QVERIFY2(c.unicode() < 0x2e80, qPrintable(err));
}

// Slices four models with one job and then with two, and compares the files pairwise. Jobs that
// shared a temporary file or a setting would make them differ.
void TestZeltSlice::parallelGivesSameFiles()
{
    const QStringList models = {sample("calibration_cube_20mm.stl"), sample("mushroom.stl"),
                                sample("torus.stl"), work.filePath(QStringLiteral("box.stl"))};
    const QStringList common = {QStringLiteral("--profile"), QStringLiteral("Low Quality")};
    const Result one = run(models + common + QStringList {"-o", "one", "-j", "1"});
    QVERIFY2(one.code == 0, one.err.constData());
    const Result two = run(models + common + QStringList {"-o", "two", "-j", "2"});
    // Counts line ends, so the summary has to be one line for each of the four models and nothing
    // more.
    QVERIFY2(two.code == 0, two.err.constData());
    // A summary line for each model.
    QCOMPARE(one.out.count('\n'), 4);
    for (const char *name : {"calibration_cube_20mm", "mushroom", "torus", "box"}) {
        QFile a(QStringLiteral("one/%1.gcode").arg(QLatin1String(name)));
        QFile b(QStringLiteral("two/%1.gcode").arg(QLatin1String(name)));
        QVERIFY2(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly), name);
        // The same apart from the name of each run's temporary model.
        const auto withoutMeshName = [](const QByteArray &gcode) {
            QByteArray out;
            for (const QByteArray &line : gcode.split('\n'))
                if (!line.startsWith(";MESH:/"))
                    out += line + '\n';
            return out;
        };
        const QByteArray bytes = withoutMeshName(a.readAll());
        // Without this, two files without content would pass as equal.
        QVERIFY(bytes.size() > 1000);
        QVERIFY2(bytes == withoutMeshName(b.readAll()), name);
    }
}

void TestZeltSlice::version()
{
    const Result r = run({QStringLiteral("--version")});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.startsWith("zelt-slice "), r.out.constData());
}

namespace {

// Returns a marker for a file that cannot be opened, so a missing file and an empty one give
// different results in a comparison.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// These rows also serve signalWhileReading(), so a signal added here is tested at both stages.
void TestZeltSlice::signalsLeaveNothingBehind_data()
{
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// Two engines at work when the signal comes: none is left running, the
// scratch folder is gone and the earlier G-code files are as they were.
void TestZeltSlice::signalsLeaveNothingBehind()
{
    // Starts two jobs with an engine that does not finish, sends the signal once both are at work,
    // and then looks for leftover processes, scratch files and changes to earlier output.
    QFETCH(int, sig);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString pids = scratch.filePath(QStringLiteral("pids"));
    const QString temp = scratch.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(pids) && QDir().mkpath(temp));
    // The real wrapper, with an engine that keeps slicing until it is ended.
    const QString engine = scratch.filePath(QStringLiteral("slow-engine"));
    {
        QFile script(engine);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script records its process number as a file name. exec keeps that number for the
        // sleep, so the recorded process is the one that has to be ended.
        script.write("#!/bin/sh\necho $$ > '" + QFile::encodeName(pids) + "'/$$\nexec sleep 300\n");
    }
    QVERIFY(QFile::setPermissions(engine, QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(QDir().mkpath(QStringLiteral("kept")));
    // These stand at the very names the run would write, so a job that replaced its output too
    // early would be seen.
    for (const char *name : {"kept/a.gcode", "kept/b.gcode"}) {
        QFile earlier {QLatin1String(name)};
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write(QByteArray("earlier ") + name);
    }
    // QFile::copy refuses to overwrite, and the folder is kept between rows, so from the second
    // row on an existing copy is just as good.
    QVERIFY(QFile::copy(QStringLiteral("box.stl"), QStringLiteral("kept/a.stl"))
            || QFileInfo::exists(QStringLiteral("kept/a.stl")));
    QVERIFY(QFile::copy(QStringLiteral("box.stl"), QStringLiteral("kept/b.stl"))
            || QFileInfo::exists(QStringLiteral("kept/b.stl")));

    // run() waits for the end and cannot be used here: the signal has to be sent while the tool is
    // working.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Sends the temporary files to a folder of this test, where whatever remains can only come
    // from this run.
    env.insert(QStringLiteral("TMPDIR"), temp);
    env.insert(QStringLiteral("ZELT_CURAENGINE"), engine);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ZELT_BINARY_DIR "/tools/zelt-slice"),
            {QStringLiteral("kept/a.stl"), QStringLiteral("kept/b.stl"), QStringLiteral("-o"),
             QStringLiteral("kept"), QStringLiteral("-j"), QStringLiteral("2")});
    QVERIFY(p.waitForStarted());
    // Waits until both engines have reported. A signal sent earlier might find just one of them
    // started and test less than intended.
    QTRY_COMPARE_WITH_TIMEOUT(QDir(pids).entryList(QDir::Files).size(), 2, 60000);
    QList<qint64> engines;
    for (const QString &name : QDir(pids).entryList(QDir::Files))
        engines << name.toLongLong();
    // There must be scratch files now, or finding the folder empty at the end would prove nothing.
    QVERIFY(!QDir(temp).isEmpty());

    QCOMPARE(::kill(pid_t(p.processId()), sig), 0);
    QVERIFY(p.waitForFinished(60000));
    // The tool has to catch the signal and exit by itself. Being killed by it would be reported as
    // a crash and would leave no chance to clean up.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // The shell's convention: 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP.
    QCOMPARE(p.exitCode(), 128 + sig);
    // Polled for up to ten seconds, because an engine may take a moment to vanish after its parent
    // has gone.
    for (qint64 pid : engines)
        QTRY_VERIFY2_WITH_TIMEOUT(!zelttest::processAlive(pid), qPrintable(QString::number(pid)),
                                  10000);
    QVERIFY2(QDir(temp).isEmpty(),
             qPrintable(QDir(temp)
                            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                            .join(QLatin1Char(' '))));
    // The earlier text includes the file's own name, so mixed-up files would be noticed as well as
    // overwritten ones.
    QCOMPARE(contents(QStringLiteral("kept/a.gcode")), QByteArray("earlier kept/a.gcode"));
    QCOMPARE(contents(QStringLiteral("kept/b.gcode")), QByteArray("earlier kept/b.gcode"));
    // Two models and two earlier outputs. Hidden files are counted too, so a half-written
    // temporary beside them would be found.
    QCOMPARE(QDir(QStringLiteral("kept")).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

// The kinds of node that have a name in a folder but cannot be replaced like a file. The device
// row is skipped unless the test runs as root.
void TestZeltSlice::outputsThatAreNotFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("device node") << "device";
    QTest::newRow("socket") << "socket";
}

// Refused at once, never opened (a FIFO would block) nor replaced.
void TestZeltSlice::outputsThatAreNotFiles()
{
    // Puts a special node where the output should go and checks that it is refused and is still
    // the same kind of node afterwards.
    QFETCH(QString, kind);
    QTemporaryDir folder; // private: a device node made here reaches no one else
    QVERIFY(folder.isValid());
    QVERIFY(QFile::setPermissions(folder.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString out = folder.filePath(QStringLiteral("out.gcode"));
    const QByteArray native = QFile::encodeName(out);
    mode_t type = 0;
    int socketFd = -1;
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        type = S_IFIFO;
    } else if (kind == QLatin1String("device")) {
        if (::geteuid() != 0)
            QSKIP("making a device node takes root");
        QCOMPARE(::mknod(native.constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
        type = S_IFCHR;
    } else {
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The name must be shorter than the field, not equal to it, so that a zero byte remains at
        // the end.
        QVERIFY(size_t(native.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        // Binding is what creates the socket's entry in the folder.
        QCOMPARE(::bind(socketFd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        type = S_IFSOCK;
    }
    const Result r
        = run({QStringLiteral("box.stl"), QStringLiteral("-o"), out, QStringLiteral("--json"),
               QStringLiteral("--profile"), QStringLiteral("Low Quality")});
    // Closing the descriptor leaves the entry in place, so the checks below still find it.
    if (socketFd >= 0)
        ::close(socketFd);
    QCOMPARE(r.code, 1);
    const QJsonObject entry = QJsonDocument::fromJson(r.out).array().at(0).toObject();
    QCOMPARE(entry.value(QStringLiteral("kind")).toString(), QStringLiteral("output-refused"));
    QVERIFY2(r.err.contains("not a regular file"), r.err.constData());
    struct stat st;
    // lstat looks at the entry itself, so a link put in its place would not pass for the original
    // node.
    QCOMPARE(::lstat(native.constData(), &st), 0);
    QCOMPARE(st.st_mode & S_IFMT, type);
    // QDir lists FIFOs, sockets and devices only with the System flag. The one entry is the node
    // itself; a second would be a file left by the refused run.
    QCOMPARE(QDir(folder.path())
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
                 .size(),
             1);
}

// Width and depth matter for the rows that succeed; the refused ones carry 0.
void TestZeltSlice::machineSizes_data()
{
    QTest::addColumn<QString>("machine");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("width"); // in the summary, for a success
    QTest::addColumn<int>("depth");
    QTest::newRow("all zero") << "0x0x0" << 2 << 0 << 0;
    QTest::newRow("no width") << "0x230x200" << 2 << 0 << 0;
    QTest::newRow("no height") << "290x230x0" << 2 << 0 << 0;
    QTest::newRow("fractional") << "290.5x230x200" << 2 << 0 << 0;
    QTest::newRow("negative") << "-290x230x200" << 2 << 0 << 0;
    // Odd numbers show whether a size is rounded to an even one on its way to the engine.
    QTest::newRow("odd sizes kept") << "61x41x50" << 0 << 61 << 41;
    // A lower-case name has to give the same 180 by 160 mm as the T5.
    QTest::newRow("named, any case") << "t5" << 0 << 180 << 160;
}

void TestZeltSlice::machineSizes()
{
    QFETCH(QString, machine);
    QFETCH(int, code);
    const Result r
        = run({QStringLiteral("box.stl"), QStringLiteral("-o"), QStringLiteral("machine.gcode"),
               QStringLiteral("--machine"), machine, QStringLiteral("--json"),
               QStringLiteral("--profile"), QStringLiteral("Low Quality")});
    QVERIFY2(r.code == code, r.err.constData());
    // A size that cannot be used is a command-line error, so there is neither JSON nor G-code to
    // look at.
    if (code != 0) {
        QVERIFY2(r.err.contains("--machine takes"), r.err.constData());
        return;
    }
    QFETCH(int, width);
    QFETCH(int, depth);
    // The summary repeats the machine that was used, which is compared before the G-code is.
    const QJsonObject used = QJsonDocument::fromJson(r.out)
                                 .array()
                                 .at(0)
                                 .toObject()
                                 .value(QStringLiteral("machine"))
                                 .toObject();
    QCOMPARE(used.value(QStringLiteral("width")).toInt(), width);
    QCOMPARE(used.value(QStringLiteral("depth")).toInt(), depth);
    // The model in the middle of the machine as it really is.
    QFile gcode(QStringLiteral("machine.gcode"));
    QVERIFY(gcode.open(QIODevice::ReadOnly));
    const ExtrusionBounds b = extrusionBounds(gcode.readAll());
    // The division is between integers: a width of 61 gives 30 and not 30.5. The tolerance of 1 mm
    // covers that half.
    QVERIFY2(qAbs((b.minX + b.maxX) / 2 - width / 2) < 1.0, qPrintable(QString::number(b.minX)));
}

void TestZeltSlice::signalWhileReading_data()
{
    // Takes over the rows of the other signal test, so both cover the same signals.
    signalsLeaveNothingBehind_data();
}

// A reader that takes its time: the signal ends zelt-slice at once, and the
// reader with it.
void TestZeltSlice::signalWhileReading()
{
    // Sends the signal while the model is still being read by a separate process, before slicing
    // has begun.
    QFETCH(int, sig);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString pidFile = scratch.filePath(QStringLiteral("pid"));
    const QString reader = scratch.filePath(QStringLiteral("slow-reader"));
    {
        QFile script(reader);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Writes its process number and then sleeps under that same number for 300 seconds, much
        // longer than the test waits, so it cannot end in time by itself.
        script.write("#!/bin/sh\necho $$ > '" + QFile::encodeName(pidFile) + "'\nexec sleep 300\n");
    }
    QVERIFY(QFile::setPermissions(reader, QFile::ReadOwner | QFile::ExeOwner));
    QFile model(scratch.filePath(QStringLiteral("part.obj")));
    QVERIFY(model.open(QIODevice::WriteOnly));
    // A small closed tetrahedron, four corners and four faces, so the model is valid and only the
    // reader is slow.
    model.write("v 0 0 0\nv 10 0 0\nv 0 10 0\nv 0 0 10\nf 1 3 2\nf 1 2 4\nf 2 3 4\nf 3 1 4\n");
    model.close();

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Puts the sleeping script in place of the model reader.
    env.insert(QStringLiteral("ZELT_MODELREADER"), reader);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ZELT_BINARY_DIR "/tools/zelt-slice"),
            {model.fileName(), QStringLiteral("-o"), scratch.filePath(QStringLiteral("x.gcode"))});
    QVERIFY(p.waitForStarted());
    // The shell creates the file before echo writes to it, so a file that exists may still be
    // empty. Waiting for content makes sure there is a number to read.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, 30000);
    QFile pidText(pidFile);
    QVERIFY(pidText.open(QIODevice::ReadOnly));
    const qint64 readerPid = pidText.readAll().trimmed().toLongLong();
    QVERIFY(readerPid > 0);

    QCOMPARE(::kill(pid_t(p.processId()), sig), 0);
    // Ten seconds here against the reader's 300: a tool that waited for its reader would fail.
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 128 + sig);
    // Asked once, without retrying: the reader has to be gone by the time zelt-slice itself has
    // ended.
    QVERIFY(!zelttest::processAlive(readerPid));
    QVERIFY(!QFileInfo::exists(scratch.filePath(QStringLiteral("x.gcode"))));
}

// One row or more for each kind. The rows with `low` use the Low Quality profile, while the
// broken-profile row names its own.
void TestZeltSlice::failureKinds_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    const QStringList low = {QStringLiteral("--profile"), QStringLiteral("Low Quality")};
    QTest::newRow("not an STL") << QStringList {"bad.stl", "-o", "k.gcode"} << "bad-model"
                                << "holds no triangle";
    QTest::newRow("text, not an STL") << QStringList {"notes.stl", "-o", "k.gcode"} << "bad-model"
                                      << "is not an STL file";
    QTest::newRow("profile the engine refuses")
        << QStringList {"box.stl", "-o", "k.gcode", "--profile", "Broken"} << "bad-profile"
        << "no_such_setting";
    // The box is 6 mm high and this machine 5, so it is too tall by 1 mm while its footprint fits
    // easily.
    QTest::newRow("off the machine")
        << QStringList {"box.stl", "-o", "k.gcode", "--machine", "100x100x5"} + low
        << "outside-volume"
        << "taller than the machine";
    QTest::newRow("flow near zero")
        << QStringList {"box.stl", "-o", "k.gcode", "-s", "material_flow=0.0001"} + low
        << "prints-nothing"
        << "prints nothing worth printing";
    // /bin/false ends with code 1 without doing anything, which is the number the reason has to
    // mention.
    QTest::newRow("engine that fails")
        << QStringList {"box.stl", "-o", "k.gcode", "--engine", "/bin/false"} + low
        << "engine-failed"
        << "exit code 1";
    QTest::newRow("output in a missing folder")
        << QStringList {"box.stl", "-o", "no/such/folder/k.gcode"} + low << "output-refused"
        << "no/such/folder";
}

// Each failure carries a kind a script can test, and rounded numbers only.
void TestZeltSlice::failureKinds()
{
    // Runs one failing command with --json and checks the machine-readable kind and the readable
    // reason in the same entry.
    QFETCH(QStringList, args);
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QFile notes(QStringLiteral("notes.stl"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    // Plain prose under an .stl name. Unlike bad.stl it does not begin with "solid", so it is no
    // STL of either form.
    notes.write(QByteArray("A shopping list, not a model: milk, bread, filament, a spare nozzle "
                           "and a bed spring.\n")
                    .repeated(4));
    notes.close();
    const Result r = run(args + QStringList {"--json"});
    // Every row here gives 1; the kind is what tells the failures apart.
    QCOMPARE(r.code, 1);
    const QJsonObject entry = QJsonDocument::fromJson(r.out).array().at(0).toObject();
    QVERIFY2(!entry.value(QStringLiteral("ok")).toBool(), r.out.constData());
    QCOMPARE(entry.value(QStringLiteral("kind")).toString(), kind);
    QVERIFY2(entry.value(QStringLiteral("reason")).toString().contains(reason), r.out.constData());
    QVERIFY(!QFileInfo::exists(QStringLiteral("k.gcode")));
}

// Rows with code 2 are rejected before slicing. An unusual but permitted value is sliced and
// reported with a warning.
void TestZeltSlice::settingOverrides_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said"); // on standard error
    QTest::addColumn<QString>("gcode"); // in the G-code, for a success
    QTest::newRow("unknown key") << QStringList {"-s", "layer_hieght=0.1"} << 2
                                 << "unknown setting \"layer_hieght\"" << QString();
    QTest::newRow("not a number") << QStringList {"-s", "material_flow=much"} << 2
                                  << "bad value \"much\" for material_flow" << QString();
    QTest::newRow("past the hard maximum")
        << QStringList {"-s", "material_print_temperature=400"} << 2
        << "expected a number from -273.15 to 365" << QString();
    QTest::newRow("no equals sign")
        << QStringList {"-s", "material_flow"} << 2 << "-s takes KEY=VALUE" << QString();
    // material_flow is given twice with another key between, so the last value has to win and not
    // just replace its neighbour.
    QTest::newRow("two settings, the last value wins")
        << QStringList {"-s", "material_flow=5", "-s", "retraction_enable=false",
                        "-s", "material_flow=95"}
        << 0 << QString() << ";FLAVOR:";
    QTest::newRow("outside the usual range: sliced with a warning")
        << QStringList {"-s", "material_flow=40"} << 0
        << "warning: material_flow = 40 (usually 50 to 150)"
        << ";FLAVOR:";
}

// -s sets one profile value for the run, checked like a profile line.
void TestZeltSlice::settingOverrides()
{
    // Checks the messages for rejected settings, and for accepted ones that the summary reports
    // the values that took effect.
    QFETCH(QStringList, settings);
    QFETCH(int, code);
    QFETCH(QString, said);
    QFETCH(QString, gcode);
    // The rows share one output name, so the file of an earlier row must not be mistaken for this
    // one's.
    QFile::remove(QStringLiteral("s.gcode"));
    const Result r = run(
        QStringList {"box.stl", "-o", "s.gcode", "--json", "--profile", "Low Quality"} + settings);
    QVERIFY2(r.code == code, r.err.constData());
    // An empty `said` is contained in any text, so the rows without a message pass here.
    QVERIFY2(QString::fromUtf8(r.err).contains(said), r.err.constData());
    if (code != 0) {
        // Even with --json a command-line error prints nothing on standard output.
        QVERIFY(r.out.isEmpty());
        return;
    }
    const QByteArray written = contents(QStringLiteral("s.gcode"));
    QVERIFY(written.contains(gcode.toUtf8()));
    const QJsonObject entry = QJsonDocument::fromJson(r.out).array().at(0).toObject();
    const QJsonObject overrides = entry.value(QStringLiteral("overrides")).toObject();
    // `settings` alternates between -s and KEY=VALUE, so the pairs are at the odd positions. The
    // inner loop finds the last value given for the key: for material_flow, given as 5 and later
    // as 95, it ends with 95.
    for (int i = 1; i < settings.size(); i += 2) {
        const QString key = settings[i].section(QLatin1Char('='), 0, 0);
        QString last;
        for (int k = 1; k < settings.size(); k += 2)
            if (settings[k].startsWith(key + QLatin1Char('=')))
                last = settings[k].section(QLatin1Char('='), 1);
        QCOMPARE(overrides.value(key).toString(), last);
    }
    if (!said.isEmpty()) {
        const QJsonArray warnings = entry.value(QStringLiteral("warnings")).toArray();
        QCOMPARE(warnings.size(), 1);
        // The JSON holds the warning without the "warning: " that precedes it on standard error,
        // so the expected text has to end with it.
        QVERIFY(said.endsWith(warnings.at(0).toString()));
    }
    // Rounded to what the numbers mean.
    const double grams = entry.value(QStringLiteral("weightGrams")).toDouble();
    const double filament = entry.value(QStringLiteral("filamentMm")).toDouble();
    QVERIFY(grams > 0 && filament > 0);
    // Weight must have at most two decimals and length one. A weight of 1.23 becomes 123.000000 on
    // both sides; 1.234 would give 123.400000 against 123.000000 and fail.
    QCOMPARE(QString::number(grams * 100, 'f', 6),
             QString::number(qRound(grams * 100)) + ".000000");
    QCOMPARE(QString::number(filament * 10, 'f', 6),
             QString::number(qRound(filament * 10)) + ".000000");
}

// Rows for given positions, for automatic arrangement, for a plate that is too full and for an
// incomplete set of positions.
void TestZeltSlice::plate_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("kind"); // for a failure
    QTest::addColumn<QRectF>("extent"); // of the extrusion, for a success (empty: not checked)
    // Without a skirt or brim the extrusion ends at the models, so its extent can be compared with
    // their footprints.
    const QStringList bare = {"--profile", "Low Quality", "-s", "adhesion_type=none"};
    // Two 15 x 10 mm boxes where --at puts them.
    QTest::newRow("placed by --at")
        << QStringList {"box.stl", "box.stl", "--plate", "--at", "50,50", "--at", "200,150"} + bare
        << 0 << QString() << QRectF(QPointF(42.5, 45), QPointF(207.5, 155));
    // Three copies of each of two models, arranged: all on the T5 bed.
    QTest::newRow("arranged copies")
        << QStringList {"box.stl", "tower-small.stl", "--plate", "--copies", "3", "--machine", "T5"}
            + bare
        << 0 << QString() << QRectF();
    // 200 boxes of 15 by 10 mm need 30000 square mm, and the T5 has 180 by 160, or 28800, so no
    // arrangement can hold them.
    QTest::newRow("more than fits")
        << QStringList {"box.stl", "--plate", "--copies", "200", "--machine", "T5"} + bare << 1
        << "outside-volume" << QRectF();
    // Two models and one position: this is refused as a command-line error and not filled in by
    // guessing.
    QTest::newRow("--at for some models only")
        << QStringList {"box.stl", "box.stl", "--plate", "--at", "50,50"} + bare << 2 << QString()
        << QRectF();
}

// All models on one plate, one G-code file.
void TestZeltSlice::plate()
{
    // Slices several models into one file and checks where the plastic ended up.
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, kind);
    QFETCH(QRectF, extent);
    QVERIFY(writeBoxStl(work.filePath(QStringLiteral("tower-small.stl")), {0, 0, 0}, {8, 8, 12}));
    QFile::remove(QStringLiteral("plate.gcode"));
    const Result r = run(args + QStringList {"-o", "plate.gcode", "--json"});
    QVERIFY2(r.code == code, r.err.constData());
    // For a faulty command line the code is the whole check, since there is no JSON entry to read.
    if (code == 2)
        return;
    const QJsonObject entry = QJsonDocument::fromJson(r.out).array().at(0).toObject();
    // One entry for the plate as a whole, however many models are on it.
    QCOMPARE(QJsonDocument::fromJson(r.out).array().size(), 1);
    if (code != 0) {
        QCOMPARE(entry.value(QStringLiteral("kind")).toString(), kind);
        QVERIFY(!QFileInfo::exists(QStringLiteral("plate.gcode")));
        return;
    }
    const ExtrusionBounds b = extrusionBounds(contents(QStringLiteral("plate.gcode")));
    QVERIFY(b.moves > 100);
    const BuildVolume volume = args.contains(QStringLiteral("T5")) ? BuildVolume::forMachine(2)
                                                                   : BuildVolume::forMachine(1);
    // Whatever the arrangement, nothing may be extruded outside the bed of the machine in use.
    QVERIFY(b.minX >= 0 && b.maxX <= volume.width() && b.minY >= 0 && b.maxY <= volume.depth());
    // The expected extent comes from the centres and half sizes: 50 - 7.5 = 42.5 to 200 + 7.5 =
    // 207.5 along X, and 50 - 5 = 45 to 150 + 5 = 155 along Y. QRectF calls the smaller y its top,
    // so top() goes with minY.
    if (!extent.isEmpty()) {
        QVERIFY2(
            qAbs(b.minX - extent.left()) < 0.6 && qAbs(b.maxX - extent.right()) < 0.6
                && qAbs(b.minY - extent.top()) < 0.6 && qAbs(b.maxY - extent.bottom()) < 0.6,
            qPrintable(
                QStringLiteral("%1..%2 x %3..%4").arg(b.minX).arg(b.maxX).arg(b.minY).arg(b.maxY)));
    } else {
        // Six models side by side: wider than any two of them.
        QVERIFY2(b.maxX - b.minX > 30 || b.maxY - b.minY > 30,
                 qPrintable(QString::number(b.maxX - b.minX)));
    }
}

// The --check rows name no output, so they must leave no G-code; the others share the arguments in
// `bare`.
void TestZeltSlice::meshCommands_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said"); // on standard output or error
    QTest::addColumn<bool>("sliced");
    const QStringList bare
        = {"--profile", "Low Quality", "-s", "adhesion_type=none", "-o", "mesh.gcode"};
    QTest::newRow("check, closed")
        << QStringList {"--check", "box.stl"} << 0 << "box.stl: 0 open edges (0 holes)" << false;
    // One missing triangle leaves its three edges with a single neighbour each, and together they
    // border one hole. Finding a fault gives code 1, although the check itself worked.
    QTest::newRow("check, a facet missing")
        << QStringList {"--check", "box.stl", "open.stl"} << 1
        << "open.stl: 3 open edges (1 holes), 0 non-manifold edges" << false;
    QTest::newRow("repair, then slice")
        << QStringList {"--repair", "open.stl"} + bare << 0 << "filled 1 holes" << true;
    // 200 mm long on the T5: two halves, one beside the other.
    QTest::newRow("cut to fit") << QStringList {"--cut-to-fit", "--machine", "T5", "long.stl"}
            + bare << 0 << "cut into 2 parts"
                                << true;
    // A base 10 metres square is far beyond the bed, and the expected answer is a refusal.
    QTest::newRow("cannot be cut to fit")
        << QStringList {"--cut-to-fit", "--machine", "T5", "huge.stl"} + bare << 1
        << "cannot be cut to fit" << false;
}

// The window's mesh commands from the shell.
void TestZeltSlice::meshCommands()
{
    // Writes the models, runs one mesh command and checks its message. For the commands that go on
    // to slice, the G-code has to lie on the bed.
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, said);
    QFETCH(bool, sliced);
    QVector<zelttest::Triangle> open = zelttest::box({0, 0, 0}, {20, 20, 20});
    // Removing one triangle from the closed box makes the hole that the check and repair rows look
    // for.
    open.removeAt(5);
    QVERIFY(
        zelttest::writeFile(work.filePath(QStringLiteral("open.stl")), zelttest::binaryStl(open)));
    QVERIFY(writeBoxStl(work.filePath(QStringLiteral("long.stl")), {0, 0, 0}, {200, 60, 30}));
    QVERIFY(writeBoxStl(work.filePath(QStringLiteral("huge.stl")), {0, 0, 0}, {10000, 10000, 100}));
    QFile::remove(QStringLiteral("mesh.gcode"));
    const Result r = run(args);
    QVERIFY2(r.code == code, r.err.constData());
    // Results of --check and messages about repairs may come on different streams, so both are
    // searched together.
    QVERIFY2((r.out + r.err).contains(said.toUtf8()), (r.out + r.err).constData());
    // Works in both directions: a refused or checking command must leave no file, and a slicing
    // one must have made it.
    QCOMPARE(QFileInfo::exists(QStringLiteral("mesh.gcode")), sliced);
    if (!sliced)
        return;
    const ExtrusionBounds b = extrusionBounds(contents(QStringLiteral("mesh.gcode")));
    QVERIFY(b.moves > 100);
    const BuildVolume volume = args.contains(QStringLiteral("T5")) ? BuildVolume::forMachine(2)
                                                                   : BuildVolume::forMachine(1);
    // For the cut model this shows that the parts fit, since the uncut one is 200 mm long and the
    // T5 180 mm wide.
    QVERIFY(b.minX >= 0 && b.maxX <= volume.width() && b.minY >= 0 && b.maxY <= volume.depth());
}

// Supplies main() for the test class. The moc output follows because the class is declared in this
// file.
ZELT_TEST_GUILESS_MAIN(TestZeltSlice)
#include "tst_zeltslice.moc"
