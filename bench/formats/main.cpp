// Loading a 3MF and an OBJ of about a million triangles through
// loadModelFile (the reader process) against the same load in this process,
// and that against lib3mf and assimp reading the file into their own
// structures; the caller's memory during an isolated load and the memory an
// in-process load takes above the library's own; a STEP part of 200 faces
// tessellated and loaded; lay flat and auto-orient on a million facets.
//
// Contenders take turns (order rotated per round); figures are medians and
// the median of the per-round (paired) ratios.
//
//   bench_formats [--facets N] [--rounds N]
//   bench_formats --memory isolated|inprocess|lib3mf|assimp FILE
//       (peak resident growth of this process during one load, kB)

#include "benchstats.h"
#include "convexhull.h"
#include "modelloader.h"
#include "orientation.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <Model/COM/NMR_DLLInterfaces.h>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <STEPControl_Writer.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Ax2.hxx>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using namespace zeltbench;

// Installed in main ahead of the --memory branch, so the parent and its measuring children both
// drop Qt's messages, warnings included. A load that goes wrong therefore shows only through
// returned counts and exit codes.
void silent(QtMsgType, const QMessageLogContext &, const QString &) { }

// An indexed UV sphere (radius 40 mm) of about `wanted` triangles, as model
// files store it: shared corners.
struct IndexedMesh
{
    // Flat list, three floats per corner; corner c starts at xyz[3 * c].
    std::vector<float> xyz;
    // Three corner indices per triangle, counter-clockwise seen from outside the solid.
    std::vector<quint32> tri;
    int triangles() const { return int(tri.size() / 3); }
};

// Builds two poles and stacks - 1 rings of slices corners, then joins them with a fan at each pole
// and a band of quads between neighbouring rings. That makes 2 * slices * (stacks - 1) triangles,
// which is close to the wanted number but seldom equal to it, so callers must use triangles() as
// the true count.
IndexedMesh sphere(int wanted)
{
    // For 1,000,000 wanted: stacks = sqrt(250,000) = 500, slices = 1,000,000 / 1000 = 1000, giving
    // 2 * 1000 * 499 = 998,000 triangles on 499,002 corners. The lower bounds of 2 and 3 keep the
    // solid closed for tiny requests: 0 wanted still gives 6 triangles.
    const int stacks = std::max(2, int(std::sqrt(wanted / 4.0)));
    const int slices = std::max(3, wanted / (2 * stacks));
    const double r = 40;
    IndexedMesh m;
    // Appends a corner and returns its index, so the order of these calls fixes the numbering: top
    // pole, rings from top to bottom, bottom pole.
    auto vertex = [&](double x, double y, double z) {
        m.xyz.insert(m.xyz.end(), {float(x), float(y), float(z)});
        return quint32(m.xyz.size() / 3 - 1);
    };
    const quint32 top = vertex(0, 0, 2 * r);
    std::vector<quint32> ring;
    // Rings 1 to stacks - 1 only: at i = 0 or i = stacks the sine is zero and the whole ring would
    // collapse onto a pole, which has its own single corner.
    for (int i = 1; i < stacks; ++i)
        for (int j = 0; j < slices; ++j) {
            // t is the angle from the top pole and p the angle around the axis. The centre lies at
            // height r, so the sphere rests on z = 0 and reaches 80.
            const double t = M_PI * i / stacks, p = 2 * M_PI * j / slices;
            ring.push_back(vertex(r * std::sin(t) * std::cos(p), r * std::sin(t) * std::sin(p),
                                  r + r * std::cos(t)));
        }
    const quint32 bottom = vertex(0, 0, 0);
    // Rings count from 1, hence i - 1. The remainder closes the seam: at(1, slices) is at(1, 0),
    // so the last column shares its corners with the first.
    auto at = [&](int i, int j) { return ring[size_t((i - 1) * slices + (j % slices))]; };
    for (int j = 0; j < slices; ++j) {
        // The bottom fan takes its two ring corners in the opposite order to the top one, because
        // it is seen from below; otherwise its triangles would face inwards.
        m.tri.insert(m.tri.end(), {top, at(1, j), at(1, j + 1)});
        m.tri.insert(m.tri.end(), {bottom, at(stacks - 1, j + 1), at(stacks - 1, j)});
    }
    // Each quad between ring i and the ring below it is split along one diagonal. With only 2
    // stacks there is a single ring, and this loop adds nothing.
    for (int i = 1; i + 1 < stacks; ++i)
        for (int j = 0; j < slices; ++j) {
            m.tri.insert(m.tri.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            m.tri.insert(m.tri.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return m;
}

// Copies the mesh into lib3mf's vertex and triangle records, adds it to a new model as one build
// item and writes that out. Returns false when setting the geometry, adding the item, getting the
// writer or writing fails.
bool write3mfFile(const IndexedMesh &m, const QString &path)
{
    using namespace NMR;
    PLib3MFModel *model = nullptr;
    PLib3MFModelMeshObject *mesh = nullptr;
    PLib3MFModelBuildItem *item = nullptr;
    PLib3MFModelWriter *writer = nullptr;
    lib3mf_createmodel(&model);
    lib3mf_model_addmeshobject(model, &mesh);
    std::vector<MODELMESHVERTEX> v(m.xyz.size() / 3);
    for (size_t i = 0; i < v.size(); ++i)
        for (int k = 0; k < 3; ++k)
            v[i].m_fPosition[k] = m.xyz[i * 3 + size_t(k)];
    std::vector<MODELMESHTRIANGLE> t(m.tri.size() / 3);
    for (size_t i = 0; i < t.size(); ++i)
        for (int k = 0; k < 3; ++k)
            t[i].m_nIndices[k] = m.tri[i * 3 + size_t(k)];
    // lib3mf reports success as 0. The && chain stops at the first failure, because each step
    // needs what the one before it set up, and the later pointers then stay null.
    bool ok
        = lib3mf_meshobject_setgeometry(mesh, v.data(), DWORD(v.size()), t.data(), DWORD(t.size()))
            == 0
        && lib3mf_model_addbuilditem(model, mesh, nullptr, &item) == 0
        && lib3mf_model_querywriter(model, "3mf", &writer) == 0
        && lib3mf_writer_writetofileutf8(writer, QFile::encodeName(path).constData()) == 0;
    // Reached on success and failure alike. The null test is for the objects a broken-off chain
    // never made, and the model goes last, after what was created from it.
    for (PLib3MFBase *p : {writer, item, mesh, model})
        if (p)
            lib3mf_release(p);
    return ok;
}

// Writes the corners and then the faces as text, gathered in memory and handed to the file in
// pieces of about 1 MiB rather than line by line.
bool writeObj(const IndexedMesh &m, const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray out;
    // The length snprintf returns is used as the number of bytes to append, so a line has to fit
    // here. Three 32-bit indices of ten digits need only about 35 characters.
    char line[128];
    for (size_t i = 0; i < m.xyz.size(); i += 3) {
        // Five decimals keep neighbouring corners apart: at 500 stacks and 1000 slices, the
        // closest ones, on the ring next to a pole, are about 0.0016 mm from each other.
        out.append(line,
                   std::snprintf(line, sizeof line, "v %.5f %.5f %.5f\n", double(m.xyz[i]),
                                 double(m.xyz[i + 1]), double(m.xyz[i + 2])));
        if (out.size() > (1 << 20)) {
            f.write(out);
            out.clear();
        }
    }
    out.append("o sphere\n");
    for (size_t i = 0; i < m.tri.size(); i += 3) {
        // OBJ counts corners from 1, the mesh from 0.
        out.append(line,
                   std::snprintf(line, sizeof line, "f %u %u %u\n", m.tri[i] + 1, m.tri[i + 1] + 1,
                                 m.tri[i + 2] + 1));
        if (out.size() > (1 << 20)) {
            f.write(out);
            out.clear();
        }
    }
    return f.write(out) == out.size();
}

// What the libraries do alone: read the file into their own structures.
int lib3mfRead(const QString &path)
{
    using namespace NMR;
    PLib3MFModel *model = nullptr;
    PLib3MFModelReader *reader = nullptr;
    lib3mf_createmodel(&model);
    lib3mf_model_queryreader(model, "3mf", &reader);
    int n = 0;
    // n only tells whether the file was read; it is not a triangle count.
    if (lib3mf_reader_readfromfileutf8(reader, QFile::encodeName(path).constData()) == 0)
        n = 1;
    // Releasing the reader and the model happens inside the timed call, so the library's figure
    // includes freeing its structures.
    lib3mf_release(reader);
    lib3mf_release(model);
    return n;
}

int assimpRead(const QString &path)
{
    Assimp::Importer importer;
    // Flags of 0 ask for no post-processing steps, so the figure is that of the import itself. The
    // importer owns the scene and frees it on return, within the timed call.
    const aiScene *scene = importer.ReadFile(QFile::encodeName(path).toStdString(), 0);
    return scene ? int(scene->mNumMeshes) : 0;
}

int zeltRead(const QString &path)
{
    // The result is a temporary that ends with this statement, so its destruction is timed as
    // well, as it is for the libraries.
    return loadModelFile(path).facetsRead;
}

int zeltReadHere(const QString &path)
{
    return loadModelFileInProcess(path).facetsRead;
}

// A plate of 60 x 40 x 5 mm with 194 round holes: one solid of 200 faces.
bool writeStepPart(const QString &path)
{
    // The box gives 6 faces and each hole adds one cylindrical wall: 6 + 194 = 200.
    TopoDS_Shape plate = BRepPrimAPI_MakeBox(60, 40, 5).Shape();
    TopTools_ListOfShape holes;
    for (int i = 0; i < 194; ++i) {
        // A grid of 14 columns and 14 rows, whose last row has 12 holes (13 * 14 + 12 = 194).
        // Centres are 56 / 13 = 4.3 mm apart in x and 36 / 13 = 2.8 mm in y, and at least 2 mm
        // from the edges. With a radius of 0.8 mm no hole touches another or the rim, which would
        // change the face count.
        const double x = 2 + 56.0 * (i % 14) / 13, y = 2 + 36.0 * (i / 14) / 13;
        // The cylinders run from z = -1 to 6 through a plate from 0 to 5. Sticking out on both
        // sides, they cut right through and have no end face lying in a face of the plate.
        holes.Append(
            BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(x, y, -1), gp_Dir(0, 0, 1)), 0.8, 7).Shape());
    }
    // All holes go in as tools of one cut, instead of 194 cuts in a row on an ever more complex
    // shape.
    BRepAlgoAPI_Cut cut;
    TopTools_ListOfShape args;
    args.Append(plate);
    cut.SetArguments(args);
    cut.SetTools(holes);
    cut.Build();
    if (!cut.IsDone())
        return false;
    int faces = 0;
    for (TopExp_Explorer ex(cut.Shape(), TopAbs_FACE); ex.More(); ex.Next())
        ++faces;
    std::printf("STEP part: %d faces\n", faces);
    STEPControl_Writer writer;
    // Transfer fills the writer's STEP model, and Write puts that model into the file, so the
    // order is fixed.
    return writer.Transfer(cut.Shape(), STEPControl_AsIs) == IFSelect_RetDone
        && writer.Write(QFile::encodeName(path).constData()) == IFSelect_RetDone;
}

// Wall time of one call in milliseconds.
double timed(const std::function<void()> &f)
{
    QElapsedTimer t;
    t.start();
    f();
    return t.nsecsElapsed() / 1e6;
}

// Peak resident growth of one load in this process, in kB.
int memoryRun(const QString &kind, const QString &path)
{
    // The baseline is read just before the load, so what start-up already occupies is not counted.
    const qint64 before = procKb("/proc/self/status", "VmRSS:");
    // Writing 5 to clear_refs makes Linux reset the peak resident size (VmHWM) to the present one;
    // otherwise an earlier peak could hide the load's own. QFile buffers the write, so the close
    // below has to come before the load. If the file cannot be opened, -1 is printed in place of a
    // figure.
    QFile clear("/proc/self/clear_refs");
    const bool reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    clear.close();
    if (kind == QLatin1String("isolated") || kind == QLatin1String("inprocess")) {
        // For "isolated" only this process is measured: what the reader process uses itself does
        // not appear in its VmHWM.
        const ModelLoadResult r = kind == QLatin1String("isolated") ? loadModelFile(path)
                                                                    : loadModelFileInProcess(path);
        if (!r.ok())
            return 1;
    } else if (kind == QLatin1String("lib3mf")) {
        lib3mfRead(path);
    } else {
        assimpRead(path);
    }
    // VmHWM is a high-water mark, so memory the load has already given back by now still counts.
    const qint64 peak = procKb("/proc/self/status", "VmHWM:");
    // childMemory turns the whole standard output into one number, so a --memory run must print
    // nothing else there.
    std::printf("%lld\n", reset ? peak - before : -1ll);
    return 0;
}

// Measures in a fresh copy of this program, since heap left over from earlier loads in this
// process could serve the next one and hide its growth. Waits at most ten minutes (600,000 ms) and
// then returns -1.
double childMemory(const QString &kind, const QString &path)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--memory"), kind, path});
    if (!child.waitForFinished(600000))
        return -1;
    return child.readAllStandardOutput().trimmed().toDouble();
}

// Turns the indexed mesh into separate facets, each with its own copy of its three corners, in the
// order of the triangles. A corner shared by six triangles is thus stored six times.
FacetArray facetsOf(const IndexedMesh &m)
{
    FacetArray out;
    out.reserve(m.triangles());
    for (size_t i = 0; i < m.tri.size(); i += 3) {
        Facet f;
        for (int k = 0; k < 3; ++k) {
            const size_t v = m.tri[i + size_t(k)] * 3;
            f.vertices[k] = QVector3D(m.xyz[v], m.xyz[v + 1], m.xyz[v + 2]);
        }
        f.normal = facetNormal(f);
        out.append(f);
    }
    return out;
}

// A 60 mm box whose faces are fine grids: a million facets, a hull of few.
FacetArray gridBox(int wanted)
{
    // Six faces of n * n cells with two triangles each make 12 * n * n facets. For 1,000,000
    // wanted, n = 288 and the box has 995,328.
    const int n = std::max(1, int(std::sqrt(wanted / 12.0)));
    const float s = 60;
    FacetArray out;
    out.reserve(12 * n * n);
    // For each face: origin, two edge directions (counter-clockwise from outside).
    const QVector3D faces[6][3] = {
        {{0, 0, 0}, {0, s, 0}, {s, 0, 0}}, {{0, 0, s}, {s, 0, 0}, {0, s, 0}},
        {{0, 0, 0}, {s, 0, 0}, {0, 0, s}}, {{0, s, 0}, {0, 0, s}, {s, 0, 0}},
        {{0, 0, 0}, {0, 0, s}, {0, s, 0}}, {{s, 0, 0}, {0, s, 0}, {0, 0, s}},
    };
    for (const auto &face : faces)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                // Grid position to point. Neighbouring cells work out a common corner from the
                // same integers, so its coordinates agree to the last bit and the grid has no
                // cracks.
                auto p = [&](int a, int b) {
                    return face[0] + face[1] * (float(a) / n) + face[2] * (float(b) / n);
                };
                // Both triangles share the diagonal from p(i, j) to p(i + 1, j + 1) and keep the
                // turning sense of the two edge directions, so their normals point outwards.
                Facet f1, f2;
                f1.vertices[0] = p(i, j);
                f1.vertices[1] = p(i + 1, j);
                f1.vertices[2] = p(i + 1, j + 1);
                f2.vertices[0] = p(i, j);
                f2.vertices[1] = p(i + 1, j + 1);
                f2.vertices[2] = p(i, j + 1);
                f1.normal = facetNormal(f1);
                f2.normal = facetNormal(f2);
                out.append(f1);
                out.append(f2);
            }
    return out;
}

// Prints one tab-separated line with name, figure and verdict. A missed target is only reported;
// it does not alter the exit code.
void target(const char *what, const QString &figure, bool met)
{
    std::printf("TARGET\t%s\t%s\t%s\n", what, qPrintable(figure), met ? "met" : "missed");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(silent);
    QCommandLineParser parser;
    QCommandLineOption facetsOpt("facets", "triangles of the models", "N", "1000000");
    QCommandLineOption roundsOpt("rounds", "rounds", "N", "5");
    QCommandLineOption memory("memory", "peak growth of one load of FILE", "kind");
    parser.addOptions({facetsOpt, roundsOpt, memory});
    parser.addPositionalArgument("file", "with --memory: the file");
    parser.process(app);
    // Taken before any model is built, so that a measuring child carries none of the benchmark's
    // own data in its baseline.
    if (parser.isSet(memory))
        return memoryRun(parser.value(memory), parser.positionalArguments().value(0));

    // Text that is not a number gives 0, which the generators turn into their smallest solids: 6
    // triangles for the sphere, 12 for the box.
    const int wanted = parser.value(facetsOpt).toInt();
    // At least one round, so that the medians below have a value to work on.
    const int rounds = std::max(1, parser.value(roundsOpt).toInt());
    QTemporaryDir dir;
    const IndexedMesh mesh = sphere(wanted);
    const QString threeMf = dir.filePath("sphere.3mf"), obj = dir.filePath("sphere.obj");
    if (!write3mfFile(mesh, threeMf) || !writeObj(mesh, obj)) {
        std::fprintf(stderr, "cannot write the models\n");
        return 2;
    }
    // The true count, 998,000 by default. The per-triangle figures divide by this and not by the
    // number asked for.
    const int facets = mesh.triangles();
    std::printf("model: sphere of %d triangles, %d corners; 3MF %.1f MB, OBJ %.1f MB\n", facets,
                int(mesh.xyz.size() / 3), QFile(threeMf).size() / 1e6, QFile(obj).size() / 1e6);
    // A loader that dropped facets would look fast and lean, so both files must come back complete
    // before anything is timed. This also puts one isolated load of each file ahead of the timed
    // rounds.
    if (zeltRead(threeMf) != facets || zeltRead(obj) != facets) {
        std::fprintf(stderr, "the loader does not read the models whole\n");
        return 2;
    }

    // The position in these lists is the contender's identity: 0 to 2 are the 3MF runs, 3 to 5 the
    // OBJ runs. names, runs, times and the ratios below all rely on it.
    const int n = 6;
    const char *names[n] = {"3MF isolated", "3MF in process", "lib3mf alone",
                            "OBJ isolated", "OBJ in process", "assimp alone"};
    const std::function<void()> runs[n]
        = {[&] { zeltRead(threeMf); }, [&] { zeltReadHere(threeMf); }, [&] { lib3mfRead(threeMf); },
           [&] { zeltRead(obj); },     [&] { zeltReadHere(obj); },     [&] { assimpRead(obj); }};
    std::vector<double> times[n];
    // Each round adds one time per contender, so entry r of every list comes from the same round;
    // the paired ratios depend on that.
    for (int r = 0; r < rounds; ++r)
        for (int c : roundOrder(n, r))
            times[c].push_back(timed(runs[c]));
    std::printf("\nload, %d rounds\n  contender          min ms   median ms\n", rounds);
    for (int c = 0; c < n; ++c)
        std::printf("  %-16s %8.1f %10.1f\n", names[c], minimum(times[c]), median(times[c]));
    // The first argument is divided by the second: isolated over in process here, in process over
    // the bare library in the next line.
    const double iso3mf = pairedRatio(times[0], times[1]), isoObj = pairedRatio(times[3], times[4]);
    const double r3mf = pairedRatio(times[1], times[2]), rObj = pairedRatio(times[4], times[5]);
    std::printf("  isolated / in process: 3MF %.2f, OBJ %.2f (target 1.2)\n", iso3mf, isoObj);
    std::printf("  in process / library: 3MF %.2f, OBJ %.2f (target 3)\n", r3mf, rObj);

    const double mIso3 = childMemory("isolated", threeMf), mIsoO = childMemory("isolated", obj);
    const double mZelt3 = childMemory("inprocess", threeMf), mLib = childMemory("lib3mf", threeMf);
    const double mZeltO = childMemory("inprocess", obj), mAssimp = childMemory("assimp", obj);
    // kB to bytes per triangle. For 998,000 triangles the limit of 60 B corresponds to a growth of
    // about 58,500 kB.
    const double caller3 = mIso3 * 1024 / facets, callerO = mIsoO * 1024 / facets;
    // The library's own peak is subtracted, which leaves what the in-process load needs on top of
    // it.
    const double per3 = (mZelt3 - mLib) * 1024 / facets, perO = (mZeltO - mAssimp) * 1024 / facets;
    std::printf("\ncaller's peak growth during an isolated load: 3MF %.0f kB (%.1f B per "
                "triangle), OBJ %.0f kB (%.1f B per triangle) (target 60)\n",
                mIso3, caller3, mIsoO, callerO);
    std::printf("peak growth of one load in process: 3MF zelt %.0f kB, lib3mf %.0f kB -> %.1f B "
                "per facet above; OBJ zelt %.0f kB, assimp %.0f kB -> %.1f B per facet above "
                "(target 60)\n",
                mZelt3, mLib, per3, mZeltO, mAssimp, perO);

    target("3MF load, 1M triangles, isolated vs in process",
           QStringLiteral("%1x (median %2 ms vs %3 ms)")
               .arg(iso3mf, 0, 'f', 2)
               .arg(median(times[0]), 0, 'f', 0)
               .arg(median(times[1]), 0, 'f', 0),
           iso3mf <= 1.2);
    target("OBJ load, 1M triangles, isolated vs in process",
           QStringLiteral("%1x (median %2 ms vs %3 ms)")
               .arg(isoObj, 0, 'f', 2)
               .arg(median(times[3]), 0, 'f', 0)
               .arg(median(times[4]), 0, 'f', 0),
           isoObj <= 1.2);
    // The worse of the two formats decides.
    target("Window's peak growth, isolated load of 1M triangles",
           QStringLiteral("%1 B per triangle (3MF), %2 (OBJ)")
               .arg(caller3, 0, 'f', 1)
               .arg(callerO, 0, 'f', 1),
           std::max(caller3, callerO) <= 60);
    target("3MF load, 1M triangles vs lib3mf",
           QStringLiteral("%1x lib3mf (median %2 ms vs %3 ms)")
               .arg(r3mf, 0, 'f', 2)
               .arg(median(times[1]), 0, 'f', 0)
               .arg(median(times[2]), 0, 'f', 0),
           r3mf <= 3);
    target("OBJ load, 1M triangles vs assimp",
           QStringLiteral("%1x assimp (median %2 ms vs %3 ms)")
               .arg(rObj, 0, 'f', 2)
               .arg(median(times[4]), 0, 'f', 0)
               .arg(median(times[5]), 0, 'f', 0),
           rObj <= 3);
    // A negative difference counts as missed, not as an especially good result.
    target("3MF load memory above lib3mf", QStringLiteral("%1 B per facet").arg(per3, 0, 'f', 1),
           per3 >= 0 && per3 <= 60);
    target("OBJ load memory above assimp", QStringLiteral("%1 B per facet").arg(perO, 0, 'f', 1),
           perO >= 0 && perO <= 60);

    // STEP: a part of 200 faces tessellated and loaded, reader start included.
    const QString step = dir.filePath("plate.step");
    if (!writeStepPart(step)) {
        std::fprintf(stderr, "cannot write the STEP part\n");
        return 2;
    }
    std::vector<double> stepTimes;
    int stepFacets = 0;
    // stepFacets keeps the count of the last round. The target requires it to be above 0, so a
    // load that fails quickly cannot pass on its time.
    for (int r = 0; r < rounds; ++r)
        stepTimes.push_back(timed([&] { stepFacets = zeltRead(step); }));
    std::printf("STEP part: %d facets, min %.0f ms, median %.0f ms (target 1000)\n", stepFacets,
                minimum(stepTimes), median(stepTimes));
    target("STEP part of 200 faces, tessellated and loaded",
           QStringLiteral("%1 ms median (%2 facets)")
               .arg(median(stepTimes), 0, 'f', 0)
               .arg(stepFacets),
           stepFacets > 0 && median(stepTimes) <= 1000);

    // Lay flat: the turn of a clicked face, and the pass that puts the model
    // back on the platform; against one bare pass over every corner.
    FacetArray ball = facetsOf(mesh);
    std::vector<double> times3[3];
    // Collects the results of the timed passes and is looked at in the printf below, so the
    // compiler cannot drop the passes as unused work.
    float sink = 0;
    for (int r = 0; r < rounds * 2; ++r) {
        // Steps through the model in strides of 7919, so that the rounds click faces far apart: 0,
        // 7919, 15838 and so on, wrapped at the facet count. The contenders of one round share the
        // same face index.
        const int face = (r * 7919) % ball.size();
        // Same order as flat, shiftOnly and bare below. The normal and the rotation are worked out
        // inside the first two calls, so their cost is part of the time.
        const std::function<void()> contenders[3]
            = {[&] { rotateOntoPlatform(ball, layFlatRotation(facetNormal(ball[face]))); },
               [&] { sink += lowestAfter(ball, layFlatRotation(facetNormal(ball[face]))); },
               [&] {
                   // Starts above any height in the model, so the first corner replaces it.
                   float lo = 1e30f;
                   for (const Facet &f : ball)
                       for (const QVector3D &v : f.vertices)
                           lo = std::min(lo, v.z());
                   sink += lo;
               }};
        for (int c : roundOrder(3, r))
            times3[c].push_back(timed(contenders[c]));
    }
    const std::vector<double> &flat = times3[0], &shiftOnly = times3[1], &bare = times3[2];
    std::printf(
        "\nlay flat, %d facets: median %.1f ms turning the corners (one bare pass over "
        "the corners %.1f ms, paired ratio %.2f); %.1f ms turn and lowest point only (a model "
        "placed by a transform)%s\n",
        ball.size(), median(flat), median(bare), pairedRatio(flat, bare), median(shiftOnly),
        sink == 1234.5f ? " " : "");
    // The placeholders are numbered out of reading order: %2, the turn with the lowest point, is
    // printed first and %1, turning every corner, second. Only the former is held against the
    // target, one frame at 60 per second: 1000 / 60 = 16.7 ms.
    target("Lay flat, 1M facets",
           QStringLiteral("%2 ms turn and lowest point (model placed by a transform), %1 ms "
                          "turning every corner (frame 16.7 ms; the first %3x a bare pass)")
               .arg(median(flat), 0, 'f', 1)
               .arg(median(shiftOnly), 0, 'f', 1)
               .arg(pairedRatio(shiftOnly, bare), 0, 'f', 2),
           median(shiftOnly) <= 1000.0 / 60);

    // Auto-orient: the worst case (every corner on the hull) and a boxy one.
    const FacetArray grid = gridBox(wanted);
    std::vector<double> orientBall, orientGrid;
    int hullBall = 0, hullGrid = 0;
    for (int r = 0; r < rounds; ++r) {
        // The two models swap places every round, so neither always runs first.
        if (r % 2) {
            orientGrid.push_back(timed([&] { chooseOrientation(grid, 50); }));
            orientBall.push_back(timed([&] { chooseOrientation(ball, 50); }));
        } else {
            orientBall.push_back(timed([&] { chooseOrientation(ball, 50); }));
            orientGrid.push_back(timed([&] { chooseOrientation(grid, 50); }));
        }
    }
    // The hulls are computed again here, outside the timing, only to print their face counts.
    hullBall = int(convexHull(ball).size());
    hullGrid = int(convexHull(grid).size());
    std::printf("auto-orient: sphere %d facets (hull %d faces) median %.0f ms; grid box %d facets "
                "(hull %d faces) median %.0f ms (target 1000)\n",
                ball.size(), hullBall, median(orientBall), grid.size(), hullGrid,
                median(orientGrid));
    // The slower of the two models decides the verdict.
    const double worst = std::max(median(orientBall), median(orientGrid));
    target("Auto-orient, 1M facets",
           QStringLiteral("%1 ms sphere (every corner on the hull), %2 ms box (target 1000 ms)")
               .arg(median(orientBall), 0, 'f', 0)
               .arg(median(orientGrid), 0, 'f', 0),
           worst <= 1000);
    // Missed targets still end with 0; the exit code 2 above is for models that could not be
    // written or read whole.
    return 0;
}
