#pragma once

#include "facetarray.h"

// The two sides of a mesh cut by a plane across one axis, each closed by a
// flat cap where the mesh was closed.
struct MeshCut
{
    enum Axis { X = 0, Y = 1, Z = 2 };

    FacetArray below; // the side with coordinates under the plane
    FacetArray above;
    // The cut outline did not close into loops (the mesh was open where it
    // was cut), so the caps may leave gaps.
    bool capsOpen = false;
    int capFacets = 0;
};

// Cuts `in` by the plane where coordinate `axis` equals `position`. False
// when the plane leaves the whole mesh on one side (nothing to cut) or
// memory runs out; `out` is then untouched.
bool cutMesh(const FacetArray &in, MeshCut::Axis axis, double position, MeshCut *out);
