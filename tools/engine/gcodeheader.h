#pragma once

#include <QByteArray>
#include <QString>

#include "gcodereader.h"

// Empty when the summary describes a print that puts something on the bed
// and stays inside a `width` x `depth` x `height` machine (the head
// anywhere in X and Y; in Z the printed part, since a lift of the end code
// above the top is the firmware's to clamp); else the reason.
QString gcodeProblem(const GcodeReader::Summary &summary, long long seconds, double width,
                     double depth, double height);

// Checks the engine's G-code in `enginePath` (see gcodeProblem) and, when
// it passes, writes it to `finalPath` with its header placeholders filled
// (time, filament in m, bounds of the extrusion moves): through a temporary
// file beside the target that is renamed over it, so that the previous file
// stays whole until the new one is complete. A symbolic link is followed
// (its target is replaced), an existing file keeps its permissions, and
// where the folder allows no new file an existing writable file is
// overwritten in place.
bool finishGcode(const QString &enginePath, const QString &finalPath, long long seconds,
                 double filamentMm, double width, double depth, double height, QString *error);

// The file a write to `path` ends up in: `path` itself, or the final target
// of the symbolic links it names.
QString gcodeTarget(const QString &path);

// Empty when `path` can be written (replaced beside, or overwritten), else why not.
QString gcodeWritable(const QString &path);
