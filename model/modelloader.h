#pragma once

#include <QString>
#include <QStringList>
#include <QVector3D>

#include <vector>

#include "facetarray.h"
#include "modelsettings.h"

// One object read from a model file. Its facets are normalized like every
// mesh of the program (footprint centred on X = Y = 0, lowest point at
// Z = 0); `position` is where that origin sat in the file's own coordinates
// (mm), so that the objects of one file keep their places relative to each
// other.
struct LoadedObject
{
    QString name; // the object's name in the file, else the file's base name
    FacetArray facets;
    QVector3D position;
    ModelSettings settings; // from our own 3MF
};

// What reading a model file gave. Nothing here shows a dialog: the window,
// the drop, the command line and zelt-slice all read through loadModelFile()
// and word the outcome themselves.
struct ModelLoadResult
{
    enum Failure {
        None,
        CannotOpen, // missing, not a regular file, no permission
        CannotRead, // the device failed while reading
        NotAModel, // the content cannot be read as a model (see `error`)
    };

    std::vector<LoadedObject> objects;
    Failure failure = None;
    QString error; // the reason, already translated; empty when loaded
    int facetsRead = 0; // kept, over all objects
    int facetsDropped = 0; // coordinates that are not finite numbers, or out of range
    bool truncated = false; // the file ends part-way; what came before is kept
    // What was read but is not printed as the file meant (content left
    // out, a stand-in skipped), already translated; shown beside the model.
    QStringList notes;

    bool ok() const { return failure == None && !objects.empty(); }
};

// Reads the model at `path` (binary or ASCII STL), refusing anything that is
// not a regular file without blocking. A failed read leaves `objects` empty.
ModelLoadResult loadModelFile(const QString &path);
