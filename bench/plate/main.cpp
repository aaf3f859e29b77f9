// The plate's targets, contenders interleaved and compared as paired
// medians: arrange on footprints (not facets), instances sharing one mesh,
// undo without mesh copies, frames of many instances against one big mesh,
// and picking against a frame.
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QStandardPaths>
#include <QWindow>

#include <GL/gl.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "benchstats.h"
#include "benchview.h"
#include "plate.h"
#include "plateedit.h"
#include "support/facets.h"
#include "triglwidget.h"

using namespace zeltbench;

namespace {

// Measures what plate operations cost when models share a mesh: arranging, resident memory, undo,
// drawing and picking. The order of the sections matters. The memory baseline is read before any
// mesh is built, the big mesh made next is used again for arranging, memory and frames, and the
// worst undo time is kept until the frame time it is judged by is known. Failing to show the
// window ends the run with 1 before any target is printed; a missed target does not change the
// exit code.
PlateMeshPtr sphereMesh(int facets, float radius)
{
    return PlateMesh::make(makeFacets(zelttest::sphere(facets, radius)));
}

// All copies are made from the same mesh pointer and go in with a single insert.
void fill(Plate &plate, const PlateMeshPtr &mesh, int copies)
{
    QVector<PlacedModel> models;
    for (int i = 0; i < copies; ++i)
        models.append(plate.makeModel(mesh, QStringLiteral("m"), QString()));
    plate.insert(models, {});
}

double timeMs(const std::function<void()> &f)
{
    QElapsedTimer t;
    t.start();
    f();
    return t.nsecsElapsed() / 1e6;
}

// The caller decides met; the figure is only text and is not compared here.
void target(const QString &what, const QString &figure, bool met)
{
    std::printf("TARGET\t%s\t%s\t%s\n", qPrintable(what), qPrintable(figure),
                met ? "met" : "missed");
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Moves Qt's standard paths to test locations, away from the user's own settings and data.
    QStandardPaths::setTestModeEnabled(true);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption repeatsOption(QStringLiteral("repeats"), QStringLiteral("Rounds."),
                                     QStringLiteral("n"), QStringLiteral("7"));
    QCommandLineOption bigOption(QStringLiteral("big"), QStringLiteral("Facets of the big mesh."),
                                 QStringLiteral("n"), QStringLiteral("1000000"));
    parser.addOption(repeatsOption);
    parser.addOption(bigOption);
    parser.process(app);
    // Text that is no number reads as 0, so it ends up as one round here and as 1000 facets below.
    const int repeats = std::max(1, parser.value(repeatsOption).toInt());
    const int big = std::max(1000, parser.value(bigOption).toInt());

    // Read once Qt is up but before any mesh exists, so the later readings, less this one, hold
    // the meshes and not the start of the program.
    const qint64 rssStart = procKb("/proc/self/status", "VmRSS:");
    const PlateMeshPtr bigMesh = sphereMesh(big, 10.0f);
    const PlateMeshPtr smallMesh = sphereMesh(1000, 10.0f);
    const PlateMeshPtr tenK = sphereMesh(10000, 8.0f);
    std::printf("meshes: %d, %d and %d facets; %d rounds\n", bigMesh->facets.size(),
                smallMesh->facets.size(), tenK->facets.size(), repeats);

    // Arrange of 100 models of a few hundred facets, each of its own size.
    Plate hundred;
    // Each model gets a mesh of its own, with the radius running from 3 to 9 and starting again
    // every seven models: model 13 has radius 3 + 6 = 9.
    for (int i = 0; i < 100; ++i)
        fill(hundred, sphereMesh(300, 3.0f + float(i % 7)), 1);
    std::vector<double> arrange100;
    // Arrange 20 copies of the big mesh against 20 of the small one.
    Plate bigPlate, smallPlate;
    // Both meshes have radius 10, so the two plates differ in facet count and hardly in footprint.
    fill(bigPlate, bigMesh, 20);
    fill(smallPlate, smallMesh, 20);
    std::vector<double> arrangeBig, arrangeSmall;
    for (int r = 0; r < repeats; ++r) {
        for (int k : roundOrder(3, r)) {
            // The 20-model arranges take microseconds: timed in batches.
            if (k == 0)
                arrange100.push_back(timeMs([&] { hundred.arranged(5.0); }));
            else if (k == 1)
                arrangeBig.push_back(timeMs([&] {
                                         // The spacing grows from 5.000 to 5.499 over the batch,
                                         // so no two of its calls ask for the same layout. The
                                         // small plate goes through the same spacings, and both
                                         // totals are divided by the 500 calls.
                                         for (int i = 0; i < 500; ++i)
                                             bigPlate.arranged(5.0 + i * 1e-3);
                                     })
                                     / 500);
            else
                arrangeSmall.push_back(timeMs([&] {
                                           for (int i = 0; i < 500; ++i)
                                               smallPlate.arranged(5.0 + i * 1e-3);
                                       })
                                       / 500);
        }
    }
    const double arrangeRatio = pairedRatio(arrangeBig, arrangeSmall);
    std::printf("arrange 100 models: median %.2f ms; 20 x %d facets %.3f ms, 20 x %d facets "
                "%.3f ms\n",
                median(arrange100), bigMesh->facets.size(), median(arrangeBig),
                smallMesh->facets.size(), median(arrangeSmall));

    // Memory of 50 copies against one, each built afresh on the one mesh.
    std::vector<double> memRatio;
    // At most three rounds, however many were asked for.
    for (int r = 0; r < std::min(repeats, 3); ++r) {
        const qint64 base = procKb("/proc/self/status", "VmRSS:") - rssStart;
        // Both are growth in kB since the start, so 200,000 for one copy and 200,400 for fifty
        // give 1.002. A growth of zero or less for one copy gives 0 instead of a division.
        qint64 one = 0, fifty = 0;
        {
            // Each plate has its own block, so the first is gone before the second is filled.
            Plate p;
            fill(p, bigMesh, 1);
            one = procKb("/proc/self/status", "VmRSS:") - rssStart;
        }
        {
            Plate p;
            fill(p, bigMesh, 50);
            fifty = procKb("/proc/self/status", "VmRSS:") - rssStart;
        }
        // The mesh itself is part of both: it was read for the one model.
        memRatio.push_back(one > 0 ? double(fifty) / double(one) : 0);
        Q_UNUSED(base)
    }
    std::printf("resident: 50 copies / 1 copy of %d facets: %.4fx\n", bigMesh->facets.size(),
                median(memRatio));

    // Undo on a plate of 5 M facets (five meshes of `big`): every step kind.
    Plate five;
    // Five separate meshes with radii 10 to 14, so nothing is shared between these models.
    for (int i = 0; i < 5; ++i)
        fill(five, sphereMesh(big, 10.0f + i), 1);
    // arranged() only hands back placements; they take effect through setPlacements.
    five.setPlacements(five.arranged(5.0).placements);
    std::vector<double> undoMs;
    const QVector<int> first {five.at(0).id()};
    std::vector<std::unique_ptr<PlateEdit>> edits;
    // All four edits are built here from the same state of the plate, before any of them is
    // applied. Each must therefore be undone fully before the next one runs.
    edits.emplace_back(
        PlacementEdit::fromPlate(five, QStringLiteral("rotate"), five.rotated(first, 30, 0, 0)));
    edits.emplace_back(
        PlacementEdit::fromPlate(five, QStringLiteral("arrange"), five.arranged(12.0).placements));
    edits.emplace_back(
        new InsertEdit(QStringLiteral("duplicate"), makeCopies(five, first, 3, 5.0, nullptr)));
    edits.emplace_back(new InsertEdit(QStringLiteral("delete"), five, five.ids()));
    double worstUndo = 0;
    for (auto &edit : edits) {
        // The edit is applied first so that there is something to undo. Each round then times the
        // undo alone and applies the edit again untimed.
        edit->redo(five);
        std::vector<double> t;
        for (int r = 0; r < repeats; ++r) {
            t.push_back(timeMs([&] { edit->undo(five); }));
            edit->redo(five);
        }
        // The loop ends with the edit applied, so this brings back the state the next edit was
        // built from.
        edit->undo(five);
        std::printf("undo %-10s median %.4f ms\n", qPrintable(edit->text()), median(t));
        // The slowest kind of step counts, by its median and not by its single worst run.
        worstUndo = std::max(worstUndo, median(t));
    }
    // Frames: 100 instances of 10 k facets against one mesh of `big`.
    TriGLWidget view;
    // The fixed size keeps the pixel count equal for all frames and puts the picking point below,
    // 400 by 300, in the middle of the view.
    view.resize(800, 600);
    if (!showAndWaitExposed(view))
        return 1;
    // glGetString needs a current context.
    view.makeCurrent();
    std::printf("GL renderer: %s\n", reinterpret_cast<const char *>(glGetString(GL_RENDERER)));
    Plate copies, single;
    fill(copies, tenK, 100);
    copies.setPlacements(copies.arranged(1.0).placements);
    fill(single, bigMesh, 1);
    std::vector<double> copiesFrame, singleFrame, pick;
    for (int r = 0; r < repeats; ++r) {
        // The view turns 7 degrees further each round, 21 in round 3, and all three contenders of
        // a round share the angle, so their ratios compare like with like.
        view.setRotation(view.xRot, float((r * 7) % 360));
        for (int k : roundOrder(3, r)) {
            if (k == 0) {
                view.setPlate(&copies);
                copiesFrame.push_back(frameMs(view));
            } else if (k == 1) {
                view.setPlate(&single);
                singleFrame.push_back(frameMs(view));
            } else {
                // The plate is set before the timing starts, and it is the one whose frame the
                // pick is divided by.
                view.setPlate(&copies);
                pick.push_back(timeMs([&] { view.modelAt(QPoint(400, 300)); }));
            }
        }
    }
    const double frameRatio = pairedRatio(copiesFrame, singleFrame);
    const double pickRatio = pairedRatio(pick, copiesFrame);
    std::printf("frame: 100 x %d facets %.1f ms, 1 x %d facets %.1f ms; picking among the 100 "
                "%.3f ms\n",
                tenK->facets.size(), median(copiesFrame), bigMesh->facets.size(),
                median(singleFrame), median(pick));

    std::printf("\nTargets:\n");
    target(QStringLiteral("arrange of 100 models at most 200 ms"),
           QString::number(median(arrange100), 'f', 2) + QStringLiteral(" ms"),
           median(arrange100) <= 200);
    target(QStringLiteral("arrange 20 x 1M facets at most 1.1x 20 x 1k"),
           QString::number(arrangeRatio, 'f', 3) + QLatin1Char('x'), arrangeRatio <= 1.1);
    target(QStringLiteral("50 copies of 1M facets at most 1.1x the memory of one"),
           QString::number(median(memRatio), 'f', 4) + QLatin1Char('x'), median(memRatio) <= 1.1);
    target(QStringLiteral("frame of 100 x 10k at most 1.1x a frame of 1 x 1M"),
           QString::number(frameRatio, 'f', 3) + QLatin1Char('x'), frameRatio <= 1.1);
    target(QStringLiteral("picking at most 0.1x a frame"),
           QString::number(pickRatio, 'f', 4) + QLatin1Char('x'), pickRatio <= 0.1);
    // Undo and frames were measured in separate loops, so medians are compared here instead of
    // paired rounds. An undo of 0.05 ms against a frame of 20 ms gives 0.0025, hence the five
    // decimals.
    target(QStringLiteral("undo of any step (5M facets) at most one frame of 1M"),
           QString::number(worstUndo / median(singleFrame), 'f', 5) + QLatin1Char('x'),
           worstUndo <= median(singleFrame));
    // The plates were declared after the view and are destroyed before it, so the view must let go
    // of its pointer first.
    view.setPlate(nullptr);
    return 0;
}
