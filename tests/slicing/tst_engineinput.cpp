// What the window hands the engine for a plate of one model: the temporary
// model's bytes and the engine's arguments after typed edits, pinned to the
// values the program has always produced for them.
#include "support/enginearguments.h"
#include "support/modalanswerer.h"
#include "support/stlbuilder.h"
#include "support/testmain.h"
#include <QtTest>

#include <QCryptographicHash>

#include "mainwindow.h"
#include "plate.h"

using namespace zelttest;

namespace {

// Keeps what zelt-slice hands the engine (its model file and arguments);
// the run then fails, which does not matter here.
const char *const capturingEngine = R"(#!/bin/sh
printf '%s\n' "$@" > "$CAPTURE_DIR/args.txt"
cp "${22}" "$CAPTURE_DIR/model.stl"
exit 3
)";

// Stands in for the engine in the window test: logs one argument per line, writes a tiny one-layer
// G-code file and exits with success. The output path is argument 21; the braces are needed
// because the shell reads $21 as $2 followed by a 1. The script starts right after the opening
// bracket, since #! must be the first bytes of the file.
const char *const recordingEngine = R"(#!/bin/sh
printf '%s\n' "$@" > "$FAKE_ENGINE_LOG"
printf ';LAYER_COUNT:1\nG90\nM82\nG92 E0\n;LAYER:0\nG0 X150 Y110 Z0.3\nG1 X140 Y120 E1\n' > "${21}"
printf 'Print time: 3723\r\nFilament: 4115\r\n' >&2
exit 0
)";

// A lopsided model: a 30 x 10 x 6 block with a 6 x 6 x 14 tower on its
// +X end, so that turns, mirrors and scales each give other bytes.
QVector<Triangle> lopsided()
{
    // The pinned hashes below depend on these numbers and on the order of the two boxes; changing
    // either means new hashes in both tables.
    QVector<Triangle> t = box({-15, -5, 0}, {15, 5, 6});
    // The tower stands on top of the block, from z 6 to z 20, and its triangles are simply
    // appended, not merged with the block's.
    t += box({9, -3, 6}, {15, 3, 20});
    return t;
}

// One typed edit of a test row, passed on to applyTypedEdit in the order of the row.
struct Step
{
    int kind; // 0 rotate, 1 scale, 2 move
    // Read according to kind: degrees per axis, factors per axis with a negative one mirroring, or
    // a shift in millimetres.
    QVector3D values;
};

} // namespace

// QTest::addColumn and QFETCH need the type known to Qt's meta-type system, and the macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(QVector<Step>)

class TestEngineInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void onePlateModel_data();
    void onePlateModel();
    void zeltSliceGivesTheSameInput_data();
    void zeltSliceGivesTheSameInput();

private:
    // Shared by all rows and removed with the test object: settings kept apart from the user's
    // own, the working directory, and the directory holding the two engine scripts.
    QTemporaryDir settingsDir;
    QTemporaryDir work;
    QTemporaryDir bin;
};

void TestEngineInput::initTestCase()
{
    // Has to come before the first QSettings object, because setPath does not affect existing
    // ones; otherwise the values below would land in the user's real settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QVERIFY(work.isValid() && bin.isValid());
    // The tests open model/temp.stl and engine-args.txt by relative path, so both resolve inside
    // the work directory.
    QVERIFY(QDir::setCurrent(work.path()));
    QDir().mkpath(QStringLiteral("profile"));
    // An empty file is enough as a profile here. The two spaces in its name must be the same in
    // the lastProfile setting below.
    QFile profile(QStringLiteral("profile/Normal  Quality"));
    QVERIFY(profile.open(QIODevice::WriteOnly));
    profile.close();
    QVERIFY(writeFile(work.filePath(QStringLiteral("lopsided.stl")), binaryStl(lopsided())));
    QFile engine(bin.filePath(QStringLiteral("CuraEngine_ZELT.exe")));
    QVERIFY(engine.open(QIODevice::WriteOnly));
    engine.write(recordingEngine);
    engine.close();
    // Without the execute permission the script could not be started as a program.
    engine.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile capturing(bin.filePath(QStringLiteral("capturing-engine")));
    QVERIFY(capturing.open(QIODevice::WriteOnly));
    capturing.write(capturingEngine);
    capturing.close();
    capturing.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Placed in front, so that the script is found before an installed engine of the same name.
    qputenv("PATH", bin.path().toLocal8Bit() + ':' + qgetenv("PATH"));
    qputenv("FAKE_ENGINE_LOG", work.filePath(QStringLiteral("engine-args.txt")).toLocal8Bit());
    QSettings settings;
    settings.setValue(QStringLiteral("slicerdialog/lastProfile"),
                      QStringLiteral("Normal  Quality"));
    settings.setValue(QStringLiteral("slicerdialog/lastRaft"), false);
    settings.setValue(QStringLiteral("slicerdialog/lastSupport"), false);
    // This and the values around it must agree with the EngineLine filled in by onePlateModel,
    // which expects 210, 200 and 2000 on the command line.
    settings.setValue(QStringLiteral("slicerdialog/lastTemperature"), 210);
    settings.setValue(QStringLiteral("slicerdialog/lastLayerThickness"), 200);
    settings.setValue(QStringLiteral("slicerdialog/lastInfillLineSpacing"), 2000);
}

void TestEngineInput::onePlateModel_data()
{
    QTest::addColumn<QVector<Step>>("steps");
    QTest::addColumn<QByteArray>("sha1");
    QTest::addColumn<QString>("posx");
    QTest::addColumn<QString>("posy");
    QTest::addColumn<QString>("sink");
    // Hashes and positions as the window wrote them for these edits
    // before the plate became the one document.
    QTest::newRow("as read") << QVector<Step>()
                             << QByteArray("0092b998e28b1f33305ef2099a8a3e3b57d84ef8") << "145000"
                             << "115000"
                             << "0";
    // A move leaves the model's bytes alone, hence the same hash as above; it only shifts the
    // position, given in thousandths of a millimetre: 145000 - 12500 = 132500 and 115000 + 30250 =
    // 145250.
    QTest::newRow("moved") << QVector<Step> {{2, {-12.5f, 30.25f, 0}}}
                           << QByteArray("0092b998e28b1f33305ef2099a8a3e3b57d84ef8") << "132500"
                           << "145250"
                           << "0";
    QTest::newRow("turned") << QVector<Step> {{0, {30, 0, 45}}, {2, {10, -20, 0}}}
                            << QByteArray("46c74722390cf0e9635b2c901d6ef245a1769e58") << "155000"
                            << "95000"
                            << "0";
    QTest::newRow("mirrored") << QVector<Step> {{1, {-1, 1, 1}}}
                              << QByteArray("5b1ca9d154be7d90a055b1596e087821de2af089") << "145000"
                              << "115000"
                              << "0";
    QTest::newRow("scaled") << QVector<Step> {{1, {1.5f, 0.5f, 2}}, {0, {0, 90, 0}}}
                            << QByteArray("d732e8f792e9a2096391a9edfc7b899860014a7b") << "145000"
                            << "115000"
                            << "0";
    // Lifting by 2 mm does not change the bytes either; it arrives as a negative sink of -2000.
    QTest::newRow("lifted") << QVector<Step> {{2, {0, 0, 2}}}
                            << QByteArray("0092b998e28b1f33305ef2099a8a3e3b57d84ef8") << "145000"
                            << "115000"
                            << "-2000";
}

void TestEngineInput::onePlateModel()
{
    QFETCH(QVector<Step>, steps);
    MainWindow w;
    w.show();
    w.loadModelFile(work.filePath(QStringLiteral("lopsided.stl")));
    QCOMPARE(w.plate()->count(), 1);
    for (const Step &s : steps)
        w.applyTypedEdit(s.kind, s.values);

    const QString gcode = work.filePath(QStringLiteral("out.gcode"));
    // Results of the previous row are removed, so a run that writes nothing fails on opening the
    // files instead of passing on old ones.
    QFile::remove(QStringLiteral("engine-args.txt"));
    QFile::remove(QStringLiteral("model/temp.stl"));
    ModalAnswerer answerer;
    answerSlicingDialogs(answerer, gcode);
    // Set up before slicing is triggered, so that the engine's end cannot be missed; the wait
    // below also runs the event loop that the dialogs and their answerer need.
    QSignalSpy finished(w.slicer(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    // Called by name, so a renamed slot still compiles and shows up only when the test runs.
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
    QVERIFY(finished.wait(20000));

    QFile model(QStringLiteral("model/temp.stl"));
    QVERIFY(model.open(QIODevice::ReadOnly));
    const QByteArray bytes = model.readAll();
    // A binary STL has an 80-byte header, a 4-byte count and 50 bytes per triangle; 24 triangles
    // make 84 + 1200 = 1284 bytes.
    QCOMPARE(bytes.size(), 84 + 50 * lopsided().size());
    const QByteArray written = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
    QFETCH(QByteArray, sha1);
    QCOMPARE(written, sha1);

    QFile log(QStringLiteral("engine-args.txt"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QStringList args = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
    // Drops the empty piece after the last newline, which would otherwise count as an extra
    // argument.
    args.removeAll(QString());
    QFETCH(QString, posx);
    QFETCH(QString, posy);
    QFETCH(QString, sink);
    EngineLine line;
    line.posx = posx;
    line.posy = posy;
    line.sink = sink;
    line.raft = false;
    line.support = false;
    line.temperature = 210;
    line.layerThickness = 200;
    line.infillLineSpacing = 2000;
    line.output = gcode;
    QCOMPARE(args, engineArguments(line));
}

void TestEngineInput::zeltSliceGivesTheSameInput_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("sha1");
    QTest::addColumn<QString>("posx");
    QTest::addColumn<QString>("posy");
    // The window's rows above, asked of zelt-slice: the same placement
    // maths and the same builder give the same bytes.
    QTest::newRow("as read") << QStringList()
                             << QByteArray("0092b998e28b1f33305ef2099a8a3e3b57d84ef8") << "145000"
                             << "115000";
    // --at takes an absolute position in millimetres, where the window row gives a shift: 132.5
    // here equals 145 - 12.5 there.
    QTest::newRow("moved") << QStringList {"--at", "132.5,145.25"}
                           << QByteArray("0092b998e28b1f33305ef2099a8a3e3b57d84ef8") << "132500"
                           << "145250";
    QTest::newRow("turned") << QStringList {"--rotate", "30,0,45", "--at", "155,95"}
                            << QByteArray("46c74722390cf0e9635b2c901d6ef245a1769e58") << "155000"
                            << "95000";
}

void TestEngineInput::zeltSliceGivesTheSameInput()
{
    QFETCH(QStringList, options);
    // A fresh directory for each row, so a model or argument list from an earlier row cannot be
    // picked up.
    QTemporaryDir capture;
    QVERIFY(capture.isValid());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CAPTURE_DIR"), capture.path());
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(work.path());
    p.start(QStringLiteral(ZELT_BINARY_DIR "/tools/zelt-slice"),
            options
                + QStringList {QStringLiteral("--engine"),
                               bin.filePath(QStringLiteral("capturing-engine")),
                               work.filePath(QStringLiteral("lopsided.stl")), QStringLiteral("-o"),
                               capture.filePath(QStringLiteral("out.gcode"))});
    // Checks only that the tool ended in time. Its exit code is not tested, because the capturing
    // engine exits with 3.
    QVERIFY(p.waitForFinished(60000));

    QFile model(capture.filePath(QStringLiteral("model.stl")));
    // If the engine was never started there is no model.stl, and the tool's own error output
    // becomes the failure message.
    QVERIFY2(model.open(QIODevice::ReadOnly), p.readAllStandardError().constData());
    QFETCH(QByteArray, sha1);
    QCOMPARE(QCryptographicHash::hash(model.readAll(), QCryptographicHash::Sha1).toHex(), sha1);
    QFile log(capture.filePath(QStringLiteral("args.txt")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList args = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
    QFETCH(QString, posx);
    QFETCH(QString, posy);
    // Takes the six entries at index 3 to 8, three -s pairs, and leaves the rest of the command
    // line unchecked. The empty piece after the last newline does no harm here, as it lies beyond
    // them.
    QCOMPARE(args.mid(3, 6),
             (QStringList {"-s", "posx=" + posx, "-s", "posy=" + posy, "-s", "objectSink=0"}));
}

ZELT_TEST_MAIN(TestEngineInput)
#include "tst_engineinput.moc"
