#pragma once

#include <QMatrix4x4>
#include <QString>

#include <vector>

#include "facetarray.h"
#include "modelsettings.h"

// One model as a 3MF file gets it: its mesh in its own coordinates (mm) and
// the build transform that places it.
struct ThreeMfObject
{
    ThreeMfObject() = default;
    ThreeMfObject(const QString &name, const FacetArray *facets, const QMatrix4x4 &transform,
                  const ModelSettings &settings = ModelSettings())
        : name(name)
        , facets(facets)
        , transform(transform)
        , settings(settings)
    {
    }

    QString name;
    const FacetArray *facets = nullptr;
    QMatrix4x4 transform;
    // Kept in a part of the package only we read; blockers and enforcers
    // go there alone, as boxes, so that no other program prints them.
    ModelSettings settings;
};

// Writes the models into the 3MF package `path`, each as its own object with
// its own build item, so that another slicer opens the same plate. Saved
// like every model file: a failed write leaves the earlier file whole. On
// failure `error` says why.
bool write3mf(const QString &path, const std::vector<ThreeMfObject> &objects, QString *error);
