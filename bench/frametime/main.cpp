// Frame time of TriGLWidget with a generated model of about a million facets.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" bench_frametime [--facets N] [--frames N]
//
// Each timed frame is updateGL() (paint and buffer swap) followed by
// glFinish(), so the figure is the full cost of one repaint. The paths take
// turns frame by frame, so a busy machine slows them alike. CPU time is that
// of the whole process, llvmpipe's rendering threads included.

#include "meshdraw.h"
#include "triglwidget.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QWindow>
#include <QtMath>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

Facet facet(const QVector3D &a, const QVector3D &b, const QVector3D &c)
{
    Facet f;
    f.normal = QVector3D::crossProduct(b - a, c - a).normalized();
    f.vertices[0] = a;
    f.vertices[1] = b;
    f.vertices[2] = c;
    return f;
}

// A UV sphere of radius r standing on Z = 0, with about `wanted` facets.
QVector<Facet> sphere(int wanted, float r)
{
    const int stacks = std::max(2, int(std::sqrt(wanted / 4.0)));
    const int slices = std::max(3, wanted / (2 * stacks));
    const auto point = [&](int i, int j) {
        const double theta = M_PI * i / stacks;
        const double phi = 2 * M_PI * j / slices;
        return QVector3D(float(r * std::sin(theta) * std::cos(phi)),
                         float(r * std::sin(theta) * std::sin(phi)),
                         float(r + r * std::cos(theta)));
    };
    QVector<Facet> facets;
    facets.reserve(2 * stacks * slices);
    for (int i = 0; i < stacks; ++i)
        for (int j = 0; j < slices; ++j) {
            const QVector3D a = point(i, j), b = point(i + 1, j);
            const QVector3D c = point(i + 1, j + 1), d = point(i, j + 1);
            facets.append(facet(a, b, c));
            facets.append(facet(a, c, d));
        }
    return facets;
}

double cpuMs()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

struct Stats
{
    double mean = 0;
    double median = 0;
    double min = 0;
    double max = 0;
};

Stats stats(std::vector<double> ms)
{
    Stats s;
    if (ms.empty())
        return s;
    std::sort(ms.begin(), ms.end());
    for (double v : ms)
        s.mean += v;
    s.mean /= ms.size();
    const size_t n = ms.size();
    s.median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    s.min = ms.front();
    s.max = ms.back();
    return s;
}

struct Path
{
    const char *name;
    std::function<void()> before; // untimed set-up ahead of each frame
    std::vector<double> wall;
    std::vector<double> cpu;
};

void timeFrame(TriGLWidget &view, Path &path)
{
    if (path.before)
        path.before();
    view.makeCurrent();
    glFinish();
    QElapsedTimer timer;
    const double cpu0 = cpuMs();
    timer.start();
    view.updateGL();
    view.makeCurrent();
    glFinish();
    path.wall.push_back(timer.nsecsElapsed() / 1e6);
    path.cpu.push_back(cpuMs() - cpu0);
}

void print(const Path &path)
{
    const Stats w = stats(path.wall);
    const Stats c = stats(path.cpu);
    std::printf("%-30s wall mean %8.1f median %8.1f min %8.1f max %8.1f | cpu median %8.1f ms\n",
                path.name, w.mean, w.median, w.min, w.max, c.median);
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
    QCommandLineOption facetsOption(QStringLiteral("facets"), QStringLiteral("Model size."),
                                    QStringLiteral("n"), QStringLiteral("1000000"));
    QCommandLineOption framesOption(QStringLiteral("frames"),
                                    QStringLiteral("Timed frames per path."), QStringLiteral("n"),
                                    QStringLiteral("20"));
    parser.addOption(facetsOption);
    parser.addOption(framesOption);
    parser.process(app);
    const int wanted = std::max(12, parser.value(facetsOption).toInt());
    const int frames = std::max(1, parser.value(framesOption).toInt());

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
    std::printf("GL renderer: %s, %d samples per pixel\n",
                reinterpret_cast<const char *>(glGetString(GL_RENDERER)),
                view.format().sampleBuffers() ? view.format().samples() : 1);

    QElapsedTimer build;
    build.start();
    const QVector<Facet> model = sphere(wanted, 60.0f);
    std::printf("model: %d facets (sphere, radius 60 mm), generated in %lld ms; view 800 x 600; "
                "%d frames per path\n\n",
                model.size(), build.elapsed(), frames);

    Path empty {"no model", [&] { view.container.facets.clear(); }, {}, {}};
    Path arrays {"vertex arrays",
                 [&] {
                     if (view.container.facets.isEmpty())
                         view.container.facets = model;
                     view.setImmediateMode(false);
                 },
                 {},
                 {}};
    // an in-place edit ahead of the frame makes the draw rebuild its array
    Path edited {"vertex arrays, model edited",
                 [&] {
                     view.setImmediateMode(false);
                     view.container.scale(1, 1, 1);
                 },
                 {},
                 {}};
    Path immediate {"immediate (per vertex)", [&] { view.setImmediateMode(true); }, {}, {}};

    // warm-up: the first array build and first frames
    timeFrame(view, arrays);
    std::printf("%-30s wall %8.1f ms\n", "vertex arrays, first frame", arrays.wall.front());
    arrays.wall.clear();
    arrays.cpu.clear();
    timeFrame(view, immediate);
    immediate.wall.clear();
    immediate.cpu.clear();

    for (int i = 0; i < frames; ++i) {
        view.zRot = float((i * 7) % 360);
        for (Path *path : {&arrays, &immediate, &edited})
            timeFrame(view, *path);
    }
    for (int i = 0; i < frames; ++i)
        timeFrame(view, empty);

    for (const Path *path : {&empty, &arrays, &edited, &immediate})
        print(*path);
    std::printf("\nimmediate / vertex arrays: wall mean %.2fx, median %.2fx; cpu median %.2fx\n",
                stats(immediate.wall).mean / stats(arrays.wall).mean,
                stats(immediate.wall).median / stats(arrays.wall).median,
                stats(immediate.cpu).median / stats(arrays.cpu).median);
    std::printf("array rebuild after an edit adds: wall median %.1f ms\n",
                stats(edited.wall).median - stats(arrays.wall).median);
    return 0;
}
