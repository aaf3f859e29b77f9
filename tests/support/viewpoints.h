#pragma once

// Where a platform point shows in a 3D view (needs zelt_view): the pixel of
// the widget that the view's camera maps it to.

#include "triglwidget.h"

#include <QPoint>
#include <QVector3D>

namespace zelttest {

inline QPoint screenPoint(const TriGLWidget &view, const QVector3D &world)
{
    const QVector3D ndc = view.viewProjection().map(world);
    return QPoint(int((ndc.x() + 1) / 2 * view.width()), int((1 - ndc.y()) / 2 * view.height()));
}

} // namespace zelttest
