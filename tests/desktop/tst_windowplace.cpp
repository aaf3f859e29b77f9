// The window comes back where it was left, also under a window manager that
// frames it with a title bar (twm here): the place must not creep by the
// title bar's height at each start.
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

#include "mainwindow.h"
#include "support/testmain.h"
#include "triglwidget.h"

class TestWindowPlace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void placeKeptOverRestarts();

private:
    QTemporaryFile m_config;
    std::unique_ptr<QProcess> m_manager;
};

void TestWindowPlace::initTestCase()
{
    qApp->setQuitOnLastWindowClosed(false);
    const QString twm = QStandardPaths::findExecutable(QStringLiteral("twm"));
    if (twm.isEmpty())
        QSKIP("no window manager (scripts/setup.sh installs twm)");
    // Windows placed where they ask, not by the user with the mouse.
    QVERIFY(m_config.open());
    // "fixed" is the font every X server has built in.
    m_config.write("RandomPlacement\nUsePPosition \"on\"\nNoGrabServer\n"
                   "TitleFont \"fixed\"\nResizeFont \"fixed\"\nMenuFont \"fixed\"\n"
                   "IconFont \"fixed\"\nIconManagerFont \"fixed\"\n");
    m_config.flush();
    m_manager.reset(new QProcess);
    m_manager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_manager->start(twm, {QStringLiteral("-f"), m_config.fileName()});
    QVERIFY(m_manager->waitForStarted());
    // Running once a new window gets a frame.
    QWidget probe;
    probe.setGeometry(100, 100, 200, 100);
    probe.show();
    QVERIFY(QTest::qWaitForWindowExposed(&probe));
    QTRY_VERIFY_WITH_TIMEOUT(probe.frameGeometry().top() < probe.geometry().top(), 20000);
}

void TestWindowPlace::cleanupTestCase()
{
    if (m_manager) {
        m_manager->terminate();
        m_manager->waitForFinished();
    }
}

void TestWindowPlace::placeKeptOverRestarts()
{
    QSettings().clear();
    QRect first;
    for (int start = 0; start < 3; ++start) {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(window.frameGeometry().top() < window.geometry().top());
        if (start == 0) {
            // A place of the user's own, away from where the manager puts windows.
            window.move(150, 120);
            QTRY_COMPARE(window.pos(), QPoint(150, 120));
            first = window.geometry();
        } else {
            QTRY_COMPARE(window.geometry(), first);
        }
        window.close();
    }
}

ZELT_TEST_MAIN(TestWindowPlace)
#include "tst_windowplace.moc"
