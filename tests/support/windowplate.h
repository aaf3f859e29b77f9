#pragma once

// The main window's document as tests see and change it (link `zelt_app`):
// the facets it would save and slice, their size, and edits made the way the
// commands make them, each one undo step.

#include "engineinput.h"
#include "mainwindow.h"
#include "plate.h"
#include "plateedit.h"
#include "sizereadout.h"
#include "stlcontainor.h"

#include <QVector3D>

#include <functional>

namespace zelttest {

// What Save writes and the engine gets: one model as its shape (without
// its place on the platform), several in platform coordinates.
inline FacetArray documentFacets(const MainWindow &w)
{
    const Plate &plate = *w.plate();
    EngineInput input = buildEngineInput(plate, plate.ids(), StlContainor::maxFacets());
    return input.models.isEmpty() ? FacetArray() : input.models.first().facets;
}

// Measured from those facets, not from the boxes the plate keeps.
inline ModelExtents shownExtents(const MainWindow &w)
{
    StlContainor mesh;
    mesh.facets = documentFacets(w);
    return measureExtents(mesh);
}

// The place of a model on the platform (its offset).
inline QVector3D modelOffset(const MainWindow &w, int index = 0)
{
    return w.plate()->at(index).placement.offset;
}

// The typed commands' edits, on the selection or on every model.
inline void scaleModels(MainWindow &w, const QVector3D &factors)
{
    w.applyTypedEdit(1, factors);
}

inline void moveModels(MainWindow &w, const QVector3D &by)
{
    w.applyTypedEdit(2, by);
}

// A change of the first model's shape, as a mesh command makes one: its
// shape, changed by `change`, becomes its mesh, in one undo step.
inline void editShape(MainWindow &w, const std::function<void(FacetArray &)> &change)
{
    const Plate &plate = *w.plate();
    const PlacedModel &m = plate.at(0);
    FacetArray shape;
    plate.shape(m.id(), &shape);
    change(shape);
    PlacedModel edited
        = w.plate()->makeModel(PlateMesh::make(shape), m.name, m.sourceFile, m.placement.offset);
    w.applyPlateEdit(new ReplaceEdit(QStringLiteral("edit"), {m.id()}, {edited}));
}

inline void dropLastFacet(MainWindow &w)
{
    editShape(w, [](FacetArray &facets) { facets.removeLast(); });
}

} // namespace zelttest
