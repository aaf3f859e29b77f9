#pragma once

#include <QString>

// Fills the header the engine leaves with placeholders when run from a
// command line: time, filament in m and the bounds of the extrusion moves.
// Writes a temporary file beside the G-code and renames it over.
bool rewriteGcodeHeader(const QString &path, long long seconds, double filamentMm,
                        QString *error);
