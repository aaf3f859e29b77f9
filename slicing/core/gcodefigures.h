#pragma once

#include <QByteArray>

// The print time and filament a G-code file states about itself in its
// comments: Cura's ";TIME:" and ";Filament used:", PrusaSlicer's and
// OrcaSlicer's "; estimated printing time (normal mode) = 1h 2m 3s",
// "; total estimated time: ...", "; filament used [mm] = ..." and
// "[g] = ...", Simplify3D's ";   Build time: ..." and ";   Filament length:".
// A figure that is missing, negative, not a number or beyond any print
// (or an engine's placeholder, ";TIME:6666" beside ";Filament used: 0m")
// is absent (below zero).
struct GcodeFigures
{
    double seconds = -1;
    double filamentMm = -1;
    double filamentGrams = -1;

    bool hasSeconds() const { return seconds >= 0; }
    bool hasFilament() const { return filamentMm >= 0; }
    bool hasGrams() const { return filamentGrams >= 0; }
    bool any() const { return hasSeconds() || hasFilament() || hasGrams(); }

    // Takes what one comment line (the text after ';', no line end) states.
    // False when the line states none of the figures.
    bool readComment(const char *begin, const char *end);
    // The figures once every comment has been read: placeholders and
    // nonsense dropped.
    GcodeFigures checked() const;
    // Takes what a later stretch of the same file stated.
    void merge(const GcodeFigures &later);
    // Reads every comment line of `gcode`.
    static GcodeFigures fromText(const QByteArray &gcode);

private:
    bool placeholderTime = false; // ";TIME:6666", the engine's unfilled header
    bool zeroFilament = false;
    bool statedSeconds = false, statedFilament = false, statedGrams = false;
};
