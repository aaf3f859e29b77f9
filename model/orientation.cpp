#include "orientation.h"

#include <QtMath>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "convexhull.h"

namespace {

// Hull planes compared in full; the hull of a curved model has far more
// faces than orientations worth trying, and the largest planes are the
// likely bases.
constexpr int kMaxCandidates = 96;

struct Weighted
{
    float nx, ny, nz; // unit normal
    float area;
};

struct Evaluation
{
    double overhang = 0;
    double contact = 0;
};

// Overhang and contact with `down` (unit, model coordinates) turned to -Z;
// `floor` is the largest down · p over all corners.
Evaluation evaluate(const FacetArray &facets, const std::vector<Weighted> &w, const QVector3D &down,
                    double floor, double sinLimit, double tolerance)
{
    Evaluation e;
    const float dx = down.x(), dy = down.y(), dz = down.z();
    const float limit = float(sinLimit);
    const float flat = 1.0f - 1e-4f;
    const int n = int(w.size());
    for (int i = 0; i < n; ++i) {
        const Weighted &f = w[size_t(i)];
        const float facing = f.nx * dx + f.ny * dy + f.nz * dz;
        if (facing <= limit)
            continue;
        if (facing >= flat) {
            bool onFloor = true;
            for (const QVector3D &v : facets[i].vertices)
                onFloor &= floor - QVector3D::dotProduct(v, down) <= tolerance;
            if (onFloor) {
                e.contact += f.area;
                continue;
            }
        }
        e.overhang += f.area;
    }
    return e;
}

std::vector<Weighted> weights(const FacetArray &facets, double *totalArea)
{
    std::vector<Weighted> w;
    w.reserve(size_t(facets.size()));
    double total = 0;
    for (const Facet &f : facets) {
        const QVector3D c
            = QVector3D::crossProduct(f.vertices[1] - f.vertices[0], f.vertices[2] - f.vertices[0]);
        const float len = c.length();
        if (!(len > 0)) {
            w.push_back({0, 0, 0, 0});
            continue;
        }
        w.push_back({c.x() / len, c.y() / len, c.z() / len, len / 2});
        total += len / 2;
    }
    *totalArea = total;
    return w;
}

double lowestAlong(const FacetArray &facets, const QVector3D &down)
{
    double floor = -HUGE_VAL;
    for (const Facet &f : facets)
        for (const QVector3D &v : f.vertices)
            floor = std::max(floor, double(QVector3D::dotProduct(v, down)));
    return floor;
}

double toleranceFor(const FacetArray &facets)
{
    float extent = 0;
    for (const Facet &f : facets)
        for (const QVector3D &v : f.vertices)
            extent = std::max({extent, std::fabs(v.x()), std::fabs(v.y()), std::fabs(v.z())});
    return std::max(1e-4, 1e-6 * extent);
}

} // namespace

QVector3D facetNormal(const Facet &facet)
{
    return QVector3D::crossProduct(facet.vertices[1] - facet.vertices[0],
                                   facet.vertices[2] - facet.vertices[0])
        .normalized();
}

QQuaternion layFlatRotation(const QVector3D &normal)
{
    if (normal.isNull())
        return QQuaternion();
    return QQuaternion::rotationTo(normal.normalized(), QVector3D(0, 0, -1));
}

QVector3D rotateOntoPlatform(FacetArray &facets, const QQuaternion &rotation)
{
    if (facets.isEmpty())
        return QVector3D();
    const QMatrix3x3 m = rotation.normalized().toRotationMatrix();
    float lo[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF};
    float hi[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    for (Facet &f : facets) {
        for (QVector3D &v : f.vertices) {
            const QVector3D t(m(0, 0) * v.x() + m(0, 1) * v.y() + m(0, 2) * v.z(),
                              m(1, 0) * v.x() + m(1, 1) * v.y() + m(1, 2) * v.z(),
                              m(2, 0) * v.x() + m(2, 1) * v.y() + m(2, 2) * v.z());
            v = t;
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], t[k]);
                hi[k] = std::max(hi[k], t[k]);
            }
        }
        f.normal = facetNormal(f);
    }
    const QVector3D shift(-(lo[0] + hi[0]) / 2, -(lo[1] + hi[1]) / 2, -lo[2]);
    for (Facet &f : facets)
        for (QVector3D &v : f.vertices)
            v += shift;
    return shift;
}

OrientationChoice measureOrientation(const FacetArray &facets, double supportAngleDegrees)
{
    OrientationChoice choice;
    double total = 0;
    const std::vector<Weighted> w = weights(facets, &total);
    const QVector3D down(0, 0, -1);
    const Evaluation e
        = evaluate(facets, w, down, lowestAlong(facets, down),
                   std::sin(qDegreesToRadians(supportAngleDegrees)), toleranceFor(facets));
    choice.overhangArea = e.overhang;
    choice.contactArea = e.contact;
    choice.candidates = 1;
    return choice;
}

OrientationChoice chooseOrientation(const FacetArray &facets, double supportAngleDegrees)
{
    OrientationChoice choice;
    if (facets.isEmpty())
        return choice;
    double total = 0;
    const std::vector<Weighted> w = weights(facets, &total);
    const double sinLimit = std::sin(qDegreesToRadians(std::clamp(supportAngleDegrees, 0.0, 90.0)));
    const double tolerance = toleranceFor(facets);

    // Hull faces of one plane come as several triangles: one candidate each.
    struct Plane
    {
        QVector3D normal;
        double offset;
        double area;
    };
    std::map<std::tuple<int, int, int>, Plane> planes;
    for (const HullFace &h : convexHull(facets)) {
        const auto key = std::make_tuple(qRound(h.normal.x() * 2000), qRound(h.normal.y() * 2000),
                                         qRound(h.normal.z() * 2000));
        auto it = planes.find(key);
        if (it == planes.end())
            planes.emplace(key, Plane {h.normal, h.offset, h.area});
        else
            it->second.area += h.area;
    }
    std::vector<Plane> candidates;
    candidates.reserve(planes.size() + 1);
    // The present orientation first, so that it wins a tie.
    candidates.push_back({QVector3D(0, 0, -1), lowestAlong(facets, QVector3D(0, 0, -1)), 0});
    std::vector<Plane> byArea;
    for (const auto &entry : planes)
        byArea.push_back(entry.second);
    std::sort(byArea.begin(), byArea.end(),
              [](const Plane &a, const Plane &b) { return a.area > b.area; });
    if (int(byArea.size()) > kMaxCandidates)
        byArea.resize(kMaxCandidates);
    candidates.insert(candidates.end(), byArea.begin(), byArea.end());

    // Areas that differ by less than this are a tie.
    const double same = std::max(1e-6, total * 1e-4);
    int best = -1;
    Evaluation bestEval;
    for (int i = 0; i < int(candidates.size()); ++i) {
        const Plane &c = candidates[size_t(i)];
        // A hull plane's offset is the largest down · p of all corners.
        const Evaluation e = evaluate(facets, w, c.normal, c.offset, sinLimit, tolerance);
        const bool better = best < 0 || e.overhang < bestEval.overhang - same
            || (e.overhang <= bestEval.overhang + same && e.contact > bestEval.contact + same);
        if (better) {
            best = i;
            bestEval = e;
        }
    }
    choice.rotation = layFlatRotation(candidates[size_t(best)].normal);
    choice.overhangArea = bestEval.overhang;
    choice.contactArea = bestEval.contact;
    choice.candidates = int(candidates.size());
    return choice;
}
