// The G-code preview against its anchors, side by side in one run:
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" bench_preview [--runs N] [--frames N]
//       [--facets N] [--segments N] [--samples]
//
// 1. Per model (with --samples the three samples, always a generated sphere
//    of about a million facets): the engine slicing it (CuraEngine_ZELT.exe,
//    wall time of the process), the preview reading that G-code and building
//    its drawing data (in process), and `cat` of the same file to /dev/null
//    (wall time of the process), in turns with the order rotating per
//    repeat; ratios are medians of the per-repeat ratios. Memory is the
//    toolpath's bytes held per extrusion segment before it is drawn.
// 2. Large files: the sphere's engine G-code and a generated one of about
//    100 MB and 5 M extruding segments: read + build against cat, paired.
// 3. In the main window, per large file: from the open command to the first
//    drawn frame, the longest time the event loop did not turn meanwhile
//    (a 1 ms timer's gaps), and the resident memory held after the first
//    frame above the empty window, per extrusion segment.
// 4. Frames of the view: the sphere model itself against the whole toolpath
//    of each large file (all layers, travel hidden), alternating frame by
//    frame; each frame is updateGL() plus glFinish().
//
// 5. Per large file in the window: a switch of view, a step of the layer
//    slider and one of the tool-head slider, each against a plain frame of
//    the same toolpath, in turns with the order rotating.
//
// Targets (TARGET lines): samples read + build <= 0.25 x engine, <= 10 x
// cat, <= 32 bytes per segment; 100 MB read + build <= 6 x cat; command to
// first frame <= 1.5 s; event loop never still > 50 ms, the first frame
// included; <= 24 bytes per segment after the first frame with every view's
// data kept; a switch of view within one frame, a slider step at most one
// frame beyond its own; toolpath frame <= model frame. Exit code 1 when one
// is missed.

#include "benchprocess.h"
#include "benchview.h"
#include "gcodepreview.h"
#include "mainwindow.h"
#include "modelfileio.h"
#include "support/enginearguments.h"
#include "support/facets.h"
#include "support/gcodebuilder.h"
#include "toolpathdrawing.h"
#include "triglwidget.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtMath>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <functional>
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

// What the preview's worker does with a file: read it and build the
// drawing data.
ToolpathDrawing::Prepared readAndBuild(const QString &path)
{
    QFile file;
    QString error;
    GcodeReader reader;
    if (!openModelForReading(path, &file, &error) || !reader.readOpenFile(&file, &error)) {
        std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(path), qPrintable(error));
        std::exit(2);
    }
    return ToolpathDrawing::prepare(std::move(reader));
}

void timeFrame(TriGLWidget &view, const std::function<void()> &before, std::vector<double> &wall)
{
    before();
    wall.push_back(frameMs(view));
}

qint64 residentKb()
{
    return procKb("/proc/self/status", "VmRSS:");
}

struct OpenTiming
{
    double firstFrameMs = 0;
    double longestGapMs = 0;
    double longestGapAtMs = 0; // when it ended, from the command
    qint64 heldKb = 0;
    qint64 segments = 0;
    double glBytes = 0; // per segment, handed to the GL
};

// The open command in the window, timed to its first frame (drawn before
// the preview reports the open done); the event loop is watched a few turns
// longer, for what the frame leaves to do (the progress dialog going, the
// area it uncovers drawn). Memory is the resident size then, above `emptyKb`.
OpenTiming timeOpen(MainWindow &window, const QString &path, qint64 emptyKb)
{
    GcodePreview *preview = window.gcodePreview();
    TriGLWidget *view = window.view();
    OpenTiming t;
    QElapsedTimer clock, turn;
    QTimer ticker;
    ticker.setInterval(1);
    int ticksAfter = -1; // counted once the open is done
    bool ok = false;
    QEventLoop loop;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double gap = turn.nsecsElapsed() / 1e6;
        if (gap > t.longestGapMs) {
            t.longestGapMs = gap;
            t.longestGapAtMs = clock.nsecsElapsed() / 1e6;
        }
        turn.restart();
        if (ticksAfter >= 0 && ++ticksAfter >= 20)
            loop.quit();
    });
    const auto done = QObject::connect(preview, &GcodePreview::opened, [&](bool result) {
        ok = result;
        view->makeCurrent();
        glFinish();
        t.firstFrameMs = clock.nsecsElapsed() / 1e6;
        ticksAfter = 0;
        if (!ok)
            loop.quit();
    });
    ticker.start();
    clock.start();
    turn.start();
    preview->open(path, true, false);
    loop.exec();
    ticker.stop();
    QObject::disconnect(done);
    if (!ok) {
        std::fprintf(stderr, "the preview of %s failed\n", qPrintable(path));
        std::exit(2);
    }
    t.heldKb = residentKb() - emptyKb;
    t.segments = view->toolpath.extrusionSegments();
    t.glBytes = double(view->toolpath.glBytes()) / double(std::max<qint64>(1, t.segments));
    return t;
}

// Views and sliders on the toolpath shown, all layers below the top one
// drawn: a switch of view (colours worked out and handed to the GL, without
// its frame) and a step of either slider with the frame it brings, each
// against a plain frame of the same toolpath, in turns with the order
// rotating. What a switch or a step costs beyond its frame must stay within
// one frame.
void measureViewsAndSliders(MainWindow &window, const QString &name, int runs)
{
    GcodePreview *preview = window.gcodePreview();
    TriGLWidget *view = window.view();
    const int top = preview->layerCount();
    std::vector<double> plain, change, layerStep, headStep;
    int nextView = 1;
    const auto settle = [&] {
        QCoreApplication::processEvents();
        view->makeCurrent();
        glFinish();
    };
    const std::function<void()> steps[4] = {
        [&] { plain.push_back(frameMs(*view)); },
        [&] {
            settle();
            QElapsedTimer timer;
            timer.start();
            preview->setColorBy(ToolpathDrawing::ColorBy(nextView));
            view->makeCurrent();
            glFinish();
            change.push_back(timer.nsecsElapsed() / 1e6);
            nextView = nextView % (int(ToolpathDrawing::ColorBy::Count) - 1) + 1;
        },
        [&] {
            settle();
            QElapsedTimer timer;
            timer.start();
            QSlider *s = preview->layerSlider();
            s->setValue(s->value() == top ? top - 1 : top);
            view->updateGL();
            view->makeCurrent();
            glFinish();
            layerStep.push_back(timer.nsecsElapsed() / 1e6);
        },
        [&] {
            settle();
            QElapsedTimer timer;
            timer.start();
            QSlider *s = preview->headSlider();
            s->setValue(s->value() > s->minimum() ? s->value() - 1 : s->maximum());
            view->updateGL();
            view->makeCurrent();
            glFinish();
            headStep.push_back(timer.nsecsElapsed() / 1e6);
        },
    };
    for (int i = 0; i < runs * 4; ++i)
        for (int k : roundOrder(4, i))
            steps[k]();
    preview->setColorBy(ToolpathDrawing::ColorBy::Feature);
    // Beyond the frame: the step's time less a plain frame, per pair.
    std::vector<double> layerExtra, headExtra;
    for (size_t i = 0; i < plain.size(); ++i) {
        layerExtra.push_back(layerStep[i] - plain[i]);
        headExtra.push_back(headStep[i] - plain[i]);
    }
    const double frame = median(plain);
    std::printf("VIEWS\t%s\tframe %.1f ms\tview switch %.1f ms\tlayer step %.1f ms\thead step "
                "%.1f ms\n",
                qPrintable(name), frame, median(change), median(layerStep), median(headStep));
    const double switchRatio = pairedRatio(change, plain);
    target(QStringLiteral("preview, %1: switching views within one frame").arg(name),
           QStringLiteral("%1x a frame (%2 ms against %3 ms)")
               .arg(switchRatio, 0, 'f', 2)
               .arg(median(change), 0, 'f', 1)
               .arg(frame, 0, 'f', 1),
           switchRatio <= 1);
    target(QStringLiteral("preview, %1: a layer slider step costs at most one frame beyond its "
                          "frame")
               .arg(name),
           QStringLiteral("%1 ms beyond a %2 ms frame")
               .arg(median(layerExtra), 0, 'f', 1)
               .arg(frame, 0, 'f', 1),
           median(layerExtra) <= frame);
    target(QStringLiteral("preview, %1: a tool-head slider step costs at most one frame beyond "
                          "its frame")
               .arg(name),
           QStringLiteral("%1 ms beyond a %2 ms frame")
               .arg(median(headExtra), 0, 'f', 1)
               .arg(frame, 0, 'f', 1),
           median(headExtra) <= frame);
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
    QCommandLineOption segmentsOption(QStringLiteral("segments"),
                                      QStringLiteral("Extruding segments of the large file."),
                                      QStringLiteral("n"), QStringLiteral("5000000"));
    QCommandLineOption samplesOption(QStringLiteral("samples"),
                                     QStringLiteral("Also the sample models."));
    QCommandLineOption generatedOption(QStringLiteral("generated-only"),
                                       QStringLiteral("Only the generated file (no engine)."));
    parser.addOption(runsOption);
    parser.addOption(framesOption);
    parser.addOption(facetsOption);
    parser.addOption(segmentsOption);
    parser.addOption(samplesOption);
    parser.addOption(generatedOption);
    parser.process(app);
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const int frames = std::max(1, parser.value(framesOption).toInt());
    const int wanted = std::max(12, parser.value(facetsOption).toInt());
    const qint64 wantedSegments = std::max(1000, parser.value(segmentsOption).toInt());

    QTemporaryDir work;
    QDir::setCurrent(work.path());
    QStringList models = prepareEngineFolder(QStringLiteral(ZELT_SOURCE_DIR));
    if (!parser.isSet(samplesOption))
        models.clear();
    const QString wrapper = QStringLiteral(ZELT_BINARY_DIR "/tools/CuraEngine_ZELT.exe");
    // Radius 36 mm: the engine writes about 11 MB of G-code for it.
    const QVector<zelttest::Triangle> sphere = zelttest::sphere(wanted, 36.0f);
    const QVector<Facet> big = makeFacets(sphere);
    const QString bigPath = work.filePath(QStringLiteral("sphere.stl"));
    if (!zelttest::writeFile(bigPath, zelttest::binaryStl(sphere))) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(bigPath));
        return 2;
    }
    models << bigPath;
    const bool generatedOnly = parser.isSet(generatedOption);
    if (generatedOnly)
        models.clear();

    // 1. Engine, read + build, cat per model.
    std::printf("runs per model: %d; engine and cat are wall times of the process\n", runs);
    std::printf("%-28s %9s %9s %9s %10s %9s %9s %9s %9s %7s\n", "model", "facets", "MB", "segments",
                "engine ms", "read ms", "cat ms", "read/eng", "read/cat", "B/seg");
    const QString engineGcode = work.filePath(QStringLiteral("engine.gcode"));
    for (const QString &model : models) {
        QFile::remove(QStringLiteral("model/temp.stl"));
        QFile::copy(model, QStringLiteral("model/temp.stl"));
        std::vector<double> engine, read, cat;
        qint64 bytes = 0, segments = 0;
        runProcess(wrapper, engineArguments(engineGcode)); // warms the caches
        for (int i = 0; i < runs; ++i) {
            double e = 0, r = 0, c = 0;
            const std::function<void()> steps[3] = {
                [&] { e = runProcess(wrapper, engineArguments(engineGcode)); },
                [&] {
                    QElapsedTimer timer;
                    timer.start();
                    const ToolpathDrawing::Prepared p = readAndBuild(engineGcode);
                    r = timer.nsecsElapsed() / 1e6;
                    bytes = p.reader.memoryBytes()
                        + qint64((p.farLines.capacity() + p.farLayerStart.capacity()) * 4);
                    segments = p.reader.summary().extrusionMoves;
                },
                [&] { c = runProcess(QStringLiteral("cat"), {engineGcode}); },
            };
            for (int k : roundOrder(3, i))
                steps[k]();
            engine.push_back(e);
            read.push_back(r);
            cat.push_back(c);
        }
        const double perSegment = double(bytes) / double(std::max<qint64>(1, segments));
        const double re = pairedRatio(read, engine), rc = pairedRatio(read, cat);
        const bool ok = re <= 0.25 && rc <= 10 && perSegment <= 32;
        allMet = allMet && ok;
        std::printf("%-28s %9d %9.1f %9lld %10.1f %9.1f %9.1f %9.3f %9.2f %7.1f%s\n",
                    qPrintable(QFileInfo(model).fileName()),
                    int((QFileInfo(model).size() - 84) / 50), QFileInfo(engineGcode).size() / 1e6,
                    segments, median(engine), median(read), median(cat), re, rc, perSegment,
                    ok ? "" : "  MISSED");
    }

    // 2. Large files: read + build against cat.
    const QString largePath = work.filePath(QStringLiteral("large.gcode"));
    {
        // About 5 M extruding segments in about 100 MB: infill cut into
        // 0.6 mm pieces, a sphere sized to the segment count.
        zelttest::GcodeSphere shape;
        shape.layerHeight = 0.2;
        shape.infillSpacing = 0.6;
        shape.pieceMm = 0.6;
        shape.wallPieceMm = 0.6;
        // Segments grow with the volume: about 13.5 per cubic millimetre here.
        shape.radius = std::cbrt(double(wantedSegments) / 13.5 / (4.0 / 3.0 * M_PI));
        if (zelttest::writeGcodeSphere(largePath, shape) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(largePath));
            return 2;
        }
    }
    struct Large
    {
        QString name, path;
        double mb = 0;
        qint64 segments = 0;
    };
    std::vector<Large> large = {
        {QStringLiteral("engine G-code of the %1-facet sphere").arg(big.size()), engineGcode},
        {QStringLiteral("generated G-code"), largePath},
    };
    if (generatedOnly)
        large.erase(large.begin());
    std::printf("\nlarge files, %d runs, read + build against cat (wall, paired medians)\n", runs);
    for (Large &l : large) {
        l.mb = QFileInfo(l.path).size() / 1e6;
        std::vector<double> read, cat;
        runProcess(QStringLiteral("cat"), {l.path}); // into the page cache
        for (int i = 0; i < runs; ++i) {
            double r = 0, c = 0;
            const std::function<void()> steps[2] = {
                [&] {
                    QElapsedTimer timer;
                    timer.start();
                    const ToolpathDrawing::Prepared p = readAndBuild(l.path);
                    r = timer.nsecsElapsed() / 1e6;
                    l.segments = p.reader.summary().extrusionMoves;
                },
                [&] { c = runProcess(QStringLiteral("cat"), {l.path}); },
            };
            for (int k : roundOrder(2, i))
                steps[k]();
            read.push_back(r);
            cat.push_back(c);
        }
        const double ratio = pairedRatio(read, cat);
        std::printf("LARGE\t%s\t%.1f\t%lld\t%.1f\t%.1f\t%.2f\n", qPrintable(l.name), l.mb,
                    l.segments, median(read), median(cat), ratio);
        if (&l == &large.back())
            target(QStringLiteral("preview read + build, %1 MB, %2 M segments: at most 6x cat")
                       .arg(l.mb, 0, 'f', 0)
                       .arg(l.segments / 1e6, 0, 'f', 1),
                   QStringLiteral("%1x (%2 ms; cat %3 ms)")
                       .arg(ratio, 0, 'f', 2)
                       .arg(median(read), 0, 'f', 0)
                       .arg(median(cat), 0, 'f', 0),
                   ratio <= 6);
    }

    // 3. The open command in the window.
    MainWindow window;
    window.resize(1000, 760);
    TriGLWidget *view = window.view();
    if (!showAndWaitExposed(window))
        return 1;
    view->makeCurrent();
    std::printf("\nGL renderer: %s; view %d x %d\n",
                reinterpret_cast<const char *>(glGetString(GL_RENDERER)), view->width(),
                view->height());
    QCoreApplication::processEvents();
    malloc_trim(0);
    const qint64 emptyKb = residentKb();
    // The first open starts what stays (GL state, the layer panel); later
    // ones replace the toolpath shown.
    timeOpen(window, large.front().path, emptyKb);
    std::printf("open command to first frame, %d runs (medians; gap and memory worst)\n", runs);
    for (const Large &l : large) {
        std::vector<double> first, gap;
        double worstBytes = 0, glBytes = 0;
        for (int i = 0; i < runs; ++i) {
            const OpenTiming t = timeOpen(window, l.path, emptyKb);
            std::printf("  open: first frame at %.0f ms, longest gap %.1f ms ending at %.0f ms\n",
                        t.firstFrameMs, t.longestGapMs, t.longestGapAtMs);
            glBytes = t.glBytes;
            first.push_back(t.firstFrameMs);
            gap.push_back(t.longestGapMs);
            worstBytes = std::max(worstBytes, t.heldKb * 1024.0 / double(t.segments));
        }
        const double worstGap = *std::max_element(gap.begin(), gap.end());
        std::printf("OPEN\t%s\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\n", qPrintable(l.name), median(first),
                    median(gap), worstGap, worstBytes, glBytes);
        if (&l == &large.back()) {
            const QString size = QStringLiteral("%1 MB").arg(l.mb, 0, 'f', 0);
            target(QStringLiteral("preview, %1: command to first frame at most 1.5 s").arg(size),
                   QStringLiteral("%1 ms").arg(median(first), 0, 'f', 0), median(first) <= 1500);
            target(QStringLiteral("preview, %1: event loop never still over 50 ms, first frame "
                                  "included")
                       .arg(size),
                   QStringLiteral("%1 ms longest").arg(worstGap, 0, 'f', 0), worstGap <= 50);
            target(QStringLiteral("preview, %1: at most 24 B per segment held after the "
                                  "first frame, every view's data kept")
                       .arg(size),
                   QStringLiteral("%1 B").arg(worstBytes, 0, 'f', 1), worstBytes <= 24);
        }
    }

    // 5 (before the frames replace the model): views and sliders.
    std::printf("\nviews and sliders, %d runs of each\n", runs * 4);
    for (const Large &l : large) {
        if (!window.gcodePreview()->load(l.path, true)) {
            std::fprintf(stderr, "the preview of %s failed\n", qPrintable(l.path));
            return 2;
        }
        measureViewsAndSliders(window, l.name, runs);
    }

    // 4. Frames: the model against the whole toolpath of each large file.
    window.gcodePreview()->clear();
    view->container.facets = big;
    std::printf("\n%d frames per side\n", frames);
    std::vector<double> modelFrames;
    const auto showModel = [&] { view->setPreviewShown(false); };
    const auto showToolpath = [&] { view->setPreviewShown(true); };
    for (const Large &l : large) {
        if (!window.gcodePreview()->load(l.path, true)) {
            std::fprintf(stderr, "the preview of %s failed\n", qPrintable(l.path));
            return 2;
        }
        std::vector<double> model, toolpath;
        timeFrame(*view, showModel, model);
        timeFrame(*view, showToolpath, toolpath);
        model.clear();
        toolpath.clear();
        for (int i = 0; i < frames; ++i) {
            if (i % 2) {
                timeFrame(*view, showToolpath, toolpath);
                timeFrame(*view, showModel, model);
            } else {
                timeFrame(*view, showModel, model);
                timeFrame(*view, showToolpath, toolpath);
            }
        }
        modelFrames.insert(modelFrames.end(), model.begin(), model.end());
        const double ratio = pairedRatio(toolpath, model);
        // An empty toolpath would have drawn the model in its place.
        const bool drawn = !view->toolpath.isEmpty();
        std::printf("FRAME\t%s\t%lld\t%d\t%.1f\t%.1f\t%.3f\t%lld\n", qPrintable(l.name),
                    view->toolpath.extrusionSegments(), view->toolpath.layerCount(),
                    median(toolpath), median(model), ratio, view->toolpath.farLineCount());
        target(QStringLiteral("preview frame, whole toolpath of %1 M segments: at most 1x "
                              "the frame of its %2-facet model")
                   .arg(view->toolpath.extrusionSegments() / 1e6, 0, 'f', 2)
                   .arg(big.size()),
               QStringLiteral("%1x (%2 ms against %3 ms)")
                   .arg(ratio, 0, 'f', 3)
                   .arg(median(toolpath), 0, 'f', 0)
                   .arg(median(model), 0, 'f', 0),
               drawn && ratio <= 1);
    }
    std::printf("all targets %s\n", allMet ? "met" : "MISSED");
    return allMet ? 0 : 1;
}
