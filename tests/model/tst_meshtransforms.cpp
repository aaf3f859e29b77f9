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
    void scaleKeepsFacesOutward_data();
    void scaleKeepsFacesOutward();
    void putOnPlatformAfterMirror();
    void translateOffsetOnly();
    void translateEmpty();
    void translateVertices();

private:
    // A normalized box of the given size, as a load leaves it.
    static void loadBox(StlContainor &c, const QVector3D &size)
    {
        LogCapture log;
        QCOMPARE(load(c, binaryStl(box(QVector3D(), size))), 12);
    }
    static void verifyNormalized(const StlContainor &c)
    {
        const Extent e = extent(c);
        QVERIFY(std::fabs(e.min.x() + e.max.x()) <= 0.1f);
        QVERIFY(std::fabs(e.min.y() + e.max.y()) <= 0.1f);
        QCOMPARE(e.min.z(), 0.0f);
    }
};

void TestMeshTransforms::rotateAboutX()
{
    StlContainor c;
    loadBox(c, QVector3D(10, 20, 30));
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
    const QVector<Facet> before = c.facets;
    LogCapture log;
    c.rotate(0, 0, 0);
    QVERIFY(log.lines().contains("StlContainor::normalize() : offset= QVector3D(0, 0, 0)"));
    for (int i = 0; i < before.size(); ++i) {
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
    QVERIFY(near(c.facets[2].normal, QVector3D(0, -1, 0)));
    // A point turned about X by +90 degrees: (x, y, z) -> (x, -z, y).
    c.rotate(0, 0, 90);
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
    QCOMPARE(e.max.z(), 0.0f);
    QCOMPARE(e.min.z(), -30.0f);
    QVERIFY(log.lines().isEmpty());
}

// Mirrors (an odd number of negative factors) reverse each triangle, and
// every scale leaves normals that match the triangles: the mesh keeps
// facing outward, whatever the factors.
void TestMeshTransforms::scaleKeepsFacesOutward_data()
{
    QTest::addColumn<QVector3D>("factors");
    QTest::newRow("mirror Z") << QVector3D(1, 1, -1);
    QTest::newRow("mirror X") << QVector3D(-1, 1, 1);
    QTest::newRow("mirror X and Y (a turn)") << QVector3D(-1, -1, 1);
    QTest::newRow("mirror all three") << QVector3D(-2, -2, -2);
    QTest::newRow("non-uniform") << QVector3D(1, 10, 1);
    QTest::newRow("non-uniform mirror") << QVector3D(0.5f, -3, 2);
}

void TestMeshTransforms::scaleKeepsFacesOutward()
{
    QFETCH(QVector3D, factors);
    StlContainor c;
    // A wedge, so that its slanted faces turn under a non-uniform scale.
    QVector<Tri> wedge;
    const QVector3D p[6] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 1}, {10, 0, 1}, {0, 10, 1}};
    const int faces[8][3]
        = {{0, 2, 1}, {3, 4, 5}, {0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}, {2, 0, 3}, {2, 3, 5}};
    for (const auto &f : faces)
        wedge.append(Tri {p[f[0]], p[f[1]], p[f[2]], QVector3D(), 0});
    {
        LogCapture log;
        QCOMPARE(load(c, binaryStl(wedge)), 8);
    }
    c.scale(factors.x(), factors.y(), factors.z());

    double volume = 0;
    for (const Facet &f : c.facets) {
        const QVector3D &a = f.vertices[0], &b = f.vertices[1], &d = f.vertices[2];
        volume += QVector3D::dotProduct(a, QVector3D::crossProduct(b, d)) / 6.0;
        const QVector3D expected = QVector3D::crossProduct(b - a, d - a).normalized();
        QVERIFY2(
            near(f.normal, expected, 1e-5f),
            qPrintable(QString("%1 %2 %3").arg(f.normal.x()).arg(f.normal.y()).arg(f.normal.z())));
    }
    const double expectedVolume = 50.0 * std::fabs(double(factors.x()) * factors.y() * factors.z());
    QVERIFY2(std::fabs(volume - expectedVolume) < 1e-3 * expectedVolume,
             qPrintable(QString::number(volume)));

    // Saved and read again, the file says the same.
    StlContainor reread;
    LogCapture log;
    QCOMPARE(load(reread, save(c)), 8);
    for (int i = 0; i < 8; ++i)
        QVERIFY(near(reread.facets[i].normal, c.facets[i].normal, 1e-5f));
}

// "Put on platform" after a Z mirror stands the model on the platform again.
void TestMeshTransforms::putOnPlatformAfterMirror()
{
    StlContainor c;
    loadBox(c, QVector3D(10, 20, 30));
    c.scale(1, 1, -1);
    c.offset = QVector3D(4, 5, 6);
    const quint64 revision = c.revision();
    c.putOnPlatform();
    const Extent e = extent(c);
    QCOMPARE(e.min.z(), 0.0f);
    QCOMPARE(e.max.z(), 30.0f);
    QCOMPARE(c.offset, QVector3D(4, 5, 0));
    QVERIFY(c.revision() != revision);

    // A model already on the platform only loses its Z placement.
    const QVector<Facet> before = c.facets;
    c.offset = QVector3D(1, 2, 3);
    c.putOnPlatform();
    QCOMPARE(c.offset, QVector3D(1, 2, 0));
    QCOMPARE(c.facets.first().vertices[0], before.first().vertices[0]);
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
    QCOMPARE(save(c), before);
}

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
    QCOMPARE(c.offset, QVector3D());
    QCOMPARE(c.facets[5].normal, normal);
}

ZELT_TEST_GUILESS_MAIN(TestMeshTransforms)
#include "tst_meshtransforms.moc"
