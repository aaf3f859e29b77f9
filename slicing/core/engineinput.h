#pragma once

#include <QString>
#include <QVector>
#include <QVector3D>

#include "facetarray.h"
#include "modelsettings.h"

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

// One model of the plate as the engine takes it when the plate's models are
// not all alike: its facets in platform coordinates, its role and its own
// settings.
struct EngineMesh
{
    QString name;
    ModelSettings settings;
    FacetArray facets;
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
    // The models one by one, when one of them has a role or settings of
    // its own or they print one at a time; empty when the merged mesh says
    // all, so that such a plate reaches the engine exactly as before. The
    // merged mesh then holds the printing models only. Printed together,
    // models with the same settings share one mesh (named after all of them).
    QVector<EngineMesh> meshes;
    // Hands the first model to a mesh container (moved, not copied).
    void moveInto(StlContainor *mesh);
};

EngineInput buildEngineInput(const Plate &plate, const QVector<int> &ids, qint64 limit,
                             bool oneAtATime = false);

// The models among `ids` that lay down plastic.
QVector<int> printingModels(const Plate &plate, const QVector<int> &ids);

// Why the printing meshes cannot print one at a time (in the user's words,
// naming them), or empty.
QString oneAtATimeProblem(const QVector<EngineMesh> &meshes, double clearance, double gantryHeight);

// The first model of `ids` that does not fit the volume with the adhesion
// of `profile` around it (each model measured with its own outline; support
// boxes, which print nothing, are not); -1 when all fit. `problem` says why, in the words of
// placementProblem().
int unfittingModel(const Plate &plate, const QVector<int> &ids, const ProfileValues &profile,
                   bool raft, const BuildVolume &volume, QString *problem);
