#include "meshcut.h"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

struct PointKey
{
    float u, v;
    bool operator==(const PointKey &o) const
    {
        return std::memcmp(this, &o, sizeof(PointKey)) == 0;
    }
};

struct PointKeyHash
{
    std::size_t operator()(const PointKey &k) const
    {
        std::uint32_t a, b;
        std::memcpy(&a, &k.u, 4);
        std::memcpy(&b, &k.v, 4);
        return std::size_t((std::uint64_t(a) * 0x9E3779B97F4A7C15ull)
                           ^ (std::uint64_t(b) + 0x7F4A7C15ull));
    }
};

// Where the edge from a point under the plane to one above crosses it;
// always worked out from the lower end, so both facets of an edge agree.
QVector3D crossing(const QVector3D &low, double dLow, const QVector3D &high, double dHigh, int axis,
                   float position)
{
    // A corner on the plane is its own crossing (interpolating towards it
    // loses it where its coordinates are far smaller than the other end's).
    if (dHigh == 0) {
        QVector3D p = high;
        p[axis] = position;
        return p;
    }
    const double t = dLow / (dLow - dHigh);
    QVector3D p;
    for (int k = 0; k < 3; ++k)
        p[k] = float(double(low[k]) + t * (double(high[k]) - double(low[k])));
    p[axis] = position;
    return p;
}

bool collapsed(const Facet &f)
{
    return f.vertices[0] == f.vertices[1] || f.vertices[1] == f.vertices[2]
        || f.vertices[0] == f.vertices[2];
}

void put(FacetArray *to, const QVector3D &a, const QVector3D &b, const QVector3D &c,
         qint16 attribute)
{
    Facet f;
    f.vertices[0] = a;
    f.vertices[1] = b;
    f.vertices[2] = c;
    if (collapsed(f))
        return;
    f.normal = cornerNormal(a, b, c);
    f.attribute = attribute;
    to->append(f);
}

// GLU's tessellator, fed the cut outline, hands back the cap's triangles.
struct CapTess
{
    std::deque<QVector3D> points; // stable addresses for GLU's vertex data
    std::vector<const QVector3D *> corners;
    int axis = 2;

    static void GLAPIENTRY vertex(void *data, void *self)
    {
        static_cast<CapTess *>(self)->corners.push_back(static_cast<const QVector3D *>(data));
    }
    static void GLAPIENTRY edgeFlag(GLboolean, void *) { }
    static void GLAPIENTRY combine(GLdouble coords[3], void *[4], GLfloat[4], void **out,
                                   void *self)
    {
        auto *t = static_cast<CapTess *>(self);
        QVector3D p;
        const int u = (t->axis + 1) % 3, v = (t->axis + 2) % 3;
        p[u] = float(coords[0]);
        p[v] = float(coords[1]);
        p[t->axis] = float(coords[2]);
        t->points.push_back(p);
        *out = &t->points.back();
    }
};

} // namespace

bool cutMesh(const FacetArray &in, MeshCut::Axis axis, double position, MeshCut *out)
{
    const int a = int(axis);
    const float plane = float(position);
    const int u = (a + 1) % 3, v = (a + 2) % 3;
    // Corners this close to the plane are put on it: a crossing a hair's
    // breadth from a corner would give the cap a sliver no tessellator
    // keeps. The same coordinate always moves the same way, so corners
    // shared by facets stay shared.
    float lo = HUGE_VALF, hi = -HUGE_VALF;
    for (const Facet &f : in)
        for (const QVector3D &p : f.vertices) {
            lo = std::min(lo, p[a]);
            hi = std::max(hi, p[a]);
        }
    const double snap
        = 1e-6 * std::max(1.0, std::max(std::fabs(double(lo)), std::fabs(double(hi))));
    auto onPlane
        = [&](float c) { return std::fabs(double(c) - double(plane)) <= snap ? plane : c; };
    bool anyBelow = false, anyAbove = false;
    for (const Facet &f : in)
        for (const QVector3D &p : f.vertices)
            (onPlane(p[a]) < plane ? anyBelow : anyAbove) = true;
    if (!anyBelow || !anyAbove)
        return false;

    MeshCut cut;
    // The outline as the lower side's facets run it (start point to end).
    std::vector<std::pair<QVector3D, QVector3D>> segments;
    try {
        cut.below.reserve(in.size() / 2 + 16);
        cut.above.reserve(in.size() / 2 + 16);
        for (const Facet &original : in) {
            Facet f = original;
            for (QVector3D &p : f.vertices)
                p[a] = onPlane(p[a]);
            double d[3];
            bool up[3];
            for (int k = 0; k < 3; ++k) {
                d[k] = double(f.vertices[k][a]) - double(plane);
                // A corner on the plane counts as above, so that no corner
                // is on both sides.
                up[k] = d[k] >= 0;
            }
            if (up[0] == up[1] && up[1] == up[2]) {
                if (!collapsed(f))
                    (up[0] ? cut.above : cut.below).append(f);
                continue;
            }
            // The corner alone on its side first, keeping the turn.
            int lone = 0;
            for (int k = 0; k < 3; ++k)
                if (up[k] != up[(k + 1) % 3] && up[k] != up[(k + 2) % 3])
                    lone = k;
            const int k1 = (lone + 1) % 3, k2 = (lone + 2) % 3;
            const QVector3D &pa = f.vertices[lone], &pb = f.vertices[k1], &pc = f.vertices[k2];
            QVector3D ab, ac;
            if (up[lone]) {
                ab = crossing(pb, d[k1], pa, d[lone], a, plane);
                ac = crossing(pc, d[k2], pa, d[lone], a, plane);
            } else {
                ab = crossing(pa, d[lone], pb, d[k1], a, plane);
                ac = crossing(pa, d[lone], pc, d[k2], a, plane);
            }
            FacetArray &loneSide = up[lone] ? cut.above : cut.below;
            FacetArray &pairSide = up[lone] ? cut.below : cut.above;
            put(&loneSide, pa, ab, ac, f.attribute);
            put(&pairSide, ab, pb, pc, f.attribute);
            put(&pairSide, ab, pc, ac, f.attribute);
            if (ab != ac) {
                if (up[lone])
                    segments.emplace_back(ac, ab);
                else
                    segments.emplace_back(ab, ac);
            }
        }

        // Chain the outline into loops by exact end points.
        std::unordered_map<PointKey, std::vector<std::size_t>, PointKeyHash> starts;
        starts.reserve(segments.size());
        for (std::size_t i = 0; i < segments.size(); ++i)
            starts[{segments[i].first[u], segments[i].first[v]}].push_back(i);
        std::vector<char> used(segments.size(), 0);
        std::vector<std::vector<QVector3D>> loops;
        for (std::size_t s = 0; s < segments.size(); ++s) {
            if (used[s])
                continue;
            std::vector<QVector3D> loop;
            std::size_t i = s;
            const PointKey first {segments[s].first[u], segments[s].first[v]};
            bool closedLoop = false;
            for (;;) {
                used[i] = 1;
                loop.push_back(segments[i].first);
                const PointKey end {segments[i].second[u], segments[i].second[v]};
                if (end == first) {
                    closedLoop = true;
                    break;
                }
                auto it = starts.find(end);
                std::size_t next = segments.size();
                if (it != starts.end())
                    for (std::size_t c : it->second)
                        if (!used[c]) {
                            next = c;
                            break;
                        }
                if (next == segments.size()) {
                    loop.push_back(segments[i].second);
                    break;
                }
                i = next;
            }
            if (!closedLoop)
                cut.capsOpen = true;
            if (loop.size() >= 3)
                loops.push_back(std::move(loop));
        }

        CapTess tess;
        tess.axis = a;
        GLUtesselator *glu = gluNewTess();
        if (!glu)
            return false;
        gluTessCallback(glu, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(&CapTess::vertex));
        gluTessCallback(glu, GLU_TESS_EDGE_FLAG_DATA,
                        reinterpret_cast<_GLUfuncptr>(&CapTess::edgeFlag));
        gluTessCallback(glu, GLU_TESS_COMBINE_DATA,
                        reinterpret_cast<_GLUfuncptr>(&CapTess::combine));
        gluTessProperty(glu, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
        gluTessNormal(glu, 0, 0, 1);
        std::vector<GLdouble> coords;
        std::size_t total = 0;
        for (const auto &loop : loops)
            total += loop.size();
        coords.reserve(total * 3);
        gluTessBeginPolygon(glu, &tess);
        for (const auto &loop : loops) {
            gluTessBeginContour(glu);
            for (const QVector3D &p : loop) {
                coords.push_back(p[u]);
                coords.push_back(p[v]);
                coords.push_back(p[a]);
                gluTessVertex(glu, &coords[coords.size() - 3], const_cast<QVector3D *>(&p));
            }
            gluTessEndContour(glu);
        }
        gluTessEndPolygon(glu);
        gluDeleteTess(glu);

        // GLU turns every triangle counter-clockwise about the normal given,
        // the axis (u, v, axis are right-handed), zero-area ones too: as
        // they come they face along the axis, the lower side's way out.
        for (std::size_t i = 0; i + 2 < tess.corners.size(); i += 3) {
            const QVector3D &p0 = *tess.corners[i], &p1 = *tess.corners[i + 1],
                            &p2 = *tess.corners[i + 2];
            put(&cut.below, p0, p1, p2, 0);
            put(&cut.above, p0, p2, p1, 0);
            ++cut.capFacets;
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    *out = std::move(cut);
    return true;
}
