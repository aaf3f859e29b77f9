#pragma once

#include <QVector3D>

#include <vector>

class FacetArray;

// One triangle of a convex hull, its corners counter-clockwise seen from
// outside.
struct HullFace
{
    QVector3D corners[3];
    QVector3D normal; // unit, outward
    double offset = 0; // normal · p for the points p of the face's plane
    double area = 0;
};

// The convex hull of `points` (quickhull in double precision). Points closer
// to a face's plane than a small tolerance count as inside it, so nearly
// coplanar faces come out as one plane. Empty when the points span no
// volume (fewer than four, or all in one plane).
std::vector<HullFace> convexHull(const std::vector<QVector3D> &points);

// The hull of every corner of the facets.
std::vector<HullFace> convexHull(const FacetArray &facets);
