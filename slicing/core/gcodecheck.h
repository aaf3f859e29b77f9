#pragma once

#include <QString>
#include <QVector3D>

#include "buildvolume.h"
#include "gcodereader.h"

// Where a G-code's moves lie against a machine, with the one tolerance the
// window, zelt-slice and the engine wrapper judge by: X and Y of every
// place the head goes, Z where it lays material (the lift after the print
// may rise above the last layer, the firmware clamps it).
struct GcodeFit
{
    static constexpr double tolerance = 0.05; // rounding in the file, far below a line
    double low[3] = {0, 0, 0};
    double high[3] = {0, 0, 0};
    double limit[3] = {0, 0, 0};
    bool valid = false; // something is extruded

    bool tooLarge(int axis) const { return high[axis] - low[axis] > limit[axis] + tolerance; }
    // How far the moves leave 0 ... limit on `axis` (below 0 first), 0 when inside.
    double below(int axis) const { return low[axis] < -tolerance ? -low[axis] : 0; }
    double above(int axis) const
    {
        return high[axis] > limit[axis] + tolerance ? high[axis] - limit[axis] : 0;
    }
};

GcodeFit gcodeFit(const GcodeReader::Summary &summary, double width, double depth, double height);

// What the application checks in a finished G-code file before it reports
// success: it prints something, and every move stays on the selected
// machine (X and Y of every move on the platform, the nozzle never above
// the machine's height while it extrudes).
struct GcodeCheck
{
    QString problem; // empty when the G-code is sound
    bool printsNothing = false; // the problem is that nothing is extruded
    int layers = 0;
    QVector3D min; // extent of the extruding moves, mm on the machine
    QVector3D max;
};

GcodeCheck checkGcode(const QString &path, const BuildVolume &volume);
