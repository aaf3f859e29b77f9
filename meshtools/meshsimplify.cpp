/*
 * Thins a triangle mesh with meshoptimizer and measures how far the result strays from the
 * original. The mesh is welded into shared vertices, simplified to a facet count or an error
 * bound, then rebuilt as facets with fresh normals. Each attempt is measured by looking up, for
 * every welded corner of the input, the nearest triangle of the result in a grid. When a deviation
 * in mm is asked for, that measurement decides whether the attempt is taken or tried again with a
 * smaller error. The caller's output is written only once an attempt has been accepted.
 */
#include "meshsimplify.h"

#include "meshcheck.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <thread>

namespace {

// Doubles, so that products of differences between float coordinates lose little precision.
struct Vec
{
    double x, y, z;
};
inline Vec sub(Vec a, Vec b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline double dot(Vec a, Vec b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec of(const QVector3D &p)
{
    return {p.x(), p.y(), p.z()};
}

// Squared distance from p to triangle abc (Ericson's closest point).
double distance2(Vec p, Vec a, Vec b, Vec c)
{
    const Vec ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    auto at = [&](Vec q) {
        const Vec d = sub(p, q);
        return dot(d, d);
    };
    if (d1 <= 0 && d2 <= 0)
        return at(a);
    const Vec bp = sub(p, b);
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3)
        return at(b);
    // vc, vb and va are the unscaled weights of c, b and a for p's projection; one that is not
    // positive puts the projection on or beyond the opposite edge.
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        const double t = d1 / (d1 - d3);
        return at({a.x + t * ab.x, a.y + t * ab.y, a.z + t * ab.z});
    }
    const Vec cp = sub(p, c);
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6)
        return at(c);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        const double t = d2 / (d2 - d6);
        return at({a.x + t * ac.x, a.y + t * ac.y, a.z + t * ac.z});
    }
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        const double t = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return at({b.x + t * (c.x - b.x), b.y + t * (c.y - b.y), b.z + t * (c.z - b.z)});
    }
    // The projection falls inside the triangle, so the weights are scaled to sum to 1. For p
    // (0.5,0.5,3) over the triangle above they are va 8, vb 4, vc 4, giving s = t = 0.25 and a
    // squared distance of 9.
    const double den = 1.0 / (va + vb + vc);
    const double s = vb * den, t = vc * den;
    return at({a.x + ab.x * s + ac.x * t, a.y + ab.y * s + ac.y * t, a.z + ab.z * s + ac.z * t});
}

} // namespace

// One-sided: corners of `from` are measured against the surface of `to`, not the reverse. It also
// gives 0 when either mesh is empty or `from` has too many facets to weld, so callers must rule
// those cases out before reading 0 as a perfect match.
double largestDeviation(const FacetArray &from, const FacetArray &to)
{
    if (from.isEmpty() || to.isEmpty() || from.size() > maxWeldedFacets)
        return 0;
    // The triangles of `to` in a uniform grid; each corner looks in rings of
    // cells around its own until no nearer triangle can be left.
    QVector3D lo = to.at(0).vertices[0], hi = lo;
    for (const Facet &f : to)
        for (const QVector3D &p : f.vertices)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
    // The floor of 1e-6 keeps the cell size above zero when all corners coincide.
    const double extent = std::max(
        {double(hi.x() - lo.x()), double(hi.y() - lo.y()), double(hi.z() - lo.z()), 1e-6});
    // About one cell per triangle along each axis, fewer when large
    // triangles would be filed in too many cells.
    int cellsPerAxis = std::clamp(int(2 * std::cbrt(double(to.size()))), 1, 256);
    // The cap also keeps the running counts in `start` within 32 bits.
    const std::uint64_t mostItems
        = std::min<std::uint64_t>(16 * std::uint64_t(to.size()) + (1u << 20), 1u << 31);
    for (; cellsPerAxis > 1; cellsPerAxis /= 2) {
        const double size = extent / cellsPerAxis, margin = size / 4;
        std::uint64_t total = 0;
        for (const Facet &f : to) {
            std::uint64_t spanned = 1;
            for (int k = 0; k < 3; ++k) {
                const double a
                    = std::min({f.vertices[0][k], f.vertices[1][k], f.vertices[2][k]}) - margin;
                const double b
                    = std::max({f.vertices[0][k], f.vertices[1][k], f.vertices[2][k]}) + margin;
                // An upper bound on the cells spanned along this axis, so the real filing never
                // exceeds the total. The margin matches `grow` below.
                spanned *= std::uint64_t(std::min(double(cellsPerAxis) + 2, (b - a) / size + 2));
            }
            total += spanned;
        }
        if (total <= mostItems)
            break;
    }
    const double cell = extent / cellsPerAxis;
    int dims[3];
    for (int k = 0; k < 3; ++k)
        dims[k] = std::max(1, int(std::ceil(double(hi[k] - lo[k]) / cell)));
    // Clamping puts the far face into the last cell, and points outside the grid into the nearest
    // border cell.
    auto cellOf = [&](double p, int k) {
        return std::clamp(int(std::floor((p - lo[k]) / cell)), 0, dims[k] - 1);
    };
    const std::size_t cells = std::size_t(dims[0]) * dims[1] * dims[2];
    std::vector<std::uint32_t> start(cells + 1, 0);
    // Each triangle is filed in every cell its box grown by `grow` reaches,
    // so that a point usually finds its nearest triangle in its own cell.
    const double grow = cell / 4;
    auto forEachCell = [&](const Facet &f, auto &&fn) {
        int c0[3], c1[3];
        for (int k = 0; k < 3; ++k) {
            const double a
                = std::min({f.vertices[0][k], f.vertices[1][k], f.vertices[2][k]}) - grow;
            const double b
                = std::max({f.vertices[0][k], f.vertices[1][k], f.vertices[2][k]}) + grow;
            c0[k] = cellOf(a, k);
            c1[k] = cellOf(b, k);
        }
        for (int x = c0[0]; x <= c1[0]; ++x)
            for (int y = c0[1]; y <= c1[1]; ++y)
                for (int z = c0[2]; z <= c1[2]; ++z)
                    fn((std::size_t(x) * dims[1] + y) * dims[2] + z);
    };
    for (const Facet &f : to)
        forEachCell(f, [&](std::size_t c) { ++start[c + 1]; });
    // Running sums turn counts into offsets: counts 2, 0, 3 become 0, 2, 2, 5, and cell c owns the
    // items from start[c] up to start[c + 1].
    for (std::size_t c = 0; c < cells; ++c)
        start[c + 1] += start[c];
    // A moving copy, since `start` must keep the cell bounds for the searches.
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    std::vector<std::uint32_t> items(start[cells]);
    for (int i = 0; i < to.size(); ++i)
        forEachCell(to.at(i), [&](std::size_t c) { items[fill[c]++] = std::uint32_t(i); });

    const int most = std::max({dims[0], dims[1], dims[2]});
    auto nearest = [&](const QVector3D &q) {
        const Vec p = of(q);
        const int cx = cellOf(p.x, 0), cy = cellOf(p.y, 1), cz = cellOf(p.z, 2);
        // How far the point is inside its own cell: triangles beyond the
        // rings searched are at least that much further away.
        const double inside
            = std::max(0.0,
                       std::min({p.x - (lo.x() + cx * cell), lo.x() + (cx + 1) * cell - p.x,
                                 p.y - (lo.y() + cy * cell), lo.y() + (cy + 1) * cell - p.y,
                                 p.z - (lo.z() + cz * cell), lo.z() + (cz + 1) * cell - p.z}));
        double best = std::numeric_limits<double>::infinity();
        for (int ring = 0;; ++ring) {
            for (int x = cx - ring; x <= cx + ring; ++x)
                for (int y = cy - ring; y <= cy + ring; ++y)
                    for (int z = cz - ring; z <= cz + ring; ++z) {
                        // Only the outer layer of the cube; the cells within it were searched in
                        // earlier rings.
                        if (std::max({std::abs(x - cx), std::abs(y - cy), std::abs(z - cz)})
                            != ring)
                            continue;
                        if (x < 0 || y < 0 || z < 0 || x >= dims[0] || y >= dims[1] || z >= dims[2])
                            continue;
                        const std::size_t c = (std::size_t(x) * dims[1] + y) * dims[2] + z;
                        for (std::uint32_t k = start[c]; k < start[c + 1]; ++k) {
                            const Facet &f = to.at(int(items[k]));
                            best = std::min(best,
                                            distance2(p, of(f.vertices[0]), of(f.vertices[1]),
                                                      of(f.vertices[2])));
                        }
                    }
            // A triangle not yet met lies more than `grow` beyond the cells searched. With cell 1
            // and inside 0.2, ring 0 reaches 0.45, so a best of 0.16 (0.4 away) ends the search.
            // Past `most` rings the whole grid has been covered.
            const double reach = ring * cell + inside + grow;
            if (best <= reach * reach || ring > most)
                break;
        }
        return best;
    };
    // The corners shared out among threads; each keeps its own worst.
    const WeldedMesh corners = weldExact(from);
    const std::size_t n = corners.vertices.size();
    // One thread per 20000 corners, within what the hardware offers: 50000 corners give at most 2.
    // A hardware count of 0 (unknown) becomes 1.
    const int threads = int(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1,
                                                    std::max<std::size_t>(1, n / 20000)));
    std::vector<double> worstOf(std::size_t(threads), 0.0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            double w = 0;
            // Neighbouring ranges share their bound, so no corner is skipped or measured twice.
            for (std::size_t i = n * std::size_t(t) / std::size_t(threads),
                             e = n * std::size_t(t + 1) / std::size_t(threads);
                 i < e; ++i)
                w = std::max(w, nearest(corners.vertices[i]));
            // Each thread writes only its own slot, and the slots are read after the joins, so no
            // lock is needed.
            worstOf[std::size_t(t)] = w;
        });
    for (std::thread &th : pool)
        th.join();
    const double worst = *std::max_element(worstOf.begin(), worstOf.end());
    return std::sqrt(worst);
}

// A positive `maxDeviation` takes precedence and `share` is then ignored. On false, `out` and
// `report` are left as they were.
bool simplifyMesh(const FacetArray &in, double share, double maxDeviation, FacetArray *out,
                  SimplifyReport *report)
{
    SimplifyReport r;
    r.facetsBefore = in.size();
    // The size limit also matters for the measuring: above it largestDeviation gives 0, which
    // would pass for a deviation held.
    if (in.isEmpty() || in.size() > maxWeldedFacets)
        return false;
    FacetArray result;
    try {
        const WeldedMesh w = weldExact(in);
        std::vector<float> positions(w.vertices.size() * 3);
        for (std::size_t i = 0; i < w.vertices.size(); ++i)
            for (int k = 0; k < 3; ++k)
                positions[3 * i + std::size_t(k)] = w.vertices[i][k];
        const float scale
            = meshopt_simplifyScale(positions.data(), w.vertices.size(), 3 * sizeof(float));
        std::size_t targetIndices = 0;
        float targetError = 0;
        if (maxDeviation > 0) {
            // meshoptimizer takes its error relative to the mesh's size, so mm are divided by the
            // scale: 0.1 mm at scale 50 becomes 0.002. The index target stays 0, leaving the error
            // as the only bound.
            targetError = scale > 0 ? float(maxDeviation / scale) : 0.f;
        } else {
            share = std::clamp(share, 0.0, 1.0);
            // Rounded down to whole facets before tripling: 10 facets at 0.25 give 2 facets, 6
            // indices.
            targetIndices = std::size_t(double(in.size()) * share) * 3;
            targetError = 1.f; // bounded by the count alone
        }
        std::vector<unsigned int> indices(w.corner.begin(), w.corner.end());
        std::vector<unsigned int> kept(indices.size());
        // meshoptimizer's error is an estimate; a deviation asked for is
        // held to by measuring, asking for less until it holds.
        for (int attempt = 0;; ++attempt) {
            float error = 0;
            // Locking the border keeps the open edges of a mesh in place. The kept indices still
            // point into the welded vertices, so no new points arise.
            const std::size_t count = meshopt_simplify(
                kept.data(), indices.data(), indices.size(), positions.data(), w.vertices.size(),
                3 * sizeof(float), targetIndices, targetError, meshopt_SimplifyLockBorder, &error);
            if (count == 0)
                return false;
            FacetArray attemptFacets;
            attemptFacets.reserve(int(count / 3));
            for (std::size_t i = 0; i + 2 < count; i += 3) {
                Facet f;
                for (int k = 0; k < 3; ++k)
                    f.vertices[k] = w.vertices[kept[i + std::size_t(k)]];
                f.normal = cornerNormal(f.vertices[0], f.vertices[1], f.vertices[2]);
                attemptFacets.append(f);
            }
            const double deviation = largestDeviation(in, attemptFacets);
            // Without a deviation the first attempt is taken. Otherwise the loop ends when the
            // limit holds, at the ninth attempt, or when no facet was removed; the check below
            // refuses a result still over the limit.
            if (maxDeviation <= 0 || deviation <= maxDeviation || attempt == 8
                || int(count / 3) == in.size()) {
                if (maxDeviation > 0 && deviation > maxDeviation)
                    return false;
                result = std::move(attemptFacets);
                r.deviation = deviation;
                break;
            }
            // Shrinks by the overshoot with a tenth to spare: 0.2 measured against 0.1 allowed
            // gives a factor of 0.45. The floor of 0.1 stops one bad measurement from cutting the
            // error to almost nothing. The deviation is above zero here, since it exceeded a
            // positive limit.
            targetError *= float(std::max(0.1, 0.9 * maxDeviation / deviation));
        }
        r.facetsAfter = result.size();
    } catch (const std::bad_alloc &) {
        return false;
    }
    *out = std::move(result);
    if (report)
        *report = r;
    return true;
}
