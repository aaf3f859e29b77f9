// Frame time of TriGLWidget with a generated model of about a million facets:
// the view's whole paintGL against the bare vertex-array draw of the same mesh
// (clear, camera, one glDrawArrays of a ready interleaved array), and the
// frame drawn while the user drags (the coarse version) against the full one.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" bench_frametime [--facets N] [--frames N]
//
// Each timed frame is updateGL() (paint and buffer swap) followed by
// glFinish(), so the figure is the full cost of one repaint. The contenders
// take turns frame by frame, their order rotated every frame and reversed
// every other one, so a busy machine slows them alike; ratios are medians of
// the per-frame (paired) ratios. CPU time is that of the whole process,
// llvmpipe's rendering threads included.

#include "benchstats.h"
#include "benchview.h"
#include "meshdraw.h"
#include "support/facets.h"
#include "triglwidget.h"

#include <QFile>
#include <QMouseEvent>

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QWindow>
#include <QtMath>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using namespace zeltbench;

// The view, able to draw instead the bare vertex-array frame of the same
// mesh in the same context and window.
class BenchView : public TriGLWidget
{
public:
    bool bare = false;
    std::vector<float> packed; // per vertex: normal, then position

    void pack()
    {
        packed.resize(size_t(container.facets.size()) * 18);
        float *out = packed.data();
        for (const Facet &f : container.facets) {
            for (const QVector3D &v : f.vertices) {
                const float vals[6]
                    = {f.normal.x(), f.normal.y(), f.normal.z(), v.x(), v.y(), v.z()};
                std::copy(vals, vals + 6, out);
                out += 6;
            }
        }
    }

protected:
    void paintGL() override
    {
        if (!bare) {
            TriGLWidget::paintGL();
            return;
        }
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(panX, panY, panZ);
        glRotatef(xRot, 1.0f, 0.0f, 0.0f);
        glRotatef(zRot, 0.0f, 0.0f, 1.0f);
        glDisable(GL_TEXTURE_2D);
        glEnable(GL_LIGHTING);
        glColor3f(1.0f, 1.0f, 1.0f);
        const GLsizei stride = 6 * sizeof(float);
        glEnableClientState(GL_NORMAL_ARRAY);
        glEnableClientState(GL_VERTEX_ARRAY);
        glNormalPointer(GL_FLOAT, stride, packed.data());
        glVertexPointer(3, GL_FLOAT, stride, packed.data() + 3);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(packed.size() / 6));
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_NORMAL_ARRAY);
    }
};

struct Contender
{
    const char *name;
    std::function<void()> before; // untimed, ahead of each frame
    std::function<void()> after; // untimed, after each frame
    std::vector<double> wall;
    std::vector<double> cpu;
};

void timeFrame(BenchView &view, Contender &c)
{
    if (c.before)
        c.before();
    view.makeCurrent();
    glFinish();
    QElapsedTimer timer;
    const double cpu0 = processCpuMs();
    timer.start();
    view.updateGL();
    view.makeCurrent();
    glFinish();
    c.wall.push_back(timer.nsecsElapsed() / 1e6);
    c.cpu.push_back(processCpuMs() - cpu0);
    if (c.after)
        c.after();
}

void mouse(QWidget *w, QEvent::Type type, Qt::MouseButtons held)
{
    const QPointF at(100, 100);
    QMouseEvent e(type, at, at, Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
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
                                    QStringLiteral("Timed frames per contender."),
                                    QStringLiteral("n"), QStringLiteral("25"));
    parser.addOption(facetsOption);
    parser.addOption(framesOption);
    parser.process(app);
    const int wanted = std::max(12, parser.value(facetsOption).toInt());
    const int frames = std::max(1, parser.value(framesOption).toInt());

    const qint64 rssStart = procKb("/proc/self/status", "VmRSS:");
    BenchView view;
    view.resize(800, 600);
    if (!showAndWaitExposed(view))
        return 1;
    view.makeCurrent();
    std::printf("GL renderer: %s, %d samples per pixel\n",
                reinterpret_cast<const char *>(glGetString(GL_RENDERER)),
                view.format().sampleBuffers() ? view.format().samples() : 1);
    std::printf("huge pages: enabled \"%s\"\n", FacetArray::hugePageState().constData());

    QElapsedTimer build;
    build.start();
    view.container.facets = makeFacets(zelttest::sphere(wanted, 60.0f));
    const int n = view.container.facets.size();
    std::printf("model: %d facets (sphere, radius 60 mm), generated in %lld ms; view 800 x 600; "
                "%d frames per contender\n",
                n, build.elapsed(), frames);

    // The first frame starts the coarse version's build.
    Contender full {"paintGL, full model", [&] { view.bare = false; }, {}, {}, {}};
    timeFrame(view, full);
    std::printf("first frame: %.1f ms\n", full.wall.front());
    full.wall.clear();
    full.cpu.clear();
    QElapsedTimer coarseTime;
    coarseTime.start();
    view.container.coarseMesh().waitForBuild(600000);
    const FacetArray *coarse = view.container.coarseMesh().ready(view.container.facets);
    std::printf("coarse version: %d facets, ready %lld ms after the first frame\n",
                coarse ? coarse->size() : 0, coarseTime.elapsed());

    // Memory held by our code once drawn: the facet array and what the view
    // keeps to draw it (coarse version, index list).
    const double heldPerFacet
        = double(view.container.facets.allocatedBytes() + meshDrawBytes(&view.container)) / n;
    const qint64 rssDrawn = procKb("/proc/self/status", "VmRSS:");
    std::printf("held once drawn: %.1f B per facet (facets %.1f, coarse and index list %.1f); "
                "process resident growth %.1f B per facet\n",
                heldPerFacet, double(view.container.facets.allocatedBytes()) / n,
                double(meshDrawBytes(&view.container)) / n, (rssDrawn - rssStart) * 1024.0 / n);
    view.pack(); // the bare draw's own array, not counted above

    Contender bare {"bare vertex-array draw", [&] { view.bare = true; }, {}, {}, {}};
    Contender drag {"paintGL while dragging",
                    [&] {
                        view.bare = false;
                        mouse(&view, QEvent::MouseButtonPress, Qt::LeftButton);
                    },
                    [&] {
                        const bool wasCoarse = view.coarseFrameShown();
                        view.setUpdatesEnabled(false);
                        mouse(&view, QEvent::MouseButtonRelease, Qt::NoButton);
                        view.setUpdatesEnabled(true);
                        if (!wasCoarse)
                            std::fprintf(stderr, "a drag frame was not coarse\n");
                    },
                    {},
                    {}};
    Contender empty {"no model", {}, {}, {}, {}};

    std::vector<Contender *> order {&full, &bare, &drag};
    for (int i = 0; i < frames; ++i) {
        view.setRotation(view.xRot, float((i * 7) % 360));
        for (int k : roundOrder(int(order.size()), i))
            timeFrame(view, *order[size_t(k)]);
    }
    FacetArray model;
    model.swap(view.container.facets);
    view.bare = false;
    for (int i = 0; i < frames; ++i)
        timeFrame(view, empty);

    std::printf("\n  %-28s %10s %10s %14s\n", "contender", "min ms", "median ms", "cpu median ms");
    for (const Contender *c : {&full, &bare, &drag, &empty})
        std::printf("  %-28s %10.1f %10.1f %14.1f\n", c->name, minimum(c->wall), median(c->wall),
                    median(c->cpu));
    const double paintRatio = pairedRatio(full.wall, bare.wall);
    const double dragRatio = pairedRatio(drag.wall, full.wall);
    std::printf("\npaintGL / bare draw: paired median %.3fx (cpu %.3fx)\n", paintRatio,
                pairedRatio(full.cpu, bare.cpu));
    std::printf("drag frame / full frame: paired median %.3fx (cpu %.3fx)\n", dragRatio,
                pairedRatio(drag.cpu, full.cpu));

    std::printf("\nTargets:\n");
    auto target = [](const QString &what, const QString &figure, bool met) {
        std::printf("TARGET\t%s\t%s\t%s\n", qPrintable(what), qPrintable(figure),
                    met ? "met" : "missed");
    };
    target(QStringLiteral("paintGL at most 1.05x the bare vertex-array draw (1M)"),
           QString::number(paintRatio, 'f', 3) + QLatin1Char('x'), paintRatio <= 1.05);
    target(QStringLiteral("frame while dragging at most 0.2x the full frame (1M)"),
           QString::number(dragRatio, 'f', 3) + QLatin1Char('x'), dragRatio <= 0.2);
    target(QStringLiteral("held once drawn at most 80 B per facet"),
           QString::number(heldPerFacet, 'f', 1) + QStringLiteral(" B"), heldPerFacet <= 80.0);
    return 0;
}
