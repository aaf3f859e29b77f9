#pragma once

#include "facetarray.h"

#include <cstdint>
#include <vector>

// A mesh in the form the view hands to GL buffers once: corners welded where
// they are identical, triangles reordered so that the transformed corners
// are reused (meshoptimizer), and each triangle's facet normal on its last
// corner, which under flat shading lights the whole triangle. That corner is
// the facet's first one, as the view always lit it; a corner that would have
// to light two triangles is doubled.
struct DrawMesh
{
    std::vector<float> vertices; // per vertex: x, y, z, nx, ny, nz
    std::vector<std::uint32_t> indices; // three per triangle
    // A closed surface facing outward: its back faces are never seen and
    // may be culled.
    bool closed = false;

    static constexpr int kFloatsPerVertex = 6;
    int vertexCount() const { return int(vertices.size() / kFloatsPerVertex); }
    int triangleCount() const { return int(indices.size() / 3); }
    std::size_t bytes() const
    {
        return vertices.size() * sizeof(float) + indices.size() * sizeof(std::uint32_t);
    }
};

// Triangles whose welded corners coincide are left out: they cover no
// pixel. Throws std::bad_alloc when memory runs out.
DrawMesh buildDrawMesh(const FacetArray &facets);

// Whether the triangles over welded corners bound a closed surface
// consistently oriented outward: every edge is shared by exactly two
// triangles that run along it in opposite directions, and the enclosed
// volume is positive. `positions` holds x, y, z per corner with `stride`
// floats from one corner to the next.
bool isClosedSurface(const std::vector<std::uint32_t> &indices, const float *positions, int stride);
