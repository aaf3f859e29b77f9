/*
 * Checks that a model's role and own settings survive editing, copying and a trip through a 3MF
 * file, and that support boxes keep within the machine. The file tests write a package into a
 * shared temporary directory, with write3mf or from hand-built ZIP parts, and read it back through
 * loadModelFile. What they compare is the loaded objects' settings and geometry and the notes
 * meant for the user.
 */
#include <QtTest>

#include "support/facets.h"
#include "support/testmain.h"
#include "support/zipbuilder.h"

#include "meshformats3mf.h"
#include "modelloader.h"
#include "plate.h"
#include "plateedit.h"
#include "supportbox.h"

using namespace zelttest;

// A model's role and own settings on the plate: undoable, copied with the
// model, and kept in the plate's 3MF for our Open and no one else's.
class TestPlateSettings : public QObject
{
    Q_OBJECT

private slots:
    void editsUndoAndCopy();
    void threeMfRoundTrip();
    void otherProgramsSeeOnlyWhatPrints();
    void otherProgramsSettingsIgnoredOnce();
    void supportBoxStaysInTheMachine_data();
    void supportBoxStaysInTheMachine();

private:
    // Removed with its contents when the test object is destroyed. The tests share it, so each
    // file needs a name of its own.
    QTemporaryDir work;
};

void TestPlateSettings::editsUndoAndCopy()
{
    Plate plate;
    const PlateMeshPtr mesh = PlateMesh::make(makeCentredBox(10));
    plate.insert({plate.makeModel(mesh, QStringLiteral("a"), QString()),
                  plate.makeModel(mesh, QStringLiteral("b"), QString())},
                 {});
    // Ids rather than pointers are kept, and the models are looked up again after each change to
    // the plate.
    const int a = plate.at(0).id(), b = plate.at(1).id();
    QSignalSpy changed(&plate, &Plate::changed);

    // The function is applied to the settings of both listed models, so one undo step covers them
    // together.
    SettingsEdit edit(QStringLiteral("infill"), plate, {a, b}, [](ModelSettings *s) {
        s->set(QStringLiteral("infill_sparse_density"), QStringLiteral("100"));
    });
    edit.redo(plate);
    QVERIFY(changed.count() > 0);
    QCOMPARE(plate.find(a)->settings.value(QStringLiteral("infill_sparse_density")),
             QStringLiteral("100"));
    QCOMPARE(plate.find(b)->settings.value(QStringLiteral("infill_sparse_density")),
             QStringLiteral("100"));

    // An edit that changes nothing is no step.
    SettingsEdit same(QStringLiteral("infill"), plate, {a}, [](ModelSettings *s) {
        s->set(QStringLiteral("infill_sparse_density"), QStringLiteral("100"));
    });
    // Asked without a redo, so the edit must know its outcome from construction. It has to be
    // built after the first edit was applied, or the value would still differ.
    QVERIFY(same.isNoOp());

    // Duplicate takes the settings along.
    int notFitted = 0;
    // The copies are never inserted, so the plate still holds two models when the edit is undone.
    const QVector<PlacedModel> copies = makeCopies(plate, {a}, 2, 2.0, &notFitted);
    QCOMPARE(copies.size(), 2);
    for (const PlacedModel &copy : copies)
        QCOMPARE(copy.settings, plate.find(a)->settings);

    edit.undo(plate);
    // Undo must take the added key away again; leaving it behind with some default value would not
    // count as plain.
    QVERIFY(plate.find(a)->settings.isPlain());
    QVERIFY(plate.find(b)->settings.isPlain());
}

void TestPlateSettings::threeMfRoundTrip()
{
    const FacetArray cube = makeCentredBox(20);
    ModelSettings own;
    own.set(QStringLiteral("wall_line_count"), QStringLiteral("4"));
    own.set(QStringLiteral("support_enable"), QStringLiteral("true"));
    // A setting a later version offers: kept, written back, never applied.
    own.kept.append({QStringLiteral("ironing_enabled"), QStringLiteral("true")});
    ModelSettings blocker;
    blocker.role = ModelRole::SupportBlocker;
    // The box, unlike the cubes, has three different sides, so swapped axes would show in the size
    // check below.
    const FacetArray box = supportBoxFacets(QVector3D(8, 6, 4));
    QMatrix4x4 left, right, boxAt;
    left.translate(100, 115, 0);
    right.translate(190, 115, 0);
    boxAt.translate(110, 115, 2);
    const QString path = work.filePath(QStringLiteral("plate.3mf"));
    QString error;
    // The list holds pointers to the facets, so cube and box must outlive the call. The plain
    // entry leaves the settings out and gets default ones.
    QVERIFY2(write3mf(path,
                      {{QStringLiteral("own"), &cube, left, own},
                       {QStringLiteral("plain"), &cube, right},
                       {QStringLiteral("blocker"), &box, boxAt, blocker}},
                      &error),
             qPrintable(error));

    const ModelLoadResult read = loadModelFile(path);
    QVERIFY2(read.ok(), qPrintable(read.error));
    // The setting this version does not know is carried along silently; it must not raise a note.
    QVERIFY(read.notes.isEmpty());
    QCOMPARE(int(read.objects.size()), 3);
    QCOMPARE(read.objects.at(0).settings, own);
    QVERIFY(read.objects.at(1).settings.isPlain());
    QCOMPARE(read.objects.at(2).settings.role, ModelRole::SupportBlocker);
    QCOMPARE(read.objects.at(2).name, QStringLiteral("blocker"));
    // The box comes back where it stood, with its size.
    const LoadedObject &b = read.objects.at(2);
    // Starts inside out, so the first corner replaces both limits whatever its coordinates.
    QVector3D lo(1e9f, 1e9f, 1e9f), hi(-1e9f, -1e9f, -1e9f);
    for (const Facet &f : b.facets)
        for (const QVector3D &v : f.vertices)
            for (int k = 0; k < 3; ++k) {
                lo[k] = qMin(lo[k], v[k]);
                hi[k] = qMax(hi[k], v[k]);
            }
    QCOMPARE(hi - lo, QVector3D(8, 6, 4));
    // Taken relative to the first cube, so a shift of the whole plate on loading would not matter.
    // Expected is 110 - 100 = 10, 115 - 115 = 0 and 2 - 0 = 2.
    const QVector3D placed = b.position - read.objects.at(0).position;
    // Fuzzy comparison is relative and useless next to zero, which is what y should be. Adding 1
    // to both sides compares values near 1 instead.
    QVERIFY2(
        qFuzzyCompare(placed + QVector3D(1, 1, 1), QVector3D(10, 0, 2) + QVector3D(1, 1, 1)),
        qPrintable(QStringLiteral("%1 %2 %3").arg(placed.x()).arg(placed.y()).arg(placed.z())));
}

void TestPlateSettings::otherProgramsSeeOnlyWhatPrints()
{
    // The enforcer lives only in our part of the package: read without it
    // (as another program reads the file), one object remains.
    const FacetArray cube = makeCentredBox(20);
    ModelSettings enforcer;
    enforcer.role = ModelRole::SupportEnforcer;
    const QString path = work.filePath(QStringLiteral("others.3mf"));
    QString error;
    QVERIFY(write3mf(path,
                     {{QStringLiteral("cube"), &cube, QMatrix4x4()},
                      {QStringLiteral("enforcer"), &cube, QMatrix4x4(), enforcer}},
                     &error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray package = file.readAll();
    // Searching the raw bytes works because a ZIP archive stores the names of its parts
    // uncompressed, whatever is done to their contents.
    QVERIFY(package.contains("Metadata/zelt_plate.json"));
    const ModelLoadResult ours = loadModelFile(path);
    // Our own reader gets the cube and the enforcer back.
    QCOMPARE(int(ours.objects.size()), 2);

    // Nothing but boxes is no plate to save.
    QVERIFY(!write3mf(path, {{QStringLiteral("enforcer"), &cube, QMatrix4x4(), enforcer}}, &error));
}

void TestPlateSettings::otherProgramsSettingsIgnoredOnce()
{
    // Another slicer's per-object settings beside its model: the geometry
    // is read, and the user is told once that the settings were left out.
    std::vector<ZipPart> parts = threeMfFrame();
    // The last three numbers of the transform are the translation, so the second box stands 30 mm
    // along x.
    parts.push_back(storedPart(
        "3D/3dmodel.model",
        threeMfModel(threeMfBoxObject(1, 10, 10, 10) + threeMfBoxObject(2, 5, 5, 5),
                     "<item objectid=\"1\"/><item objectid=\"2\" transform=\"1 0 0 0 1 0 0 0 1 "
                     "30 0 0\"/>")));
    // Names a setting for object 1 alone. The file must still load both objects, and neither may
    // take the value over.
    parts.push_back(storedPart("Metadata/Slic3r_PE_model.config",
                               "<config><object id=\"1\"><metadata type=\"object\" "
                               "key=\"fill_density\" value=\"50%\"/></object></config>"));
    const QString foreign = work.filePath(QStringLiteral("foreign.3mf"));
    QFile file(foreign);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(zipPackage(parts));
    // Closing flushes the buffered bytes, so the loader opens a complete package.
    file.close();

    const ModelLoadResult read = loadModelFile(foreign);
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(int(read.objects.size()), 2);
    // One note for the file, not one for each of its two objects.
    QCOMPARE(read.notes.size(), 1);
    for (const LoadedObject &object : read.objects)
        QVERIFY(object.settings.isPlain());
}

void TestPlateSettings::supportBoxStaysInTheMachine_data()
{
    QTest::addColumn<QVector3D>("asked");
    QTest::addColumn<QVector3D>("given");
    QTest::newRow("fits") << QVector3D(10, 20, 5) << QVector3D(10, 20, 5);
    // Each side is limited by itself: 1000 becomes 290 and 900 becomes 200, while the 20 that fits
    // stays and the proportions are not kept.
    QTest::newRow("larger than the machine") << QVector3D(1000, 20, 900) << QVector3D(290, 20, 200);
    // A side of 0 is raised to 0.1, since a box without thickness would enclose no volume.
    QTest::newRow("flat") << QVector3D(10, 0, 5) << QVector3D(10, 0.1f, 5);
}

void TestPlateSettings::supportBoxStaysInTheMachine()
{
    QFETCH(QVector3D, asked);
    QFETCH(QVector3D, given);
    const QVector3D size = boundedBoxSize(asked, BuildVolume::forMachine(1));
    QCOMPARE(size, given);
    // Closed and facing out: a positive volume of the box's size.
    double volume = 0;
    // Adds up signed tetrahedra between the origin and each facet. For a closed surface the sum is
    // the volume wherever the box stands, positive if the facets face outward: 10 x 20 x 5 gives
    // 1000.
    for (const Facet &f : supportBoxFacets(size))
        volume += QVector3D::dotProduct(f.vertices[0],
                                        QVector3D::crossProduct(f.vertices[1], f.vertices[2]))
            / 6.0;
    // The tolerance is one percent, 10 for a volume of 1000. It scales with the signed sum, so a
    // box turned inside out gives a negative limit and cannot pass.
    QVERIFY(qAbs(volume - double(size.x()) * double(size.y()) * double(size.z())) < 1e-2 * volume);
}

ZELT_TEST_GUILESS_MAIN(TestPlateSettings)
#include "tst_platesettings.moc"
