#include "buildvolume.h"

#include <QSettings>

BuildVolume readBuildVolume()
{
    BuildVolume volume; // T3 unless the store says otherwise
    QSettings settings;
    settings.beginGroup(QStringLiteral("MainWindow"));
    switch (settings.value(QStringLiteral("type")).toInt()) {
    case 2:
        volume.halfX = 90;
        volume.halfY = 80;
        volume.height = 160;
        break;
    case 3:
        volume.halfX = int(settings.value(QStringLiteral("valueX")).toInt() * 0.5);
        volume.halfY = int(settings.value(QStringLiteral("valueY")).toInt() * 0.5);
        volume.height = settings.value(QStringLiteral("valueZ")).toInt();
        break;
    default:
        break;
    }
    settings.endGroup();
    return volume;
}
