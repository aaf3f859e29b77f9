// Slices each model through CuraEngine_ZELT.exe and through CuraEngine run
// directly with the very command line the wrapper builds (recorded once with
// a stand-in engine), alternating the two and which goes first. Shown per
// model: median wall times, the median of the per-pair wall ratios, the
// ratio of the fastest runs, and median CPU times of the whole process tree
// (user + system, from getrusage of the waited children). On a shared,
// loaded machine wall times swing by tens of percent from run to run, so
// the verdict uses the CPU time, which holds the wrapper's whole cost (its
// own work and anything it makes the engine do). Exit code 1 when the
// wrapper costs more than 5 % on any model.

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

#include "testmodels.h"

namespace {

// A UV sphere of radius r standing on z = 0.
bool writeSphereStl(const QString &path, float r, int rings, int segments)
{
    QByteArray data(80, '\0');
    const quint32 count = quint32(2 * rings * segments);
    data.append(reinterpret_cast<const char *>(&count), 4);
    auto point = [&](int i, int j) {
        const double theta = M_PI * i / rings, phi = 2 * M_PI * j / segments;
        return QVector3D(float(r * std::sin(theta) * std::cos(phi)),
                         float(r * std::sin(theta) * std::sin(phi)),
                         float(r - r * std::cos(theta)));
    };
    auto put = [&data](const QVector3D &v) {
        const float f[3] = {v.x(), v.y(), v.z()};
        data.append(reinterpret_cast<const char *>(f), sizeof f);
    };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const QVector3D a = point(i, j), b = point(i + 1, j), c = point(i + 1, j + 1),
                            d = point(i, j + 1);
            for (const auto &t :
                 {std::array<QVector3D, 3> {a, b, c}, std::array<QVector3D, 3> {a, c, d}}) {
                put(QVector3D::normal(t[0], t[1], t[2]));
                for (const QVector3D &v : t)
                    put(v);
                data.append(2, '\0');
            }
        }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

struct Timing
{
    double wall = 0; // ms
    double cpu = 0; // ms, user + system of the process and its children
};

double childCpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

Timing timeRun(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    const double cpuBefore = childCpuMs();
    QElapsedTimer timer;
    timer.start();
    p.start(program, args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        std::exit(2);
    }
    return {timer.nsecsElapsed() / 1e6, childCpuMs() - cpuBefore};
}

double median(QVector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 10;
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    QDir().mkpath(QStringLiteral("profile"));
    QDir().mkpath(QStringLiteral("model"));
    QFile::copy(QStringLiteral(ZELT_SOURCE_DIR "/resources/profiles/Normal  Quality"),
                QStringLiteral("profile/Normal  Quality"));
    const QString wrapper = QStringLiteral(ZELT_BINARY_DIR "/tools/CuraEngine_ZELT.exe");

    QStringList models;
    const QDir samples(QStringLiteral(ZELT_SOURCE_DIR "/samples"));
    for (const QString &name : samples.entryList({"*.stl", "*.STL"}, QDir::Files))
        models << samples.filePath(name);
    if (models.isEmpty()) {
        writeBoxStl(work.filePath("cube20.stl"), {-10, -10, 0}, {10, 10, 20});
        writeSphereStl(work.filePath("sphere40.stl"), 20, 90, 180);
        models << work.filePath("cube20.stl") << work.filePath("sphere40.stl");
    }

    // Records the wrapper's engine command line with a stand-in engine.
    QFile recorder(work.filePath("record.sh"));
    recorder.open(QIODevice::WriteOnly);
    recorder.write(
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.args\"\nexit 1\n");
    recorder.close();
    recorder.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QTextStream out(stdout);
    out << "runs per side: " << runs << "\n";
    out << "wall ms and CPU ms (user + system of the process tree), medians\n";
    out << "model                         wall wrap wall direct  pair ratio   min ratio    cpu "
           "wrap  cpu direct   cpu ratio\n";
    double worst = 0;
    for (const QString &model : models) {
        QFile::remove(QStringLiteral("model/temp.stl"));
        QFile::copy(model, QStringLiteral("model/temp.stl"));
        const QStringList args = {"-v",
                                  "-c",
                                  "./profile/Normal  Quality",
                                  "-s",
                                  "posx=155000",
                                  "-s",
                                  "posy=110000",
                                  "-s",
                                  "objectSink=0",
                                  "-s",
                                  "enableRaft=0",
                                  "-s",
                                  "enableSupport=0",
                                  "-s",
                                  "temperature=210",
                                  "-s",
                                  "layerThickness=200",
                                  "-s",
                                  "infillLineSpacing=2000",
                                  "-o",
                                  "out.gcode",
                                  "./model/temp.stl"};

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

        QVector<double> wallWrapped, wallPlain, cpuWrapped, cpuPlain, pairRatios;
        timeRun(wrapper, args, env); // warm the caches
        for (int i = 0; i < runs; ++i) {
            // Alternate which one goes first, so that neither always
            // follows the other's cache and scheduler state.
            Timing w, d;
            if (i % 2) {
                d = timeRun(QStringLiteral(ZELT_CURAENGINE), direct, env);
                w = timeRun(wrapper, args, env);
            } else {
                w = timeRun(wrapper, args, env);
                d = timeRun(QStringLiteral(ZELT_CURAENGINE), direct, env);
            }
            wallWrapped << w.wall;
            wallPlain << d.wall;
            cpuWrapped << w.cpu;
            cpuPlain << d.cpu;
            pairRatios << w.wall / d.wall;
        }
        const double pairRatio = median(pairRatios);
        const double minRatio = *std::min_element(wallWrapped.begin(), wallWrapped.end())
            / *std::min_element(wallPlain.begin(), wallPlain.end());
        const double cpuRatio = median(cpuWrapped) / median(cpuPlain);
        worst = qMax(worst, cpuRatio);
        out << QFileInfo(model).fileName().leftJustified(28) << qSetFieldWidth(12) << Qt::fixed
            << qSetRealNumberPrecision(1) << median(wallWrapped) << median(wallPlain)
            << qSetRealNumberPrecision(3) << pairRatio << minRatio << qSetRealNumberPrecision(1)
            << median(cpuWrapped) << median(cpuPlain) << qSetRealNumberPrecision(3) << cpuRatio
            << qSetFieldWidth(0) << "\n";
    }
    out << "worst CPU ratio " << qSetRealNumberPrecision(3) << worst
        << (worst <= 1.05 ? " (within 1.05)\n" : " (ABOVE 1.05)\n");
    return worst <= 1.05 ? 0 : 1;
}
