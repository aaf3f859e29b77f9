/*
 * Cuts meshes with cutMesh along a plane across one axis and examines the two parts it returns,
 * below and above, along with the caps that close their cut faces. The parts are judged by
 * checkMesh for open edges and by signedVolume for their content, which has to add up to that of
 * the whole mesh. A plane that would leave one side empty has to be refused with the output
 * untouched, while an open mesh is cut but flagged.
 */
#include <QtTest>

#include "meshcheck.h"
#include "meshcut.h"
#include "support/meshfaults.h"
#include "support/testmain.h"

using namespace zelttest;

class TestMeshCut : public QObject
{
    Q_OBJECT

private slots:
    void closedPartsKeepTheVolume_data();
    void closedPartsKeepTheVolume();
    void ringShapedCutFace();
    void boxCutAtTypedPlace();
    void planeThatMissesIsRefused_data();
    void planeThatMissesIsRefused();
    void openMeshCutsWithOpenCaps();
};

// The axis travels as an int and is cast back in the test. The row on corners works out to 20 - 20
// * cos 72 = 13.82 mm, where the plane meets existing corners and not just edges.
void TestMeshCut::closedPartsKeepTheVolume_data()
{
    QTest::addColumn<int>("axis");
    QTest::addColumn<double>("position");
    // The sphere of radius 20 stands on the platform: centre at (0, 0, 20).
    QTest::newRow("z through the middle") << int(MeshCut::Z) << 20.0;
    QTest::newRow("z near the top") << int(MeshCut::Z) << 37.3;
    // A height that runs through a ring of the sphere's own corners.
    QTest::newRow("z on corners") << int(MeshCut::Z) << 20.0 - 20.0 * std::cos(M_PI * 12 / 30);
    QTest::newRow("x off centre") << int(MeshCut::X) << -7.25;
    QTest::newRow("y off centre") << int(MeshCut::Y) << 11.0;
}

void TestMeshCut::closedPartsKeepTheVolume()
{
    QFETCH(int, axis);
    QFETCH(double, position);
    const FacetArray sphere = makeSphere(30, 48, 20);
    const double volume = signedVolume(sphere);
    MeshCut cut;
    QVERIFY(cutMesh(sphere, MeshCut::Axis(axis), position, &cut));
    QVERIFY(!cut.capsOpen);
    QVERIFY(cut.capFacets > 0);
    const MeshCheck below = checkMesh(cut.below), above = checkMesh(cut.above);
    QVERIFY2(below.closed(), qPrintable(QString::number(below.openEdges)));
    QVERIFY2(above.closed(), qPrintable(QString::number(above.openEdges)));
    QVERIFY(signedVolume(cut.below) > 0 && signedVolume(cut.above) > 0);
    QVERIFY(std::fabs(signedVolume(cut.below) + signedVolume(cut.above) - volume) < volume * 1e-5);
    // There is no tolerance here: corners made by the cut must get the plane's position itself as
    // a float, as an interpolated value could land just past it. The axis value doubles as the
    // index into the vector.
    for (const Facet &f : cut.below)
        for (const QVector3D &p : f.vertices)
            QVERIFY(p[axis] <= float(position));
    for (const Facet &f : cut.above)
        for (const QVector3D &p : f.vertices)
            QVERIFY(p[axis] >= float(position));
}

void TestMeshCut::ringShapedCutFace()
{
    // The cut face of a hollow box is a square ring: its hole must stay open.
    const FacetArray hollow = hollowBox(QVector3D(0, 0, 0), QVector3D(30, 30, 30), 5);
    MeshCut cut;
    QVERIFY(cutMesh(hollow, MeshCut::Z, 12, &cut));
    QVERIFY(checkMesh(cut.below).closed());
    QVERIFY(checkMesh(cut.above).closed());
    // The hollow runs from 5 to 25 mm.
    QVERIFY(std::fabs(signedVolume(cut.below) - (30.0 * 30 * 12 - 20.0 * 20 * 7)) < 1e-2);
    // Here 16200 - 5200 = 11000, and below the plane 10800 - 2800 = 8000. Together they make
    // 19000, the volume of the whole hollow box. A cap laid across the hole would leave a part
    // that is not closed.
    QVERIFY(std::fabs(signedVolume(cut.above) - (30.0 * 30 * 18 - 20.0 * 20 * 13)) < 1e-2);
}

void TestMeshCut::boxCutAtTypedPlace()
{
    const FacetArray box = makeBox(QVector3D(-10, -5, 0), QVector3D(10, 5, 8));
    MeshCut cut;
    QVERIFY(cutMesh(box, MeshCut::X, 2.5, &cut));
    // The box runs from -10 to 10 in X, so a cut at 2.5 leaves 12.5 mm and 7.5 mm, or 1000 and 600
    // cubic mm.
    QVERIFY(std::fabs(signedVolume(cut.below) - 12.5 * 10 * 8) < 1e-3);
    QVERIFY(std::fabs(signedVolume(cut.above) - 7.5 * 10 * 8) < 1e-3);
    QVERIFY(checkMesh(cut.below).closed() && checkMesh(cut.above).closed());
}

void TestMeshCut::planeThatMissesIsRefused_data()
{
    QTest::addColumn<int>("axis");
    QTest::addColumn<double>("position");
    QTest::newRow("above") << int(MeshCut::Z) << 9.0;
    // A plane that only touches the box counts as a miss, because nothing would lie below it.
    QTest::newRow("on the bottom face") << int(MeshCut::Z) << 0.0;
    QTest::newRow("beside") << int(MeshCut::X) << -11.0;
}

void TestMeshCut::planeThatMissesIsRefused()
{
    QFETCH(int, axis);
    QFETCH(double, position);
    const FacetArray box = makeBox(QVector3D(-10, -5, 0), QVector3D(10, 5, 8));
    MeshCut cut;
    // A count that no cut can produce, so the comparison below shows whether a refused cut wrote
    // to the output.
    cut.capFacets = -1;
    QVERIFY(!cutMesh(box, MeshCut::Axis(axis), position, &cut));
    QCOMPARE(cut.capFacets, -1);
}

void TestMeshCut::openMeshCutsWithOpenCaps()
{
    // A side facet taken out where the plane runs: the outline is broken.
    const QVector<Facet> cube = makeBox(QVector3D(0, 0, 0), QVector3D(20, 20, 20));
    MeshCut cut;
    // The cut still succeeds: a broken outline only sets capsOpen, and the caller decides what to
    // do with the parts.
    QVERIFY(cutMesh(withoutFacets(cube, {4}), MeshCut::Z, 10, &cut));
    QVERIFY(cut.capsOpen);
    QVERIFY(!cut.below.isEmpty() && !cut.above.isEmpty());
}

ZELT_TEST_GUILESS_MAIN(TestMeshCut)
#include "tst_meshcut.moc"
