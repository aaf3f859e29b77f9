// Reading 3MF, OBJ, PLY and OFF through the one loader, bad files refused
// with a reason, and 3MF written back.
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <Model/COM/NMR_DLLInterfaces.h>

#include "meshformats3mf.h"
#include "modelloader.h"
#include "support/amfbuilder.h"
#include "support/badmodelfiles.h"
#include "support/facets.h"
#include "support/testmain.h"
#include "support/zipbuilder.h"

using namespace zelttest;

namespace {

// What one loaded object must look like. `size` is the extent along each axis in millimetres;
// `position` holds the middle of the footprint in x and y and the lowest point in z. A 10 mm box
// from the origin is therefore at (5, 5, 0), not (0, 0, 0).
struct Expected
{
    QString name;
    int facets;
    QVector3D size;
    QVector3D position;
};

} // namespace

// QFETCH and addColumn carry values through QVariant, so both types need a metatype. The macro
// specializes a Qt template and must stand outside a namespace, which is why the unnamed one is
// closed here and opened again below.
Q_DECLARE_METATYPE(Expected)
Q_DECLARE_METATYPE(QVector<Expected>)

namespace {

// Writes `bytes` as `name` in `dir` and gives its path.
QString fixture(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    // Opening with WriteOnly truncates, so rows that use the same name simply replace each other's
    // file.
    const QString path = dir.filePath(name);
    QFile f(path);
    // QVERIFY cannot be used here: it returns without a value, and this function has to return a
    // path. qFatal ends the run instead.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    // `f` is destroyed on return, which flushes and closes the file before the caller can load it.
    return path;
}

// Gives the box around the facets by starting from an inverted one, so the first vertex replaces
// both corners. With no facets the result stays inverted (`lo` above `hi`); callers check the
// facet count first.
void extents(const FacetArray &facets, QVector3D *lo, QVector3D *hi)
{
    *lo = QVector3D(1e30f, 1e30f, 1e30f);
    *hi = -*lo;
    for (const Facet &f : facets)
        for (const QVector3D &v : f.vertices)
            for (int k = 0; k < 3; ++k) {
                (*lo)[k] = std::min((*lo)[k], v[k]);
                (*hi)[k] = std::max((*hi)[k], v[k]);
            }
}

// The high-water mark of the process's resident memory, which Linux reports in KiB. It does not
// fall when memory is freed, so a difference of two readings shows only growth beyond the earlier
// peak.
long peakResidentKiB()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// lib3mf's own handles, released at the end of the scope.
struct Handle
{
    // Handles are passed on by pointer, not copied: a copy would hold the same `p` and release it
    // a second time.
    ~Handle()
    {
        if (p)
            NMR::lib3mf_release(p);
    }
    // Stays null when the lib3mf call that should fill it is not reached or fails; the destructor
    // then does nothing.
    NMR::PLib3MFBase *p = nullptr;
};

// Adds a box from the origin to (sx, sy, sz) and leaves its handle in `mesh`, which the caller
// owns. A failing QVERIFY marks the test as failed but returns from this helper only; the caller
// carries on.
void addBoxMesh(NMR::PLib3MFModel *model, float sx, float sy, float sz, const char *name,
                Handle *mesh)
{
    QVERIFY(NMR::lib3mf_model_addmeshobject(model, &mesh->p) == 0);
    NMR::lib3mf_object_setnameutf8(mesh->p, name);
    std::vector<NMR::MODELMESHVERTEX> vertices;
    std::vector<NMR::MODELMESHTRIANGLE> triangles;
    // Corners are not shared between triangles: each triangle appends three vertices of its own,
    // so 12 triangles make 36 vertices.
    for (const Triangle &t : box(QVector3D(0, 0, 0), QVector3D(sx, sy, sz))) {
        NMR::MODELMESHTRIANGLE tri;
        int k = 0;
        for (const QVector3D &v : t.vertices()) {
            NMR::MODELMESHVERTEX vertex;
            vertex.m_fPosition[0] = v.x();
            vertex.m_fPosition[1] = v.y();
            vertex.m_fPosition[2] = v.z();
            // The index is read before the push_back below, so it is that of the vertex about to
            // be added. The first triangle gets 0, 1, 2 and the second 3, 4, 5.
            tri.m_nIndices[k++] = DWORD(vertices.size());
            vertices.push_back(vertex);
        }
        triangles.push_back(tri);
    }
    QVERIFY(NMR::lib3mf_meshobject_setgeometry(mesh->p, vertices.data(), DWORD(vertices.size()),
                                               triangles.data(), DWORD(triangles.size()))
            == 0);
}

// Copies the upper three rows of the matrix, with the translation in the last column:
// translate(100, 50, 0) puts 100 in m_fFields[0][3]. The bottom row is dropped, so only affine
// matrices survive unchanged.
NMR::MODELTRANSFORM transform(const QMatrix4x4 &m)
{
    NMR::MODELTRANSFORM t;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            t.m_fFields[r][c] = m(r, c);
    return t;
}

// A package made by lib3mf itself: a box turned and moved by its build
// item, and a components object whose component and build item both move
// (and scale) another box; or one box in centimetres.
QByteArray lib3mfPackage(const QTemporaryDir &dir, bool centimetres)
{
    // Locals are destroyed in reverse order, so the writer is released before the model it was
    // made from.
    Handle model, writer;
    if (NMR::lib3mf_createmodel(&model.p) != 0)
        return QByteArray();
    // The box spans 0 to 1, 0 to 2 and 0 to 3 cm and is moved by 1 cm in x and y. Its centre is at
    // (1.5, 2) cm, so the loader must report position (15, 20, 0) and size (10, 20, 30) in
    // millimetres.
    if (centimetres) {
        NMR::lib3mf_model_setunit(model.p, NMR::MODELUNIT_CENTIMETER);
        Handle mesh, item;
        addBoxMesh(model.p, 1, 2, 3, "cm box", &mesh);
        QMatrix4x4 m;
        m.translate(1, 1, 0);
        NMR::MODELTRANSFORM t = transform(m);
        NMR::lib3mf_model_addbuilditem(model.p, mesh.p, &t, &item.p);
    } else {
        Handle turned, item1, inner, parts, component, item2;
        addBoxMesh(model.p, 10, 20, 5, "turned", &turned);
        QMatrix4x4 m1;
        m1.translate(100, 50, 0);
        // QMatrix4x4 multiplies on the right, so the call made last acts on the points first: the
        // box is turned, then moved. The turn takes x to -20..0 and y to 0..10, the move to
        // 80..100 and 50..60, hence the expected centre (90, 55).
        m1.rotate(90, 0, 0, 1);
        NMR::MODELTRANSFORM t1 = transform(m1);
        NMR::lib3mf_model_addbuilditem(model.p, turned.p, &t1, &item1.p);

        // `inner` gets no build item of its own. It is reached only through `parts`, so the
        // package must load as two objects, not three.
        addBoxMesh(model.p, 4, 4, 4, "inner", &inner);
        NMR::lib3mf_model_addcomponentsobject(model.p, &parts.p);
        NMR::lib3mf_object_setnameutf8(parts.p, "assembly");
        QMatrix4x4 local;
        local.translate(1, 2, 3);
        NMR::MODELTRANSFORM tl = transform(local);
        NMR::lib3mf_componentsobject_addcomponent(parts.p, inner.p, &tl, &component.p);
        QMatrix4x4 m2;
        m2.translate(-30, 0, 10);
        // Scaling comes before this move but after the component's own. In x the box goes from
        // 0..4 to 1..5, then 2..10, then -28..-20. With y at 4..12 and the lowest z at 2 * 3 + 10
        // = 16, the position is (-24, 8, 16).
        m2.scale(2);
        NMR::MODELTRANSFORM t2 = transform(m2);
        NMR::lib3mf_model_addbuilditem(model.p, parts.p, &t2, &item2.p);
    }
    const QString path = dir.filePath(centimetres ? "lib3mf-cm.3mf" : "lib3mf-two.3mf");
    // The empty array returned on failure is caught by the first check in readsFixtures, so a
    // broken fixture is not mistaken for a loader error.
    if (NMR::lib3mf_model_querywriter(model.p, "3mf", &writer.p) != 0
        || NMR::lib3mf_writer_writetofileutf8(writer.p, QFile::encodeName(path).constData()) != 0)
        return QByteArray();
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// An OBJ with two boxes as quads, the second given with relative (negative)
// indices; `keyword` is "o" or "g".
QByteArray objTwoBoxes(const QByteArray &keyword)
{
    // OBJ counts vertices from 1. Corners 1 to 4 run round the bottom and 5 to 8 round the top;
    // each quad is listed counter-clockwise as seen from outside, which the volume check in
    // readsFixtures depends on.
    const int quads[6][4]
        = {{1, 4, 3, 2}, {5, 6, 7, 8}, {1, 2, 6, 5}, {3, 4, 8, 7}, {2, 3, 7, 6}, {4, 1, 5, 8}};
    auto corners = [](float x0, float s) {
        QByteArray v;
        const float c[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                               {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
        for (const auto &p : c)
            v += "v " + QByteArray::number(x0 + p[0] * s) + ' ' + QByteArray::number(p[1] * s) + ' '
                + QByteArray::number(p[2] * s) + '\n';
        return v;
    };
    QByteArray s = "# two boxes\n" + keyword + " left\n" + corners(0, 10);
    for (const auto &q : quads)
        s += "f " + QByteArray::number(q[0]) + ' ' + QByteArray::number(q[1]) + ' '
            + QByteArray::number(q[2]) + ' ' + QByteArray::number(q[3]) + '\n';
    // The second box's corners must come before its faces and be the last eight vertices written,
    // because its indices count back from the end.
    s += keyword + " right\n" + corners(20, 5);
    for (const auto &q : quads)
        s += "f " + QByteArray::number(q[0] - 9) + ' ' + QByteArray::number(q[1] - 9) + ' '
            + QByteArray::number(q[2] - 9) + ' ' + QByteArray::number(q[3] - 9) + '\n';
    return s;
}

// The same corner order as in objTwoBoxes, but indexed from 0. OFF and ASCII PLY lay out their
// vertex and face lines alike, so both rows share these two strings.
const char *kBoxCorners = "0 0 0\n10 0 0\n10 10 0\n0 10 0\n0 0 10\n10 0 10\n10 10 10\n0 10 10\n";
// The leading 4 on each line is the number of corners in that face.
const char *kBoxQuads = "4 0 3 2 1\n4 4 5 6 7\n4 0 1 5 4\n4 2 3 7 6\n4 1 2 6 5\n4 3 0 4 7\n";

} // namespace

// Qt Test runs the private slots in the order they are declared and calls the matching `_data`
// slot before each test. As the class is declared in a .cpp file, the moc output has to be
// included at the end.
class TestModelFormats : public QObject
{
    Q_OBJECT

private slots:
    void readsFixtures_data();
    void readsFixtures();
    void refusesBadFiles_data();
    void refusesBadFiles();
    void notesWhatIsNotPrinted_data();
    void notesWhatIsNotPrinted();
    void roundTripKeepsPlacement();
    void failedSaveKeepsEarlierFile();

private:
    // Shared by all the tests and removed with the test object. File names that must outlive one
    // test function should therefore not collide.
    QTemporaryDir m_dir;
};

// Each row gives a file and the objects it must load as, in order. Sizes and positions are in
// millimetres after the unit and the transforms have been applied.
void TestModelFormats::readsFixtures_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QVector<Expected>>("expected");

    const QVector3D ten(10, 10, 10);
    QTest::newRow("3mf by lib3mf: turned box, scaled components")
        << "two.3mf" << lib3mfPackage(m_dir, false)
        << QVector<Expected> {{"turned", 12, QVector3D(20, 10, 5), QVector3D(90, 55, 0)},
                              {"assembly", 12, QVector3D(8, 8, 8), QVector3D(-24, 8, 16)}};
    QTest::newRow("3mf by lib3mf in centimetres")
        << "cm.3mf" << lib3mfPackage(m_dir, true)
        << QVector<Expected> {{"cm box", 12, QVector3D(10, 20, 30), QVector3D(15, 20, 0)}};
    // The box spans 0..10 on each axis, so a move by (10, 20, 30) puts its centre at (15, 25) and
    // its lowest point at 30. Taking the translation from elsewhere in the twelve numbers would
    // give another position.
    QTest::newRow("3mf translation is the last three numbers")
        << "moved.3mf"
        << threeMfPackage(
               threeMfModel(threeMfBoxObject(1, 10, 10, 10),
                            "<item objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 10 20 30\"/>"))
        << QVector<Expected> {{"box1", 12, ten, QVector3D(15, 25, 30)}};
    // Negating x turns the winding inside out. Unless the loader swaps it back, the signed volume
    // comes out as -1000 instead of 1000 and readsFixtures fails.
    QTest::newRow("3mf mirrored item keeps faces outward")
        << "mirror.3mf"
        << threeMfPackage(
               threeMfModel(threeMfBoxObject(1, 10, 10, 10),
                            "<item objectid=\"1\" transform=\"-1 0 0 0 1 0 0 0 1 0 0 0\"/>"))
        << QVector<Expected> {{"box1", 12, ten, QVector3D(-5, 5, 0)}};
    QTest::newRow("3mf with two items of one object")
        << "twice.3mf"
        << threeMfPackage(
               threeMfModel(threeMfBoxObject(1, 10, 10, 10),
                            "<item objectid=\"1\"/>"
                            "<item objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 50 0 0\"/>"))
        << QVector<Expected> {{"box1", 12, ten, QVector3D(5, 5, 0)},
                              {"box1", 12, ten, QVector3D(55, 5, 0)}};
    {
        // The model part is found through the relationships, whatever its name.
        std::vector<ZipPart> parts = threeMfFrame();
        parts[0].data.replace("</Types>",
                              "<Override PartName=\"/3D/plate.xml\" "
                              "ContentType=\"application/vnd.ms-package.3dmanufacturing-"
                              "3dmodel+xml\"/></Types>");
        // A ZIP entry carries the checksum and size of its bytes, so the part is built again after
        // its data has been edited.
        parts[0] = storedPart(parts[0].name, parts[0].data);
        // QByteArray::replace changes the array it is called on, hence the temporary copy.
        parts[1] = storedPart("_rels/.rels",
                              QByteArray(parts[1].data).replace("3dmodel.model", "plate.xml"));
        parts.push_back(
            storedPart("3D/plate.xml",
                       threeMfModel(threeMfBoxObject(1, 10, 10, 10), "<item objectid=\"1\"/>")));
        QTest::newRow("3mf model part with its own extension")
            << "custom.3mf" << zipPackage(parts)
            << QVector<Expected> {{"box1", 12, ten, QVector3D(5, 5, 0)}};
    }
    {
        // The last argument is the number of volumes the box is split into. The result must still
        // be one object with all 12 facets.
        const QByteArray twoVolumes = amfDocument(amfBoxObject("1", 10, 10, 10, 2));
        QTest::newRow("amf: every volume of the object")
            << "volumes.amf" << twoVolumes
            << QVector<Expected> {{"box1", 12, ten, QVector3D(5, 5, 0)}};
        QTest::newRow("amf in three volumes, any name")
            << "three.xml" << amfDocument(amfBoxObject("1", 10, 10, 10, 3))
            << QVector<Expected> {{"box1", 12, ten, QVector3D(5, 5, 0)}};
        // One inch is 25.4 mm: 1 x 2 x 0.5 inches become 25.4 x 50.8 x 12.7 mm, and the centre
        // lies at half of the first two.
        QTest::newRow("amf in inches")
            << "inch.amf" << amfDocument(amfBoxObject("1", 1, 2, 0.5), "inch")
            << QVector<Expected> {
                   {"box1", 12, QVector3D(25.4f, 50.8f, 12.7f), QVector3D(12.7f, 25.4f, 0)}};
        QTest::newRow("amf compressed, stored")
            << "stored.amf" << zipPackage({storedPart("stored.amf", twoVolumes)})
            << QVector<Expected> {{"box1", 12, ten, QVector3D(5, 5, 0)}};
        QTest::newRow("amf compressed, deflated")
            << "deflated.amf" << zipPackage({deflatedPart("deflated.amf", twoVolumes)})
            << QVector<Expected> {{"box1", 12, ten, QVector3D(5, 5, 0)}};
        // Placed by the constellation: the 5 mm box turned a quarter about Z
        // to x from 15 to 20, the other one where it was; nested constellations
        // add their moves.
        const QByteArray objects = amfBoxObject("1", 10, 10, 10) + amfBoxObject("2", 5, 5, 5);
        QTest::newRow("amf constellation places and turns")
            << "constellation.amf"
            << amfDocument(objects + "<constellation id=\"3\">" + amfInstance("1", 0, 0)
                           + amfInstance("2", 20, 0, 90) + "</constellation>")
            << QVector<Expected> {{"box1", 12, ten, QVector3D(5, 5, 0)},
                                  {"box2", 12, QVector3D(5, 5, 5), QVector3D(17.5f, 2.5f, 0)}};
        // Constellation 4 moves constellation 3 by 2 in y. The 5 mm box has its centre at 2.5, so
        // its instances land at (2.5 + 1, 2.5 + 2) and (2.5 + 3, 2.5 + 2). Object 1 is in no
        // constellation, yet it is loaded as well, after the placed ones.
        QTest::newRow("amf nested constellations")
            << "nested.amf"
            << amfDocument(objects + "<constellation id=\"3\">" + amfInstance("2", 1, 0)
                           + amfInstance("2", 3, 0) + "</constellation>"
                           + "<constellation id=\"4\">" + amfInstance("3", 0, 2)
                           + "</constellation>")
            << QVector<Expected> {{"box2", 12, QVector3D(5, 5, 5), QVector3D(3.5f, 4.5f, 0)},
                                  {"box2", 12, QVector3D(5, 5, 5), QVector3D(5.5f, 4.5f, 0)},
                                  {"box1", 12, ten, QVector3D(5, 5, 0)}};
    }
    // The content decides the format, not the extension. With no name taken from the file's
    // content, the object is called after the file without its extension; the OFF and PLY rows
    // below expect the same.
    QTest::newRow(".3mf holding a binary STL")
        << "really-stl.3mf" << binaryStl(box(QVector3D(1, 2, 3), QVector3D(11, 12, 13)))
        << QVector<Expected> {{"really-stl", 12, ten, QVector3D(6, 7, 3)}};
    QTest::newRow("obj quads in o objects")
        << "boxes.obj" << objTwoBoxes("o")
        << QVector<Expected> {{"left", 12, ten, QVector3D(5, 5, 0)},
                              {"right", 12, QVector3D(5, 5, 5), QVector3D(22.5, 2.5, 0)}};
    QTest::newRow("obj quads in g groups")
        << "groups.obj" << objTwoBoxes("g")
        << QVector<Expected> {{"left", 12, ten, QVector3D(5, 5, 0)},
                              {"right", 12, QVector3D(5, 5, 5), QVector3D(22.5, 2.5, 0)}};
    // The second line counts vertices, faces and edges. Each of the 6 quads is split in two, which
    // gives the 12 facets.
    QTest::newRow("off quads") << "box.off" << QByteArray("OFF\n8 6 0\n") + kBoxCorners + kBoxQuads
                               << QVector<Expected> {{"box", 12, ten, QVector3D(5, 5, 0)}};
    QTest::newRow("ascii ply quads, any name")
        << "box.data"
        << QByteArray("ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\n"
                      "property float y\nproperty float z\nelement face 6\n"
                      "property list uchar int vertex_indices\nend_header\n")
            + kBoxCorners + kBoxQuads
        << QVector<Expected> {{"box", 12, ten, QVector3D(5, 5, 0)}};
}

void TestModelFormats::readsFixtures()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QVector<Expected>, expected);
    // Catches a builder that failed, such as lib3mfPackage returning an empty array, before the
    // loader is blamed.
    QVERIFY(!content.isEmpty());

    const ModelLoadResult result = loadModelFile(fixture(m_dir, fileName, content));
    QVERIFY2(result.ok(), qPrintable(result.error));
    // A failing QCOMPARE leaves the function, so the indexing in the loop below stays in range.
    QCOMPARE(int(result.objects.size()), expected.size());
    int total = 0;
    for (int i = 0; i < expected.size(); ++i) {
        const LoadedObject &o = result.objects[size_t(i)];
        const Expected &e = expected[i];
        QCOMPARE(o.name, e.name);
        QCOMPARE(o.facets.size(), e.facets);
        total += o.facets.size();
        QVector3D lo, hi;
        extents(o.facets, &lo, &hi);
        for (int k = 0; k < 3; ++k) {
            QVERIFY2(qAbs(hi[k] - lo[k] - e.size[k]) < 1e-4f, qPrintable(o.name));
            // The loader moves the mesh to the origin and reports the place it had separately, so
            // size is measured on the facets but placement is read from `position`.
            QVERIFY2(qAbs(o.position[k] - e.position[k]) < 1e-4f,
                     qPrintable(QStringLiteral("%1: position %2 %3 %4")
                                    .arg(o.name)
                                    .arg(o.position.x())
                                    .arg(o.position.y())
                                    .arg(o.position.z())));
        }
        // Normalized: footprint centred, lowest point on the platform.
        QCOMPARE(lo.z(), 0.0f);
        // Centred means that the two ends cancel: a 10 mm box runs from -5 to 5.
        QVERIFY(qAbs(lo.x() + hi.x()) < 1e-4f && qAbs(lo.y() + hi.y()) < 1e-4f);
        // Faces point outwards, whatever the transform did.
        const double volume = double(e.size.x()) * double(e.size.y()) * double(e.size.z());
        // Inward faces would give the negative volume and miss by twice its amount. Multiplying
        // the extents works only because each fixture is a box that still lies along the axes
        // after its turn.
        QVERIFY2(qAbs(signedVolume(o.facets) - volume) < volume * 1e-4,
                 qPrintable(QString::number(signedVolume(o.facets))));
        for (const Facet &f : o.facets)
            QVERIFY(qAbs(f.normal.length() - 1) < 1e-4f);
    }
    // The counts cover the whole file, so they are compared with the sum over all objects; no
    // facet of these fixtures may be dropped.
    QCOMPARE(result.facetsRead, total);
    QCOMPARE(result.facetsDropped, 0);
}

void TestModelFormats::refusesBadFiles_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    for (const BadModelFile &bad : badModelFiles())
        QTest::newRow(bad.row) << bad.fileName << bad.content << bad.reason;
}

void TestModelFormats::refusesBadFiles()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);

    const QString path = fixture(m_dir, fileName, content);
    // Read after the fixture has been written, so that building and writing it does not count
    // against the loader.
    const long peakBefore = peakResidentKiB();
    QElapsedTimer timer;
    timer.start();
    const ModelLoadResult result = loadModelFile(path);
    // Generous bounds: refused, not inflated or parsed for long.
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
    // Both sides are in KiB, so the limit is 128 MiB of growth.
    QVERIFY2(peakResidentKiB() - peakBefore < 128 * 1024,
             qPrintable(QString::number(peakResidentKiB() - peakBefore)));

    QVERIFY(!result.ok());
    QCOMPARE(result.failure, ModelLoadResult::NotAModel);
    // A refused file must leave nothing half-read behind: neither objects nor a facet count.
    QVERIFY(result.objects.empty());
    QCOMPARE(result.facetsRead, 0);
    QVERIFY(!result.error.isEmpty());
    QVERIFY2(result.error.contains(reason), qPrintable(result.error));
}

// An empty `note` means that the loader must report no notes at all. The other rows expect exactly
// one, containing that text.
void TestModelFormats::notesWhatIsNotPrinted_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("note");

    const QByteArray boxes = threeMfBoxObject(1, 10, 10, 10) + threeMfBoxObject(2, 5, 5, 5);
    const QByteArray both = "<item objectid=\"1\"/><item objectid=\"2\"/>";
    QByteArray lowres = threeMfModel(boxes, both);
    // The fixtures are edited as text. The namespace is declared just before xml:lang so that the
    // prefix used further down is known. If the builder's wording changes, a replace finds nothing
    // and leaves the plain file, and the row then fails for want of its note.
    lowres.replace("xml:lang=",
                   "xmlns:s=\"http://schemas.microsoft.com/3dmanufacturing/slice/2015/07\" "
                   "xml:lang=");
    lowres.replace("<object id=\"2\"", "<object s:meshresolution=\"lowres\" id=\"2\"");
    QTest::newRow("lowres object skipped")
        << threeMfPackage(lowres) << QStringList {"box1"} << QString("低分辨率");

    QByteArray beams = threeMfModel(boxes, both);
    beams.replace("xml:lang=",
                  "xmlns:b=\"http://schemas.microsoft.com/3dmanufacturing/beamlattice/2017/02\" "
                  "xml:lang=");
    // The pattern spans the end of object 1 and the start of object 2, so the lattice goes into
    // object 1 alone. Its triangles remain, which is why both names are still expected.
    beams.replace("</triangles></mesh></object><object id=\"2\"",
                  "</triangles><b:beamlattice radius=\"1\" minlength=\"0.1\" cap=\"sphere\">"
                  "<b:beams><b:beam v1=\"0\" v2=\"6\"/></b:beams></b:beamlattice></mesh>"
                  "</object><object id=\"2\"");
    QTest::newRow("beams named") << threeMfPackage(beams) << QStringList {"box1", "box2"}
                                 << QString("beam");
    QTest::newRow("plain file, no note")
        << threeMfPackage(threeMfModel(boxes, both)) << QStringList {"box1", "box2"} << QString();
}

void TestModelFormats::notesWhatIsNotPrinted()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, names);
    QFETCH(QString, note);

    const ModelLoadResult result = loadModelFile(fixture(m_dir, "notes.3mf", content));
    QVERIFY2(result.ok(), qPrintable(result.error));
    QStringList read;
    for (const LoadedObject &o : result.objects)
        read << o.name;
    QCOMPARE(read, names);
    if (note.isEmpty()) {
        QVERIFY2(result.notes.isEmpty(), qPrintable(result.notes.join('|')));
    } else {
        QCOMPARE(result.notes.size(), 1);
        QVERIFY2(result.notes.first().contains(note), qPrintable(result.notes.first()));
    }
}

void TestModelFormats::roundTripKeepsPlacement()
{
    // Models as a plate holds them: normalized meshes and their placement.
    const QVector<QVector3D> positions
        = {QVector3D(12.3456f, -78.9012f, 0), QVector3D(-101.0011f, 55.5555f, 7.25f),
           QVector3D(0.0007f, 0.0003f, 0)};
    // The meshes have their footprint centred on the origin and their lowest point at z = 0, the
    // form the loader returns, so a translation can be compared directly with the position read
    // back.
    const FacetArray meshes[3] = {makeCentredBox(10), makeSphere(24, 48, 12.5f),
                                  makeBox(QVector3D(-3, -40, 0), QVector3D(3, 40, 2.5f))};
    std::vector<ThreeMfObject> objects;
    for (int i = 0; i < 3; ++i) {
        ThreeMfObject o;
        // The name is not plain ASCII, so the round trip also covers the encoding of names.
        o.name = QStringLiteral("模型 %1").arg(i);
        // Only a pointer is stored: `meshes` must stay alive and in place until write3mf has
        // returned.
        o.facets = &meshes[i];
        // A turn about Z keeps the footprint's centre where it was.
        o.transform.translate(positions[i]);
        // Called after translate, so it acts on the mesh first and turns it about its own axis, by
        // 0, 30 and 60 degrees. The other order of calls would swing the object around the plate's
        // origin.
        o.transform.rotate(30.0f * i, 0, 0, 1);
        objects.push_back(o);
    }
    const QString path = m_dir.filePath("plate.3mf");
    QString error;
    QVERIFY2(write3mf(path, objects, &error), qPrintable(error));

    const ModelLoadResult result = loadModelFile(path);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(int(result.objects.size()), 3);
    for (int i = 0; i < 3; ++i) {
        const LoadedObject &o = result.objects[size_t(i)];
        QCOMPARE(o.name, objects[size_t(i)].name);
        QCOMPARE(o.facets.size(), meshes[i].size());
        QVERIFY2((o.position - positions[i]).length() < 1e-3f,
                 qPrintable(QStringLiteral("%1: off by %2 mm")
                                .arg(i)
                                .arg((o.position - positions[i]).length())));
        // The winding must survive both writing and reading; a positive volume means that the
        // faces still point outwards.
        QVERIFY(signedVolume(o.facets) > 0);
    }
}

// Saves a good file, then makes two saves to the same path fail, and checks that the first file is
// still there byte for byte.
void TestModelFormats::failedSaveKeepsEarlierFile()
{
    const QString path = m_dir.filePath("kept.3mf");
    const FacetArray cube = makeCentredBox(10);
    QString error;
    QVERIFY(write3mf(path, {{QStringLiteral("cube"), &cube, QMatrix4x4()}}, &error));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    // The same QFile is opened again below, and open() fails on a file that is already open.
    // Reopening by path also shows what is there after the failed saves, even if the file had been
    // replaced.
    f.close();

    const FacetArray none;
    // The valid cube comes first, so the save meets a good object before the empty one that must
    // make it fail. The error has to name the empty object.
    QVERIFY(!write3mf(path,
                      {{QStringLiteral("cube"), &cube, QMatrix4x4()},
                       {QStringLiteral("空"), &none, QMatrix4x4()}},
                      &error));
    QVERIFY(error.contains(QStringLiteral("空")));
    // A list with no objects is refused as well, rather than written as an empty package over the
    // old file.
    QVERIFY(!write3mf(path, {}, &error));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    QVERIFY(loadModelFile(path).ok());
}

ZELT_TEST_GUILESS_MAIN(TestModelFormats)
#include "tst_modelformats.moc"
