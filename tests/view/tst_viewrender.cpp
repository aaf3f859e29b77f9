/*
 * Draws the widget with real OpenGL and checks the pixels, the matrices and the whole frames it
 * reads back. Most tests call showView, set the camera through its setters and the model by
 * writing straight into the view's container, then call frame, which repaints and grabs. The
 * helpers link the two worlds: topViewPixel turns platform millimetres into a pixel, and near and
 * isPlatform judge the colour found there. That mapping holds only for xRot = 0, while a new
 * widget starts at -45, so tests that use it set the rotation first. The view is shared by the
 * test methods and destroyed after each run, so no camera or model carries over.
 */
#include "support/testmain.h"
#include "meshdraw.h"
#include "support/facets.h"
#include "triglwidget.h"

#include <QBuffer>
#include <QImage>
#include <QtTest>

#include <cmath>
#include <memory>

// Pixel tests on the real GL frame (Mesa llvmpipe under Xvfb).
//
// In the top view (xRot = zRot = 0) of a 400 x 400 widget at the default
// zoom 0.04 and pan (0, -40, -500), a platform point (x, y, 0) lands on pixel
// column 200 + x and row 240 - y: one millimetre per pixel.
namespace {

// Same colour as the widget's clearColor, which platformSizeFromVolume checks.
const QColor background(52, 150, 204);
// The two square colours differ by 18 in green and 23 in blue, so near's default tolerance of 3
// never takes one for the other.
const QColor checkerA(107, 173, 197);
const QColor checkerB(108, 191, 220);

// Each channel must be within the tolerance on its own; the differences are not summed, and alpha
// is ignored. Tests also use it negated with 30, to show that a pixel is clearly not background.
bool near(const QColor &a, const QColor &b, int tolerance = 3)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

// The tolerance is 1e-5 of b once b exceeds 1 in size, and a flat 1e-5 below that, so the expected
// value belongs in b. For b = 2.5 a difference of 2.5e-5 passes.
bool fuzzy(double a, double b)
{
    return std::fabs(a - b) <= 1e-5 * std::max(1.0, std::fabs(b));
}

// A pixel blended halfway between two squares has green 182, 9 away from either colour, and counts
// as no platform. Points to probe must therefore lie well inside a square.
bool isPlatform(const QColor &c)
{
    return near(c, checkerA) || near(c, checkerB);
}

QString describe(const QColor &c)
{
    return QStringLiteral("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

// Column and row of a point seen in the top view at the default zoom.
QPoint topViewPixel(float x, float y, float z = 0)
{
    // The camera is 500 mm from the platform, so a point z nearer to it is magnified about the
    // image centre, which looks at y = 40. For (0, 0, 20) the scale is 500 / 480 and the row 200 +
    // 40 * 1.0417, rounded to 242 instead of 240. z must stay below 500.
    const float scale = 500.0f / (500.0f - z);
    return QPoint(int(std::lround(200 + x * scale)), int(std::lround(200 - (y - 40) * scale)));
}

// Records one pixel of every frame straight from paintGL.
class RecordingView : public TriGLWidget
{
public:
    QPoint probe; // image coordinates
    // One entry per paint, oldest first, so the very first frame can still be examined after later
    // ones have replaced it.
    QVector<QColor> seen;

protected:
    void paintGL() override
    {
        // The base class has to draw first; the pixel is then read inside the same paint, before
        // the buffers are swapped.
        TriGLWidget::paintGL();
        GLubyte rgba[4] = {0, 0, 0, 0};
        // OpenGL counts rows from the bottom and images from the top, hence the flip: in a view
        // 400 high, image row 0 is GL row 399.
        glReadPixels(probe.x(), height() - 1 - probe.y(), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        seen.append(QColor(rgba[0], rgba[1], rgba[2]));
    }
};

} // namespace

// QtTest finds the slots by name: a test with a matching _data slot runs once for each of its
// rows, with init and cleanup around every run. Renaming one of such a pair without the other
// breaks the link.
class TestViewRender : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void platformSizeFromVolume_data();
    void platformSizeFromVolume();
    void emptySceneShowsBackground();
    void checkerColours_data();
    void checkerColours();
    void platformExtent_data();
    void platformExtent();
    void litModel_data();
    void litModel();
    void firstFrameLikeTheNext();
    void loadedModelStandsInTheMiddle();
    void modelDrawnAtOffset_data();
    void modelDrawnAtOffset();
    void platformCulledFromBelow_data();
    void platformCulledFromBelow();
    void axisIndicator_data();
    void axisIndicator();
    void projection_data();
    void projection();
    void vertexArraysMatchImmediate_data();
    void vertexArraysMatchImmediate();
    void drawingHoldsNoCopyOfTheMesh();

private:
    TriGLWidget *showView(int w = 400, int h = 400);
    QImage frame();

    // Null until showView is called. frame needs it set; tests that build their own widget leave
    // it null.
    std::unique_ptr<TriGLWidget> view;
};

void TestViewRender::initTestCase() { }

void TestViewRender::init()
{
    // Stored settings outlive a widget, so they are wiped before every run; otherwise the start
    // values checked here could depend on what ran earlier.
    QSettings().clear();
}

void TestViewRender::cleanup()
{
    view.reset();
}

// Replaces any earlier view. The returned pointer stays owned by the view member and dies in
// cleanup, so callers must not delete it.
TriGLWidget *TestViewRender::showView(int w, int h)
{
    view.reset(new TriGLWidget);
    view->resize(w, h);
    view->show();
    // QVERIFY returns without a value and so cannot stand in a function that returns a pointer. A
    // view that fails to appear only gives a warning here, and the checks that follow decide.
    if (!QTest::qWaitForWindowExposed(view.get()))
        qWarning("view not exposed");
    return view.get();
}

QImage TestViewRender::frame()
{
    // Paints at once instead of waiting for the event loop. Tests change the container's fields
    // directly, so this repaint is what brings such edits into the grabbed image.
    view->updateGL();
    return view->grabFrameBuffer();
}

void TestViewRender::platformSizeFromVolume_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVector<int>>("typed"); // x, y, z for a typed size
    QTest::addColumn<int>("halfX");
    QTest::addColumn<int>("halfY");
    QTest::addColumn<int>("height");

    QTest::newRow("T3") << 1 << QVector<int> {0, 0, 0} << 145 << 115 << 200;
    QTest::newRow("T5") << 2 << QVector<int> {0, 0, 0} << 90 << 80 << 160;
    // Halves are whole numbers: 201 gives 100 and 151 gives 75. The height is not halved, so 99
    // stays 99.
    QTest::newRow("typed, odd sizes truncated")
        << 3 << QVector<int> {201, 151, 99} << 100 << 75 << 99;
    // The typed 100 x 100 x 100 must be ignored here, since typed sizes count only for type 3.
    QTest::newRow("unknown type is T3") << 7 << QVector<int> {100, 100, 100} << 145 << 115 << 200;
}

void TestViewRender::platformSizeFromVolume()
{
    QFETCH(int, type);
    QFETCH(QVector<int>, typed);
    QFETCH(int, halfX);
    QFETCH(int, halfY);
    QFETCH(int, height);

    // Never shown: sizes and start values must be right before any GL setup or resize has
    // happened.
    TriGLWidget w;
    w.setBuildVolume(BuildVolume::forMachine(type, typed[0], typed[1], typed[2]));
    QCOMPARE(w.platformHalfX, halfX);
    QCOMPARE(w.platformHalfY, halfY);
    QCOMPARE(w.platformHeight, height);
    // the rest of the initial state
    QCOMPARE(w.mouseMode, 0);
    // The start view is tilted, which is why the top view tests set this angle to 0 themselves.
    QCOMPARE(w.xRot, -45.0f);
    QCOMPARE(w.zRot, 0.0f);
    QCOMPARE(w.zoom, 0.04);
    QCOMPARE(w.clearColor, QColor(52, 150, 204, 255));
    QCOMPARE(w.panZ, -500.0f);
    QVERIFY(w.format().sampleBuffers());
    QCOMPARE(w.sizeHint(), QSize(800, 480));
    QCOMPARE(w.minimumSizeHint(), QSize(480, 320));
}

void TestViewRender::emptySceneShowsBackground()
{
    showView();
    const QImage img = frame();
    QCOMPARE(img.size(), QSize(400, 400));
    // The bottom left corner is left out because the axis indicator is drawn near it, with its
    // origin 50 pixels from both edges.
    for (const QPoint &corner : {QPoint(2, 2), QPoint(397, 2), QPoint(397, 397)})
        QVERIFY2(near(img.pixelColor(corner), background, 1),
                 qPrintable(describe(img.pixelColor(corner))));
    // with no model the platform is in the middle
    QVERIFY(isPlatform(img.pixelColor(200, 250)));
}

// One repeat of the pattern is two squares, so on T3 a square is 145 / 14 = 10.36 mm wide. At x =
// 142 that is square 13 counted from 0, an odd one and so B; with 7.25 repeats the squares would
// be 10 mm and the same point would fall in square 14, which is A. The T5 point works alike: 88 /
// 11.25 gives square 7, while 10 mm squares would give 8.
void TestViewRender::checkerColours_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QPointF>("point"); // platform mm
    QTest::addColumn<QColor>("expected");

    // texture coordinates grow with X and Y; the first texture row holds A, B
    QTest::newRow("+X +Y") << 1 << QPointF(5, 5) << checkerA;
    // The pattern must run on through zero. If it were mirrored there, this point would show A
    // like its neighbour at +X.
    QTest::newRow("-X +Y") << 1 << QPointF(-5, 5) << checkerB;
    QTest::newRow("+X -Y") << 1 << QPointF(5, -5) << checkerB;
    QTest::newRow("-X -Y") << 1 << QPointF(-5, -5) << checkerA;
    QTest::newRow("next square along +X") << 1 << QPointF(15, 5) << checkerB;
    // T3 repeats the pattern 7 times over 145 mm, not 7.25 times
    QTest::newRow("T3 last square on +X") << 1 << QPointF(142, 5) << checkerB;
    // At x = 5 the first square below the centre is B, so A means an odd number of squares further
    // out. With plain 10 mm squares, 108 mm would fall in square 10 and show B.
    QTest::newRow("T3 last square on -Y") << 1 << QPointF(5, -108) << checkerA;
    // T5: 4 times over 90 mm, not 4.5 times
    QTest::newRow("T5 last square on +X") << 2 << QPointF(88, 5) << checkerB;
}

void TestViewRender::checkerColours()
{
    QFETCH(int, type);
    QFETCH(QPointF, point);
    QFETCH(QColor, expected);

    showView();
    view->setBuildVolume(BuildVolume::forMachine(type));
    view->setRotation(0, view->zRot);
    // Points on the platform have z = 0 and scale 1, so (142, 5) is column 342, row 235.
    const QPoint pixel = topViewPixel(point.x(), point.y());
    const QColor seen = frame().pixelColor(pixel);
    QVERIFY2(near(seen, expected), qPrintable(describe(seen)));
}

void TestViewRender::platformExtent_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("halfX");
    QTest::addColumn<int>("halfY");

    QTest::newRow("T3") << 1 << 145 << 115;
    QTest::newRow("T5") << 2 << 90 << 80;
    QTest::newRow("typed 100 x 80 x 100") << 3 << 50 << 40;
}

void TestViewRender::platformExtent()
{
    QFETCH(int, type);
    QFETCH(int, halfX);
    QFETCH(int, halfY);

    showView();
    // The sizes are passed for every row but matter only for type 3, where 100 x 80 gives the
    // halves 50 and 40. For the other types they must have no effect.
    view->setBuildVolume(BuildVolume::forMachine(type, 100, 80, 100));
    view->setRotation(0, view->zRot);
    const QImage img = frame();

    // Each edge is probed 4 mm inside and 4 mm outside: on T3, x = 141 must be platform and x =
    // 149 background. That margin keeps the outline and smoothed edge pixels out of the way, and
    // the 5 mm across keeps the probes off the seam between the centre squares.
    const struct
    {
        float x, y;
        bool inside;
    } probes[] = {
        {float(halfX - 4), 5, true},  {float(-halfX + 4), 5, true},  {5, float(halfY - 4), true},
        {5, float(-halfY + 4), true}, {float(halfX + 4), 5, false},  {float(-halfX - 4), 5, false},
        {5, float(halfY + 4), false}, {5, float(-halfY - 4), false},
    };
    for (const auto &probe : probes) {
        const QColor seen = img.pixelColor(topViewPixel(probe.x, probe.y));
        const QByteArray what = QStringLiteral("at (%1, %2): %3")
                                    .arg(probe.x)
                                    .arg(probe.y)
                                    .arg(describe(seen))
                                    .toUtf8();
        if (probe.inside)
            QVERIFY2(isPlatform(seen), what.constData());
        else
            QVERIFY2(near(seen, background, 1), what.constData());
    }
}

void TestViewRender::litModel_data()
{
    QTest::addColumn<QVector<Facet>>("facets");

    QTest::newRow("box, top face") << makeCentredBox(20);
    // a facet whose winding turns its back to the viewer is still lit
    const QVector3D a(-10, -10, 5), b(10, -10, 5), c(0, 10, 5);
    // Seen from above, a, b, c run counter-clockwise, so this facet faces the viewer. The next row
    // swaps b and c, which turns the same triangle over.
    QTest::newRow("facet facing up") << QVector<Facet> {makeFacet(a, b, c)};
    QTest::newRow("facet seen from its back") << QVector<Facet> {makeFacet(a, c, b)};
}

void TestViewRender::litModel()
{
    QFETCH(QVector<Facet>, facets);

    showView();
    view->setRotation(0, view->zRot);
    view->container.facets = facets;
    const QColor seen = frame().pixelColor(topViewPixel(0, 0, 10));
    const QByteArray what = describe(seen).toUtf8();
    // First make sure that a model was drawn at all; only then do the colour limits below say
    // something about the light.
    QVERIFY2(!isPlatform(seen) && !near(seen, background, 30), what.constData());
    // white under the warm light: full red and green, blue well below
    QVERIFY2(seen.red() >= 250 && seen.green() >= 245, what.constData());
    QVERIFY2(seen.blue() >= 110 && seen.blue() <= 160, what.constData());
}

void TestViewRender::firstFrameLikeTheNext()
{
    // A view of its own, since showView creates a plain TriGLWidget. Camera, model and size are
    // set before show, so that the first paint already has the model in it.
    RecordingView w;
    w.probe = topViewPixel(0, 0, 20);
    w.setRotation(0, w.zRot);
    w.container.facets = makeCentredBox(20);
    w.resize(400, 400);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.updateGL();
    // One paint comes from showing the window and one from updateGL. With fewer than two, the
    // comparison below would set a frame against itself.
    QVERIFY(w.seen.size() >= 2);
    // the platform texture must not tint the model in the first frame
    QCOMPARE(w.seen.constFirst(), w.seen.constLast());
    // Equal frames could both be wrong, so the colour is checked as well; as they are equal,
    // checking one covers both.
    QVERIFY2(w.seen.constLast().red() >= 250, qPrintable(describe(w.seen.constLast())));
}

void TestViewRender::loadedModelStandsInTheMiddle()
{
    // a box off to the side and above the platform, as ASCII STL
    QByteArray text = "solid offside\n";
    for (const Facet &f : makeBox(QVector3D(50, 50, 10), QVector3D(60, 60, 20))) {
        text += "facet normal 0 0 0\nouter loop\n";
        for (const QVector3D &v : f.vertices)
            text += QStringLiteral("vertex %1 %2 %3\n").arg(v.x()).arg(v.y()).arg(v.z()).toLatin1();
        text += "endloop\nendfacet\n";
    }
    text += "endsolid offside\n";
    // The buffer reads from text without copying it, so text must not change or go away while the
    // buffer is in use.
    QBuffer file(&text);
    QVERIFY(file.open(QIODevice::ReadOnly));

    showView();
    view->setRotation(0, view->zRot);
    view->container.stream.setDevice(&file);
    // A box has six faces of two triangles each.
    QCOMPARE(view->container.loadStream(), 12);
    // The view outlives this function's local buffer, so the stream must let go of it here.
    view->container.stream.setDevice(nullptr);
    const QImage img = frame();

    const QColor centre = img.pixelColor(topViewPixel(0, 0, 10));
    QVERIFY2(!isPlatform(centre) && !near(centre, background, 30), qPrintable(describe(centre)));
    // Centred on the origin, the 10 mm box reaches 5 mm each way, so 9 mm beside it is bare
    // platform. (55, 55) is where the file had put the box, and it must be empty too.
    for (const QPointF &beside : {QPointF(-9, 0), QPointF(9, 0), QPointF(0, 9), QPointF(55, 55)})
        QVERIFY(isPlatform(img.pixelColor(topViewPixel(beside.x(), beside.y()))));
}

void TestViewRender::modelDrawnAtOffset_data()
{
    QTest::addColumn<QVector3D>("offset");

    QTest::newRow("none") << QVector3D(0, 0, 0);
    QTest::newRow("10 mm to +X") << QVector3D(10, 0, 0);
    QTest::newRow("back left") << QVector3D(-30, 20, 0);
}

void TestViewRender::modelDrawnAtOffset()
{
    QFETCH(QVector3D, offset);

    showView();
    view->setRotation(0, view->zRot);
    view->container.facets = makeCentredBox(6);
    view->container.offset = offset;
    const QImage img = frame();

    // The box is 6 mm high, so its top is looked up at z = 6. It reaches 3 mm each way from the
    // offset, and the probes 8 mm to either side below must show platform.
    const QColor centre = img.pixelColor(topViewPixel(offset.x(), offset.y(), 6));
    QVERIFY2(!isPlatform(centre) && !near(centre, background, 30), qPrintable(describe(centre)));
    for (float dx : {-8.0f, 8.0f}) {
        const QColor beside = img.pixelColor(topViewPixel(offset.x() + dx, offset.y()));
        QVERIFY2(isPlatform(beside), qPrintable(describe(beside)));
    }
}

void TestViewRender::platformCulledFromBelow_data()
{
    QTest::addColumn<bool>("withModel");

    QTest::newRow("platform alone") << false;
    QTest::newRow("model underside") << true;
}

void TestViewRender::platformCulledFromBelow()
{
    QFETCH(bool, withModel);

    showView();
    if (withModel)
        view->container.facets = makeCentredBox(20);
    view->setRotation(-180, view->zRot);
    const QImage below = frame();
    // turned half a revolution about X the platform centre stays on row 240
    const QColor centre = below.pixelColor(200, 240);
    // With a model, its underside must be visible and lit through the platform; without one, the
    // view must go straight through to the background.
    if (withModel) {
        QVERIFY2(!isPlatform(centre) && !near(centre, background, 30),
                 qPrintable(describe(centre)));
        QVERIFY2(centre.red() >= 250 && centre.blue() <= 160, qPrintable(describe(centre)));
    } else {
        QVERIFY2(near(centre, background, 1), qPrintable(describe(centre)));
    }
    // nothing of the platform shows anywhere
    int platformPixels = 0;
    // Every second row and column is enough: any patch of at least 2 x 2 pixels contains a sampled
    // one.
    for (int y = 0; y < below.height(); y += 2)
        for (int x = 0; x < below.width(); x += 2)
            platformPixels += isPlatform(below.pixelColor(x, y));
    QCOMPARE(platformPixels, 0);

    // the box lines remain: the front edge of the platform outline, seen
    // from below, crosses the centre column above the platform centre
    bool darkLine = false;
    for (int y = 0; y < below.height() && !darkLine; ++y) {
        const QColor c = below.pixelColor(200, y);
        // Background has red 52, so the red limit lets it pass, and it is the blue limit, 150
        // against 204, that rules it out. The red limit rules out the lit model.
        darkLine = c.blue() < 150 && c.red() < 60;
    }
    QVERIFY(darkLine);
}

void TestViewRender::axisIndicator_data()
{
    QTest::addColumn<float>("xRot");
    QTest::addColumn<float>("zRot");
    QTest::addColumn<QPoint>("red"); // pixels right of and above the origin
    QTest::addColumn<QPoint>("green");
    QTest::addColumn<QPoint>("blue");

    // 15 px along each 25 px axis, as seen on the screen
    QTest::newRow("front view") << -90.0f << 0.0f << QPoint(15, 0) << QPoint(0, 0) << QPoint(0, 15);
    QTest::newRow("top view") << 0.0f << 0.0f << QPoint(15, 0) << QPoint(0, 15) << QPoint(0, 0);
    // 15 px along X, turned by 45 degrees, gives 15 * 0.707 = 10.6 to the right; the tilt shortens
    // the same 10.6 upwards to 7.5. Y mirrors this to the left, and Z keeps 10.6 upwards. Rounded,
    // these are the 11 and 8 of this row.
    QTest::newRow("tilted and turned")
        << -45.0f << 45.0f << QPoint(11, 8) << QPoint(-11, 8) << QPoint(0, 11);
}

void TestViewRender::axisIndicator()
{
    QFETCH(float, xRot);
    QFETCH(float, zRot);
    QFETCH(QPoint, red);
    QFETCH(QPoint, green);
    QFETCH(QPoint, blue);

    // Neither square nor 400 wide, so the indicator must keep its size and place in pixels
    // whatever the window's shape.
    showView(300, 200);
    view->setRotation(xRot, view->zRot);
    view->setRotation(view->xRot, zRot);
    const QImage img = frame();
    const QPoint origin(50, img.height() - 50);

    // Looks at the 3 x 3 pixels around the expected spot, since the offsets are rounded and a thin
    // line may be blended with what lies behind it. Offsets count upwards while image rows count
    // downwards, hence the minus for y.
    const auto findColour = [&](const QPoint &along, const QColor &colour) {
        if (along.isNull())
            return true; // the axis points at the viewer or away
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const QColor c
                    = img.pixelColor(origin.x() + along.x() + dx, origin.y() - along.y() + dy);
                if (near(c, colour, 60))
                    return true;
            }
        return false;
    };
    QVERIFY2(findColour(red, Qt::red), "X axis");
    QVERIFY2(findColour(green, Qt::green), "Y axis");
    QVERIFY2(findColour(blue, Qt::blue), "Z axis");
    // the labels are light grey, drawn at the far ends
    int grey = 0;
    for (int y = origin.y() - 45; y <= origin.y() + 20; ++y)
        for (int x = origin.x() - 45; x <= origin.x() + 45; ++x)
            grey += near(img.pixelColor(x, y), QColor(Qt::lightGray), 40);
    // Shows only that something light grey is drawn around the indicator, not that each label is
    // there.
    QVERIFY(grey > 0);
}

void TestViewRender::projection_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("aspect");

    // The aspect is height over width, so a wide window gives less than 1.
    QTest::newRow("1000 x 500") << QSize(1000, 500) << 0.5;
    QTest::newRow("square") << QSize(400, 400) << 1.0;
    QTest::newRow("tall 480 x 640") << QSize(480, 640) << 640.0 / 480.0;
}

void TestViewRender::projection()
{
    QFETCH(QSize, size);
    QFETCH(double, aspect);

    showView(size.width(), size.height());
    QCOMPARE(view->aspect, aspect);
    QCOMPARE(view->viewWidth, size.width());
    QCOMPARE(view->viewHeight, size.height());
    view->updateGL(); // paints leave the projection as it was set

    // GL calls outside a paint act on whichever context is current, so the view's own must be made
    // current before its state is read.
    view->makeCurrent();
    GLdouble m[16];
    glGetDoublev(GL_PROJECTION_MATRIX, m);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    // frustum: horizontal extent +-zoom, vertical +-zoom * aspect, near 0.1
    QVERIFY(fuzzy(m[0], 0.1 / 0.04));
    // For 1000 x 500 this is 0.1 / 0.02 = 5, twice the horizontal 2.5, so a millimetre covers as
    // many pixels across as up.
    QVERIFY(fuzzy(m[5], 0.1 / (0.04 * aspect)));
    // OpenGL stores matrices column by column, so m[10] and m[14] are the depth terms. Near 0.1
    // and far 1000 give about -1.0002 and -0.20002.
    QVERIFY(fuzzy(m[10], -(1000 + 0.1) / (1000 - 0.1)));
    QVERIFY(fuzzy(m[14], -2 * 1000 * 0.1 / (1000 - 0.1)));
    QCOMPARE(viewport[2], size.width());
    QCOMPARE(viewport[3], size.height());
}

void TestViewRender::vertexArraysMatchImmediate_data()
{
    QTest::addColumn<int>("edit");

    QTest::newRow("unchanged") << 0;
    QTest::newRow("scaled in place") << 1;
    QTest::newRow("rotated in place") << 2;
    QTest::newRow("vertices moved") << 3;
    QTest::newRow("one vertex edited") << 4;
    QTest::newRow("facets dropped") << 5;
    QTest::newRow("replaced by another box") << 6;
}

void TestViewRender::vertexArraysMatchImmediate()
{
    QFETCH(int, edit);

    showView();
    view->setRotation(-60, view->zRot);
    view->setRotation(view->xRot, 30);
    StlContainor &c = view->container;
    // A wide box with a small tower on top, 12 facets each. The order matters: dropping facets
    // keeps the first 12 and so removes the tower.
    c.facets = makeBox(QVector3D(-30, -20, 0), QVector3D(30, 20, 40));
    c.facets += makeBox(QVector3D(-10, -10, 40), QVector3D(10, 10, 60));
    view->setImmediateMode(false);
    // This frame must be drawn before the edit: anything the array path kept from it would be out
    // of date afterwards and show up in the comparison.
    const QImage before = frame();

    switch (edit) {
    case 1:
        c.scale(1.5f, 1.5f, 1.5f);
        break;
    case 2:
        c.rotate(0, 30, 20);
        break;
    case 3:
        c.translate(25, 0, 0, true);
        break;
    case 4:
        // Raises a single corner and leaves the number of facets as it was, so a check of the
        // count alone would miss the change.
        c.facets[4].vertices[1] += QVector3D(0, 0, 80);
        break;
    case 5:
        c.facets.resize(12);
        break;
    case 6:
        c.facets = makeBox(QVector3D(-50, -5, 0), QVector3D(50, 5, 10));
        break;
    default:
        break;
    }

    const QImage arrays = frame();
    view->setImmediateMode(true);
    QVERIFY(view->immediateMode());
    const QImage immediate = frame();
    view->setImmediateMode(false);

    // No tolerance here: both ways of drawing must agree in every pixel.
    QCOMPARE(arrays, immediate);
    // Guards the test itself: an edit that changed nothing visible would prove nothing, so each
    // edit must alter the picture, and the row without one must not.
    QCOMPARE(arrays == before, edit == 0);
}

void TestViewRender::drawingHoldsNoCopyOfTheMesh()
{
    showView();
    // Taken after the view is shown and before it has a mesh, as the baseline for the two later
    // readings.
    const std::size_t empty = meshDrawBytes(&view->container);
    view->container.facets = makeCentredBox(20);
    const QImage first = frame();
    QCOMPARE(meshDrawBytes(&view->container), empty);
    // Edits in place are drawn at once, with nothing to rebuild.
    view->container.scale(2, 2, 2);
    const QImage scaled = frame();
    QVERIFY(scaled != first);
    QCOMPARE(meshDrawBytes(&view->container), empty);
    // Holding steady is not enough, the fixed amount must be small as well: at most 1 MiB. The
    // shift binds tighter than the comparison.
    QVERIFY(empty <= std::size_t(1) << 20);
}

ZELT_TEST_MAIN(TestViewRender)
#include "tst_viewrender.moc"
