#pragma once

// Timing whole processes, and the working folder the slicing engine expects.

#include "benchstats.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace zeltbench {

struct ProcessTiming
{
    double wall = 0; // ms
    double cpu = 0; // ms, user + system of the process and its children
};

// Runs a program to its end, its output thrown away (or standard output
// written to `out`). A benchmark of a failing program means nothing: it
// stops the benchmark.
inline ProcessTiming timeProcess(const QString &program, const QStringList &args,
                                 const QProcessEnvironment &env
                                 = QProcessEnvironment::systemEnvironment(),
                                 bool mustSucceed = true, const QString &out = QString())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(out.isEmpty() ? QProcess::nullDevice() : out);
    p.setStandardErrorFile(QProcess::nullDevice());
    const double cpuBefore = childrenCpuMs();
    QElapsedTimer timer;
    timer.start();
    p.start(program, args);
    if (!p.waitForFinished(1800000) || p.exitStatus() != QProcess::NormalExit
        || (mustSucceed && p.exitCode() != 0)) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        std::exit(2);
    }
    return {timer.nsecsElapsed() / 1e6, childrenCpuMs() - cpuBefore};
}

// Makes the current folder what the engine wrapper expects (./profile with
// the shipped Normal profile, ./model) and returns the sample models.
inline QStringList prepareEngineFolder(const QString &sourceDir)
{
    QDir().mkpath(QStringLiteral("profile"));
    QDir().mkpath(QStringLiteral("model"));
    QFile::copy(sourceDir + QStringLiteral("/resources/profiles/Normal  Quality"),
                QStringLiteral("profile/Normal  Quality"));
    QStringList models;
    const QDir samples(sourceDir + QStringLiteral("/samples"));
    for (const QString &name :
         samples.entryList({QStringLiteral("*.stl"), QStringLiteral("*.STL")}, QDir::Files))
        models << samples.filePath(name);
    return models;
}

} // namespace zeltbench
