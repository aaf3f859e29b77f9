#include "orientation.h"

#include <QtMath>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "convexhull.h"

namespace {

// Hull planes compared in full; the hull of a curved model has far more
// faces than orientations worth trying, and the largest planes are the
// likely bases.
constexpr int kMaxCandidates = 64;
// Above this many facets the hull is built from a sample: every facet
// larger than the mean area of a budget share (the flat faces a model
// stands on are made of few large facets) and every k-th of the rest
// (curved parts, which give no base worth standing on).
constexpr int kHullBudget = 40000;
// Candidates judged again on every facet after the sample's round.
constexpr int kFinalists = 6;

struct Weighted
{
    float nx, ny, nz; // unit normal
    float area; // mm², or what a sampled facet stands for
    int facet;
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
            for (const QVector3D &v : facets[f.facet].vertices)
                onFloor &= floor - double(v.x() * dx + v.y() * dy + v.z() * dz) <= tolerance;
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
        const float ux = f.vertices[1].x() - f.vertices[0].x(),
                    uy = f.vertices[1].y() - f.vertices[0].y(),
                    uz = f.vertices[1].z() - f.vertices[0].z();
        const float vx = f.vertices[2].x() - f.vertices[0].x(),
                    vy = f.vertices[2].y() - f.vertices[0].y(),
                    vz = f.vertices[2].z() - f.vertices[0].z();
        const float cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
        const float len = std::sqrt(cx * cx + cy * cy + cz * cz);
        const int i = int(w.size());
        if (!(len > 0)) {
            w.push_back({0, 0, 0, 0, i});
            continue;
        }
        w.push_back({cx / len, cy / len, cz / len, len / 2, i});
        total += len / 2;
    }
    *totalArea = total;
    return w;
}

double lowestAlong(const FacetArray &facets, const QVector3D &down)
{
    // Qt 5's dotProduct is no inline function; this runs over every corner.
    const float dx = down.x(), dy = down.y(), dz = down.z();
    float floor = -HUGE_VALF;
    for (const Facet &f : facets)
        for (const QVector3D &v : f.vertices)
            floor = std::max(floor, v.x() * dx + v.y() * dy + v.z() * dz);
    return double(floor);
}

// The largest down · p over the corners of the listed facets.
double lowestAlong(const FacetArray &facets, const std::vector<Weighted> &list,
                   const QVector3D &down)
{
    const float dx = down.x(), dy = down.y(), dz = down.z();
    float floor = -HUGE_VALF;
    for (const Weighted &w : list)
        for (const QVector3D &v : facets[w.facet].vertices)
            floor = std::max(floor, v.x() * dx + v.y() * dy + v.z() * dz);
    return double(floor);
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

namespace {

struct Rotation
{
    float m[9];
    explicit Rotation(const QQuaternion &q)
    {
        const QMatrix3x3 r = q.normalized().toRotationMatrix();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m[i * 3 + j] = r(i, j);
    }
    QVector3D operator()(const QVector3D &v) const
    {
        const float x = v.x(), y = v.y(), z = v.z();
        return QVector3D(m[0] * x + m[1] * y + m[2] * z, m[3] * x + m[4] * y + m[5] * z,
                         m[6] * x + m[7] * y + m[8] * z);
    }
};

QVector3D shiftFor(const float lo[3], const float hi[3])
{
    return QVector3D(-(lo[0] + hi[0]) / 2, -(lo[1] + hi[1]) / 2, -lo[2]);
}

} // namespace

QVector3D platformShift(const FacetArray &facets, const QQuaternion &rotation)
{
    if (facets.isEmpty())
        return QVector3D();
    const Rotation turn(rotation);
    float lo[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF};
    float hi[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    for (const Facet &f : facets)
        for (const QVector3D &v : f.vertices) {
            const QVector3D t = turn(v);
            lo[0] = std::min(lo[0], t.x());
            lo[1] = std::min(lo[1], t.y());
            lo[2] = std::min(lo[2], t.z());
            hi[0] = std::max(hi[0], t.x());
            hi[1] = std::max(hi[1], t.y());
        }
    return shiftFor(lo, hi);
}

float lowestAfter(const FacetArray &facets, const QQuaternion &rotation)
{
    if (facets.isEmpty())
        return 0;
    const Rotation turn(rotation);
    const float a = turn.m[6], b = turn.m[7], c = turn.m[8];
    // Three running minima, one per corner, so that they do not wait on
    // each other.
    float lo[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF};
    for (const Facet &f : facets)
        for (int k = 0; k < 3; ++k) {
            const QVector3D &v = f.vertices[k];
            const float z = a * v.x() + b * v.y() + c * v.z();
            lo[k] = z < lo[k] ? z : lo[k];
        }
    return std::min({lo[0], lo[1], lo[2]});
}

QVector3D rotateOntoPlatform(FacetArray &facets, const QQuaternion &rotation)
{
    if (facets.isEmpty())
        return QVector3D();
    const Rotation turn(rotation);
    float lo[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF};
    float hi[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    for (Facet &f : facets) {
        for (QVector3D &v : f.vertices) {
            v = turn(v);
            lo[0] = std::min(lo[0], v.x());
            lo[1] = std::min(lo[1], v.y());
            lo[2] = std::min(lo[2], v.z());
            hi[0] = std::max(hi[0], v.x());
            hi[1] = std::max(hi[1], v.y());
        }
        // A turn keeps normals unit: turned, not recomputed.
        f.normal = turn(f.normal);
    }
    const QVector3D shift = shiftFor(lo, hi);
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
    // Keyed by the normal rounded to 1/2000.
    std::unordered_map<quint64, Plane> planes;
    const bool sampled = facets.size() > kHullBudget;
    std::vector<Weighted> sample;
    std::vector<HullFace> hull;
    if (sampled) {
        const double big = total / kHullBudget;
        const int stride = facets.size() / kHullBudget + 1;
        std::vector<QVector3D> points;
        points.reserve(size_t(kHullBudget) * 6);
        for (const Weighted &f : w) {
            const bool large = f.area >= big;
            if (!large && f.facet % stride != 0)
                continue;
            sample.push_back(f);
            if (!large)
                sample.back().area *= float(stride);
            for (const QVector3D &v : facets[f.facet].vertices)
                points.push_back(v);
        }
        hull = convexHull(points);
    } else {
        hull = convexHull(facets);
    }
    planes.reserve(hull.size());
    for (const HullFace &h : hull) {
        const quint64 key = quint64(quint16(qRound(h.normal.x() * 2000) + 4096)) << 32
            | quint64(quint16(qRound(h.normal.y() * 2000) + 4096)) << 16
            | quint64(quint16(qRound(h.normal.z() * 2000) + 4096));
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
    const auto larger = [](const Plane &a, const Plane &b) { return a.area > b.area; };
    if (int(byArea.size()) > kMaxCandidates) {
        std::nth_element(byArea.begin(), byArea.begin() + kMaxCandidates, byArea.end(), larger);
        byArea.resize(kMaxCandidates);
    }
    std::sort(byArea.begin(), byArea.end(), larger);
    candidates.insert(candidates.end(), byArea.begin(), byArea.end());

    // A big model: every candidate judged on the sample, the best few
    // again on every facet.
    std::vector<int> finalists;
    if (sampled) {
        std::vector<std::pair<Evaluation, int>> rough;
        for (int i = 0; i < int(candidates.size()); ++i) {
            const QVector3D &n = candidates[size_t(i)].normal;
            rough.push_back(
                {evaluate(facets, sample, n, lowestAlong(facets, sample, n), sinLimit, tolerance),
                 i});
        }
        std::sort(rough.begin(), rough.end(), [](const auto &a, const auto &b) {
            return std::make_pair(a.first.overhang, -a.first.contact)
                < std::make_pair(b.first.overhang, -b.first.contact);
        });
        finalists.push_back(0);
        for (int i = 0; i < int(rough.size()) && i < kFinalists; ++i)
            if (rough[size_t(i)].second != 0)
                finalists.push_back(rough[size_t(i)].second);
        std::sort(finalists.begin(), finalists.end());
    } else {
        for (int i = 0; i < int(candidates.size()); ++i)
            finalists.push_back(i);
    }

    // Areas that differ by less than this are a tie.
    const double same = std::max(1e-6, total * 1e-4);
    int best = -1;
    Evaluation bestEval;
    for (int i : finalists) {
        const Plane &c = candidates[size_t(i)];
        // A hull plane's offset is the largest down · p of all corners; that
        // of a sample's hull may lie inside.
        const double floor = sampled ? lowestAlong(facets, c.normal) : c.offset;
        const Evaluation e = evaluate(facets, w, c.normal, floor, sinLimit, tolerance);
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

QMatrix4x4 layFlatLinear(const QMatrix4x4 &linear, const Facet &facet)
{
    // The world face from its world corners: scaling and mirroring included.
    Facet world = facet;
    for (QVector3D &v : world.vertices)
        v = linear.mapVector(v);
    if (linear.determinant() < 0)
        std::swap(world.vertices[1], world.vertices[2]);
    QMatrix4x4 turned;
    turned.rotate(layFlatRotation(facetNormal(world)));
    return turned * linear;
}

QMatrix4x4 autoOrientLinear(const FacetArray &facets, const QMatrix4x4 &linear,
                            double supportAngleDegrees, OrientationChoice *choice)
{
    FacetArray world;
    world.reserve(facets.size());
    const bool mirrored = linear.determinant() < 0;
    for (Facet f : facets) {
        for (QVector3D &v : f.vertices)
            v = linear.mapVector(v);
        if (mirrored)
            std::swap(f.vertices[1], f.vertices[2]);
        world.append(f);
    }
    const OrientationChoice chosen = chooseOrientation(world, supportAngleDegrees);
    if (choice)
        *choice = chosen;
    QMatrix4x4 turned;
    turned.rotate(chosen.rotation);
    return turned * linear;
}
