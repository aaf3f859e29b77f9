#include "support/enginearguments.h"
#include "support/testmain.h"
#include <QtTest>

#include <csignal>

#include "testmodels.h"

// Runs CuraEngine_ZELT.exe itself: its checks of the command line and the
// profile, the real slice, the report, the header and the engine's lifetime.
namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

using zelttest::engineArguments;
using zelttest::EngineLine;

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
    void slicesAndReports();
    void placement_data();
    void placement();
    void parameters_data();
    void parameters();
    void engineFailure_data();
    void engineFailure();
    void headerFromExtrusionMoves();
    void killedWrapperTakesEngineAlong_data();
    void killedWrapperTakesEngineAlong();

private:
    QStringList arguments(const QString &profile, const QString &posx, const QString &posy,
                          const QString &sink, bool raft = false, bool support = false,
                          int temperature = 210, int layer = 200, int infill = 2000) const;
    int run(const QStringList &args, QByteArray *err, const QProcessEnvironment &env);
    QString writeScript(const QString &name, const QByteArray &body);

    QTemporaryDir dir;
    QString wrapper;
    QProcessEnvironment env;
};

void TestEngineWrapper::initTestCase()
{
    qRegisterMetaType<QProcess::ExitStatus>();
    QVERIFY(dir.isValid());
    QVERIFY(QDir::setCurrent(dir.path()));
    wrapper = QStringLiteral(ZELT_BINARY_DIR "/tools/CuraEngine_ZELT.exe");
    QVERIFY2(QFileInfo(wrapper).isExecutable(), qPrintable(wrapper));
    QDir().mkpath(QStringLiteral("profile"));
    QDir().mkpath(QStringLiteral("model"));
    for (const char *name : {"Normal  Quality", "High Quality", "Low Quality"})
        QVERIFY(QFile::copy(QStringLiteral(ZELT_SOURCE_DIR "/resources/profiles/")
                                + QString::fromUtf8(name),
                            QStringLiteral("profile/") + QString::fromUtf8(name)));
    // A 20 mm cube stored away from the origin: placement must use its footprint.
    QVERIFY(writeBoxStl(QStringLiteral("model/temp.stl"), {40, -30, 5}, {60, -10, 25}));
    env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("ZELT_CURAENGINE"));
}

void TestEngineWrapper::init()
{
    QFile::remove(QStringLiteral("out.gcode"));
    QFile::remove(QStringLiteral("engine-ran"));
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
    if (!process.waitForFinished(240000))
        return -1000;
    *err = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString TestEngineWrapper::writeScript(const QString &name, const QByteArray &body)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write("#!/bin/sh\n" + body + '\n');
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

void TestEngineWrapper::rejectsCommandLine_data()
{
    QTest::addColumn<QStringList>("args");
    const QStringList good = arguments("Normal  Quality", "145000", "115000", "0");
    QTest::newRow("none") << QStringList();
    QTest::newRow("one short") << QStringList(good.mid(0, 21));
    QTest::newRow("one more") << (QStringList(good) << "extra");
    QStringList swapped = good;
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
    QTest::newRow("empty key") << QByteArray("= 3\n") << QByteArray("profile/broken:1:");
}

void TestEngineWrapper::rejectsProfile()
{
    QFETCH(QByteArray, content);
    writeFile("out.gcode", "previous result");
    QFile file("profile/broken");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    QProcessEnvironment e = env;
    e.insert("ZELT_CURAENGINE", writeScript("marker-engine", "touch engine-ran"));
    QByteArray err;
    QVERIFY(run(arguments("broken", "145000", "115000", "0"), &err, e) > 0);
    QFETCH(QByteArray, message);
    QVERIFY2(err.contains(message), err.constData());
    // The engine may have started, but its output never reaches the user's file.
    QCOMPARE(readFile("out.gcode"), QByteArray("previous result"));

    QVERIFY(run(arguments("missing", "145000", "115000", "0"), &err, e) > 0);
    QVERIFY2(err.contains("profile/missing"), err.constData());
}

void TestEngineWrapper::slicesAndReports()
{
    QProcess process;
    process.setProcessEnvironment(env);
    QList<QByteArray> chunks;
    connect(&process, &QProcess::readyReadStandardError, this,
            [&] { chunks << process.readAllStandardError(); });
    process.start(wrapper, arguments("Normal  Quality", "145000", "115000", "0"));
    QVERIFY(process.waitForStarted());
    QSignalSpy finished(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    QVERIFY(finished.wait(240000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);

    // Progress messages are fixed-width, in order, and the run ends with "!:".
    const QByteArray all = chunks.join();
    const int report = all.indexOf("Print time: ");
    QVERIFY2(report > 0, all.constData());
    const QByteArray progress = all.left(report);
    QCOMPARE(progress.size() % 22, 0);
    int lastDigit = -1;
    for (int i = 0; i < progress.size(); i += 22) {
        QCOMPARE(progress.at(i), '!');
        const int digit = progress.at(i + 1) - '0';
        QVERIFY(digit >= 0 && digit <= 10);
        QVERIFY(digit >= lastDigit);
        lastDigit = digit;
    }
    QCOMPARE(lastDigit, 10);

    // The report: seconds and millimetres, CR LF each, last in the stream.
    const QRegularExpression form(
        QStringLiteral("^Print time: (\\d+)\r\nFilament: ([0-9.]+)\r\n$"));
    const QRegularExpressionMatch m = form.match(QString::fromUtf8(all.mid(report)));
    QVERIFY2(m.hasMatch(), all.mid(report).constData());

    QFile out("out.gcode");
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray gcode = out.readAll();
    QCOMPARE(gcodeHeaderValue(gcode, "TIME:"), m.captured(1));
    const double filamentM = gcodeHeaderValue(gcode, "Filament used:").chopped(1).toDouble();
    QVERIFY(filamentM > 0);
    QVERIFY(qAbs(filamentM * 1000 - m.captured(2).toDouble()) < 1.0);
    QVERIFY(!gcode.contains(";TIME:6666"));
    QVERIFY(!gcode.contains("2.14748e+06"));
    const ExtrusionBounds b = extrusionBounds(gcode);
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
    QVERIFY2(qAbs((b.minX + b.maxX) / 2 - centreX) < 0.5,
             qPrintable(QString::number((b.minX + b.maxX) / 2)));
    QVERIFY2(qAbs((b.minY + b.maxY) / 2 - centreY) < 0.5,
             qPrintable(QString::number((b.minY + b.maxY) / 2)));
    QVERIFY2(qAbs(b.maxZ - top) < 0.35, qPrintable(QString::number(b.maxZ)));
}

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
        QCOMPARE(layers, 1 + qCeil((20.0 - 0.3) / (layer / 1000.0) - 1e-9));
    }
}

void TestEngineWrapper::engineFailure_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("useScript");
    QTest::newRow("exit code 3") << QByteArray("echo '[ERROR] no luck' >&2; exit 3") << true;
    QTest::newRow("crash") << QByteArray("kill -SEGV $$") << true;
    QTest::newRow("no report") << QByteArray("exit 0") << true;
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
    if (script.contains("exit 3")) {
        QCOMPARE(code, 3);
        QVERIFY(err.contains("[ERROR] no luck"));
    }
}

void TestEngineWrapper::headerFromExtrusionMoves()
{
    // An engine that leaves the placeholders and prints no header of its
    // own: the bounds come from the extruding moves only.
    const QByteArray script = R"(while [ $# -gt 1 ]; do shift; done
printf ';FLAVOR:Marlin\n;TIME:6666\n;Filament used: 0m\n;Layer height: 0.2\n' > "$1"
printf ';MINX:2.14748e+06\n;MINY:2.14748e+06\n;MINZ:2.14748e+06\n' >> "$1"
printf ';MAXX:-2.14748e+06\n;MAXY:-2.14748e+06\n;MAXZ:-2.14748e+06\n\n' >> "$1"
printf 'G92 E0\nG0 X5 Y5 Z0.3\nG1 X15 Y5 E1 ;first line\nG1 X15 Y25 E2\nG92 E0\n' >> "$1"
printf 'G1 X10 Y30 Z0.5 E0.5\nG0 X200 Y200 Z5\nG1 X200 Y210 E0.4\nG1 F1500 E3\nM84\n' >> "$1"
echo 'Print time (s): 321' >&2
echo 'Filament (mm^3): 1000' >&2)";
    QProcessEnvironment e = env;
    e.insert("ZELT_CURAENGINE", writeScript("placeholder-engine", script));
    QByteArray err;
    QCOMPARE(run(arguments("Normal  Quality", "145000", "115000", "0"), &err, e), 0);
    QVERIFY2(err.endsWith("Print time: 321\r\nFilament: 415.75\r\n"), err.constData());
    const QByteArray gcode = readFile("out.gcode");
    QVERIFY2(gcode.startsWith(";FLAVOR:Marlin\n;TIME:321\n;Filament used: 0.415752m\n"
                              ";Layer height: 0.2\n;MINX:5\n;MINY:5\n;MINZ:0.3\n;MAXX:15\n"
                              ";MAXY:30\n;MAXZ:0.5\n\nG92 E0\n"),
             gcode.constData());
    QVERIFY(gcode.endsWith("G1 F1500 E3\nM84\n"));
}

void TestEngineWrapper::killedWrapperTakesEngineAlong_data()
{
    QTest::addColumn<bool>("terminate");
    QTest::newRow("SIGKILL") << false;
    QTest::newRow("SIGTERM") << true;
}

void TestEngineWrapper::killedWrapperTakesEngineAlong()
{
    QFile::remove(dir.filePath("engine.pid"));
    QProcessEnvironment e = env;
    e.insert("ZELT_CURAENGINE",
             writeScript("sleeping-engine", "echo $$ > engine.pid\nexec sleep 300"));
    QProcess process;
    process.setProcessEnvironment(e);
    process.start(wrapper, arguments("Normal  Quality", "145000", "115000", "0"));
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(dir.filePath("engine.pid")).size() > 0, 20000);
    QFile pidFile(dir.filePath("engine.pid"));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const int pid = pidFile.readAll().trimmed().toInt();
    QVERIFY(pid > 0);
    const QString stat = QStringLiteral("/proc/%1/stat").arg(pid);
    auto alive = [&stat] {
        QFile f(stat);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QByteArray s = f.readAll();
        const int close = s.lastIndexOf(')');
        return close > 0 && s.mid(close + 2, 1) != "Z";
    };
    QVERIFY(alive());

    QFETCH(bool, terminate);
    if (terminate)
        process.terminate();
    else
        process.kill();
    QVERIFY(process.waitForFinished());
    QTRY_VERIFY_WITH_TIMEOUT(!alive(), 10000);
}

ZELT_TEST_GUILESS_MAIN(TestEngineWrapper)
#include "tst_enginewrapper.moc"
