#include "buildvolume.h"

BuildVolume BuildVolume::forMachine(int type, int x, int y, int z)
{
    BuildVolume volume; // T3
    switch (type) {
    case 2:
        volume.halfX = 90;
        volume.halfY = 80;
        volume.height = 160;
        break;
    case 3:
        volume.halfX = int(x * 0.5);
        volume.halfY = int(y * 0.5);
        volume.height = z;
        break;
    default:
        break;
    }
    return volume;
}
