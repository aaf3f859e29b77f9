/*
 * Checks how the view widget turns mouse and wheel events into rotation, pan, zoom, model scale
 * and model offset. QtTest runs init and cleanup around each data row, so a row starts from a
 * freshly shown widget, and the literal defaults in the checks (xRot -45, zRot 0, panY -40, zoom
 * 0.04) depend on that. A typical test loads its row, puts the widget into the start state through
 * its setters, sends events through the small helpers, then reads the widget's members directly.
 * The events are delivered synchronously, so no waiting is needed between sending and checking.
 * Expected values are worked out by hand from pixel distance and zoom.
 */
#include "support/testmain.h"
#include "support/facets.h"
#include "triglwidget.h"

#include <QMouseEvent>
#include <QWheelEvent>
#include <QtTest>

#include <cmath>
#include <memory>

// Mouse handling on the real, shown widget. Move events are built by hand:
// they must carry the held buttons, which QTest::mouseMove does not do.
namespace {

// One relative mouse step in widget pixels. Positive dy points down the screen, so upward motion
// is negative.
struct Move
{
    int dx;
    int dy;
};

// The tolerance is absolute while b lies within -1 to 1 and relative beyond that: at the default
// 1e-4, an expected 0 accepts 0.0001 and an expected 30 accepts 0.003. A NaN result compares false
// and so fails the check.
bool fuzzy(double a, double b, double tolerance = 1e-4)
{
    return std::fabs(a - b) <= tolerance * std::max(1.0, std::fabs(b));
}

// Counts the wheel events that reach a widget unaccepted by its child.
class WheelCounter : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Wheel)
            ++count;
        // Returning false only observes the event and lets the filtered widget handle it as usual.
        return false;
    }
};

} // namespace

// QFETCH and addColumn need a metatype for this vector. The macro has to stand at global scope,
// after Move and before the first use.
Q_DECLARE_METATYPE(QVector<Move>)

class TestViewMouse : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pressStoresPosition_data();
    void pressStoresPosition();
    void leftDragTurns_data();
    void leftDragTurns();
    void updateRotationLimits_data();
    void updateRotationLimits();
    void rightDragPans_data();
    void rightDragPans();
    void wheelZooms_data();
    void wheelZooms();
    void scaleMode_data();
    void scaleMode();
    void translateMode_data();
    void translateMode();
    void middleDragOnlyTracksPosition_data();
    void middleDragOnlyTracksPosition();
    void doubleClickChangesNothing();

private:
    void press(const QPoint &pos, Qt::MouseButton button);
    void move(const QPoint &pos, Qt::MouseButtons buttons);
    void drag(const QVector<Move> &moves, Qt::MouseButton button);
    void wheel(const QPoint &angleDelta);

    std::unique_ptr<QWidget> window;
    // Non-owning: the widget is a child of window and is deleted along with it.
    TriGLWidget *view = nullptr;
};

void TestViewMouse::initTestCase() { }

void TestViewMouse::init()
{
    window.reset(new QWidget);
    view = new TriGLWidget(window.get());
    view->setGeometry(0, 0, 400, 400);
    window->resize(400, 400);
    window->show();
    // The GL checks and event delivery rely on a window that is really on screen. If this fails,
    // QtTest does not run the test body for that row.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestViewMouse::cleanup()
{
    // Destroys the child view too, so the raw pointer is cleared straight after.
    window.reset();
    view = nullptr;
}

void TestViewMouse::press(const QPoint &pos, Qt::MouseButton button)
{
    // For a press, the changed button also has to appear in the set of held buttons, hence the
    // same value twice.
    QMouseEvent event(QEvent::MouseButtonPress, pos, button, button, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
}

void TestViewMouse::move(const QPoint &pos, Qt::MouseButtons buttons)
{
    // A move has no changing button; what is held travels only in the buttons argument.
    QMouseEvent event(QEvent::MouseMove, pos, Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
}

void TestViewMouse::drag(const QVector<Move> &moves, Qt::MouseButton button)
{
    // Steps are accumulated from the middle of the 400 x 400 widget. Positions may leave it, as
    // with two steps of -300 that end at y = -400; sendEvent delivers them regardless of geometry.
    // No release is sent at the end.
    QPoint pos(200, 200);
    press(pos, button);
    for (const Move &m : moves) {
        pos += QPoint(m.dx, m.dy);
        move(pos, button);
    }
}

void TestViewMouse::wheel(const QPoint &angleDelta)
{
    // The pixel delta stays null, so only the angle delta describes the turn.
    QWheelEvent event(QPointF(200, 200), QPointF(200, 200), QPoint(), angleDelta, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &event);
}

void TestViewMouse::pressStoresPosition_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QPointF>("pos");
    QTest::addColumn<QPoint>("expected");

    QTest::newRow("left") << int(Qt::LeftButton) << QPointF(10, 20) << QPoint(10, 20);
    QTest::newRow("right") << int(Qt::RightButton) << QPointF(300, 5) << QPoint(300, 5);
    // Tells rounding from truncation: 10.6 has to become 11, while 20.4 becomes 20.
    QTest::newRow("middle, rounded")
        << int(Qt::MiddleButton) << QPointF(10.6, 20.4) << QPoint(11, 20);
}

void TestViewMouse::pressStoresPosition()
{
    QFETCH(int, button);
    QFETCH(QPointF, pos);
    QFETCH(QPoint, expected);

    const auto b = Qt::MouseButton(button);
    // Built here instead of through press(), which takes a QPoint and would lose the fractional
    // part before the widget sees it.
    QMouseEvent event(QEvent::MouseButtonPress, pos, b, b, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
    QCOMPARE(view->lastPos, expected);
    QCOMPARE(view->xRot, -45.0f);
    QCOMPARE(view->zRot, 0.0f);
}

void TestViewMouse::leftDragTurns_data()
{
    QTest::addColumn<double>("zoom");
    QTest::addColumn<float>("xStart");
    QTest::addColumn<float>("zStart");
    QTest::addColumn<QVector<Move>>("moves");
    QTest::addColumn<float>("xEnd");
    QTest::addColumn<float>("zEnd");

    // The rows expect a turning rate that depends on zoom: 0.3 degree per pixel at 0.04 and 0.5 at
    // 1/15, which makes the wrap rows come out in whole degrees.
    const double oneDegreeInTwo = 1.0 / 15; // speed 1: 0.5 degree per pixel
    QTest::newRow("100 px right") << 0.04 << -45.0f << 0.0f << QVector<Move> {{100, 0}} << -45.0f
                                  << 30.0f;
    QTest::newRow("100 px down") << 0.04 << -45.0f << 0.0f << QVector<Move> {{0, 100}} << -15.0f
                                 << 0.0f;
    // Ten steps of 10 px at 0.3 degree add up to the same 30 degrees as one step of 100 px, so
    // splitting a drag must not change the result.
    QTest::newRow("100 px in steps")
        << 0.04 << -45.0f << 0.0f << QVector<Move>(10, Move {10, 10}) << -15.0f << 30.0f;
    // Goes -45, -15, then 15 is held at 0, and the third step stays there.
    QTest::newRow("down stops at top view")
        << 0.04 << -45.0f << 0.0f << QVector<Move> {{0, 100}, {0, 100}, {0, 100}} << 0.0f << 0.0f;
    // Each step is -90 degrees: -45 becomes -135, then -225 is held at -180.
    QTest::newRow("up stops at view from below")
        << 0.04 << -45.0f << 0.0f << QVector<Move> {{0, -300}, {0, -300}} << -180.0f << 0.0f;
    QTest::newRow("350 plus 20 wraps to 10")
        << oneDegreeInTwo << -45.0f << 350.0f << QVector<Move> {{40, 0}} << -45.0f << 10.0f;
    QTest::newRow("10 minus 20 wraps to 350")
        << oneDegreeInTwo << -45.0f << 10.0f << QVector<Move> {{-40, 0}} << -45.0f << 350.0f;
    // The rate is not proportional to zoom at the ends: four times closer than 0.04 only halves it
    // to 0.15, and five times farther gives 0.75, not 1.5.
    QTest::newRow("closest zoom: 0.15 degree per px")
        << 0.01 << -45.0f << 0.0f << QVector<Move> {{100, -100}} << -60.0f << 15.0f;
    QTest::newRow("farthest zoom: 0.75 degree per px")
        << 0.2 << -45.0f << 0.0f << QVector<Move> {{100, 20}} << -30.0f << 75.0f;
}

void TestViewMouse::leftDragTurns()
{
    QFETCH(double, zoom);
    QFETCH(float, xStart);
    QFETCH(float, zStart);
    QFETCH(QVector<Move>, moves);
    QFETCH(float, xEnd);
    QFETCH(float, zEnd);

    view->setZoom(zoom);
    // Each call sets one angle and passes the other one through unchanged.
    view->setRotation(xStart, view->zRot);
    view->setRotation(view->xRot, zStart);
    view->container.facets = makeCentredBox(10);
    // QVector is implicitly shared, so this copy is cheap and keeps the old vertices if the
    // widget's vector is written to.
    const QVector<Facet> facetsBefore = view->container.facets;
    drag(moves, Qt::LeftButton);

    // QCOMPARE on floats is relative and would demand an exact match for an expected 0, so
    // accumulated angles go through fuzzy.
    QVERIFY2(fuzzy(view->xRot, xEnd), qPrintable(QString::number(view->xRot)));
    QVERIFY2(fuzzy(view->zRot, zEnd), qPrintable(QString::number(view->zRot)));
    QCOMPARE(view->zoom, zoom);
    QCOMPARE(view->panX, 0.0f);
    QCOMPARE(view->panY, -40.0f);
    QCOMPARE(view->container.offset, QVector3D());
    QCOMPARE(view->container.facets.constFirst().vertices[1],
             facetsBefore.constFirst().vertices[1]);
}

void TestViewMouse::updateRotationLimits_data()
{
    QTest::addColumn<float>("xIn");
    QTest::addColumn<float>("zIn");
    QTest::addColumn<float>("xOut");
    QTest::addColumn<float>("zOut");

    QTest::newRow("inside the limits") << -90.0f << 180.0f << -90.0f << 180.0f;
    QTest::newRow("above top view") << 10.0f << 0.0f << 0.0f << 0.0f;
    QTest::newRow("below the platform") << -200.0f << 0.0f << -180.0f << 0.0f;
    QTest::newRow("negative turn") << -45.0f << -30.0f << -45.0f << 330.0f;
    QTest::newRow("two turns and a bit") << -45.0f << 725.0f << -45.0f << 5.0f;
    // Both ends of the turn are legal values, so 360 must not be folded to 0.
    QTest::newRow("360 is kept") << -45.0f << 360.0f << -45.0f << 360.0f;
    QTest::newRow("0 is kept") << -45.0f << 0.0f << -45.0f << 0.0f;
    // values the wrap loops alone would never finish
    QTest::newRow("infinite turn") << -45.0f << float(INFINITY) << -45.0f << 0.0f;
    // At 1e30 neighbouring floats are about 7.6e22 apart, so subtracting 360 leaves the value
    // unchanged. fmod is exact, which lets the expected remainder be computed here.
    QTest::newRow("huge turn") << -45.0f << 1e30f << -45.0f << std::fmod(1e30f, 360.0f);
}

void TestViewMouse::updateRotationLimits()
{
    QFETCH(float, xIn);
    QFETCH(float, zIn);
    QFETCH(float, xOut);
    QFETCH(float, zOut);

    view->setRotation(xIn, view->zRot);
    view->setRotation(view->xRot, zIn);
    view->updateRotation();
    QCOMPARE(view->xRot, xOut);
    QCOMPARE(view->zRot, zOut);
    QVERIFY(view->zRot >= 0 && view->zRot <= 360);
}

void TestViewMouse::rightDragPans_data()
{
    QTest::addColumn<float>("panXStart");
    QTest::addColumn<float>("panYStart");
    QTest::addColumn<QVector<Move>>("moves");
    QTest::addColumn<float>("panXEnd");
    QTest::addColumn<float>("panYEnd");

    // 14 x zoom = 0.56 mm per pixel at the default zoom
    QTest::newRow("right") << 0.0f << -40.0f << QVector<Move> {{10, 0}} << 5.6f << -40.0f;
    // Screen y grows downwards and panY upwards, so 10 px down takes 5.6 off: -40 to -45.6.
    QTest::newRow("down moves the scene down")
        << 0.0f << -40.0f << QVector<Move> {{0, 10}} << 0.0f << -45.6f;
    QTest::newRow("panX 510: not further out")
        << 510.0f << 0.0f << QVector<Move> {{10, 0}} << 510.0f << 0.0f;
    // Beyond the limit only outward steps are refused; 510 - 5.6 = 504.4 is accepted although it
    // is still far out.
    QTest::newRow("panX 510: back towards the centre")
        << 510.0f << 0.0f << QVector<Move> {{-10, 0}} << 504.4f << 0.0f;
    QTest::newRow("panX -510: not further out")
        << -510.0f << 0.0f << QVector<Move> {{-10, 0}} << -510.0f << 0.0f;
    QTest::newRow("panY 510: not further up")
        << 0.0f << 510.0f << QVector<Move> {{0, -10}} << 0.0f << 510.0f;
    QTest::newRow("panY 510: back down")
        << 0.0f << 510.0f << QVector<Move> {{0, 10}} << 0.0f << 504.4f;
    QTest::newRow("panY -510: not further down")
        << 0.0f << -510.0f << QVector<Move> {{0, 10}} << 0.0f << -510.0f;
    // The position before the step decides: from 499 the first 5.6 is applied in full, giving
    // 504.6, and the second step is refused. The result is not pulled back to the limit.
    QTest::newRow("one step may end past the limit")
        << 499.0f << 0.0f << QVector<Move> {{10, 0}, {10, 0}} << 504.6f << 0.0f;
}

void TestViewMouse::rightDragPans()
{
    QFETCH(float, panXStart);
    QFETCH(float, panYStart);
    QFETCH(QVector<Move>, moves);
    QFETCH(float, panXEnd);
    QFETCH(float, panYEnd);

    view->setPan(panXStart, view->panY, view->panZ);
    view->setPan(view->panX, panYStart, view->panZ);
    drag(moves, Qt::RightButton);
    QVERIFY2(fuzzy(view->panX, panXEnd), qPrintable(QString::number(view->panX)));
    QVERIFY2(fuzzy(view->panY, panYEnd), qPrintable(QString::number(view->panY)));
    QCOMPARE(view->panZ, -500.0f);
    QCOMPARE(view->xRot, -45.0f);
    QCOMPARE(view->zRot, 0.0f);
}

void TestViewMouse::wheelZooms_data()
{
    QTest::addColumn<QPoint>("angleDelta");
    QTest::addColumn<int>("steps");
    QTest::addColumn<double>("expected");

    // Each step away multiplies by 0.8. Six give about 0.01049, still above the minimum; a seventh
    // would give 0.0084 and is held at 0.01.
    QTest::newRow("six away") << QPoint(0, 120) << 6 << 0.04 * std::pow(0.8, 6);
    QTest::newRow("seven away hit the limit") << QPoint(0, 120) << 7 << 0.01;
    QTest::newRow("ten away stay there") << QPoint(0, 120) << 10 << 0.01;
    // Each step toward multiplies by 1.2: eight give about 0.172, a ninth would give 0.206 and is
    // held at 0.2.
    QTest::newRow("eight toward") << QPoint(0, -120) << 8 << 0.04 * std::pow(1.2, 8);
    QTest::newRow("nine toward hit the limit") << QPoint(0, -120) << 9 << 0.2;
    // Only the sign of the delta counts: 8 units zoom by the same 0.8 as a full 120.
    QTest::newRow("small touchpad step") << QPoint(0, 8) << 1 << 0.032;
    QTest::newRow("zero delta zooms out") << QPoint(0, 0) << 1 << 0.048;
    QTest::newRow("horizontal wheel ignored") << QPoint(120, 0) << 3 << 0.04;
    // A vertical part alone is not enough; here the larger horizontal part wins and zoom stays
    // put.
    QTest::newRow("mostly horizontal ignored") << QPoint(-120, 60) << 1 << 0.04;
}

void TestViewMouse::wheelZooms()
{
    QFETCH(QPoint, angleDelta);
    QFETCH(int, steps);
    QFETCH(double, expected);

    WheelCounter counter;
    // Qt passes an unaccepted wheel event on to the parent widget, so a filter on the window sees
    // whatever the view lets through.
    window->installEventFilter(&counter);
    for (int i = 0; i < steps; ++i)
        wheel(angleDelta);
    QVERIFY2(fuzzy(view->zoom, expected, 1e-12), qPrintable(QString::number(view->zoom, 'g', 17)));
    // accepted in every case: nothing travels on to the parent
    QCOMPARE(counter.count, 0);

    // the projection follows the zoom at once
    view->makeCurrent();
    // glGetDoublev reads the current context, hence makeCurrent first. The matrix is column-major,
    // so m[0] and m[5] are the horizontal and vertical scales; at zoom 0.04, m[0] is 2.5.
    GLdouble m[16];
    glGetDoublev(GL_PROJECTION_MATRIX, m);
    QVERIFY2(fuzzy(m[0], 0.1 / expected, 1e-6), qPrintable(QString::number(m[0])));
    QVERIFY(fuzzy(m[5], 0.1 / (expected * view->aspect), 1e-6));
}

void TestViewMouse::scaleMode_data()
{
    QTest::addColumn<QVector<Move>>("moves");
    QTest::addColumn<double>("factor");

    QTest::newRow("one move of 10 px right") << QVector<Move> {{10, 0}} << 1.10;
    // Moves compound: 1.01 to the tenth is about 1.1046, not the 1.10 of a single 10 px move.
    QTest::newRow("ten moves of 1 px") << QVector<Move>(10, Move {1, 0}) << std::pow(1.01, 10);
    QTest::newRow("up enlarges") << QVector<Move> {{0, -10}} << 1.10;
    // A move's factor is 1 + (dx - dy) / 100, here 1 + (-5 - 5) / 100 = 0.90.
    QTest::newRow("down and left shrink") << QVector<Move> {{-5, 5}} << 0.90;
    QTest::newRow("right and down cancel") << QVector<Move> {{7, 7}} << 1.0;
    // a flick that would flatten or mirror the model is not applied
    QTest::newRow("flick to zero ignored") << QVector<Move> {{-100, 0}} << 1.0;
    // The first move gives 0.80. The second would multiply by 1 - 1.80 = -0.80, so it is dropped
    // and the earlier result stays.
    QTest::newRow("flick past zero ignored") << QVector<Move> {{-20, 0}, {-150, 30}} << 0.80;
}

void TestViewMouse::scaleMode()
{
    QFETCH(QVector<Move>, moves);
    QFETCH(double, factor);

    view->setViewMode(ViewMode(2));
    // Three different extents let each axis be checked by itself, and the base at z = 0 shows that
    // the model stays on that plane. The non-zero offset would show up in the result if scaling
    // took it into account.
    view->container.facets = makeBox(QVector3D(-5, -10, 0), QVector3D(5, 10, 20));
    view->container.offset = QVector3D(3, 4, 0);
    drag(moves, Qt::LeftButton);

    float maxX = -1e9f, maxY = -1e9f, maxZ = -1e9f, minZ = 1e9f;
    for (const Facet &f : qAsConst(view->container.facets))
        for (const QVector3D &v : f.vertices) {
            maxX = std::max(maxX, v.x());
            maxY = std::max(maxY, v.y());
            maxZ = std::max(maxZ, v.z());
            minZ = std::min(minZ, v.z());
        }
    // On failure this prints the factor actually reached rather than the coordinate.
    QVERIFY2(fuzzy(maxX, 5 * factor), qPrintable(QString::number(maxX / 5.0, 'g', 9)));
    QVERIFY(fuzzy(maxY, 10 * factor));
    QVERIFY(fuzzy(maxZ, 20 * factor));
    QCOMPARE(minZ, 0.0f);
    QCOMPARE(view->container.offset, QVector3D(3, 4, 0));
    QCOMPARE(view->xRot, -45.0f);
    QCOMPARE(view->zRot, 0.0f);
}

void TestViewMouse::translateMode_data()
{
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QVector<Move>>("moves");
    QTest::addColumn<QVector3D>("offset");

    QTest::newRow("10 px right: 5.6 mm +X")
        << 0.04 << QVector<Move> {{10, 0}} << QVector3D(5.6f, 0, 0);
    QTest::newRow("10 px up: 5.6 mm +Y")
        << 0.04 << QVector<Move> {{0, -10}} << QVector3D(0, 5.6f, 0);
    // Sums to 10 - 20 + 3 = -7 px across and 5 + 3 = 8 px down; at 0.56 mm per pixel that is -3.92
    // and -4.48.
    QTest::newRow("several moves add up")
        << 0.04 << QVector<Move> {{10, 0}, {-20, 5}, {3, 3}} << QVector3D(-3.92f, -4.48f, 0);
    QTest::newRow("closest zoom: 0.14 mm per px")
        << 0.01 << QVector<Move> {{100, 0}} << QVector3D(14, 0, 0);
}

void TestViewMouse::translateMode()
{
    QFETCH(double, zoom);
    QFETCH(QVector<Move>, moves);
    QFETCH(QVector3D, offset);

    view->setViewMode(ViewMode(1));
    view->setZoom(zoom);
    view->container.facets = makeCentredBox(10);
    // Kept so that every vertex can be compared after the drag.
    const QVector<Facet> before = view->container.facets;
    drag(moves, Qt::LeftButton);

    const QVector3D got = view->container.offset;
    QVERIFY2(fuzzy(got.x(), offset.x()) && fuzzy(got.y(), offset.y()) && got.z() == 0,
             qPrintable(QStringLiteral("%1 %2 %3").arg(got.x()).arg(got.y()).arg(got.z())));
    // only the placement moves; the vertices stay normalized
    QCOMPARE(view->container.facets.size(), before.size());
    for (int i = 0; i < before.size(); ++i)
        for (int k = 0; k < 3; ++k)
            QCOMPARE(view->container.facets.at(i).vertices[k], before.at(i).vertices[k]);
    QCOMPARE(view->xRot, -45.0f);
    QCOMPARE(view->panX, 0.0f);
}

void TestViewMouse::middleDragOnlyTracksPosition_data()
{
    QTest::addColumn<int>("mode");

    QTest::newRow("view mode") << 0;
    QTest::newRow("translate mode") << 1;
    QTest::newRow("scale mode") << 2;
}

void TestViewMouse::middleDragOnlyTracksPosition()
{
    QFETCH(int, mode);

    view->setViewMode(ViewMode(mode));
    view->container.facets = makeCentredBox(10);
    const QVector3D corner = view->container.facets.constFirst().vertices[2];
    // Press and move differ on both axes, so a stray turn, pan, scale or translation would show in
    // the values below.
    press(QPoint(10, 10), Qt::MiddleButton);
    move(QPoint(60, 90), Qt::MiddleButton);

    QCOMPARE(view->lastPos, QPoint(60, 90));
    QCOMPARE(view->xRot, -45.0f);
    QCOMPARE(view->zRot, 0.0f);
    QCOMPARE(view->panX, 0.0f);
    QCOMPARE(view->panY, -40.0f);
    QCOMPARE(view->zoom, 0.04);
    QCOMPARE(view->container.offset, QVector3D());
    QCOMPARE(view->container.facets.constFirst().vertices[2], corner);
}

void TestViewMouse::doubleClickChangesNothing()
{
    view->container.facets = makeCentredBox(10);
    press(QPoint(100, 100), Qt::LeftButton);
    for (int mode : {0, 1, 2}) {
        view->setViewMode(ViewMode(mode));
        QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(150, 170), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &dbl);
        // The position must remain that of the press, not the 150, 170 carried by the double
        // click.
        QCOMPARE(view->lastPos, QPoint(100, 100));
    }
    QCOMPARE(view->xRot, -45.0f);
    QCOMPARE(view->zRot, 0.0f);
    QCOMPARE(view->container.offset, QVector3D());
    // the next move still measures from the press
    view->setViewMode(ViewMode(0));
    // 10 px from the press at 0.3 degree gives 3. Measured from the double click it would be -40
    // px, or -12 degrees, which wraps to 348.
    move(QPoint(110, 100), Qt::LeftButton);
    QVERIFY(fuzzy(view->zRot, 3.0));
}

// The moc include that follows is needed because the Q_OBJECT class is declared in a source file,
// not in a header.
ZELT_TEST_MAIN(TestViewMouse)
#include "tst_viewmouse.moc"
