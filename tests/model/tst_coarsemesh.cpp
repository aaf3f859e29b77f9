#include "support/facets.h"
#include "support/testmain.h"
#include "coarsemesh.h"
#include "stlcontainor.h"

#include <QtMath>
#include <QtTest>

#include <cmath>

// The coarse version of a big mesh: its size, its shape, and how it follows
// the mesh through loads and edits.
namespace {

void silent(QtMsgType, const QMessageLogContext &, const QString &) { }

void bounds(const FacetArray &facets, QVector3D *lo, QVector3D *hi)
{
    *lo = *hi = facets.first().vertices[0];
    for (const Facet &f : facets) {
        for (const QVector3D &v : f.vertices) {
            for (int k = 0; k < 3; ++k) {
                (*lo)[k] = std::min((*lo)[k], v[k]);
                (*hi)[k] = std::max((*hi)[k], v[k]);
            }
        }
    }
}

} // namespace

class TestCoarseMesh : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qInstallMessageHandler(silent); }

    void keepsTheShapeInFewerFacets_data();
    void keepsTheShapeInFewerFacets();
    void smallMeshesHaveNone();
    void followsTheMeshThroughEdits_data();
    void followsTheMeshThroughEdits();
    void newMeshDropsTheOldVersion();
};

void TestCoarseMesh::keepsTheShapeInFewerFacets_data()
{
    QTest::addColumn<bool>("loose");
    QTest::newRow("closed surface") << false;
    // triangles sharing no corner: only clustering can thin them
    QTest::newRow("loose triangles") << true;
}

void TestCoarseMesh::keepsTheShapeInFewerFacets()
{
    QFETCH(bool, loose);
    const float r = 30;
    FacetArray mesh = makeSphere(100, 200, r); // 39,800 facets
    if (loose) {
        for (int i = 0; i < mesh.size(); ++i) {
            for (QVector3D &v : mesh[i].vertices)
                v += QVector3D(0, 0, 1e-4f * float(i % 3)); // corners no longer identical
        }
    }
    const int target = 2000;
    const FacetArray coarse = CoarseMesh::simplify(mesh, target);
    QVERIFY2(coarse.size() > target / 20 && coarse.size() <= target,
             qPrintable(QString::number(coarse.size())));

    // Same outline: the box matches and every corner stays on the surface.
    QVector3D lo, hi, clo, chi;
    bounds(mesh, &lo, &hi);
    bounds(coarse, &clo, &chi);
    for (int k = 0; k < 3; ++k) {
        QVERIFY2(std::fabs(clo[k] - lo[k]) < 0.05f * 2 * r, qPrintable(QString::number(clo[k])));
        QVERIFY2(std::fabs(chi[k] - hi[k]) < 0.05f * 2 * r, qPrintable(QString::number(chi[k])));
    }
    const QVector3D centre(0, 0, r);
    int outward = 0;
    for (const Facet &f : coarse) {
        for (const QVector3D &v : f.vertices)
            QVERIFY2(std::fabs((v - centre).length() - r) < 0.05f * r,
                     qPrintable(QString::number((v - centre).length())));
        const QVector3D middle = (f.vertices[0] + f.vertices[1] + f.vertices[2]) / 3;
        QVERIFY(qFuzzyCompare(f.normal.length(), 1.0f) || f.normal.isNull());
        // normals as a loaded facet gets them: from the corners' winding
        if (QVector3D::dotProduct(f.normal, middle - centre) > 0)
            ++outward;
    }
    if (!loose)
        QCOMPARE(outward, coarse.size());
    else
        QVERIFY(outward > coarse.size() * 9 / 10);
}

void TestCoarseMesh::smallMeshesHaveNone()
{
    const FacetArray mesh = makeSphere(10, 20, 5);
    QVERIFY(CoarseMesh::simplify(mesh, mesh.size()).isEmpty());
    CoarseMesh coarse;
    coarse.setTarget(mesh.size());
    coarse.follow(mesh);
    QVERIFY(!coarse.building());
    QVERIFY(!coarse.ready(mesh));
}

void TestCoarseMesh::followsTheMeshThroughEdits_data()
{
    QTest::addColumn<bool>("duringBuild");
    QTest::newRow("edits after the build") << false;
    QTest::newRow("edits while it builds") << true;
}

// The container's edits reach the coarse version, also while it is being
// built; it then matches a coarse version built from the edited mesh.
void TestCoarseMesh::followsTheMeshThroughEdits()
{
    QFETCH(bool, duringBuild);
    StlContainor c;
    c.facets = makeSphere(60, 120, 20);
    c.coarseMesh().setTarget(1000);
    c.coarseMesh().follow(c.facets);
    if (!duringBuild) {
        QVERIFY(c.coarseMesh().waitForBuild(60000));
        QVERIFY(c.coarseMesh().ready(c.facets));
    }

    c.scale(2, 1, 1);
    c.rotate(90, 0, 0); // ends with a normalize: a shift
    c.translate(5, 0, 0, true);
    c.translate(7, 0, 0, false); // offset only

    QVERIFY(c.coarseMesh().waitForBuild(60000));
    const FacetArray *coarse = c.coarseMesh().ready(c.facets);
    QVERIFY(coarse);
    QVector3D lo, hi, clo, chi;
    bounds(c.facets, &lo, &hi);
    bounds(*coarse, &clo, &chi);
    for (int k = 0; k < 3; ++k) {
        QVERIFY2(std::fabs(clo[k] - lo[k]) < 2.0f,
                 qPrintable(QStringLiteral("%1 %2").arg(clo[k]).arg(lo[k])));
        QVERIFY2(std::fabs(chi[k] - hi[k]) < 2.0f,
                 qPrintable(QStringLiteral("%1 %2").arg(chi[k]).arg(hi[k])));
    }
    // rotated 90 degrees about X: the model's long axis (X, 80 mm) stays, Y and Z swap
    QVERIFY(chi.x() - clo.x() > 75);
    QVERIFY(chi.z() - clo.z() < 45);
}

void TestCoarseMesh::newMeshDropsTheOldVersion()
{
    StlContainor c;
    c.facets = makeSphere(60, 120, 20);
    c.coarseMesh().setTarget(1000);
    c.coarseMesh().follow(c.facets);
    QVERIFY(c.coarseMesh().waitForBuild(60000));
    QVERIFY(c.coarseMesh().ready(c.facets));

    // another mesh (a load, an assignment) is not drawn from the old version
    c.facets = makeSphere(60, 120, 10);
    QVERIFY(!c.coarseMesh().ready(c.facets));
    c.coarseMesh().follow(c.facets);
    QVERIFY(c.coarseMesh().waitForBuild(60000));
    const FacetArray *coarse = c.coarseMesh().ready(c.facets);
    QVERIFY(coarse);
    QVector3D lo, hi;
    bounds(*coarse, &lo, &hi);
    QVERIFY(hi.z() < 21);

    c.facets.clear();
    c.coarseMesh().follow(c.facets);
    QVERIFY(!c.coarseMesh().ready(c.facets));
}

ZELT_TEST_GUILESS_MAIN(TestCoarseMesh)
#include "tst_coarsemesh.moc"
