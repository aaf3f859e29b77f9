/*
 * Plays mouse drags on the main window's 3D view and compares the plate and the undo history
 * before and after. Each test gets a fresh window with two boxes and first triggers the action
 * that sets the drag mode. topOf turns a model into the pixel to press, and drag sends press,
 * moves, an optional Escape and the release, checking on the way that nothing is written yet. The
 * tests then look at placements, selection and the number of undo steps.
 */
#include "support/testmain.h"

#include <QAction>
#include <QMouseEvent>
#include <QUndoStack>
#include <QtTest>

#include "mainwindow.h"
#include "plate.h"
#include "support/modalanswerer.h"
#include "support/stlbuilder.h"
#include "support/viewpoints.h"
#include "triglwidget.h"

using namespace zelttest;

// Dragging models through the real window: the model pressed moves by the
// distance dragged as one undo step, the others stay; Escape during the drag
// leaves the plate and its history as they were.
class TestWindowDrag : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void dragMovesThePressedModel_data();
    void dragMovesThePressedModel();
    void escapeLeavesNoStep();

private:
    QAction *action(const char *name) { return window->findChild<QAction *>(name); }
    QPoint topOf(int index) const;
    void drag(const QPoint &from, const QPoint &to, bool escape);

    QTemporaryDir work;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ModalAnswerer> answers;
};

void TestWindowDrag::initTestCase()
{
    QVERIFY(work.isValid());
    // Relative paths now lead into the temporary folder.
    QVERIFY(QDir::setCurrent(work.path()));
    QVERIFY(writeBoxStl(work.filePath("a.stl"), {0, 0, 0}, {20, 20, 6}));
    QVERIFY(writeBoxStl(work.filePath("b.stl"), {0, 0, 0}, {30, 12, 4}));
}

void TestWindowDrag::init()
{
    // Keeps settings stored during one test from reaching the window of the next.
    QSettings().clear();
    answers.reset(new ModalAnswerer);
    window.reset(new MainWindow);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Loading order fixes the indices used below: a.stl is 0 and b.stl is 1.
    window->loadModelFile(work.filePath("a.stl"));
    QVERIFY(window->addModelFile(work.filePath("b.stl")));
    QCOMPARE(window->plate()->count(), 2);
}

void TestWindowDrag::cleanup()
{
    window->undoStack()->setClean();
    window->view()->container.facets.clear();
    // The window goes while the answerer still exists, and the count is read after that. Left to
    // the members' own destruction, the order would be the reverse, since answers is declared
    // last.
    window.reset();
    QCOMPARE(answers->unexpected, 0);
    answers.reset();
}

// Takes the centre of the model's box, lifts it to the top face and projects it to a pixel of the
// view. A 20 x 20 x 6 box with its corner at the origin gives (10, 10, 6), a point on the surface
// rather than inside.
QPoint TestWindowDrag::topOf(int index) const
{
    const PlacedModel &m = window->plate()->at(index);
    QVector3D top = (m.worldMin() + m.worldMax()) * 0.5f;
    top.setZ(m.worldMax().z());
    return screenPoint(*window->view(), top);
}

void TestWindowDrag::drag(const QPoint &from, const QPoint &to, bool escape)
{
    TriGLWidget *view = window->view();
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
    // The first quarter is sent apart from the rest, so whatever the press and the start of the
    // drag change is done before the values below are recorded. A move has no button of its own;
    // the held left button goes into the buttons argument.
    QMouseEvent first(QEvent::MouseMove, from + (to - from) / 4, Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(view, &first);
    // Under way the drag is the view's alone: no facet and no placement is
    // written until it is finished.
    const quint64 plateRevision = window->plate()->revision();
    const quint64 facets = view->container.facets.revision();
    const QVector3D offset = view->container.offset;
    // Covers the remaining quarters: for 40 pixels the moves reach 20, 30 and 40, after 10 above.
    // The last one lands on the release point.
    for (int i = 2; i <= 4; ++i) {
        QMouseEvent move(QEvent::MouseMove, from + (to - from) * i / 4, Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &move);
        // Draws after each move, so the checks below also cover anything painting might write.
        view->updateGL();
    }
    QCOMPARE(window->plate()->revision(), plateRevision);
    QCOMPARE(view->container.facets.revision(), facets);
    QCOMPARE(view->container.offset, offset);
    // The key goes to the window, not the view, while the button is still down. The release
    // follows either way and must not finish a drag that was cancelled.
    if (escape)
        QTest::keyClick(window.get(), Qt::Key_Escape);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, to);
}

void TestWindowDrag::dragMovesThePressedModel_data()
{
    QTest::addColumn<int>("pressed");
    QTest::addColumn<QPoint>("by"); // pixels
    QTest::newRow("second, right") << 1 << QPoint(40, 0);
    QTest::newRow("first, down and left") << 0 << QPoint(-20, 32);
}

void TestWindowDrag::dragMovesThePressedModel()
{
    QFETCH(int, pressed);
    QFETCH(QPoint, by);
    Plate *plate = window->plate();
    TriGLWidget *view = window->view();
    action("actionTranslate")->trigger();
    QCOMPARE(view->viewMode(), ViewMode::Translate);
    const int id = plate->at(pressed).id();
    // With two models, 1 - pressed is the index of the other one.
    const int otherId = plate->at(1 - pressed).id();
    const ModelPlacement other = plate->find(otherId)->placement;
    const QVector3D before = plate->find(id)->placement.offset;
    const QPoint from = topOf(pressed);
    // Makes sure the pixel really hits the model, or the drag would prove nothing about it.
    QCOMPARE(view->modelAt(from), id);
    const int steps = window->undoStack()->count();

    drag(from, from + by, false);

    QCOMPARE(window->undoStack()->count(), steps + 1);
    // Nothing was selected by hand here: the pressed model must end up as the whole selection.
    QCOMPARE(plate->selection(), QVector<int> {id});
    // 14 x zoom millimetres a pixel on the platform.
    const QVector3D expected(float(14 * view->zoom * by.x()), float(-14 * view->zoom * by.y()), 0);
    // Pixel y grows downwards and platform y upwards, hence the minus: 20 left and 32 down expect
    // -280 and -448 times the zoom. The small tolerance allows for float rounding.
    QVERIFY((plate->find(id)->placement.offset - before - expected).length() < 1e-4f);
    QVERIFY(plate->find(otherId)->placement == other);
    // One undo has to take back the whole distance, although it arrived as four moves.
    window->undoStack()->undo();
    QCOMPARE(plate->find(id)->placement.offset, before);
}

void TestWindowDrag::escapeLeavesNoStep()
{
    Plate *plate = window->plate();
    action("actionTranslate")->trigger();
    // Covers both models, so a change to the one that wasn't dragged would show as well.
    const QVector<ModelPlacement> before = plate->placements(plate->ids());
    const int steps = window->undoStack()->count();
    const QPoint from = topOf(1);
    drag(from, from + QPoint(50, 10), true);
    QCOMPARE(window->undoStack()->count(), steps);
    QVERIFY(plate->placements(plate->ids()) == before);

    action("actionScale")->trigger();
    drag(topOf(1), topOf(1) + QPoint(20, 0), true);
    QCOMPARE(window->undoStack()->count(), steps);
    QVERIFY(plate->placements(plate->ids()) == before);
    // Without Escape the same scale drag is one step.
    drag(topOf(1), topOf(1) + QPoint(20, 0), false);
    // Counterpart to the cancelled drag: it shows that this gesture does scale, so the unchanged
    // count above is due to Escape and not to a drag without effect.
    QCOMPARE(window->undoStack()->count(), steps + 1);
}

ZELT_TEST_MAIN(TestWindowDrag)
#include "tst_windowdrag.moc"
