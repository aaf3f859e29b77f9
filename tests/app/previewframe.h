#pragma once

// Reading the G-code preview back from the view's real frame: where a point
// of G-code space lands in the frame, and how many pixels near it carry a
// colour.

#include <QColor>
#include <QImage>
#include <QMatrix4x4>
#include <QPointF>
#include <QRect>
#include <QVector3D>

#include "triglwidget.h"

// Looks straight down on the platform centre.
inline void lookFromAbove(TriGLWidget *view)
{
    view->setRotation(0.0f, 0.0f);
    view->setPan(0.0f, 0.0f, view->panZ);
}

// The frame pixel of a point given in G-code coordinates (platform corner
// at the origin), by the same matrices the view loads.
inline QPointF framePoint(const TriGLWidget *view, const QVector3D &gcodePoint)
{
    QMatrix4x4 projection;
    projection.frustum(float(-view->zoom), float(view->zoom), float(-view->zoom * view->aspect),
                       float(view->zoom * view->aspect), 0.1f, 1000.0f);
    QMatrix4x4 modelView;
    modelView.translate(view->panX, view->panY, view->panZ);
    modelView.rotate(view->xRot, 1, 0, 0);
    modelView.rotate(view->zRot, 0, 0, 1);
    modelView.translate(float(-view->platformHalfX), float(-view->platformHalfY), 0);
    const QVector3D ndc = (projection * modelView).map(gcodePoint);
    return QPointF((ndc.x() + 1) / 2 * view->viewWidth, (1 - ndc.y()) / 2 * view->viewHeight);
}

// The frame rectangle covering a box of G-code space seen from above.
inline QRect frameRect(const TriGLWidget *view, const QVector3D &low, const QVector3D &high)
{
    const QPointF a = framePoint(view, low), b = framePoint(view, high);
    return QRectF(a, b).normalized().toAlignedRect();
}

// Pixels in `area` within `tolerance` of `color` in every channel.
inline int pixelsNear(const QImage &frame, const QRect &area, const QColor &color, int tolerance)
{
    int count = 0;
    const QRect inside = area.intersected(frame.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb p = frame.pixel(x, y);
            if (qAbs(qRed(p) - color.red()) <= tolerance
                && qAbs(qGreen(p) - color.green()) <= tolerance
                && qAbs(qBlue(p) - color.blue()) <= tolerance)
                ++count;
        }
    return count;
}

inline QColor scaled(const QColor &c, float factor)
{
    return QColor(int(c.red() * factor), int(c.green() * factor), int(c.blue() * factor));
}
