#include "support/facets.h"
#include "support/testmain.h"
#include "plate.h"
#include "triglwidget.h"

#include <QImage>
#include <QOpenGLContext>
#include <QtTest>

#include <memory>

// The plate's models drawn from GL buffers on the real view (Mesa llvmpipe
// under Xvfb): the same picture as the facets sent from memory, closed
// meshes culled without losing a face, mirrored placements included, and one
// set of buffers per mesh, given back when the mesh leaves the plate.
namespace {

// A square pyramid on the platform: no two faces parallel, so a face seen
// from inside (wrongly culled) is lit unlike any face seen from outside.
QVector<Facet> pyramid(float half, float height, const QVector3D &at = QVector3D())
{
    const QVector3D a = at + QVector3D(-half, -half, 0), b = at + QVector3D(half, -half, 0);
    const QVector3D c = at + QVector3D(half, half, 0), d = at + QVector3D(-half, half, 0);
    const QVector3D top = at + QVector3D(0, 0, height);
    return {makeFacet(a, c, b),   makeFacet(a, d, c),   makeFacet(a, b, top),
            makeFacet(b, c, top), makeFacet(c, d, top), makeFacet(d, a, top)};
}

// Not convex, not symmetric: a block with a pyramid over one side (apart,
// so that no two faces lie in one plane and fight for the same pixels).
QVector<Facet> closedFixture()
{
    QVector<Facet> f = makeBox(QVector3D(-30, -20, 0), QVector3D(30, 20, 25));
    f += pyramid(12, 30, QVector3D(12, 4, 28));
    return f;
}

// The block without its top: seen from above its inside shows.
QVector<Facet> openFixture()
{
    QVector<Facet> f;
    for (const Facet &facet : makeBox(QVector3D(-30, -20, 0), QVector3D(30, 20, 25)))
        if (facet.normal.z() < 0.5f)
            f.append(facet);
    return f;
}

struct Difference
{
    int pixels = 0; // differing by more than the tolerance
    int worst = 0;
};

Difference compare(const QImage &a, const QImage &b, int tolerance)
{
    Difference d;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            const int diff = std::max(
                {qAbs(p.red() - q.red()), qAbs(p.green() - q.green()), qAbs(p.blue() - q.blue())});
            d.worst = std::max(d.worst, diff);
            d.pixels += diff > tolerance;
        }
    return d;
}

} // namespace

class TestViewBuffers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void drawnAsFromMemory_data();
    void drawnAsFromMemory();
    void copiesShareOneBuffer();
    void buffersFollowThePlate();
    void buffersGoWithTheContext();
    void bigMeshShownAtOnceThenFromBuffers();

private:
    QImage frame();
    int add(const QVector<Facet> &facets, const QVector3D &at);

    std::unique_ptr<TriGLWidget> view;
    std::unique_ptr<Plate> plate;
};

void TestViewBuffers::init()
{
    plate.reset(new Plate);
    view.reset(new TriGLWidget);
    view->resize(400, 400);
    view->setPlate(plate.get());
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
}

void TestViewBuffers::cleanup()
{
    view.reset();
    plate.reset();
}

QImage TestViewBuffers::frame()
{
    view->updateGL();
    return view->grabFrameBuffer();
}

int TestViewBuffers::add(const QVector<Facet> &facets, const QVector3D &at)
{
    const PlacedModel m = plate->makeModel(PlateMesh::make(facets), QString(), QString(), at);
    plate->insert({m}, {});
    return m.id();
}

void TestViewBuffers::drawnAsFromMemory_data()
{
    QTest::addColumn<QVector<Facet>>("facets");
    QTest::addColumn<QVector3D>("scale"); // applied through the plate
    QTest::addColumn<float>("xRot");
    QTest::addColumn<float>("zRot");
    QTest::addColumn<bool>("closed");

    const QVector3D same(1, 1, 1);
    QTest::newRow("closed, tilted") << closedFixture() << same << -60.0f << 30.0f << true;
    QTest::newRow("closed, from below") << closedFixture() << same << -150.0f << 200.0f << true;
    QTest::newRow("open, from above") << openFixture() << same << -20.0f << 10.0f << false;
    QTest::newRow("open, from below") << openFixture() << same << -160.0f << 10.0f << false;
    QTest::newRow("closed, mirrored in X")
        << closedFixture() << QVector3D(-1, 1, 1) << -60.0f << 30.0f << true;
    QTest::newRow("closed, mirrored in Y and scaled")
        << closedFixture() << QVector3D(1.5f, -1.5f, 1.5f) << -45.0f << 120.0f << true;
    QTest::newRow("open, mirrored in X")
        << openFixture() << QVector3D(-1, 1, 1) << -20.0f << 10.0f << false;
    QTest::newRow("closed, scaled")
        << closedFixture() << QVector3D(2, 1, 0.5f) << -50.0f << 80.0f << true;
}

void TestViewBuffers::drawnAsFromMemory()
{
    QFETCH(QVector<Facet>, facets);
    QFETCH(QVector3D, scale);
    QFETCH(float, xRot);
    QFETCH(float, zRot);
    QFETCH(bool, closed);

    view->setRotation(xRot, zRot);
    const int id = add(facets, QVector3D(8, -5, 0));
    const bool placed = scale != QVector3D(1, 1, 1);
    if (placed)
        plate->setPlacements(plate->scaled({id}, scale));
    const QImage buffers = frame();
    QCOMPARE(view->meshBufferCount(), 1);

    // The same model the way the view always drew it: its facets in
    // platform coordinates sent from memory (a mirror turns them to keep
    // them facing out), not culled.
    FacetArray world;
    if (placed) {
        QVERIFY(plate->bake({id}, &world));
    } else {
        world = FacetArray(facets);
        for (Facet &f : world)
            for (QVector3D &v : f.vertices)
                v += QVector3D(8, -5, 0);
    }
    view->setPlate(nullptr);
    view->container.facets = world;
    const QImage memory = frame();

    QVERIFY(buffers != frame().copy(0, 0, 1, 1)); // something was drawn
    const Difference d = compare(buffers, memory, placed ? 6 : 0);
    // Along shared edges, where two facets are equally near, the order in
    // which they come decides a few pixels; scaled facets are also lit from
    // a corner moved by float maths.
    const int allowed = closed || placed ? 30 : 0;
    QVERIFY2(
        d.pixels <= allowed,
        qPrintable(QStringLiteral("%1 pixels differ (worst by %2)").arg(d.pixels).arg(d.worst)));
}

void TestViewBuffers::copiesShareOneBuffer()
{
    const PlateMeshPtr box = PlateMesh::make(makeCentredBox(20));
    QVector<PlacedModel> copies;
    for (const QVector3D &at : {QVector3D(-60, 0, 0), QVector3D(0, 0, 0), QVector3D(60, 0, 0)})
        copies.append(plate->makeModel(box, QString(), QString(), at));
    plate->insert(copies, {});
    add(pyramid(10, 20), QVector3D(0, 60, 0));
    view->setRotation(0, 0);
    const QImage img = frame();

    QCOMPARE(view->meshBufferCount(), 2);
    QCOMPARE(view->glBufferCount(), 4); // corners and triangles of each mesh
    // Each copy is drawn where it stands (top view, one pixel a millimetre
    // at the platform's height, the centre row 240 at y = 0 seen from 500 mm).
    for (int x : {-60, 0, 60}) {
        const QColor c = img.pixelColor(200 + int(x * 500.0f / 480.0f), 240);
        QVERIFY2(c.red() >= 250 && c.blue() < 200, qPrintable(QString::number(x)));
    }
}

void TestViewBuffers::buffersFollowThePlate()
{
    const PlateMeshPtr box = PlateMesh::make(makeCentredBox(20));
    const PlacedModel a = plate->makeModel(box, QString(), QString(), QVector3D(-40, 0, 0));
    const PlacedModel b = plate->makeModel(box, QString(), QString(), QVector3D(40, 0, 0));
    plate->insert({a, b}, {});
    const int other = add(pyramid(10, 20), QVector3D(0, 50, 0));
    frame();
    QCOMPARE(view->meshBufferCount(), 2);

    // A copy leaving keeps the mesh's buffers for the other copy.
    QVector<PlacedModel> removed = plate->remove({a.id()});
    QCOMPARE(view->meshBufferCount(), 2);
    removed += plate->remove({b.id()});
    // The last copy gone, the buffers go at once, without another frame.
    QCOMPARE(view->meshBufferCount(), 1);
    QCOMPARE(view->glBufferCount(), 2);
    plate->remove({other});
    QCOMPARE(view->meshBufferCount(), 0);
    QCOMPARE(view->glBufferCount(), 0);

    // Put back (as undo does), the mesh is uploaded again when drawn.
    plate->insert(removed, {});
    frame();
    QCOMPARE(view->meshBufferCount(), 1);
    plate->clear();
    QCOMPARE(view->meshBufferCount(), 0);
    // Another plate, or none, keeps none of the old plate's buffers.
    add(makeCentredBox(10), QVector3D());
    frame();
    QCOMPARE(view->meshBufferCount(), 1);
    view->setPlate(nullptr);
    QCOMPARE(view->meshBufferCount(), 0);
}

void TestViewBuffers::buffersGoWithTheContext()
{
    add(makeCentredBox(20), QVector3D());
    frame();
    QCOMPARE(view->meshBufferCount(), 1);
    QOpenGLContext *context = view->context()->contextHandle();
    QVERIFY(context);
    // The context's end is announced while it can still free them.
    emit context->aboutToBeDestroyed();
    QCOMPARE(view->meshBufferCount(), 0);
    QCOMPARE(view->glBufferCount(), 0);
}

void TestViewBuffers::bigMeshShownAtOnceThenFromBuffers()
{
    // Big enough to be put into form on the worker thread.
    const QVector<Facet> sphere = makeSphere(100, 200, 60);
    QVERIFY(sphere.size() > 30000);
    add(sphere, QVector3D());
    view->setRotation(-30, 20);
    const QImage first = frame();
    const QColor centre = first.pixelColor(200, 200);
    QVERIFY2(centre.red() >= 200 && centre.blue() < 200, qPrintable(centre.name()));
    // The view repaints by itself once the buffers can be used.
    QTRY_COMPARE(view->glBufferCount(), 2);
    const Difference d = compare(first, frame(), 0);
    QVERIFY2(d.pixels <= 30, qPrintable(QString::number(d.pixels)));
}

ZELT_TEST_MAIN(TestViewBuffers)
#include "tst_viewbuffers.moc"
