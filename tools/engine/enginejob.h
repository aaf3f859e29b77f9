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
    // Worker threads the engine may start; 0 leaves it to the engine.
    int threads = 0;
    // The plate's models one by one (a manifest beside the whole mesh);
    // empty when the whole mesh is the one model.
    QString platePath;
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
    double volume = 0; // mm^3 enclosed by the triangles (0 for an open surface)
};

// Bounds of a binary or ASCII STL file; false if it holds no triangle.
bool readStlBounds(const QString &path, MeshBounds *bounds, QString *error);

// Everything given to the engine, and what the result is checked against.
struct EngineSettings
{
    SettingList global; // the profile, our printer's defaults, the request, derived values
    SettingList given; // the same without the derived values
    double meshX = 0, meshY = 0, meshZ = 0; // mesh_position_x/y/z in mm
    double width = 0, depth = 0, height = 0; // the machine's volume, mm
    PlatformFootprint footprint; // the model on the platform, mm from the corner
    double modelHeight = 0; // mm
    double top = 0; // the model's top above the platform, mm
    QString adhesion; // "skirt", "brim", "raft" or empty
    double margin = 0; // how far the adhesion reaches beyond the footprint, mm
    double filamentDiameter = 1.75; // mm, of the filament in force
    double modelVolume = 0; // mm^3
    // Why these settings must not reach the engine (a value past a hard
    // limit, a formula that cannot be evaluated); empty when they may.
    QString problem;
    // Given values past their warning limits: "key = value (usually a to b)".
    QStringList warnings;
};

// The density of the filament our printer is sold with, g/cm^3: 3 g per
// metre of 1.75 mm filament.
constexpr double filamentDensity = 3.0 / (3.14159265358979 * 0.875 * 0.875);

// The area of the filament's cross-section, mm^2.
double filamentArea(double diameter);

// The infill density (percent) that gives lines `spacing` mm apart with the
// other `settings`, solved from the definitions' own formula for
// infill_line_distance; 100 where even a solid infill is sparser.
double densityForSpacing(const SettingList &settings, double spacing,
                         const Definitions &definitions);

// One formula of the definitions worked out: a setting's "value" (when it
// is not given) or one of its limits ("minimum_value", ...).
struct FormulaResult
{
    QString key;
    QString formula; // "value", "minimum_value", "maximum_value", "minimum_value_warning", ...
    FormulaValue value; // an Error value when it cannot be evaluated
};

// Every formula of the definitions over the `given` settings, the way the
// wrapper evaluates them (a setting the formulas use takes its given value,
// else its own formula, else its default).
QVector<FormulaResult> evaluateAllFormulas(const Definitions &definitions,
                                           const QHash<QString, QString> &given);

// The infill line spacing in um that a profile asks for: its
// infill_line_distance, else its density turned into a spacing by the
// definitions' own formula (0 for a solid infill, 10000 for none); -1 when
// it gives neither or it or the definitions cannot be read.
int profileInfillSpacingUm(const QString &profilePath);

// The folder of the engine's definitions: $ZELT_CURA_DEFINITIONS, else the
// one the program was built with.
QString definitionsFolder();

EngineSettings composeSettings(const SettingList &profile, const EngineRequest &request,
                               const MeshBounds &bounds, const Definitions &definitions);

// Empty when the placed model can be printed, else why not: below the
// platform, taller than the machine, or (with its skirt, brim or raft)
// off the bed.
QString placementProblem(const EngineSettings &settings);

// The value of `key` in `settings` (the last one wins), or `fallback`.
QString settingValue(const SettingList &settings, const QString &key, const QString &fallback);

// One model's own settings laid over the plate's, for the engine's -l of
// that model: every override checked as profile lines are (known key,
// type, options) and against its limits as the plate's values are, and
// every value that follows from them worked out again for that model.
struct MeshSettings
{
    SettingList perMesh; // after the model's -l
    SettingList perGroup; // after -g of its group (one-at-a-time only)
    QString problem; // names the model; empty when it may be sliced
    QStringList warnings; // "model "a.stl": key = value (usually a to b)"
};
MeshSettings composeMeshSettings(const EngineSettings &plate, const QString &name,
                                 const SettingList &overrides, const Definitions &definitions,
                                 bool oneAtATime);

// Checks a model's own settings as the wrapper will, over the profile at
// `profilePath` and the dialog's parameters in `request`: the refusal (naming
// the model) in `problem`, values past their warning limits in `warnings`.
// False when the definitions or the profile cannot be read (`problem` says
// why).
bool checkModelSettings(const QString &profilePath, const EngineRequest &request,
                        const QString &name, const SettingList &overrides, bool oneAtATime,
                        QString *problem, QStringList *warnings);
