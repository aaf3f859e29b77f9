// Frame time of TriGLWidget drawing the plate's meshes from GL buffers
// (indexed, reordered, closed meshes culled), side by side in one run with
// the drawing it replaced (every facet sent from memory on each frame, both
// sides lit), which the benchmark keeps as its anchor:
//   - one closed sphere of about a million facets, new against old;
//   - the same sphere welded in shuffled order and opened (its top cut
//     away), new against old;
//   - 100 copies of a 10,000-facet sphere against the million-facet frame;
//   - a frame while the view is dragged (the coarse mesh) against the full one.
// Memory: the process's resident size with the window shown and empty
// against the same window with the million-facet model after its first
// frames (the facets are ours; the rest is held by the GL driver).
//
//   xvfb-run -a -s "-screen 0 2560x1024x24" bench_frametime [--facets N] [--frames N]
//
// Each timed frame is updateGL() (paint and buffer swap) followed by
// glFinish(). The contenders take turns frame by frame, their order rotated
// every frame and reversed every other one, so a busy machine slows them
// alike; ratios are medians of the per-frame (paired) ratios. Each scene has
// its own window, side by side on the screen, so that none hides another.

#include "benchstats.h"
#include "benchview.h"
#include "meshdraw.h"
#include "plate.h"
#include "support/facets.h"
#include "triglwidget.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QStandardPaths>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace zeltbench;

// The view, able to draw its models the way it did before buffers: each
// model's facets from memory under its matrix, not culled.
class BenchView : public TriGLWidget
{
public:
    bool old = false;

protected:
    void drawModels(bool moving) override
    {
        if (!old) {
            TriGLWidget::drawModels(moving);
            return;
        }
        setCoarseFrameShown(false);
        if (!plate())
            return;
        glColor3f(1.0f, 1.0f, 1.0f);
        for (const PlacedModel &m : plate()->models()) {
            glPushMatrix();
            glMultMatrixf(m.worldMatrix().constData());
            drawMeshFacets(m.mesh->facets);
            glPopMatrix();
        }
    }
};

struct Contender
{
    const char *name;
    BenchView *view;
    std::function<void()> before; // untimed, ahead of each frame
    std::function<void()> after; // untimed, after each frame
    std::vector<double> wall;
    std::vector<double> cpu;
};

void timeFrame(Contender &c)
{
    if (c.before)
        c.before();
    BenchView &view = *c.view;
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

std::unique_ptr<BenchView> makeView(Plate *plate, int column)
{
    std::unique_ptr<BenchView> view(new BenchView);
    view->resize(800, 600);
    view->move(column * 840, 0);
    view->setPlate(plate);
    if (!showAndWaitExposed(*view))
        return nullptr;
    return view;
}

// Resident size with the heap's free pages given back, so that what the
// mesh's preparation freed is not counted.
qint64 residentKb()
{
    malloc_trim(0);
    return procKb("/proc/self/status", "VmRSS:");
}

// A few frames to settle the driver, one of them while dragging (it
// uploads the coarse mesh).
void settle(BenchView &view)
{
    view.updateGL();
    view.waitForMeshes(600000);
    for (int i = 0; i < 3; ++i)
        view.updateGL();
    mouse(&view, QEvent::MouseButtonPress, Qt::LeftButton);
    view.updateGL();
    mouse(&view, QEvent::MouseButtonRelease, Qt::NoButton);
    view.updateGL();
    view.makeCurrent();
    glFinish();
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
    const int wanted = std::max(1000, parser.value(facetsOption).toInt());
    const int frames = std::max(1, parser.value(framesOption).toInt());

    // 1. Memory: the empty window, then the same window with the model.
    Plate closedPlate;
    std::unique_ptr<BenchView> closed = makeView(&closedPlate, 0);
    if (!closed)
        return 1;
    closed->makeCurrent();
    std::printf("GL renderer: %s, %d samples per pixel\n",
                reinterpret_cast<const char *>(glGetString(GL_RENDERER)),
                closed->format().sampleBuffers() ? closed->format().samples() : 1);
    settle(*closed);
    std::vector<double> empty;
    for (int i = 0; i < 9; ++i)
        empty.push_back(frameMs(*closed));
    const qint64 rssEmpty = residentKb();

    QElapsedTimer build;
    build.start();
    const PlateMeshPtr sphere = PlateMesh::make(makeFacets(zelttest::sphere(wanted, 60.0f)));
    const int n = sphere->facets.size();
    std::printf("model: %d facets (sphere, radius 60 mm), generated in %lld ms; view 800 x 600; "
                "%d frames per contender\n",
                n, build.elapsed(), frames);
    closedPlate.insert({closedPlate.makeModel(sphere, QString(), QString())}, {});
    QElapsedTimer first;
    first.start();
    closed->updateGL();
    closed->makeCurrent();
    glFinish();
    const qint64 firstMs = first.elapsed();
    closed->waitForMeshes(600000);
    closed->updateGL();
    closed->makeCurrent();
    glFinish();
    std::printf("first frame %lld ms (from memory while the mesh is put into form); buffers and "
                "coarse mesh ready %lld ms after the model came; empty window %.1f ms a frame\n",
                firstMs, first.elapsed(), median(empty));
    settle(*closed);
    const qint64 rssModel = residentKb();
    const double facetBytes = double(sphere->facets.allocatedBytes()) / n;
    const double growth = (rssModel - rssEmpty) * 1024.0 / n;
    const double handed = double(closed->glBufferBytes()) / n;
    std::printf("memory after the first frames: process resident growth %.1f B per facet: "
                "facets %.1f B, GL driver and the rest %.1f B (buffers handed to GL %.1f B, "
                "%d buffer objects); the view holds nothing else\n",
                growth, facetBytes, growth - facetBytes, handed, closed->glBufferCount());

    // 2. The other scenes, each in its own window.
    FacetArray bowl = sphere->facets;
    std::mt19937 random(1);
    std::shuffle(bowl.begin(), bowl.end(), random);
    FacetArray cut;
    cut.reserve(bowl.size());
    for (const Facet &f : bowl)
        if (f.vertices[0].z() < 100.0f || f.vertices[1].z() < 100.0f || f.vertices[2].z() < 100.0f)
            cut.append(f);
    bowl = FacetArray();
    Plate openPlate;
    const PlateMeshPtr open = PlateMesh::make(std::move(cut));
    openPlate.insert({openPlate.makeModel(open, QString(), QString())}, {});
    std::printf("open model: the same facets shuffled, the top cut away: %d facets\n",
                open->facets.size());

    Plate copiesPlate;
    const PlateMeshPtr small = PlateMesh::make(makeFacets(zelttest::sphere(10000, 10.0f)));
    QVector<PlacedModel> copies;
    for (int i = 0; i < 100; ++i)
        copies.append(copiesPlate.makeModel(
            small, QString(), QString(),
            QVector3D(-112.5f + 25.0f * (i % 10), -112.5f + 25.0f * (i / 10), 0.0f)));
    copiesPlate.insert(copies, {});
    std::printf("copies: 100 x %d facets\n", small->facets.size());

    std::unique_ptr<BenchView> opened = makeView(&openPlate, 1);
    std::unique_ptr<BenchView> many = makeView(&copiesPlate, 2);
    if (!opened || !many)
        return 1;
    settle(*opened);
    settle(*many);

    auto mode = [](BenchView *v, bool old) { return [v, old] { v->old = old; }; };
    Contender closedNew {"closed 1M, buffers", closed.get(), mode(closed.get(), false), {}, {}, {}};
    Contender closedOld {
        "closed 1M, from memory", closed.get(), mode(closed.get(), true), {}, {}, {}};
    Contender openNew {
        "open 1M shuffled, buffers", opened.get(), mode(opened.get(), false), {}, {}, {}};
    Contender openOld {
        "open 1M shuffled, from memory", opened.get(), mode(opened.get(), true), {}, {}, {}};
    Contender manyNew {"100 x 10k, buffers", many.get(), mode(many.get(), false), {}, {}, {}};
    Contender manyOld {"100 x 10k, from memory", many.get(), mode(many.get(), true), {}, {}, {}};
    BenchView *c = closed.get();
    Contender drag {"closed 1M while dragging",
                    c,
                    [c] {
                        c->old = false;
                        mouse(c, QEvent::MouseButtonPress, Qt::LeftButton);
                    },
                    [c] {
                        const bool wasCoarse = c->coarseFrameShown();
                        c->setUpdatesEnabled(false);
                        mouse(c, QEvent::MouseButtonRelease, Qt::NoButton);
                        c->setUpdatesEnabled(true);
                        if (!wasCoarse)
                            std::fprintf(stderr, "a drag frame was not coarse\n");
                    },
                    {},
                    {}};

    std::vector<Contender *> order {&closedNew, &closedOld, &openNew, &openOld,
                                    &manyNew,   &manyOld,   &drag};
    for (int i = 0; i < frames; ++i) {
        for (BenchView *v : {closed.get(), opened.get(), many.get()})
            v->setRotation(v->xRot, float((i * 7) % 360));
        for (int k : roundOrder(int(order.size()), i))
            timeFrame(*order[size_t(k)]);
    }

    std::printf("\n  %-32s %10s %10s %14s\n", "contender", "min ms", "median ms", "cpu median ms");
    for (const Contender *x : order)
        std::printf("  %-32s %10.1f %10.1f %14.1f\n", x->name, minimum(x->wall), median(x->wall),
                    median(x->cpu));
    const double closedRatio = pairedRatio(closedNew.wall, closedOld.wall);
    const double openRatio = pairedRatio(openNew.wall, openOld.wall);
    const double manyRatio = pairedRatio(manyNew.wall, closedNew.wall);
    const double dragRatio = pairedRatio(drag.wall, closedNew.wall);
    std::printf("\nclosed 1M, buffers / from memory: paired median %.3fx (cpu %.3fx)\n",
                closedRatio, pairedRatio(closedNew.cpu, closedOld.cpu));
    std::printf("open 1M shuffled, buffers / from memory: paired median %.3fx (cpu %.3fx)\n",
                openRatio, pairedRatio(openNew.cpu, openOld.cpu));
    std::printf("100 x 10k / closed 1M, both from buffers: paired median %.3fx (cpu %.3fx); "
                "from memory %.3fx\n",
                manyRatio, pairedRatio(manyNew.cpu, closedNew.cpu),
                pairedRatio(manyOld.wall, closedOld.wall));
    std::printf("drag frame / full frame: paired median %.3fx (cpu %.3fx)\n", dragRatio,
                pairedRatio(drag.cpu, closedNew.cpu));

    std::printf("\nTargets:\n");
    auto target = [](const QString &what, const QString &figure, bool met) {
        std::printf("TARGET\t%s\t%s\t%s\n", qPrintable(what), qPrintable(figure),
                    met ? "met" : "missed");
    };
    auto ratio = [](double r) { return QString::number(r, 'f', 3) + QLatin1Char('x'); };
    target(QStringLiteral("frame of a closed 1M model at most 0.6x the frame from memory"),
           ratio(closedRatio), closedRatio <= 0.6);
    target(QStringLiteral("frame of an open, shuffled 1M model at most 0.8x the frame from memory"),
           ratio(openRatio), openRatio <= 0.8);
    target(QStringLiteral("frame of 100 x 10k at most 1.1x the 1M frame (buffers)"),
           ratio(manyRatio), manyRatio <= 1.1);
    target(QStringLiteral("frame while dragging at most 0.2x the full frame (1M)"),
           ratio(dragRatio), dragRatio <= 0.2);
    return 0;
}
