// Times StlContainor::loadStream (normals and normalization included) on a
// 1,000,000-facet binary STL and a 200,000-facet ASCII STL, against admesh's
// stl_open and a plain read of the same files, and reports the memory held
// per facet.
//
//   bench_stlload [binary-facets [ascii-facets [runs]]]
//   bench_stlload --memory FILE    (the memory figures for one file; used by the above)

#include "stlcontainor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#ifdef ZELT_HAVE_ADMESH
#include <admesh/stl.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>

namespace {

void silent(QtMsgType, const QMessageLogContext &, const QString &) { }

// Deterministic pseudo-random points in a 100 mm cube.
struct Lcg
{
    quint64 s = 0x9E3779B97F4A7C15ull;
    float next()
    {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return float((s >> 40) & 0xFFFFFF) / float(0x1000000) * 100.0f;
    }
};

bool writeBinary(const QString &path, int n)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // A plain array: GCC 12 misreads QByteArray::data() here as a 24-byte object.
    char header[84] = {};
    std::memcpy(header, "bench binary STL", 16);
    qToLittleEndian<qint32>(n, header + 80);
    QByteArray out(header, sizeof header);
    Lcg rng;
    char rec[50];
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 12; ++k) {
            const float v = k < 3 ? 0.0f : rng.next();
            quint32 bits;
            std::memcpy(&bits, &v, 4);
            qToLittleEndian(bits, rec + 4 * k);
        }
        rec[48] = rec[49] = 0;
        out.append(rec, 50);
        if (out.size() > (1 << 22)) {
            f.write(out);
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
        float v[9];
        for (float &c : v)
            c = rng.next();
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

// Best wall time of `runs` calls, in milliseconds.
double best(int runs, const std::function<void()> &body)
{
    double b = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        body();
        b = std::min(b, double(t.nsecsElapsed()) / 1e6);
    }
    return b;
}

qint64 statusKb(const char *key)
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Resets the peak resident size (Linux 4.0 and later).
bool resetPeak()
{
    QFile f("/proc/self/clear_refs");
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

int zeltLoad(StlContainor &c, const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    c.stream.setDevice(&f);
    const int n = c.loadStream();
    c.stream.setDevice(nullptr);
    return n;
}

struct Row
{
    const char *name;
    qint64 bytes;
    int facets;
    double zelt, admesh, read;
    double capacityPerFacet, heldPerFacet, peakPerFacet;
};

Row measure(const char *name, const QString &path, int expected, int runs)
{
    Row r {name, QFile(path).size(), 0, 0, -1, 0, 0, -1, -1};
#ifdef ZELT_HAVE_ADMESH
    const QByteArray local = QFile::encodeName(path);
#endif

    // Round robin, so that a busy moment of the machine hits all three alike.
    r.zelt = r.read = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
        r.read = std::min(r.read, best(1, [&] {
                              QFile f(path);
                              f.open(QIODevice::ReadOnly);
                              const QByteArray all = f.readAll();
                              if (all.size() != r.bytes)
                                  std::fprintf(stderr, "short read\n");
                          }));
        {
            StlContainor c; // destroyed outside the timing
            r.zelt = std::min(r.zelt, best(1, [&] { r.facets = zeltLoad(c, path); }));
        }
#ifdef ZELT_HAVE_ADMESH
        stl_file stl;
        std::memset(&stl, 0, sizeof stl);
        const double a = best(1, [&] { stl_open(&stl, const_cast<char *>(local.constData())); });
        r.admesh = r.admesh < 0 ? a : std::min(r.admesh, a);
        if (stl_get_error(&stl) || stl.stats.number_of_facets != expected)
            std::fprintf(stderr, "admesh: %d facets\n", stl.stats.number_of_facets);
        stl_close(&stl);
#endif
    }
    if (r.facets != expected)
        std::fprintf(stderr, "%s: loaded %d facets, expected %d\n", name, r.facets, expected);

    // Memory held once loaded, and the peak during the load, measured by a
    // fresh run of this program, whose heap holds nothing from the runs above.
    double mem[3] = {-1, -1, -1};
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--memory", path});
    if (child.waitForFinished(120000)) {
        const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split(' ');
        for (int i = 0; i < 3 && i < parts.size(); ++i)
            mem[i] = parts[i].toDouble();
    }
    r.capacityPerFacet = mem[0];
    r.heldPerFacet = mem[1];
    r.peakPerFacet = mem[2];
    return r;
}

// Prints capacity, resident and peak bytes per facet for loading `path`.
int memoryRun(const QString &path)
{
    StlContainor c;
    const qint64 before = statusKb("VmRSS:");
    const bool peakOk = resetPeak();
    zeltLoad(c, path);
    const qint64 after = statusKb("VmRSS:");
    const qint64 peak = statusKb("VmHWM:");
    const double n = std::max(1, c.facets.size());
    const double held = before >= 0 && after >= 0 ? double(after - before) * 1024.0 / n : -1;
    const double top = peakOk && peak >= 0 && before >= 0 ? double(peak - before) * 1024.0 / n : -1;
    std::printf("%f %f %f\n", double(c.facets.capacity()) * sizeof(Facet) / n, held, top);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(silent);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == "--memory")
        return memoryRun(args[2]);
    const int binaryFacets = args.size() > 1 ? args[1].toInt() : 1000000;
    const int asciiFacets = args.size() > 2 ? args[2].toInt() : 200000;
    const int runs = args.size() > 3 ? args[3].toInt() : 7;

    QTemporaryDir dir;
    const QString binPath = dir.filePath("bench-binary.stl");
    const QString ascPath = dir.filePath("bench-ascii.stl");
    if (!dir.isValid() || !writeBinary(binPath, binaryFacets)
        || !writeAscii(ascPath, asciiFacets)) {
        std::fprintf(stderr, "cannot write the bench files\n");
        return 1;
    }

    const Row rows[2] = {measure("binary", binPath, binaryFacets, runs),
                         measure("ascii", ascPath, asciiFacets, runs)};

    std::printf("STL load, best of %d runs (sizeof(Facet) = %zu)\n\n", runs, sizeof(Facet));
    std::printf("%-7s %9s %8s | %9s %9s %9s | %11s %9s | %9s %9s %9s\n", "file", "facets", "MB",
                "zelt ms", "admesh ms", "read ms", "admesh/zelt", "zelt/read", "cap B/f", "RSS B/f",
                "peak B/f");
    for (const Row &r : rows) {
        char admesh[16] = "n/a", ratio[16] = "n/a", peak[16] = "n/a", held[16] = "n/a";
        if (r.heldPerFacet >= 0)
            std::snprintf(held, sizeof held, "%.1f", r.heldPerFacet);
        if (r.admesh >= 0) {
            std::snprintf(admesh, sizeof admesh, "%.1f", r.admesh);
            std::snprintf(ratio, sizeof ratio, "%.2fx", r.admesh / r.zelt);
        }
        if (r.peakPerFacet >= 0)
            std::snprintf(peak, sizeof peak, "%.1f", r.peakPerFacet);
        std::printf("%-7s %9d %8.1f | %9.1f %9s %9.1f | %11s %8.2fx | %9.1f %9s %9s\n", r.name,
                    r.facets, double(r.bytes) / 1e6, r.zelt, admesh, r.read, ratio, r.zelt / r.read,
                    r.capacityPerFacet, held, peak);
    }

    const Row &b = rows[0], &a = rows[1];
    std::printf(
        "\ncap B/f: facets.capacity() * sizeof(Facet) / facets; RSS B/f: resident growth after a "
        "load\n"
        "in a fresh process; peak B/f: its peak growth during the load (read buffers included).\n");
    std::printf("\nTargets:\n");
    auto target = [](const char *what, bool ok) {
        std::printf("  %-44s %s\n", what, ok ? "met" : "MISSED");
    };
    if (b.admesh >= 0)
        target("binary at least 3x faster than admesh", b.admesh / b.zelt >= 3.0);
    target("binary within 4x of a plain read", b.zelt / b.read <= 4.0);
    if (a.admesh >= 0)
        target("ascii at least 2x faster than admesh", a.admesh / a.zelt >= 2.0);
    target("at most 60 bytes per facet held",
           b.capacityPerFacet <= 60.0 && a.capacityPerFacet <= 60.0);
    return 0;
}
