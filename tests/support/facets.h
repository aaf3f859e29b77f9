#pragma once

// Meshes as the program holds them (needs zelt_model): facets with their
// normals, built from the triangles of stlbuilder.h.

#include "facetarray.h"
#include "support/stlbuilder.h"

#include <QMetaType>
#include <QVector3D>
#include <QVector>

Q_DECLARE_METATYPE(Facet)

inline Facet makeFacet(const QVector3D &a, const QVector3D &b, const QVector3D &c)
{
    Facet f;
    f.normal = QVector3D::crossProduct(b - a, c - a).normalized();
    f.vertices[0] = a;
    f.vertices[1] = b;
    f.vertices[2] = c;
    return f;
}

inline QVector<Facet> makeFacets(const QVector<zelttest::Triangle> &triangles)
{
    QVector<Facet> facets;
    facets.reserve(triangles.size());
    for (const zelttest::Triangle &t : triangles)
        facets.append(makeFacet(t.a, t.b, t.c));
    return facets;
}

// Axis-aligned box with counter-clockwise faces seen from outside.
inline QVector<Facet> makeBox(const QVector3D &lo, const QVector3D &hi)
{
    return makeFacets(zelttest::box(lo, hi));
}

// A box standing centred on the platform, as a loaded model would be.
inline QVector<Facet> makeCentredBox(float size)
{
    const float h = size / 2;
    return makeBox(QVector3D(-h, -h, 0), QVector3D(h, h, size));
}

// A closed sphere of radius r standing on the platform centre.
inline QVector<Facet> makeSphere(int stacks, int slices, float r)
{
    return makeFacets(zelttest::sphere(stacks, slices, r));
}

// Volume enclosed by a closed mesh; negative when its faces point inward.
inline double signedVolume(const FacetArray &facets)
{
    double v = 0;
    for (const Facet &f : facets)
        v += QVector3D::dotProduct(f.vertices[0],
                                   QVector3D::crossProduct(f.vertices[1], f.vertices[2]))
            / 6.0;
    return v;
}
