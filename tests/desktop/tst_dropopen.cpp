// Models dropped on the window and named on the command line open as Open
// does: same checks, same messages, same recent list.
#include <QAction>
#include <QLabel>
#include <QMimeData>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QWindow>
#include <QtTest>

#include <memory>

#include "mainwindow.h"
#include "support/modalanswerer.h"
#include "support/stlbuilder.h"
#include "support/testmain.h"
#include "triglwidget.h"

using namespace zelttest;

// Sends drag and drop events to a real main window, or calls its openModel, and checks the model
// shown, the message boxes and the recorded paths. For each test init clears the settings and
// makes a new folder of small files, a ModalAnswerer and a window. A test that expects a box
// queues its answer first, then drops through dropOnView, which also runs the open that the drop
// left queued. Afterwards cleanup fails the test if a box came that nobody had asked for.
class TestDropOpen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void drop_data();
    void drop();
    void dropWhileModelShownKeepsItOnFailure();
    void noDropWhileSlicing();
    void commandLineFileThatCannotBeRead();

private:
    // The caller keeps ownership of the data and must hold it until this returns, as the events
    // carry only the pointer.
    void dropOnView(QMimeData *data);
    // Valid only between init and cleanup, while m_dir is set.
    QString path(const QString &name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<ModalAnswerer> m_answers;
};

// The common end of the refusals: it stands alone for dropped plain text and follows "不能打开
// notes.txt：" when the refused item has a name.
static const QString kRefused
    = QStringLiteral("只能打开模型文件（.stl、.3mf、.obj、.ply、.amf、.off、.step、.stp）。");

void TestDropOpen::initTestCase()
{
    // Windows come and go with each test; closing the last one must not quit the application that
    // later tests still use.
    qApp->setQuitOnLastWindowClosed(false);
}

void TestDropOpen::init()
{
    // Comes before the window is made, so that it cannot start with a recent list left by an
    // earlier test.
    QSettings().clear();
    m_dir.reset(new QTemporaryDir);
    // A box has six faces of two triangles, hence the 12 facets expected throughout. The two boxes
    // differ in size, so bounds can tell them apart where the facet count cannot.
    QVERIFY(writeFile(path("cube.stl"), binaryStl(box({0, 0, 0}, {20, 20, 10}))));
    QVERIFY(writeFile(path("CUBE2.STL"), binaryStl(box({0, 0, 0}, {10, 10, 10}))));
    // Has the frame of an ASCII STL but no facet, so it carries the right suffix and still fails
    // to open as a model.
    QVERIFY(writeFile(path("empty.stl"), QByteArray("solid nothing\nendsolid nothing\n")));
    // The content resembles STL, yet the expected message is the one about file types, not the one
    // about missing triangles.
    QVERIFY(writeFile(path("notes.txt"), QByteArray("facet normal 0 0 1\n")));
    m_answers.reset(new ModalAnswerer);
    m_window.reset(new MainWindow);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestDropOpen::cleanup()
{
    // The window goes before the answerer, so a box raised while it is torn down is still counted,
    // and before the folder holding its files.
    m_window.reset();
    // Null when init gave up early, for example because a test file could not be written.
    if (m_answers)
        QCOMPARE(m_answers->unexpected, 0);
    m_answers.reset();
    m_dir.reset();
}

// Through the window system's path: enter, then drop, over the 3D view.
void TestDropOpen::dropOnView(QMimeData *data)
{
    // The events go to the QWindow, so Qt itself has to find the widget under the point; that is
    // why the view's centre is mapped to window coordinates.
    QWindow *window = m_window->windowHandle();
    QVERIFY(window);
    const QPoint at = m_window->view()->mapTo(m_window.get(), m_window->view()->rect().center());
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    // A failure here leaves only this helper; the calling test runs on to its own checks.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    QVERIFY(drop.isAccepted());
    // The file opens (or is refused) just after the drop returns.
    QTRY_VERIFY(m_answers->pending() == 0);
    // Runs the open that the drop queued for after its return.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

void TestDropOpen::drop_data()
{
    QTest::addColumn<QStringList>("files"); // dropped as file URLs
    QTest::addColumn<QString>("text"); // dropped as plain text when no files
    QTest::addColumn<int>("facets"); // 0: nothing opened
    QTest::addColumn<QString>("message"); // expected message box text, or empty

    QTest::newRow("STL file") << QStringList {"cube.stl"} << QString() << 12 << QString();
    QTest::newRow("upper-case suffix") << QStringList {"CUBE2.STL"} << QString() << 12 << QString();
    QTest::newRow("STL that is not a model")
        << QStringList {"empty.stl"} << QString() << 0
        << QStringLiteral("无法读取模型文件 %1：文件中没有三角面片，不是有效的 STL 模型");
    // This file is never written. The text after the colon is left open, since drop() compares
    // only the beginning of the message.
    QTest::newRow("STL that is gone")
        << QStringList {"gone.stl"} << QString() << 0 << QStringLiteral("无法打开模型文件 %1：");
    QTest::newRow("text file") << QStringList {"notes.txt"} << QString() << 0
                               << QStringLiteral("不能打开 notes.txt：") + kRefused;
    // Several models all come onto the plate; the view's own copy is the
    // focused one.
    QTest::newRow("two files") << QStringList {"cube.stl", "CUBE2.STL"} << QString() << 12
                               << QString();
    // Both outcomes at once: the model opens and one box names the file that was refused.
    QTest::newRow("a model and a text file")
        << QStringList {"cube.stl", "notes.txt"} << QString() << 12
        << QStringLiteral("不能打开 notes.txt：") + kRefused;
    // With no files the name travels as text without any URL, so the refusal has no item to name.
    QTest::newRow("plain text") << QStringList() << QStringLiteral("cube.stl") << 0 << kRefused;
    QTest::newRow("web address") << QStringList() << QStringLiteral("http://example.org/a.stl") << 0
                                 << QStringLiteral("不能打开 http://example.org/a.stl：")
            + kRefused;
}

void TestDropOpen::drop()
{
    QFETCH(QStringList, files);
    QFETCH(QString, text);
    QFETCH(int, facets);
    QFETCH(QString, message);

    auto *data = new QMimeData;
    QList<QUrl> urls;
    for (const QString &name : files)
        urls << QUrl::fromLocalFile(path(name));
    // The "http" prefix decides how the text column travels: as a URL, or else as plain text.
    if (text.startsWith(QLatin1String("http")))
        urls << QUrl(text);
    else if (!text.isEmpty())
        data->setText(text);
    if (!urls.isEmpty())
        data->setUrls(urls);
    // Frees the data also when a failed check returns early.
    std::unique_ptr<QMimeData> owner(data);

    // The answer must be waiting before the drop, because the box opens while dropOnView is still
    // running.
    if (!message.isEmpty())
        m_answers->press(QMessageBox::Ok);
    dropOnView(data);

    QCOMPARE(m_window->view()->container.facets.size(), facets);
    if (message.isEmpty()) {
        QCOMPARE(m_answers->seen.size(), 0);
    } else {
        QCOMPARE(m_answers->seen.size(), 1);
        const QString shown = QDir::toNativeSeparators(path(files.value(0)));
        // Only messages with a "%1" receive the path. For rows without files, value(0) is empty
        // and the path goes unused.
        const QString expected
            = message.contains(QLatin1String("%1")) ? message.arg(shown) : message;
        QVERIFY2(m_answers->seen.first().text.startsWith(expected),
                 qPrintable(m_answers->seen.first().text));
    }
    if (facets > 0) {
        // Open's bookkeeping: status text, title, recent list, last folder.
        const QString opened = path(files.first());
        QCOMPARE(m_window->statusBar()->currentMessage(),
                 opened + QStringLiteral(" open successful"));
        QCOMPARE(m_window->windowTitle(),
                 files.first() + QStringLiteral("[*]---Norvane--3D Printer"));
        // With two files dropped, the first one is expected here and as the last opened path.
        QCOMPARE(m_window->recentFileList().value(0), opened);
        QCOMPARE(m_window->lastOpenedPath(), opened);
        // Reads the stored setting through a new QSettings object, not the window's own state.
        QCOMPARE(QSettings().value(QStringLiteral("recfiles/fileDir")).toString(), opened);
    } else {
        // The settings were cleared in init, so any entry here would come from the failed drop.
        QCOMPARE(m_window->recentFileList(), QStringList());
        QVERIFY(m_window->lastOpenedPath().isEmpty());
    }
}

void TestDropOpen::dropWhileModelShownKeepsItOnFailure()
{
    m_window->openModel(path("cube.stl"));
    QCOMPARE(m_window->view()->container.facets.size(), 12);
    // The facet count is 12 for either box; the bounds show that it is still the same model.
    const QVector3D extent = m_window->view()->container.boundsMax;

    // Two ways to fail: one file is read and found empty, the other is refused for its type.
    for (const QString &bad : {QStringLiteral("empty.stl"), QStringLiteral("notes.txt")}) {
        m_answers->press(QMessageBox::Ok);
        auto data = std::make_unique<QMimeData>();
        data->setUrls({QUrl::fromLocalFile(path(bad))});
        dropOnView(data.get());
        QCOMPARE(m_window->view()->container.facets.size(), 12);
        QCOMPARE(m_window->view()->container.boundsMax, extent);
        QCOMPARE(m_window->lastOpenedPath(), path("cube.stl"));
    }
    // The two failed drops added nothing to the list.
    QCOMPARE(m_window->recentFileList(), QStringList {path("cube.stl")});

    // A good drop replaces the model.
    auto data = std::make_unique<QMimeData>();
    data->setUrls({QUrl::fromLocalFile(path("CUBE2.STL"))});
    dropOnView(data.get());
    QCOMPARE(m_window->lastOpenedPath(), path("CUBE2.STL"));
    // The newest comes first, and the earlier entry stays behind it. No answer was queued for this
    // drop, so a box would fail the test in cleanup.
    QCOMPARE(m_window->recentFileList(), QStringList({path("CUBE2.STL"), path("cube.stl")}));
}

void TestDropOpen::noDropWhileSlicing()
{
    // Any process in the engine's place will do.
    QProcess *engine = m_window->slicer();
    engine->start(QStringLiteral("sleep"), {QStringLiteral("30")});
    // The drag must not begin before the process is running, or there would be nothing to refuse
    // it for.
    QVERIFY(engine->waitForStarted());
    auto data = std::make_unique<QMimeData>();
    data->setUrls({QUrl::fromLocalFile(path("cube.stl"))});
    const QPoint at = m_window->view()->mapTo(m_window.get(), m_window->view()->rect().center());
    QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_window->windowHandle(), &enter);
    // No drop event follows: a refused enter already ends the drag.
    QVERIFY(!enter.isAccepted());
    engine->kill();
    QVERIFY(engine->waitForFinished());
    // Runs any open that was queued after all, so that the empty view checked next means
    // something.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    QVERIFY(m_window->view()->container.facets.isEmpty());
}

void TestDropOpen::commandLineFileThatCannotBeRead()
{
    // What the program does with its argument; the real program is run
    // with one by the cli_open tests.
    m_answers->press(QMessageBox::Ok);
    m_window->openModel(path("gone.stl"));
    // value(0) gives a default entry when no box was seen, so the comparison fails instead of
    // reading past the end of the list.
    QCOMPARE(m_answers->seen.value(0).title, QStringLiteral("警告"));
    QVERIFY(m_answers->seen.value(0).text.startsWith(QStringLiteral("无法打开模型文件 ")));
    QVERIFY(m_window->view()->container.facets.isEmpty());
    // With no model loaded there is nothing to save.
    QVERIFY(!m_window->findChild<QAction *>(QStringLiteral("actionSaveAs"))->isEnabled());

    // The window goes on working: the next open succeeds.
    m_window->openModel(path("cube.stl"));
    QCOMPARE(m_window->view()->container.facets.size(), 12);
    // Still the one box from the failed open; the successful one added none.
    QCOMPARE(m_answers->seen.size(), 1);
}

ZELT_TEST_MAIN(TestDropOpen)
#include "tst_dropopen.moc"
