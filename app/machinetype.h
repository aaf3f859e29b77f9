#pragma once

#include "buildvolume.h"

// The machine the application serves. The choice is stored by the machine
// type dialog and takes effect at the next start: the main window reads it
// once and hands the same value to the view, the size check and slicing.
BuildVolume storedMachineVolume();
