#include <QtTest>

#include "meshcheck.h"
#include "meshsimplify.h"
#include "support/meshfaults.h"
#include "support/testmain.h"

using namespace zelttest;

namespace {

// Distance from p to triangle abc by brute force over a fine sampling of
// the triangle (independent of the closest-point code).
double sampledDistance(const QVector3D &p, const Facet &f)
{
    double best = 1e30;
    const int n = 24;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; i + j <= n; ++j) {
            const float u = float(i) / n, v = float(j) / n;
            const QVector3D q = f.vertices[0] + u * (f.vertices[1] - f.vertices[0])
                + v * (f.vertices[2] - f.vertices[0]);
            best = std::min(best, double((p - q).length()));
        }
    return best;
}

} // namespace

class TestMeshSimplify : public QObject
{
    Q_OBJECT

private slots:
    void tenPercentKeepsTheShape();
    void deviationIsMeasured();
    void withinAGivenDeviation();
    void largeTrianglesAcrossTheBox();
};

void TestMeshSimplify::tenPercentKeepsTheShape()
{
    const FacetArray sphere = makeSphere(100, 200, 25);
    FacetArray out;
    SimplifyReport report;
    QVERIFY(simplifyMesh(sphere, 0.1, 0, &out, &report));
    QCOMPARE(report.facetsBefore, sphere.size());
    QCOMPARE(report.facetsAfter, out.size());
    QVERIFY(out.size() <= sphere.size() / 10 + 2);
    QVERIFY(out.size() > sphere.size() / 20);
    const double diagonal = std::sqrt(3.0) * 50;
    QVERIFY2(report.deviation <= 0.005 * diagonal, qPrintable(QString::number(report.deviation)));
    QVERIFY(checkMesh(out).closed());
    // Every corner left is a corner of the sphere: the simplified mesh lies
    // inside it, so its volume is a little smaller.
    QVERIFY(signedVolume(out) < signedVolume(sphere));
    QVERIFY(signedVolume(out) > 0.97 * signedVolume(sphere));
}

void TestMeshSimplify::deviationIsMeasured()
{
    const FacetArray sphere = makeSphere(16, 24, 10);
    FacetArray out;
    SimplifyReport report;
    QVERIFY(simplifyMesh(sphere, 0.25, 0, &out, &report));
    double worst = 0;
    for (const Facet &f : sphere)
        for (const QVector3D &p : f.vertices) {
            double best = 1e30;
            for (const Facet &g : out)
                best = std::min(best, sampledDistance(p, g));
            worst = std::max(worst, best);
        }
    QVERIFY(worst > 0);
    // The sampling finds points no nearer than the true closest point.
    QVERIFY2(report.deviation <= worst + 1e-6 && report.deviation > worst * 0.95,
             qPrintable(QStringLiteral("%1 %2").arg(report.deviation).arg(worst)));
}

void TestMeshSimplify::withinAGivenDeviation()
{
    const FacetArray sphere = makeSphere(60, 90, 25);
    FacetArray out;
    SimplifyReport report;
    QVERIFY(simplifyMesh(sphere, 1, 0.2, &out, &report));
    QVERIFY(report.facetsAfter < report.facetsBefore / 2);
    QVERIFY2(report.deviation <= 0.2, qPrintable(QString::number(report.deviation)));
}

void TestMeshSimplify::largeTrianglesAcrossTheBox()
{
    // Many small triangles and a few that cross the whole box diagonally:
    // the grid must not file the large ones in every cell.
    FacetArray target = makeSphere(60, 90, 25);
    FacetArray from = target;
    for (int i = 0; i < 200; ++i) {
        const float t = float(i) / 200;
        target.append(makeFacet(QVector3D(-25, -25, t), QVector3D(25, 25, 50 - t),
                                QVector3D(25, -25 + t, 25)));
    }
    // The corners of the sphere lie on the target's own sphere.
    QCOMPARE(largestDeviation(from, target), 0.0);
}

ZELT_TEST_GUILESS_MAIN(TestMeshSimplify)
#include "tst_meshsimplify.moc"
