#pragma once

// What the printer's firmware allows a move: the limits a time estimate
// plans every move with. Speeds in mm/s, accelerations in mm/s^2, axes in
// the order X, Y, Z, E.
struct MachineLimits
{
    double maxFeedrate[4] = {300, 300, 20, 120};
    double maxAcceleration[4] = {9000, 9000, 100, 10000};
    double acceleration = 4000; // printing and travel moves
    double retractAcceleration = 4000; // moves of E alone
    double jerkXY = 20; // speed change the head takes without slowing down
    double jerkZ = 0.4;
    double jerkE = 5;
    double minimumFeedrate = 0.05; // slowest a planned junction goes
    double defaultFeedrate = 25; // before the file's first F word (firmware's 1500 mm/min)

    // The maker's machines; a typed machine size gets T3's limits.
    static MachineLimits t3() { return MachineLimits(); }
    static MachineLimits t5() { return MachineLimits(); }
    // 1 T3, 2 T5, anything else a typed machine.
    static MachineLimits forMachineType(int type) { return type == 2 ? t5() : t3(); }
};
