#pragma once

// A machine the application knows by name.
struct NamedMachine
{
    const char *name;
    int width, depth, height; // mm
};

// The one table of the named machines: type 1 (T3) and type 2 (T5).
constexpr NamedMachine namedMachines[2] = {{"T3", 290, 230, 200}, {"T5", 180, 160, 160}};

// Printable size of a machine in whole millimetres. The platform spans
// -halfX ... +halfX and -halfY ... +halfY around the view origin, so an odd
// width typed in the window acts as the next lower even one there; a size
// given exactly (zelt-slice) keeps its odd millimetre in oddX / oddY.
struct BuildVolume
{
    int halfX = 145;
    int halfY = 115;
    int height = 200;
    int oddX = 0;
    int oddY = 0;

    int width() const { return 2 * halfX + oddX; }
    int depth() const { return 2 * halfY + oddY; }

    bool operator==(const BuildVolume &o) const
    {
        return width() == o.width() && depth() == o.depth() && height == o.height;
    }
    bool operator!=(const BuildVolume &o) const { return !(*this == o); }

    // The machine types the application knows: 1 T3, 2 T5, 3 a typed size
    // (x, y, z); anything else is taken as T3.
    static BuildVolume forMachine(int type, int x = 0, int y = 0, int z = 0);
    // Exactly `width` x `depth` x `height` mm, odd sizes included.
    static BuildVolume exact(int width, int depth, int height);
};
