#pragma once

// STEP files through Open CASCADE, kept in a library of its own so that only
// the reader process (and its tests and fuzzer) carries the CAD kernel.

#include <QString>

#include "modelloader.h"

// Largest distance, in mm, between a tessellated facet and the surface it
// stands for: fine enough for a printer's 0.4 mm nozzle (a 20 mm cylinder
// gets some 70 sides) and coarse enough that a 200-face part tessellates in
// a fraction of a second.
constexpr double kStepDeviation = 0.01;
// Largest angle, in radians, between neighbouring facets of one surface.
constexpr double kStepAngle = 0.5;

// Reads every solid of the STEP file at `path` as one object at its place
// (a file without solids gives its shells, else its faces, as one object),
// tessellated within kStepDeviation; the signature of StepReader.
void readStepFile(const QString &path, const QString &baseName, ModelLoadResult *result);
