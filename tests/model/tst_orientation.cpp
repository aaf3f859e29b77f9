// Laying a model flat on a face, the convex hull, and the orientation that
// needs the least support.
#include <QtTest>

#include <random>

#include "convexhull.h"
#include "orientation.h"
#include "support/facets.h"
#include "support/testmain.h"

using namespace zelttest;

namespace {

// A tetrahedron with no two faces alike, away from the origin.
FacetArray lopsidedTetrahedron()
{
    const QVector3D a(3, -2, 1), b(17, 1, 2.5f), c(6, 11, 0.5f), d(8, 3, 9);
    // Corners counter-clockwise from outside (d lies above the face a c b).
    return FacetArray {makeFacet(a, c, b), makeFacet(a, b, d), makeFacet(b, c, d),
                       makeFacet(c, a, d)};
}

// An L profile in XZ (a 50 mm foot 5 mm thick, a 35 mm upright 5 mm thick)
// drawn 20 mm along Y; faces counter-clockwise from outside.
FacetArray lBracket()
{
    const QVector<QPointF> profile = {{0, 0}, {50, 0}, {50, 5}, {5, 5}, {5, 35}, {0, 35}};
    auto at = [&](int i, float y) {
        return QVector3D(float(profile[i].x()), y, float(profile[i].y()));
    };
    FacetArray out;
    const int caps[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 5}, {3, 4, 5}};
    for (const auto &t : caps) {
        out.append(makeFacet(at(t[0], 0), at(t[1], 0), at(t[2], 0)));
        out.append(makeFacet(at(t[0], 20), at(t[2], 20), at(t[1], 20)));
    }
    for (int i = 0; i < profile.size(); ++i) {
        const int j = (i + 1) % profile.size();
        out.append(makeFacet(at(i, 0), at(i, 20), at(j, 20)));
        out.append(makeFacet(at(i, 0), at(j, 20), at(j, 0)));
    }
    return out;
}

// Each facet split into four, `levels` times over: the same solid in many
// more facets.
FacetArray subdivided(const FacetArray &facets, int levels)
{
    FacetArray out = facets;
    for (int l = 0; l < levels; ++l) {
        FacetArray next;
        next.reserve(out.size() * 4);
        for (const Facet &f : out) {
            const QVector3D &a = f.vertices[0], &b = f.vertices[1], &c = f.vertices[2];
            const QVector3D ab = (a + b) / 2, bc = (b + c) / 2, ca = (c + a) / 2;
            next << makeFacet(a, ab, ca) << makeFacet(ab, b, bc) << makeFacet(ca, bc, c)
                 << makeFacet(ab, bc, ca);
        }
        out.swap(next);
    }
    return out;
}

void turn(FacetArray &facets, const QQuaternion &q)
{
    for (Facet &f : facets)
        for (QVector3D &v : f.vertices)
            v = q.rotatedVector(v);
}

// Area facing down more steeply than the support angle, off the platform;
// and the area on it. Worked out here from the facets as they lie.
void supportAreas(const FacetArray &facets, double supportAngle, double *overhang, double *contact)
{
    *overhang = *contact = 0;
    const double limit = std::sin(qDegreesToRadians(supportAngle));
    for (const Facet &f : facets) {
        const QVector3D c
            = QVector3D::crossProduct(f.vertices[1] - f.vertices[0], f.vertices[2] - f.vertices[0]);
        const double area = c.length() / 2;
        if (area == 0 || -c.normalized().z() <= limit)
            continue;
        const bool onPlatform = std::all_of(std::begin(f.vertices), std::end(f.vertices),
                                            [](const QVector3D &v) { return v.z() < 1e-3f; });
        (onPlatform ? *contact : *overhang) += area;
    }
}

} // namespace

class TestOrientation : public QObject
{
    Q_OBJECT

private slots:
    void layFlatOnEachFace_data();
    void layFlatOnEachFace();
    void hullEnclosesEveryPoint_data();
    void hullEnclosesEveryPoint();
    void autoOrientBracket_data();
    void autoOrientBracket();
    void autoOrientKeepsAGoodStance();
    void placedModels_data();
    void placedModels();
};

void TestOrientation::layFlatOnEachFace_data()
{
    QTest::addColumn<int>("face");
    for (int i = 0; i < 4; ++i)
        QTest::addRow("face %d", i) << i;
}

void TestOrientation::layFlatOnEachFace()
{
    QFETCH(int, face);
    FacetArray tetra = lopsidedTetrahedron();
    const double volume = signedVolume(tetra);
    QVERIFY(volume > 0);

    const QQuaternion turn = layFlatRotation(facetNormal(tetra[face]));
    const float lowest = lowestAfter(tetra, turn);
    const QVector3D shift = rotateOntoPlatform(tetra, turn);
    // What a model placed by a transform is lifted by, without turning its corners.
    QVERIFY2(qAbs(shift.z() + lowest) < 1e-4f, qPrintable(QString::number(lowest)));

    for (const QVector3D &v : tetra[face].vertices)
        QVERIFY2(qAbs(v.z()) < 1e-4f, qPrintable(QString::number(v.z())));
    QVERIFY(qFuzzyCompare(facetNormal(tetra[face]).z(), -1.0f));
    float bottom = 1e30f, highest = -1e30f;
    QVector3D lo(1e30f, 1e30f, 0), hi(-1e30f, -1e30f, 0);
    for (const Facet &f : tetra)
        for (const QVector3D &v : f.vertices) {
            bottom = std::min(bottom, v.z());
            highest = std::max(highest, v.z());
            for (int k = 0; k < 2; ++k) {
                lo[k] = std::min(lo[k], v[k]);
                hi[k] = std::max(hi[k], v[k]);
            }
        }
    QCOMPARE(bottom, 0.0f);
    QVERIFY(highest > 1);
    QVERIFY(qAbs(lo.x() + hi.x()) < 1e-4f && qAbs(lo.y() + hi.y()) < 1e-4f);
    // A turn, not a mirror: the same volume, faces still outward.
    QVERIFY2(qAbs(signedVolume(tetra) - volume) < volume * 1e-5,
             qPrintable(QString::number(signedVolume(tetra))));
    for (const Facet &f : tetra)
        QVERIFY((f.normal - facetNormal(f)).length() < 1e-5f);
}

void TestOrientation::hullEnclosesEveryPoint_data()
{
    QTest::addColumn<QVector<QVector3D>>("points");
    QTest::addColumn<int>("planes"); // distinct face planes, -1: not checked
    QTest::addColumn<double>("volume"); // of the hull, 0: not checked

    QVector<QVector3D> cube;
    for (const Facet &f : makeBox(QVector3D(-5, -5, 0), QVector3D(5, 5, 10)))
        for (const QVector3D &v : f.vertices)
            cube << v;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> inside(-4.9f, 4.9f);
    QVector<QVector3D> filled = cube;
    for (int i = 0; i < 2000; ++i)
        filled << QVector3D(inside(random), inside(random), inside(random) + 5);
    QTest::newRow("box corners, each many times") << cube << 6 << 1000.0;
    QTest::newRow("box filled with points") << filled << 6 << 1000.0;

    QVector<QVector3D> ball;
    for (const Facet &f : makeSphere(16, 32, 10))
        for (const QVector3D &v : f.vertices)
            ball << v;
    QTest::newRow("sphere") << ball << -1 << 0.0;

    QVector<QVector3D> cloud;
    std::normal_distribution<float> spread(0, 20);
    for (int i = 0; i < 5000; ++i)
        cloud << QVector3D(spread(random), spread(random), spread(random));
    QTest::newRow("random cloud") << cloud << -1 << 0.0;
}

void TestOrientation::hullEnclosesEveryPoint()
{
    QFETCH(QVector<QVector3D>, points);
    QFETCH(int, planes);
    QFETCH(double, volume);

    const std::vector<HullFace> hull
        = convexHull(std::vector<QVector3D>(points.begin(), points.end()));
    QVERIFY(hull.size() >= 4);
    QVector3D closure;
    double hullVolume = 0;
    QSet<QString> distinct;
    for (const HullFace &h : hull) {
        for (const QVector3D &p : points)
            QVERIFY(QVector3D::dotProduct(h.normal, p) <= h.offset + 1e-3);
        closure += h.normal * float(h.area);
        hullVolume += QVector3D::dotProduct(h.corners[0], h.normal) * h.area / 3;
        distinct.insert(QStringLiteral("%1 %2 %3")
                            .arg(qRound(h.normal.x() * 100))
                            .arg(qRound(h.normal.y() * 100))
                            .arg(qRound(h.normal.z() * 100)));
    }
    // A closed surface: its area-weighted normals cancel.
    QVERIFY2(closure.length() < 1e-3f * float(hull.size()),
             qPrintable(QString::number(closure.length())));
    if (planes >= 0)
        QCOMPARE(distinct.size(), planes);
    if (volume > 0)
        QVERIFY(qAbs(hullVolume - volume) < 1e-3 * volume);
}

void TestOrientation::autoOrientBracket_data()
{
    QTest::addColumn<QQuaternion>("start");
    QTest::addColumn<double>("supportAngle");
    QTest::addColumn<int>("subdivisions");
    QTest::newRow("upside down") << QQuaternion::fromAxisAndAngle(1, 0, 0, 180) << 50.0 << 0;
    QTest::newRow("on its upright") << QQuaternion::fromAxisAndAngle(0, 1, 0, -90) << 50.0 << 0;
    QTest::newRow("tumbled") << QQuaternion::fromEulerAngles(33, 71, -12) << 50.0 << 0;
    QTest::newRow("tumbled, steep support angle")
        << QQuaternion::fromEulerAngles(-140, 15, 200) << 80.0 << 0;
    // Enough facets that the hull is built from a sample.
    QTest::newRow("tumbled, 80k facets") << QQuaternion::fromEulerAngles(33, 71, -12) << 50.0 << 6;
}

void TestOrientation::autoOrientBracket()
{
    QFETCH(QQuaternion, start);
    QFETCH(double, supportAngle);
    QFETCH(int, subdivisions);
    FacetArray bracket = subdivided(lBracket(), subdivisions);
    QVERIFY(signedVolume(bracket) > 0);
    turn(bracket, start);
    rotateOntoPlatform(bracket, QQuaternion());

    const OrientationChoice choice = chooseOrientation(bracket, supportAngle);
    QVERIFY(choice.candidates > 1);
    rotateOntoPlatform(bracket, choice.rotation);

    double overhang, contact;
    supportAreas(bracket, supportAngle, &overhang, &contact);
    QVERIFY2(overhang < 1e-3, qPrintable(QString::number(overhang)));
    // Of the stances without overhang (foot, upright, side) the foot lies widest.
    QVERIFY2(qAbs(contact - 50 * 20) < 1e-2, qPrintable(QString::number(contact)));
    QVERIFY(qAbs(choice.overhangArea - overhang) < 1e-1);
    QVERIFY(qAbs(choice.contactArea - contact) < 1e-1);
}

void TestOrientation::autoOrientKeepsAGoodStance()
{
    // A box already on a face: every face is as good; it stays as it is.
    FacetArray cube = makeCentredBox(10);
    const OrientationChoice choice = chooseOrientation(cube, 50);
    QVERIFY(qFuzzyCompare(choice.rotation, QQuaternion()));
    QCOMPARE(choice.overhangArea, 0.0);
    QVERIFY(qAbs(choice.contactArea - 100) < 1e-3);
}

void TestOrientation::placedModels_data()
{
    QTest::addColumn<QMatrix4x4>("linear");
    QMatrix4x4 scaled;
    scaled.scale(2, 0.5f, 3);
    QMatrix4x4 turnedScaled;
    turnedScaled.rotate(40, 1, 2, 3);
    turnedScaled.scale(1.5f, 1, 0.7f);
    QMatrix4x4 mirrored;
    mirrored.scale(-1, 1, 1);
    mirrored.rotate(-70, 0, 1, 0);
    QTest::newRow("as read") << QMatrix4x4();
    QTest::newRow("scaled unevenly") << scaled;
    QTest::newRow("turned and scaled") << turnedScaled;
    QTest::newRow("mirrored") << mirrored;
}

// A model placed by a linear transform: lay flat on each face and
// auto-orient give a linear part under which the result stands as wanted.
void TestOrientation::placedModels()
{
    QFETCH(QMatrix4x4, linear);
    auto placed = [](const FacetArray &mesh, const QMatrix4x4 &m) {
        FacetArray out;
        for (Facet f : mesh) {
            for (QVector3D &v : f.vertices)
                v = m.mapVector(v);
            if (m.determinant() < 0)
                std::swap(f.vertices[1], f.vertices[2]);
            out.append(f);
        }
        rotateOntoPlatform(out, QQuaternion());
        return out;
    };

    const FacetArray tetra = lopsidedTetrahedron();
    for (int face = 0; face < 4; ++face) {
        const FacetArray world = placed(tetra, layFlatLinear(linear, tetra[face]));
        for (const QVector3D &v : world[face].vertices)
            QVERIFY2(qAbs(v.z()) < 1e-3f, qPrintable(QString::number(v.z())));
        QVERIFY(signedVolume(world) > 0);
    }

    const FacetArray bracket = lBracket();
    OrientationChoice choice;
    const FacetArray world = placed(bracket, autoOrientLinear(bracket, linear, 50, &choice));
    double overhang, contact;
    supportAreas(world, 50, &overhang, &contact);
    QVERIFY2(overhang < 1e-2, qPrintable(QString::number(overhang)));
    QVERIFY(qAbs(choice.contactArea - contact) < 1e-1);
}

ZELT_TEST_GUILESS_MAIN(TestOrientation)
#include "tst_orientation.moc"
