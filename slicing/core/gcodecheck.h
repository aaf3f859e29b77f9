#pragma once

#include <QString>
#include <QVector3D>

#include "buildvolume.h"

// What the application checks in a finished G-code file before it reports
// success: it prints something, and every move stays on the selected
// machine (X and Y of every move on the platform, the nozzle never above
// the machine's height while it extrudes).
struct GcodeCheck
{
    QString problem; // empty when the G-code is sound
    int layers = 0;
    QVector3D min; // extent of the extruding moves, mm on the machine
    QVector3D max;
};

GcodeCheck checkGcode(const QString &path, const BuildVolume &volume);
