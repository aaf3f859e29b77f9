#pragma once

#include <QByteArray>
#include <QRectF>
#include <QString>
#include <QVector>

#include "modelsettings.h"

// The plate as the engine wrapper takes it when its models are not all
// alike: a manifest beside the plate's whole mesh (which stays what callers
// that know only that file read) naming each model's own mesh file, its
// role and its own settings. The mesh files are in platform coordinates:
// the platform's centre at x = y = 0, the bed at z = 0.
struct ManifestMesh
{
    QString name; // for messages
    QString file; // as written; readManifest() makes it a path
    ModelRole role = ModelRole::Model;
    SettingPairs settings;
};

struct EngineManifest
{
    bool oneAtATime = false;
    // Where the platform's centre lies, mm from its front left corner.
    double originX = 0;
    double originY = 0;
    // Of the print head, for one-at-a-time printing (mm).
    double gantryHeight = 0;
    double headClearance = 0;
    QVector<ManifestMesh> meshes;
};

QByteArray writeManifest(const EngineManifest &manifest);
// File names are taken relative to `folder`. False with the reason when the
// text is no manifest of ours or asks for what cannot be.
bool readManifest(const QByteArray &text, const QString &folder, EngineManifest *manifest,
                  QString *error);

// What keeps models from being printed each to its top before the next.
struct SequenceItem
{
    QString name;
    QRectF footprint; // mm
    double height = 0; // of its top above the bed, mm
};
struct SequenceProblem
{
    QStringList tooTall; // taller than the gantry
    QVector<QPair<QString, QString>> tooClose; // closer than the head's clearance
    bool isEmpty() const { return tooTall.isEmpty() && tooClose.isEmpty(); }
};
// Every model but the last printed must pass under the gantry, and no
// footprint may come within `clearance` of another: the head, lowered to
// print one, would hit its finished neighbour.
SequenceProblem sequenceProblem(const QVector<SequenceItem> &items, double clearance,
                                double gantryHeight);
// The gap between two footprints, 0 when they touch or overlap.
double footprintGap(const QRectF &a, const QRectF &b);
