// zelt-slice -j 2 against -j 1 on four models: wall time and CPU time of the
// whole process tree, the two contenders interleaved (order swapped every
// repeat), ratios the medians of the per-repeat pairs. Targets: -j 2 at most
// 0.85x the wall time of -j 1 and at most 1.05x its CPU time; exit code 1
// when one is missed.
//   bench_zeltslice [repeats]
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <vector>

#include "benchprocess.h"
#include "support/stlbuilder.h"

using namespace zeltbench;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int repeats = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 5;
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    QStringList models = prepareEngineFolder(QStringLiteral(ZELT_SOURCE_DIR));
    // A fourth model: a sphere of 20,000 facets.
    zelttest::writeFile(work.filePath(QStringLiteral("sphere.stl")),
                        zelttest::binaryStl(zelttest::sphere(20000, 15.0f)));
    models << work.filePath(QStringLiteral("sphere.stl"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CACHE_HOME"), work.filePath(QStringLiteral("cache")));
    const QString program = QStringLiteral(ZELT_BINARY_DIR "/tools/zelt-slice");
    const auto args = [&](int jobs) {
        return models
            + QStringList {QStringLiteral("-o"), work.filePath(QStringLiteral("out%1").arg(jobs)),
                           QStringLiteral("-j"), QString::number(jobs)};
    };
    timeProcess(program, args(1), env); // warms the caches and the definitions extract
    std::vector<double> wall[2], cpu[2];
    for (int r = 0; r < repeats; ++r)
        for (int i : roundOrder(2, r)) {
            const ProcessTiming t = timeProcess(program, args(i + 1), env);
            wall[i].push_back(t.wall);
            cpu[i].push_back(t.cpu);
        }
    const double wallRatio = pairedRatio(wall[1], wall[0]);
    const double cpuRatio = pairedRatio(cpu[1], cpu[0]);
    QTextStream out(stdout);
    out << "repeats: " << repeats << ", " << models.size() << " models, "
        << QThread::idealThreadCount() << " cores, -j 1 and -j 2 interleaved\n";
    out << Qt::fixed << qSetRealNumberPrecision(1);
    out << "-j 1: wall " << median(wall[0]) << " ms, CPU " << median(cpu[0]) << " ms\n";
    out << "-j 2: wall " << median(wall[1]) << " ms, CPU " << median(cpu[1]) << " ms\n";
    out << qSetRealNumberPrecision(3);
    out << "zelt-slice -j 2 wall ratio " << wallRatio
        << (wallRatio <= 0.85 ? " (target 0.85: met)\n" : " (target 0.85: missed)\n");
    out << "zelt-slice -j 2 CPU ratio " << cpuRatio
        << (cpuRatio <= 1.05 ? " (target 1.05: met)\n" : " (target 1.05: missed)\n");
    // For the figures table.
    out << "TARGET\tzelt-slice -j 2 wall time at most 0.85x -j 1 (" << models.size() << " models, "
        << QThread::idealThreadCount() << " cores)\t" << wallRatio << "x\t"
        << (wallRatio <= 0.85 ? "met" : "missed") << "\n";
    out << "TARGET\tzelt-slice -j 2 CPU time at most 1.05x -j 1\t" << cpuRatio << "x\t"
        << (cpuRatio <= 1.05 ? "met" : "missed") << "\n";
    return wallRatio <= 0.85 && cpuRatio <= 1.05 ? 0 : 1;
}
