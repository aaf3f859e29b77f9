/*
 * Checks how the main window carries out a slicing job, with a shell script in the engine's place
 * so that a test can choose how the run ends. FAKE_ENGINE_MODE selects the script's behaviour, and
 * the script logs its arguments to a file that the tests read back; no log means that no engine
 * was started. The model, the script and the folders are made once, while settings, leftover
 * output, PATH and mode are reset before every test row. A typical test loads the model, queues
 * answers for the modal dialogs, sets up a signal spy, triggers the slice action, and then
 * compares labels, files and settings.
 */
#include "support/windowplate.h"
#include "support/enginearguments.h"
#include "support/testmain.h"
#include <QtTest>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QUndoStack>

#include <unistd.h>

#include "gcodepreview.h"
#include "mainwindow.h"
#include "plate.h"
#include "sizereadout.h"
#include "support/modalanswerer.h"
#include "progressdialog.h"
#include "slicerun.h"
#include "slicerdialog.h"
#include "testmodels.h"
#include "triglwidget.h"

using namespace zelttest;

namespace {

// The arguments are logged first, one per line, whatever the mode. The output path is the 21st
// argument; the braces matter, since $21 would mean $2 followed by a 1. gcode writes a travel to
// the given X and one extrusion to X140. wait and hold block on standard input until a line
// arrives or the stream closes, and hold then finishes like report. The text opens right after the
// parenthesis because the #! must be the file's first two bytes.
const char *const fakeEngine = R"(#!/bin/sh
printf '%s\n' "$@" > "$FAKE_ENGINE_LOG"
out="${21}"
gcode() {
  printf ';LAYER_COUNT:1\nG90\nM82\nG92 E0\n;LAYER:0\nG0 X%s Y110 Z0.3\nG1 X140 Y120 E1\n' "$1" > "$out"
}
case "$FAKE_ENGINE_MODE" in
report) printf '!3Generating layers' >&2
        gcode 150
        printf 'Print time: 3723\r\nFilament: 4115\r\n' >&2 ;;
inside) gcode 150
        printf '!:Done Print time: 90061\r\nFilament: 1000\r\n' >&2 ;;
outside) gcode 200
        printf 'Print time: 3723\r\nFilament: 4115\r\n' >&2 ;;
reason) printf 'CuraEngine_ZELT.exe: bad value for speed_infill: 0\n' >&2
        exit 2 ;;
wait)   printf '!3Generating layers' >&2
        read line ;;
hold)   printf '!3Generating layers' >&2
        read line
        gcode 150
        printf 'Print time: 3723\r\nFilament: 4115\r\n' >&2 ;;
noreport) printf '!5Working' >&2 ;;
partial) printf 'Print time: 3723\r\n' >&2 ;;
fail)   printf 'Print time: 60\r\nFilament: 100\r\n' >&2
        exit 3 ;;
crash)  kill -SEGV $$ ;;
garbage) head -c 1048576 /dev/zero | tr '\000' '\201' >&2
         head -c 4096 /dev/zero >&2 ;;
esac
exit 0
)";

// Size of the model a file holds; zero when it holds none.
QVector3D modelSize(const QString &path)
{
    // Declared before mesh, so the file outlives the stream that reads from it.
    QFile file(path);
    StlContainor mesh;
    if (!file.open(QIODevice::ReadOnly))
        return QVector3D();
    mesh.stream.setDevice(&file);
    if (mesh.loadStream() <= 0)
        return QVector3D();
    // The extent of the bounding box, so the model's position in the file makes no difference.
    return mesh.boundsMax - mesh.boundsMin;
}

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// QtTest runs the slots in the order declared, and here that matters: userWorksDuringRun saves the
// shared bracket at twice its size, so tests that count on the 20 mm box, such as outsideT5, stand
// before it.
class TestSlicingJob : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void commandLine_data();
    void commandLine();
    void progressAndCancel();
    void outcome_data();
    void outcome();
    void engineMissing();
    void saveDialog_data();
    void saveDialog();
    void stopsBeforeEngine_data();
    void stopsBeforeEngine();
    void outsideT5_data();
    void outsideT5();
    void sliceAgainShowsProgress();
    void userWorksDuringRun();
    void nextRunStartsWithoutOldOutcome();
    void estimateGoesWithAnEdit_data();
    void estimateGoesWithAnEdit();
    void estimateOfPlateEditedDuringRunIsNotShown();
    void gcodeSuffixAdded();
    void gcodeOverModelRefused_data();
    void gcodeOverModelRefused();
    void unwritableOutputBeforeSlicing();

private:
    QTemporaryDir settingsDir;
    // The two dots are deliberate input for saveDialog, which expects the suggested name to stop
    // at the first one.
    QString modelPath() const { return work.filePath(QStringLiteral("parts/bracket.final.stl")); }
    QStringList recordedArguments() const;
    void loadModel(MainWindow &w);

    // work becomes the working directory, bin holds the engine script, and emptyBin stays empty so
    // that a PATH made of it alone finds no engine.
    QTemporaryDir work;
    QTemporaryDir bin;
    QTemporaryDir emptyBin;
    // PATH as it was before the tests. init rebuilds the variable from this copy, so the script's
    // folder is not added again for every row.
    QByteArray originalPath;
};

void TestSlicingJob::initTestCase()
{
    // QSignalSpy can record these enums as arguments only once they are known to the meta-type
    // system.
    qRegisterMetaType<QProcess::ExitStatus>();
    qRegisterMetaType<QProcess::ProcessError>();
    // A store of this process's own: other test programs may run at once.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QVERIFY(work.isValid() && bin.isValid() && emptyBin.isValid());
    // The relative paths in these tests, such as profile, out and model/temp.stl, resolve against
    // this folder.
    QVERIFY(QDir::setCurrent(work.path()));
    QDir().mkpath(QStringLiteral("profile"));
    QDir().mkpath(QStringLiteral("parts"));
    QDir().mkpath(QStringLiteral("out"));
    for (const char *name : {"Normal  Quality", "High Quality", "Low Quality"}) {
        // Opening for writing is enough to create the file; the profile stays empty and is closed
        // at the end of the loop body.
        QFile profile(QStringLiteral("profile/") + QString::fromUtf8(name));
        QVERIFY(profile.open(QIODevice::WriteOnly));
    }
    // Centred on the origin in X and Y and standing on Z 0, so an unmoved model sits at the
    // platform's centre.
    QVERIFY(writeBoxStl(modelPath(), {-10, -10, 0}, {10, 10, 20}));

    QFile engine(bin.filePath(QStringLiteral("CuraEngine_ZELT.exe")));
    QVERIFY(engine.open(QIODevice::WriteOnly));
    // This overload of write stops at the first zero byte. The raw string keeps \000 as four
    // characters for tr to read, so the whole script is written.
    engine.write(fakeEngine);
    // Closed before any run: buffered text has to reach the file, and Linux refuses to execute a
    // file that is still open for writing.
    engine.close();
    engine.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    originalPath = qgetenv("PATH");
    // An absolute path, so the log lands in the same place whatever folder the engine process is
    // started in.
    qputenv("FAKE_ENGINE_LOG", work.filePath(QStringLiteral("engine-args.txt")).toLocal8Bit());
}

// QtTest calls this before every test function and every data row, so a row may leave files,
// settings or a changed mode behind. The System filter below also lists links whose target is
// missing, such as the one that unwritableOutputBeforeSlicing creates.
void TestSlicingJob::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("slicerdialog/lastProfile"),
                      QStringLiteral("Normal  Quality"));
    settings.setValue(QStringLiteral("slicerdialog/lastRaft"), false);
    settings.setValue(QStringLiteral("slicerdialog/lastSupport"), true);
    // commandLine expects to find this number and the next two, 150 and 2400, among the engine's
    // arguments.
    settings.setValue(QStringLiteral("slicerdialog/lastTemperature"), 205);
    settings.setValue(QStringLiteral("slicerdialog/lastLayerThickness"), 150);
    settings.setValue(QStringLiteral("slicerdialog/lastInfillLineSpacing"), 2400);
    // The tests take a missing log as proof that no engine ran, so an old one must not survive.
    QFile::remove(QStringLiteral("engine-args.txt"));
    // The fake engine writes real files; no row finds another row's file.
    for (const QString &name : QDir(QStringLiteral("out")).entryList(QDir::Files | QDir::System))
        QFile::remove(QStringLiteral("out/") + name);
    // model is a folder after an ordinary run but a plain file after the blocked row of
    // stopsBeforeEngine, so both kinds are removed.
    QDir(QStringLiteral("model")).removeRecursively();
    QFile::remove(QStringLiteral("model"));
    // The script's folder comes first so that it wins over any other engine; the rest of PATH is
    // kept for the tools that the script calls, such as head and tr.
    qputenv("PATH", bin.path().toLocal8Bit() + ':' + originalPath);
    qputenv("FAKE_ENGINE_MODE", "report");
}

// Gives the arguments in order, without the program name, or an empty list if the engine has not
// run since the log was last removed.
QStringList TestSlicingJob::recordedArguments() const
{
    QFile file(QStringLiteral("engine-args.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList args = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // The log ends with a newline, which leaves one empty element after the split. Only that one
    // is dropped, so an empty last argument would still be counted.
    if (!args.isEmpty() && args.last().isEmpty())
        args.removeLast();
    return args;
}

// QCOMPARE returns from this helper only. After a failure here the calling test is marked as
// failed but goes on running.
void TestSlicingJob::loadModel(MainWindow &w)
{
    w.loadModelFile(modelPath());
    // A box has six faces of two triangles each.
    QCOMPARE(w.view()->container.facets.size(), 12);
    QCOMPARE(w.modelFileName(), modelPath());
}

void TestSlicingJob::commandLine_data()
{
    // Offsets are in millimetres from the platform's centre at (145, 115), while the expected
    // strings are in thousandths. For example, 145 - 12.5 gives 132500, and 145 + 12.3456 =
    // 157.3456 is rounded to 157346. A model lifted by 2 mm gives a sink of -2000.
    QTest::addColumn<QVector3D>("offset");
    QTest::addColumn<bool>("raft");
    QTest::addColumn<bool>("support");
    QTest::addColumn<QString>("posx");
    QTest::addColumn<QString>("posy");
    QTest::addColumn<QString>("sink");
    QTest::newRow("centred") << QVector3D(0, 0, 0) << false << true << "145000"
                             << "115000"
                             << "0";
    QTest::newRow("moved left") << QVector3D(-12.5f, 7, 0) << true << false << "132500"
                                << "122000"
                                << "0";
    QTest::newRow("six digits") << QVector3D(12.3456f, -0.5f, 0) << false << false << "157346"
                                << "114500"
                                << "0";
    QTest::newRow("lifted") << QVector3D(0, 0, 2) << true << true << "145000"
                            << "115000"
                            << "-2000";
}

void TestSlicingJob::commandLine()
{
    QFETCH(QVector3D, offset);
    QFETCH(bool, raft);
    QFETCH(bool, support);
    // These override the values from init and have to be stored before the slicing dialog reads
    // them.
    QSettings().setValue(QStringLiteral("slicerdialog/lastRaft"), raft);
    QSettings().setValue(QStringLiteral("slicerdialog/lastSupport"), support);

    MainWindow w;
    w.show();
    loadModel(w);
    moveModels(w, offset);

    // The space in the name shows that the path reaches the engine as one argument, since the log
    // has one line per argument.
    const QString saveAs = work.filePath(QStringLiteral("out/part one.gcode"));
    ModalAnswerer answerer;
    answerSlicingDialogs(answerer, saveAs);
    QSignalSpy finished(w.slicer(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
    QVERIFY(finished.wait(20000));
    // The order counts: the profile dialog, then the save dialog, and no message box.
    QCOMPARE(answerer.classes(), QStringList({"SlicerDialog", "QFileDialog"}));

    QFETCH(QString, posx);
    QFETCH(QString, posy);
    QFETCH(QString, sink);
    EngineLine line;
    line.posx = posx;
    line.posy = posy;
    line.sink = sink;
    line.raft = raft;
    line.support = support;
    line.temperature = 205;
    line.layerThickness = 150;
    line.infillLineSpacing = 2400;
    line.output = saveAs;
    // The expected line is built from the values above and compared as a whole, so an extra,
    // missing or swapped argument fails the row.
    const QStringList expected = engineArguments(line);
    QCOMPARE(recordedArguments(), expected);

    // The run wrote the model without its offset, and put the model file back.
    QCOMPARE(QFileInfo(QStringLiteral("model/temp.stl")).size(), qint64(84 + 50 * 12));
    // The size just checked is that of a binary STL: an 80-byte header, a 4-byte count and 50
    // bytes for each of the 12 facets, 684 in all.
    QCOMPARE(w.modelFileName(), modelPath());
    QCOMPARE(QSettings().value(QStringLiteral("lastSavedFileName")).toString(), saveAs);
    // The script reports 3723 seconds, which is 1 h 2 min 3 s, and 4115 mm of filament. At 3 g per
    // metre that is 12.345 g, shown with two decimals.
    QCOMPARE(w.resultLabel()->text(),
             QStringLiteral("估计打印耗时：01h:02m:03s，模型重量：12.35 g"));
    QCOMPARE(w.printTime(), QStringLiteral("01h:02m:03s"));
    QCOMPARE(w.weight(), 12.345f);
    QVERIFY(!w.progress()->isVisible());
}

void TestSlicingJob::progressAndCancel()
{
    // The script reports progress once and then blocks on its input, so the run cannot end before
    // the button is clicked.
    qputenv("FAKE_ENGINE_MODE", "wait");
    MainWindow w;
    w.show();
    loadModel(w);
    const QString saveAs = work.filePath(QStringLiteral("out/cancel.gcode"));
    ModalAnswerer answerer;
    answerSlicingDialogs(answerer, saveAs);
    QSignalSpy finished(w.slicer(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");

    QTRY_VERIFY(w.progress()->isVisible());
    // The digit in the script's "!3Generating layers" counts in tens, and the text after it
    // becomes the label.
    QTRY_COMPARE(w.progress()->progress(), 30);
    QTRY_COMPARE(w.progress()->labelText(), QStringLiteral("Generating layers"));
    QCOMPARE(w.slicer()->state(), QProcess::Running);

    w.progress()->findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    // Checked before waiting for the process: the window has to go at once, not when the engine is
    // finally gone.
    QVERIFY(!w.progress()->isVisible());
    QVERIFY(finished.wait(20000));
    // A cancelled run has its own text, although the process did not end normally either.
    QCOMPARE(w.resultLabel()->text(), QStringLiteral("切片已取消"));
    QCOMPARE(w.modelFileName(), modelPath());
    QCOMPARE(w.printTime(), QString());
}

void TestSlicingJob::outcome_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("printTime");
    // The report follows other text in the same write. 90061 s is 25 * 3600 + 60 + 1, so the hours
    // run past 24 instead of wrapping, and 1000 mm of filament weighs 3.00 g.
    QTest::newRow("report inside a chunk")
        << QByteArray("inside") << "估计打印耗时：25h:01m:01s，模型重量：3.00 g"
        << "25h:01m:01s";
    const QString noReport = QStringLiteral("切片失败：切片引擎没有给出有效的打印时间和耗材用量。");
    QTest::newRow("no report") << QByteArray("noreport") << noReport << "";
    QTest::newRow("report without filament") << QByteArray("partial") << noReport << "";
    // The script prints a complete report before it exits with 3; the exit code must outweigh the
    // figures.
    QTest::newRow("exit code 3") << QByteArray("fail") << "切片失败：切片引擎以退出码 3 结束。"
                                 << "";
    // The program name in front of the message is cut off, and the reason is shown in place of the
    // exit code, which is 2 here.
    QTest::newRow("the wrapper's reason")
        << QByteArray("reason") << "切片失败：bad value for speed_infill: 0"
        << "";
    // The script sends itself a segmentation fault, so QProcess sees a crash and not an exit code.
    QTest::newRow("crash") << QByteArray("crash") << "切片失败：切片引擎意外终止。"
                           << "";
    // Bytes that are no valid text, followed by zero bytes, and an exit code of 0: the run has to
    // fail for want of a report.
    QTest::newRow("megabyte of binary") << QByteArray("garbage") << noReport << "";
}

void TestSlicingJob::outcome()
{
    MainWindow w;
    w.show();
    loadModel(w);
    const QString saveAs = work.filePath(QStringLiteral("out/outcome.gcode"));
    ModalAnswerer answerer;
    answerSlicingDialogs(answerer, saveAs);
    QSignalSpy finished(w.slicer(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));

    // A good run first, so that stale values would show.
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
    QVERIFY(finished.wait(20000));
    QCOMPARE(w.printTime(), QStringLiteral("01h:02m:03s"));

    QFETCH(QByteArray, mode);
    // Set after the window exists; it takes effect because the process is started only by the next
    // trigger.
    qputenv("FAKE_ENGINE_MODE", mode);
    // Removed so that the count below can only come from the second run.
    QFile::remove(QStringLiteral("engine-args.txt"));
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
    // wait needs a new emission, so the first run's signal does not satisfy it.
    QVERIFY(finished.wait(20000));
    QCOMPARE(recordedArguments().size(), 22);
    QTEST(w.resultLabel()->text(), "status");
    QTEST(w.printTime(), "printTime");
    // Guards against a failed run that leaves the first run's time in the label.
    QVERIFY(!w.resultLabel()->text().contains(QStringLiteral("01h:02m:03s")));
    QVERIFY(!w.progress()->isVisible());
    QCOMPARE(w.modelFileName(), modelPath());
}

void TestSlicingJob::engineMissing()
{
    // The only folder on PATH is empty, so the start itself fails.
    qputenv("PATH", emptyBin.path().toLocal8Bit());
    MainWindow w;
    w.show();
    loadModel(w);
    const QString saveAs = work.filePath(QStringLiteral("out/missing.gcode"));
    ModalAnswerer answerer;
    answerSlicingDialogs(answerer, saveAs);
    // A process that fails to start does not emit finished, so a test waiting for that signal
    // would time out.
    QSignalSpy errors(w.slicer(), &QProcess::errorOccurred);
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
    // Retried because the error may arrive during the trigger or only later from the event loop.
    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).value<QProcess::ProcessError>(), QProcess::FailedToStart);

    // The dialog stays up with the failure until the user leaves it.
    QTRY_VERIFY(w.progress()->isVisible());
    QCOMPARE(w.progress()->labelText(), QStringLiteral("Slice Failed..."));
    QVERIFY2(w.resultLabel()->text().startsWith(
                 QStringLiteral("切片失败：无法启动切片引擎 CuraEngine_ZELT.exe")),
             qPrintable(w.resultLabel()->text()));
    QCOMPARE(w.modelFileName(), modelPath());
    w.progress()->findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    QVERIFY(!w.progress()->isVisible());

    // The next run works again.
    qputenv("PATH", bin.path().toLocal8Bit());
    // PATH now holds the script's folder alone. That is enough, because the script names /bin/sh
    // in full and its report mode needs only printf, which common shells build in.
    QSignalSpy finished(w.slicer(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
    QVERIFY(finished.wait(20000));
    QCOMPARE(w.printTime(), QStringLiteral("01h:02m:03s"));
}

void TestSlicingJob::saveDialog_data()
{
    QTest::addColumn<bool>("stored");
    QTest::newRow("last saved path stored") << true;
    QTest::newRow("nothing stored") << false;
}

void TestSlicingJob::saveDialog()
{
    QFETCH(bool, stored);
    // Without a stored path the application logs this debug message. ignoreMessage also makes the
    // test fail if the message does not appear, so it belongs to the second row only.
    if (stored)
        QSettings().setValue(QStringLiteral("lastSavedFileName"),
                             work.filePath(QStringLiteral("out/old.gcode")));
    else
        QTest::ignoreMessage(QtDebugMsg, "load setting failed");

    MainWindow w;
    w.show();
    loadModel(w);
    ModalAnswerer answerer;
    // With an empty path the save dialog is left without a choice, which is the cancelled case
    // checked at the end.
    answerSlicingDialogs(answerer, QString());
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
    QTRY_COMPARE(answerer.classes(), QStringList({"SlicerDialog", "QFileDialog"}));
    QTRY_VERIFY(!QApplication::activeModalWidget());

    // Nothing stored: the model's folder, never the working folder.
    const QString dir = work.filePath(stored ? QStringLiteral("out") : QStringLiteral("parts"));
    // Index 1 is the save dialog; index 0 is the profile dialog before it.
    QCOMPARE(answerer.seen.at(1).directory, dir);
    // The folder depends on the stored path but the name does not: bracket.final.stl is cut at its
    // first dot, and old.gcode is not offered again.
    QCOMPARE(answerer.seen.at(1).selectedFile, dir + QStringLiteral("/bracket"));

    // Cancelling changes nothing but the remembered dialog values.
    QCOMPARE(QSettings().contains(QStringLiteral("lastSavedFileName")), stored);
    QCOMPARE(w.modelFileName(), modelPath());
    // The engine's copy of the model is written only after an output path has been chosen.
    QVERIFY(!QFile::exists(QStringLiteral("model/temp.stl")));
    QVERIFY(recordedArguments().isEmpty());
    QCOMPARE(w.slicer()->state(), QProcess::NotRunning);
}

void TestSlicingJob::stopsBeforeEngine_data()
{
    QTest::addColumn<bool>("loadModelFirst");
    QTest::addColumn<bool>("acceptProfiles");
    QTest::addColumn<bool>("blockTempFile");
    QTest::addColumn<QStringList>("dialogs");
    QTest::addColumn<QString>("message");
    // The rows stop the job at successive points, so the list of dialogs shows how far each one
    // came.
    QTest::newRow("profiles dialog closed")
        << true << false << false << QStringList({"SlicerDialog"}) << QString();
    QTest::newRow("no model") << false << true << false
                              << QStringList({"SlicerDialog", "QMessageBox"})
                              << QStringLiteral("尚未打开模型文件，不能启动切片引擎！");
    QTest::newRow("temporary file not writable")
        << true << true << true << QStringList({"SlicerDialog", "QFileDialog", "QMessageBox"})
        << QStringLiteral("无法写入临时模型文件 ./model/temp.stl，切片引擎未启动。");
}

void TestSlicingJob::stopsBeforeEngine()
{
    QFETCH(bool, loadModelFirst);
    QFETCH(bool, acceptProfiles);
    QFETCH(bool, blockTempFile);
    // With a file of that name the folder cannot be created, so writing model/temp.stl fails. init
    // removes the file before the next row.
    if (blockTempFile) {
        // A plain file where the model folder should be.
        QFile blocker(QStringLiteral("model"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    MainWindow w;
    w.show();
    if (loadModelFirst)
        loadModel(w);
    // Taken after the optional load, so the final comparison also holds for the row without a
    // model.
    const QString modelName = w.modelFileName();
    const QString saveAs = work.filePath(QStringLiteral("out/stopped.gcode"));
    ModalAnswerer answerer;
    answerSlicingDialogs(answerer, saveAs, acceptProfiles);
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");

    QTRY_VERIFY(!QApplication::activeModalWidget());
    QTEST(answerer.classes(), "dialogs");
    QFETCH(QString, message);
    // value(0) gives an empty string when there was no message box, which matches the first row.
    QCOMPARE(answerer.messages().value(0), message);
    QCOMPARE(w.slicer()->state(), QProcess::NotRunning);
    QVERIFY(recordedArguments().isEmpty());
    QVERIFY(!w.progress()->isVisible());
    QCOMPARE(w.modelFileName(), modelName);
}

void TestSlicingJob::outsideT5_data()
{
    // In the first row the box reaches 10 mm to each side of its centre, so its right edge lies 85
    // + 10 = 95 mm from the platform's centre. Half the platform is 90 mm, which leaves the 5.0 mm
    // in the message.
    QTest::addColumn<QVector3D>("offset");
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<bool>("engineRuns");
    QTest::addColumn<QString>("reason");
    // The 20 mm box 85 mm right of the centre of a 180 mm platform.
    QTest::newRow("placed outside") << QVector3D(85, 0, 0) << QByteArray("report") << false
                                    << "模型在X方向超出平台 5.0 mm，请将模型向内移动 5.0 mm。";
    // The model itself fits, but the script's G-code travels to X 200 on a machine 180 mm wide.
    // This can only be found after the engine has run.
    QTest::newRow("G-code outside")
        << QVector3D() << QByteArray("outside") << true << "G代码在X方向超出机器 20.0 mm";
}

void TestSlicingJob::outsideT5()
{
    QFETCH(QVector3D, offset);
    QFETCH(QByteArray, mode);
    QFETCH(bool, engineRuns);
    QFETCH(QString, reason);
    // Selects the machine with the 180 mm platform. It is stored before the window is made, and
    // the half-widths of 90 below confirm that it was picked up.
    QSettings().setValue(QStringLiteral("MainWindow/type"), 2);
    qputenv("FAKE_ENGINE_MODE", mode);
    // The empty test profiles leave the engine's brim; none here.
    QFile profile(QStringLiteral("profile/Normal  Quality"));
    // Replaces the empty profile. A brim would widen the footprint and change the 5.0 mm that the
    // first row expects.
    QVERIFY(profile.open(QIODevice::WriteOnly));
    profile.write("adhesion_type = none\n");
    profile.close();
    const QString gcodePath = work.filePath(QStringLiteral("out/t5.gcode"));
    // Stands for an earlier print under the same name, which a refused run must leave as it was.
    const QByteArray previous = "; printed last week\n";
    {
        QFile old(gcodePath);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(previous);
    }

    MainWindow w;
    w.show();
    QCOMPARE(w.buildVolume().halfX, 90);
    QCOMPARE(w.view()->platformHalfX, 90);
    loadModel(w);
    moveModels(w, offset);
    ModalAnswerer answerer;
    answerSlicingDialogs(answerer, gcodePath);
    // Spies on the run, not the process: here the engine exits with 0 and it is the run that turns
    // this into a failure.
    QSignalSpy finished(w.slicingRun(), &SliceRun::finished);
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
    // Only the second row gets as far as the engine. The first is refused in a message box, so
    // there is no finished signal to wait for.
    if (engineRuns) {
        QVERIFY(finished.wait(20000));
        QCOMPARE(recordedArguments().size(), 22);
    } else {
        QTRY_VERIFY(!QApplication::activeModalWidget());
        // After the save dialog's "replace the file?" question: the refusal.
        QCOMPARE(answerer.messages().value(1), reason);
        QVERIFY(recordedArguments().isEmpty());
    }
    const QString status = w.resultLabel()->text();
    QVERIFY2(status.startsWith(QStringLiteral("切片失败：")) && status.contains(reason),
             qPrintable(status));
    QVERIFY(w.printTime().isEmpty());
    QCOMPARE(w.weight(), 0.0f);
    QFile kept(gcodePath);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // In the second row the engine has written a whole file and exited normally, yet the old
    // contents must still be there.
    QCOMPARE(kept.readAll(), previous);
    QCOMPARE(w.modelFileName(), modelPath());
    QVERIFY(!w.progress()->isVisible());
    // init does not touch the profiles, so the empty one is put back here for the tests that
    // follow.
    QVERIFY(QFile::remove(QStringLiteral("profile/Normal  Quality")));
    QVERIFY(QFile(QStringLiteral("profile/Normal  Quality")).open(QIODevice::WriteOnly));
}

void TestSlicingJob::sliceAgainShowsProgress()
{
    qputenv("FAKE_ENGINE_MODE", "wait");
    MainWindow w;
    w.show();
    loadModel(w);
    ModalAnswerer answerer;
    answerSlicingDialogs(answerer, work.filePath(QStringLiteral("out/again.gcode")));
    QSignalSpy finished(w.slicer(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
    QTRY_COMPARE(w.progress()->labelText(), QStringLiteral("Generating layers"));
    // Closing the progress window only hides it; Slice brings it back
    // without asking anything or starting another engine.
    w.progress()->close();
    QVERIFY(!w.progress()->isVisible());
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
    // Checked directly after the trigger, since the window should return without waiting for the
    // engine.
    QVERIFY(w.progress()->isVisible());
    QCOMPARE(w.progress()->progress(), 30);
    // Still the two dialogs of the first trigger; a second job would have added more.
    QCOMPARE(answerer.classes(), QStringList({"SlicerDialog", "QFileDialog"}));
    // The script is still blocked on its input, so it is cancelled to end the run before the
    // window goes.
    w.progress()->findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    QVERIFY(finished.wait(20000));
}

// The progress window hidden, the user saves, edits and opens another model
// while the engine runs: every file keeps its own model, and the finished
// run neither renames the new model nor draws its toolpath over it.
void TestSlicingJob::userWorksDuringRun()
{
    // The script stops after its first progress line until the test writes to it, which leaves
    // time for the edits in between.
    qputenv("FAKE_ENGINE_MODE", "hold");
    const QString other = work.filePath(QStringLiteral("parts/other.stl"));
    // Its size differs from the bracket's in every state, so a file's dimensions tell which mesh
    // was saved to it.
    QVERIFY(writeBoxStl(other, {0, 0, 0}, {30, 30, 15}));
    MainWindow w;
    w.show();
    loadModel(w);
    ModalAnswerer answerer;
    answerSlicingDialogs(answerer, work.filePath(QStringLiteral("out/during.gcode")));
    QSignalSpy finished(w.slicingRun(), &SliceRun::finished);
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
    QTRY_COMPARE(w.progress()->labelText(), QStringLiteral("Generating layers"));
    w.progress()->close();
    // Kept from before the edit, to show that saving leaves the engine's copy byte for byte the
    // same.
    const QByteArray engineCopy = contents(QStringLiteral("model/temp.stl"));

    // Save goes to the user's file, never to the engine's copy.
    scaleModels(w, QVector3D(2, 2, 2));
    QMetaObject::invokeMethod(&w, "on_actionSave_triggered");
    // The 20 mm box scaled by 2. The shared model file keeps this size for the tests that follow.
    QCOMPARE(modelSize(modelPath()), QVector3D(40, 40, 40));
    QCOMPARE(contents(QStringLiteral("model/temp.stl")), engineCopy);

    // Saved, so another model comes in without a question.
    w.openModel(other);
    QVERIFY(w.windowTitle().startsWith(QStringLiteral("other.stl")));
    QCOMPARE(answerer.classes(), QStringList({"SlicerDialog", "QFileDialog"}));

    // The script reads one line and ignores what it says; it then writes its G-code and report.
    w.slicer()->write("go\n");
    QVERIFY(finished.wait(20000));
    QVERIFY(w.slicingRun()->outcome().succeeded());
    QCOMPARE(w.modelFileName(), other);
    QVERIFY(w.windowTitle().startsWith(QStringLiteral("other.stl")));
    // The toolpath belongs to the bracket, which is no longer on the plate, so it is not loaded
    // although the run succeeded.
    QVERIFY(!w.gcodePreview()->hasToolpath());

    // Save now writes the other model's file with its own mesh.
    QMetaObject::invokeMethod(&w, "on_actionSave_triggered");
    QCOMPARE(modelSize(other), QVector3D(30, 30, 15));
    QCOMPARE(modelSize(modelPath()), QVector3D(40, 40, 40));
}

// A new run never shows the text the last one ended with.
void TestSlicingJob::nextRunStartsWithoutOldOutcome()
{
    MainWindow w;
    w.show();
    loadModel(w);
    ModalAnswerer answerer;
    answerSlicingDialogs(answerer, work.filePath(QStringLiteral("out/first.gcode")));
    QSignalSpy finished(w.slicingRun(), &SliceRun::finished);
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
    QVERIFY(finished.wait(20000));
    QVERIFY(w.slicingRun()->outcome().succeeded());
    // The unchanged model gets its toolpath.
    QTRY_VERIFY(w.gcodePreview()->hasToolpath());
    // The label has moved on from its starting text, so finding that text again below shows a real
    // reset.
    QVERIFY(w.progress()->labelText() != QStringLiteral("Gcode生成中......"));

    qputenv("FAKE_ENGINE_MODE", "wait");
    answerSlicingDialogs(answerer, work.filePath(QStringLiteral("out/second.gcode")));
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
    QVERIFY(w.progress()->isVisible());
    // Read straight after the trigger, without waiting: once the event loop handles the script's
    // first line, the progress would be 30 and the label another.
    QCOMPARE(w.progress()->progress(), 0);
    QCOMPARE(w.progress()->labelText(), QStringLiteral("Gcode生成中......"));
    w.progress()->findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    QVERIFY(finished.wait(20000));
}

// The estimate describes the plate that was sliced: the first edit since
// takes it away, and the figures of the plate as it is take its place.
void TestSlicingJob::estimateGoesWithAnEdit_data()
{
    QTest::addColumn<QString>("edit");
    // The start of the label expected after the edit. An empty string means that the label must be
    // empty, as when the only model has been deleted.
    QTest::addColumn<QString>("shown");
    const QString cube = sizeReadout(20, 20, 20);
    QTest::newRow("typed move") << "move" << cube;
    QTest::newRow("undo of the step before the slice") << "undo" << cube;
    QTest::newRow("redo") << "redo" << cube;
    QTest::newRow("scale") << "scale" << sizeReadout(40, 40, 40);
    // The added model becomes the selection, so its own size comes first, followed by the figures
    // for both models.
    QTest::newRow("add") << "add"
                         << "选中（1 个模型）：X 30 mm，Y 30 mm，Z 15 mm；平台（2 个模型）：";
    QTest::newRow("delete") << "delete" << QString();
    // Nothing that changes the plate: the estimate stays.
    QTest::newRow("put on platform when on it") << "nothing"
                                                << "估计打印耗时：01h:02m:03s";
}

void TestSlicingJob::estimateGoesWithAnEdit()
{
    QFETCH(QString, edit);
    QFETCH(QString, shown);
    // Files of its own: other tests save over the shared model.
    const QString cube = work.filePath(QStringLiteral("parts/figures.stl"));
    const QString other = work.filePath(QStringLiteral("parts/figures-added.stl"));
    QVERIFY(writeBoxStl(cube, {0, 0, 0}, {20, 20, 20}));
    QVERIFY(writeBoxStl(other, {0, 0, 0}, {30, 30, 15}));
    MainWindow w;
    w.show();
    w.loadModelFile(cube);
    // An undo after the run needs a step made before it, so the moved plate is the one that gets
    // sliced.
    if (edit == QLatin1String("undo"))
        w.applyTypedEdit(2, QVector3D(10, 0, 0));
    // A redo needs a step already undone. The plate is sliced at its first position, with the move
    // still waiting on the stack.
    if (edit == QLatin1String("redo")) {
        w.applyTypedEdit(2, QVector3D(10, 0, 0));
        w.undoStack()->undo();
    }
    ModalAnswerer answerer;
    answerSlicingDialogs(answerer, work.filePath(QStringLiteral("out/estimate.gcode")));
    QSignalSpy finished(w.slicingRun(), &SliceRun::finished);
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
    QVERIFY(finished.wait(20000));
    QVERIFY(w.slicingRun()->outcome().succeeded());
    const QString estimate = QStringLiteral("估计打印耗时：01h:02m:03s，模型重量：12.35 g");
    // The estimate has to be on show first, or its absence after the edit would prove nothing.
    QCOMPARE(w.resultLabel()->text(), estimate);

    if (edit == QLatin1String("move"))
        w.applyTypedEdit(2, QVector3D(5, 5, 0));
    else if (edit == QLatin1String("undo"))
        w.undoStack()->undo();
    else if (edit == QLatin1String("redo"))
        w.undoStack()->redo();
    else if (edit == QLatin1String("scale"))
        w.applyTypedEdit(1, QVector3D(2, 2, 2));
    else if (edit == QLatin1String("add"))
        QVERIFY(w.addModelFile(other));
    else if (edit == QLatin1String("delete"))
        QMetaObject::invokeMethod(&w, "on_actionDelete_triggered");
    else
        QMetaObject::invokeMethod(&w, "on_actionPutOnPlatform_triggered");

    const QString label = w.resultLabel()->text();
    QVERIFY2(label.startsWith(shown), qPrintable(label));
    // Every string starts with the empty one, so the check above cannot fail in this case.
    if (shown.isEmpty())
        QVERIFY2(label.isEmpty(), qPrintable(label));
    // Gone for good: undoing back to the sliced plate does not bring it.
    if (edit == QLatin1String("move")) {
        // The plate is again exactly as it was sliced, but the estimate was dropped at the edit
        // and is not worked out anew.
        w.undoStack()->undo();
        QVERIFY(!w.resultLabel()->text().contains(QStringLiteral("估计打印耗时")));
    }
    w.undoStack()->setClean();
}

void TestSlicingJob::estimateOfPlateEditedDuringRunIsNotShown()
{
    qputenv("FAKE_ENGINE_MODE", "hold");
    const QString cube = work.filePath(QStringLiteral("parts/figures.stl"));
    QVERIFY(writeBoxStl(cube, {0, 0, 0}, {20, 20, 20}));
    MainWindow w;
    w.show();
    w.loadModelFile(cube);
    ModalAnswerer answerer;
    answerSlicingDialogs(answerer, work.filePath(QStringLiteral("out/during.gcode")));
    QSignalSpy finished(w.slicingRun(), &SliceRun::finished);
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
    QTRY_COMPARE(w.progress()->labelText(), QStringLiteral("Generating layers"));
    w.progress()->close();
    // Made after the engine got its copy of the model, so the G-code has the cube at its old
    // place.
    w.applyTypedEdit(2, QVector3D(10, 0, 0));

    w.slicer()->write("go\n");
    QVERIFY(finished.wait(20000));
    QVERIFY(w.slicingRun()->outcome().succeeded());
    // The G-code is written; its figures are of a plate no longer there.
    QCOMPARE(w.resultLabel()->text(), sizeReadout(20, 20, 20));
    // The run's end is told in the status bar's message, while the result label keeps to the size
    // of the plate as it is now.
    QCOMPARE(w.statusBar()->currentMessage(),
             QStringLiteral("切片完成；切片期间平台已改动，估计值不再适用"));
    w.undoStack()->setClean();
}

void TestSlicingJob::gcodeOverModelRefused_data()
{
    QTest::addColumn<QString>("target"); // relative to the work folder
    QTest::newRow("the model file") << "parts/bracket.final.stl";
    // The same file under a different string, so comparing the paths as text would miss it.
    QTest::newRow("another spelling") << "parts/../parts/bracket.final.stl";
    QTest::newRow("a link to it") << "out/link.stl";
    // A hard link is a second name for the same file and there is no target to resolve, so only
    // the file's identity on disk gives it away.
    QTest::newRow("a hard link to it") << "out/hard.stl";
}

void TestSlicingJob::gcodeOverModelRefused()
{
    QFETCH(QString, target);
    QFile::link(modelPath(), QStringLiteral("out/link.stl"));
    // The call fails if the name is taken, so it relies on init having emptied the out folder.
    // Both links are made in every row, though a row uses at most one.
    QVERIFY(::link(QFile::encodeName(modelPath()).constData(), "out/hard.stl") == 0);
    const QByteArray before = contents(modelPath());
    MainWindow w;
    w.show();
    loadModel(w);
    ModalAnswerer answerer;
    answerSlicingDialogs(answerer, work.filePath(target));
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
    // Checked without waiting: the refusal comes while the trigger is still being handled, with
    // its dialogs answered along the way.
    QCOMPARE(w.slicer()->state(), QProcess::NotRunning);
    QVERIFY(!w.slicingRun()->isRunning());
    QVERIFY(recordedArguments().isEmpty());
    // The targets exist already, so the save dialog may first ask about replacing the file; the
    // refusal is the last message.
    const QStringList messages = answerer.messages();
    QVERIFY2(!messages.isEmpty() && messages.last().contains(QStringLiteral("模型文件")),
             qPrintable(messages.join(QLatin1Char('|'))));
    // The contents are compared, not just the file's presence, because opening it for output would
    // already have emptied it.
    QCOMPARE(contents(modelPath()), before);
    QCOMPARE(w.modelFileName(), modelPath());
}

void TestSlicingJob::gcodeSuffixAdded()
{
    MainWindow w;
    w.show();
    loadModel(w);
    ModalAnswerer answerer;
    const QString saveAs = work.filePath(QStringLiteral("out/nosuffix"));
    answerSlicingDialogs(answerer, saveAs);
    QSignalSpy finished(w.slicer(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
    QVERIFY(finished.wait(20000));
    const QString expected = saveAs + QStringLiteral(".gcode");
    // Index 20 is the 21st argument, the one that the script takes as its output path.
    QCOMPARE(recordedArguments().value(20), expected);
    QCOMPARE(QSettings().value(QStringLiteral("lastSavedFileName")).toString(), expected);
    QVERIFY(QFile::exists(expected));
    // Nothing may appear under the name as typed, neither as a test of the folder nor as a
    // leftover.
    QVERIFY(!QFile::exists(saveAs));
}

void TestSlicingJob::unwritableOutputBeforeSlicing()
{
    // A link into a folder that does not exist: the engine could not write it.
    const QString link = work.filePath(QStringLiteral("out/linked.gcode"));
    QFile::remove(link);
    // Creating the link works although its target's folder is missing; only writing through it
    // would fail.
    QVERIFY(QFile::link(work.filePath(QStringLiteral("nowhere/linked.gcode")), link));
    MainWindow w;
    w.show();
    loadModel(w);
    ModalAnswerer answerer;
    answerSlicingDialogs(answerer, link);
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
    QTRY_COMPARE(answerer.classes(), QStringList({"SlicerDialog", "QFileDialog", "QMessageBox"}));
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QVERIFY2(answerer.messages().value(0).contains(QStringLiteral("不存在")),
             qPrintable(answerer.messages().value(0)));
    QVERIFY(recordedArguments().isEmpty());
    // The output path is checked before the model is exported, so a refused job leaves no
    // temporary file.
    QVERIFY(!QFile::exists(QStringLiteral("model/temp.stl")));
    QCOMPARE(w.modelFileName(), modelPath());
}

ZELT_TEST_MAIN(TestSlicingJob)

#include "tst_slicingjob.moc"
