/*
 * Damages meshes in known ways, by taking out, turning or shifting facets, and checks that
 * repairMesh mends them. The RepairReport holds a check from before and after along with counts of
 * the holes filled and facets flipped, which the tests compare with the damage done. Signed volume
 * settles what a closed surface alone cannot show: whether each wall faces the right way. When
 * nothing usable is left, the repair has to fail and leave the output alone.
 */
#include <QtTest>

#include "meshcheck.h"
#include "meshrepair.h"
#include "support/meshfaults.h"
#include "support/testmain.h"

using namespace zelttest;

class TestMeshRepair : public QObject
{
    Q_OBJECT

private slots:
    void repairsToClosed_data();
    void repairsToClosed();
    void sphereWithHolesAndTurnedFacets();
    void everyShellFacesOutward();
    void hollowKeepsItsInnerWall();
    void sheetStaysWithoutVolume();
    void allDegenerateGivesNothing();
};

void TestMeshRepair::repairsToClosed_data()
{
    QTest::addColumn<QVector<Facet>>("facets");
    QTest::addColumn<int>("holesFilled");
    QTest::addColumn<int>("flipped");
    const QVector<Facet> cube = makeBox(QVector3D(0, 0, 0), QVector3D(20, 20, 20));
    QTest::newRow("one facet gone") << withoutFacets(cube, {5}) << 1 << 0;
    // Facets 0 and 2 do not share an edge, so they leave two separate holes. Two neighbours would
    // leave one larger hole.
    QTest::newRow("two facets apart gone") << withoutFacets(cube, {0, 2}) << 2 << 0;
    // Every second of the 12 facets is turned, so 6 have to be turned back.
    QTest::newRow("half turned") << withTurned(cube, 2) << 0 << 6;
    // All facets agree with each other here, so comparing neighbours finds nothing wrong. Only the
    // negative volume gives the fault away.
    QTest::newRow("inside out") << withTurned(cube, 1) << 0 << 12;
    // A corner moved by far less than any edge: welded back.
    QVector<Facet> shaken = cube;
    // Only one facet's copy of the corner moves, by 0.0001 mm against edges of 20 mm, so its edges
    // no longer match those of its neighbours until the corners are welded.
    shaken[3].vertices[0] += QVector3D(1e-4f, 0, 0);
    QTest::newRow("near corners") << shaken << 0 << 0;
}

void TestMeshRepair::repairsToClosed()
{
    QFETCH(QVector<Facet>, facets);
    QFETCH(int, holesFilled);
    QFETCH(int, flipped);
    FacetArray out;
    RepairReport report;
    QVERIFY(repairMesh(facets, &out, &report));
    QVERIFY(report.before.anyFault());
    QVERIFY(report.after.closed());
    // The report has to describe the mesh actually handed out, so a fresh check of it must give
    // the same result.
    QCOMPARE(checkMesh(out), report.after);
    QCOMPARE(report.holesFilled, holesFilled);
    QCOMPARE(report.facetsFlipped, flipped);
    QVERIFY(report.changedAnything());
    // The cube's volume, computed here, within 0.1 %.
    QVERIFY(std::fabs(signedVolume(out) - 8000.0) < 8.0);
    // Turning a facet reverses its winding, so a normal kept from the input would point the wrong
    // way.
    for (const Facet &f : out)
        QCOMPARE(f.normal, cornerNormal(f.vertices[0], f.vertices[1], f.vertices[2]));
}

void TestMeshRepair::sphereWithHolesAndTurnedFacets()
{
    const QVector<Facet> sphere = makeSphere(60, 80, 25);
    const double volume = signedVolume(FacetArray(sphere));
    QVector<int> drop;
    // The dropped facets lie 900 apart in the list (400, 1300, up to 8500), which keeps the ten
    // holes separate.
    for (int i = 0; i < 10; ++i)
        drop << 400 + i * 900;
    const QVector<Facet> broken = withTurned(withoutFacets(sphere, drop), 10, 3);
    const MeshCheck before = checkMesh(broken);
    QCOMPARE(before.holes, 10);
    // About one facet in ten is turned, so asking for more than one in twenty leaves room for
    // facets that the check counts differently.
    QVERIFY(before.flippedFacets > broken.size() / 20);
    FacetArray out;
    RepairReport report;
    QVERIFY(repairMesh(broken, &out, &report));
    QVERIFY(report.after.closed());
    QCOMPARE(report.holesFilled, 10);
    QVERIFY(std::fabs(signedVolume(out) - volume) < volume * 1e-3);
}

void TestMeshRepair::everyShellFacesOutward()
{
    // One shell right, one inside out, and each consistent in itself.
    const QVector<Facet> facets
        = joined(makeBox(QVector3D(0, 0, 0), QVector3D(10, 10, 10)),
                 withTurned(makeBox(QVector3D(20, 0, 0), QVector3D(30, 10, 10)), 1));
    FacetArray out;
    RepairReport report;
    QVERIFY(repairMesh(facets, &out, &report));
    // Only the 12 facets of the second box may be turned; the first is already right.
    QCOMPARE(report.facetsFlipped, 12);
    QVERIFY(report.after.closed());
    QCOMPARE(report.after.shells, 2);
    std::vector<std::uint32_t> labels;
    QCOMPARE(shellLabels(out, &labels), 2);
    // Volumes are added up per shell, using each facet's label as the index. Each box has to give
    // +1000 by itself, where a shell still inside out would give -1000.
    double shell[2] = {0, 0};
    for (int i = 0; i < out.size(); ++i)
        shell[labels[std::size_t(i)]] += signedVolume(out.data() + i, out.data() + i + 1);
    QVERIFY(std::fabs(shell[0] - 1000) < 1e-3);
    QVERIFY(std::fabs(shell[1] - 1000) < 1e-3);
}

void TestMeshRepair::hollowKeepsItsInnerWall()
{
    // A box with a hollow, a facet of its outside missing: the inner wall
    // faces into the hollow and must stay so, or the hollow would fill.
    const QVector<Facet> hollow = hollowBox(QVector3D(0, 0, 0), QVector3D(30, 30, 30), 5);
    // The same output is used for both repairs below, so the second has to replace what the first
    // one left in it.
    FacetArray out;
    RepairReport report;
    QVERIFY(repairMesh(withoutFacets(hollow, {4}), &out, &report));
    QVERIFY(report.after.closed());
    QCOMPARE(report.after.shells, 2);
    QVERIFY2(std::fabs(signedVolume(out) - (27000.0 - 8000.0)) < 1,
             qPrintable(QString::number(signedVolume(out))));
    // Turned inside out whole, both walls come back the right way.
    QVERIFY(repairMesh(withTurned(withoutFacets(hollow, {4}), 1), &out, &report));
    // Outer minus inner is 27000 - 8000 = 19000. An inner wall turned outward would add its volume
    // and give 35000.
    QVERIFY(std::fabs(signedVolume(out) - 19000.0) < 1);
}

void TestMeshRepair::sheetStaysWithoutVolume()
{
    // Filling the sheet's outline closes it, but nothing is enclosed: the
    // repaired mesh must not pass for a printable solid.
    FacetArray out;
    RepairReport report;
    // Both outcomes are accepted: the repair may refuse the sheet, or return a mesh that is
    // reported as flat and not closed.
    if (repairMesh(makeFacets(square()), &out, &report)) {
        QVERIFY(!report.after.closed());
        QVERIFY(report.after.flat());
    }
}

void TestMeshRepair::allDegenerateGivesNothing()
{
    const QVector3D p(1, 2, 3), q(4, 5, 6);
    FacetArray out;
    // The output starts with one facet in it, so that clearing it on failure would show up as a
    // change.
    out.append(makeFacet(p, p, p));
    const FacetArray before = out;
    RepairReport report;
    QVERIFY(!repairMesh(QVector<Facet> {makeFacet(p, p, q), makeFacet(q, q, p)}, &out, &report));
    QCOMPARE(out, before);
}

ZELT_TEST_GUILESS_MAIN(TestMeshRepair)
#include "tst_meshrepair.moc"
