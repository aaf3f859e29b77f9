#pragma once

#include <QString>

class MainWindow;

// A check run by the package test on the installed program: with the
// environment variable ZELT_SMOKE_TEST naming a G-code file, the program
// slices the model it was started with through its own Slice command
// (answering the dialogs itself), writes what happened to standard error
// and quits with 0 only if the window showed, the model loaded and the
// engine wrote the G-code.
void startSmokeTest(MainWindow *window, const QString &gcodePath);
