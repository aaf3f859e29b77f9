/*
 * Builds the machine's build volume from the type and three sizes stored in the MainWindow
 * settings group; a missing or non-numeric entry counts as 0.
 */
#include "machinetype.h"

#include <QSettings>

BuildVolume storedMachineVolume()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("MainWindow"));
    return BuildVolume::forMachine(settings.value(QStringLiteral("type")).toInt(),
                                   settings.value(QStringLiteral("valueX")).toInt(),
                                   settings.value(QStringLiteral("valueY")).toInt(),
                                   settings.value(QStringLiteral("valueZ")).toInt());
}
