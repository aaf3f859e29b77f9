#pragma once

class StlContainor;

// How StlContainor::draw() sends a mesh to GL. Vertex arrays send one
// interleaved (normal, vertex) array cached per container; the immediate
// path makes one glNormal/glVertex call per vertex and is kept for comparison.
//
// The cache holds a shallow copy of the container's facet vector. Any write
// through the vector's non-const interface (rotate, scale, a new load)
// detaches the container's data from that copy, so a changed data pointer is
// an exact and O(1) sign that the array must be rebuilt.
enum class MeshDrawPath { VertexArrays, Immediate };

void setMeshDrawPath(const StlContainor *container, MeshDrawPath path);
MeshDrawPath meshDrawPath(const StlContainor *container);

// Number of times the interleaved array of this container has been built.
int meshArrayBuilds(const StlContainor *container);
