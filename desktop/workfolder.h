#pragma once

#include <QString>

#include "uilanguage.h"

// Where the program works. Started by the run script it works in the folder
// it was started in, which the script has prepared. An installed program
// (its data under <prefix>/share/zelt beside <prefix>/bin) prepares a folder
// of its own in the user's data location and works there, whatever folder
// the desktop started it in.

// The shipped data folder of a program whose executable lies in
// `programDir`, or an empty string when it is not an installed program.
QString shippedDataDir(const QString &programDir);

// Makes `workDir` ready to work in: "profile" with the shipped profiles,
// copied when the folder is first made (a user's folder is never touched
// again), and "model". On failure returns false and sets `error`.
bool prepareWorkFolder(const QString &workDir, const QString &shippedDir, QString *error);

// The engine wrapper is started by bare name; one installed beside the
// program is put first on the search path so that it is the one found.
void findEngineBesideProgram(const QString &programDir);

// Points the engine wrapper at the printer definitions shipped in
// `shippedDir`, unless the environment already names a folder.
void useShippedEngineDefinitions(const QString &shippedDir);

// The manual for `language`: the copy in the working folder, else the one
// shipped with the program; the working-folder path when neither exists.
QString manualPath(UiLanguage language, const QString &workDir, const QString &shippedDir);
