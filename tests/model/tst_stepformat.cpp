// STEP through Open CASCADE in the reader process: solids at their places,
// the right size, and facets within the stated deviation of the surface.
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

#include "modelloader.h"
#include "stepreader.h"
#include "support/stepbuilder.h"
#include "support/testmain.h"

using namespace zelttest;

namespace {

void extents(const LoadedObject &o, QVector3D *lo, QVector3D *hi)
{
    *lo = QVector3D(1e30f, 1e30f, 1e30f);
    *hi = -*lo;
    for (const Facet &f : o.facets)
        for (const QVector3D &v : f.vertices)
            for (int k = 0; k < 3; ++k) {
                (*lo)[k] = std::min((*lo)[k], v[k] + o.position[k]);
                (*hi)[k] = std::max((*hi)[k], v[k] + o.position[k]);
            }
}

} // namespace

class TestStepFormat : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void boxAndCylinder();
    void cylinderDeviation();
    void refusesDamaged_data();
    void refusesDamaged();
    void libraryCrashIsARefusal_data();
    void libraryCrashIsARefusal();

private:
    QTemporaryDir dir;
};

void TestStepFormat::boxAndCylinder()
{
    const QString path = dir.filePath(QStringLiteral("parts.step"));
    QVERIFY(writeStep(path, {stepBox(5, 5, 0, 20, 10, 5), stepCylinder(60, 0, 2, 10, 20)}));
    const ModelLoadResult result = loadModelFile(path);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(int(result.objects.size()), 2);

    QVector3D lo, hi;
    extents(result.objects[0], &lo, &hi);
    QCOMPARE(result.objects[0].facets.size(), 12);
    for (int k = 0; k < 3; ++k) {
        QVERIFY(qAbs(lo[k] - QVector3D(5, 5, 0)[k]) < 1e-4f);
        QVERIFY(qAbs(hi[k] - QVector3D(25, 15, 5)[k]) < 1e-4f);
    }
    extents(result.objects[1], &lo, &hi);
    QVERIFY(qAbs(lo.z() - 2) < 1e-4f && qAbs(hi.z() - 22) < 1e-4f);
    QVERIFY(qAbs(lo.x() - 50) < 0.011f && qAbs(hi.x() - 70) < 0.011f);
    QVERIFY(qAbs(lo.y() + 10) < 0.011f && qAbs(hi.y() - 10) < 0.011f);
    // Faces outward: a closed solid encloses a positive volume.
    for (const LoadedObject &o : result.objects) {
        double volume = 0;
        for (const Facet &f : o.facets)
            volume += QVector3D::dotProduct(f.vertices[0],
                                            QVector3D::crossProduct(f.vertices[1], f.vertices[2]))
                / 6.0;
        QVERIFY2(volume > 0, qPrintable(o.name));
    }
}

void TestStepFormat::cylinderDeviation()
{
    // A 20 mm cylinder: no point of a facet lies farther than the stated
    // deviation inside the round surface, and no corner outside it.
    const QString path = dir.filePath(QStringLiteral("cylinder.stp"));
    QVERIFY(writeStep(path, {stepCylinder(0, 0, 0, 10, 20)}));
    const ModelLoadResult result = loadModelFile(path);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(int(result.objects.size()), 1);
    const LoadedObject &o = result.objects[0];
    double deepest = 0;
    int side = 0;
    for (const Facet &f : o.facets) {
        if (qAbs(f.normal.z()) > 0.5f)
            continue; // top and bottom
        ++side;
        QVector3D corner[3];
        for (int i = 0; i < 3; ++i)
            corner[i] = f.vertices[i] + o.position;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(std::hypot(corner[i].x(), corner[i].y()) < 10 + 1e-4);
            // The middle of each edge and of the facet lie deepest inside.
            const QVector3D mid = (corner[i] + corner[(i + 1) % 3]) / 2;
            deepest = std::max(deepest, 10 - std::hypot(double(mid.x()), double(mid.y())));
        }
        const QVector3D centre = (corner[0] + corner[1] + corner[2]) / 3;
        deepest = std::max(deepest, 10 - std::hypot(double(centre.x()), double(centre.y())));
    }
    QVERIFY(side > 0);
    QVERIFY2(deepest <= kStepDeviation + 1e-4, qPrintable(QString::number(deepest)));
    // Not finer than it needs to be either.
    QVERIFY2(deepest > kStepDeviation / 4, qPrintable(QString::number(deepest)));
}

void TestStepFormat::refusesDamaged_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("header only") << QByteArray(
        "ISO-10303-21;\nHEADER;\nENDSEC;\nEND-ISO-10303-21;\n");
    QTest::newRow("cut in its data")
        << QByteArray("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('a'),'2;1');\nENDSEC;\nDATA;\n"
                      "#1=CARTESIAN_POINT('',(0.,0.,0.));\n#2=DIRECTION('',(0.,0.,1.));\n"
                      "#3=AXIS2_PLACEMENT_3D('',#1,#2,#");
    QTest::newRow("entities pointing nowhere")
        << QByteArray("ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n#1=MANIFOLD_SOLID_BREP('',#9);\n"
                      "#2=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#1),#8);\nENDSEC;\n"
                      "END-ISO-10303-21;\n");
    QTest::newRow("binary junk") << QByteArray("ISO-10303-21;\n") + QByteArray(4096, '\x9c');
}

void TestStepFormat::refusesDamaged()
{
    QFETCH(QByteArray, content);
    const QString path = dir.filePath(QStringLiteral("bad.step"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    const ModelLoadResult result = loadModelFile(path);
    QVERIFY(!result.ok());
    QVERIFY(result.failure == ModelLoadResult::NotAModel
            || result.failure == ModelLoadResult::ReaderFailed);
    QVERIFY(!result.error.isEmpty());
}

void TestStepFormat::libraryCrashIsARefusal_data()
{
    QTest::addColumn<QString>("name");
    // Damaged files on which Open CASCADE 7.6 dereferences a null entity.
    for (const char *name : {"vertex-without-point", "plane-without-point",
                             "placement-without-direction", "line-without-direction"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// The reader process dies on them; the caller gets a refusal that says so.
void TestStepFormat::libraryCrashIsARefusal()
{
    QFETCH(QString, name);
    const QString path = QStringLiteral(ZELT_SOURCE_DIR "/tests/fuzz/regressions/step/") + name;
    QVERIFY(QFileInfo::exists(path));
    const ModelLoadResult result = loadModelFile(path);
    QCOMPARE(result.failure, ModelLoadResult::ReaderFailed);
    // Signal 11, or 6 where a sanitizer turns the fault into an abort.
    QVERIFY2(result.error.contains(QStringLiteral("读取程序中止（信号 ")),
             qPrintable(result.error));
    QVERIFY(result.objects.empty());
}

ZELT_TEST_GUILESS_MAIN(TestStepFormat)
#include "tst_stepformat.moc"
