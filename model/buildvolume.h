#pragma once

// Printable size of a machine in whole millimetres. The platform spans
// -halfX ... +halfX and -halfY ... +halfY around the view origin, so an odd
// typed width acts as the next lower even one everywhere.
struct BuildVolume
{
    int halfX = 145;
    int halfY = 115;
    int height = 200;

    int width() const { return 2 * halfX; }
    int depth() const { return 2 * halfY; }

    // The machine types the application knows: 1 T3, 2 T5, 3 a typed size
    // (x, y, z); anything else is taken as T3.
    static BuildVolume forMachine(int type, int x = 0, int y = 0, int z = 0);
};
