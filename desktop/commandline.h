#pragma once

#include <QString>
#include <QStringList>

// What the program's command line asks for. The window opens only when
// `exitCode` is negative; otherwise `output` goes to standard output (help,
// version) or `error` to standard error, and the program ends with it.
struct CommandLine
{
    int exitCode = -1;
    QString output;
    QString error;
    // The model to open (absolute), and the further files, added beside it.
    QString model;
    QStringList furtherModels;
};

// Whether `arguments` (without the program name) ask only for text that
// needs no window (--help, --version): such a run must not need a display.
bool wantsTextOnly(const QStringList &arguments);

// Reads the arguments of a run (the program name first, Qt's own options
// already taken out). Files are taken relative to `workingDir`; a file://
// URL names a local file. `formats` (suffixes such as "stl") are the model
// formats the help names.
CommandLine parseCommandLine(const QStringList &arguments, const QString &workingDir,
                             const QStringList &formats = QStringList());
