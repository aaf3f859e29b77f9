/*
 * Builds the convex hull of a point set as outward-facing triangles, using the quickhull method in
 * double precision. Both convexHull() overloads copy their corners into one list for hullOf(),
 * which runs Quickhull with growing tolerances until a run succeeds. A run starts from a
 * tetrahedron, hands points to faces they lie outside of, then repeatedly replaces the faces a far
 * point sees with a cone of new ones. Replaced faces are marked dead but stay in the vector, so
 * face indices remain valid. An empty result means no hull could be built.
 */
#include "convexhull.h"

#include <algorithm>
#include <cmath>

#include "facetarray.h"

namespace {

struct V3
{
    double x, y, z;
};

inline V3 operator-(const V3 &a, const V3 &b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline V3 cross(const V3 &a, const V3 &b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double dot(const V3 &a, const V3 &b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline double length(const V3 &a)
{
    return std::sqrt(dot(a, a));
}

// The corners run counterclockwise seen from outside. A point waits in the outside list of at most
// one living face, and farthest is the one of them with the greatest distance, or -1 while there
// is none.
struct Face
{
    int v[3];
    int adj[3]; // face across the edge v[i] -> v[(i + 1) % 3]
    V3 n; // unit normal
    double d; // n · p on the plane
    std::vector<int> outside;
    int farthest = -1;
    double farDist = 0;
    bool alive = true;
    int visit = -1;
};

// run() appends to f without clearing it, so an object serves for one run. The result of faces()
// is a closed hull only after run() returned true.
class Quickhull
{
public:
    Quickhull(const std::vector<V3> &points, double tolerance)
        : p(points)
        , relativeEps(tolerance)
    {
    }

    bool run();
    std::vector<HullFace> faces() const;

private:
    int makeFace(int a, int b, int c);
    // Positive on the outer side of the face, and a true length because n is a unit vector.
    double distance(const Face &f, int i) const { return dot(f.n, p[i]) - f.d; }
    void assign(int point, const std::vector<int> &candidates);
    int edgeIndex(const Face &f, int a, int b) const;

    std::vector<V3> p;
    std::vector<Face> f;
    double relativeEps;
    double eps = 0;
};

// Neighbours stay -1 until the caller links them. A triangle without area gets a zero normal, so
// its distance to every point is 0 and it collects no outside points. The push_back may move all
// faces, so references into f do not survive this call.
int Quickhull::makeFace(int a, int b, int c)
{
    Face face;
    face.v[0] = a;
    face.v[1] = b;
    face.v[2] = c;
    face.adj[0] = face.adj[1] = face.adj[2] = -1;
    const V3 n = cross(p[b] - p[a], p[c] - p[a]);
    const double len = length(n);
    face.n = len > 0 ? V3 {n.x / len, n.y / len, n.z / len} : V3 {0, 0, 0};
    face.d = dot(face.n, p[a]);
    f.push_back(std::move(face));
    return int(f.size()) - 1;
}

// The first candidate that sees the point by more than eps takes it, even if another is farther
// away. A point no candidate sees counts as inside or on the surface and is dropped for the rest
// of the run.
void Quickhull::assign(int point, const std::vector<int> &candidates)
{
    for (int c : candidates) {
        Face &face = f[size_t(c)];
        const double dist = distance(face, point);
        if (dist > eps) {
            face.outside.push_back(point);
            if (dist > face.farDist) {
                face.farDist = dist;
                face.farthest = point;
            }
            return;
        }
    }
}

// The direction counts: two neighbours with the same winding run along their common edge in
// opposite directions, so callers pass the ends swapped.
int Quickhull::edgeIndex(const Face &face, int a, int b) const
{
    for (int i = 0; i < 3; ++i)
        if (face.v[i] == a && face.v[(i + 1) % 3] == b)
            return i;
    return -1;
}

bool Quickhull::run()
{
    const int n = int(p.size());
    if (n < 4)
        return false;
    // Extreme points along the axes give the first edge.
    int ext[6] = {0, 0, 0, 0, 0, 0};
    double scale = 0;
    for (int i = 0; i < n; ++i) {
        const double c[3] = {p[i].x, p[i].y, p[i].z};
        for (int k = 0; k < 3; ++k) {
            const double lo[3] = {p[ext[0]].x, p[ext[1]].y, p[ext[2]].z};
            const double hi[3] = {p[ext[3]].x, p[ext[4]].y, p[ext[5]].z};
            if (c[k] < lo[k])
                ext[k] = i;
            if (c[k] > hi[k])
                ext[k + 3] = i;
            scale = std::max(scale, std::fabs(c[k]));
        }
    }
    // With coordinates up to 200 and a tolerance of 1e-6, eps is 0.0002. The lower bound keeps it
    // above zero when all points sit at the origin.
    eps = std::max(scale, 1e-30) * relativeEps;
    int a = ext[0], b = ext[3];
    double best = -1;
    for (int i = 0; i < 6; ++i)
        for (int j = i + 1; j < 6; ++j) {
            const double l = length(p[ext[i]] - p[ext[j]]);
            if (l > best) {
                best = l;
                a = ext[i];
                b = ext[j];
            }
        }
    if (best <= eps)
        return false;
    // The point farthest from that line, then from that plane.
    int c = -1;
    best = eps;
    const V3 ab = p[b] - p[a];
    for (int i = 0; i < n; ++i) {
        // The cross product is the area of a parallelogram on ab; divided by the base it leaves
        // the height, the distance from the line.
        const double l = length(cross(ab, p[i] - p[a])) / length(ab);
        if (l > best) {
            best = l;
            c = i;
        }
    }
    if (c < 0)
        return false;
    const V3 planeN = cross(p[b] - p[a], p[c] - p[a]);
    const double planeLen = length(planeN);
    int d = -1;
    best = eps;
    for (int i = 0; i < n; ++i) {
        const double l = std::fabs(dot(planeN, p[i] - p[a])) / planeLen;
        if (l > best) {
            best = l;
            d = i;
        }
    }
    if (d < 0)
        return false;
    if (dot(planeN, p[d] - p[a]) > 0)
        std::swap(b, c); // so that d lies behind the face a, b, c

    // The tetrahedron a b c d with outward faces.
    const int t0 = makeFace(a, b, c);
    // The corner order makes each shared edge run both ways, as link() needs: t0 has a -> b, t1
    // has b -> a.
    const int t1 = makeFace(a, d, b);
    const int t2 = makeFace(b, d, c);
    const int t3 = makeFace(c, d, a);
    auto link = [this](int x, int y) {
        Face &fx = f[size_t(x)];
        Face &fy = f[size_t(y)];
        for (int i = 0; i < 3; ++i) {
            const int j = edgeIndex(fy, fx.v[(i + 1) % 3], fx.v[i]);
            if (j >= 0) {
                fx.adj[i] = y;
                fy.adj[j] = x;
            }
        }
    };
    link(t0, t1);
    link(t0, t2);
    link(t0, t3);
    link(t1, t2);
    link(t1, t3);
    link(t2, t3);
    const std::vector<int> first = {t0, t1, t2, t3};
    for (int i = 0; i < n; ++i)
        if (i != a && i != b && i != c && i != d)
            assign(i, first);

    std::vector<int> work = first;
    std::vector<int> visible, stack, created;
    std::vector<std::pair<int, int>> horizon; // (face, edge)
    // For a corner on the horizon, the new face whose horizon edge starts or ends there; -1
    // elsewhere. Indexed by point and reused each round.
    std::vector<int> startsAt(size_t(n), -1), endsAt(size_t(n), -1);
    int round = 0;
    while (!work.empty()) {
        const int fi = work.back();
        work.pop_back();
        // A queued face may have died since, its points already handed to newer faces.
        if (!f[size_t(fi)].alive || f[size_t(fi)].outside.empty())
            continue;
        const int apex = f[size_t(fi)].farthest;
        ++round;

        // The faces the apex sees, and the edges where that region ends.
        visible.clear();
        horizon.clear();
        stack.assign(1, fi);
        f[size_t(fi)].visit = round;
        while (!stack.empty()) {
            const int g = stack.back();
            stack.pop_back();
            visible.push_back(g);
            for (int e = 0; e < 3; ++e) {
                const int h = f[size_t(g)].adj[e];
                if (f[size_t(h)].visit == round)
                    continue;
                // A face that is not seen stays unmarked, since it can border the region along
                // several edges and each of them belongs to the horizon.
                if (distance(f[size_t(h)], apex) > eps) {
                    f[size_t(h)].visit = round;
                    stack.push_back(h);
                } else {
                    horizon.emplace_back(g, e);
                }
            }
        }

        created.clear();
        for (const auto &he : horizon) {
            // Everything needed from g is read before makeFace(), which may move the faces and
            // leave g dangling.
            const Face &g = f[size_t(he.first)];
            const int ea = g.v[he.second], eb = g.v[(he.second + 1) % 3];
            const int other = g.adj[he.second];
            const int nf = makeFace(ea, eb, apex);
            Face &made = f[size_t(nf)];
            made.adj[0] = other;
            Face &o = f[size_t(other)];
            const int j = edgeIndex(o, eb, ea);
            if (j >= 0)
                o.adj[j] = nf;
            if (startsAt[size_t(ea)] >= 0)
                return false; // the horizon touches itself: rounding broke convexity
            startsAt[size_t(ea)] = nf;
            endsAt[size_t(eb)] = nf;
            created.push_back(nf);
        }
        // Links the sides of the cone. With apex 2 and horizon edges 5 -> 7 and 7 -> 9, the faces
        // are (5, 7, 2) and (7, 9, 2): startsAt[7] gives the first its neighbour, endsAt[7] the
        // second.
        for (int nf : created) {
            Face &made = f[size_t(nf)];
            made.adj[1] = startsAt[size_t(made.v[1])]; // edge eb -> apex
            made.adj[2] = endsAt[size_t(made.v[0])]; // edge apex -> ea
        }
        // A separate pass, because the linking above still reads the entries of neighbouring
        // faces. Only touched entries are reset, which spares clearing n of them each round.
        for (int nf : created) {
            const Face &made = f[size_t(nf)];
            startsAt[size_t(made.v[0])] = -1;
            endsAt[size_t(made.v[1])] = -1;
        }
        for (int g : visible) {
            f[size_t(g)].alive = false;
            std::vector<int> points;
            points.swap(f[size_t(g)].outside);
            for (int q : points)
                if (q != apex)
                    assign(q, created);
        }
        for (int nf : created)
            if (!f[size_t(nf)].outside.empty())
                work.push_back(nf);
        // The horizon must close; if rounding broke it, stop with what is
        // built rather than walk a broken graph.
        for (int nf : created)
            if (f[size_t(nf)].adj[1] < 0 || f[size_t(nf)].adj[2] < 0)
                return false;
    }
    return true;
}

std::vector<HullFace> Quickhull::faces() const
{
    std::vector<HullFace> out;
    for (const Face &face : f) {
        if (!face.alive)
            continue;
        HullFace h;
        for (int k = 0; k < 3; ++k) {
            const V3 &c = p[size_t(face.v[k])];
            h.corners[k] = QVector3D(float(c.x), float(c.y), float(c.z));
        }
        h.normal = QVector3D(float(face.n.x), float(face.n.y), float(face.n.z));
        h.offset = face.d;
        h.area = length(cross(p[size_t(face.v[1])] - p[size_t(face.v[0])],
                              p[size_t(face.v[2])] - p[size_t(face.v[0])]))
            / 2;
        out.push_back(h);
    }
    return out;
}

std::vector<HullFace> hullOf(const std::vector<V3> &points)
{
    // Float corners are rounded at about 1e-7 of their size; a wider
    // tolerance is tried when rounding still breaks the hull.
    for (double tolerance : {1e-6, 1e-5, 1e-4}) {
        // Each try starts afresh. For coordinates up to 200, eps goes from 0.0002 to 0.002 and
        // 0.02. Flat input or fewer than four points fails all three.
        Quickhull hull(points, tolerance);
        if (hull.run())
            return hull.faces();
    }
    return {};
}

} // namespace

std::vector<HullFace> convexHull(const std::vector<QVector3D> &points)
{
    std::vector<V3> p;
    p.reserve(points.size());
    for (const QVector3D &v : points)
        p.push_back({v.x(), v.y(), v.z()});
    return hullOf(p);
}

// A corner shared by several facets enters once for each; the extra copies lie within eps of the
// faces built on it and drop out in assign().
std::vector<HullFace> convexHull(const FacetArray &facets)
{
    std::vector<V3> p;
    p.reserve(size_t(facets.size()) * 3);
    for (const Facet &facet : facets)
        for (const QVector3D &v : facet.vertices)
            p.push_back({v.x(), v.y(), v.z()});
    return hullOf(p);
}
