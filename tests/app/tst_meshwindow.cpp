// The mesh commands through the window: the check after a load and on
// demand with its open edges drawn, and each command as one undo step.
#include <QtTest>

#include <QAction>
#include <QDoubleSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QUndoStack>

#include <memory>

#include "mainwindow.h"
#include "meshcommands.h"
#include "plate.h"
#include "triglwidget.h"
#include "support/modalanswerer.h"
#include "support/stlbuilder.h"
#include "support/testmain.h"

using namespace zelttest;

// Runs the mesh actions of one MainWindow that the tests share and checks the plate, the undo
// stack, the status bar and the drawn frame afterwards. initTestCase() writes the model files into
// m_dir and shows the window; a test loads one of them with open(), triggers an action and
// compares. Actions here raise modal dialogs, so the answers have to be queued in m_answers, in
// the order the dialogs come up, before the action is triggered. A queue that is empty afterwards
// shows that the expected dialogs did appear.
class TestMeshWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void brokenModelIsNamedOnLoad();
    void checkShowsOpenEdgesWhileOpen();
    void commandsAreOneUndoStep_data();
    void commandsAreOneUndoStep();

private:
    QAction *action(const char *name) { return m_window->findChild<QAction *>(name); }
    void open(const QString &path, int sizeWarnings = 0);

    QTemporaryDir m_dir;
    std::unique_ptr<ModalAnswerer> m_answers;
    // Declared last and so destroyed first, while m_answers still exists; cleanupTestCase() keeps
    // the same order by hand.
    std::unique_ptr<MainWindow> m_window;
};

void TestMeshWindow::initTestCase()
{
    // The last window to close would otherwise ask the application to quit while tests are still
    // to run.
    qApp->setQuitOnLastWindowClosed(false);
    m_answers.reset(new ModalAnswerer);
    m_window.reset(new MainWindow);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QVector<Triangle> open = box({0, 0, 0}, {20, 20, 20});
    // A box has 12 facets. With one taken out, its three edges belong to a single facet each,
    // which is the 3 that the check has to find.
    open.removeAt(5);
    QVERIFY(writeFile(m_dir.filePath("open.stl"), binaryStl(open)));
    // Two bodies in one file, 10 mm apart in X (20 to 30), so that splitting has something to
    // separate.
    QVERIFY(writeFile(m_dir.filePath("pair.stl"),
                      binaryStl(box({0, 0, 0}, {20, 20, 20}) + box({30, 0, 0}, {40, 10, 10}))));
    QVERIFY(writeFile(m_dir.filePath("closed.stl"), binaryStl(box({0, 0, 0}, {20, 20, 20}))));
    QVERIFY(writeFile(m_dir.filePath("long.stl"), binaryStl(box({0, 0, 0}, {400, 40, 20}))));
}

void TestMeshWindow::cleanupTestCase()
{
    // An empty plate leaves nothing to ask about when the window goes.
    m_window->plate()->clear();
    m_window->undoStack()->clear();
    m_window.reset();
    QCOMPARE(m_answers->unexpected, 0);
}

void TestMeshWindow::open(const QString &path, int sizeWarnings)
{
    if (m_window->undoStack()->count() > 0 && !m_window->undoStack()->isClean())
        m_answers->press(QMessageBox::Discard);
    m_answers->chooseFile(path, true);
    for (int i = 0; i < sizeWarnings; ++i)
        m_answers->press(QMessageBox::Ok);
    action("actionOpen")->trigger();
    // Polls with the event loop running, so a dialog that comes up after trigger() has returned
    // can still take its answer.
    QTRY_COMPARE(m_answers->pending(), 0);
}

void TestMeshWindow::brokenModelIsNamedOnLoad()
{
    open(m_dir.filePath("open.stl"));
    Plate *plate = m_window->plate();
    QCOMPARE(plate->count(), 1);
    // The expected line is built with the same functions the program offers, so the test pins that
    // the report reaches the message and not how it is worded.
    const QString line = checkReportLine(plate->at(0).name, checkModel(*plate, plate->at(0).id()));
    const QString message = m_window->statusBar()->currentMessage();
    QVERIFY2(message.contains(line) && message.contains(QStringLiteral("open successful")),
             qPrintable(message));
    QVERIFY(!checkModel(*plate, plate->at(0).id()).closed());

    // Compared for equality, unlike above: a closed model gets the plain message with no report
    // added.
    open(m_dir.filePath("closed.stl"));
    QCOMPARE(m_window->statusBar()->currentMessage(),
             m_dir.filePath("closed.stl") + QStringLiteral(" open successful"));
}

// Pixels of the view's frame drawn in the highlight's red.
static int redPixels(TriGLWidget *view)
{
    // Paints at once, so that the grabbed frame shows the current highlight and not an earlier
    // state.
    view->updateGL();
    const QImage frame = view->grabFrameBuffer();
    int red = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const QColor c = frame.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60)
                ++red;
        }
    return red;
}

void TestMeshWindow::checkShowsOpenEdgesWhileOpen()
{
    open(m_dir.filePath("open.stl"));
    // -1 can come from no count, so a callback that did not run fails the comparison with 3 below.
    int drawnWhileOpen = -1;
    int redWhileOpen = 0;
    QString text;
    // Runs while the report box is open, the one moment at which the highlight can be seen;
    // accept() then lets trigger() return.
    m_answers->then([&](QWidget *w) {
        drawnWhileOpen = m_window->view()->highlightedEdgeCount();
        redWhileOpen = redPixels(m_window->view());
        text = static_cast<QMessageBox *>(w)->text();
        static_cast<QMessageBox *>(w)->accept();
    });
    action("actionCheckModel")->trigger();
    QCOMPARE(m_answers->pending(), 0);
    QCOMPARE(drawnWhileOpen, 3);
    // The three edges are drawn, and gone once the report is closed (the
    // axis indicator's X is red too).
    const int redAfter = redPixels(m_window->view());
    QVERIFY2(redWhileOpen > redAfter + 20,
             qPrintable(QStringLiteral("%1 against %2").arg(redWhileOpen).arg(redAfter)));
    QVERIFY(text.contains(QStringLiteral("3")));
    QCOMPARE(m_window->view()->highlightedEdgeCount(), 0);
}

void TestMeshWindow::commandsAreOneUndoStep_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("models"); // after the command
    QTest::newRow("repair") << "open.stl"
                            << "actionRepairModel" << 1;
    QTest::newRow("split") << "pair.stl"
                           << "actionSplitParts" << 2;
    QTest::newRow("cut") << "closed.stl"
                         << "actionCut" << 2;
    // Two bodies in one model stay one model here, whereas the split row makes two of the same
    // file.
    QTest::newRow("simplify") << "pair.stl"
                              << "actionSimplify" << 1;
    QTest::newRow("cut to fit") << "long.stl"
                                << "actionCutToFit" << 2;
}

void TestMeshWindow::commandsAreOneUndoStep()
{
    QFETCH(QString, file);
    QFETCH(QString, command);
    QFETCH(int, models);
    // The 400 mm model is beyond the T3 in X, which the load says.
    open(m_dir.filePath(file), file == QLatin1String("long.stl") ? 1 : 0);
    Plate *plate = m_window->plate();
    // A copy and not a reference, because the command replaces the plate's models and the values
    // are needed again after the undo.
    const PlacedModel before = plate->at(0);
    QUndoStack *undo = m_window->undoStack();
    const int steps = undo->count();
    // The box spans 0 to 20, so a cut at 5 leaves material on both sides and gives two models.
    if (command == QLatin1String("actionCut"))
        m_answers->then([](QWidget *w) {
            w->findChild<QDoubleSpinBox *>(QStringLiteral("spinPosition"))->setValue(5);
            static_cast<QDialog *>(w)->accept();
        });
    if (command == QLatin1String("actionSimplify"))
        m_answers->accept();
    m_answers->press(QMessageBox::Ok); // the report
    action(command.toLatin1().constData())->trigger();
    QTRY_COMPARE(m_answers->pending(), 0);
    QCOMPARE(plate->count(), models);
    // One step more, however many models the command made, so a single undo has to bring
    // everything back.
    QCOMPARE(undo->count(), steps + 1);
    QCOMPARE(undo->undoText(), action(command.toLatin1().constData())->text());
    for (const PlacedModel &m : plate->models())
        QVERIFY(m.mesh != before.mesh);
    undo->undo();
    QCOMPARE(plate->count(), 1);
    QCOMPARE(plate->at(0).mesh, before.mesh);
    QCOMPARE(plate->at(0).placement, before.placement);
    // The id comes back as well, so whatever refers to the model by id finds it again after an
    // undo.
    QCOMPARE(plate->at(0).id(), before.id());
}

ZELT_TEST_MAIN(TestMeshWindow)
#include "tst_meshwindow.moc"
