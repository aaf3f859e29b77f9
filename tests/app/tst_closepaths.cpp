// Every way of closing the window or the model, with and without unsaved
// edits, against every answer to the unsaved-model question: what stays
// open, what is kept, what reaches the disk and the recent list.
#include <QAction>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

#include "mainwindow.h"
#include "support/windowplate.h"
#include "support/modalanswerer.h"
#include "sizereadout.h"
#include "stlcontainor.h"
#include "support/stlbuilder.h"
#include "support/testmain.h"
#include "triglwidget.h"

using namespace zelttest;

namespace {

enum Path { TitleBar, Exit, CloseModel };
enum Answer { NoQuestion, YesSaved, YesCancelled, No, Cancel };

} // namespace

Q_DECLARE_METATYPE(Path)
Q_DECLARE_METATYPE(Answer)

class TestClosePaths : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void closePaths_data();
    void closePaths();
    void savedEditsAskNothingOnCtrlC();

private:
    QAction *action(const char *name) const
    {
        return m_window->findChild<QAction *>(QLatin1String(name));
    }
    void openModel();
    void pressCtrlC();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<ModalAnswerer> m_answers;
    QString m_model;
    QString m_startDir;
};

void TestClosePaths::initTestCase()
{
    qApp->setQuitOnLastWindowClosed(false);
    m_startDir = QDir::currentPath();
}

void TestClosePaths::init()
{
    QSettings().clear();
    m_dir.reset(new QTemporaryDir);
    QVERIFY(QDir::setCurrent(m_dir->path()));
    m_answers.reset(new ModalAnswerer);
    m_model = m_dir->filePath(QStringLiteral("part.stl"));
    QVERIFY(writeBox(m_model, 20, 20, 10));
    m_window.reset(new MainWindow);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestClosePaths::cleanup()
{
    m_window.reset();
    QCOMPARE(m_answers->unexpected, 0);
    m_answers.reset();
    QDir::setCurrent(m_startDir);
    m_dir.reset();
}

// Through the Open dialog, so that the file is on the recent list.
void TestClosePaths::openModel()
{
    m_answers->chooseFile(m_model);
    action("actionOpen")->trigger();
    QCOMPARE(m_answers->pending(), 0);
    QCOMPARE(m_window->view()->container.facets.size(), 12);
    m_answers->seen.clear();
}

// What Ctrl+C runs. The key itself would need the window active, which
// other GUI tests on the same display may take away.
void TestClosePaths::pressCtrlC()
{
    QAction *close = action("actionClose");
    QCOMPARE(close->shortcut(), QKeySequence(QStringLiteral("Ctrl+C")));
    close->trigger();
}

void TestClosePaths::closePaths_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<bool>("edited");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("windowOpen");
    QTest::addColumn<bool>("modelKept");

    const struct
    {
        Path path;
        const char *name;
    } paths[] = {{TitleBar, "title bar"}, {Exit, "Exit"}, {CloseModel, "Ctrl+C"}};
    const struct
    {
        Answer answer;
        const char *name;
    } answers[] = {{YesSaved, "Yes, saved"},
                   {YesCancelled, "Yes, save cancelled"},
                   {No, "No"},
                   {Cancel, "Cancel"}};
    for (const auto &p : paths) {
        for (bool edited : {false, true}) {
            // The model alone is closed by Ctrl+C without a question when
            // nothing was changed; the window always asks.
            const bool asks = p.path != CloseModel || edited;
            for (const auto &a : answers) {
                if (!asks && a.answer != YesSaved)
                    continue;
                const Answer answer = asks ? a.answer : NoQuestion;
                const bool stays = answer == YesCancelled || answer == Cancel;
                QTest::addRow("%s, %s, %s", p.name, edited ? "edited" : "unchanged",
                              asks ? a.name : "no question")
                    << p.path << edited << answer << (p.path == CloseModel || stays)
                    << (p.path != CloseModel || stays);
            }
        }
    }
}

void TestClosePaths::closePaths()
{
    QFETCH(Path, path);
    QFETCH(bool, edited);
    QFETCH(Answer, answer);
    QFETCH(bool, windowOpen);
    QFETCH(bool, modelKept);

    openModel();
    if (edited)
        scaleModels(*m_window, QVector3D(2, 1, 1));
    const QString saved = m_dir->filePath(QStringLiteral("saved.stl"));

    switch (answer) {
    case NoQuestion:
        break;
    case YesSaved:
        m_answers->press(QMessageBox::Yes);
        m_answers->chooseFile(saved);
        break;
    case YesCancelled:
        m_answers->press(QMessageBox::Yes);
        m_answers->reject();
        break;
    case No:
        m_answers->press(QMessageBox::No);
        break;
    case Cancel:
        m_answers->press(QMessageBox::Cancel);
        break;
    }
    switch (path) {
    case TitleBar:
        m_window->close();
        break;
    case Exit:
        action("actionExit")->trigger();
        break;
    case CloseModel:
        // Pressed by people who mean to copy.
        pressCtrlC();
        break;
    }
    QCOMPARE(m_answers->pending(), 0);

    if (answer == NoQuestion) {
        QVERIFY(m_answers->seen.isEmpty());
    } else {
        const SeenModal &question = m_answers->seen.first();
        QCOMPARE(question.title, QStringLiteral("警告"));
        QCOMPARE(question.text, m_model + QStringLiteral("模型尚未保存，是否保存？"));
        QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    }

    QCOMPARE(m_window->isVisible(), windowOpen);
    QCOMPARE(documentFacets(*m_window).size(), modelKept ? 12 : 0);
    QCOMPARE(shownExtents(*m_window).x, modelKept ? (edited ? 40.0 : 20.0) : 0.0);
    if (windowOpen && !modelKept)
        QCOMPARE(m_window->resultLabel()->text(), QString());

    // Only Yes with a finished Save As writes a file, holding the edits.
    QCOMPARE(QFile::exists(saved), answer == YesSaved);
    if (answer == YesSaved) {
        QCOMPARE(QFileInfo(saved).size(), qint64(84 + 50 * 12));
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        StlContainor reread;
        reread.stream.setDevice(&file);
        QCOMPARE(reread.loadStream(), 12);
        QCOMPARE(measureExtents(reread).x, edited ? 40.0 : 20.0);
    }

    // Whenever the window or the model went, the recent list reached the store.
    if (!windowOpen || !modelKept) {
        QSettings settings;
        QCOMPARE(settings.value(QStringLiteral("recfiles/file1")).toString(),
                 answer == YesSaved ? saved : m_model);
        if (answer == YesSaved)
            QCOMPARE(settings.value(QStringLiteral("recfiles/file2")).toString(), m_model);
    }
    if (!windowOpen)
        QVERIFY(QSettings().contains(QStringLiteral("MainWindow/size")));
    if (windowOpen && modelKept && path != CloseModel) {
        // The window that stayed is fully usable: closing it again works.
        m_answers->press(QMessageBox::No);
        m_window->close();
        QCOMPARE(m_answers->pending(), 0);
        QVERIFY(!m_window->isVisible());
    }
}

// A model saved since its last edit is closed by Ctrl+C without a question.
void TestClosePaths::savedEditsAskNothingOnCtrlC()
{
    openModel();
    m_window->applyTypedEdit(0, QVector3D(90, 0, 0));
    m_answers->chooseFile(m_dir->filePath(QStringLiteral("turned.stl")));
    action("actionSaveAs")->trigger();
    QCOMPARE(m_answers->pending(), 0);
    m_answers->seen.clear();

    pressCtrlC();
    QVERIFY(m_answers->seen.isEmpty());
    QVERIFY(m_window->plate()->isEmpty());
}

ZELT_TEST_MAIN(TestClosePaths)

#include "tst_closepaths.moc"
