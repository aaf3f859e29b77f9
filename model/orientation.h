#pragma once

// Turning a model so that it stands well on the platform: on a face the user
// picks, or on the face of its convex hull that needs the least support.

#include <QMatrix4x4>
#include <QQuaternion>
#include <QVector3D>

#include "facetarray.h"

// The outward normal of a facet from the order of its corners (the stored
// normal of a file may be stale); null for a facet without area.
QVector3D facetNormal(const Facet &facet);

// The rotation that turns a face with outward normal `normal` so that the
// normal points straight down. The identity for a null normal.
QQuaternion layFlatRotation(const QVector3D &normal);

// Turns the facets about the origin by `rotation` and shifts them so that the
// footprint is centred on X = Y = 0 and the lowest point lies at Z = 0, like
// a freshly loaded model. Returns the shift that was applied after turning.
QVector3D rotateOntoPlatform(FacetArray &facets, const QQuaternion &rotation);

// The shift rotateOntoPlatform() would apply after turning, computed
// without changing the facets (for a model placed by a transform).
QVector3D platformShift(const FacetArray &facets, const QQuaternion &rotation);

// For a model placed by `linear` (platform point = linear · mesh point +
// offset): the linear part after turning the world face of `facet` straight
// down. The caller then puts the model back on the platform.
QMatrix4x4 layFlatLinear(const QMatrix4x4 &linear, const Facet &facet);

// The lowest Z of the facets turned by `rotation` (what a model placed by a
// transform must be lifted by to stand on the platform); one pass over the
// corners, nothing changed.
float lowestAfter(const FacetArray &facets, const QQuaternion &rotation);

struct OrientationChoice
{
    QQuaternion rotation; // to apply to the facets as they are
    double overhangArea = 0; // mm² steeper than the support angle, off the platform
    double contactArea = 0; // mm² lying on the platform
    int candidates = 0; // orientations compared
};

// The orientation among the planes of the facets' convex hull (and the
// present one) with the least area that needs support: facing downwards
// more steeply than `supportAngleDegrees` from the vertical (the profile's
// support angle, 0° = every overhang), not counting what lies on the
// platform. Ties go to the larger contact area, then to the present
// orientation.
OrientationChoice chooseOrientation(const FacetArray &facets, double supportAngleDegrees);

// The same for a model placed by `linear`: the linear part that stands it
// best (the rotation chosen, applied after `linear`).
QMatrix4x4 autoOrientLinear(const FacetArray &facets, const QMatrix4x4 &linear,
                            double supportAngleDegrees, OrientationChoice *choice = nullptr);

// The area needing support and the area on the platform with the facets as
// they are (lowest point taken as the platform).
OrientationChoice measureOrientation(const FacetArray &facets, double supportAngleDegrees);
