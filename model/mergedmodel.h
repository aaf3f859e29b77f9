#pragma once

#include <QStringList>
#include <QVector3D>

#include <vector>

#include "modelloader.h"

// The objects of one file as one mesh, for a window that shows one model:
// each object at its place in the file, together normalized (footprint
// centred on X = Y = 0, lowest point at Z = 0). The objects' facets are
// moved out. `fileMin` and `fileMax` get the box of the whole in the file's
// coordinates.
FacetArray mergeLoadedObjects(std::vector<LoadedObject> &objects, QVector3D *fileMin,
                              QVector3D *fileMax);

// The suffixes (lower case, without the dot) of the files the loader reads.
QStringList modelFileSuffixes();

// Whether `path` ends in one of them, in any case.
bool hasModelFileSuffix(const QString &path);
