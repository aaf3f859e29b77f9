#pragma once

#include <QHash>
#include <QString>
#include <QVector>

// A slicing profile file as both the application and the engine wrapper
// read it: one "key = value" per line; "#" starts a comment, on a line of
// its own or after a value ("\#" is a literal "#"); "\n", "\t" and "\\"
// escapes in values; blank lines skipped.
struct ProfileEntry
{
    QString key;
    QString value;
    int line = 0;
};

// False with a reason naming the file and line when a line is not
// "key = value" or the file cannot be read.
bool readProfileFile(const QString &path, QVector<ProfileEntry> *entries, QString *error);

// The entries as a map (the last of a repeated key wins).
QHash<QString, QString> profileValues(const QVector<ProfileEntry> &entries);

// The one rule for how far the first layer reaches beyond the model's
// footprint, in mm, used by the window, zelt-slice and the engine wrapper:
// the skirt (skirt_gap + skirt_line_count x line width), the brim (brim_gap
// + brim_line_count, else brim_width in whole lines, x line width) or the
// raft (raft_margin); `raft` is the slicing dialog's
// choice and wins over the profile. Settings the map lacks take the
// engine's definition defaults, except the line width, which follows our
// 0.4 mm nozzle. The engine adds skirt or brim lines until they are
// skirt_brim_minimal_length long together; `perimeter` (mm, the footprint's
// outline, 0 when unknown) lets that count too.
double adhesionMargin(const QHash<QString, QString> &settings, bool raft, double perimeter = 0);

// The model's footprint on the platform, in mm from the platform's corner.
struct PlatformFootprint
{
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
};

// Empty when the footprint grown by `margin` stays on a `width` x `depth`
// bed; else the reason, in the wrapper's words: "the skirt leaves the bed:
// move the model inward by 2.4 mm along X" (or "is too large for the bed"
// when no move helps).
QString adhesionPlacementProblem(const PlatformFootprint &footprint, double width, double depth,
                                 double margin, const QString &adhesionName);

// "skirt", "brim", "raft" or "" for the profile's adhesion with `raft`.
QString adhesionKind(const QHash<QString, QString> &settings, bool raft);
