#pragma once

#include <QString>
#include <QVector3D>

#include "buildvolume.h"

class ProfileValues;

// What the engine lays around the model on the first layer, and how far it
// reaches beyond the model's footprint.
struct AdhesionMargin
{
    enum Kind { None, Skirt, Brim, Raft };
    Kind kind = None;
    double mm = 0.0;
};

// From the profile, with the dialog's raft switch laid over it the way the
// wrapper does (raft on: a raft; raft off and a raft profile: a skirt), by
// the one rule of slicingprofile.h; `perimeter` (mm, the footprint's
// outline, 0 when unknown) lets a skirt grow to its minimal length.
AdhesionMargin adhesionMargin(const ProfileValues &profile, bool raft, double perimeter = 0);

// Where the engine puts the model: its footprint centred at the platform
// centre plus the offset, its lowest point at the offset's z.
struct Placement
{
    QVector3D boundsMin; // the mesh's own vertices, without the offset
    QVector3D boundsMax;
    QVector3D offset;
};

// Empty when the placed model and its adhesion margin fit the volume;
// else one sentence saying which axis and what to do. A margin that would
// leave the platform is refused rather than clipped: the user moves the
// model inward by the amount named.
QString placementProblem(const Placement &placement, const AdhesionMargin &margin,
                         const BuildVolume &volume);

// A length for a message: rounded up to 0.1 mm, so that moving by it
// always suffices.
QString roundedUpMm(double mm);
