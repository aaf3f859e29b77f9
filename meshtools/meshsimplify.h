#pragma once

#include "facetarray.h"

struct SimplifyReport
{
    int facetsBefore = 0;
    int facetsAfter = 0;
    // Largest distance in mm from a corner of the mesh given to the
    // simplified surface.
    double deviation = 0;
};

// Simplifies to about `share` (0 < share <= 1) of the facets, or, when
// `maxDeviation` (mm) is positive, as far as that deviation allows
// (meshoptimizer's edge collapses; open borders are kept). False when
// nothing would be left.
bool simplifyMesh(const FacetArray &in, double share, double maxDeviation, FacetArray *out,
                  SimplifyReport *report);

// Largest distance from a corner of `from` to the surface of `to`.
double largestDeviation(const FacetArray &from, const FacetArray &to);
