/*
 * Builds plates from two different boxes in a real main window and checks placements, undo history
 * and the view's copy of the model after each command. The working folder, profiles and box files
 * are made once, while init gives every case cleared settings, a new answerer and a new window,
 * and cleanup takes them down and fails the case if an unforeseen dialog appeared. The slicing
 * case runs the engine and holds the extruding moves of its G-code against the models' footprints,
 * using the hull helpers for the first layer, where plastic may also lie around and between the
 * models.
 */
#include "support/testmain.h"
#include <QtTest>

#include <QAction>
#include <QInputDialog>
#include <QMouseEvent>
#include <QLabel>
#include <QUndoStack>

#include "mainwindow.h"
#include "plate.h"
#include "slicerun.h"
#include "stlcontainor.h"
#include "support/gcodemoves.h"
#include "support/modalanswerer.h"
#include "support/stlbuilder.h"
#include "triglwidget.h"

#include <algorithm>

using namespace zelttest;

namespace {

// Convex hull (counter-clockwise) of a few points, and whether a point lies
// in it within `slack`.
QVector<QPointF> hull(QVector<QPointF> p)
{
    // The hull is built in one sweep from left to right and one back, which works only on points
    // ordered by x and then by y.
    std::sort(p.begin(), p.end(), [](const QPointF &a, const QPointF &b) {
        return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y());
    });
    // Positive when b lies to the left of the line from o to a, zero when the three are in line.
    // For (0, 0), (1, 0), (1, 1) it is 1 * 1 - 0 * 1 = 1, a left turn.
    auto cross = [](const QPointF &o, const QPointF &a, const QPointF &b) {
        return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
    };
    // Room for both sweeps; k counts the points in use.
    QVector<QPointF> h(2 * p.size());
    int k = 0;
    for (int i = 0; i < p.size(); ++i) {
        // Drops the last point while it does not make a left turn. With <= 0, points in line and
        // repeated points go too: of (0, 0), (1, 0), (2, 0) the middle one is removed, so no edge
        // of the finished outline has zero length.
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0)
            --k;
        h[k++] = p[i];
    }
    // The upper side, walked back from the second-last point. With t one above the lower side's
    // count, the loop inside cannot remove points that belong to the lower side.
    for (int i = p.size() - 2, t = k + 1; i >= 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i]) <= 0)
            --k;
        h[k++] = p[i];
    }
    // The sweep back ends on the starting point, which would then be in the list twice. For the
    // four corners of a square k is 5, and 4 points remain.
    h.resize(k - 1);
    return h;
}

// Measures how far q lies from the line of each edge, positive on the inner side because the hull
// runs counter-clockwise. For the edge (0, 0) to (10, 0) and q = (5, -0.3), side is 10 * -0.3 / 10
// = -0.3, which a slack of 0.5 accepts; at y = -0.6 it is refused. The division needs edges of
// non-zero length, which hull() provides.
bool inHull(const QVector<QPointF> &h, const QPointF &q, double slack)
{
    for (int i = 0; i < h.size(); ++i) {
        // The remainder joins the last corner back to the first, closing the outline.
        const QPointF a = h[i], b = h[(i + 1) % h.size()];
        const QPointF edge = b - a;
        const double len = std::hypot(edge.x(), edge.y());
        const double side = (edge.x() * (q.y() - a.y()) - edge.y() * (q.x() - a.x())) / len;
        if (side < -slack)
            return false;
    }
    return true;
}

} // namespace

// The plate through the window: models added, arranged, undone, sliced by
// the real engine into one G-code that prints exactly the models shown.
class TestPlateWorkflow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void arrangeUndoAndSlice();
    void badAddLeavesPlateAndHistory();
    void deleteDuplicateAndCleanState();
    void mouseDragIsOneStep();

private:
    QAction *action(const char *name) { return window->findChild<QAction *>(name); }
    // Loads through the window's functions instead of its commands, so no file dialog has to be
    // answered.
    void openTwo();

    QTemporaryDir work;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ModalAnswerer> answers;
};

void TestPlateWorkflow::initTestCase()
{
    qRegisterMetaType<QProcess::ExitStatus>();
    QVERIFY(work.isValid());
    QVERIFY(QDir::setCurrent(work.path()));
    QDir().mkpath(QStringLiteral("profile"));
    // All shipped profiles are copied into the temporary folder, which is the current directory
    // for the whole run.
    const QDir shipped(QStringLiteral(ZELT_SOURCE_DIR "/resources/profiles"));
    for (const QString &name : shipped.entryList(QDir::Files))
        QVERIFY(QFile::copy(shipped.filePath(name), QStringLiteral("profile/") + name));
    QVERIFY(writeBoxStl(work.filePath("a.stl"), {0, 0, 0}, {20, 20, 6}));
    QVERIFY(writeBoxStl(work.filePath("b.stl"), {0, 0, 0}, {30, 12, 4}));
}

void TestPlateWorkflow::init()
{
    // Cleared before the window is made, so that what an earlier case stored does not reach the
    // new one. The profile choice goes with it and has to be written again.
    QSettings().clear();
    QSettings().setValue(QStringLiteral("slicerdialog/lastProfile"),
                         QStringLiteral("Normal  Quality"));
    // Made before the window and released after it, so dialogs at both ends of the window's life
    // are covered.
    answers.reset(new ModalAnswerer);
    window.reset(new MainWindow);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestPlateWorkflow::cleanup()
{
    // Whatever is left is let go without the question.
    window->undoStack()->setClean();
    window->plate()->clear();
    // The window goes first, so a question asked while it closes still counts in the check below.
    window.reset();
    QCOMPARE(answers->unexpected, 0);
    answers.reset();
}

void TestPlateWorkflow::openTwo()
{
    window->loadModelFile(work.filePath("a.stl"));
    QVERIFY(window->addModelFile(work.filePath("b.stl")));
    QCOMPARE(window->plate()->count(), 2);
    // Opening starts an empty history and adding is one step, so cases can count from 1.
    QCOMPARE(window->undoStack()->count(), 1);
}

// First pushes the two models onto each other and lets Arrange separate them, then slices that
// arrangement. The order matters: the later G-code check relies on the footprints being apart by
// at least the adhesion margin.
void TestPlateWorkflow::arrangeUndoAndSlice()
{
    openTwo();
    Plate *plate = window->plate();
    const double margin = window->adhesionMarginMm();
    QVERIFY(margin > 0);
    // Added on a free spot: the two do not overlap, even with the margin.
    QVERIFY(plate->overlapping(margin).isEmpty());

    // Pile them up, then arrange: one step each, undone and redone exactly.
    plate->setSelection({plate->at(1).id()});
    // Moves the selected second model by minus its own x and y, which brings it to the platform's
    // centre and onto the first. Its height is left as it is.
    window->applyTypedEdit(
        2, -QVector3D(plate->at(1).placement.offset.x(), plate->at(1).placement.offset.y(), 0));
    // The result lists the models involved, so one overlapping pair counts as two.
    QCOMPARE(plate->overlapping(margin).size(), 2);
    // Snapshots by value of all placements, compared whole after undo and redo.
    const QVector<ModelPlacement> piled = plate->placements(plate->ids());
    action("actionArrange")->trigger();
    QCOMPARE(window->undoStack()->undoText(), QStringLiteral("自动排列"));
    const QVector<ModelPlacement> arranged = plate->placements(plate->ids());
    QVERIFY(plate->overlapping(margin).isEmpty());
    window->undoStack()->undo();
    QCOMPARE(plate->placements(plate->ids()), piled);
    window->undoStack()->redo();
    QCOMPARE(plate->placements(plate->ids()), arranged);
    // Arranged again, nothing moves and no second step is pushed.
    const int steps = window->undoStack()->count();
    action("actionArrange")->trigger();
    QCOMPARE(window->undoStack()->count(), steps);
    // The index equals the count, so the history stands at its newest step and nothing is waiting
    // to be redone.
    QCOMPARE(window->undoStack()->index(), steps);
    QCOMPARE(plate->placements(plate->ids()), arranged);

    // Sliced as one model by the engine.
    const QString saveAs = work.filePath(QStringLiteral("plate.gcode"));
    answerSlicingDialogs(*answers, saveAs);
    // Created before the slot is called, so the end of the run is caught however soon it comes.
    QSignalSpy finished(window->slicingRun(), &SliceRun::finished);
    QMetaObject::invokeMethod(window.get(), "on_actionSlice_triggered");
    QVERIFY(finished.wait(300000));
    QVERIFY2(window->slicingRun()->outcome().succeeded(),
             qPrintable(window->slicingRun()->outcome().reason));
    QFile out(saveAs);
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QVector<ExtrudingMove> moves = extrudingMoves(out.readAll());
    // Rules out an almost empty G-code, and makes it valid to take the lowest move below.
    QVERIFY(moves.size() > 100);

    // In machine coordinates the platform centre is (halfX, halfY).
    const BuildVolume volume = window->buildVolume();
    const QPointF origin(volume.halfX, volume.halfY);
    QVector<QRectF> footprints;
    QVector<QPointF> corners;
    // Two outlines per model: the plain footprint for the upper layers, and its corners pushed out
    // by the margin on each side for the first. Both are shifted from the centred platform to
    // machine coordinates.
    for (const PlacedModel &m : plate->models()) {
        const QRectF grown
            = m.footprint().translated(origin).adjusted(-margin, -margin, margin, margin);
        footprints.append(m.footprint().translated(origin));
        corners << grown.topLeft() << grown.topRight() << grown.bottomLeft() << grown.bottomRight();
    }
    const QVector<QPointF> outline = hull(corners);
    // Taken from the G-code itself as the lowest height at which plastic is laid, so the check
    // does not depend on the profile's layer thickness.
    const double firstLayer
        = std::min_element(moves.begin(), moves.end(),
                           [](const ExtrudingMove &a, const ExtrudingMove &b) { return a.z < b.z; })
              ->z;
    QVector<int> printedIn(footprints.size(), 0);
    for (const ExtrudingMove &move : moves) {
        // Both ends of a move are tested, so a move above the first layer adds two to the tally.
        for (const QPointF &p : {move.from, move.to}) {
            if (move.z <= firstLayer + 1e-6) {
                // The first layer carries the adhesion around the models.
                QVERIFY2(inHull(outline, p, 0.5),
                         qPrintable(QStringLiteral("(%1, %2) on the first layer is beyond the "
                                                   "adhesion")
                                        .arg(p.x())
                                        .arg(p.y())));
                // First-layer points are left out of the tally, so adhesion lines cannot make a
                // missing model look printed.
                continue;
            }
            // Stays -1 when no footprint holds the point. Half a millimetre is allowed on each
            // side.
            int inside = -1;
            for (int i = 0; i < footprints.size(); ++i)
                if (footprints[i].adjusted(-0.5, -0.5, 0.5, 0.5).contains(p))
                    inside = i;
            QVERIFY2(inside >= 0,
                     qPrintable(QStringLiteral("(%1, %2) at z %3 outside the models")
                                    .arg(p.x())
                                    .arg(p.y())
                                    .arg(move.z)));
            ++printedIn[inside];
        }
    }
    // Points inside the footprints would also be found if one model had been left out, so each
    // model has to have its own share.
    for (int count : printedIn)
        QVERIFY(count > 20);
}

// A file that cannot be read must leave no trace: same models, same places, same newest undo step.
void TestPlateWorkflow::badAddLeavesPlateAndHistory()
{
    openTwo();
    const QVector<ModelPlacement> before = window->plate()->placements(window->plate()->ids());
    // Starts like a text STL but breaks off in its first facet, so the failure comes while the
    // content is being read.
    QVERIFY(writeFile(work.filePath("junk.stl"), QByteArray("solid x\nfacet normal oops\n")));
    // Queued for the error box. That it is used up, checked below, shows the user was told.
    answers->press(QMessageBox::Ok);
    QVERIFY(!window->addModelFile(work.filePath("junk.stl")));
    QCOMPARE(answers->pending(), 0);
    QCOMPARE(window->plate()->count(), 2);
    QCOMPARE(window->plate()->placements(window->plate()->ids()), before);
    QCOMPARE(window->undoStack()->count(), 1);
    QCOMPARE(window->undoStack()->undoText(), QStringLiteral("加入模型"));
}

// Uses the undo stack's clean mark as the sign of unsaved changes, then empties the plate in two
// ways, by closing and by deleting.
void TestPlateWorkflow::deleteDuplicateAndCleanState()
{
    window->loadModelFile(work.filePath("a.stl"));
    QUndoStack *undo = window->undoStack();
    Plate *plate = window->plate();
    QVERIFY(undo->isClean());

    // Three copies: instances of the one mesh, each on its own spot.
    answers->then([](QWidget *w) {
        // The number asked for is how many copies to add, so one model and 3 copies make 4.
        auto *dialog = qobject_cast<QInputDialog *>(w);
        QVERIFY(dialog);
        dialog->setIntValue(3);
        dialog->accept();
    });
    action("actionDuplicate")->trigger();
    QCOMPARE(answers->pending(), 0);
    QCOMPARE(plate->count(), 4);
    // Compares addresses, not contents: the copies have to share the very same mesh object.
    for (const PlacedModel &m : plate->models())
        QCOMPARE(m.mesh.get(), plate->at(0).mesh.get());
    QVERIFY(plate->overlapping(window->adhesionMarginMm()).isEmpty());
    QVERIFY(!undo->isClean());

    // Undone back to the file: nothing to ask when closing.
    undo->undo();
    // Undo returns to the index marked clean when the file was loaded, so the stack is clean again
    // without being saved.
    QVERIFY(undo->isClean());
    QCOMPARE(plate->count(), 1);
    // No answer is queued for a question here, so a box asking about changes would fail the case
    // in cleanup.
    action("actionClose")->trigger();
    QVERIFY(plate->isEmpty());

    // Deleting the last model leaves the empty window; undo brings it back.
    window->loadModelFile(work.filePath("b.stl"));
    action("actionDelete")->trigger();
    QVERIFY(plate->isEmpty());
    // The view keeps its own container of facets, which has to follow the plate when it becomes
    // empty.
    QVERIFY(window->view()->container.facets.isEmpty());
    QVERIFY(!action("actionSaveAs")->isEnabled());
    undo->undo();
    QCOMPARE(plate->count(), 1);
    // A box has six faces of two triangles each.
    QCOMPARE(window->view()->container.facets.size(), 12);
    QVERIFY(action("actionSaveAs")->isEnabled());
}

// A move-mode drag over many mouse moves moves the model under it and is
// one undo step; a click on the bare platform clears the selection.
void TestPlateWorkflow::mouseDragIsOneStep()
{
    openTwo();
    Plate *plate = window->plate();
    TriGLWidget *view = window->view();
    action("actionTranslate")->trigger();
    const PlacedModel &second = plate->at(1);
    // Id and offset are copied before the drag, and later checks look the model up by id instead
    // of relying on the reference.
    const int id = second.id();
    const QVector3D before = second.placement.offset;
    // The box's centre raised by half its height, which is the middle of the top face. For b.stl,
    // 4 mm high and standing on the platform, z is 2 + 2 = 4.
    const QVector3D top = (second.worldMin() + second.worldMax()) * 0.5f
        + QVector3D(0, 0, (second.worldMax().z() - second.worldMin().z()) * 0.5f);
    const QVector3D ndc = view->viewProjection().map(top);
    const QPoint from(int((ndc.x() + 1) / 2 * view->width()),
                      int((1 - ndc.y()) / 2 * view->height()));
    // Confirms that the pixel picks this model, so the press below is sure to start on it.
    QCOMPARE(view->modelAt(from), id);

    // With nothing selected beforehand, the press itself has to select the model under it, which
    // the selection check after the drag relies on.
    plate->clearSelection();
    const int steps = window->undoStack()->count();
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
    QPoint at = from;
    for (int i = 0; i < 10; ++i) {
        // Ten moves of 4 pixels, 40 to the right in total.
        at += QPoint(4, 0);
        // A move event has no button of its own, so that field is NoButton, and the held left
        // button goes into the next one, which marks the move as part of a drag. The event lives
        // on the stack, so it is sent, which handles it at once, and not posted.
        QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &move);
    }
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, at);
    // The ten moves are collected into one step, completed by the release.
    QCOMPARE(window->undoStack()->count(), steps + 1);
    QCOMPARE(window->undoStack()->undoText(), QStringLiteral("移动"));
    QCOMPARE(plate->selection(), QVector<int> {id});
    const QVector3D after = plate->find(id)->placement.offset;
    QVERIFY(after.x() > before.x() + 1);
    // The view's container carries the selected model's offset and has to match the plate after
    // the drag and again after the undo.
    QCOMPARE(view->container.offset, after);
    window->undoStack()->undo();
    QCOMPARE(plate->find(id)->placement.offset, before);
    QCOMPARE(view->container.offset, before);

    // A click away from every model clears the selection.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    QVERIFY(plate->selection().isEmpty());
}

ZELT_TEST_MAIN(TestPlateWorkflow)

#include "tst_plateworkflow.moc"
