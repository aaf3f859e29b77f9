#pragma once

#include <QMatrix4x4>
#include <QMetaType>

// Where the view looks from: the tilt and turn (degrees), the half-width of
// the frustum at the near plane, and the scene's shift before the turns.
struct ViewCamera
{
    float xRot = -45.0f;
    float zRot = 0.0f;
    double zoom = 0.04;
    float panX = 0.0f;
    float panY = -40.0f;
    float panZ = -500.0f;

    // Tilt kept in [-180, 0], turn wrapped into [0, 360], zoom in [0.01, 0.2].
    void clampRotation();
    static double clampZoom(double zoom);

    QMatrix4x4 modelView() const;
    QMatrix4x4 projection(double aspect) const;

    bool operator==(const ViewCamera &o) const
    {
        return xRot == o.xRot && zRot == o.zRot && zoom == o.zoom && panX == o.panX
            && panY == o.panY && panZ == o.panZ;
    }
    bool operator!=(const ViewCamera &o) const { return !(*this == o); }
};

// What a left-button drag does; the numbers are those of `mouseMode`.
enum class ViewMode { View = 0, Translate = 1, Scale = 2 };
Q_DECLARE_METATYPE(ViewMode)
