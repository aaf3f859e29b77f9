/*
 * Keeps the camera's angles and zoom in range and builds the model-view and projection matrices
 * from them.
 */
#include "viewcamera.h"

#include <QtGlobal>

#include <cmath>

void ViewCamera::clampRotation()
{
    if (xRot < -180.0f)
        xRot = -180.0f;
    else if (xRot > 0.0f)
        xRot = 0.0f;
    // The wrap loops below would never end on these values.
    if (!std::isfinite(zRot))
        zRot = 0.0f;
    else if (std::fabs(zRot) > 3600.0f)
        zRot = std::fmod(zRot, 360.0f);
    // -90 becomes 270, while exactly 360 stays.
    while (zRot < 0.0f)
        zRot += 360.0f;
    while (zRot > 360.0f)
        zRot -= 360.0f;
}

double ViewCamera::clampZoom(double zoom)
{
    if (!(zoom > 0.01)) // NaN too
        return 0.01;
    return zoom > 0.2 ? 0.2 : zoom;
}

QMatrix4x4 ViewCamera::modelView() const
{
    // Each call multiplies on the right, so a point is turned about z first, then tilted, then
    // shifted.
    QMatrix4x4 m;
    m.translate(panX, panY, panZ);
    m.rotate(xRot, 1.0f, 0.0f, 0.0f);
    m.rotate(zRot, 0.0f, 0.0f, 1.0f);
    return m;
}

QMatrix4x4 ViewCamera::projection(double aspect) const
{
    QMatrix4x4 m;
    // `aspect` is height over width; a smaller zoom narrows the frustum and magnifies.
    m.frustum(float(-zoom), float(zoom), float(-zoom * aspect), float(zoom * aspect), 0.1f,
              1000.0f);
    return m;
}
