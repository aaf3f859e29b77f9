// The mesh commands at a million facets, each against its anchor where the
// target names one: the check against loading the same binary STL, the
// repair against admesh's own open and repair of the same file. Contenders
// run interleaved, their order rotated each round; ratios are paired
// medians.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <admesh/stl.h>

#include <cstdio>
#include <functional>

#include "benchstats.h"
#include "meshcommands.h"
#include "meshrepair.h"
#include "meshsimplify.h"
#include "modelloader.h"
#include "support/meshfaults.h"

using namespace zeltbench;
using namespace zelttest;

namespace {

// Times mesh commands on a generated sphere and on a damaged copy, both written as binary STL to a
// temporary folder. The first loop measures load, check and the two repairs from those files; the
// second gives split, cut, simplify and cut to fit a plate of their own in each round. Each
// contender adds one sample in milliseconds per round, so equal indexes belong to the same round,
// which the paired ratios rely on. The limits are judged at the end and printed as TARGET lines; a
// missed one leaves the exit code at 0.
double timed(const std::function<void()> &work)
{
    QElapsedTimer t;
    t.start();
    work();
    return double(t.nsecsElapsed()) / 1e6;
}

// Prints one tab-separated line. The caller judges the limit, so a limit lives both in the text
// and in the condition passed as met, and the two must be changed together.
void target(const char *what, const QString &figure, bool met)
{
    std::printf("TARGET\t%s\t%s\t%s\n", what, qPrintable(figure), met ? "met" : "missed");
}

// Only the three corners are carried over; the fields after them are written as zero.
bool writeStl(const QString &path, const FacetArray &facets)
{
    QVector<Triangle> t;
    t.reserve(facets.size());
    for (const Facet &f : facets)
        t.append(Triangle {f.vertices[0], f.vertices[1], f.vertices[2], QVector3D(), 0});
    return writeFile(path, binaryStl(t));
}

// Takes the first object of the file only. A failed load gives an empty array and no message, and
// front() is reached only after ok().
FacetArray loadFacets(const QString &path)
{
    ModelLoadResult r = loadModelFile(path);
    return r.ok() ? std::move(r.objects.front().facets) : FacetArray();
}

// The facets come by value and are moved into the mesh, so the caller keeps its own array for the
// next round. The braces copy m into the plate, so its id is still the one makeModel gave.
int addModel(Plate &plate, FacetArray facets)
{
    PlacedModel m
        = plate.makeModel(PlateMesh::make(std::move(facets)), QStringLiteral("m"), QString());
    plate.insert({m}, {plate.count()});
    return m.id();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 5;
    const QStringList args = app.arguments();
    const int at = args.indexOf(QStringLiteral("--rounds"));
    // Index 0 is the program itself, and the option counts only when a value follows it. Text that
    // is no number reads as 0 and is raised to 3 rounds.
    if (at > 0 && at + 1 < args.size())
        rounds = std::max(3, args.at(at + 1).toInt());
    QTemporaryDir dir;

    // A sphere of a million facets, 100 mm across, closed.
    const FacetArray sphere = makeSphere(500, 1000, 50);
    const QString soundPath = dir.filePath(QStringLiteral("sphere.stl"));
    // The same with 100 holes (a facet taken out in each) and every tenth
    // facet turned over.
    QVector<int> drop;
    // The step is a 101st of the mesh, so the start offset of 3001 still leaves the last index
    // inside it: with 1,000,000 facets the step is 9900 and the last index 3001 + 99 * 9900 =
    // 983101. This holds for meshes above about 151,600 facets.
    for (int i = 0; i < 100; ++i)
        drop << 3001 + i * (sphere.size() / 101);
    // The facets are taken out first, so the ones to turn are counted on the mesh that already has
    // its holes.
    const FacetArray broken = withTurned(withoutFacets(sphere.toVector(), drop), 10, 7);
    const QString brokenPath = dir.filePath(QStringLiteral("broken.stl"));
    if (!writeStl(soundPath, sphere) || !writeStl(brokenPath, broken)) {
        std::fprintf(stderr, "cannot write the models\n");
        return 1;
    }
    // Holes and flipped facets are counted by checkMesh, not taken from the numbers used above, so
    // this line shows what the check finds in the damage.
    std::printf("model: sphere of %d facets; broken copy %d facets, %d holes, %d flipped\n",
                sphere.size(), broken.size(), checkMesh(broken).holes,
                checkMesh(broken).flippedFacets);

    // Check against load.
    std::vector<double> load, check, ours, admesh, oursRepairOnly, admeshRepairOnly;
    // Once a round leaves the mesh open this stays false, whatever later rounds give.
    bool closedAfter = true;
    // Loaded once outside the timing, so the check's samples hold no load time.
    const FacetArray loaded = loadFacets(soundPath);
    for (int round = 0; round < rounds; ++round) {
        for (int c : roundOrder(4, round)) {
            if (c == 0)
                load.push_back(timed([&] { loadFacets(soundPath); }));
            if (c == 1)
                check.push_back(timed([&] { checkMesh(loaded); }));
            if (c == 2) {
                // Filled by the inner timing while the outer one runs: if the outer takes 500 ms
                // and the inner 300 ms, the other 200 ms are loading and clean-up. It is declared
                // out here so that it can be stored after the outer timing ends.
                double repairOnly = 0;
                ours.push_back(timed([&] {
                    // The arrays live inside the outer lambda, so freeing them counts in the whole
                    // figure, as stl_close does for admesh.
                    const FacetArray in = loadFacets(brokenPath);
                    FacetArray out;
                    RepairReport report;
                    repairOnly = timed([&] { repairMesh(in, &out, &report); });
                    closedAfter = closedAfter && report.after.closed();
                }));
                oursRepairOnly.push_back(repairOnly);
            }
            if (c == 3) {
                double repairOnly = 0;
                admesh.push_back(timed([&] {
                    stl_file stl;
                    QByteArray name = brokenPath.toLocal8Bit();
                    stl_open(&stl, name.data());
                    // Tolerance and increment are left for admesh to choose, with two iterations
                    // of nearby matching and its printing off.
                    repairOnly = timed(
                        [&] { stl_repair(&stl, 1, 1, 0, 0.f, 0, 0.f, 1, 2, 1, 1, 1, 1, 0, 0); });
                    stl_close(&stl);
                }));
                admeshRepairOnly.push_back(repairOnly);
            }
        }
    }
    // The first argument is divided by the second, so a check of 200 ms against a load of 500 ms
    // gives 0.4. A median of ratios may differ slightly from the ratio of the two medians printed
    // beside it.
    const double checkRatio = pairedRatio(check, load);
    const double repairRatio = pairedRatio(ours, admesh);
    std::printf("\ncheck %.1f ms, load %.1f ms (medians), check / load %.3f\n", median(check),
                median(load), checkRatio);
    std::printf("repair from the file: ours %.1f ms, admesh %.1f ms, ratio %.3f; repair alone: "
                "ours %.1f ms, admesh %.1f ms, ratio %.3f\n",
                median(ours), median(admesh), repairRatio, median(oursRepairOnly),
                median(admeshRepairOnly), pairedRatio(oursRepairOnly, admeshRepairOnly));

    // The plate commands, each on a fresh plate.
    std::vector<double> split, cut, simplify, fit;
    double deviation = 0;
    int parts = 0;
    bool fits = true;
    FacetArray eight;
    {
        // Eight spheres 20 mm across stand on a grid of four by two with 25 mm between centres,
        // which leaves 5 mm of air so that no two shells touch. Sphere 6, for one, is moved by 50
        // mm in x and 25 mm in y.
        const FacetArray small = makeSphere(250, 250, 10);
        for (int i = 0; i < 8; ++i)
            for (Facet f : small) {
                // f is a copy, so the small sphere keeps its place for the next shell.
                for (QVector3D &v : f.vertices)
                    v += QVector3D(float(i % 4) * 25, float(i / 4) * 25, 0);
                eight.append(f);
            }
    }
    const BuildVolume t5 = BuildVolume::forMachine(2);
    for (int round = 0; round < rounds; ++round) {
        for (int c : roundOrder(4, round)) {
            Plate plate;
            plate.setBuildVolume(t5);
            if (c == 0) {
                const int id = addModel(plate, eight);
                // Both working out the edit and applying it with redo are in the figure; filling
                // the plate is not.
                split.push_back(timed([&] { splitModels(plate, {id}).edit->redo(plate); }));
            }
            if (c == 1) {
                const int id = addModel(plate, sphere);
                CutRequest request;
                request.position = 37;
                cut.push_back(timed([&] { cutModels(plate, {id}, request).edit->redo(plate); }));
            }
            if (c == 2) {
                const int id = addModel(plate, sphere);
                simplify.push_back(timed([&] {
                    FacetArray out;
                    SimplifyReport report;
                    // Runs on the bare facets and makes no plate edit, so the figure holds the
                    // simplifying alone. The deviation kept is the last round's.
                    simplifyMesh(plate.find(id)->mesh->facets, 0.1, 0, &out, &report);
                    deviation = report.deviation;
                }));
            }
            if (c == 3) {
                // Twice the T5 in each axis: 360 x 320 x 320 mm.
                const int id = addModel(plate, sphere);
                plate.setPlacements(plate.scaled({id}, QVector3D(3.6f, 3.2f, 3.2f)));
                fit.push_back(timed([&] { cutToFit(plate, {id}, 3).edit->redo(plate); }));
                parts = plate.count();
                for (const PlacedModel &m : plate.models()) {
                    // A part must leave 6 mm of the width and depth free but may use the full
                    // height. On a plate 180 mm wide, half of the 360 mm above, it may be up to
                    // 174 mm wide. One part too large in any round makes fits false for good.
                    const QVector3D s = m.worldMax() - m.worldMin();
                    fits = fits && s.x() + 6 <= t5.width() && s.y() + 6 <= t5.depth()
                        && s.z() <= t5.height;
                }
            }
        }
    }
    std::printf("\nsplit of 8 shells, %d facets: %.1f ms\ncut of %d facets: %.1f ms\n"
                "simplify to 10 %%: %.1f ms, largest deviation %.3f mm (%.3f %% of the diagonal)\n"
                "cut to fit, twice the T5: %.1f ms, %d parts, %s\n",
                eight.size(), median(split), sphere.size(), median(cut), median(simplify),
                deviation, 100 * deviation / (100 * std::sqrt(3.0)), median(fit), parts,
                fits ? "each fits" : "a part does not fit");

    std::printf("\n");
    target("check of 1M facets at most 0.5x its binary STL load",
           QStringLiteral("%1x (%2 ms against %3 ms)")
               .arg(checkRatio, 0, 'f', 3)
               .arg(median(check), 0, 'f', 1)
               .arg(median(load), 0, 'f', 1),
           checkRatio <= 0.5);
    target("repair of 1M facets (100 holes, 10 % flipped) at most 1.2x admesh, closed",
           QStringLiteral("%1x (%2 ms against %3 ms), %4")
               .arg(repairRatio, 0, 'f', 3)
               .arg(median(ours), 0, 'f', 1)
               .arg(median(admesh), 0, 'f', 1)
               .arg(closedAfter ? QStringLiteral("closed") : QStringLiteral("not closed")),
           repairRatio <= 1.2 && closedAfter);
    target("split of 1M facets at most 1 s", QStringLiteral("%1 ms").arg(median(split), 0, 'f', 1),
           median(split) <= 1000);
    target("cut of 1M facets at most 1 s", QStringLiteral("%1 ms").arg(median(cut), 0, 'f', 1),
           median(cut) <= 1000);
    // The diagonal is that of the cube around the 100 mm sphere, 100 * sqrt(3) or about 173.2 mm,
    // so the limit of 0.5 % is about 0.866 mm.
    target("simplify of 1M facets to 10 % at most 1 s, deviation at most 0.5 % of the diagonal",
           QStringLiteral("%1 ms, %2 %")
               .arg(median(simplify), 0, 'f', 1)
               .arg(100 * deviation / (100 * std::sqrt(3.0)), 0, 'f', 3),
           median(simplify) <= 1000 && deviation <= 0.005 * 100 * std::sqrt(3.0));
    target("cut to fit of 1M facets, twice the T5, at most 3 s",
           QStringLiteral("%1 ms, %2 parts").arg(median(fit), 0, 'f', 1).arg(parts),
           median(fit) <= 3000 && fits);
    return 0;
}
