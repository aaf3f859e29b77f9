#pragma once

#include <QByteArray>
#include <QString>

// What a G-code file says about itself: the print time and filament its
// slicer wrote into it (Cura's ";TIME:" and ";Filament used:", PrusaSlicer's
// and OrcaSlicer's "; estimated printing time" and "; filament used [mm]"),
// which a slicer may put at the top or at the end of the file.
struct GcodeFileFigures
{
    double seconds = -1; // -1: not stated
    double filamentMm = -1;
    double filamentG = -1; // only where the file states a weight

    // Shown only when the file states a time; a header with any figure that
    // makes no sense (negative, not a number, beyond any print, the
    // placeholders of an engine run without a front end) counts as none.
    bool valid() const { return seconds >= 0; }
};

// Reads the figures from the head and the tail of a file's text (either may
// hold the whole file). Bounded work for any input.
GcodeFileFigures parseGcodeFileFigures(const QByteArray &head, const QByteArray &tail);

// Reads the first and last few hundred kilobytes of the file; none when it
// cannot be read.
GcodeFileFigures readGcodeFileFigures(const QString &path);
