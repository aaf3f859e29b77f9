#pragma once

#include <QByteArray>
#include <QString>

#include "gcodereader.h"

// What a finished G-code is checked against and its header is filled with.
struct GcodeFinish
{
    long long seconds = 0;
    double filamentMm = 0; // of the filament in force
    double filamentDiameter = 1.75; // mm
    double width = 0, depth = 0, height = 0; // the machine, mm
    double modelVolume = 0; // mm^3, 0 when the model encloses none
};

// Empty when the summary describes a print that puts something worth
// printing on the bed and stays inside the machine (see gcodeFit); else the
// reason. Worth printing: the filament laid by extrusion moves is at least
// what the model needs at 1 % infill (for a closed model; for an open
// surface at least 1 mm a layer on average).
// `kind` gets "prints-nothing" or "outside-volume" with a reason.
QString gcodeProblem(const GcodeReader::Summary &summary, const GcodeFinish &finish,
                     QByteArray *kind = nullptr);

// Checks the engine's G-code in `enginePath` (see gcodeProblem) and, when
// it passes, writes it to `finalPath` with its header placeholders filled
// (time, filament in m, bounds of the extrusion moves): through a temporary
// file beside the target that is renamed over it, so that the previous file
// stays whole until the new one is complete. A symbolic link is followed
// (its target is replaced), an existing file keeps its permissions, and
// where the folder allows no new file an existing writable file is
// overwritten in place.
// `kind` gets the kind of a failure (see gcodeProblem; "output-refused"
// when the file cannot be written).
bool finishGcode(const QString &enginePath, const QString &finalPath, const GcodeFinish &finish,
                 QString *error, QByteArray *kind = nullptr);

// The file a write to `path` ends up in: `path` itself, or the final target
// of the symbolic links it names.
QString gcodeTarget(const QString &path);

// Empty when `path` can be written (replaced beside, or overwritten), else why not.
QString gcodeWritable(const QString &path);
