/*
 * Checks the counts and verdicts of a mesh checker against meshes whose defects were worked out by
 * hand. A table of small shapes goes through one comparison routine that Qt Test runs once per
 * row. The other tests build their own meshes and look at what a table of counts cannot show: the
 * coordinates of open edges, signed zeros, large inputs, the vertex weld and the order of shell
 * labels.
 */
#include <QtTest>

#include "meshcheck.h"
#include "support/meshfaults.h"
#include "support/testmain.h"

using namespace zelttest;

// Rows fill this by position, six counts and then three verdicts. Reordering the members would
// still compile but change what the rows expect.
struct Expected
{
    int degenerate, open, holes, nonManifold, flipped, shells;
    bool closed, flat, insideOut;
};
// Lets the struct be a column type in the test table.
Q_DECLARE_METATYPE(Expected)

class TestMeshCheck : public QObject
{
    Q_OBJECT

private slots:
    void counts_data();
    void counts();
    void openEdgesAreTheHolesEdges();
    void signedZeroIsOneCoordinate();
    void manyShells();
    void weldOfALargeMesh();
    void shellLabelsFollowFacetOrder();
};

void TestMeshCheck::counts_data()
{
    QTest::addColumn<QVector<Facet>>("facets");
    QTest::addColumn<Expected>("want");
    const QVector<Facet> cube = makeBox(QVector3D(0, 0, 0), QVector3D(20, 20, 20));
    QTest::newRow("closed cube") << cube << Expected {0, 0, 0, 0, 0, 1, true, false, false};
    // The missing triangle leaves each of its three edges with a single facet: 3 open edges
    // forming one hole.
    QTest::newRow("cube less one facet")
        << withoutFacets(cube, {5}) << Expected {0, 3, 1, 0, 0, 1, false, false, false};
    // The two facets share no edge, so 2 x 3 = 6 edges open up, in two separate holes.
    QTest::newRow("cube less two facets apart")
        << withoutFacets(cube, {0, 2}) << Expected {0, 6, 2, 0, 0, 1, false, false, false};
    // No edge is open here, yet the mesh must not count as closed: neighbouring facets also have
    // to agree on direction.
    QTest::newRow("half the facets turned")
        << withTurned(cube, 2) << Expected {0, 0, 0, 0, 6, 1, false, false, false};
    QTest::newRow("one facet turned")
        << withTurned(cube, 100, 3) << Expected {0, 0, 0, 0, 1, 1, false, false, false};
    // With every facet turned, neighbours still agree, so none is flipped and the mesh stays
    // closed. Only the inside-out verdict changes.
    QTest::newRow("inside out") << withTurned(cube, 1)
                                << Expected {0, 0, 0, 0, 0, 1, true, false, true};
    QTest::newRow("two cubes") << joined(cube, makeBox(QVector3D(30, 0, 0), QVector3D(40, 10, 10)))
                               << Expected {0, 0, 0, 0, 0, 2, true, false, false};
    // Two triangles share the diagonal, which leaves the 4 outer edges open as one hole.
    QTest::newRow("single sheet") << makeFacets(square())
                                  << Expected {0, 4, 1, 0, 0, 1, false, true, false};
    // A sheet and its back: every edge has two facets, but nothing inside.
    QTest::newRow("two-sided sheet")
        << joined(makeFacets(square()), withTurned(makeFacets(square()), 1))
        << Expected {0, 0, 0, 1, 0, 1, false, true, false};
    // Two of the facets below repeat a corner; the third has three distinct corners on one line,
    // so it has no area either. The 3 open edges expected are those of that third facet.
    const QVector3D p(1, 2, 3), q(4, 5, 6);
    QTest::newRow("all degenerate")
        << QVector<Facet> {makeFacet(p, p, q), makeFacet(p, q, q), makeFacet(p, (p + q) / 2, q)}
        << Expected {3, 3, 1, 0, 0, 1, false, true, false};
    // A third facet on one edge of a closed cube.
    QVector<Facet> fin = cube;
    // The edge shared with the cube now has three facets and is the one non-manifold edge; the
    // fin's other two edges are open.
    fin.append(makeFacet(QVector3D(0, 0, 0), QVector3D(20, 0, 0), QVector3D(10, -10, 0)));
    QTest::newRow("fin on an edge") << fin << Expected {0, 2, 1, 1, 0, 1, false, false, false};
    QTest::newRow("empty") << QVector<Facet>() << Expected {0, 0, 0, 0, 0, 0, false, true, false};
}

void TestMeshCheck::counts()
{
    QFETCH(QVector<Facet>, facets);
    QFETCH(Expected, want);
    const MeshCheck c = checkMesh(facets);
    QCOMPARE(c.facets, facets.size());
    QCOMPARE(c.degenerateFacets, want.degenerate);
    QCOMPARE(c.openEdges, want.open);
    QCOMPARE(c.holes, want.holes);
    QCOMPARE(c.nonManifoldEdges, want.nonManifold);
    QCOMPARE(c.flippedFacets, want.flipped);
    QCOMPARE(c.shells, want.shells);
    QCOMPARE(c.closed(), want.closed);
    QCOMPARE(c.flat(), want.flat);
    QCOMPARE(c.insideOut(), want.insideOut);
    // Magnitudes are compared, so the sign that facet direction gives a volume does not matter
    // here.
    QVERIFY(std::fabs(std::fabs(c.volume) - std::fabs(signedVolume(FacetArray(facets)))) < 1e-6);
}

void TestMeshCheck::openEdgesAreTheHolesEdges()
{
    const QVector<Facet> cube = makeBox(QVector3D(0, 0, 0), QVector3D(20, 20, 20));
    std::vector<QVector3D> points;
    checkMesh(withoutFacets(cube, {7}), &points);
    // Points come in pairs, two ends per open edge: 3 edges give 6 points.
    QCOMPARE(int(points.size()), 6);
    // Each open edge joins two corners of the facet taken out.
    const Facet &gone = cube.at(7);
    for (const QVector3D &p : points)
        QVERIFY(p == gone.vertices[0] || p == gone.vertices[1] || p == gone.vertices[2]);
    for (std::size_t i = 0; i < points.size(); i += 2)
        QVERIFY(points[i] != points[i + 1]);
}

void TestMeshCheck::signedZeroIsOneCoordinate()
{
    QVector<Facet> cube = makeBox(QVector3D(-10, -10, 0), QVector3D(10, 10, 20));
    QVector<Facet> box = makeBox(QVector3D(0, 0, 0), QVector3D(10, 10, 10));
    // The same corner written as -0 in some facets.
    for (Facet &f : box)
        for (QVector3D &v : f.vertices)
            if (v.x() == 0 && (&f - box.data()) % 2)
                v.setX(-0.0f);
    // -0 equals 0 but has different bits. Only odd-numbered facets were changed, so matching
    // corners by bits would split those at x = 0 and report open edges.
    QVERIFY(checkMesh(box).closed());
    QVERIFY(checkMesh(cube).closed());
}

void TestMeshCheck::manyShells()
{
    // Fifty thousand separate closed boxes: counted, not refused.
    QVector<Facet> facets;
    facets.reserve(50000 * 12);
    for (int i = 0; i < 50000; ++i) {
        // A grid 250 boxes wide with a step of 2: box 251 starts at (2, 2, 0). Unit boxes leave
        // gaps of 1, so no two share a corner.
        const QVector3D lo(float(i % 250) * 2, float(i / 250) * 2, 0);
        facets += makeBox(lo, lo + QVector3D(1, 1, 1));
    }
    const MeshCheck c = checkMesh(facets);
    QCOMPARE(c.shells, 50000);
    QVERIFY(c.closed());
    QCOMPARE(c.openEdges, 0);
}

void TestMeshCheck::weldOfALargeMesh()
{
    // Large enough to be welded in parts on several threads.
    const int stacks = 300, slices = 500;
    const FacetArray sphere = makeSphere(stacks, slices, 40);
    const WeldedMesh w = weldExact(sphere);
    // A UV sphere: a ring of corners between every two bands, two poles.
    QCOMPARE(int(w.vertices.size()), (stacks - 1) * slices + 2);
    QCOMPARE(int(w.corner.size()), 3 * sphere.size());
    // Nine significant digits tell any two different floats apart, so a repeated string would mean
    // that the weld left a duplicate vertex.
    QSet<QString> distinct;
    for (const QVector3D &v : w.vertices)
        distinct.insert(QStringLiteral("%1 %2 %3")
                            .arg(double(v.x()), 0, 'g', 9)
                            .arg(double(v.y()), 0, 'g', 9)
                            .arg(double(v.z()), 0, 'g', 9));
    QCOMPARE(distinct.size(), int(w.vertices.size()));
    for (int i = 0; i < sphere.size(); ++i)
        for (int k = 0; k < 3; ++k)
            QCOMPARE(w.vertices[w.corner[std::size_t(3 * i + k)]], sphere.at(i).vertices[k]);
    QVERIFY(checkMesh(sphere).closed());
}

void TestMeshCheck::shellLabelsFollowFacetOrder()
{
    const QVector<Facet> a = makeBox(QVector3D(0, 0, 0), QVector3D(1, 1, 1));
    const QVector<Facet> b = makeBox(QVector3D(5, 0, 0), QVector3D(6, 1, 1));
    QVector<Facet> mixed;
    for (int i = 0; i < 12; ++i)
        mixed << b.at(i) << a.at(i);
    // Facets alternate, starting with one from b, so b must get label 0 and a label 1.
    std::vector<std::uint32_t> labels;
    QCOMPARE(shellLabels(mixed, &labels), 2);
    for (int i = 0; i < mixed.size(); ++i)
        QCOMPARE(labels[std::size_t(i)], std::uint32_t(i % 2));
}

ZELT_TEST_GUILESS_MAIN(TestMeshCheck)
#include "tst_meshcheck.moc"
