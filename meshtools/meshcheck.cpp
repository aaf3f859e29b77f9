/*
 * Judges a triangle mesh by giving corners with bit-equal coordinates one vertex number and then
 * working mostly on those numbers. weldExact makes them, over several threads when the array is
 * large. checkMesh pairs the half-edges of the welded facets, spreads an orientation across the
 * pairs, and groups vertices in a union-find to count holes and shells; shellLabels goes from the
 * weld straight to the grouping. Both turn away arrays above maxWeldedFacets first, because
 * weldExact does not test the size and its numbers have 32 bits.
 */
#include "meshcheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

// Coordinates are compared as bit patterns, so nearly equal values stay apart. The shift drops the
// sign bit: 0x80000000 << 1 is 0 in 32 bits, so -0 returns 0 just as +0 does.
inline std::uint32_t bitsOf(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, 4);
    // -0 and +0 are one coordinate.
    return (b << 1) == 0 ? 0 : b;
}

// Different bits serve different uses: the low ones pick the table slot in weldSome, those from 40
// up its small cache, and the top four the partition in weldExact. The final fold brings high bits
// down, because the low bits of a product depend only on the low bits of the coordinate, which are
// zero in many round floats.
inline std::uint64_t hashCorner(std::uint32_t x, std::uint32_t y, std::uint32_t z)
{
    std::uint64_t h = (std::uint64_t(x) * 0x9E3779B97F4A7C15ull)
        ^ (std::uint64_t(y) * 0xC2B2AE3D27D4EB4Full) ^ (std::uint64_t(z) * 0x165667B19E3779F9ull);
    return h ^ (h >> 29);
}

struct Key
{
    std::uint32_t x, y, z;
};

// Union-find over vertex numbers with path halving.
struct Dsu
{
    explicit Dsu(std::size_t n)
        : parent(n)
    {
        for (std::size_t i = 0; i < n; ++i)
            parent[i] = std::uint32_t(i);
    }
    std::uint32_t find(std::uint32_t a)
    {
        while (parent[a] != a) {
            // Hangs the vertex on its grandparent: with 9 -> 6 -> 4 -> 1, find(9) sets parent[9]
            // to 4, goes on to 4 and then to 1, so later searches are shorter.
            parent[a] = parent[parent[a]];
            a = parent[a];
        }
        return a;
    }
    // The lower root wins, so the root of a set is its lowest vertex number whatever the order of
    // the calls.
    void unite(std::uint32_t a, std::uint32_t b)
    {
        a = find(a);
        b = find(b);
        if (a != b)
            parent[std::max(a, b)] = std::min(a, b);
    }
    std::vector<std::uint32_t> parent;
};

inline bool collapsed(const std::uint32_t *c)
{
    return c[0] == c[1] || c[1] == c[2] || c[0] == c[2];
}

} // namespace

namespace {

// Welds the corners of partition `p` (every corner when `parts` is null):
// `corner` gets their vertex numbers counted from 0, `vertices` the vertices
// in order of first use. `expected` sizes the table.
void weldSome(const Facet *f, std::size_t corners, const std::uint8_t *parts, std::uint8_t p,
              std::size_t expected, std::uint32_t *corner, std::vector<QVector3D> *vertices)
{
    // The table is open-addressed and refers to `keys`, which runs in step with `vertices`; it
    // stores number + 1 so that 0 can mean an empty slot. Only corners of partition `p` are
    // written, which lets several calls share one `corner` array.
    std::vector<Key> keys;
    keys.reserve(expected / 4 + 16);
    vertices->reserve(expected / 4 + 16);
    std::size_t size = 1024;
    while (size < expected / 2)
        size <<= 1;
    std::vector<std::uint32_t> table(size, 0); // vertex number + 1
    std::size_t mask = size - 1;
    // Neighbouring facets of a file mostly share corners: a small table
    // that stays in the cache answers most of them before the large one.
    struct Recent
    {
        Key key;
        std::uint32_t id;
    };
    constexpr std::size_t recentSize = 8192;
    std::vector<Recent> recent(recentSize, Recent {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, 0});
    for (std::size_t i = 0; i < corners; ++i) {
        if (parts && parts[i] != p)
            continue;
        const QVector3D &v = f[i / 3].vertices[i % 3];
        const Key k {bitsOf(v.x()), bitsOf(v.y()), bitsOf(v.z())};
        const std::uint64_t hash = hashCorner(k.x, k.y, k.z);
        Recent &cached = recent[(hash >> 40) & (recentSize - 1)];
        if (cached.key.x == k.x && cached.key.y == k.y && cached.key.z == k.z) {
            corner[i] = cached.id;
            continue;
        }
        std::size_t slot = hash & mask;
        for (;;) {
            const std::uint32_t t = table[slot];
            if (t == 0) {
                const std::uint32_t id = std::uint32_t(keys.size());
                table[slot] = id + 1;
                keys.push_back(k);
                vertices->push_back(v);
                corner[i] = id;
                cached = {k, id};
                break;
            }
            const Key &o = keys[t - 1];
            if (o.x == k.x && o.y == k.y && o.z == k.z) {
                corner[i] = t - 1;
                cached = {k, t - 1};
                break;
            }
            slot = (slot + 1) & mask;
        }
        // At 1024 slots the 513th vertex doubles the table to 2048. At least half the slots thus
        // stay empty, which keeps the probing short and makes sure it ends.
        if (keys.size() * 2 > size) {
            // Grown before the table gets crowded.
            size <<= 1;
            mask = size - 1;
            std::vector<std::uint32_t>(size, 0).swap(table);
            // The keys all differ, so each needs just the first empty slot and no comparison.
            // Vertex numbers do not change, so `corner` and `recent` stay valid.
            for (std::uint32_t id = 0; id < keys.size(); ++id) {
                std::size_t s = hashCorner(keys[id].x, keys[id].y, keys[id].z) & mask;
                while (table[s])
                    s = (s + 1) & mask;
                table[s] = id + 1;
            }
        }
    }
}

// Runs fn(t) for t = 0 .. threads - 1, one thread each.
template<typename Fn> void inThreads(int threads, Fn fn)
{
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(fn, t);
    // Share 0 runs on the calling thread. The joins finish one round of work before the next reads
    // its results.
    fn(0);
    for (std::thread &th : pool)
        th.join();
}

} // namespace

WeldedMesh weldExact(const FacetArray &facets)
{
    WeldedMesh out;
    const std::size_t corners = std::size_t(facets.size()) * 3;
    out.corner.resize(corners);
    const Facet *f = facets.constData();
    // One thread per 300000 corners, at most 8: two threads start at 600000 corners, or 200000
    // facets. hardware_concurrency() may return 0, which also ends in the single pass.
    const int threads = int(
        std::min<std::size_t>(std::min(8u, std::thread::hardware_concurrency()), corners / 300000));
    if (threads < 2) {
        weldSome(f, corners, nullptr, 0, corners, out.corner.data(), &out.vertices);
        return out;
    }
    // Corners shared out by their hash into a fixed number of partitions
    // (so the numbering does not depend on the threads), each welded on
    // its own; a vertex lies in one partition only.
    constexpr int partitions = 16;
    std::vector<std::uint8_t> parts(corners);
    std::vector<std::size_t> counts(std::size_t(threads) * partitions, 0);
    inThreads(threads, [&](int t) {
        std::size_t *count = counts.data() + std::size_t(t) * partitions;
        // The end of one share is the start of the next by the same formula, so no corner is
        // missed or taken twice.
        for (std::size_t i = corners * std::size_t(t) / std::size_t(threads),
                         e = corners * std::size_t(t + 1) / std::size_t(threads);
             i < e; ++i) {
            const QVector3D &v = f[i / 3].vertices[i % 3];
            const std::uint8_t p
                = std::uint8_t(hashCorner(bitsOf(v.x()), bitsOf(v.y()), bitsOf(v.z())) >> 60);
            parts[i] = p;
            ++count[p];
        }
    });
    std::vector<std::vector<QVector3D>> vertices(partitions);
    inThreads(threads, [&](int t) {
        // With 3 threads, thread 1 takes partitions 1, 4, 7, 10 and 13. A partition writes only
        // its own corners and its own vertex list, so no lock is needed.
        for (int p = t; p < partitions; p += threads) {
            std::size_t expected = 0;
            for (int k = 0; k < threads; ++k)
                expected += counts[std::size_t(k) * partitions + std::size_t(p)];
            weldSome(f, corners, parts.data(), std::uint8_t(p), expected, out.corner.data(),
                     &vertices[std::size_t(p)]);
        }
    });
    // Each partition counted its vertices from 0. If partitions 0 and 1 hold 5 and 3, the offsets
    // begin 0, 5, 8, and local vertex 2 of partition 1 becomes 7. The lists have to be joined in
    // this same order.
    std::uint32_t offset[partitions];
    std::size_t total = 0;
    for (int p = 0; p < partitions; ++p) {
        offset[p] = std::uint32_t(total);
        total += vertices[std::size_t(p)].size();
    }
    out.vertices.reserve(total);
    for (const std::vector<QVector3D> &part : vertices)
        out.vertices.insert(out.vertices.end(), part.begin(), part.end());
    inThreads(threads, [&](int t) {
        for (std::size_t i = corners * std::size_t(t) / std::size_t(threads),
                         e = corners * std::size_t(t + 1) / std::size_t(threads);
             i < e; ++i)
            out.corner[i] += offset[parts[i]];
    });
    return out;
}

// The limit grows with the cube of the size, so scaling a mesh does not change the answer: a
// diagonal of 100 gives a limit of 1. A default MeshCheck compares 0 with 0 and is flat, hence not
// closed.
bool MeshCheck::flat() const
{
    return enclosedVolume <= 1e-6 * diagonal * diagonal * diagonal;
}

// Sums a . (b x c) / 6, the signed tetrahedron between each facet and the origin. On a closed,
// evenly oriented surface the parts outside cancel; on an open one the sum depends on where the
// origin lies.
double signedVolume(const Facet *begin, const Facet *end)
{
    double v = 0;
    for (const Facet *f = begin; f != end; ++f) {
        const QVector3D &a = f->vertices[0], &b = f->vertices[1], &c = f->vertices[2];
        v += double(a.x()) * (double(b.y()) * c.z() - double(b.z()) * c.y())
            + double(a.y()) * (double(b.z()) * c.x() - double(b.x()) * c.z())
            + double(a.z()) * (double(b.x()) * c.y() - double(b.y()) * c.x());
    }
    return v / 6.0;
}

MeshCheck checkMesh(const FacetArray &facets, std::vector<QVector3D> *openEdges,
                    std::vector<std::uint32_t> *shellOfFacet)
{
    MeshCheck r;
    // Empty or oversized input returns with only the facet count set and leaves both output
    // vectors untouched.
    r.facets = facets.size();
    if (facets.isEmpty() || facets.size() > maxWeldedFacets)
        return r;
    const WeldedMesh w = weldExact(facets);
    const std::uint32_t *c = w.corner.data();
    const std::size_t n = std::size_t(facets.size());
    const std::size_t nv = w.vertices.size();

    QVector3D lo = w.vertices.front(), hi = lo;
    for (const QVector3D &v : w.vertices)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], v[k]);
            hi[k] = std::max(hi[k], v[k]);
        }
    r.diagonal = double((hi - lo).length());

    // Half-edges bucketed by their lower vertex (a counting sort), so that
    // the two sides of an edge meet in one short bucket.
    std::vector<std::uint32_t> start(nv + 1, 0);
    // Counts go one place higher than their vertex, so the running sum turns them into bucket
    // beginnings: a facet 2, 5, 3 adds two to start[3] (edges 2-5 and 3-2) and one to start[4]
    // (edge 5-3).
    for (std::size_t f = 0; f < n; ++f) {
        const std::uint32_t *t = c + 3 * f;
        // A facet with a zero normal but three different vertices is counted as degenerate and
        // still gives its edges; without them its neighbours would show open ones.
        if (facets.at(int(f)).normal.isNull() || collapsed(t)) {
            ++r.degenerateFacets;
            if (collapsed(t))
                continue;
        }
        for (int k = 0; k < 3; ++k)
            ++start[std::min(t[k], t[(k + 1) % 3]) + 1];
    }
    for (std::size_t v = 0; v < nv; ++v)
        start[v + 1] += start[v];
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    struct HalfEdge
    {
        std::uint32_t other; // the higher vertex
        std::uint32_t id; // 3 * facet + k
    };
    std::vector<HalfEdge> edges(start[nv]);
    // Has to skip the same facets as the counting pass, or the entries would not match the bucket
    // sizes.
    for (std::size_t f = 0; f < n; ++f) {
        const std::uint32_t *t = c + 3 * f;
        if (collapsed(t))
            continue;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = t[k], b = t[(k + 1) % 3];
            edges[fill[std::min(a, b)]++] = {std::max(a, b), std::uint32_t(3 * f + k)};
        }
    }
    fill.clear();
    fill.shrink_to_fit();

    // The facet across each half-edge of a two-sided edge, or none.
    const std::uint32_t none = 0xFFFFFFFFu;
    // maxWeldedFacets * 3 is 0xFFFFFFF0, so no half-edge number reaches the value of `none`.
    std::vector<std::uint32_t> across(3 * n, none);
    auto forward = [c](std::uint32_t h) {
        const std::uint32_t f = h / 3, k = h % 3;
        return c[3 * f + k] < c[3 * f + (k + 1) % 3];
    };
    std::vector<std::uint32_t> openVertices;
    for (std::size_t v = 0; v < nv; ++v) {
        HalfEdge *b = edges.data() + start[v], *e = edges.data() + start[v + 1];
        if (e - b > 1)
            std::sort(b, e, [](const HalfEdge &x, const HalfEdge &y) {
                return x.other < y.other || (x.other == y.other && x.id < y.id);
            });
        for (HalfEdge *g = b; g != e;) {
            HalfEdge *h = g + 1;
            while (h != e && h->other == g->other)
                ++h;
            // Edges with three or more facets get no entry in `across`, so orientation does not
            // spread over them.
            const auto k = h - g;
            if (k == 1) {
                ++r.openEdges;
                openVertices.push_back(std::uint32_t(v));
                openVertices.push_back(g->other);
            } else if (k == 2) {
                across[g[0].id] = g[1].id;
                across[g[1].id] = g[0].id;
            } else {
                ++r.nonManifoldEdges;
            }
            g = h;
        }
    }
    edges.clear();
    edges.shrink_to_fit();

    // Orientation spread over each piece joined by two-sided edges: a
    // neighbour that runs the shared edge the same way disagrees.
    std::vector<signed char> side(n, 0);
    std::vector<std::uint32_t> queue;
    for (std::size_t seed = 0; seed < n; ++seed) {
        if (side[seed] || collapsed(c + 3 * seed))
            continue;
        side[seed] = 1;
        queue.assign(1, std::uint32_t(seed));
        std::size_t count = 0, turned = 0;
        double enclosed = 0;
        while (!queue.empty()) {
            const std::uint32_t f = queue.back();
            queue.pop_back();
            ++count;
            // Each facet's share of the volume, summed here once for both the
            // volume as it stands and the one enclosed once turned.
            const double v = signedVolume(facets.constData() + f, facets.constData() + f + 1);
            r.volume += v;
            if (side[f] < 0) {
                ++turned;
                enclosed -= v;
            } else {
                enclosed += v;
            }
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t h = 3 * f + std::uint32_t(k), o = across[h];
                if (o == none)
                    continue;
                const std::uint32_t g = o / 3;
                if (side[g])
                    continue;
                // Facets that agree run their shared edge in opposite directions, such as 4 -> 9
                // and 9 -> 4, so unequal results mean agreement. The side is set before queueing,
                // so each facet enters once and its volume is summed once.
                const bool agree = forward(h) != forward(o);
                side[g] = agree ? side[f] : static_cast<signed char>(-side[f]);
                queue.push_back(g);
            }
        }
        // The seed's side was only assumed. If it was the one wrong facet of 12, the other 11
        // count as turned, and min(11, 1) gives 1.
        r.flippedFacets += int(std::min(turned, count - turned));
        // The sign is dropped for the same reason, piece by piece, so an inner cavity adds to the
        // sum.
        r.enclosedVolume += std::fabs(enclosed);
    }

    if (!openVertices.empty()) {
        Dsu loops(nv);
        for (std::size_t i = 0; i < openVertices.size(); i += 2)
            loops.unite(openVertices[i], openVertices[i + 1]);
        std::vector<char> counted(nv, 0);
        // Only open vertices were united, so the root of each group is itself in the list. A
        // vertex is listed once per open edge at it, hence `counted`. Loops that touch in a vertex
        // count as one hole.
        for (std::uint32_t v : openVertices)
            if (loops.find(v) == v && !counted[v]) {
                counted[v] = 1;
                ++r.holes;
            }
        if (openEdges) {
            openEdges->reserve(openVertices.size());
            for (std::uint32_t v : openVertices)
                openEdges->push_back(w.vertices[v]);
        }
    }

    // Collapsed facets take part too, so every vertex belongs to a shell and each root left over
    // stands for one.
    Dsu shells(nv);
    for (std::size_t f = 0; f < n; ++f) {
        shells.unite(c[3 * f], c[3 * f + 1]);
        shells.unite(c[3 * f], c[3 * f + 2]);
    }
    for (std::size_t v = 0; v < nv; ++v)
        if (shells.parent[v] == v)
            ++r.shells;
    if (shellOfFacet) {
        const std::uint32_t unset = 0xFFFFFFFFu;
        std::vector<std::uint32_t> label(nv, unset);
        std::uint32_t next = 0;
        shellOfFacet->resize(n);
        for (std::size_t f = 0; f < n; ++f) {
            const std::uint32_t root = shells.find(c[3 * f]);
            // Roots have gaps between them, so labels are dealt out as roots are met: 0, 0, 7, 0
            // becomes 0, 0, 1, 0.
            if (label[root] == unset)
                label[root] = next++;
            (*shellOfFacet)[f] = label[root];
        }
    }
    return r;
}

int shellLabels(const FacetArray &facets, std::vector<std::uint32_t> *labels)
{
    labels->assign(std::size_t(facets.size()), 0);
    if (facets.isEmpty())
        return 0;
    // Above the limit every facet keeps label 0, so the mesh passes for a single shell.
    if (facets.size() > maxWeldedFacets)
        return 1;
    const WeldedMesh w = weldExact(facets);
    const std::uint32_t *c = w.corner.data();
    const std::size_t n = std::size_t(facets.size());
    Dsu shells(w.vertices.size());
    for (std::size_t f = 0; f < n; ++f) {
        shells.unite(c[3 * f], c[3 * f + 1]);
        shells.unite(c[3 * f], c[3 * f + 2]);
    }
    const std::uint32_t none = 0xFFFFFFFFu;
    std::vector<std::uint32_t> label(w.vertices.size(), none);
    std::uint32_t next = 0;
    for (std::size_t f = 0; f < n; ++f) {
        const std::uint32_t root = shells.find(c[3 * f]);
        if (label[root] == none)
            label[root] = next++;
        (*labels)[f] = label[root];
    }
    return int(next);
}
