// Slices each model through CuraEngine_ZELT.exe and through CuraEngine run
// directly with the very command line the wrapper builds (recorded once with
// a stand-in engine), and measures the wrapper's fixed cost: the wrapper
// around an engine that does nothing (/bin/true) less that engine alone,
// against the start-up of an empty Qt program. Contenders run interleaved,
// the order rotated and reversed from one repeat to the next; the figures
// are CPU times of the whole process tree (user + system, from getrusage of
// the waited children), which hold the wrapper's whole cost (its own work
// and anything it makes the engine do), and ratios are medians of the
// per-repeat pairs. Wall times swing by tens of percent on a shared machine
// and are shown for information only. The ratio to the engine alone is
// reported for the samples and a model of 1,000,000 facets (its own repeat
// count, the second argument, default 3). Target: a fixed cost at most 1.5
// times the empty Qt program; exit code 1 when it is missed.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtMath>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

#include "benchprocess.h"
#include "support/enginearguments.h"
#include "support/stlbuilder.h"
#include "testmodels.h"

namespace {

using namespace zeltbench;

using Timing = ProcessTiming;

struct Contender
{
    QString program;
    QStringList args;
    QProcessEnvironment env;
    bool mustSucceed = true;
};

Timing timeRun(const Contender &c)
{
    return timeProcess(c.program, c.args, c.env, c.mustSucceed);
}

// Runs every contender `repeats` times, interleaved: repeat r starts at
// contender r mod n and runs backwards on odd repeats.
QVector<QVector<Timing>> interleave(const QVector<Contender> &contenders, int repeats)
{
    const int n = contenders.size();
    QVector<QVector<Timing>> times(n);
    for (const Contender &c : contenders)
        timeRun(c); // warms the caches
    for (int r = 0; r < repeats; ++r)
        for (int i : roundOrder(n, r))
            times[i] << timeRun(contenders[i]);
    return times;
}

QVector<double> pick(const QVector<Timing> &t, bool cpu)
{
    QVector<double> v;
    for (const Timing &x : t)
        v << (cpu ? x.cpu : x.wall);
    return v;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int repeats = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 9;
    const int bigRepeats = argc > 2 ? qMax(1, QByteArray(argv[2]).toInt()) : 3;
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    QStringList models = prepareEngineFolder(QStringLiteral(ZELT_SOURCE_DIR));
    const QString wrapper = QStringLiteral(ZELT_BINARY_DIR "/tools/CuraEngine_ZELT.exe");
    if (models.isEmpty()) {
        writeBoxStl(work.filePath("cube20.stl"), {-10, -10, 0}, {10, 10, 20});
        zelttest::writeFile(work.filePath("sphere40.stl"),
                            zelttest::binaryStl(zelttest::sphere(90, 180, 20.0f)));
        models << work.filePath("cube20.stl") << work.filePath("sphere40.stl");
    }
    const QString big = work.filePath(QStringLiteral("sphere-1M.stl"));
    zelttest::writeFile(big, zelttest::binaryStl(zelttest::sphere(1000000, 40.0f)));
    models << big;

    // Records the wrapper's engine command line with a stand-in engine.
    QFile recorder(work.filePath("record.sh"));
    recorder.open(QIODevice::WriteOnly);
    recorder.write(
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.args\"\nexit 1\n");
    recorder.close();
    recorder.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The wrapper's definitions extract goes to a cache of this run, made
    // by the warm-up runs like a user's first slice.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CACHE_HOME"), work.filePath(QStringLiteral("cache")));
    // The engine run directly waits the way the wrapper makes it wait, so
    // that the two differ only by the wrapper's own work.
    env.insert(QStringLiteral("OMP_WAIT_POLICY"), QStringLiteral("PASSIVE"));
    zelttest::EngineLine line;
    line.posx = QStringLiteral("155000");
    line.posy = QStringLiteral("110000");
    const QStringList args = zelttest::engineArguments(line);

    QTextStream out(stdout);
    out << "repeats: " << repeats << ", contenders interleaved, order rotated and reversed\n";
    out << "huge pages: " << transparentHugePages() << "\n";
    out << "CPU ms (user + system of the process tree) and wall ms, medians; ratios are "
           "medians of per-repeat pairs\n";
    out << "model                           cpu wrap  cpu direct  pair ratio   min ratio   wall "
           "wrap wall direct\n";
    double worst = 0;
    for (const QString &model : models) {
        QFile::remove(QStringLiteral("model/temp.stl"));
        QFile::copy(model, QStringLiteral("model/temp.stl"));

        QProcessEnvironment recordEnv = env;
        recordEnv.insert("ZELT_CURAENGINE", recorder.fileName());
        QProcess p;
        p.setProcessEnvironment(recordEnv);
        p.start(wrapper, args);
        p.waitForFinished(60000);
        QFile argsFile(recorder.fileName() + ".args");
        argsFile.open(QIODevice::ReadOnly);
        QStringList direct;
        for (const QByteArray &a : argsFile.readAll().split('\0'))
            direct << QString::fromLocal8Bit(a);
        direct.removeLast();
        const int output = direct.indexOf(QStringLiteral("-o"));
        if (direct.size() < 10 || output < 0 || output + 1 >= direct.size()) {
            std::fprintf(stderr, "could not record the engine command line\n");
            return 2;
        }
        // The wrapper's engine writes into a file of the wrapper's own.
        direct[output + 1] = work.filePath(QStringLiteral("direct.gcode"));

        const int n = model == big ? bigRepeats : repeats;
        const QVector<QVector<Timing>> t = interleave(
            {{wrapper, args, env, true}, {QStringLiteral(ZELT_CURAENGINE), direct, env, true}}, n);
        QVector<double> ratios;
        for (int i = 0; i < n; ++i)
            ratios << t[0][i].cpu / t[1][i].cpu;
        const QVector<double> cpuW = pick(t[0], true), cpuD = pick(t[1], true);
        const double ratio = median(ratios);
        const double minRatio = *std::min_element(cpuW.begin(), cpuW.end())
            / *std::min_element(cpuD.begin(), cpuD.end());
        worst = qMax(worst, ratio);
        out << QFileInfo(model).fileName().leftJustified(28) << qSetFieldWidth(12) << Qt::fixed
            << qSetRealNumberPrecision(1) << median(cpuW) << median(cpuD)
            << qSetRealNumberPrecision(3) << ratio << minRatio << qSetRealNumberPrecision(1)
            << median(pick(t[0], false)) << median(pick(t[1], false)) << qSetFieldWidth(0) << "\n";
    }

    // Fixed cost: everything the wrapper does around an engine that does
    // nothing (it then reports "no result", which is fine here), for the
    // first (smallest) sample rather than the 1M-facet model.
    QFile::remove(QStringLiteral("model/temp.stl"));
    QFile::copy(models.first(), QStringLiteral("model/temp.stl"));
    QProcessEnvironment idleEnv = env;
    idleEnv.insert("ZELT_CURAENGINE", QStringLiteral("/bin/true"));
    const QVector<QVector<Timing>> f = interleave({{QStringLiteral(ZELT_EMPTYQT), {}, env, true},
                                                   {wrapper, args, idleEnv, false},
                                                   {QStringLiteral("/bin/true"), {}, env, true}},
                                                  repeats);
    QVector<double> fixed, fixedRatios;
    for (int i = 0; i < repeats; ++i) {
        fixed << f[1][i].cpu - f[2][i].cpu;
        fixedRatios << (f[1][i].cpu - f[2][i].cpu) / f[0][i].cpu;
    }
    const double fixedRatio = median(fixedRatios);
    out << "fixed cost " << qSetRealNumberPrecision(1) << median(fixed)
        << " ms CPU, empty Qt program " << median(pick(f[0], true)) << " ms, ratio "
        << qSetRealNumberPrecision(3) << fixedRatio
        << (fixedRatio <= 1.5 ? " (target 1.5: met)\n" : " (target 1.5: missed)\n");
    out << "worst CPU ratio " << qSetRealNumberPrecision(3) << worst << " (reported, no target)\n";
    return fixedRatio <= 1.5 ? 0 : 1;
}
