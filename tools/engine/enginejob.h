#pragma once

#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include "definitions.h"
#include "slicingprofile.h"

// The application's fixed engine command line, read and checked.
struct EngineRequest
{
    QString profilePath;
    double posX = 0; // um from the platform corner
    double posY = 0;
    double sink = 0; // um below the platform
    bool raft = false;
    bool support = false;
    int temperature = 0; // degrees C
    int layerThickness = 0; // um
    int infillLineSpacing = 0; // um
    QString gcodePath;
    QString stlPath;
    // The selected machine's volume in mm, when the application gives it
    // after the fixed arguments; 0 where it does not.
    double machineWidth = 0;
    double machineDepth = 0;
    double machineHeight = 0;
};

// Returns an empty string on success, else the reason.
QString parseRequest(const QStringList &args, EngineRequest *request);

using SettingList = QVector<QPair<QString, QString>>;

// Reads the profile and checks every line against the definitions: known
// key, a value of the setting's type, among its options, within its plain
// limits. The reason names the file, line, key and what is allowed.
bool readProfile(const QString &path, const Definitions &definitions, SettingList *settings,
                 QString *error);

struct MeshBounds
{
    double min[3] = {0, 0, 0};
    double max[3] = {0, 0, 0};
};

// Bounds of a binary or ASCII STL file; false if it holds no triangle.
bool readStlBounds(const QString &path, MeshBounds *bounds, QString *error);

// Everything given to the engine, and what the result is checked against.
struct EngineSettings
{
    SettingList global; // the profile, our printer's defaults, the request, derived values
    double meshX = 0, meshY = 0, meshZ = 0; // mesh_position_x/y/z in mm
    double width = 0, depth = 0, height = 0; // the machine's volume, mm
    PlatformFootprint footprint; // the model on the platform, mm from the corner
    double modelHeight = 0; // mm
    double top = 0; // the model's top above the platform, mm
    QString adhesion; // "skirt", "brim", "raft" or empty
    double margin = 0; // how far the adhesion reaches beyond the footprint, mm
};

EngineSettings composeSettings(const SettingList &profile, const EngineRequest &request,
                               const MeshBounds &bounds, const Definitions &definitions);

// Empty when the placed model can be printed, else why not: below the
// platform, taller than the machine, or (with its skirt, brim or raft)
// off the bed.
QString placementProblem(const EngineSettings &settings);

// The value of `key` in `settings` (the last one wins), or `fallback`.
QString settingValue(const SettingList &settings, const QString &key, const QString &fallback);
