/*
 * Turns a list of facets into an indexed mesh for flat shading. `buildDrawMesh` welds equal
 * corners, drops collapsed triangles, asks `isClosedSurface` about the rest, then lets
 * meshoptimizer reorder them. Reordering loses track of which facet a triangle came from, so
 * `TriangleTable` looks it up again to fetch the facet's normal. The closed test has to run on the
 * welded indices, before corners are doubled, since a doubled corner would split the edges it
 * touches.
 */
#include "drawmesh.h"

#include <meshoptimizer.h>

#include <algorithm>

namespace {

constexpr std::uint32_t kNone = 0xffffffffu;

// Finds each reordered triangle's facet: the reordering keeps every
// triangle's corners in their order, so the three indices name it (equal
// triangles are told apart by taking each facet once).
class TriangleTable
{
public:
    // Keeps references to both vectors, so they must outlive the table and stay unchanged while it
    // is in use.
    TriangleTable(const std::vector<std::uint32_t> &indices,
                  const std::vector<std::uint32_t> &facetOf)
        : m_indices(indices)
        , m_facetOf(facetOf)
    {
        const std::size_t n = indices.size() / 3;
        std::size_t size = 16;
        // At most half the slots are filled, so a probe always reaches an empty one and ends: 10
        // triangles get 32 slots, 8 get 16.
        while (size < 2 * n)
            size *= 2;
        m_mask = size - 1;
        m_slots.assign(size, kNone);
        for (std::size_t t = 0; t < n; ++t) {
            std::size_t h = hash(indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]);
            while (m_slots[h] != kNone)
                h = (h + 1) & m_mask;
            m_slots[h] = std::uint32_t(t);
        }
    }

    // The facet of triangle (a, b, c), each triangle taken once.
    std::uint32_t take(std::uint32_t a, std::uint32_t b, std::uint32_t c)
    {
        std::size_t h = hash(a, b, c);
        while (m_slots[h] != kNone) {
            const std::uint32_t t = m_slots[h];
            // The `kTaken` test comes first because that mark is no triangle number and would
            // index far outside `m_indices`.
            if (t != kTaken && m_indices[3 * t] == a && m_indices[3 * t + 1] == b
                && m_indices[3 * t + 2] == c) {
                // Marked rather than emptied: an empty slot would end the probe early and hide
                // triangles stored further along the same run.
                m_slots[h] = kTaken;
                return m_facetOf[t];
            }
            h = (h + 1) & m_mask;
        }
        return kNone;
    }

private:
    static constexpr std::uint32_t kTaken = 0xfffffffeu;
    std::size_t hash(std::uint32_t a, std::uint32_t b, std::uint32_t c) const
    {
        // Depends on the order of the corners, so a triangle and its mirror image usually start at
        // different slots.
        std::uint64_t h = a * 0x9E3779B97F4A7C15ull;
        h ^= (h >> 29) + b * 0xBF58476D1CE4E5B9ull;
        h ^= (h >> 31) + c * 0x94D049BB133111EBull;
        return std::size_t(h ^ (h >> 32)) & m_mask;
    }

    const std::vector<std::uint32_t> &m_indices;
    const std::vector<std::uint32_t> &m_facetOf;
    std::vector<std::uint32_t> m_slots;
    std::size_t m_mask = 0;
};

} // namespace

bool isClosedSurface(const std::vector<std::uint32_t> &indices, const float *positions, int stride)
{
    const std::size_t n = indices.size() / 3;
    if (n == 0)
        return false;
    // Every edge once for each of its two facets: its corners in order, and
    // whether this facet runs along it the other way.
    std::vector<std::uint64_t> edges;
    edges.reserve(n * 3);
    double volume = 0;
    for (std::size_t t = 0; t < n; ++t) {
        const std::uint32_t *tri = &indices[3 * t];
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = tri[k], b = tri[(k + 1) % 3];
            // An index below 2^31 fits the key's upper 31 bits; a larger one would lose its top
            // bit in the shift and could pass for another edge.
            if (a == b || a >= 0x80000000u || b >= 0x80000000u)
                return false;
            // The smaller corner leads, so both directions differ in the lowest bit only: 2 to 5
            // gives (2 << 33) | (5 << 1), and 5 to 2 gives the same plus 1.
            edges.push_back(a < b ? (std::uint64_t(a) << 33) | (std::uint64_t(b) << 1)
                                  : (std::uint64_t(b) << 33) | (std::uint64_t(a) << 1) | 1u);
        }
        const float *p = positions + std::size_t(stride) * tri[0];
        const float *q = positions + std::size_t(stride) * tri[1];
        const float *r = positions + std::size_t(stride) * tri[2];
        // Six times the signed volume of the tetrahedron with the origin.
        volume += double(p[0]) * (double(q[1]) * r[2] - double(q[2]) * r[1])
            - double(p[1]) * (double(q[0]) * r[2] - double(q[2]) * r[0])
            + double(p[2]) * (double(q[0]) * r[1] - double(q[1]) * r[0]);
    }
    // Sorting puts the two uses of an edge side by side, the even key first, which the pairwise
    // walk below relies on.
    std::sort(edges.begin(), edges.end());
    // Each edge exactly twice, once each way: two facets running the same
    // way along an edge face opposite sides, and a third makes it no surface.
    for (std::size_t i = 0; i < edges.size(); i += 2) {
        if (i + 1 >= edges.size() || (edges[i] | 1u) != edges[i + 1] || (edges[i] & 1u))
            return false;
        if (i + 2 < edges.size() && (edges[i + 2] >> 1) == (edges[i] >> 1))
            return false;
    }
    // The sum means a volume only once the edges are known to pair up. A surface turned inside out
    // passes the edge test too, but its sum is negative.
    return volume > 0;
}

DrawMesh buildDrawMesh(const FacetArray &facets)
{
    DrawMesh out;
    const std::size_t corners = std::size_t(facets.size()) * 3;
    if (corners == 0)
        return out;

    std::vector<std::uint32_t> remap(corners);
    std::vector<float> positions;
    {
        // Nine floats a facet, held in a block of their own so that they are freed before the
        // index buffers grow.
        std::vector<float> loose(corners * 3);
        float *p = loose.data();
        for (const Facet &f : facets) {
            for (const QVector3D &v : f.vertices) {
                *p++ = v.x() + 0.0f; // -0 and 0 are the same corner
                *p++ = v.y() + 0.0f;
                *p++ = v.z() + 0.0f;
            }
        }
        // Compares corners byte by byte and gives each a welded number in `remap`; two triangles
        // sharing an edge have 6 corners and 4 numbers.
        const std::size_t unique = meshopt_generateVertexRemap(
            remap.data(), nullptr, corners, loose.data(), corners, sizeof(float) * 3);
        positions.resize(unique * 3);
        meshopt_remapVertexBuffer(positions.data(), loose.data(), corners, sizeof(float) * 3,
                                  remap.data());
    }
    const std::size_t unique = positions.size() / 3;

    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> facetOf;
    indices.reserve(corners);
    facetOf.reserve(std::size_t(facets.size()));
    for (std::uint32_t j = 0; j < std::uint32_t(facets.size()); ++j) {
        const std::uint32_t a = remap[3 * j], b = remap[3 * j + 1], c = remap[3 * j + 2];
        // A collapsed triangle has an edge from a corner to itself, which would make
        // `isClosedSurface` refuse the whole mesh.
        if (a == b || b == c || a == c)
            continue;
        indices.insert(indices.end(), {a, b, c});
        // Skipped facets shift the numbering: if facet 1 is dropped, triangle 1 is facet 2.
        facetOf.push_back(j);
    }
    // Swapping with an empty vector releases the memory at once, where `clear()` would keep the
    // capacity.
    std::vector<std::uint32_t>().swap(remap);
    out.closed = isClosedSurface(indices, positions.data(), 3);

    std::vector<std::uint32_t> ordered(indices.size());
    meshopt_optimizeVertexCache(ordered.data(), indices.data(), indices.size(), unique);

    // The facet's first corner, put last, carries its normal; a corner that
    // already lights another triangle is doubled.
    std::vector<float> vertices;
    // Room for every welded corner and more than one doubled corner per triangle, so the inserts
    // below don't reallocate.
    vertices.reserve(unique * 6 + indices.size() * 3);
    for (std::size_t v = 0; v < unique; ++v)
        vertices.insert(
            vertices.end(),
            {positions[3 * v], positions[3 * v + 1], positions[3 * v + 2], 0.0f, 0.0f, 1.0f});
    // One flag per vertex, grown together with `vertices`: set once that vertex carries some
    // triangle's normal.
    std::vector<char> lights(unique, 0);
    {
        TriangleTable table(indices, facetOf);
        for (std::size_t t = 0; t < ordered.size(); t += 3) {
            // Read before this triangle is rewritten, so all three are still welded numbers, valid
            // for both the table and `positions`.
            const std::uint32_t a = ordered[t], b = ordered[t + 1], c = ordered[t + 2];
            const std::uint32_t j = table.take(a, b, c);
            const QVector3D n = j != kNone
                ? facets.at(int(j)).normal
                : cornerNormal(
                    QVector3D(positions[3 * a], positions[3 * a + 1], positions[3 * a + 2]),
                    QVector3D(positions[3 * b], positions[3 * b + 1], positions[3 * b + 2]),
                    QVector3D(positions[3 * c], positions[3 * c + 1], positions[3 * c + 2]));
            std::uint32_t first = a;
            // With 10 vertices so far, triangle (4, 7, 9) finds corner 4 free and becomes (7, 9,
            // 4); a later (4, 9, 2) gets copy 10 and becomes (9, 2, 10).
            if (lights[first]) {
                first = std::uint32_t(vertices.size() / 6);
                vertices.insert(vertices.end(),
                                {positions[3 * a], positions[3 * a + 1], positions[3 * a + 2], 0.0f,
                                 0.0f, 1.0f});
                lights.push_back(0);
            }
            lights[first] = 1;
            float *normal = &vertices[std::size_t(first) * 6 + 3];
            normal[0] = n.x();
            normal[1] = n.y();
            normal[2] = n.z();
            // The same turn, starting one corner later.
            ordered[t] = b;
            ordered[t + 1] = c;
            ordered[t + 2] = first;
        }
    }
    std::vector<std::uint32_t>().swap(indices);
    std::vector<std::uint32_t>().swap(facetOf);
    std::vector<float>().swap(positions);

    const std::size_t count = vertices.size() / 6;
    out.vertices.resize(vertices.size());
    // Renumbers vertices in order of first use, rewriting `ordered` in place, and leaves out those
    // no triangle uses, such as corners found only in collapsed facets. The target needs room for
    // all of them until the used count is known.
    const std::size_t used
        = meshopt_optimizeVertexFetch(out.vertices.data(), ordered.data(), ordered.size(),
                                      vertices.data(), count, sizeof(float) * 6);
    out.vertices.resize(used * 6);
    out.vertices.shrink_to_fit();
    out.indices = std::move(ordered);
    return out;
}
