#include <QtTest>

#include "support/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

#include "../slicing/testmodels.h"

// zelt-slice from a shell's point of view, with the real engine behind it.
class TestZeltSlice : public QObject
{
    Q_OBJECT

private slots:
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

private:
    struct Result
    {
        int code = -1;
        QByteArray out;
        QByteArray err;
    };
    // Runs in an English locale unless `locale` names another; `summary`
    // receives standard output when given.
    Result run(const QStringList &args, const QString &locale = QStringLiteral("en_US.UTF-8"),
               const QString &summary = QString());
    QString sample(const char *name) const
    {
        return QStringLiteral(ZELT_SOURCE_DIR "/samples/") + QLatin1String(name);
    }

    QTemporaryDir work;
};

void TestZeltSlice::initTestCase()
{
    QVERIFY(work.isValid());
    QVERIFY(QDir::setCurrent(work.path()));
    QDir().mkpath(QStringLiteral("profile"));
    const QDir shipped(QStringLiteral(ZELT_SOURCE_DIR "/resources/profiles"));
    for (const QString &name : shipped.entryList(QDir::Files))
        QVERIFY(QFile::copy(shipped.filePath(name), QStringLiteral("profile/") + name));
    QVERIFY(writeBoxStl(work.filePath(QStringLiteral("box.stl")), {0, 0, 0}, {15, 10, 6}));
    QFile bad(work.filePath(QStringLiteral("bad.stl")));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("solid nothing\nendsolid nothing\n");
    // Sample models cut short, as an interrupted copy leaves them.
    QFile torus(sample("torus.stl"));
    QVERIFY(torus.open(QIODevice::ReadOnly));
    QFile cutTorus(work.filePath(QStringLiteral("cut.stl")));
    QVERIFY(cutTorus.open(QIODevice::WriteOnly));
    cutTorus.write(torus.read(130000));
    cutTorus.close();
    const QByteArray text = zelttest::asciiStl(zelttest::box({0, 0, 0}, {15, 10, 6}));
    QFile cutText(work.filePath(QStringLiteral("cut-ascii.stl")));
    QVERIFY(cutText.open(QIODevice::WriteOnly));
    cutText.write(text.left(text.lastIndexOf("vertex") + 10));
    cutText.close();
    QFile profile(QStringLiteral("profile/Broken"));
    QVERIFY(profile.open(QIODevice::WriteOnly));
    profile.write("layer_height = 0.2\nno_such_setting = 3\n");
}

TestZeltSlice::Result TestZeltSlice::run(const QStringList &args, const QString &locale,
                                         const QString &summary)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LC_NUMERIC", "LANGUAGE"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("LANG"), locale);
    p.setProcessEnvironment(env);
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

void TestZeltSlice::help()
{
    const Result r = run({QStringLiteral("--help")});
    QCOMPARE(r.code, 0);
    for (const char *option :
         {"--machine", "--profile", "--temperature", "--layer-height", "--infill-spacing", "--raft",
          "--support", "--at", "--rotate", "--scale", "--jobs", "--json", "-o"})
        QVERIFY2(r.out.contains(option), option);
}

void TestZeltSlice::refused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason"); // a part of the one line
    QTest::addColumn<int>("code");
    const QString cube = sample("calibration_cube_20mm.stl");
    QTest::newRow("not an STL model")
        << QStringList {"bad.stl", "-o", "bad.gcode"} << "holds no triangle" << 1;
    QTest::newRow("no such model")
        << QStringList {"none.stl", "-o", "none.gcode"} << "cannot open model" << 1;
    QTest::newRow("binary model cut short")
        << QStringList {"cut.stl", "-o", "cut.gcode"}
        << "model cut.stl is cut short: the file ends after 2598 triangles" << 1;
    QTest::newRow("text model cut short")
        << QStringList {"cut-ascii.stl", "-o", "cut-ascii.gcode"} << "is cut short" << 1;
    QTest::newRow("no such profile")
        << QStringList {cube, "-o", "p.gcode", "--profile", "Best Quality"}
        << "no profile \"Best Quality\"" << 2;
    QTest::newRow("profile the engine refuses")
        << QStringList {cube, "-o", "broken.gcode", "--profile", "Broken"} << "no_such_setting"
        << 1;
    QTest::newRow("outside the T5 volume")
        << QStringList {cube, "-o", "t5.gcode", "--machine", "T5", "--at", "175,80"}
        << "move the model inward" << 1;
    QTest::newRow("taller than a custom machine")
        << QStringList {cube, "-o", "tall.gcode", "--machine", "100x100x15"}
        << "5.0 mm taller than the machine" << 1;
    QTest::newRow("bad machine") << QStringList {cube, "-o", "m.gcode", "--machine", "T4"}
                                 << "--machine takes" << 2;
    QTest::newRow("layer height out of range")
        << QStringList {cube, "-o", "l.gcode", "--layer-height", "0"} << "--layer-height takes"
        << 2;
}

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
    QVERIFY2(lines.last().startsWith(QStringLiteral("zelt-slice: "))
                 && lines.last().contains(reason),
             qPrintable(err));
    QVERIFY(!QFile::exists(args.at(args.indexOf(QStringLiteral("-o")) + 1)));
}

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
    QVERIFY2(qAbs((b.minX + b.maxX) / 2 - 370) < 1.0, qPrintable(QString::number(b.minX)));
    QVERIFY2(b.maxZ > 249 && b.maxZ < 251, qPrintable(QString::number(b.maxZ)));
}

void TestZeltSlice::summaryAndJson()
{
    const Result r
        = run({QStringLiteral("box.stl"), QStringLiteral("-o"), QStringLiteral("box.gcode"),
               QStringLiteral("--json"), QStringLiteral("--machine"), QStringLiteral("T5"),
               QStringLiteral("--at"), QStringLiteral("30,40")});
    QCOMPARE(r.code, 0);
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
    QVERIFY(low.at(0).toDouble() >= 0 && high.at(0).toDouble() <= 180);
    QFile gcode(QStringLiteral("box.gcode"));
    QVERIFY(gcode.open(QIODevice::ReadOnly));
    const ExtrusionBounds b = extrusionBounds(gcode.readAll());
    QVERIFY(b.moves > 10);
    // Skirt included, so only the centre is compared.
    QVERIFY2(qAbs((b.minX + b.maxX) / 2 - 30) < 1.0, qPrintable(QString::number(b.minX)));
    QVERIFY2(qAbs((b.minY + b.maxY) / 2 - 40) < 1.0, qPrintable(QString::number(b.minY)));
}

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
    QCOMPARE(r.code, 1);
    const QString err = QString::fromLocal8Bit(r.err);
    QVERIFY2(err.trimmed()
                 .split(QLatin1Char('\n'))
                 .last()
                 .startsWith(
                     QStringLiteral("zelt-slice: cannot write the summary to standard output: ")),
             qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("No space left on device")), qPrintable(err));
}

void TestZeltSlice::outputsThatClash_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("folder"); // must not be made
    const QString replaces = QStringLiteral("would replace the model");
    QTest::newRow("the model itself")
        << QStringList {"clash/m.stl", "-o", "clash/m.stl"} << replaces << QString();
    QTest::newRow("the model by another path")
        << QStringList {"clash/m.stl", "-o", work.filePath(QStringLiteral("clash/../clash/m.stl"))}
        << replaces << QString();
    QTest::newRow("a symbolic link to the model")
        << QStringList {"clash/m.stl", "-o", "clash/soft.stl"} << replaces << QString();
    QTest::newRow("a hard link to the model")
        << QStringList {"clash/m.stl", "-o", "clash/hard.stl"} << replaces << QString();
    QTest::newRow("a folder where a model would be replaced")
        << QStringList {"clash/m.stl", "clash/m.gcode", "-o", "clash"} << replaces << QString();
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
    QDir(work.filePath(QStringLiteral("clash"))).removeRecursively();
    QVERIFY(QDir().mkpath(QStringLiteral("clash")));
    QFile box(QStringLiteral("box.stl"));
    QVERIFY(box.open(QIODevice::ReadOnly));
    const QByteArray model = box.readAll();
    for (const char *name : {"clash/m.stl", "clash/m", "clash/m.gcode"}) {
        QFile file {QLatin1String(name)};
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(model);
    }
    QVERIFY(QFile::link(QStringLiteral("m.stl"), QStringLiteral("clash/soft.stl")));
    QCOMPARE(::link("clash/m.stl", "clash/hard.stl"), 0);

    const Result r = run(args);
    QCOMPARE(r.code, 2);
    const QString err = QString::fromLocal8Bit(r.err);
    QVERIFY2(err.startsWith(QStringLiteral("zelt-slice: ")) && err.count(QLatin1Char('\n')) == 1
                 && err.contains(reason),
             qPrintable(err));
    for (const char *name : {"clash/m.stl", "clash/m", "clash/m.gcode"}) {
        QFile file {QLatin1String(name)};
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(file.readAll() == model, name);
    }
    if (!folder.isEmpty())
        QVERIFY(!QFileInfo::exists(folder));
}

// Models named "foo" and "bar" give foo.gcode and bar.gcode.
void TestZeltSlice::namesWithoutSuffix()
{
    QVERIFY(QDir().mkpath(QStringLiteral("plain")));
    for (const char *name : {"plain/foo", "plain/bar"})
        QVERIFY(QFile::copy(QStringLiteral("box.stl"), QLatin1String(name)));
    const Result r = run({QStringLiteral("plain/foo"), QStringLiteral("plain/bar"),
                          QStringLiteral("-o"), QStringLiteral("named"),
                          QStringLiteral("--profile"), QStringLiteral("Low Quality")});
    QVERIFY2(r.code == 0, r.err.constData());
    QVERIFY(QFileInfo(QStringLiteral("named/foo.gcode")).size() > 1000);
    QVERIFY(QFileInfo(QStringLiteral("named/bar.gcode")).size() > 1000);
}

void TestZeltSlice::language_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("reason");
    const QString english = QStringLiteral(
        "The model with its skirt leaves the platform by 8.3 mm along X; move the model inward "
        "by 8.3 mm.");
    QTest::newRow("English") << "en_US.UTF-8" << english;
    QTest::newRow("German") << "de_DE.UTF-8" << english;
    QTest::newRow("no language") << "C.UTF-8" << english;
    QTest::newRow("Chinese")
        << "zh_CN.UTF-8"
        << QStringLiteral("模型连同裙边在X方向超出平台 8.3 mm，请将模型向内移动 8.3 mm。");
}

// The reasons speak the language the window would show.
void TestZeltSlice::language()
{
    QFETCH(QString, locale);
    QFETCH(QString, reason);
    const Result r = run({QStringLiteral("box.stl"), QStringLiteral("-o"),
                          QStringLiteral("lang.gcode"), QStringLiteral("--machine"),
                          QStringLiteral("T5"), QStringLiteral("--at"), QStringLiteral("3,80")},
                         locale);
    QCOMPARE(r.code, 1);
    const QString err = QString::fromUtf8(r.err);
    QVERIFY2(err.contains(reason), qPrintable(err));
    if (!locale.startsWith(QLatin1String("zh")))
        for (const QChar c : err)
            QVERIFY2(c.unicode() < 0x2e80, qPrintable(err));
}

void TestZeltSlice::parallelGivesSameFiles()
{
    const QStringList models = {sample("calibration_cube_20mm.stl"), sample("mushroom.stl"),
                                sample("torus.stl"), work.filePath(QStringLiteral("box.stl"))};
    const QStringList common = {QStringLiteral("--profile"), QStringLiteral("Low Quality")};
    const Result one = run(models + common + QStringList {"-o", "one", "-j", "1"});
    QVERIFY2(one.code == 0, one.err.constData());
    const Result two = run(models + common + QStringList {"-o", "two", "-j", "2"});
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
        QVERIFY(bytes.size() > 1000);
        QVERIFY2(bytes == withoutMeshName(b.readAll()), name);
    }
}

ZELT_TEST_GUILESS_MAIN(TestZeltSlice)
#include "tst_zeltslice.moc"
