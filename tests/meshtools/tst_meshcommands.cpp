/*
 * Exercises the commands that check, repair, split, cut and simplify models on a Plate. A command
 * that changes models only prepares the change: it returns a MeshCommandResult whose edit alters
 * the plate on redo() and restores it on undo(), and whose edit is null when there is nothing to
 * do or the request is refused. The helpers put models on a plate, record its state as a Snapshot
 * and bake a model into plate coordinates, so the tests can compare whole states or measure boxes
 * and volumes where the models stand.
 */
#include <QtTest>

#include <functional>

#include "meshcommands.h"
#include "support/meshfaults.h"
#include "support/testmain.h"

using namespace zelttest;

namespace {

using Command = std::function<MeshCommandResult(Plate &, const QVector<int> &)>;

// The plate state that an undo has to bring back. The first four lists run in plate order with one
// entry per model, so a changed order counts as a difference too.
struct Snapshot
{
    QVector<int> ids;
    // Compared by address: an undo has to put back the very same mesh object, and an equal copy
    // would fail. The pointers own nothing.
    QVector<const PlateMesh *> meshes;
    QVector<ModelPlacement> placements;
    QVector<QString> names;
    QVector<int> selection;
    bool operator==(const Snapshot &o) const
    {
        return ids == o.ids && meshes == o.meshes && placements == o.placements && names == o.names
            && selection == o.selection;
    }
};

Snapshot snapshot(const Plate &plate)
{
    Snapshot s;
    for (const PlacedModel &m : plate.models()) {
        s.ids << m.id();
        s.meshes << m.mesh.get();
        s.placements << m.placement;
        s.names << m.name;
    }
    s.selection = plate.selection();
    return s;
}

// Appends a model to the plate and then shifts it by at, which is an offset from the place the
// model first gets. The id returned holds until a command replaces the model.
int addModel(Plate &plate, const QVector<Facet> &facets, const QVector3D &at, const QString &name)
{
    FacetArray mesh = facets;
    PlacedModel m = plate.makeModel(PlateMesh::make(std::move(mesh)), name, name + ".stl");
    // Inserting at count() leaves the earlier indices alone, so models stand in the order they
    // were added. undoRestoresExactly needs this to find the neighbour's mesh at index 1.
    plate.insert({m}, {plate.count()});
    plate.setPlacements(plate.translated({m.id()}, at));
    return m.id();
}

FacetArray world(const Plate &plate, int id)
{
    FacetArray out;
    plate.bake({id}, &out);
    return out;
}

// The sign matters: facets wound the wrong way round give a negative volume, so comparing with a
// positive number also proves that the model faces outward after its placement is applied.
double worldVolume(const Plate &plate, int id)
{
    return signedVolume(world(plate, id));
}

QVector<Facet> centredCube(float size)
{
    return makeCentredBox(size);
}

} // namespace

// Lets QTest carry a Command in a data column and QFETCH take it out again. The macro specializes
// a Qt template, so it has to stand outside the anonymous namespace and before the first use.
Q_DECLARE_METATYPE(Command)

class TestMeshCommands : public QObject
{
    Q_OBJECT

private slots:
    void undoRestoresExactly_data();
    void undoRestoresExactly();
    void repairKeepsThePlace();
    void splitKeepsEachShellInItsPlace();
    void cutLaysPartsOnTheirCutFaces();
    void cutKeptInPlace();
    void cutThatMissesChangesNothing();
    void cutToFitOnT5();
    void cutToFitRefused_data();
    void cutToFitRefused();
    void checkReport();
    void refusalsChangeNothing_data();
    void refusalsChangeNothing();
};

// Each row wraps one command in the common Command signature and fixes its other arguments, so a
// single test body can put them all through the same undo and redo cycle.
void TestMeshCommands::undoRestoresExactly_data()
{
    QTest::addColumn<Command>("command");
    QTest::newRow("repair") << Command(
        [](Plate &p, const QVector<int> &ids) { return repairModels(p, ids); });
    QTest::newRow("split") << Command(
        [](Plate &p, const QVector<int> &ids) { return splitModels(p, ids); });
    QTest::newRow("cut") << Command([](Plate &p, const QVector<int> &ids) {
        CutRequest request;
        // The axis stays at its default, Z. The model is 30 mm high, so a plane at height 6 passes
        // through it.
        request.position = 6;
        return cutModels(p, ids, request);
    });
    QTest::newRow("simplify") << Command(
        [](Plate &p, const QVector<int> &ids) { return simplifyModels(p, ids, 0.3, 0); });
    QTest::newRow("cut to fit") << Command(
        [](Plate &p, const QVector<int> &ids) { return cutToFit(p, ids, 3); });
}

void TestMeshCommands::undoRestoresExactly()
{
    QFETCH(Command, command);
    Plate plate;
    plate.setBuildVolume(BuildVolume::forMachine(2));
    // The model worked on: two shells, one hole, turned and moved, larger
    // than the T5; a neighbour that must not change.
    const QVector<Facet> big
        = joined(withoutFacets(makeBox(QVector3D(-100, -20, 0), QVector3D(100, 20, 30)), {3}),
                 makeSphere(20, 30, 10));
    const int target = addModel(plate, big, QVector3D(10, 5, 0), QStringLiteral("big"));
    // Turned by 30 degrees, the box still spans about 200 * cos 30 + 40 * sin 30 = 193 mm in X,
    // more than the 180 mm of the bed, so the cut to fit has work to do.
    plate.setPlacements(plate.rotated({target}, 0, 0, 30));
    const int other
        = addModel(plate, centredCube(10), QVector3D(60, 60, 0), QStringLiteral("other"));
    plate.setSelection({target});
    const Snapshot before = snapshot(plate);
    // A copy, because the plate's own record may move or change once the edit is applied.
    const ModelPlacement otherBefore = plate.find(other)->placement;

    MeshCommandResult result = command(plate, {target});
    QVERIFY(result.edit);
    QCOMPARE(snapshot(plate), before); // nothing happens before the edit is applied
    result.edit->redo(plate);
    const Snapshot after = snapshot(plate);
    QVERIFY(!(after == before));
    // The results stand under new ids, even for a repair that turns one model into one model.
    // After a redo, look models up by index or through models(), not by the old id.
    QVERIFY(plate.find(target) == nullptr);
    QCOMPARE(plate.find(other)->placement, otherBefore);
    QCOMPARE(plate.find(other)->mesh.get(), before.meshes.at(1));
    // The results end up selected in place of the target, and only the neighbour is left out. A
    // cut into two parts gives 3 models, 2 of them selected.
    QCOMPARE(plate.selection().size(), plate.count() - 1);
    result.edit->undo(plate);
    QCOMPARE(snapshot(plate), before);
    // A second redo has to give the same ids and mesh addresses as the first, so an edit must keep
    // the models it made and not build them anew.
    result.edit->redo(plate);
    QCOMPARE(snapshot(plate), after);
}

void TestMeshCommands::repairKeepsThePlace()
{
    Plate plate;
    const QVector<Facet> cube = makeBox(QVector3D(0, 0, 0), QVector3D(20, 20, 20));
    const int id
        = addModel(plate, withoutFacets(cube, {1}), QVector3D(-30, 12, 0), QStringLiteral("cube"));
    // A mirrored placement reverses the winding of the baked facets. The repair has to allow for
    // that, which the positive volume checked below proves.
    plate.setPlacements(plate.scaled({id}, QVector3D(-1, 1, 1))); // mirrored
    // Taken after the mirroring, as this is the place to keep. One missing facet does not shrink
    // the box, since every corner of the cube is still used by other facets.
    const QVector3D lo = plate.find(id)->worldMin(), hi = plate.find(id)->worldMax();
    QCOMPARE(checkModel(plate, id).holes, 1);
    MeshCommandResult result = repairModels(plate, {id});
    QVERIFY(result.edit);
    QVERIFY(!result.warning);
    QVERIFY(result.report.join(QString()).contains(QStringLiteral("1")));
    result.edit->redo(plate);
    QCOMPARE(plate.count(), 1);
    // Fetched by index because the repaired model no longer has the old id.
    const PlacedModel &m = plate.at(0);
    QVERIFY(checkModel(plate, m.id()).closed());
    QVERIFY((m.worldMin() - lo).length() < 1e-4f);
    QVERIFY((m.worldMax() - hi).length() < 1e-4f);
    QVERIFY(std::fabs(worldVolume(plate, m.id()) - 8000) < 8);
    // Nothing left to mend: no edit.
    QVERIFY(!repairModels(plate, {m.id()}).edit);
}

void TestMeshCommands::splitKeepsEachShellInItsPlace()
{
    Plate plate;
    const QVector3D aLo(-30, -10, 0), aHi(-10, 10, 20), bLo(5, 0, 0), bHi(15, 8, 4);
    FacetArray both = joined(makeBox(aLo, aHi), makeBox(bLo, bHi));
    // Loaded like a file: normalized, and the plate places it at its centre.
    const int id = addModel(plate, both, QVector3D(), QStringLiteral("pair"));
    // How far the plate moved the pair from the coordinates it was built with, measured and not
    // assumed. The pair spans -30 to 15 in X, so centring it on 0 would shift it by 7.5.
    const QVector3D shift = plate.find(id)->worldMin() - QVector3D(-30, -10, 0);
    MeshCommandResult result = splitModels(plate, {id});
    QVERIFY(result.edit);
    result.edit->redo(plate);
    // The parts follow the order of the shells in the facet list: the large box first (20 * 20 *
    // 20 = 8000), then the small one (10 * 8 * 4 = 320).
    QCOMPARE(plate.count(), 2);
    QVERIFY((plate.at(0).worldMin() - (aLo + shift)).length() < 1e-4f);
    QVERIFY((plate.at(0).worldMax() - (aHi + shift)).length() < 1e-4f);
    QVERIFY((plate.at(1).worldMin() - (bLo + shift)).length() < 1e-4f);
    QVERIFY((plate.at(1).worldMax() - (bHi + shift)).length() < 1e-4f);
    QVERIFY(std::fabs(worldVolume(plate, plate.at(0).id()) - 8000) < 1e-2);
    QVERIFY(std::fabs(worldVolume(plate, plate.at(1).id()) - 320) < 1e-2);
    // One shell: nothing to split.
    QVERIFY(!splitModels(plate, {plate.at(0).id()}).edit);
}

// By default both parts end up standing on the cut. The lower part has its cut face on top and
// must be turned over, while the upper one only needs to come down from height 15 to 0.
void TestMeshCommands::cutLaysPartsOnTheirCutFaces()
{
    Plate plate;
    const int id = addModel(plate, makeSphere(30, 48, 20), QVector3D(), QStringLiteral("ball"));
    const double volume = worldVolume(plate, id);
    CutRequest request;
    request.position = 15;
    MeshCommandResult result = cutModels(plate, {id}, request);
    QVERIFY(result.edit);
    QVERIFY(!result.warning);
    result.edit->redo(plate);
    QCOMPARE(plate.count(), 2);
    double sum = 0;
    for (const PlacedModel &m : plate.models()) {
        QVERIFY(checkModel(plate, m.id()).closed());
        // QCOMPARE allows no tolerance against zero, so the part has to stand exactly on the
        // platform.
        QCOMPARE(m.worldMin().z(), 0.f);
        sum += worldVolume(plate, m.id());
        // The cut face is the flat bottom: a circle of the sphere's section.
        const FacetArray facets = world(plate, m.id());
        // Adds up the area of the facets whose three corners all lie on the platform, each being
        // half the length of its cross product.
        double bottom = 0;
        for (const Facet &f : facets)
            if (f.vertices[0].z() < 1e-4f && f.vertices[1].z() < 1e-4f && f.vertices[2].z() < 1e-4f)
                bottom += 0.5
                    * double(QVector3D::crossProduct(f.vertices[1] - f.vertices[0],
                                                     f.vertices[2] - f.vertices[0])
                                 .length());
        // The plane runs 5 mm below the centre of a sphere of radius 20, so the section has a
        // squared radius of 400 - 25 = 375. Both parts share that section. Flat facets enclose a
        // little less than the true circle, hence the 2 % allowance.
        const double radius2 = 20.0 * 20 - 5.0 * 5;
        QVERIFY2(std::fabs(bottom - M_PI * radius2) < 0.02 * M_PI * radius2,
                 qPrintable(QString::number(bottom)));
    }
    QVERIFY(std::fabs(sum - volume) < volume * 1e-5);
    // Laid apart, not on each other.
    QVERIFY(!plate.at(0).footprint().intersects(plate.at(1).footprint()));
}

void TestMeshCommands::cutKeptInPlace()
{
    Plate plate;
    const int id = addModel(plate, centredCube(20), QVector3D(7, -3, 0), QStringLiteral("cube"));
    CutRequest request;
    request.axis = MeshCut::X;
    // The position is in plate coordinates, not the model's own. The cube spans -3 to 17 in X, so
    // the parts are 13 mm and 7 mm wide, and the lower side comes first.
    request.position = 10; // 3 mm right of the cube's centre
    request.layOnCutFace = false;
    MeshCommandResult result = cutModels(plate, {id}, request);
    QVERIFY(result.edit);
    result.edit->redo(plate);
    QCOMPARE(plate.count(), 2);
    QVERIFY((plate.at(0).worldMin() - QVector3D(-3, -13, 0)).length() < 1e-4f);
    QVERIFY((plate.at(0).worldMax() - QVector3D(10, 7, 20)).length() < 1e-4f);
    QVERIFY((plate.at(1).worldMin() - QVector3D(10, -13, 0)).length() < 1e-4f);
    QVERIFY((plate.at(1).worldMax() - QVector3D(17, 7, 20)).length() < 1e-4f);
}

void TestMeshCommands::cutThatMissesChangesNothing()
{
    Plate plate;
    const int id = addModel(plate, centredCube(20), QVector3D(), QStringLiteral("cube"));
    const int open = addModel(plate, withoutFacets(centredCube(20), {4}), QVector3D(40, 0, 0),
                              QStringLiteral("open"));
    const Snapshot before = snapshot(plate);
    CutRequest request;
    // Above the top of the cube, which is 20 mm high. The report has to name the typed position
    // with one decimal.
    request.position = 25;
    MeshCommandResult result = cutModels(plate, {id}, request);
    QVERIFY(!result.edit);
    QVERIFY(result.warning);
    QVERIFY(result.report.join(QString()).contains(QStringLiteral("25.0")));
    QCOMPARE(snapshot(plate), before);
    // An open mesh is cut all the same, with a warning.
    request.position = 10;
    result = cutModels(plate, {open}, request);
    QVERIFY(result.edit);
    QVERIFY(result.warning);
}

// With the margin on both sides the room is 172 x 152 mm, and 160 mm in height. A side of 300 mm
// needs two pieces along each axis, so 2 * 2 * 2 = 8 parts of 150 mm if halved evenly.
void TestMeshCommands::cutToFitOnT5()
{
    Plate plate;
    plate.setBuildVolume(BuildVolume::forMachine(2)); // 180 x 160 x 160
    const int id = addModel(plate, centredCube(300), QVector3D(), QStringLiteral("box"));
    const double margin = 4;
    MeshCommandResult result = cutToFit(plate, {id}, margin);
    QVERIFY(result.edit);
    QVERIFY(!result.warning);
    result.edit->redo(plate);
    QCOMPARE(plate.count(), 8);
    double sum = 0;
    for (const PlacedModel &m : plate.models()) {
        const QVector3D size = m.worldMax() - m.worldMin();
        QVERIFY(size.x() + 2 * margin <= 180);
        QVERIFY(size.y() + 2 * margin <= 160);
        // The margin applies to the bed only, not to the height.
        QVERIFY(size.z() <= 160);
        QCOMPARE(m.worldMin().z(), 0.f);
        QVERIFY(checkModel(plate, m.id()).closed());
        sum += worldVolume(plate, m.id());
    }
    QVERIFY(std::fabs(sum - 300.0 * 300 * 300) < 300.0 * 300 * 300 * 1e-5);
    // Models that fit are left alone.
    QVERIFY(!cutToFit(plate, {plate.at(0).id()}, margin).edit);
}

void TestMeshCommands::cutToFitRefused_data()
{
    QTest::addColumn<double>("margin");
    QTest::addColumn<float>("size");
    // A margin of 80 on both sides takes up the whole 160 mm depth of the bed, so no part could
    // have any size.
    QTest::newRow("margin fills the bed") << 80.0 << 300.f;
    // Even without a margin this needs 17 * 19 * 19 = 6137 parts, since 3000 / 180 and 3000 / 160
    // round up to 17 and 19.
    QTest::newRow("too many parts") << 0.0 << 3000.f;
}

void TestMeshCommands::cutToFitRefused()
{
    QFETCH(double, margin);
    QFETCH(float, size);
    Plate plate;
    plate.setBuildVolume(BuildVolume::forMachine(2));
    addModel(plate, centredCube(size), QVector3D(), QStringLiteral("box"));
    const Snapshot before = snapshot(plate);
    MeshCommandResult result = cutToFit(plate, plate.ids(), margin);
    QVERIFY(!result.edit);
    QVERIFY(result.warning);
    QCOMPARE(snapshot(plate), before);
}

void TestMeshCommands::checkReport()
{
    Plate plate;
    const int sound = addModel(plate, centredCube(10), QVector3D(), QStringLiteral("a"));
    const int open = addModel(plate, withoutFacets(centredCube(10), {0}), QVector3D(30, 0, 0),
                              QStringLiteral("b"));
    QVERIFY(checkModel(plate, sound).closed());
    QVERIFY(!checkModel(plate, open).closed());
    // Both lines get the same name, so only the result of the check can make them differ.
    QVERIFY(checkReportLine(QStringLiteral("a"), checkModel(plate, sound))
            != checkReportLine(QStringLiteral("a"), checkModel(plate, open)));
    // The open edges drawn are where the model stands on the plate.
    const std::vector<QVector3D> edges = openEdgesOnPlatform(plate, open);
    // One missing facet leaves three open edges, and each edge is given as two points.
    QCOMPARE(int(edges.size()), 6);
    for (const QVector3D &p : edges)
        QVERIFY(p.x() >= 25 - 1e-4f && p.x() <= 35 + 1e-4f);
}

void TestMeshCommands::refusalsChangeNothing_data()
{
    QTest::addColumn<QVector<Facet>>("facets");
    QTest::addColumn<Command>("command");
    const QVector3D p(1, 2, 3), q(4, 5, 6);
    // Each facet has only two distinct corners and so no area. Once these are dropped nothing is
    // left to repair.
    const QVector<Facet> degenerate {makeFacet(p, p, q), makeFacet(q, q, p), makeFacet(p, q, p)};
    QTest::newRow("repair of an all-degenerate mesh")
        << degenerate
        << Command([](Plate &pl, const QVector<int> &ids) { return repairModels(pl, ids); });
    QVector<Facet> many;
    // Runs up to and including maxParts, which makes one box more than allowed. The boxes are 1 mm
    // wide and stand 3 mm apart, 40 to a row, so none touch and each is a shell of its own: box 41
    // starts at (3, 3, 0).
    for (int i = 0; i <= maxParts; ++i) {
        const QVector3D lo(float(i % 40) * 3, float(i / 40) * 3, 0);
        many += makeBox(lo, lo + QVector3D(1, 1, 1));
    }
    QTest::newRow("split into more parts than allowed")
        << many << Command([](Plate &pl, const QVector<int> &ids) { return splitModels(pl, ids); });
}

void TestMeshCommands::refusalsChangeNothing()
{
    QFETCH(QVector<Facet>, facets);
    QFETCH(Command, command);
    Plate plate;
    addModel(plate, facets, QVector3D(), QStringLiteral("bad"));
    const Snapshot before = snapshot(plate);
    const MeshCommandResult result = command(plate, plate.ids());
    QVERIFY(!result.edit);
    QVERIFY(result.warning);
    // A refusal has to say why, so an empty report is a failure even when the plate is unchanged.
    QVERIFY(!result.report.isEmpty());
    QCOMPARE(snapshot(plate), before);
}

ZELT_TEST_GUILESS_MAIN(TestMeshCommands)
#include "tst_meshcommands.moc"
