// Bad engine output through the main window's real slicing handlers, from a
// stand-in engine that writes given chunks: no crash, no freeze, and the
// status bar never claims an estimate that the engine did not give.
#include "support/randombytes.h"
#include "support/testmain.h"
#include <QtTest>

#include <QApplication>
#include <QLabel>

#include "support/stlbuilder.h"
#include "mainwindow.h"
#include "support/modalanswerer.h"
#include "progressdialog.h"
#include "stlcontainor.h"
#include "triglwidget.h"

using namespace zelttest;

namespace {

// Writes chunk files 0, 1, 2 ... to standard error, each only after the test
// has sent a line on standard input, so every chunk is read on its own.
const char *const standInEngine = R"(#!/bin/sh
n=0
while [ -f "$CHUNK_DIR/$n" ]; do
    read go || exit 9
    cat "$CHUNK_DIR/$n" >&2
    n=$((n + 1))
done
read go
printf ';LAYER:0\nG1 X140 Y110 Z0.3\nG1 X150 Y110 E1\n' > "${21}"
case "$CHUNK_EXIT" in
segv) kill -SEGV $$ ;;
esac
exit "$CHUNK_EXIT"
)";

// Start of the status text for an estimate. The chunks test uses it both to build the full
// expected text and to check that no estimate shows while the engine still runs.
const QString estimate = QStringLiteral("估计打印耗时：");
// Only a well-formed report counts; anything else is a failure with its reason.
const QString noEstimate = QStringLiteral("切片失败：切片引擎没有给出有效的打印时间和耗材用量。");

} // namespace

using Chunks = QList<QByteArray>;

class TestBadEngineOutput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void chunks_data();
    void chunks();

private:
    QTemporaryDir settingsDir;
    QTemporaryDir work;
    QTemporaryDir bin;
    QByteArray originalPath;
};

void TestBadEngineOutput::initTestCase()
{
    // QSignalSpy can only record the arguments of finished() if ExitStatus is a registered
    // metatype.
    qRegisterMetaType<QProcess::ExitStatus>();
    // Has to come before any QSettings object is made, since existing ones keep their path. It
    // also keeps the clear() in init() away from the user's own settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QVERIFY(work.isValid() && bin.isValid());
    // The relative paths below, "profile" and "part.stl", resolve against this directory, and so
    // does the model name given to the window in chunks().
    QVERIFY(QDir::setCurrent(work.path()));
    QVERIFY(QDir().mkpath(QStringLiteral("profile")));
    QFile profile(QStringLiteral("profile/Normal  Quality"));
    QVERIFY(profile.open(QIODevice::WriteOnly));
    profile.close();
    QFile model(QStringLiteral("part.stl"));
    QVERIFY(model.open(QIODevice::WriteOnly));
    model.write(binaryStl(box({0, 0, 0}, {20, 20, 10})));
    model.close();

    QFile engine(bin.filePath(QStringLiteral("CuraEngine_ZELT.exe")));
    QVERIFY(engine.open(QIODevice::WriteOnly));
    engine.write(standInEngine);
    engine.close();
    engine.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    originalPath = qgetenv("PATH");
    qputenv("PATH", bin.path().toLocal8Bit() + ':' + originalPath);
}

// Runs before every data row, so each run starts from the same stored choices whatever the
// previous window saved.
void TestBadEngineOutput::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("slicerdialog/lastProfile"),
                      QStringLiteral("Normal  Quality"));
    settings.setValue(QStringLiteral("slicerdialog/lastTemperature"), 205);
    settings.setValue(QStringLiteral("slicerdialog/lastLayerThickness"), 150);
    settings.setValue(QStringLiteral("slicerdialog/lastInfillLineSpacing"), 2400);
}

void TestBadEngineOutput::chunks_data()
{
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<QByteArray>("exit");
    QTest::addColumn<QString>("status"); // the whole status text, or its start for an estimate

    const QByteArray report("Print time: 3723\r\nFilament: 4115\r\n");
    // 3723 seconds are 1 * 3600 + 2 * 60 + 3, hence 01h:02m:03s.
    const QString good = estimate + QStringLiteral("01h:02m:03s，模型重量：12.35 g");

    QTest::newRow("whole report") << Chunks {"!3Generating layers", report} << QByteArray("0")
                                  << good;
    // Joined, the two chunks spell a complete report, but a report counts only if a single read
    // holds it whole, so this row and the next two expect a failure.
    QTest::newRow("cut inside the time tag")
        << Chunks {"!9Print ti", "me: 3723\r\nFilament: 4115\r\n"} << QByteArray("0") << noEstimate;
    QTest::newRow("cut before the filament line")
        << Chunks {"Print time: 3723\r\n", "Filament: 4115\r\n"} << QByteArray("0") << noEstimate;
    // Here the first chunk alone looks like a report with 41 instead of 4115; accepting it would
    // show a far too small weight.
    QTest::newRow("cut inside the filament number")
        << Chunks {"Print time: 3723\r\nFilament: 41", "15\r\n"} << QByteArray("0") << noEstimate;
    QTest::newRow("no Filament line")
        << Chunks {"!5Working", "Print time: 3723\r\n"} << QByteArray("0") << noEstimate;
    QTest::newRow("binary garbage")
        << Chunks {zelttest::randomBytes(4096, 1), zelttest::randomBytes(300, 2), "!\xff", "!"}
        << QByteArray("0") << noEstimate;
    // A later chunk without a report must not wipe the values already read.
    QTest::newRow("garbage after a report keeps it")
        << Chunks {report, zelttest::randomBytes(4096, 3)} << QByteArray("0") << good;
    // 1 << 20 is 1048576 bytes after the "!4", which also puts the limit on the progress label in
    // chunks() to the test.
    QTest::newRow("1 MB chunk, then the report")
        << Chunks {"!4" + QByteArray(1 << 20, 'x'), report} << QByteArray("0") << good;
    QTest::newRow("1 MB chunk holding NULs and line ends")
        << Chunks {QByteArray(1 << 20, '\0') + "\r\n" + zelttest::randomBytes(1 << 16, 4)}
        << QByteArray("0") << noEstimate;
    // The report is valid here and in the next row, yet the way the process ended decides the
    // status.
    QTest::newRow("report, then exit code 3")
        << Chunks {report} << QByteArray("3")
        << QStringLiteral("切片失败：切片引擎以退出码 3 结束。");
    // "segv" makes the script kill itself with a signal, so QProcess reports a crash rather than
    // an exit code.
    QTest::newRow("report, then a crash")
        << Chunks {report} << QByteArray("segv") << QStringLiteral("切片失败：切片引擎意外终止。");
    QTest::newRow("filament not a number")
        << Chunks {"Print time: 60\r\nFilament: lots\r\n"} << QByteArray("0") << noEstimate;
    QTest::newRow("infinite filament")
        << Chunks {"Print time: 60\r\nFilament: inf\r\n"} << QByteArray("0") << noEstimate;
    // 3e38 still fits a float, whose maximum is about 3.4e38, so testing the parsed number for
    // infinity would not be enough to refuse it.
    QTest::newRow("filament beyond the float range")
        << Chunks {"Print time: 60\r\nFilament: 3e38\r\n"} << QByteArray("0") << noEstimate;
    QTest::newRow("print time not a number")
        << Chunks {"Print time: soon\r\nFilament: 100\r\n"} << QByteArray("0") << noEstimate;
    QTest::newRow("negative filament")
        << Chunks {"Print time: 60\r\nFilament: -100\r\n"} << QByteArray("0") << noEstimate;
}

void TestBadEngineOutput::chunks()
{
    QFETCH(Chunks, chunks);
    QFETCH(QByteArray, exit);
    QFETCH(QString, status);

    QTemporaryDir chunkDir;
    QVERIFY(chunkDir.isValid());
    // The names must run 0, 1, 2 without a gap, because the script stops at the first number that
    // has no file.
    for (int i = 0; i < chunks.size(); ++i) {
        QFile file(chunkDir.filePath(QString::number(i)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(chunks.at(i)), qint64(chunks.at(i).size()));
    }
    // The script takes both values from its environment, so they must be set before the process
    // starts.
    qputenv("CHUNK_DIR", QFile::encodeName(chunkDir.path()));
    qputenv("CHUNK_EXIT", exit);

    MainWindow w;
    w.show();
    w.loadModelFile(QStringLiteral("part.stl"));
    QCOMPARE(w.view()->container.facets.size(), 12);

    ModalAnswerer answers;
    // This dialog stays open while the engine runs, and its label is read below, so it must not be
    // answered.
    answers.ignored << QStringLiteral("ProgressDialog");
    // Both answers are queued before the command is invoked, in the order their dialogs appear,
    // since the call returns only after they close.
    answers.acceptButtonBox(); // the profiles dialog
    answers.chooseFile(work.filePath(QStringLiteral("out.gcode")), true);
    QSignalSpy readyRead(w.slicer(), &QProcess::readyRead);
    QSignalSpy finished(w.slicer(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    // Invoked by name, the slot runs directly in this thread, so the answers can be checked on the
    // next line.
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
    QCOMPARE(answers.pending(), 0);
    QCOMPARE(answers.unexpected, 0);
    QVERIFY(w.slicer()->waitForStarted(20000));

    for (int i = 0; i < chunks.size(); ++i) {
        // A small chunk is read whole before the next one is written, so no
        // two run together. A big one comes in pieces, and the next chunk may
        // join its tail; the rows are chosen so that this changes nothing.
        const int seen = readyRead.count();
        // The newline ends the script's blocking read. The signal count was taken before it, so a
        // quick reply is not missed.
        w.slicer()->write("go\n");
        QTRY_VERIFY_WITH_TIMEOUT(readyRead.count() > seen, 20000);
        // However long the chunk, the label may hold at most 20 characters.
        QVERIFY(w.progress()->labelText().size() <= 20);
        // Holds even after a whole report has been read: the estimate may appear only once the
        // process has finished.
        QVERIFY2(!w.resultLabel()->text().startsWith(estimate),
                 qPrintable(w.resultLabel()->text()));
    }
    // One line more than there are chunks: the script waits for it before writing the G-code and
    // exiting, so it cannot end during the checks above.
    w.slicer()->write("go\n");
    QVERIFY(finished.wait(20000));

    QVERIFY(!w.progress()->isVisible());
    QCOMPARE(w.modelFileName(), QStringLiteral("part.stl"));
    const QString shown = w.resultLabel()->text();
    // The whole text is compared, for estimates too, so a wrong weight fails as well.
    QCOMPARE(shown, status);
    QVERIFY(!shown.contains(QLatin1String("inf")) && !shown.contains(QLatin1String("nan")));
}

ZELT_TEST_MAIN(TestBadEngineOutput)

#include "tst_badengineoutput.moc"
