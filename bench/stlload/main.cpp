// Times StlContainor::loadStream (normals and normalization included) against
// admesh's stl_open and `cat file > /dev/null`, and measures the memory a load
// takes.
//
// Contenders take turns: every round runs each of them once, in an order
// rotated by one per round and reversed every other round, so that a busy
// moment of the machine hits all alike. Figures are min and median wall time,
// median CPU time, and the median of the per-round (paired) ratios.
//
//   bench_stlload [--binary N] [--ascii N] [--rounds N] [--big N]
//   bench_stlload --memory FILE [--small-pages]   (peak figures for one load)
//
// --big N also loads one binary file of N facets (0 = skip; the default is
// beyond the 2 GiB a Qt 5 container can hold) when the machine has the memory.

#include "benchstats.h"
#include "stlcontainor.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#ifdef ZELT_HAVE_ADMESH
#include <admesh/stl.h>
#endif

#include <sys/statvfs.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace {

using namespace zeltbench;

// Installed in main, it drops all Qt log output, so no message mixes with the tables or costs time
// in a timed load.
void silent(QtMsgType, const QMessageLogContext &, const QString &) { }

// Deterministic pseudo-random points in a 100 mm cube.
struct Lcg
{
    // A fixed seed: each generator starts the same row of points, so files of equal count are
    // identical, and the 5 M file begins with the facets of the 1 M one.
    quint64 s = 0x9E3779B97F4A7C15ull;
    float next()
    {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // Keeps the top 24 bits, as many as a float holds exactly, so the result runs from 0 to
        // just under 100: 0x800000 gives 0.5 x 100 = 50.
        return float((s >> 40) & 0xFFFFFF) / float(0x1000000) * 100.0f;
    }
};

bool writeBinary(const QString &path, qint64 n)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // 80 bytes of free text, then the facet count at offset 80. The text must not start with
    // "solid", the mark of an ASCII file.
    char header[84] = {};
    std::memcpy(header, "bench binary STL", 16);
    qToLittleEndian<qint32>(qint32(n), header + 80);
    QByteArray out(header, sizeof header);
    Lcg rng;
    // One facet: twelve 4-byte floats (48 bytes) and a 2-byte attribute, left zero.
    char rec[50];
    for (qint64 i = 0; i < n; ++i) {
        for (int k = 0; k < 12; ++k) {
            // The three floats of the normal stay zero and draw nothing from rng; only the nine
            // coordinates do.
            const float v = k < 3 ? 0.0f : rng.next();
            quint32 bits;
            // Copies the bits into an integer so that the byte order can be set without reading a
            // float through a pointer of another type.
            std::memcpy(&bits, &v, 4);
            qToLittleEndian(bits, rec + 4 * k);
        }
        rec[48] = rec[49] = 0;
        out.append(rec, 50);
        // Writes out whenever the buffer passes 4 MiB, so memory stays small however many facets
        // are asked for.
        if (out.size() > (1 << 22)) {
            if (f.write(out) != out.size())
                return false;
            out.clear();
        }
    }
    f.write(out);
    return f.error() == QFile::NoError;
}

bool writeAscii(const QString &path, int n)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray out = "solid bench\n";
    Lcg rng;
    char line[128];
    for (int i = 0; i < n; ++i) {
        // The nine coordinates are drawn in the order writeBinary draws them, from the same seed,
        // so both formats hold the same triangles, up to the digits %e prints.
        float v[9];
        for (float &c : v)
            c = rng.next();
        // The normal is 0 0 1 whatever the triangle. At 69 characters this is the longest text put
        // in `line`.
        std::snprintf(line, sizeof line, "  facet normal %e %e %e\n    outer loop\n", 0.0, 0.0,
                      1.0);
        out += line;
        for (int k = 0; k < 3; ++k) {
            std::snprintf(line, sizeof line, "      vertex %e %e %e\n", double(v[3 * k]),
                          double(v[3 * k + 1]), double(v[3 * k + 2]));
            out += line;
        }
        out += "    endloop\n  endfacet\n";
        if (out.size() > (1 << 22)) {
            f.write(out);
            out.clear();
        }
    }
    out += "endsolid bench\n";
    f.write(out);
    return f.error() == QFile::NoError;
}

int zeltLoad(StlContainor &c, const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    c.stream.setDevice(&f);
    const int n = c.loadStream();
    // f goes out of scope on return, so the stream must not keep pointing at it.
    c.stream.setDevice(nullptr);
    return n;
}

// race appends one wall and one cpu sample per run, so entry r of each contender belongs to round
// r, and the paired ratios depend on that. `run` must therefore call `clock` exactly twice: a
// third call would add a sample.
struct Contender
{
    QString name;
    // Runs once; the part it times is between the two calls of `clock`.
    std::function<void(const std::function<void()> &clock)> run;
    std::vector<double> wall, cpu;
};

// Runs `rounds` rounds of all contenders, rotating and reversing their order.
void race(std::vector<Contender> &contenders, int rounds)
{
    const int n = int(contenders.size());
    for (int r = 0; r < rounds; ++r) {
        for (int i : roundOrder(n, r)) {
            Contender &c = contenders[i];
            QElapsedTimer timer;
            double cpu0 = 0;
            bool started = false;
            c.run([&] {
                if (!started) {
                    started = true;
                    // CPU time is read first and last, around the wall clock, so reading it does
                    // not count in the wall time.
                    cpu0 = processCpuMs();
                    timer.start();
                } else {
                    c.wall.push_back(timer.nsecsElapsed() / 1e6);
                    c.cpu.push_back(processCpuMs() - cpu0);
                }
            });
        }
    }
}

void printTable(const char *title, const std::vector<Contender> &cs)
{
    std::printf("%s\n  %-26s %10s %10s %14s\n", title, "contender", "min ms", "median ms",
                "cpu median ms");
    for (const Contender &c : cs)
        std::printf("  %-26s %10.1f %10.1f %14.1f\n", qPrintable(c.name), minimum(c.wall),
                    median(c.wall), median(c.cpu));
}

struct Target
{
    QString what, figure;
    bool met;
};
// Collected during the run and printed together at the end, after the tables.
std::vector<Target> targets;

void target(const QString &what, const QString &figure, bool met)
{
    targets.push_back({what, figure, met});
}

Contender zeltContender(const QString &name, const QString &path, bool hugePages, int expected)
{
    // The lambda captures by value because it runs in race, after the arguments here are gone.
    return {name,
            [path, hugePages, expected](const std::function<void()> &clock) {
                // The switch is shared by the whole process and the contenders take turns, so
                // every run sets it anew, before its container exists.
                FacetArray::setHugePagesEnabled(hugePages);
                StlContainor c; // built and destroyed outside the timing
                clock();
                const int n = zeltLoad(c, path);
                clock();
                // A wrong count is reported on stderr, but the sample stays in the figures.
                if (n != expected)
                    std::fprintf(stderr, "%s: loaded %d facets, expected %d\n", qPrintable(path), n,
                                 expected);
            },
            {},
            {}};
}

#ifdef ZELT_HAVE_ADMESH
Contender admeshContender(const QString &path, int expected)
{
    return {QStringLiteral("admesh stl_open"),
            [path, expected](const std::function<void()> &clock) {
                // Keeps the encoded name alive while stl_open reads it; a pointer into a temporary
                // would dangle.
                const QByteArray local = QFile::encodeName(path);
                stl_file stl;
                std::memset(&stl, 0, sizeof stl);
                clock();
                stl_open(&stl, const_cast<char *>(local.constData()));
                clock();
                if (stl_get_error(&stl) || stl.stats.number_of_facets != expected)
                    std::fprintf(stderr, "admesh: %d facets\n", stl.stats.number_of_facets);
                // Freed after the second clock call, as the StlContainor is, so neither side pays
                // for its cleanup.
                stl_close(&stl);
            },
            {},
            {}};
}
#endif

Contender catContender(const QString &path)
{
    return {QStringLiteral("cat file > /dev/null"),
            [path](const std::function<void()> &clock) {
                QProcess cat;
                cat.setStandardOutputFile(QProcess::nullDevice());
                // Starting the process and waiting for its end are both within the clock.
                clock();
                cat.start(QStringLiteral("cat"), {path});
                cat.waitForFinished(-1);
                clock();
            },
            {},
            {}};
}

// Peak resident growth per facet of loading `path` in a fresh process.
double peakPerFacet(const QString &path, bool smallPages)
{
    // Runs this same program with --memory, so that the memory and the peak left by the earlier
    // races do not enter the figure.
    QProcess child;
    QStringList args {QStringLiteral("--memory"), path};
    if (smallPages)
        args << QStringLiteral("--small-pages");
    child.start(QCoreApplication::applicationFilePath(), args);
    // Ten minutes at most; a timeout gives -1, the same mark the child prints when it could not
    // measure.
    if (!child.waitForFinished(600000))
        return -1;
    return child.readAllStandardOutput().trimmed().toDouble();
}

int memoryRun(const QString &path, bool smallPages)
{
    FacetArray::setHugePagesEnabled(!smallPages);
    StlContainor c;
    {
        // The first load of a process pages in library code and sets up
        // logging; that is not memory the load takes.
        QTemporaryDir warm;
        const QString tiny = warm.filePath("tiny.stl");
        // One file of each format, so both readers have run once before the baseline is taken.
        writeAscii(tiny, 2);
        zeltLoad(c, tiny);
        writeBinary(tiny, 2);
        zeltLoad(c, tiny);
        // Empties the container, so the isEmpty check below is not satisfied by the two warm-up
        // facets.
        c.facets.clear();
    }
    const qint64 before = procKb("/proc/self/status", "VmRSS:");
    QFile clear("/proc/self/clear_refs"); // resets the peak (Linux 4.0 and later)
    const bool reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    // QFile buffers the write; closing passes it to the kernel before the load begins.
    clear.close();
    zeltLoad(c, path);
    // The highest resident size since the reset, so a short-lived buffer counts though it is freed
    // by now.
    const qint64 peak = procKb("/proc/self/status", "VmHWM:");
    if (!reset || before < 0 || peak < 0 || c.facets.isEmpty()) {
        std::printf("-1\n");
        return 0;
    }
    // From kB to bytes per facet: a growth of 55000 kB over 1000000 facets gives 56.3.
    std::printf("%f\n", double(peak - before) * 1024.0 / c.facets.size());
    return 0;
}

QString x(double v)
{
    return QString::number(v, 'f', 2) + QLatin1Char('x');
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(silent);
    QCommandLineParser parser;
    parser.addPositionalArgument("file", "with --memory: the file to load");
    QCommandLineOption memory("memory"), smallPages("small-pages");
    QCommandLineOption binary("binary", "binary facets", "n", "1000000");
    QCommandLineOption ascii("ascii", "ASCII facets", "n", "200000");
    QCommandLineOption rounds("rounds", "rounds (at least 9)", "n", "9");
    QCommandLineOption big("big", "facets of the big file (0: skip)", "n", "43000000");
    parser.addOptions({memory, smallPages, binary, ascii, rounds, big});
    parser.process(app);
    // Checked before any bench file is written, so a child goes straight to its one load. Without
    // a file name --memory is passed over and the full bench runs.
    if (parser.isSet(memory) && !parser.positionalArguments().isEmpty())
        return memoryRun(parser.positionalArguments().first(), parser.isSet(smallPages));

    const int binFacets = parser.value(binary).toInt();
    const int ascFacets = parser.value(ascii).toInt();
    // Fewer than nine rounds, or text that is no number, become nine.
    const int n = std::max(9, parser.value(rounds).toInt());
    const qint64 bigFacets = parser.value(big).toLongLong();

    QTemporaryDir dir;
    const QString bin1 = dir.filePath("binary-1.stl"), bin5 = dir.filePath("binary-5.stl");
    const QString asc = dir.filePath("ascii.stl");
    // The qint64 keeps five times the count from overflowing int in writeBinary's argument.
    if (!dir.isValid() || !writeBinary(bin1, binFacets) || !writeBinary(bin5, 5 * qint64(binFacets))
        || !writeAscii(asc, ascFacets)) {
        std::fprintf(stderr, "cannot write the bench files\n");
        return 1;
    }

    QFile thpDefrag("/sys/kernel/mm/transparent_hugepage/defrag");
    thpDefrag.open(QIODevice::ReadOnly);
    std::printf("huge pages: enabled \"%s\", defrag \"%s\"; AnonHugePages now %lld kB\n",
                FacetArray::hugePageState().constData(), thpDefrag.readAll().trimmed().constData(),
                procKb("/proc/meminfo", "AnonHugePages:"));
    std::printf("%d rounds, order rotated each round and reversed every other round\n\n", n);

    // Binary, 1 M facets: huge pages against 4 KiB pages, admesh and cat.
    std::vector<Contender> b1 {zeltContender("zelt (huge pages)", bin1, true, binFacets),
                               zeltContender("zelt (4 KiB pages)", bin1, false, binFacets),
                               catContender(bin1)};
#ifdef ZELT_HAVE_ADMESH
    // Appended last, so indexes 0 to 2 below mean the same with and without admesh.
    b1.push_back(admeshContender(bin1, binFacets));
#endif
    race(b1, n);
    printTable(qPrintable(QStringLiteral("binary STL, %1 facets (%2 MB)")
                              .arg(binFacets)
                              .arg(QFile(bin1).size() / 1e6, 0, 'f', 1)),
               b1);
    const Contender &zh = b1[0], &z4 = b1[1], &cat = b1[2];
    // Smaller is better here; the admesh ratios have the zelt time below the line, so there larger
    // is better.
    const double catRatio = pairedRatio(zh.wall, cat.wall);
    std::printf("  zelt (huge pages) / cat: paired median %.2fx\n", catRatio);
    target("binary 1M, huge pages: at most 4x cat", x(catRatio), catRatio <= 4.0);
#ifdef ZELT_HAVE_ADMESH
    const Contender &ad = b1[3];
    const double admeshRatio = pairedRatio(ad.wall, zh.wall);
    const double cpuRatio = pairedRatio(ad.cpu, z4.cpu);
    std::printf("  admesh / zelt (huge pages): paired median %.2fx (wall)\n", admeshRatio);
    std::printf("  admesh / zelt (4 KiB pages): paired median %.2fx (cpu), %.2fx (wall)\n",
                cpuRatio, pairedRatio(ad.wall, z4.wall));
    target("binary 1M, huge pages: at least 5x faster than admesh", x(admeshRatio),
           admeshRatio >= 5.0);
    target("binary 1M, both on 4 KiB pages: at least 1.2x admesh in CPU time", x(cpuRatio),
           cpuRatio >= 1.2);
#endif

    // Binary, 5 M against 1 M facets.
    std::vector<Contender> b5 {zeltContender("zelt 1M (huge pages)", bin1, true, binFacets),
                               zeltContender("zelt 5M (huge pages)", bin5, true, 5 * binFacets),
                               zeltContender("zelt 1M (4 KiB pages)", bin1, false, binFacets),
                               zeltContender("zelt 5M (4 KiB pages)", bin5, false, 5 * binFacets)};
    race(b5, n);
    std::printf("\n");
    printTable("binary STL, 5M against 1M facets", b5);
    // Linear cost would give 5; the limit of 5.5 leaves a tenth for what grows faster.
    const double scaleHuge = pairedRatio(b5[1].wall, b5[0].wall);
    const double scaleSmall = pairedRatio(b5[3].wall, b5[2].wall);
    std::printf("  5M / 1M: paired median %.2fx (huge pages), %.2fx (4 KiB pages)\n", scaleHuge,
                scaleSmall);
    target("binary 5M costs at most 5.5x 1M (huge pages)", x(scaleHuge), scaleHuge <= 5.5);
    target("binary 5M costs at most 5.5x 1M (4 KiB pages)", x(scaleSmall), scaleSmall <= 5.5);

    // ASCII.
    std::vector<Contender> a {zeltContender("zelt (huge pages)", asc, true, ascFacets),
                              catContender(asc)};
#ifdef ZELT_HAVE_ADMESH
    // Lands at index 2, since this table has no run on 4 KiB pages.
    a.push_back(admeshContender(asc, ascFacets));
#endif
    race(a, n);
    std::printf("\n");
    printTable(qPrintable(QStringLiteral("ASCII STL, %1 facets (%2 MB)")
                              .arg(ascFacets)
                              .arg(QFile(asc).size() / 1e6, 0, 'f', 1)),
               a);
#ifdef ZELT_HAVE_ADMESH
    const double asciiRatio = pairedRatio(a[2].wall, a[0].wall);
    std::printf("  admesh / zelt: paired median %.2fx\n", asciiRatio);
    target("ASCII 200k: at least 3.5x faster than admesh", x(asciiRatio), asciiRatio >= 3.5);
#endif

    // Peak resident growth during a load, in a fresh process each.
    std::printf("\npeak resident growth during a load (fresh process), bytes per facet:\n");
    double worstPeak = 0;
    for (const auto &[name, path, small] :
         {std::make_tuple("binary 1M, huge pages", bin1, false),
          std::make_tuple("binary 1M, 4 KiB pages", bin1, true),
          std::make_tuple("ASCII 200k, huge pages", asc, false),
          std::make_tuple("ASCII 200k, 4 KiB pages", asc, true)}) {
        const double peak = peakPerFacet(path, small);
        std::printf("  %-26s %8.1f\n", name, peak);
        // A failed measurement counts as 1e9 and max keeps it through the later ones, so one
        // failure misses the target whatever the others show.
        worstPeak = peak < 0 ? 1e9 : std::max(worstPeak, peak);
    }
    target("peak resident growth during a load at most 60 B per facet",
           QString::number(worstPeak, 'f', 1) + QStringLiteral(" B worst"), worstPeak <= 60.0);

    // A model beyond what a Qt 5 container holds.
    if (bigFacets > 0) {
        // Room for 52 bytes a facet in memory and 50 in the file, plus a fifth. For 43000000
        // facets this is about 5.14 million kB.
        const double needKb = bigFacets * (52.0 + 50.0) / 1024.0 * 1.2;
        struct statvfs fs;
        // Asks for the size of the file plus a tenth, 2.365 GB for 43000000 facets; computed in
        // double so that the product cannot overflow an integer.
        const bool disk = statvfs(QFile::encodeName(dir.path()).constData(), &fs) == 0
            && double(fs.f_bavail) * fs.f_frsize > bigFacets * 50.0 * 1.1;
        std::printf("\nbig model: %lld facets (%.2f GB of facets in memory)\n", bigFacets,
                    bigFacets * 52.0 / 1e9);
        if (procKb("/proc/meminfo", "MemAvailable:") < needKb || !disk) {
            std::printf("  skipped: not enough memory or disk here\n");
        } else {
            const QString path = dir.filePath("big.stl");
            writeBinary(path, bigFacets);
            FacetArray::setHugePagesEnabled(true);
            StlContainor c;
            QElapsedTimer t;
            t.start();
            const int loaded = zeltLoad(c, path);
            const double ms = t.nsecsElapsed() / 1e6;
            // Gives the disk space back as soon as the load is timed rather than at exit.
            QFile::remove(path);
            std::printf("  loaded %d facets in %.0f ms (%.2f GB held)\n", loaded, ms,
                        double(c.facets.allocatedBytes()) / 1e9);
            // Entered only when the load was tried; a skipped model leaves no line among the
            // targets.
            target("a model beyond 2 GiB loads",
                   QStringLiteral("%1 facets, %2 GB")
                       .arg(loaded)
                       .arg(c.facets.allocatedBytes() / 1e9, 0, 'f', 2),
                   loaded == bigFacets);
        }
    }

    std::printf("\nTargets:\n");
    for (const Target &t : targets)
        std::printf("TARGET\t%s\t%s\t%s\n", qPrintable(t.what), qPrintable(t.figure),
                    t.met ? "met" : "missed");
    // The exit code is 0 even with targets missed; the TARGET lines carry the verdict.
    return 0;
}
