#pragma once

#include <QString>
#include <QStringList>
#include <QVector3D>

#include <functional>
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
        ReaderFailed, // the reader process died, ran out of its limits or is missing
        Cancelled, // the caller asked to stop while the file was read
    };

    std::vector<LoadedObject> objects;
    Failure failure = None;
    QString error; // the reason, already translated; empty when loaded
    int facetsRead = 0; // kept, over all objects
    int facetsDropped = 0; // coordinates that are not finite numbers, or out of range
    bool truncated = false; // the file ends part-way; what came before is kept
    // Refused because no facet read has any area: the model has no size.
    // `sizelessMin`/`sizelessMax` hold the box of its corners in the file's
    // coordinates, for a caller that words what it would have printed.
    bool sizeless = false;
    QVector3D sizelessMin, sizelessMax;
    // What was read but is not printed as the file meant (content left
    // out, a stand-in skipped), already translated; shown beside the model.
    QStringList notes;

    bool ok() const { return failure == None && !objects.empty(); }
};

// How a caller follows a read. `cancelled` is asked now and then while a
// reader process works; returning true ends the read (Cancelled).
struct LoadControl
{
    std::function<bool()> cancelled;
};

// Reads the model at `path`, refusing anything that is not a regular file
// without blocking. STL and OFF are read here; formats read through an
// outside library (3MF, OBJ, PLY, AMF, STEP) are read by the reader process
// (isolatedreader.h), so that a crash, hang or runaway allocation inside the
// library costs a message instead of the caller. A failed read leaves
// `objects` empty.
ModelLoadResult loadModelFile(const QString &path, const LoadControl &control = {});

// The same read with every reader in this process: what the reader process
// runs, and what the fuzzers and benchmarks call.
ModelLoadResult loadModelFileInProcess(const QString &path);
