#pragma once

#include <cstddef>

class FacetArray;
class StlContainor;

// How StlContainor::draw() sends a mesh to GL. Vertex arrays draw straight
// from the facet array: the corners and normals are read in place through a
// 4-byte stride and one small shared index list, the normal of each triangle
// from its first (provoking) corner under flat shading, so the view holds no
// copy of the mesh. The immediate path makes one glNormal/glVertex call per
// vertex and is kept for comparison and for GL versions without a choice of
// provoking vertex.
enum class MeshDrawPath { VertexArrays, Immediate };

void setMeshDrawPath(const StlContainor *container, MeshDrawPath path);
MeshDrawPath meshDrawPath(const StlContainor *container);

// Bytes the view holds to draw this container beyond its facet array: the
// coarse version of a big mesh and the shared index list.
std::size_t meshDrawBytes(const StlContainor *container);

// Sends facets to GL the way StlContainor::draw() does (flat shading, the
// container's draw path setting aside), under the current matrix and colour.
void drawMeshFacets(const FacetArray &facets);
