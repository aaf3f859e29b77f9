// The program's command line: what the arguments ask for, and the real
// program answering --help and --version like a command-line program.
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

#include "commandline.h"
#include "support/testmain.h"

// files() and badOption() call parseCommandLine() within the test process. textOnlyRun() starts
// the built program instead, because its streams and exit status can only be seen from outside.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void files_data();
    void files();
    void badOption();
    void textOnlyRun_data();
    void textOnlyRun();
};

void TestCommandLine::initTestCase()
{
    // This sets the version of the test process alone. The program started by textOnlyRun() brings
    // its own, which its rows also expect to be 2.1.
    QCoreApplication::setApplicationVersion(QStringLiteral("2.1"));
}

void TestCommandLine::files_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QStringList>("furtherModels");

    QTest::newRow("nothing") << QStringList() << QString() << QStringList();
    QTest::newRow("relative path")
        << QStringList {"parts/a.stl"} << "/work/parts/a.stl" << QStringList();
    QTest::newRow("absolute path") << QStringList {"/m/a.stl"} << "/m/a.stl" << QStringList();
    // A URL is decoded, so %20 becomes a blank in the path.
    QTest::newRow("file URL with an escaped blank")
        << QStringList {"file:///m/my%20part.stl"} << "/m/my part.stl" << QStringList();
    // The host part is dropped and only the path is kept.
    QTest::newRow("file URL with a host")
        << QStringList {"file://localhost/m/a.stl"} << "/m/a.stl" << QStringList();
    // The first file becomes the model and the others follow in their given order. Each one is
    // resolved by itself, so a relative path, an absolute path and a URL can be mixed.
    QTest::newRow("several files: the first opens")
        << QStringList {"a.stl", "/m/b.stl", "file:///m/c.stl"} << "/work/a.stl"
        << QStringList {"/m/b.stl", "/m/c.stl"};
    // After "--" nothing counts as an option any more, so --help is a file name and is resolved
    // against /work like any other.
    QTest::newRow("a file named like an option after --")
        << QStringList {"--", "--help"} << "/work/--help" << QStringList();
}

void TestCommandLine::files()
{
    QFETCH(QStringList, arguments);
    // The list starts with the program name, as argv does. The working directory is passed in, so
    // the results do not depend on where the test runs.
    const CommandLine line
        = parseCommandLine(QStringList {"ZELT"} + arguments, QStringLiteral("/work"));
    // -1 stands for no exit being asked for, unlike the real status 1 that badOption() expects.
    QCOMPARE(line.exitCode, -1);
    QTEST(line.model, "model");
    QTEST(line.furtherModels, "furtherModels");
    QVERIFY(line.output.isEmpty());
    QVERIFY(line.error.isEmpty());
}

void TestCommandLine::badOption()
{
    const CommandLine line
        = parseCommandLine({"ZELT", "--no-such-option", "a.stl"}, QStringLiteral("/work"));
    QCOMPARE(line.exitCode, 1);
    QVERIFY2(line.error.contains("no-such-option"), qPrintable(line.error));
    // A file was named as well, but after an error no model may be left to open.
    QVERIFY(line.model.isEmpty());
}

// Run as a user would: no display reachable, the text on standard output,
// exit status 0, no window and no "cannot open" message.
void TestCommandLine::textOnlyRun_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected"); // a line of standard output
    QTest::newRow("--version") << QStringList {"--version"} << "ZELT 2.1";
    QTest::newRow("-v") << QStringList {"-v"} << "ZELT 2.1";
    QTest::newRow("--help") << QStringList {"--help"} << "Usage: ";
    // The help request wins over the file, even though the file comes first.
    QTest::newRow("-h with a file") << QStringList {"a.stl", "-h"} << "Usage: ";
}

void TestCommandLine::textOnlyRun()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QProcess program;
    // The program gets a copy of the real environment with a few changes, so everything else it
    // may need to start is still there.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Test runs often set this to a platform that needs no display. If it were inherited, a
    // program that wrongly asks for a display would still pass.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // The rows expect English text such as "Usage: ", so the language of the machine must not have
    // a say.
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // As the other runs of the program: Qt's own allocations kept to the end
    // are no leak of ours.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(ZELT_BINARY_DIR "/ZELT"), arguments);
    // This also returns false when the program could not be started, so a missing binary fails
    // here. The limit is 60 seconds.
    QVERIFY(program.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, qPrintable(err));
    // Only the beginning is compared, which leaves room for a line break after the version and for
    // the rest of the help text.
    QVERIFY2(out.startsWith(expected), qPrintable(out));
    QVERIFY2(err.isEmpty(), qPrintable(err));
    if (expected.startsWith("Usage"))
        QVERIFY2(out.contains("--version") && out.contains("file://"), qPrintable(out));
}

ZELT_TEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
