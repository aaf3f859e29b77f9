#pragma once

#include <QColor>
#include <QGLWidget>
#include <QMatrix4x4>
#include <QPoint>
#include <QVector3D>
#include <QTimer>

#include "buildvolume.h"
#include "edgehighlight.h"
#include "stlcontainor.h"
#include "toolpathdrawing.h"

// The 3D view: platform, build-volume box, models and axis indicator, drawn
// with the fixed-function pipeline. It draws the plate it is given and holds
// only view state; `container` is the working copy of the plate's focused
// model (the window keeps the two in step) and, without a plate, the one
// model shown.
class Plate;

class TriGLWidget : public QGLWidget
{
    Q_OBJECT

public:
    explicit TriGLWidget(QWidget *parent = nullptr);
    ~TriGLWidget() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    void setProjection();

    // The platform to draw; the shell hands it over once at start.
    void setBuildVolume(const BuildVolume &volume);

    // Sends the model per vertex instead of as one vertex array; same
    // picture, kept to compare frame times.
    void setImmediateMode(bool on);
    bool immediateMode() const;

    // While a button is held, and for this long after a wheel step, a big
    // model is drawn from its coarse version (once built).
    void setWheelSettleInterval(int msecs);
    // Whether the last frame showed the coarse version.
    bool coarseFrameShown() const { return m_coarseShown; }

    // The camera, as tools and benchmarks set it: each setter redraws and
    // emits cameraChanged(). The mouse moves it the same way.
    void setRotation(float x, float z);
    void setZoom(double zoom);
    void setPan(float x, float y, float z);

    // The plate to draw; the model with id `containerModel` is drawn from
    // `container` instead of from the plate.
    void setPlate(const Plate *plate);
    const Plate *plate() const { return m_plate; }
    void setContainerModel(int id);
    int containerModel() const { return m_containerModel; }

    // The camera's model-view-projection for the current size, and the
    // plate model under a point of the view (0: none); the ray meets the
    // models' boxes first and their facets only where a box is hit.
    QMatrix4x4 viewProjection() const;
    int modelAt(const QPoint &pos) const;
    // The facet under a point of the view, in platform coordinates with its
    // corners counter-clockwise from outside (false: none).
    bool faceAt(const QPoint &pos, int *id, Facet *world) const;
    // While on, the facet under the mouse is drawn highlighted.
    void setFaceHighlight(bool on);
    bool faceHighlight() const { return m_faceHighlight; }

    StlContainor container;
    // Open edges shown while a model check is open.
    EdgeHighlight edgeHighlight;
    int mouseMode = 0;
    float xRot = -45.0f;
    float zRot = 0.0f;
    double zoom = 0.04;
    double aspect = 1.0;
    QPoint lastPos;
    QColor clearColor;
    int viewWidth = 0;
    int viewHeight = 0;
    float panX = 0.0f;
    float panY = -40.0f;
    float panZ = -500.0f;
    int platformHalfX = 145;
    int platformHalfY = 115;
    int platformHeight = 200;

    // The G-code preview, drawn in place of the model while shown. Dropped
    // (with previewDropped) as soon as the model differs from the one it
    // was made for.
    ToolpathDrawing toolpath;
    bool previewShown = false;

public slots:
    void updateRotation();

signals:
    void previewDropped();
    void cameraChanged();
    // Each frame, before anything is drawn: the preview checks here whether
    // its toolpath still belongs to the model.
    void aboutToPaint();
    // A press and release without a drag (not on a model: 0).
    void modelClicked(int id, Qt::KeyboardModifiers modifiers);
    // A move-mode drag that started on a model (or on the focused one);
    // the container follows the mouse, the window takes the finished move
    // as one step.
    void modelDragStarted(int id);
    void modelDragFinished(const QVector3D &moved, float scaled);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    void clampRotation();
    int pick(const QPoint &pos, Facet *world) const;
    bool m_faceHighlight = false;
    bool m_hasHighlighted = false;
    Facet m_highlighted;

    void drawPlatform();
    void drawAxes();

    GLuint platformTexture = 0;
    QTimer *m_wheelSettle = nullptr;
    bool m_coarseShown = false;
    Qt::MouseButtons m_held = Qt::NoButton; // buttons down in the view
    const Plate *m_plate = nullptr;
    int m_containerModel = 0;
    QPoint m_pressPos;
    bool m_dragged = false;
    bool m_dragOnModel = false;
    QVector3D m_dragMoved;
    float m_dragScaled = 1.0f;
};
