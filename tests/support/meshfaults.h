#pragma once

// Broken meshes made from sound ones (needs zelt_model): facets taken out,
// turned over or doubled, shells put together.

#include "support/facets.h"

#include <QVector>
#include <utility>

namespace zelttest {

inline Facet turnedOver(Facet f)
{
    std::swap(f.vertices[1], f.vertices[2]);
    f.normal = -f.normal;
    return f;
}

inline QVector<Facet> withoutFacets(QVector<Facet> facets, const QVector<int> &drop)
{
    QVector<Facet> out;
    for (int i = 0; i < facets.size(); ++i)
        if (!drop.contains(i))
            out.append(facets.at(i));
    return out;
}

// Every `step`-th facet, from `first`, turned over.
inline QVector<Facet> withTurned(const QVector<Facet> &facets, int step, int first = 0)
{
    QVector<Facet> out;
    out.reserve(facets.size());
    for (int i = 0; i < facets.size(); ++i)
        out.append(i >= first && (i - first) % step == 0 ? turnedOver(facets.at(i)) : facets.at(i));
    return out;
}

inline QVector<Facet> joined(const QVector<Facet> &a, const QVector<Facet> &b)
{
    return a + b;
}

// A box with a box-shaped hollow inside (the inner faces point into the
// hollow): two shells, one cut gives a ring-shaped cut face.
inline QVector<Facet> hollowBox(const QVector3D &lo, const QVector3D &hi, float wall)
{
    const QVector3D w(wall, wall, wall);
    return makeBox(lo, hi) + withTurned(makeBox(lo + w, hi - w), 1);
}

} // namespace zelttest
