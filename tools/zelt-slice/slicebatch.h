#pragma once

#include <QMap>
#include <functional>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QPointF>
#include <QVector3D>
#include <QVector>

#include <memory>

#include "modelsettings.h"
#include "printhead.h"
#include "slicerun.h"

class StlContainor;

// What the command line asks for.
struct BatchOptions
{
    QStringList models;
    QString output;
    BuildVolume volume;
    QString machineName = QStringLiteral("T3");
    QString profilePath;
    QStringList overrides; // "key = value" profile lines laid over the profile (-s)
    int temperature = 210;
    int layerThickness = -1; // um; -1: the profile's, as the dialog offers it
    int infillLineSpacing = -1;
    bool raft = false;
    bool support = false;
    bool atGiven = false;
    double atX = 0; // mm from the platform's front left corner
    double atY = 0;
    // --plate: every model (each `copies` times) on one plate, one G-code;
    // arranged unless `spots` gives one footprint centre per model.
    bool plate = false;
    int copies = 1;
    // --check: report each model's mesh check and slice nothing; --repair
    // repairs each model first; --cut-to-fit cuts a model beyond the
    // machine into parts and slices them as a plate.
    bool check = false;
    bool repair = false;
    bool cutToFit = false;
    QVector<QPointF> spots;
    QVector3D rotate; // degrees about X, Y, Z
    QVector3D scale {1, 1, 1};
    int jobs = 1;
    int engineThreads = 0; // each engine's threads; 0: as many as it likes
    bool json = false;
    bool verbose = false;
    QString engine;
    // Each model's own settings, by its place on the command line (from 1).
    QMap<int, SettingPairs> objectSettings;
    struct Box
    {
        ModelRole role;
        QVector3D centre; // footprint centre from the front left corner, bottom z (mm)
        QVector3D size;
    };
    QVector<Box> boxes;
    bool oneAtATime = false;
    PrintHead head;
};

// --check: one line per model object on standard output; 0 when every one
// is closed, 1 when one is not or cannot be read.
int checkModelFiles(const QStringList &models);

// Whether OUT is a folder that receives one G-code file per model.
bool outputIsFolder(const BatchOptions &options);

// Where the G-code of `model` goes: OUT itself for one model (".gcode" added
// when it has no suffix); in a folder, the model's name without its last
// suffix (a name that starts with its only dot keeps it) plus ".gcode".
QString gcodePathFor(const QString &model, const QString &output, bool folder);

// Why the G-code files of these models cannot be written as asked: one
// would replace a model (by any path to it) or two models share a file.
// Empty when they can.
QString outputClash(const QStringList &models, const QStringList &gcodes);

// One model of the batch.
struct BatchItem
{
    QString model;
    QString gcode;
    SliceOutcome outcome;
    int shownPercent = -1;
};

// Slices every model, up to `jobs` at once, and reports each.
class SliceBatch : public QObject
{
    Q_OBJECT

public:
    explicit SliceBatch(const BatchOptions &options, QObject *parent = nullptr);
    ~SliceBatch() override;

    // Starts the work; done() follows (perhaps at once).
    void start();
    int exitCode() const;
    // The error number of the first failed write of the summary, 0 if none.
    int summaryWriteError() const { return summaryError; }
    // Every model in the order given, for --json.
    QByteArray jsonSummary() const;

    // Ends every engine at once (a signal): the runs are canceled, their
    // earlier outputs kept, nothing more is started; done() follows.
    void abort();

    // Asked while a model is read; true ends the read at once (a signal
    // came), and abort() is expected next.
    std::function<bool()> interrupted;

signals:
    void done();

private:
    void startNext();
    void finishItem(int index, SliceRun *run);
    void showProgress(int index, int percent, const QString &label);
    void report(const BatchItem &item);
    bool loadModel(const QString &path, StlContainor *mesh, QString *reason) const;
    // The models of `paths` on one plate, turned, scaled and placed as the
    // options say, given to `mesh` as the engine takes them, and to `meshes`
    // one by one when they are not all alike. `kind` gets the failure's kind.
    bool loadPlate(const QStringList &paths, StlContainor *mesh, QVector<EngineMesh> *meshes,
                   QString *reason, QString *kind) const;
    bool writeProfile(QString *reason);

    BatchOptions options;
    QVector<BatchItem> items;
    int next = 0;
    int running = 0;
    int finished = 0;
    bool terminal = false;
    int summaryError = 0;
    bool aborting = false;
    mutable bool loadCancelled = false;
    QString profilePath; // the profile the engine reads, with the overrides
    QVector<SliceRun *> active;
    QTemporaryDir scratch;
};
