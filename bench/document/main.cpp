// The document's targets, measured through the main window as a user runs
// it (the plate, its undo stack and the view together, not a bare view):
// memory held after opening and drawing one big model, a change of focus,
// undo of a turn against a frame, and a drag drawn from the coarse mesh
// without a facet written. Contenders are interleaved, order rotated per
// round, ratios as paired medians.
#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUndoStack>

#include <GL/gl.h>

#include <cstdio>
#include <malloc.h>
#include <functional>

#include "benchstats.h"
#include "benchview.h"
#include "mainwindow.h"
#include "modelloader.h"
#include "plate.h"
#include "stlcontainor.h"
#include "support/stlbuilder.h"
#include "triglwidget.h"

using namespace zeltbench;

namespace {

double timeMs(const std::function<void()> &f)
{
    QElapsedTimer t;
    t.start();
    f();
    return t.nsecsElapsed() / 1e6;
}

void target(const QString &what, const QString &figure, bool met)
{
    std::printf("TARGET\t%s\t%s\t%s\n", qPrintable(what), qPrintable(figure),
                met ? "met" : "missed");
}

qint64 rssKb()
{
    return procKb("/proc/self/status", "VmRSS:");
}

// A few frames, the coarse version built, a few more: what a user sees
// once the model has come up.
void settle(MainWindow &w)
{
    TriGLWidget *view = w.view();
    for (int i = 0; i < 3; ++i) {
        frameMs(*view);
        QCoreApplication::processEvents();
    }
    if (!w.plate()->isEmpty()) {
        view->waitForMeshes(600000);
        for (int i = 0; i < 3; ++i) {
            frameMs(*view);
            QCoreApplication::processEvents();
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir work;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, work.path());
    QDir::setCurrent(work.path());
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption repeatsOption(QStringLiteral("repeats"), QStringLiteral("Rounds."),
                                     QStringLiteral("n"), QStringLiteral("7"));
    QCommandLineOption bigOption(QStringLiteral("big"), QStringLiteral("Facets of the big model."),
                                 QStringLiteral("n"), QStringLiteral("1000000"));
    QCommandLineOption memoryOption(QStringLiteral("memory-round"),
                                    QStringLiteral("One memory round, then exit."));
    parser.addOption(repeatsOption);
    parser.addOption(bigOption);
    parser.addOption(memoryOption);
    parser.process(app);
    const int repeats = std::max(3, parser.value(repeatsOption).toInt());
    const int wanted = std::max(1000, parser.value(bigOption).toInt());

    const QString bigFile = work.filePath(QStringLiteral("sphere.stl"));
    const QString cubeFile = work.filePath(QStringLiteral("cube.stl"));
    if (!zelttest::writeFile(bigFile, zelttest::binaryStl(zelttest::sphere(wanted, 60.0f)))
        || !zelttest::writeBoxStl(cubeFile, {0, 0, 0}, {20, 20, 20}))
        return 1;

    MainWindow window;
    window.resize(800, 800);
    if (!showAndWaitExposed(window))
        return 1;
    TriGLWidget *view = window.view();
    view->makeCurrent();
    std::printf("GL renderer: %s\n", reinterpret_cast<const char *>(glGetString(GL_RENDERER)));

    // Memory: the empty window against the window with the model, each
    // after its first frames, in a fresh process each round (the GL driver
    // keeps what a big frame made it take).
    std::vector<double> ownPerFacet, glPerFacet, residentPerFacet, residentBeforeFrames,
        residentTrimmed;
    int facets = 0;
    if (parser.isSet(memoryOption)) {
        settle(window);
        const qint64 empty = rssKb();
        window.loadModelFile(bigFile);
        settle(window);
        const qint64 loaded = rssKb();
        // What of it is memory freed but kept by the C library's heap.
        malloc_trim(0);
        const qint64 trimmed = rssKb();
        const Plate &plate = *window.plate();
        facets = plate.at(0).mesh->facets.size();
        // The facets, and what the view made of them for the GL (the
        // indexed mesh and its coarse version, with their indices).
        const std::size_t gl = view->glBufferBytes();
        const std::size_t own = plate.meshBytes() + gl;
        // The mesh as read without the window, for comparison; read after
        // the window's figures so that what it frees cannot serve the window.
        window.plate()->clear();
        window.undoStack()->clear();
        QCoreApplication::processEvents();
        const qint64 cleared = rssKb();
        qint64 read = 0;
        {
            ModelLoadResult result = ::loadModelFile(bigFile);
            read = rssKb() - cleared;
        }
        std::printf("MEMORY\t%d\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\n", facets, double(own) / facets,
                    double(gl) / facets, (loaded - empty) * 1024.0 / facets, read * 1024.0 / facets,
                    (trimmed - empty) * 1024.0 / facets);
        window.plate()->clear();
        return 0;
    }
    for (int r = 0; r < repeats; ++r) {
        QProcess round;
        round.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--memory-round"), QStringLiteral("--big"), QString::number(wanted)});
        if (!round.waitForFinished(600000) || round.exitCode() != 0)
            return 1;
        QList<QByteArray> f;
        for (const QByteArray &line : round.readAllStandardOutput().split('\n'))
            if (line.startsWith("MEMORY"))
                f = line.trimmed().split('\t');
        if (f.size() < 7)
            return 1;
        facets = f.at(1).toInt();
        ownPerFacet.push_back(f.at(2).toDouble());
        glPerFacet.push_back(f.at(3).toDouble());
        residentPerFacet.push_back(f.value(4).toDouble());
        residentBeforeFrames.push_back(f.value(5).toDouble());
        residentTrimmed.push_back(f.value(6).toDouble());
    }
    std::printf("model: %d facets\n", facets);
    std::printf("held after opening and drawing: %.1f B per facet of the program's own "
                "(facets, coarse mesh, indices), %.1f B of it in GL buffers; resident growth "
                "%.1f B per facet (the mesh as read, without the window: %.1f B; after "
                "malloc_trim: %.1f B)\n",
                median(ownPerFacet), median(glPerFacet), median(residentPerFacet),
                median(residentBeforeFrames), median(residentTrimmed));

    // Focus: the big model (turned, so that nothing but its placement
    // differs from its mesh) and a cube, selected in turn.
    window.loadModelFile(bigFile);
    window.plate()->setSelection(window.plate()->ids());
    window.applyTypedEdit(0, QVector3D(30, 0, 45));
    window.addModelFile(cubeFile);
    settle(window);
    Plate &plate = *window.plate();
    const int bigId = plate.at(0).id();
    const int cubeId = plate.at(1).id();
    std::vector<double> focus, frame, undoTurn;
    for (int r = 0; r < repeats; ++r) {
        for (int k : roundOrder(3, r)) {
            if (k == 0) {
                focus.push_back(timeMs([&] { plate.setSelection({bigId}); }));
                focus.push_back(timeMs([&] { plate.setSelection({cubeId}); }));
            } else if (k == 1) {
                frame.push_back(frameMs(*view));
            } else {
                // A turn of the big model, then its undo timed; redone for
                // the next round.
                plate.setSelection({bigId});
                window.applyTypedEdit(0, QVector3D(0, 0, 10));
                undoTurn.push_back(timeMs([&] { window.undoStack()->undo(); }));
            }
        }
    }
    std::vector<double> focusPairs, undoPairs;
    for (size_t i = 0; i < frame.size(); ++i) {
        undoPairs.push_back(undoTurn[i] / frame[i]);
        focusPairs.push_back(std::max(focus[2 * i], focus[2 * i + 1]));
    }
    std::printf("focus change with a turned %d-facet model: median %.4f ms (worst of each pair)\n",
                facets, median(focusPairs));
    std::printf("undo of a turn: median %.4f ms; frame of the plate %.1f ms\n", median(undoTurn),
                median(frame));

    // A drag of the big model: every frame from the coarse mesh, its
    // facets never written.
    window.findChild<QAction *>(QStringLiteral("actionTranslate"))->trigger();
    plate.setSelection({bigId});
    const PlacedModel &big = *plate.find(bigId);
    const Facet *memory = big.mesh->facets.constData();
    const QVector3D centre = (big.worldMin() + big.worldMax()) * 0.5f;
    const QVector3D ndc = view->viewProjection().map(centre);
    QPoint at(int((ndc.x() + 1) / 2 * view->width()), int((1 - ndc.y()) / 2 * view->height()));
    QMouseEvent press(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &press);
    int coarseFrames = 0;
    const int dragFrames = 10;
    for (int i = 0; i < dragFrames; ++i) {
        at += QPoint(3, 1);
        QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &move);
        frameMs(*view);
        coarseFrames += view->coarseFrameShown() ? 1 : 0;
    }
    QMouseEvent release(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(view, &release);
    const bool untouched = plate.find(bigId)->mesh->facets.constData() == memory
        && view->container.facets.sharesWith(plate.find(bigId)->mesh->facets);
    std::printf("drag of the %d-facet model: %d of %d frames from the coarse mesh; facets %s\n",
                facets, coarseFrames, dragFrames, untouched ? "not written" : "copied");

    std::printf("\nTargets:\n");
    target(QStringLiteral("held after opening and drawing 1M facets: at most 60 B per facet of "
                          "the program's own"),
           QString::number(median(ownPerFacet), 'f', 1) + QStringLiteral(" B"),
           median(ownPerFacet) <= 60);
    target(QStringLiteral("resident growth of the whole process for 1M facets: at most 140 B per "
                          "facet"),
           QString::number(median(residentPerFacet), 'f', 1) + QStringLiteral(" B"),
           median(residentPerFacet) <= 140);
    target(QStringLiteral("focus change of a 1M-facet model at most 1 ms"),
           QString::number(median(focusPairs), 'f', 4) + QStringLiteral(" ms"),
           median(focusPairs) <= 1.0);
    target(QStringLiteral("undo of a turn of a 1M-facet model at most one frame"),
           QString::number(median(undoPairs), 'f', 4) + QLatin1Char('x'), median(undoPairs) <= 1.0);
    target(QStringLiteral("drag of a 1M-facet model: every frame coarse, no facet written"),
           QStringLiteral("%1 of %2 frames coarse, %3")
               .arg(coarseFrames)
               .arg(dragFrames)
               .arg(untouched ? QStringLiteral("not written") : QStringLiteral("copied")),
           coarseFrames == dragFrames && untouched);
    window.plate()->clear();
    return 0;
}
