#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// Writes the finished G-code to `finalPath`: the engine's file from
// `enginePath` with its header placeholders filled (time, filament in m,
// bounds of the extrusion moves), through a temporary file beside
// `finalPath` that is renamed over it. `reportedBounds` holds the engine's
// own ";MINX:" ... values when it printed them ("MINX" -> "141"); missing
// ones are found by reading the extrusion moves.
bool finishGcode(const QString &enginePath, const QString &finalPath, long long seconds,
                 double filamentMm, const QMap<QByteArray, QByteArray> &reportedBounds,
                 QString *error);
