#pragma once

// Printable size of the selected machine in whole millimetres.
struct BuildVolume
{
    int halfX = 145;
    int halfY = 115;
    int height = 200;
};

// Reads "MainWindow/type" (and "valueX/Y/Z" for type 3) from the default
// settings store. A missing or unknown type falls back to the T3 volume;
// every reader of the build volume goes through here.
BuildVolume readBuildVolume();
