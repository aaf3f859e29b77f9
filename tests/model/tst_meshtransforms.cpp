/*
 * Checks how StlContainor turns, scales and moves a mesh, using a 10 x 20 x 30 box whose unequal
 * sides show in the extents which axis went where. Each test builds its own container, and those
 * that need a mesh load the box, which leaves it centred on X and Y with its lowest point at zero.
 * They then apply a transform and compare extents, normals and the separate offset field. Captured
 * log lines tell whether the mesh was normalized again, which rotate does and scale does not.
 */
#include "support/testmain.h"
#include "stlcontainor.h"
#include "stltestutil.h"

#include <QtTest>

#include <cmath>

using namespace stltest;

class TestMeshTransforms : public QObject
{
    Q_OBJECT

private slots:
    void rotateAboutX();
    void rotateNothing();
    void rotateOrder_data();
    void rotateOrder();
    void rotateTurnsNormals();
    void scaleDoubles();
    void scaleMirrors();
    void translateOffsetOnly();
    void translateEmpty();
    void translateVertices();

private:
    // A normalized box of the given size, as a load leaves it.
    static void loadBox(StlContainor &c, const QVector3D &size)
    {
        // This capture covers the load alone; it is gone before a test starts its own.
        LogCapture log;
        QCOMPARE(load(c, binaryStl(box(QVector3D(), size))), 12);
    }
    static void verifyNormalized(const StlContainor &c)
    {
        const Extent e = extent(c);
        // The tolerance applies to the sum of both ends, so the centre itself may lie up to 0.05
        // off zero.
        QVERIFY(std::fabs(e.min.x() + e.max.x()) <= 0.1f);
        QVERIFY(std::fabs(e.min.y() + e.max.y()) <= 0.1f);
        // The fuzzy float compare is relative, so against zero only zero itself passes.
        QCOMPARE(e.min.z(), 0.0f);
    }
};

void TestMeshTransforms::rotateAboutX()
{
    StlContainor c;
    loadBox(c, QVector3D(10, 20, 30));
    // A non-zero offset, set after loading, shows that the turn and the normalizing after it leave
    // this field alone.
    c.offset = QVector3D(4, 5, 6);
    LogCapture log;
    c.rotate(90, 0, 0);
    QVERIFY(near(extent(c).size(), QVector3D(10, 30, 20)));
    verifyNormalized(c);
    QCOMPARE(c.offset, QVector3D(4, 5, 6));
    QVERIFY(log.contains("StlContainor::normalize() : offset="));
}

void TestMeshTransforms::rotateNothing()
{
    StlContainor c;
    loadBox(c, QVector3D(10, 20, 30));
    // The implicitly shared copy keeps the old facets, since changing c.facets detaches it.
    const QVector<Facet> before = c.facets;
    LogCapture log;
    c.rotate(0, 0, 0);
    QVERIFY(log.lines().contains("StlContainor::normalize() : offset= QVector3D(0, 0, 0)"));
    for (int i = 0; i < before.size(); ++i) {
        // Vectors compare exactly here, so a turn by zero degrees must not bring in even rounding
        // errors.
        QCOMPARE(c.facets[i].normal, before[i].normal);
        for (int k = 0; k < 3; ++k)
            QCOMPARE(c.facets[i].vertices[k], before[i].vertices[k]);
    }
}

// The combined rotation turns about Z first, then Y, then X.
void TestMeshTransforms::rotateOrder_data()
{
    QTest::addColumn<QVector3D>("angles");
    QTest::addColumn<QVector3D>("size");
    // A quarter turn about one axis swaps the extents along the other two.
    QTest::newRow("x") << QVector3D(90, 0, 0) << QVector3D(10, 30, 20);
    QTest::newRow("y") << QVector3D(0, 90, 0) << QVector3D(30, 20, 10);
    QTest::newRow("z") << QVector3D(0, 0, 90) << QVector3D(20, 10, 30);
    // Y first (30, 20, 10), then X: (30, 10, 20). X first would give (20, 30, 10).
    QTest::newRow("x and y") << QVector3D(90, 90, 0) << QVector3D(30, 10, 20);
    // Z first (20, 10, 30), then Y: (30, 10, 20).
    QTest::newRow("y and z") << QVector3D(0, 90, 90) << QVector3D(30, 10, 20);
    // Z (20, 10, 30), Y (30, 10, 20), X (30, 20, 10).
    QTest::newRow("all three") << QVector3D(90, 90, 90) << QVector3D(30, 20, 10);
}

void TestMeshTransforms::rotateOrder()
{
    QFETCH(QVector3D, angles);
    QFETCH(QVector3D, size);
    StlContainor c;
    loadBox(c, QVector3D(10, 20, 30));
    LogCapture log;
    c.rotate(angles.x(), angles.y(), angles.z());
    QVERIFY2(near(extent(c).size(), size, 1e-3f),
             qPrintable(QString("%1 %2 %3")
                            .arg(extent(c).size().x())
                            .arg(extent(c).size().y())
                            .arg(extent(c).size().z())));
    verifyNormalized(c);
}

void TestMeshTransforms::rotateTurnsNormals()
{
    StlContainor c;
    loadBox(c, QVector3D(10, 20, 30));
    // Facets 2 and 3 form the top face.
    QVERIFY(near(c.facets[2].normal, QVector3D(0, 0, 1)));
    LogCapture log;
    c.rotate(90, 0, 0);
    // Index 2 still means the top face because rotate keeps the facet order.
    QVERIFY(near(c.facets[2].normal, QVector3D(0, -1, 0)));
    // A point turned about X by +90 degrees: (x, y, z) -> (x, -z, y).
    c.rotate(0, 0, 90);
    // About Z, (x, y, z) -> (-y, x, z), so (0, -1, 0) becomes (1, 0, 0).
    QVERIFY(near(c.facets[2].normal, QVector3D(1, 0, 0)));
}

void TestMeshTransforms::scaleDoubles()
{
    StlContainor c;
    loadBox(c, QVector3D(10, 20, 30));
    const QVector3D normal = c.facets[0].normal;
    c.offset = QVector3D(1, 1, 0);
    LogCapture log;
    c.scale(2, 2, 2);
    QVERIFY(near(extent(c).size(), QVector3D(20, 40, 60)));
    // Scaling about the origin keeps a centred box centred and its base at zero, without
    // normalizing again.
    verifyNormalized(c);
    QCOMPARE(c.facets[0].normal, normal);
    QCOMPARE(c.offset, QVector3D(1, 1, 0));
    QVERIFY(log.lines().isEmpty());
}

void TestMeshTransforms::scaleMirrors()
{
    StlContainor c;
    loadBox(c, QVector3D(10, 20, 30));
    LogCapture log;
    c.scale(1, 1, -1);
    const Extent e = extent(c);
    // Z ran from 0 to 30 and now runs from -30 to 0: the mirrored box is left hanging below the
    // platform.
    QCOMPARE(e.max.z(), 0.0f);
    QCOMPARE(e.min.z(), -30.0f);
    QVERIFY(log.lines().isEmpty());
}

void TestMeshTransforms::translateOffsetOnly()
{
    StlContainor c;
    loadBox(c, QVector3D(10, 20, 30));
    const QByteArray before = save(c);
    c.translate(5, 0, 0, false);
    QCOMPARE(c.offset, QVector3D(5, 0, 0));
    c.translate(10, 10, 5, false);
    QCOMPARE(c.offset, QVector3D(15, 10, 5));
    // The first save was made with a zero offset and this one with (15, 10, 5), so the offset does
    // not reach the saved bytes.
    QCOMPARE(save(c), before);
}

// Without facets both modes do nothing: even the offset, which a loaded mesh would have changed,
// stays as set.
void TestMeshTransforms::translateEmpty()
{
    StlContainor c;
    c.offset = QVector3D(1, 2, 3);
    c.translate(5, 6, 7, false);
    QCOMPARE(c.offset, QVector3D(1, 2, 3));
    c.translate(5, 6, 7, true);
    QCOMPARE(c.offset, QVector3D(1, 2, 3));
    QVERIFY(c.facets.isEmpty());
}

void TestMeshTransforms::translateVertices()
{
    StlContainor c;
    loadBox(c, QVector3D(10, 20, 30));
    const Extent before = extent(c);
    const QVector3D normal = c.facets[5].normal;
    c.translate(1, -2, 3, true);
    const Extent after = extent(c);
    QCOMPARE(after.min, before.min + QVector3D(1, -2, 3));
    QCOMPARE(after.max, before.max + QVector3D(1, -2, 3));
    // With the flag true the move goes into the vertices and not into the offset, so it is not
    // counted twice.
    QCOMPARE(c.offset, QVector3D());
    QCOMPARE(c.facets[5].normal, normal);
}

ZELT_TEST_GUILESS_MAIN(TestMeshTransforms)
#include "tst_meshtransforms.moc"
