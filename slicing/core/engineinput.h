#pragma once

#include <QString>
#include <QVector>
#include <QVector3D>

#include "facetarray.h"

class Plate;
class ProfileValues;
class StlContainor;
struct BuildVolume;

// One mesh as the engine takes it: facets in a frame of their own, and where
// it goes (the engine centres the footprint at the platform centre plus the
// offset's x and y, and puts the lowest point at the offset's z).
struct EngineModel
{
    FacetArray facets;
    QVector3D offset;
};

// What the engine is given for models of a plate. A plate of one model goes
// as that model's shape with its offset (what the single-model program has
// always written); the engine takes one mesh, so several models are merged
// into one, in platform coordinates, its offset where that footprint sits.
struct EngineInput
{
    QVector<EngineModel> models;
    qint64 facetCount = 0;
    // More facets than the limit, or than memory holds: `models` is empty.
    bool tooLarge = false;
    // Hands the first model to a mesh container (moved, not copied).
    void moveInto(StlContainor *mesh);
};

EngineInput buildEngineInput(const Plate &plate, const QVector<int> &ids, qint64 limit);

// The first model of `ids` that does not fit the volume with the adhesion
// of `profile` around it (each model measured with its own outline); -1
// when all fit. `problem` says why, in the words of placementProblem().
int unfittingModel(const Plate &plate, const QVector<int> &ids, const ProfileValues &profile,
                   bool raft, const BuildVolume &volume, QString *problem);
