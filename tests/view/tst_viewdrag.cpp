#include "support/facets.h"
#include "support/testmain.h"
#include "support/viewpoints.h"
#include "plate.h"
#include "triglwidget.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// Dragging models on the real, shown view with a plate: in move and scale
// mode a drag that starts on a model acts on that model only, drawn through a
// matrix while the plate stays as it was, and the finished drag comes once;
// a drag that starts beside the models turns the view; Escape puts the
// model back. The test stands in for the window: it selects the pressed
// model and puts the finished drag on the plate, as the window does.
namespace {

constexpr float kZoom = 0.04f;

} // namespace

class TestViewDrag : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void dragOnModelMovesIt_data();
    void dragOnModelMovesIt();
    void dragIsDrawnBeforeItIsFinished();
    void scaleDragScalesAboutTheModel();
    void longScaleDragKeepsTheModel_data();
    void longScaleDragKeepsTheModel();
    void dragBesideModelsTurnsTheView_data();
    void dragBesideModelsTurnsTheView();
    void escapePutsTheModelBack_data();
    void escapePutsTheModelBack();
    void releaseOutsideTheWindowFinishes();
    void modelGoneDuringDrag();
    void modeSetterTellsAndEndsADrag();
    void bigModelDraggedFromItsCoarseMesh();

private:
    QPoint screenPoint(const QVector3D &world) const;
    void press(const QPoint &at);
    void moveTo(const QPoint &at, Qt::MouseButtons held = Qt::LeftButton);
    void release(const QPoint &at);

    std::unique_ptr<TriGLWidget> view;
    std::unique_ptr<Plate> plate;
    int left = 0;
    int right = 0;
};

void TestViewDrag::init()
{
    plate.reset(new Plate);
    // Two copies of one mesh.
    const PlateMeshPtr box = PlateMesh::make(makeCentredBox(20));
    const PlacedModel a = plate->makeModel(box, QString(), QString(), QVector3D(-40, 0, 0));
    const PlacedModel b = plate->makeModel(box, QString(), QString(), QVector3D(40, 0, 0));
    plate->insert({a, b}, {});
    left = a.id();
    right = b.id();
    view.reset(new TriGLWidget);
    view->resize(400, 400);
    view->setPlate(plate.get());
    view->setRotation(0, 0); // top view: platform X and Y on the screen's axes
    connect(view.get(), &TriGLWidget::modelDragStarted, plate.get(),
            [this](int id) { plate->setSelection({id}); });
    connect(view.get(), &TriGLWidget::modelDragFinished, plate.get(),
            [this](const QVector3D &moved, float scaled) {
                const QVector<int> ids = plate->selection();
                plate->setPlacements(moved != QVector3D()
                                         ? plate->translated(ids, moved)
                                         : plate->scaled(ids, QVector3D(scaled, scaled, scaled)));
            });
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
}

void TestViewDrag::cleanup()
{
    view.reset();
    plate.reset();
}

QPoint TestViewDrag::screenPoint(const QVector3D &world) const
{
    return zelttest::screenPoint(*view, world);
}

void TestViewDrag::press(const QPoint &at)
{
    QMouseEvent e(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &e);
}

void TestViewDrag::moveTo(const QPoint &at, Qt::MouseButtons held)
{
    QMouseEvent e(QEvent::MouseMove, at, Qt::NoButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &e);
}

void TestViewDrag::release(const QPoint &at)
{
    QMouseEvent e(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &e);
}

void TestViewDrag::dragOnModelMovesIt_data()
{
    QTest::addColumn<QVector<QPoint>>("steps"); // pixels, one move event each
    QTest::addColumn<double>("zoom");

    QTest::newRow("50 px right") << QVector<QPoint> {{50, 0}} << double(kZoom);
    QTest::newRow("30 px up, in three moves")
        << QVector<QPoint> {{0, -10}, {0, -10}, {0, -10}} << double(kZoom);
    QTest::newRow("there and back a little")
        << QVector<QPoint> {{40, 20}, {-10, -5}} << double(kZoom);
    QTest::newRow("zoomed out") << QVector<QPoint> {{25, 10}} << 0.08;
}

void TestViewDrag::dragOnModelMovesIt()
{
    QFETCH(QVector<QPoint>, steps);
    QFETCH(double, zoom);

    view->setZoom(zoom);
    view->setViewMode(ViewMode::Translate);
    QSignalSpy started(view.get(), &TriGLWidget::modelDragStarted);
    QSignalSpy finished(view.get(), &TriGLWidget::modelDragFinished);
    QSignalSpy clicked(view.get(), &TriGLWidget::modelClicked);
    const ViewCamera camera = view->camera();
    const ModelPlacement leftBefore = plate->find(left)->placement;
    const QVector3D rightBefore = plate->find(right)->placement.offset;

    QPoint at = screenPoint(QVector3D(40, 0, 20));
    press(at);
    QPoint total;
    for (const QPoint &step : steps) {
        at += step;
        total += step;
        moveTo(at);
    }
    release(at);

    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(0).toInt(), right);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(clicked.count(), 0);
    // 14 x zoom millimetres a pixel, in platform X and Y.
    const QVector3D expected(float(14 * zoom * total.x()), float(-14 * zoom * total.y()), 0);
    const QVector3D moved = plate->find(right)->placement.offset - rightBefore;
    QVERIFY2(
        (moved - expected).length() < 1e-4f,
        qPrintable(
            QStringLiteral("moved (%1, %2, %3)").arg(moved.x()).arg(moved.y()).arg(moved.z())));
    QVERIFY(plate->find(left)->placement == leftBefore);
    QVERIFY(view->camera() == camera);
    QCOMPARE(view->draggedModel(), 0);
    QVERIFY(view->dragDelta().isIdentity());
    // The view's own mesh was never touched.
    QVERIFY(view->container.facets.isEmpty());
    QCOMPARE(view->container.offset, QVector3D());
}

void TestViewDrag::dragIsDrawnBeforeItIsFinished()
{
    view->setViewMode(ViewMode::Translate);
    const quint64 revision = plate->revision();
    const PlateMesh *mesh = plate->find(right)->mesh.get();
    const QPoint from = screenPoint(QVector3D(40, 0, 20));
    press(from);
    // 50 px down and to the left: 28 mm in -X and -Y.
    moveTo(from + QPoint(-50, 50));

    QCOMPARE(view->draggedModel(), right);
    QCOMPARE(plate->revision(), revision); // the plate waits for the end
    view->updateGL();
    const QImage during = view->grabFrameBuffer();
    const QVector3D there(40 - 28, -28, 20);
    // The model is drawn and picked where the drag has taken it.
    QCOMPARE(view->modelAt(screenPoint(there)), right);
    QCOMPARE(view->modelAt(from), 0);
    const QColor model = during.pixelColor(screenPoint(there));
    QVERIFY2(model.red() >= 250 && model.blue() < 200, qPrintable(model.name()));
    const QColor gone = during.pixelColor(from);
    QVERIFY2(gone.red() < 150, qPrintable(gone.name()));

    release(from + QPoint(-50, 50));
    QVERIFY(plate->revision() != revision);
    // Moved by its placement: the same mesh, no facet written.
    QCOMPARE(plate->find(right)->mesh.get(), mesh);
    QCOMPARE(view->meshBufferCount(), 1);
    view->updateGL();
    QCOMPARE(view->grabFrameBuffer(), during);
}

void TestViewDrag::scaleDragScalesAboutTheModel()
{
    view->setViewMode(ViewMode::Scale);
    QSignalSpy finished(view.get(), &TriGLWidget::modelDragFinished);
    const QPoint from = screenPoint(QVector3D(40, 0, 20));
    press(from);
    moveTo(from + QPoint(10, 0)); // x 1.1
    moveTo(from + QPoint(10, -10)); // x 1.1 again: dragging up enlarges too
    view->updateGL();
    release(from + QPoint(10, -10));

    QCOMPARE(finished.count(), 1);
    const float factor = finished.at(0).at(1).toFloat();
    QVERIFY(qAbs(factor - 1.21f) < 1e-5f);
    QCOMPARE(finished.at(0).at(0).value<QVector3D>(), QVector3D());
    const PlacedModel *m = plate->find(right);
    const QVector3D size = m->worldMax() - m->worldMin();
    QVERIFY(qAbs(size.x() - 24.2f) < 1e-3f && qAbs(size.z() - 24.2f) < 1e-3f);
    // About the model's own origin: it stays where it stood.
    QVERIFY(qAbs((m->worldMin().x() + m->worldMax().x()) / 2 - 40) < 1e-3f);
    QVERIFY(qAbs(m->worldMin().z()) < 1e-4f);
    const PlacedModel *other = plate->find(left);
    QVERIFY(qAbs(other->worldMax().x() - other->worldMin().x() - 20) < 1e-4f);
}

void TestViewDrag::longScaleDragKeepsTheModel_data()
{
    QTest::addColumn<int>("step"); // pixels right per move
    QTest::addColumn<float>("extent"); // mm, the model's largest side after
    // Factors 0.95 and 1.05 a move: after 400 moves 1e-9 and 3e8.
    QTest::newRow("far to the left") << -5 << 0.1f;
    QTest::newRow("far to the right") << 5 << 10000.0f;
}

void TestViewDrag::longScaleDragKeepsTheModel()
{
    QFETCH(int, step);
    QFETCH(float, extent);
    view->setViewMode(ViewMode::Scale);
    QPoint at = screenPoint(QVector3D(40, 0, 20));
    press(at);
    for (int i = 0; i < 400; ++i) {
        at += QPoint(step, 0);
        moveTo(at);
    }
    release(at);
    const PlacedModel *m = plate->find(right);
    const QVector3D size = m->worldMax() - m->worldMin();
    QVERIFY2(qAbs(size.x() - extent) < extent * 1e-3f, qPrintable(QString::number(size.x())));
    QVERIFY(m->placement.linear.determinant() > 0);
}

void TestViewDrag::dragBesideModelsTurnsTheView_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("view mode, on a model") << 0;
    QTest::newRow("move mode, beside the models") << 1;
    QTest::newRow("scale mode, beside the models") << 2;
}

void TestViewDrag::dragBesideModelsTurnsTheView()
{
    QFETCH(int, mode);
    view->setViewMode(ViewMode(mode));
    QSignalSpy started(view.get(), &TriGLWidget::modelDragStarted);
    QSignalSpy finished(view.get(), &TriGLWidget::modelDragFinished);
    const quint64 revision = plate->revision();
    const QPoint from
        = mode == 0 ? screenPoint(QVector3D(40, 0, 20)) : screenPoint(QVector3D(0, -60, 0));
    QCOMPARE(view->modelAt(from) != 0, mode == 0);
    press(from);
    moveTo(from + QPoint(100, 0));
    release(from + QPoint(100, 0));

    // 0.3 degrees a pixel at the default zoom.
    QCOMPARE(view->zRot, 30.0f);
    QCOMPARE(started.count(), 0);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(plate->revision(), revision);
}

void TestViewDrag::escapePutsTheModelBack_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("focusElsewhere"); // the keyboard on another widget
    QTest::newRow("move") << 1 << false;
    QTest::newRow("scale") << 2 << false;
    QTest::newRow("move, keyboard elsewhere") << 1 << true;
}

void TestViewDrag::escapePutsTheModelBack()
{
    QFETCH(int, mode);
    QFETCH(bool, focusElsewhere);
    view->setViewMode(ViewMode(mode));
    QSignalSpy finished(view.get(), &TriGLWidget::modelDragFinished);
    QSignalSpy clicked(view.get(), &TriGLWidget::modelClicked);
    const quint64 revision = plate->revision();
    const ModelPlacement before = plate->find(right)->placement;
    const ViewCamera camera = view->camera();
    plate->setSelection({right}); // as the press will select it
    view->updateGL();
    const QImage still = view->grabFrameBuffer();
    QLineEdit other;

    const QPoint from = screenPoint(QVector3D(40, 0, 20));
    press(from);
    moveTo(from + QPoint(30, 20));
    QCOMPARE(view->draggedModel(), right);
    QTest::keyClick(focusElsewhere ? static_cast<QWidget *>(&other) : view.get(), Qt::Key_Escape);
    QCOMPARE(view->draggedModel(), 0);
    // The rest of the press moves and turns nothing, and is no click.
    moveTo(from + QPoint(60, 40));
    release(from + QPoint(60, 40));

    QCOMPARE(finished.count(), 0);
    QCOMPARE(clicked.count(), 0);
    QCOMPARE(plate->revision(), revision);
    QVERIFY(plate->find(right)->placement == before);
    QVERIFY(view->camera() == camera);
    view->updateGL();
    QCOMPARE(view->grabFrameBuffer(), still);
}

void TestViewDrag::releaseOutsideTheWindowFinishes()
{
    view->setViewMode(ViewMode::Translate);
    QSignalSpy finished(view.get(), &TriGLWidget::modelDragFinished);
    const QVector3D before = plate->find(right)->placement.offset;
    const QPoint from = screenPoint(QVector3D(40, 0, 20));
    press(from);
    // Out over the window's edge, released there.
    const QPoint outside(view->width() + 40, from.y());
    moveTo(outside);
    release(outside);
    QCOMPARE(finished.count(), 1);
    const float dx = float(14 * kZoom * (outside.x() - from.x()));
    QVERIFY(qAbs(plate->find(right)->placement.offset.x() - before.x() - dx) < 1e-4f);

    // A release that never came (taken by another window): the next move
    // without the button, or the next press, ends the drag as a release.
    const QPoint onLeft = screenPoint(QVector3D(-40, 0, 20));
    press(onLeft);
    moveTo(onLeft + QPoint(20, 0));
    QCOMPARE(view->draggedModel(), left);
    moveTo(onLeft + QPoint(30, 0), Qt::NoButton);
    QCOMPARE(view->draggedModel(), 0);
    QCOMPARE(finished.count(), 2);
    press(onLeft + QPoint(20, 0));
    moveTo(onLeft + QPoint(40, 0));
    QCOMPARE(view->draggedModel(), left);
    // The right button pressed on the way is no new press of the left.
    QMouseEvent rightPress(QEvent::MouseButtonPress, onLeft + QPoint(40, 0), Qt::RightButton,
                           Qt::LeftButton | Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &rightPress);
    QCOMPARE(view->draggedModel(), left);
    press(onLeft);
    QCOMPARE(view->draggedModel(), 0);
    QCOMPARE(finished.count(), 3);
    QVERIFY(qAbs(plate->find(left)->placement.offset.x() + 40 - 2 * 20 * 14 * kZoom) < 1e-4f);
}

void TestViewDrag::modelGoneDuringDrag()
{
    view->setViewMode(ViewMode::Translate);
    QSignalSpy finished(view.get(), &TriGLWidget::modelDragFinished);
    const QPoint from = screenPoint(QVector3D(40, 0, 20));
    press(from);
    moveTo(from + QPoint(30, 0));
    plate->remove({right});
    QCOMPARE(view->draggedModel(), 0);
    moveTo(from + QPoint(60, 0));
    release(from + QPoint(60, 0));
    QCOMPARE(finished.count(), 0);
    QVERIFY(plate->find(left));
}

void TestViewDrag::modeSetterTellsAndEndsADrag()
{
    QSignalSpy changed(view.get(), &TriGLWidget::viewModeChanged);
    view->setViewMode(ViewMode::Scale);
    view->setViewMode(ViewMode::Scale);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<ViewMode>(), ViewMode::Scale);
    QCOMPARE(view->mouseMode, 2);
    view->setViewMode(ViewMode::Translate);
    QCOMPARE(view->mouseMode, 1);

    // Another mode chosen during a drag (its shortcut) puts the model back.
    QSignalSpy finished(view.get(), &TriGLWidget::modelDragFinished);
    const ModelPlacement before = plate->find(right)->placement;
    const QPoint from = screenPoint(QVector3D(40, 0, 20));
    press(from);
    moveTo(from + QPoint(30, 0));
    QCOMPARE(view->draggedModel(), right);
    view->setViewMode(ViewMode::View);
    QCOMPARE(view->draggedModel(), 0);
    release(from + QPoint(30, 0));
    QCOMPARE(finished.count(), 0);
    QVERIFY(plate->find(right)->placement == before);
}

void TestViewDrag::bigModelDraggedFromItsCoarseMesh()
{
    plate->clear();
    view->setCoarseTarget(2000);
    // Two copies of a sphere of 14,280 facets: one coarse mesh for both.
    const PlateMeshPtr ball = PlateMesh::make(makeSphere(60, 120, 30));
    const PlacedModel a = plate->makeModel(ball, QString(), QString(), QVector3D(-40, 0, 0));
    const PlacedModel b = plate->makeModel(ball, QString(), QString(), QVector3D(40, 0, 0));
    plate->insert({a, b}, {});
    view->updateGL();
    QVERIFY(view->waitForMeshes(60000));
    QCOMPARE(view->meshBufferCount(), 1);
    view->setViewMode(ViewMode::Translate);
    const QImage still = view->grabFrameBuffer();

    const QPoint from = screenPoint(QVector3D(40, 0, 60));
    press(from);
    moveTo(from + QPoint(20, 0));
    QVERIFY(view->coarseFrameShown());
    moveTo(from + QPoint(40, 0));
    QVERIFY(view->coarseFrameShown());
    // Full and coarse: corners and triangles of each, shared by the copies.
    QCOMPARE(view->glBufferCount(), 4);
    QCOMPARE(plate->find(b.id())->mesh, ball);
    release(from + QPoint(40, 0));
    QVERIFY(!view->coarseFrameShown());
    QVERIFY(view->grabFrameBuffer() != still);
}

ZELT_TEST_MAIN(TestViewDrag)
#include "tst_viewdrag.moc"
