/*
 * Turns a machine type or a given size into half extents around the view origin, with the named
 * machines going through exact().
 */
#include "buildvolume.h"

namespace {

BuildVolume named(const NamedMachine &m)
{
    return BuildVolume::exact(m.width, m.depth, m.height);
}

} // namespace

BuildVolume BuildVolume::forMachine(int type, int x, int y, int z)
{
    switch (type) {
    case 2:
        return named(namedMachines[1]);
    case 3: {
        BuildVolume volume;
        // A typed 181 is halved to 90, and as oddX stays 0, width() returns 180.
        volume.halfX = int(x * 0.5);
        volume.halfY = int(y * 0.5);
        volume.height = z;
        return volume;
    }
    default:
        return named(namedMachines[0]);
    }
}

BuildVolume BuildVolume::exact(int width, int depth, int height)
{
    BuildVolume volume;
    volume.halfX = width / 2;
    volume.halfY = depth / 2;
    volume.oddX = width % 2;
    volume.oddY = depth % 2;
    volume.height = height;
    return volume;
}
