/*
 * Exercises the plate's placement arithmetic, baking and undoable edits on small boxes whose sizes
 * can be worked out by hand. Each test builds its own Plate, so no state passes between them. The
 * transform calls return placements, which take effect through setPlacements or a PlacementEdit,
 * and an InsertEdit adds or removes models on redo. boxMesh and addModel set the scene,
 * checkPacked judges spacing, and Snapshot compares the plate before and after an edit.
 * Data-driven tests fetch their columns by name from the matching _data slot.
 */
#include <QSignalSpy>
#include <QtTest>

#include "plate.h"
#include "plateedit.h"
#include "stlcontainor.h"
#include "support/facets.h"
#include "support/testmain.h"

#include <functional>
#include <memory>

using MakeEdit = std::function<PlateEdit *(Plate &)>;
// Lets a QVariant carry the function, which QTest::addColumn and QFETCH need for the edits test.
// It has to stand at global scope, ahead of their use.
Q_DECLARE_METATYPE(MakeEdit)

namespace {

// Centred on the origin in x and y with its base at z = 0, so a model's position is also the
// centre of its footprint: boxMesh(10, 20, 30) spans -5..5, -10..10 and 0..30. Expected values in
// the tests below build on this.
PlateMeshPtr boxMesh(float w, float d, float h)
{
    return PlateMesh::make(makeBox(QVector3D(-w / 2, -d / 2, 0), QVector3D(w / 2, d / 2, h)));
}

// Everything about the plate that an edit may change, for comparison.
struct Snapshot
{
    QVector<int> ids;
    QVector<ModelPlacement> placements;
    // Compared by address and not owned: undoing a delete must bring back the same mesh object,
    // and an equal copy would not pass.
    QVector<const PlateMesh *> meshes;
    bool operator==(const Snapshot &o) const
    {
        return ids == o.ids && placements == o.placements && meshes == o.meshes;
    }
};

// The selection is left out, so two snapshots can be equal while different models are selected;
// deleteUndoKeepsOrderAndSelection compares that separately.
Snapshot snapshot(const Plate &plate)
{
    Snapshot s;
    s.ids = plate.ids();
    s.placements = plate.placements(s.ids);
    for (const PlacedModel &m : plate.models())
        s.meshes.append(m.mesh.get());
    return s;
}

// Puts the model exactly at the given spot, past any edit and without looking for room. Calling it
// repeatedly with one position piles models up, which the arrange test needs.
void addModel(Plate &plate, PlateMeshPtr mesh, const QVector3D &at)
{
    plate.insert({plate.makeModel(std::move(mesh), QStringLiteral("m"), QString(), at)}, {});
}

// Each model's adhesion (its footprint grown by `reach`) stays on the
// platform, and neighbours keep both their reaches and the clearance apart,
// so that no two skirts or brims touch.
void checkPacked(const Plate &plate, const QVector<int> &onPlatform, double reach)
{
    // A failing QVERIFY2 returns from this helper, not from the test that called it; the failure
    // is recorded all the same. The ids must be on the plate, as the result of find is used
    // unchecked.
    const QRectF area = plate.platformRect();
    for (int i = 0; i < onPlatform.size(); ++i) {
        const QRectF a = plate.find(onPlatform.at(i))->footprint();
        // The thousandth of a millimetre absorbs float rounding, since the arithmetic mixes float
        // placements with double rectangles.
        QVERIFY2(a.left() >= area.left() + reach - 1e-3 && a.right() <= area.right() - reach + 1e-3
                     && a.top() >= area.top() + reach - 1e-3
                     && a.bottom() <= area.bottom() - reach + 1e-3,
                 "footprint and adhesion leave the platform");
        for (int j = i + 1; j < onPlatform.size(); ++j) {
            const QRectF b = plate.find(onPlatform.at(j))->footprint();
            // A gap is negative where the two overlap along that axis, and one wide enough axis is
            // sufficient. With a at 0..20 and b at 31..51 in x and both at 0..20 in y, gapX is 11
            // and gapY is -20; the larger, 11, just meets a reach of 5 with a clearance of 1.
            const double gapX = std::max(b.left() - a.right(), a.left() - b.right());
            const double gapY = std::max(b.top() - a.bottom(), a.top() - b.bottom());
            QVERIFY2(std::max(gapX, gapY) >= 2 * reach + Plate::kClearance - 1e-3,
                     qPrintable(QStringLiteral("models %1 and %2 are %3 mm apart")
                                    .arg(i)
                                    .arg(j)
                                    .arg(std::max(gapX, gapY))));
        }
    }
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the one
// it is named after. A new test must therefore be declared here, not merely defined.
class TestPlate : public QObject
{
    Q_OBJECT

private slots:
    void copiesAreInstances();
    void arrange_data();
    void arrange();
    void addFindsFreeSpot();
    void bake_data();
    void bake();
    void bakeRefusesTooManyFacets();
    void transformsKeepFootprintOnPlatform();
    void edits_data();
    void edits();
    void deleteUndoKeepsOrderAndSelection();
};

void TestPlate::copiesAreInstances()
{
    Plate plate;
    addModel(plate, boxMesh(20, 20, 10), QVector3D());
    const std::size_t oneMesh = plate.meshBytes();
    // Starts at -1 so that the 0 expected below proves makeCopies wrote the count.
    int notFitted = -1;
    const QVector<PlacedModel> copies = makeCopies(plate, plate.ids(), 5, 4.0, &notFitted);
    QCOMPARE(notFitted, 0);
    QCOMPARE(copies.size(), 5);
    InsertEdit edit(QStringLiteral("dup"), copies);
    // makeCopies hands back models that are not on the plate yet; redo inserts them, giving 1 + 5
    // = 6.
    edit.redo(plate);
    QCOMPARE(plate.count(), 6);
    // Six models cost as much mesh memory as one, since a shared mesh is counted once. Copying the
    // facets for each model would raise the figure.
    QCOMPARE(plate.meshBytes(), oneMesh);
    for (const PlacedModel &m : plate.models())
        QCOMPARE(m.mesh.get(), plate.at(0).mesh.get());
    QVERIFY(plate.overlapping(4.0).isEmpty());
    QCOMPARE(plate.selection().size(), 5); // the copies
}

void TestPlate::arrange_data()
{
    // The row values below must follow the order and exact types of these columns, hence 0.0 for
    // the double and 0.0f for the float.
    QTest::addColumn<QVector<QSizeF>>("sizes");
    QTest::addColumn<double>("margin");
    QTest::addColumn<int>("notFitted");
    QTest::addColumn<float>("turn"); // degrees about Z before arranging

    QTest::newRow("one model") << QVector<QSizeF> {{30, 20}} << 0.0 << 0 << 0.0f;
    QTest::newRow("mixed, skirt margin")
        << QVector<QSizeF> {{30, 20}, {50, 50}, {10, 80}, {25, 25}, {60, 15}, {5, 5}} << 6.0 << 0
        << 0.0f;
    QTest::newRow("ten copies, brim margin")
        << QVector<QSizeF>(10, QSizeF(40, 40)) << 10.0 << 0 << 0.0f;
    // A brim of 10 lines without a gap reaches 4 mm: two brims side by side
    // need 8 mm and the clearance between the models.
    QTest::newRow("brims side by side") << QVector<QSizeF>(2, QSizeF(140, 40)) << 4.0 << 0 << 0.0f;
    // Turned boxes have footprints no float spells exactly.
    QTest::newRow("turned, skirt margin")
        << QVector<QSizeF> {{30, 20}, {50, 50}, {10, 80}, {25, 25}, {60, 15}} << 3.3 << 0 << 33.3f;
    // 290 x 230 holds two by two 100 mm squares 1 mm apart; with a 20 mm
    // reach each needs 141 mm, and 230 leaves room for one row only.
    QTest::newRow("too many, no margin")
        << QVector<QSizeF>(7, QSizeF(100, 100)) << 0.0 << 3 << 0.0f;
    // Two across take 2 * 100 + 4 * 20 + 1 = 281 mm of the 290, and a second row would need the
    // same 281 of only 230, so two of the four stay out.
    QTest::newRow("too many, wide margin")
        << QVector<QSizeF>(4, QSizeF(100, 100)) << 20.0 << 2 << 0.0f;
    // 300 mm is more than the platform's 290. The small box must still get its place, so one model
    // that cannot fit does not stop the rest.
    QTest::newRow("larger than the platform")
        << QVector<QSizeF> {{300, 20}, {20, 20}} << 0.0 << 1 << 0.0f;
}

void TestPlate::arrange()
{
    QFETCH(QVector<QSizeF>, sizes);
    QFETCH(double, margin);
    QFETCH(int, notFitted);
    QFETCH(float, turn);

    // Called for two plates, so that both start from equal contents and the results can be
    // compared.
    auto build = [&](Plate &plate) {
        // All piled up at one spot, as after adding without arranging.
        for (const QSizeF &s : sizes)
            addModel(plate, boxMesh(float(s.width()), float(s.height()), 10), QVector3D(3, 4, 0));
        // rotated computes placements and setPlacements applies them. A turn of zero skips both,
        // which leaves the placements as addModel made them.
        if (turn != 0.0f)
            plate.setPlacements(plate.rotated(plate.ids(), 0, 0, turn));
    };
    Plate plate;
    build(plate);
    const Plate::Arrangement first = plate.arranged(margin);
    QCOMPARE(first.notFitted, notFitted);

    // Same plate, same result; and again on the arranged plate, which
    // then changes nothing worth an undo step.
    Plate other;
    build(other);
    QCOMPARE(other.arranged(margin).placements, first.placements);
    plate.setPlacements(first.placements);
    const QVector<ModelPlacement> again = plate.arranged(margin).placements;
    QCOMPARE(again, first.placements);
    // fromPlate gives back an owning raw pointer, which the unique_ptr frees. The edit compares
    // the new placements with those now on the plate, so it must be made after setPlacements.
    QVERIFY(std::unique_ptr<PlacementEdit>(
                PlacementEdit::fromPlate(plate, QStringLiteral("arrange"), again))
                ->isNoOp());

    QVector<int> onPlatform;
    int beside = 0;
    for (const PlacedModel &m : plate.models()) {
        // Models without room are expected wholly to the right of the platform. They are counted
        // here and kept out of checkPacked, which would fail them for leaving the platform.
        if (m.footprint().left() > plate.platformRect().right())
            ++beside;
        else
            onPlatform.append(m.id());
        // A fuzzy comparison against zero leaves no tolerance, so the base has to be exactly 0.
        QCOMPARE(m.worldMin().z(), 0.0f);
    }
    // Ties the reported number to where the models really ended up.
    QCOMPARE(beside, notFitted);
    checkPacked(plate, onPlatform, margin);
}

void TestPlate::addFindsFreeSpot()
{
    Plate plate;
    addModel(plate, boxMesh(40, 40, 10), QVector3D());
    bool fits = false;
    // The spot is used as the new model's position, which works because boxMesh centres its
    // footprint on the origin. The same 8 mm must go to freeSpot and to both checks.
    const QVector3D at = plate.freeSpot(QSizeF(30, 30), 8.0, &fits);
    QVERIFY(fits);
    addModel(plate, boxMesh(30, 30, 10), at);
    QVERIFY(plate.overlapping(8.0).isEmpty());
    checkPacked(plate, plate.ids(), 8.0);

    // A model as large as the platform has no free spot; it waits beside.
    const QVector3D beside = plate.freeSpot(QSizeF(280, 220), 8.0, &fits);
    // With 8 mm on either side the model needs 296 by 236 mm, more than the 290 by 230 platform.
    // The flag still holds true from the first call, so freeSpot has to write false itself.
    QVERIFY(!fits);
    // 140 is half the 280 mm width: the left edge, not just the centre, must clear the platform.
    QVERIFY(beside.x() - 140 > plate.platformRect().right());
}

void TestPlate::bake_data()
{
    // The number picks a case of the switch in bake; 0 matches none and leaves the model as it was
    // added. The second column is the size expected afterwards.
    QTest::addColumn<int>("transform");
    QTest::addColumn<QVector3D>("size");
    QTest::newRow("as read") << 0 << QVector3D(10, 20, 30);
    QTest::newRow("moved") << 1 << QVector3D(10, 20, 30);
    QTest::newRow("turned 90 about z") << 2 << QVector3D(20, 10, 30);
    QTest::newRow("mirrored in x") << 3 << QVector3D(10, 20, 30);
    // Doubling x turns 10 into 20, while the factor -1 in z keeps the height at 30.
    QTest::newRow("stretched, mirrored in z") << 4 << QVector3D(20, 20, 30);
}

void TestPlate::bake()
{
    QFETCH(int, transform);
    QFETCH(QVector3D, size);

    Plate plate;
    addModel(plate, boxMesh(10, 20, 30), QVector3D());
    // A bystander spanning x from -52 to -48, so that a transform reaching beyond the chosen ids
    // would show up in the baked facets.
    addModel(plate, boxMesh(4, 4, 4), QVector3D(-50, 0, 0));
    const QVector<int> one {plate.at(0).id()};
    switch (transform) {
    case 1:
        plate.setPlacements(plate.translated(one, QVector3D(25, -5, 0)));
        break;
    case 2:
        plate.setPlacements(plate.rotated(one, 0, 0, 90));
        break;
    case 3:
        plate.setPlacements(plate.scaled(one, QVector3D(-1, 1, 1)));
        break;
    case 4:
        plate.setPlacements(plate.scaled(one, QVector3D(2, 1, -1)));
        // Mirroring in z puts the former top underneath, so the base is brought back to the
        // platform for the check that lo.z() is 0.
        plate.setPlacements(plate.onPlatform(one));
        break;
    }

    FacetArray baked;
    QVERIFY(plate.bake(plate.ids(), &baked));
    // Two boxes of 6 sides with 2 triangles each.
    QCOMPARE(baked.size(), 24);
    QVector3D lo, hi;
    plate.bounds(one, &lo, &hi);
    QVERIFY(qFuzzyCompare(hi - lo, size));
    QCOMPARE(lo.z(), 0.0f);

    // The first model's facets: inside its box, each facing away from the
    // box centre (a mirror that kept the corners' order would turn them in).
    const QVector3D centre = (lo + hi) * 0.5f;
    // Facets come out in the order of the ids passed to bake, so the first twelve belong to model
    // 0 and number 12 opens the second model.
    for (int i = 0; i < 12; ++i) {
        const Facet &f = baked.at(i);
        for (const QVector3D &v : f.vertices)
            for (int k = 0; k < 3; ++k)
                QVERIFY(v[k] >= lo[k] - 1e-3f && v[k] <= hi[k] + 1e-3f);
        const QVector3D mid = (f.vertices[0] + f.vertices[1] + f.vertices[2]) / 3.0f;
        // The cross product follows the corners' order, so its sign tells which way the facet
        // faces. A top facet of the untouched box gives (0, 0, 200), and its middle lies 15 above
        // the centre: 200 * 15 = 3000, positive, hence outward. Comparing with the centre suffices
        // because a box is convex.
        const QVector3D wound
            = QVector3D::crossProduct(f.vertices[1] - f.vertices[0], f.vertices[2] - f.vertices[0]);
        QVERIFY2(QVector3D::dotProduct(wound, mid - centre) > 0, "facet turned inward");
        QVERIFY(qFuzzyCompare(f.normal, wound.normalized()));
    }
    // The second model untouched, where it was put.
    QCOMPARE(baked.at(12).vertices[0].x() < -45, true);

    // The selection alone.
    QVERIFY(plate.bake({plate.at(1).id()}, &baked));
    // 12 and not 36: bake replaces what the array held from the earlier call.
    QCOMPARE(baked.size(), 12);
}

void TestPlate::bakeRefusesTooManyFacets()
{
    Plate plate;
    addModel(plate, boxMesh(10, 10, 10), QVector3D());
    addModel(plate, boxMesh(10, 10, 10), QVector3D(20, 0, 0));
    FacetArray baked;
    // The last argument is the largest number of facets allowed, and it is inclusive: the two
    // boxes make 24, so 23 refuses and 24 passes. On refusal the array stays empty, with no
    // partial result.
    QVERIFY(!plate.bake(plate.ids(), &baked, 23));
    QVERIFY(baked.isEmpty());
    QVERIFY(plate.bake(plate.ids(), &baked, 24));
    QCOMPARE(baked.size(), 24);
    QVERIFY(StlContainor::maxFacets() >= 24);
}

void TestPlate::transformsKeepFootprintOnPlatform()
{
    Plate plate;
    addModel(plate, boxMesh(10, 20, 30), QVector3D(40, 30, 0));
    const QVector<int> ids = plate.ids();
    // Lays the box on its side and turns it, which changes the footprint's shape. Its centre must
    // stay at (40, 30) and its base at 0, without a call to onPlatform.
    plate.setPlacements(plate.rotated(ids, 90, 0, 45));
    const QPointF c = plate.at(0).footprint().center();
    QVERIFY(qAbs(c.x() - 40) < 1e-3 && qAbs(c.y() - 30) < 1e-3);
    QVERIFY(qAbs(plate.at(0).worldMin().z()) < 1e-4);

    plate.setPlacements(plate.centred(ids));
    QVERIFY(plate.at(0).footprint().center().manhattanLength() < 1e-3);

    plate.setPlacements(plate.restored(ids));
    // centred has already moved the model to the origin, so restored must yield the very corners
    // boxMesh gave it.
    QCOMPARE(plate.at(0).worldMin(), QVector3D(-5, -10, 0));
    QCOMPARE(plate.at(0).worldMax(), QVector3D(5, 10, 30));
}

void TestPlate::edits_data()
{
    using Make = MakeEdit;
    // The rows hold functions rather than finished edits, because an edit is built from a plate's
    // current state and that plate exists only once edits() runs.
    QTest::addColumn<Make>("make");
    const double margin = 5.0;
    // Picks the second model, so the plate needs at least two. The rows capture this lambda and
    // the margin by value, since they run after this function has returned.
    auto sel = [](Plate &p) { return QVector<int> {p.at(1).id()}; };

    QTest::newRow("add") << Make([](Plate &p) {
        return new InsertEdit(QStringLiteral("add"),
                              {p.makeModel(boxMesh(5, 5, 5), QStringLiteral("n"), QString())});
    });
    // Given a plate and ids, InsertEdit removes those models; given a list of models, as in the
    // rows around this one, it adds them.
    QTest::newRow("delete") << Make(
        [sel](Plate &p) { return new InsertEdit(QStringLiteral("delete"), p, sel(p)); });
    QTest::newRow("duplicate") << Make([sel, margin](Plate &p) {
        return new InsertEdit(QStringLiteral("dup"), makeCopies(p, sel(p), 3, margin, nullptr));
    });
    QTest::newRow("arrange") << Make([margin](Plate &p) {
        return PlacementEdit::fromPlate(p, QStringLiteral("arrange"),
                                        p.arranged(margin).placements);
    });
    QTest::newRow("move") << Make([sel](Plate &p) {
        return PlacementEdit::fromPlate(p, QStringLiteral("move"),
                                        p.translated(sel(p), QVector3D(7, 8, 0)));
    });
    QTest::newRow("rotate") << Make([sel](Plate &p) {
        return PlacementEdit::fromPlate(p, QStringLiteral("rotate"), p.rotated(sel(p), 30, 0, 10));
    });
    QTest::newRow("scale") << Make([sel](Plate &p) {
        return PlacementEdit::fromPlate(p, QStringLiteral("scale"),
                                        p.scaled(sel(p), QVector3D(2, 2, 2)));
    });
    QTest::newRow("mirror") << Make([sel](Plate &p) {
        return PlacementEdit::fromPlate(p, QStringLiteral("mirror"),
                                        p.scaled(sel(p), QVector3D(1, 1, -1)));
    });
    QTest::newRow("put on platform") << Make([](Plate &p) {
        return PlacementEdit::fromPlate(p, QStringLiteral("platform"), p.onPlatform(p.ids()));
    });
    QTest::newRow("centre") << Make([sel](Plate &p) {
        return PlacementEdit::fromPlate(p, QStringLiteral("centre"), p.centred(sel(p)));
    });
    QTest::newRow("restore") << Make([sel](Plate &p) {
        return PlacementEdit::fromPlate(p, QStringLiteral("restore"), p.restored(sel(p)));
    });
}

// Each edit: applied, undone to exactly the state before, redone to
// exactly the state after; signals tell the view.
void TestPlate::edits()
{
    using Make = MakeEdit;
    QFETCH(Make, make);

    Plate plate;
    addModel(plate, boxMesh(10, 10, 10), QVector3D(-30, 0, 0));
    // Starts 2 mm above the platform, off centre and, after the next step, turned by 15 degrees.
    // Rows such as "put on platform", "centre" and "restore" need something to change, as an edit
    // without effect fails below.
    addModel(plate, boxMesh(20, 10, 5), QVector3D(30, 10, 2));
    plate.setPlacements(plate.rotated({plate.at(1).id()}, 0, 0, 15));
    const Snapshot before = snapshot(plate);

    // Made after the first snapshot and before the spy, so the signals counted next come from redo
    // alone.
    std::unique_ptr<PlateEdit> edit(make(plate));
    QSignalSpy changed(&plate, &Plate::changed);
    edit->redo(plate);
    const Snapshot after = snapshot(plate);
    QVERIFY(!(after == before));
    QVERIFY(changed.count() > 0);

    // Pushing onto an undo stack redoes once more: nothing may change.
    edit->redo(plate);
    QVERIFY(snapshot(plate) == after);

    // Without this the signals from redo would satisfy the check meant for undo.
    changed.clear();
    edit->undo(plate);
    QVERIFY(snapshot(plate) == before);
    QVERIFY(changed.count() > 0);
    // A second round shows that undoing does not use up what the edit remembers.
    edit->redo(plate);
    QVERIFY(snapshot(plate) == after);
    edit->undo(plate);
    QVERIFY(snapshot(plate) == before);
}

void TestPlate::deleteUndoKeepsOrderAndSelection()
{
    Plate plate;
    for (int i = 0; i < 4; ++i)
        addModel(plate, boxMesh(5, 5, 5), QVector3D(i * 10, 0, 0));
    const QVector<int> ids = plate.ids();
    // Two models that are not neighbours: undo has to put them back at positions 1 and 3, where
    // appending both at the end would give the wrong order.
    plate.setSelection({ids.at(1), ids.at(3)});
    InsertEdit del(QStringLiteral("delete"), plate, plate.selection());
    del.redo(plate);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(plate.ids(), (QVector<int> {ids.at(0), ids.at(2)}));
    QVERIFY(plate.selection().isEmpty());
    del.undo(plate);
    QCOMPARE(plate.ids(), ids);
    QCOMPARE(plate.selection(), (QVector<int> {ids.at(1), ids.at(3)}));

    // Deleting the last models leaves an empty plate.
    InsertEdit all(QStringLiteral("delete"), plate, plate.ids());
    all.redo(plate);
    QVERIFY(plate.isEmpty());
    QCOMPARE(plate.meshBytes(), std::size_t(0) + 0);

    // An edit that found nothing to do changes nothing either way.
    InsertEdit none(QStringLiteral("delete"), plate, {12345});
    // The plate is empty by now, so the id given to the edit matches no model.
    const Snapshot s = snapshot(plate);
    none.redo(plate);
    none.undo(plate);
    QVERIFY(snapshot(plate) == s);
}

// The class is defined in a .cpp file, so the generated moc code has to be included here, after
// its definition.
ZELT_TEST_GUILESS_MAIN(TestPlate)
#include "tst_plate.moc"
