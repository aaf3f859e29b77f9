#pragma once

// What the benchmarks that draw share: waiting for a window to be shown,
// and timing one frame of a GL view to its end.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGLWidget>
#include <QWindow>

#include <cstdio>

namespace zeltbench {

// Shows `widget` and waits up to 5 s until its window is on the screen;
// false (with a line on standard error) when there is no display for it.
inline bool showAndWaitExposed(QWidget &widget)
{
    widget.show();
    QElapsedTimer waited;
    waited.start();
    auto exposed = [&widget] {
        return widget.window()->windowHandle() && widget.window()->windowHandle()->isExposed();
    };
    while (!exposed() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!exposed()) {
        std::fprintf(stderr, "the window did not appear (no display?)\n");
        return false;
    }
    return true;
}

// Milliseconds of one frame of `view`, from an idle GL to its last pixel.
inline double frameMs(QGLWidget &view)
{
    view.makeCurrent();
    glFinish();
    QElapsedTimer timer;
    timer.start();
    view.updateGL();
    view.makeCurrent();
    glFinish();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace zeltbench
