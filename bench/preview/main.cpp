// The G-code preview against its anchors, side by side in one run:
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" bench_preview [--runs N] [--frames N] [--facets N]
//
// Per model (the samples and a generated sphere of about a million facets):
// the engine slicing it (CuraEngine_ZELT.exe, wall time of the process), the
// preview reading that G-code and building its drawing data (in process),
// and `cat` of the same file to /dev/null (wall time of the process). The
// three take turns, the order rotating per repeat; ratios are medians of the
// per-repeat ratios. Memory is the toolpath's bytes held per extrusion
// segment. Then frames of the view: the sphere model itself against the
// whole toolpath of its G-code (all layers, travel hidden), alternating
// frame by frame; each frame is updateGL() plus glFinish().
//
// Targets: read + build <= 0.25 x engine and <= 10 x cat; <= 32 bytes per
// extrusion segment; toolpath frame <= model frame. Exit code 1 when one is
// missed.

#include "benchprocess.h"
#include "support/enginearguments.h"
#include "support/facets.h"
#include "toolpathdrawing.h"
#include "triglwidget.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWindow>
#include <QtMath>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using namespace zeltbench;

double runProcess(const QString &program, const QStringList &args)
{
    return timeProcess(program, args).wall;
}

QStringList engineArguments(const QString &gcode)
{
    zelttest::EngineLine line;
    line.output = gcode;
    return zelttest::engineArguments(line);
}

void timeFrame(TriGLWidget &view, const std::function<void()> &before, std::vector<double> &wall)
{
    before();
    view.makeCurrent();
    glFinish();
    QElapsedTimer timer;
    timer.start();
    view.updateGL();
    view.makeCurrent();
    glFinish();
    wall.push_back(timer.nsecsElapsed() / 1e6);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true); // never read a user's machine type
    QCoreApplication::setOrganizationName(QStringLiteral("Norvane"));
    QCoreApplication::setApplicationName(QStringLiteral("ZELT-bench"));

    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Repeats per model."),
                                  QStringLiteral("n"), QStringLiteral("3"));
    QCommandLineOption framesOption(QStringLiteral("frames"), QStringLiteral("Frames per side."),
                                    QStringLiteral("n"), QStringLiteral("10"));
    QCommandLineOption facetsOption(QStringLiteral("facets"), QStringLiteral("Sphere size."),
                                    QStringLiteral("n"), QStringLiteral("1000000"));
    parser.addOption(runsOption);
    parser.addOption(framesOption);
    parser.addOption(facetsOption);
    parser.process(app);
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const int frames = std::max(1, parser.value(framesOption).toInt());
    const int wanted = std::max(12, parser.value(facetsOption).toInt());

    QTemporaryDir work;
    QDir::setCurrent(work.path());
    QStringList models = prepareEngineFolder(QStringLiteral(ZELT_SOURCE_DIR));
    const QString wrapper = QStringLiteral(ZELT_BINARY_DIR "/tools/CuraEngine_ZELT.exe");
    const QVector<zelttest::Triangle> sphere = zelttest::sphere(wanted, 30.0f);
    const QVector<Facet> big = makeFacets(sphere);
    const QString bigPath = work.filePath(QStringLiteral("sphere.stl"));
    if (!zelttest::writeFile(bigPath, zelttest::binaryStl(sphere))) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(bigPath));
        return 2;
    }
    models << bigPath;

    std::printf("runs per model: %d; engine and cat are wall times of the process\n", runs);
    std::printf("%-28s %9s %9s %9s %10s %9s %9s %9s %9s %7s\n", "model", "facets", "MB", "segments",
                "engine ms", "read ms", "cat ms", "read/eng", "read/cat", "B/seg");
    bool met = true;
    StlContainor none;
    const QString gcode = work.filePath(QStringLiteral("out.gcode"));
    for (const QString &model : models) {
        QFile::remove(QStringLiteral("model/temp.stl"));
        QFile::copy(model, QStringLiteral("model/temp.stl"));
        std::vector<double> engine, read, cat, readEngine, readCat;
        ToolpathDrawing drawing;
        runProcess(wrapper, engineArguments(gcode)); // warms the caches
        for (int i = 0; i < runs; ++i) {
            double e = 0, r = 0, c = 0;
            const std::function<void()> steps[3] = {
                [&] { e = runProcess(wrapper, engineArguments(gcode)); },
                [&] {
                    QElapsedTimer timer;
                    timer.start();
                    GcodeReader reader;
                    reader.readFile(gcode);
                    drawing.setToolpath(std::move(reader), none);
                    r = timer.nsecsElapsed() / 1e6;
                },
                [&] { c = runProcess(QStringLiteral("cat"), {gcode}); },
            };
            for (int k : roundOrder(3, i))
                steps[k]();
            engine.push_back(e);
            read.push_back(r);
            cat.push_back(c);
            readEngine.push_back(r / e);
            readCat.push_back(r / c);
        }
        const double perSegment = double(drawing.memoryBytes())
            / double(std::max<qint64>(1, drawing.extrusionSegments()));
        const double re = median(readEngine), rc = median(readCat);
        const bool ok = re <= 0.25 && rc <= 10 && perSegment <= 32;
        met = met && ok;
        std::printf("%-28s %9d %9.1f %9lld %10.1f %9.1f %9.1f %9.3f %9.2f %7.1f%s\n",
                    qPrintable(QFileInfo(model).fileName()),
                    int((QFileInfo(model).size() - 84) / 50), QFileInfo(gcode).size() / 1e6,
                    drawing.extrusionSegments(), median(engine), median(read), median(cat), re, rc,
                    perSegment, ok ? "" : "  MISSED");
    }

    TriGLWidget view;
    view.resize(800, 600);
    view.show();
    QElapsedTimer waited;
    waited.start();
    while (!(view.windowHandle() && view.windowHandle()->isExposed()) && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!view.windowHandle() || !view.windowHandle()->isExposed()) {
        std::fprintf(stderr, "the view did not appear (no display?)\n");
        return 1;
    }
    view.makeCurrent();
    std::printf("\nGL renderer: %s; view 800 x 600; %d frames per side\n",
                reinterpret_cast<const char *>(glGetString(GL_RENDERER)), frames);
    // The sphere's G-code is the last one written.
    view.container.facets = big;
    GcodeReader reader;
    reader.readFile(gcode);
    view.toolpath.setToolpath(std::move(reader), view.container);
    std::vector<double> modelFrames, toolpathFrames;
    const auto showModel = [&] { view.previewShown = false; };
    const auto showToolpath = [&] { view.previewShown = true; };
    timeFrame(view, showModel, modelFrames);
    timeFrame(view, showToolpath, toolpathFrames);
    modelFrames.clear();
    toolpathFrames.clear();
    for (int i = 0; i < frames; ++i) {
        if (i % 2) {
            timeFrame(view, showToolpath, toolpathFrames);
            timeFrame(view, showModel, modelFrames);
        } else {
            timeFrame(view, showModel, modelFrames);
            timeFrame(view, showToolpath, toolpathFrames);
        }
    }
    const double modelMs = median(modelFrames), toolpathMs = median(toolpathFrames);
    // An empty toolpath would have drawn the model in its place.
    const bool framesOk = toolpathMs <= modelMs && !view.toolpath.isEmpty();
    met = met && framesOk;
    std::printf("frame, model of %d facets        median %8.1f ms\n", big.size(), modelMs);
    std::printf("frame, toolpath of %lld segments median %8.1f ms (%d layers)\n",
                view.toolpath.extrusionSegments(), toolpathMs, view.toolpath.layerCount());
    std::printf("frame ratio %.3f%s\n", toolpathMs / modelMs, framesOk ? "" : "  MISSED");
    std::printf("all targets %s\n", met ? "met" : "MISSED");
    return met ? 0 : 1;
}
