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

#include "mainwindow.h"
#include "support/modalanswerer.h"
#include "progressdialog.h"
#include "slicerdialog.h"
#include "testmodels.h"
#include "triglwidget.h"

using namespace zelttest;

namespace {

const char *const fakeEngine = R"(#!/bin/sh
printf '%s\n' "$@" > "$FAKE_ENGINE_LOG"
case "$FAKE_ENGINE_MODE" in
report) printf '!3Generating layers' >&2
        printf 'Print time: 3723\r\nFilament: 4115\r\n' >&2 ;;
inside) printf '!:Done Print time: 90061\r\nFilament: 1000\r\n' >&2 ;;
wait)   printf '!3Generating layers' >&2
        read line ;;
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

} // namespace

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

private:
    QTemporaryDir settingsDir;
    QString modelPath() const { return work.filePath(QStringLiteral("parts/bracket.final.stl")); }
    QStringList recordedArguments() const;
    void loadModel(MainWindow &w);

    QTemporaryDir work;
    QTemporaryDir bin;
    QTemporaryDir emptyBin;
    QByteArray originalPath;
};

void TestSlicingJob::initTestCase()
{
    qRegisterMetaType<QProcess::ExitStatus>();
    qRegisterMetaType<QProcess::ProcessError>();
    // A store of this process's own: other test programs may run at once.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QVERIFY(work.isValid() && bin.isValid() && emptyBin.isValid());
    QVERIFY(QDir::setCurrent(work.path()));
    QDir().mkpath(QStringLiteral("profile"));
    QDir().mkpath(QStringLiteral("parts"));
    QDir().mkpath(QStringLiteral("out"));
    for (const char *name : {"Normal  Quality", "High Quality", "Low Quality"}) {
        QFile profile(QStringLiteral("profile/") + QString::fromUtf8(name));
        QVERIFY(profile.open(QIODevice::WriteOnly));
    }
    QVERIFY(writeBoxStl(modelPath(), {-10, -10, 0}, {10, 10, 20}));

    QFile engine(bin.filePath(QStringLiteral("CuraEngine_ZELT.exe")));
    QVERIFY(engine.open(QIODevice::WriteOnly));
    engine.write(fakeEngine);
    engine.close();
    engine.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    originalPath = qgetenv("PATH");
    qputenv("FAKE_ENGINE_LOG", work.filePath(QStringLiteral("engine-args.txt")).toLocal8Bit());
}

void TestSlicingJob::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("slicerdialog/lastProfile"),
                      QStringLiteral("Normal  Quality"));
    settings.setValue(QStringLiteral("slicerdialog/lastRaft"), false);
    settings.setValue(QStringLiteral("slicerdialog/lastSupport"), true);
    settings.setValue(QStringLiteral("slicerdialog/lastTemperature"), 205);
    settings.setValue(QStringLiteral("slicerdialog/lastLayerThickness"), 150);
    settings.setValue(QStringLiteral("slicerdialog/lastInfillLineSpacing"), 2400);
    QFile::remove(QStringLiteral("engine-args.txt"));
    QDir(QStringLiteral("model")).removeRecursively();
    QFile::remove(QStringLiteral("model"));
    qputenv("PATH", bin.path().toLocal8Bit() + ':' + originalPath);
    qputenv("FAKE_ENGINE_MODE", "report");
}

QStringList TestSlicingJob::recordedArguments() const
{
    QFile file(QStringLiteral("engine-args.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList args = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!args.isEmpty() && args.last().isEmpty())
        args.removeLast();
    return args;
}

void TestSlicingJob::loadModel(MainWindow &w)
{
    w.loadModelFile(modelPath());
    QCOMPARE(w.view()->container.facets.size(), 12);
    QCOMPARE(w.modelFileName(), modelPath());
}

void TestSlicingJob::commandLine_data()
{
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
    QSettings().setValue(QStringLiteral("slicerdialog/lastRaft"), raft);
    QSettings().setValue(QStringLiteral("slicerdialog/lastSupport"), support);

    MainWindow w;
    w.show();
    loadModel(w);
    w.view()->container.offset = offset;

    const QString saveAs = work.filePath(QStringLiteral("out/part one.gcode"));
    ModalAnswerer answerer;
    answerSlicingDialogs(answerer, saveAs);
    QSignalSpy finished(w.slicer(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
    QVERIFY(finished.wait(20000));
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
    const QStringList expected = engineArguments(line);
    QCOMPARE(recordedArguments(), expected);

    // The run wrote the model without its offset, and put the model file back.
    QCOMPARE(QFileInfo(QStringLiteral("model/temp.stl")).size(), qint64(84 + 50 * 12));
    QCOMPARE(w.modelFileName(), modelPath());
    QCOMPARE(QSettings().value(QStringLiteral("lastSavedFileName")).toString(), saveAs);
    QCOMPARE(w.resultLabel()->text(),
             QStringLiteral("估计打印耗时： 01h:02m:03s , 模型重量： 12.345g"));
    QCOMPARE(w.printTime(), QStringLiteral("01h:02m:03s"));
    QCOMPARE(w.weight(), 12.345f);
    QVERIFY(!w.progress()->isVisible());
}

void TestSlicingJob::progressAndCancel()
{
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
    QTRY_COMPARE(w.progress()->progress(), 30);
    QTRY_COMPARE(w.progress()->labelText(), QStringLiteral("Generating layers"));
    QCOMPARE(w.slicer()->state(), QProcess::Running);

    w.progress()->findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    QVERIFY(!w.progress()->isVisible());
    QVERIFY(finished.wait(20000));
    QCOMPARE(w.resultLabel()->text(), QStringLiteral("切片已取消"));
    QCOMPARE(w.modelFileName(), modelPath());
    QCOMPARE(w.printTime(), QString());
}

void TestSlicingJob::outcome_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("printTime");
    QTest::newRow("report inside a chunk")
        << QByteArray("inside") << "估计打印耗时： 25h:01m:01s , 模型重量： 3g"
        << "25h:01m:01s";
    QTest::newRow("no report") << QByteArray("noreport") << "切片完成，引擎未给出打印估计"
                               << "";
    QTest::newRow("report without filament")
        << QByteArray("partial") << "切片完成，引擎未给出打印估计"
        << "00h:00m:00s";
    QTest::newRow("exit code 3") << QByteArray("fail") << "切片失败"
                                 << "00h:01m:00s";
    QTest::newRow("crash") << QByteArray("crash") << "切片失败"
                           << "";
    QTest::newRow("megabyte of binary") << QByteArray("garbage") << "切片完成，引擎未给出打印估计"
                                        << "";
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
    qputenv("FAKE_ENGINE_MODE", mode);
    QFile::remove(QStringLiteral("engine-args.txt"));
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
    QVERIFY(finished.wait(20000));
    QCOMPARE(recordedArguments().size(), 22);
    QTEST(w.resultLabel()->text(), "status");
    QTEST(w.printTime(), "printTime");
    QVERIFY(!w.resultLabel()->text().contains(QStringLiteral("01h:02m:03s")));
    QVERIFY(!w.progress()->isVisible());
    QCOMPARE(w.modelFileName(), modelPath());
}

void TestSlicingJob::engineMissing()
{
    qputenv("PATH", emptyBin.path().toLocal8Bit());
    MainWindow w;
    w.show();
    loadModel(w);
    const QString saveAs = work.filePath(QStringLiteral("out/missing.gcode"));
    ModalAnswerer answerer;
    answerSlicingDialogs(answerer, saveAs);
    QSignalSpy errors(w.slicer(), &QProcess::errorOccurred);
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).value<QProcess::ProcessError>(), QProcess::FailedToStart);

    // The dialog stays up with the failure until the user leaves it.
    QTRY_VERIFY(w.progress()->isVisible());
    QCOMPARE(w.progress()->labelText(), QStringLiteral("Slice Failed..."));
    QCOMPARE(w.resultLabel()->text(), QStringLiteral("切片失败"));
    QCOMPARE(w.modelFileName(), modelPath());
    w.progress()->findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    QVERIFY(!w.progress()->isVisible());

    // The next run works again.
    qputenv("PATH", bin.path().toLocal8Bit());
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
    if (stored)
        QSettings().setValue(QStringLiteral("lastSavedFileName"),
                             work.filePath(QStringLiteral("out/old.gcode")));
    else
        QTest::ignoreMessage(QtDebugMsg, "load setting failed");

    MainWindow w;
    w.show();
    loadModel(w);
    ModalAnswerer answerer;
    answerSlicingDialogs(answerer, QString());
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
    QTRY_COMPARE(answerer.classes(), QStringList({"SlicerDialog", "QFileDialog"}));
    QTRY_VERIFY(!QApplication::activeModalWidget());

    const QString dir = stored ? work.filePath(QStringLiteral("out")) : work.path();
    QCOMPARE(answerer.seen.at(1).directory, dir);
    QCOMPARE(answerer.seen.at(1).selectedFile, dir + QStringLiteral("/bracket"));

    // Cancelling changes nothing but the remembered dialog values.
    QCOMPARE(QSettings().contains(QStringLiteral("lastSavedFileName")), stored);
    QCOMPARE(w.modelFileName(), modelPath());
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
    if (blockTempFile) {
        // A plain file where the model folder should be.
        QFile blocker(QStringLiteral("model"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    MainWindow w;
    w.show();
    if (loadModelFirst)
        loadModel(w);
    const QString modelName = w.modelFileName();
    const QString saveAs = work.filePath(QStringLiteral("out/stopped.gcode"));
    ModalAnswerer answerer;
    answerSlicingDialogs(answerer, saveAs, acceptProfiles);
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");

    QTRY_VERIFY(!QApplication::activeModalWidget());
    QTEST(answerer.classes(), "dialogs");
    QFETCH(QString, message);
    QCOMPARE(answerer.messages().value(0), message);
    QCOMPARE(w.slicer()->state(), QProcess::NotRunning);
    QVERIFY(recordedArguments().isEmpty());
    QVERIFY(!w.progress()->isVisible());
    QCOMPARE(w.modelFileName(), modelName);
}

ZELT_TEST_MAIN(TestSlicingJob)

#include "tst_slicingjob.moc"
