// The G-code reader against its anchors, and our time estimate against the
// engine's own:
//
//   xvfb-run -a bench_gcoderead [--runs N] [--segments N] [--no-engine]
//
// 1. On the generated file of about 100 MB and 5 M extruding segments (as
//    bench_preview writes it), at 1, 2, 4 and all cores: `cat` of the file
//    (wall time of the process), a minimal parser written here (the file
//    mapped, lines found with memchr, X/Y/Z/E/F of G0/G1 parsed with
//    fast_float into arrays, chunks on N threads) and ours (read, and read +
//    the preview's build), in turns with the order rotating per repeat;
//    ratios are medians of the per-repeat ratios. Memory: what the reader
//    keeps per segment once the positions went to the GL, every view's
//    data included.
// 2. The shipped samples sliced by the engine (CuraEngine_ZELT.exe): our
//    estimate against the engine's ";TIME:", and the same for a model of
//    many short moves (a finely faceted sphere, small).
//
// Targets (TARGET lines): read + build <= 1.5 x the minimal parser at the
// same thread count; <= 7 bytes a segment kept by the reader (24 with the
// GL's 16); estimate within 2 % of the engine's on the samples, within 5 %
// on the short moves. Exit code 1 when one is missed.

#include "benchprocess.h"
#include "gcodereader.h"
#include "support/enginearguments.h"
#include "support/gcodebuilder.h"
#include "support/stlbuilder.h"
#include "toolpathdrawing.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fast_float/fast_float.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace zeltbench;

bool allMet = true;

void target(const QString &what, const QString &figure, bool met)
{
    allMet = allMet && met;
    std::printf("TARGET\t%s\t%s\t%s\n", qPrintable(what), qPrintable(figure),
                met ? "met" : "missed");
}

// The least a reader of G0/G1 positions has to do.
struct MinimalParser
{
    struct Arrays
    {
        std::vector<float> x, y, z, e, f;
    };

    static qint64 run(const QString &path, int threads)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        if (fd < 0)
            std::exit(2);
        const off_t size = ::lseek(fd, 0, SEEK_END);
        const char *data = static_cast<const char *>(
            ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0));
        ::close(fd);
        if (data == MAP_FAILED)
            std::exit(2);
        std::vector<Arrays> out(static_cast<size_t>(threads));
        std::vector<std::thread> pool;
        const off_t step = size / threads + 1;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                const char *end = data + size;
                const char *b = data + std::min<off_t>(size, step * t);
                const char *e = data + std::min<off_t>(size, step * (t + 1));
                if (t > 0 && b < end) {
                    const char *nl
                        = static_cast<const char *>(std::memchr(b - 1, '\n', size_t(end - b + 1)));
                    b = nl ? nl + 1 : end;
                }
                if (e < end) {
                    const char *nl
                        = static_cast<const char *>(std::memchr(e - 1, '\n', size_t(end - e + 1)));
                    e = nl ? nl + 1 : end;
                }
                parse(b, e, out[size_t(t)], size_t(e - b) / 16);
            });
        for (std::thread &t : pool)
            t.join();
        qint64 n = 0;
        for (const Arrays &a : out)
            n += qint64(a.x.size());
        ::munmap(const_cast<char *>(data), size_t(size));
        return n;
    }

    static void parse(const char *p, const char *end, Arrays &a, size_t expected)
    {
        a.x.reserve(expected);
        a.y.reserve(expected);
        a.z.reserve(expected);
        a.e.reserve(expected);
        a.f.reserve(expected);
        float v[5] = {NAN, NAN, NAN, NAN, NAN};
        while (p < end) {
            const char *nl = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            if (!nl)
                nl = end;
            if (nl - p > 3 && p[0] == 'G' && (p[1] == '0' || p[1] == '1') && p[2] == ' ') {
                for (const char *q = p + 3; q < nl;) {
                    int k = -1;
                    switch (*q) {
                    case 'X':
                        k = 0;
                        break;
                    case 'Y':
                        k = 1;
                        break;
                    case 'Z':
                        k = 2;
                        break;
                    case 'E':
                        k = 3;
                        break;
                    case 'F':
                        k = 4;
                        break;
                    case ';':
                        q = nl;
                        continue;
                    default:
                        ++q;
                        continue;
                    }
                    const auto r = fast_float::from_chars(q + 1, nl, v[k]);
                    q = r.ptr == q + 1 ? q + 1 : r.ptr;
                }
                a.x.push_back(v[0]);
                a.y.push_back(v[1]);
                a.z.push_back(v[2]);
                a.e.push_back(v[3]);
                a.f.push_back(v[4]);
            }
            p = nl + 1;
        }
    }
};

struct OurRead
{
    double readMs = 0;
    double buildMs = 0;
    qint64 segments = 0;
    double keptPerSegment = 0;
    int chunksAgain = 0;
};

OurRead ours(const QString &path, int threads)
{
    OurRead o;
    QElapsedTimer timer;
    timer.start();
    GcodeReader reader;
    reader.setThreads(threads);
    QString error;
    if (!reader.readFile(path, &error)) {
        std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(path), qPrintable(error));
        std::exit(2);
    }
    o.readMs = timer.nsecsElapsed() / 1e6;
    o.chunksAgain = reader.summary().chunksParsedAgain;
    ToolpathDrawing::Prepared p = ToolpathDrawing::prepare(std::move(reader));
    o.buildMs = timer.nsecsElapsed() / 1e6;
    o.segments = qint64(p.reader.features().size());
    // What stays once the positions are in the GL's buffers.
    p.reader.releasePositions();
    o.keptPerSegment = double(p.reader.memoryBytes()) / double(std::max<qint64>(1, o.segments));
    return o;
}

QStringList engineArguments(const QString &gcode)
{
    zelttest::EngineLine line;
    line.output = gcode;
    return zelttest::engineArguments(line);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Repeats."),
                                  QStringLiteral("n"), QStringLiteral("7"));
    QCommandLineOption segmentsOption(QStringLiteral("segments"),
                                      QStringLiteral("Extruding segments of the large file."),
                                      QStringLiteral("n"), QStringLiteral("5000000"));
    QCommandLineOption noEngineOption(QStringLiteral("no-engine"),
                                      QStringLiteral("Leave out the time estimate."));
    parser.addOption(runsOption);
    parser.addOption(segmentsOption);
    parser.addOption(noEngineOption);
    parser.process(app);
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const qint64 wantedSegments = std::max(1000, parser.value(segmentsOption).toInt());

    QTemporaryDir work;
    QDir::setCurrent(work.path());
    const QString largePath = work.filePath(QStringLiteral("large.gcode"));
    {
        // As bench_preview writes it: infill cut into 0.6 mm pieces, a
        // sphere sized to the segment count.
        zelttest::GcodeSphere shape;
        shape.layerHeight = 0.2;
        shape.infillSpacing = 0.6;
        shape.pieceMm = 0.6;
        shape.wallPieceMm = 0.6;
        shape.radius = std::cbrt(double(wantedSegments) / 13.5 / (4.0 / 3.0 * M_PI));
        if (zelttest::writeGcodeSphere(largePath, shape) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(largePath));
            return 2;
        }
    }
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int> threadCounts = {1, 2, 4};
    if (cores > 4)
        threadCounts.push_back(cores);
    const double mb = QFileInfo(largePath).size() / 1e6;
    timeProcess(QStringLiteral("cat"), {largePath}); // into the page cache
    ours(largePath, cores); // and the allocator warm
    std::printf("%.1f MB of G-code, %d runs, wall ms, paired medians\n", mb, runs);
    std::printf("%8s %8s %9s %9s %10s %11s %12s %10s %8s\n", "threads", "cat", "minimal", "read",
                "read+build", "read/min", "r+b/min", "r+b/cat", "again");
    for (int threads : threadCounts) {
        std::vector<double> cat, minimal, read, build;
        OurRead last;
        for (int i = 0; i < runs; ++i) {
            const std::function<void()> steps[3] = {
                [&] { cat.push_back(timeProcess(QStringLiteral("cat"), {largePath}).wall); },
                [&] {
                    QElapsedTimer t;
                    t.start();
                    MinimalParser::run(largePath, threads);
                    minimal.push_back(t.nsecsElapsed() / 1e6);
                },
                [&] {
                    last = ours(largePath, threads);
                    read.push_back(last.readMs);
                    build.push_back(last.buildMs);
                },
            };
            for (int k : roundOrder(3, i))
                steps[k]();
        }
        const double rb = pairedRatio(build, minimal);
        std::printf("%8d %8.1f %9.1f %9.1f %10.1f %11.2f %12.2f %10.2f %8d\n", threads, median(cat),
                    median(minimal), median(read), median(build), pairedRatio(read, minimal), rb,
                    pairedRatio(build, cat), last.chunksAgain);
        target(
            QStringLiteral("read + build of %1 MB on %2 threads: at most 1.5x the minimal parser")
                .arg(mb, 0, 'f', 0)
                .arg(threads),
            QStringLiteral("%1x (%2 ms; minimal %3 ms, cat %4 ms)")
                .arg(rb, 0, 'f', 2)
                .arg(median(build), 0, 'f', 0)
                .arg(median(minimal), 0, 'f', 0)
                .arg(median(cat), 0, 'f', 0),
            rb <= 1.5);
        if (threads == threadCounts.back())
            target(QStringLiteral(
                       "kept by the reader per segment with every view, positions in the GL"),
                   QStringLiteral("%1 B (+16 B in the GL)").arg(last.keptPerSegment, 0, 'f', 1),
                   last.keptPerSegment + 16 <= 24);
    }

    if (!parser.isSet(noEngineOption)) {
        QStringList models = prepareEngineFolder(QStringLiteral(ZELT_SOURCE_DIR));
        // Many short moves: a small sphere of fine facets.
        const QString fine = work.filePath(QStringLiteral("finesphere.stl"));
        zelttest::writeFile(fine, zelttest::binaryStl(zelttest::sphere(200000, 5.0f)));
        models << fine;
        const QString wrapper = QStringLiteral(ZELT_BINARY_DIR "/tools/CuraEngine_ZELT.exe");
        const QString gcode = work.filePath(QStringLiteral("engine.gcode"));
        std::printf("\n%-22s %10s %10s %10s %9s %12s\n", "model", "segments", "engine s", "ours s",
                    "ours/eng", "mean move mm");
        for (const QString &model : models) {
            QFile::remove(QStringLiteral("model/temp.stl"));
            QFile::copy(model, QStringLiteral("model/temp.stl"));
            timeProcess(wrapper, engineArguments(gcode));
            GcodeReader r;
            QString error;
            if (!r.readFile(gcode, &error)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(gcode));
                return 2;
            }
            const GcodeReader::Summary &s = r.summary();
            const double ratio = s.seconds / s.stated.seconds;
            double path = 0;
            for (int f = 1; f < GcodeReader::FeatureCount; ++f)
                path += s.featurePathMm[f];
            const double meanMove = path / double(std::max<qint64>(1, s.extrusionMoves));
            const bool shortMoves = model == fine;
            std::printf("%-22s %10lld %10.0f %10.0f %9.3f %12.2f\n",
                        qPrintable(QFileInfo(model).fileName()), s.extrusionMoves, s.stated.seconds,
                        s.seconds, ratio, meanMove);
            const double limit = shortMoves ? 0.05 : 0.02;
            target(QStringLiteral("time estimate of %1 within %2 % of the engine's")
                       .arg(QFileInfo(model).fileName())
                       .arg(limit * 100, 0, 'f', 0),
                   QStringLiteral("%1 % (%2 s, engine %3 s)")
                       .arg((ratio - 1) * 100, 0, 'f', 2)
                       .arg(s.seconds, 0, 'f', 0)
                       .arg(s.stated.seconds, 0, 'f', 0),
                   s.stated.hasSeconds() && std::fabs(ratio - 1) <= limit);
        }
    }
    return allMet ? 0 : 1;
}
