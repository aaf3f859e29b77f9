#pragma once

#include "facetarray.h"
#include "meshcheck.h"

// What a repair changed, and the checks before and after.
struct RepairReport
{
    MeshCheck before;
    MeshCheck after;
    // Holes closed by new facets (not by welding).
    int holesFilled = 0;
    int facetsAdded = 0;
    int facetsRemoved = 0;
    // Facets that face otherwise than before (counted where admesh kept
    // them in their places).
    int facetsFlipped = 0;
    int edgesWelded = 0;

    bool changedAnything() const
    {
        return facetsAdded || facetsRemoved || facetsFlipped || edgesWelded;
    }
};

// Welds near vertices, removes degenerate and loose facets, fills holes and
// turns every shell so that it encloses its volume facing outward (admesh's
// repair, then the shells' own volumes). Normals follow the corners. False,
// leaving `out` untouched, when the mesh gives nothing back or memory runs
// out.
// `before`, when given, is the check of `in` the caller already has.
bool repairMesh(const FacetArray &in, FacetArray *out, RepairReport *report,
                const MeshCheck *before = nullptr);
