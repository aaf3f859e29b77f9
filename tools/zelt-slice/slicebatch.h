#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector3D>
#include <QVector>

#include <memory>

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
    int temperature = 210;
    int layerThickness = -1; // um; -1: the profile's, as the dialog offers it
    int infillLineSpacing = -1;
    bool raft = false;
    bool support = false;
    bool atGiven = false;
    double atX = 0; // mm from the platform's front left corner
    double atY = 0;
    QVector3D rotate; // degrees about X, Y, Z
    QVector3D scale {1, 1, 1};
    int jobs = 1;
    bool json = false;
    bool verbose = false;
    QString engine;
};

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
    // Every model in the order given, for --json.
    QByteArray jsonSummary() const;

signals:
    void done();

private:
    void startNext();
    void finishItem(int index, SliceRun *run);
    void showProgress(int index, int percent, const QString &label);
    void report(const BatchItem &item);
    bool loadModel(const QString &path, StlContainor *mesh, QString *reason) const;

    BatchOptions options;
    QVector<BatchItem> items;
    int next = 0;
    int running = 0;
    int finished = 0;
    bool terminal = false;
    QTemporaryDir scratch;
};
