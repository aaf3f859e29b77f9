#pragma once

// The plate's mesh commands: each works on the models it is given and hands
// back one undoable edit (not yet applied) and the report to show. A command
// that is refused gives no edit, so the plate and its history stay as they
// were. The window and zelt-slice call these same functions.

#include <QString>
#include <QStringList>
#include <QVector3D>
#include <QVector>

#include <memory>
#include <vector>

#include "meshcheck.h"
#include "meshcut.h"
#include "plate.h"
#include "plateedit.h"

struct MeshCommandResult
{
    std::unique_ptr<PlateEdit> edit;
    QStringList report;
    // Something the user must know was wrong (a refusal, open caps).
    bool warning = false;
};

MeshCheck checkModel(const Plate &plate, int id);
// One line for a model's check: its counts and whether it is closed.
QString checkReportLine(const QString &name, const MeshCheck &check);
// The open edges of a model as pairs of platform points.
std::vector<QVector3D> openEdgesOnPlatform(const Plate &plate, int id);

MeshCommandResult repairModels(Plate &plate, const QVector<int> &ids);
MeshCommandResult splitModels(Plate &plate, const QVector<int> &ids);

struct CutRequest
{
    MeshCut::Axis axis = MeshCut::Z;
    // Platform coordinates: height above the platform, or X / Y from its
    // centre.
    double position = 0;
    // Each part turned onto its cut face and put on a free spot; otherwise
    // both stay where they were.
    bool layOnCutFace = true;
    double margin = 0; // adhesion margin kept between laid parts
};
MeshCommandResult cutModels(Plate &plate, const QVector<int> &ids, const CutRequest &request);

// To `share` of the facets, or within `maxDeviation` mm when positive.
MeshCommandResult simplifyModels(Plate &plate, const QVector<int> &ids, double share,
                                 double maxDeviation);

// Models beyond the plate's build volume (with `margin` around each
// footprint) cut by a grid of planes into the fewest parts that fit, each
// lying on its lowest face, put on free spots.
MeshCommandResult cutToFit(Plate &plate, const QVector<int> &ids, double margin);

// Most parts a split or a cut to fit makes of one model.
constexpr int maxParts = 1000;
