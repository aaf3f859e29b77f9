#pragma once

// What printing models one at a time must keep clear of: the print head
// reaches `clearance` mm beyond the nozzle on every side, and the gantry
// above it passes over finished models only lower than `gantryHeight`.
struct PrintHead
{
    double clearance = 30; // mm
    double gantryHeight = 35; // mm

    // The machine types of BuildVolume::forMachine: 1 T3, 2 T5, 3 a typed
    // size (taken as a T3's head).
    static PrintHead forMachine(int type)
    {
        if (type == 2)
            return {20, 25};
        return {30, 35};
    }
};
