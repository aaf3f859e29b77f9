#include "support/testmain.h"
#include "drawmesh.h"
#include "support/facets.h"

#include <QtTest>

#include <algorithm>
#include <random>

// The form in which the view hands a mesh to GL: welded, reordered, each
// facet lit from its first corner, and closed surfaces told from open ones.
namespace {

Facet flipped(const Facet &f)
{
    return makeFacet(f.vertices[0], f.vertices[2], f.vertices[1]);
}

QVector<Facet> twoBoxes()
{
    QVector<Facet> f = makeBox(QVector3D(-30, -20, 0), QVector3D(30, 20, 40));
    f += makeBox(QVector3D(-10, -10, 40), QVector3D(10, 10, 60));
    return f;
}

// The facets again, read back from the indexed form: each triangle's last
// corner is its facet's first one and carries the facet's normal.
struct Seen
{
    QVector3D a, b, c, normal;
    bool operator<(const Seen &o) const
    {
        auto key = [](const Seen &s) {
            return std::make_tuple(s.a.x(), s.a.y(), s.a.z(), s.b.x(), s.b.y(), s.b.z(), s.c.x(),
                                   s.c.y(), s.c.z());
        };
        return key(*this) < key(o);
    }
};

std::vector<Seen> readBack(const DrawMesh &m)
{
    std::vector<Seen> out;
    auto at = [&](std::uint32_t i) {
        const float *v = &m.vertices[std::size_t(i) * DrawMesh::kFloatsPerVertex];
        return QVector3D(v[0], v[1], v[2]);
    };
    std::vector<int> provoking(std::size_t(m.vertexCount()), 0);
    for (int t = 0; t < m.triangleCount(); ++t) {
        const std::uint32_t *tri = &m.indices[std::size_t(3 * t)];
        ++provoking[tri[2]];
        const float *n = &m.vertices[std::size_t(tri[2]) * DrawMesh::kFloatsPerVertex + 3];
        out.push_back({at(tri[2]), at(tri[0]), at(tri[1]), QVector3D(n[0], n[1], n[2])});
    }
    // No corner lights two triangles.
    if (std::any_of(provoking.begin(), provoking.end(), [](int n) { return n > 1; }))
        out.clear();
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<Seen> asSeen(const QVector<Facet> &facets)
{
    std::vector<Seen> out;
    for (const Facet &f : facets)
        out.push_back({f.vertices[0], f.vertices[1], f.vertices[2], f.normal});
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

class TestDrawMesh : public QObject
{
    Q_OBJECT

private slots:
    void closedOrOpen_data();
    void closedOrOpen();
    void sameFacetsLitFromTheirFirstCorner_data();
    void sameFacetsLitFromTheirFirstCorner();
    void reorderingReusesCorners();
};

void TestDrawMesh::closedOrOpen_data()
{
    QTest::addColumn<QVector<Facet>>("facets");
    QTest::addColumn<bool>("closed");

    const QVector<Facet> box = makeCentredBox(20);
    QTest::newRow("box") << box << true;
    QTest::newRow("two boxes in one mesh") << twoBoxes() << true;
    QTest::newRow("sphere") << makeSphere(12, 24, 30) << true;

    const QVector<Facet> open = box.mid(0, box.size() - 1);
    QTest::newRow("a facet missing") << open << false;

    QVector<Facet> turned;
    for (int i = 0; i < box.size(); ++i)
        turned.append(i == 3 ? flipped(box.at(i)) : box.at(i));
    QTest::newRow("one facet turned the other way") << turned << false;

    QVector<Facet> inside;
    for (const Facet &f : box)
        inside.append(flipped(f));
    QTest::newRow("inside out") << inside << false;

    QVector<Facet> fin = box;
    // A third facet on an edge of the box (its top front edge).
    fin.append(makeFacet(QVector3D(-10, -10, 20), QVector3D(10, -10, 20), QVector3D(0, -20, 30)));
    QTest::newRow("three facets on an edge") << fin << false;

    QVector<Facet> twice = box;
    twice.append(box.first());
    QTest::newRow("a facet twice") << twice << false;

    QVector<Facet> degenerate = box;
    const QVector3D p(10, 10, 20);
    degenerate.append(makeFacet(p, p, QVector3D(0, 0, 20)));
    QTest::newRow("box and a facet with two equal corners") << degenerate << true;

    QTest::newRow("one facet") << QVector<Facet> {box.first()} << false;
    QTest::newRow("empty") << QVector<Facet> {} << false;
}

void TestDrawMesh::closedOrOpen()
{
    QFETCH(QVector<Facet>, facets);
    QFETCH(bool, closed);

    QCOMPARE(buildDrawMesh(FacetArray(facets)).closed, closed);
    // The order of the facets does not matter.
    std::mt19937 random(7);
    std::shuffle(facets.begin(), facets.end(), random);
    QCOMPARE(buildDrawMesh(FacetArray(facets)).closed, closed);
}

void TestDrawMesh::sameFacetsLitFromTheirFirstCorner_data()
{
    QTest::addColumn<QVector<Facet>>("facets");

    QTest::newRow("box") << makeCentredBox(20);
    QTest::newRow("two boxes") << twoBoxes();
    QVector<Facet> sphere = makeSphere(20, 40, 30);
    std::mt19937 random(3);
    std::shuffle(sphere.begin(), sphere.end(), random);
    QTest::newRow("sphere, shuffled") << sphere;
    // A normal that is not the corners' own is drawn as given.
    QVector<Facet> odd = makeCentredBox(10);
    odd[0].normal = QVector3D(0, 0, 1);
    odd[5].normal = QVector3D(0.6f, 0.8f, 0);
    QTest::newRow("normals of their own") << odd;
    QVector<Facet> repeated = makeCentredBox(10);
    repeated += makeCentredBox(10);
    QTest::newRow("every facet twice") << repeated;
}

void TestDrawMesh::sameFacetsLitFromTheirFirstCorner()
{
    QFETCH(QVector<Facet>, facets);

    const DrawMesh m = buildDrawMesh(FacetArray(facets));
    QCOMPARE(m.triangleCount(), facets.size());
    const std::vector<Seen> seen = readBack(m);
    const std::vector<Seen> expected = asSeen(facets);
    QCOMPARE(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        QCOMPARE(seen[i].a, expected[i].a);
        QCOMPARE(seen[i].b, expected[i].b);
        QCOMPARE(seen[i].c, expected[i].c);
        QCOMPARE(seen[i].normal, expected[i].normal);
    }
    // Fewer corners than the loose facets have.
    QVERIFY(m.vertexCount() < 3 * facets.size());
}

void TestDrawMesh::reorderingReusesCorners()
{
    // Shuffled facets of a fine sphere: in their own order no corner is
    // reused soon, reordered they are (average cache misses per triangle,
    // with a small cache of 16 corners).
    QVector<Facet> sphere = makeSphere(60, 120, 40);
    std::mt19937 random(11);
    std::shuffle(sphere.begin(), sphere.end(), random);
    const DrawMesh m = buildDrawMesh(FacetArray(sphere));
    auto missesPerTriangle = [](const std::vector<std::uint32_t> &indices) {
        std::vector<std::uint32_t> cache;
        int misses = 0;
        for (std::uint32_t i : indices) {
            if (std::find(cache.begin(), cache.end(), i) != cache.end())
                continue;
            ++misses;
            cache.insert(cache.begin(), i);
            if (cache.size() > 16)
                cache.pop_back();
        }
        return double(misses) / double(indices.size() / 3);
    };
    // The same triangles in the shuffled order, for comparison.
    std::vector<std::uint32_t> shuffled = m.indices;
    std::vector<std::size_t> order(shuffled.size() / 3);
    for (std::size_t t = 0; t < order.size(); ++t)
        order[t] = t;
    std::shuffle(order.begin(), order.end(), random);
    for (std::size_t t = 0; t < order.size(); ++t)
        for (int k = 0; k < 3; ++k)
            shuffled[3 * t + std::size_t(k)] = m.indices[3 * order[t] + std::size_t(k)];
    const double reordered = missesPerTriangle(m.indices);
    QVERIFY2(reordered < 0.7 * missesPerTriangle(shuffled),
             qPrintable(
                 QStringLiteral("%1 against %2").arg(reordered).arg(missesPerTriangle(shuffled))));
}

ZELT_TEST_GUILESS_MAIN(TestDrawMesh)
#include "tst_drawmesh.moc"
