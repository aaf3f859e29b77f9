/*
 * Feeds messages straight to routeMessage and checks two outputs: the bytes on standard error and
 * the text in the main window's log panel. StderrCapture diverts descriptor 2 into a temporary
 * file, so the tests create it just before the call and read it afterwards through text(), which
 * also ends the capture. The panel depends on g_mainWindow, which points to the MainWindow while
 * one lives and is null once it is destroyed.
 */
#include "support/testmain.h"
#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

#include "consolewidget.h"
#include "mainwindow.h"
#include "messagehandler.h"

// Captures what is written to file descriptor 2 while it lives.
class StderrCapture
{
public:
    StderrCapture()
    {
        // Text buffered before the capture is flushed first, or it would land in the temporary
        // file.
        fflush(stderr);
        file.open();
        saved = dup(2);
        dup2(file.handle(), 2);
    }
    ~StderrCapture() { restore(); }
    QByteArray text()
    {
        restore();
        // Descriptor 2 shared its file offset with this file, so the position is at the end of the
        // captured text and has to go back to the start.
        file.seek(0);
        return file.readAll();
    }

private:
    // Runs from both text() and the destructor. Setting saved to -1 marks the work as done, so a
    // second call does not close the same descriptor number again. The flush comes before dup2 so
    // that pending text still reaches the file.
    void restore()
    {
        if (saved < 0)
            return;
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        saved = -1;
    }
    QTemporaryFile file;
    int saved = -1;
};

class TestMessageHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formats_data();
    void formats();
    void debugReachesLogPanel_data();
    void debugReachesLogPanel();
    void debugWithoutWindowGoesToStderrOnly();
};

void TestMessageHandler::initTestCase()
{
    QSettings().clear();
}

void TestMessageHandler::formats_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("line");
    QTest::addColumn<QByteArray>("function");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("debug") << int(QtDebugMsg) << QByteArray("a.cpp") << 3 << QByteArray("f()")
                           << QStringLiteral("hello") << QByteArray("hello\n");
    QTest::newRow("warning with context")
        << int(QtWarningMsg) << QByteArray("main.cpp") << 42 << QByteArray("int main()")
        << QStringLiteral("careful") << QByteArray("Warning: careful (main.cpp:42, int main())\n");
    // Null byte arrays become null pointers in the context, which are expected to print as (null).
    QTest::newRow("warning without context")
        << int(QtWarningMsg) << QByteArray() << 0 << QByteArray() << QStringLiteral("bare")
        << QByteArray("Warning: bare ((null):0, (null))\n");
    QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray("x.cpp") << 7 << QByteArray("g")
                              << QStringLiteral("bad")
                              << QByteArray("Critical: bad (x.cpp:7, g)\n");
    QTest::newRow("info writes nothing")
        << int(QtInfoMsg) << QByteArray("x.cpp") << 7 << QByteArray("g") << QStringLiteral("quiet")
        << QByteArray();
    QTest::newRow("non-ascii text")
        << int(QtDebugMsg) << QByteArray() << 0 << QByteArray() << QStringLiteral("模型大小")
        << QStringLiteral("模型大小\n").toLocal8Bit();
}

void TestMessageHandler::formats()
{
    QFETCH(int, type);
    QFETCH(QByteArray, file);
    QFETCH(int, line);
    QFETCH(QByteArray, function);
    QFETCH(QString, message);
    QFETCH(QByteArray, expected);

    // constData() of a null QByteArray points to an empty string, so a null pointer has to be
    // passed explicitly.
    const QMessageLogContext context(file.isNull() ? nullptr : file.constData(), line,
                                     function.isNull() ? nullptr : function.constData(), nullptr);
    StderrCapture capture;
    routeMessage(QtMsgType(type), context, message);
    QCOMPARE(capture.text(), expected);
}

void TestMessageHandler::debugReachesLogPanel_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("panelText");
    QTest::addColumn<QByteArray>("stderrText");

    // Without a trailing line feed the handler appends "\r\n" itself, so
    // both forms end up as one line in the pane.
    QTest::newRow("no trailing line feed") << QStringLiteral("MainWindow:read stl num=12")
                                           << QStringLiteral("MainWindow:read stl num=12\n")
                                           << QByteArray("MainWindow:read stl num=12\n");
    // Standard error gets a line feed added in any case, so "chunk\n" ends with two there and with
    // one in the panel.
    QTest::newRow("trailing line feed")
        << QStringLiteral("chunk\n") << QStringLiteral("chunk\n") << QByteArray("chunk\n\n");
}

void TestMessageHandler::debugReachesLogPanel()
{
    QFETCH(QString, message);
    QFETCH(QString, panelText);
    QFETCH(QByteArray, stderrText);

    MainWindow window;
    // Drops whatever the panel already holds after construction, so only the routed message is
    // compared.
    window.logPanel()->clearConsole();
    StderrCapture capture;
    routeMessage(QtDebugMsg, QMessageLogContext(), message);
    QCOMPARE(capture.text(), stderrText);
    QString shown = window.logPanel()->text();
    shown.remove(QLatin1Char('\r'));
    QCOMPARE(shown, panelText);
}

void TestMessageHandler::debugWithoutWindowGoesToStderrOnly()
{
    {
        // The inner block destroys the window before the message is routed.
        MainWindow window;
        QCOMPARE(g_mainWindow, &window);
    }
    QVERIFY(!g_mainWindow);
    StderrCapture capture;
    routeMessage(QtDebugMsg, QMessageLogContext(), QStringLiteral("after the window"));
    QCOMPARE(capture.text(), QByteArray("after the window\n"));
}

ZELT_TEST_MAIN(TestMessageHandler)
#include "tst_messagehandler.moc"
