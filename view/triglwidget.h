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
#include "meshbuffers.h"
#include "toolpathdrawing.h"
#include "viewcamera.h"

#include <memory>

// The 3D view: platform, build-volume box, models and axis indicator, drawn
// with the fixed-function pipeline. It draws the plate it is given and holds
// only view state: every model of the plate is drawn from its shared mesh
// (held in GL buffers, see meshbuffers.h) under its placement, and a drag
// of models is a matrix on top of that until the window takes the finished
// drag. `container` is drawn only where there is no plate model to draw (a
// view used without a plate). Everything that the view shows is set
// through its setters; the fields below are there to be read.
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

    // The camera: each setter redraws and emits cameraChanged(). The mouse
    // moves it the same way.
    ViewCamera camera() const { return m_camera; }
    void setCamera(const ViewCamera &camera);
    void setRotation(float x, float z);
    void setZoom(double zoom);
    void setPan(float x, float y, float z);

    // What a left-button drag does.
    ViewMode viewMode() const { return ViewMode(m_mouseMode); }
    void setViewMode(ViewMode mode);

    // The plate to draw; the model with id `containerModel` is the one the
    // window works on (`container` is not drawn while it is on the plate).
    void setPlate(const Plate *plate);
    const Plate *plate() const { return m_plate; }
    void setContainerModel(int id);
    int containerModel() const { return m_containerModel; }

    // The G-code preview, drawn in place of the models while shown.
    void setToolpath(ToolpathDrawing toolpath);
    void clearToolpath();
    void setPreviewShown(bool shown);
    void setToolpathLayer(int layer);
    void setToolpathTravelShown(bool shown);
    // The tool head along the current layer, and what the lines are
    // coloured by (needs the context; made current here).
    void setToolpathHead(qint64 moves);
    void setToolpathColorBy(ToolpathDrawing::ColorBy by);
    // Hands the toolpath out (to be freed later), leaving none.
    ToolpathDrawing takeToolpath();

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

    // The model being dragged (0: none) and where the drag has taken it so
    // far, as a matrix on the platform before its placement.
    int draggedModel() const { return m_dragModel; }
    QMatrix4x4 dragDelta() const;

    // Edges drawn over everything (the open edges of a model check), as
    // pairs of platform points; none when empty.
    void setHighlightedEdges(std::vector<QVector3D> points);
    int highlightedEdgeCount() const { return m_edges.segmentCount(); }

    // The GL buffers held for the plate's meshes: one set per mesh, shared
    // by its copies. For tests and benchmarks.
    int meshBufferCount() const;
    int glBufferCount() const;
    std::size_t glBufferBytes() const;
    void setCoarseTarget(int facets);
    // Waits until the meshes drawn so far are in their GL form and have
    // their coarse versions built.
    bool waitForMeshes(int msecs);

    StlContainor container;

private:
    ViewCamera m_camera;
    EdgeHighlight m_edges;
    int m_mouseMode = 0;
    double m_aspect = 1.0;
    QPoint m_lastPos;
    QColor m_clearColor;
    int m_viewWidth = 0;
    int m_viewHeight = 0;
    BuildVolume m_volume;
    ToolpathDrawing m_toolpath;
    bool m_previewShown = false;

public:
    const int &mouseMode = m_mouseMode;
    const float &xRot = m_camera.xRot;
    const float &zRot = m_camera.zRot;
    const double &zoom = m_camera.zoom;
    const double &aspect = m_aspect;
    const QPoint &lastPos = m_lastPos;
    const QColor &clearColor = m_clearColor;
    const int &viewWidth = m_viewWidth;
    const int &viewHeight = m_viewHeight;
    const float &panX = m_camera.panX;
    const float &panY = m_camera.panY;
    const float &panZ = m_camera.panZ;
    const int &platformHalfX = m_volume.halfX;
    const int &platformHalfY = m_volume.halfY;
    const int &platformHeight = m_volume.height;

    const ToolpathDrawing &toolpath = m_toolpath;
    const bool &previewShown = m_previewShown;

public slots:
    void updateRotation();

signals:
    void previewDropped();
    void cameraChanged();
    void viewModeChanged(ViewMode mode);
    // Each frame, before anything is drawn: the preview checks here whether
    // its toolpath still belongs to the model.
    void aboutToPaint();
    // A press and release without a drag (not on a model: 0).
    void modelClicked(int id, Qt::KeyboardModifiers modifiers);
    // A move or scale drag that started on a model: the view draws the
    // model where the mouse takes it and the plate is left alone until the
    // drag is finished, which the window takes as one step. Escape ends the
    // drag with the model where it was and no finished signal.
    void modelDragStarted(int id);
    void modelDragFinished(const QVector3D &moved, float scaled);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    // The models of one frame, lit, under the camera; `moving` asks for the
    // coarse versions. Benchmarks put an older drawing in its place.
    virtual void drawModels(bool moving);
    void setCoarseFrameShown(bool shown) { m_coarseShown = shown; }

private:
    void clampRotation();
    int pick(const QPoint &pos, Facet *world) const;
    void drawPlate(bool moving);
    void releaseBuffers();
    void pruneBuffers();
    void finishModelDrag();
    void cancelModelDrag();
    void endModelDrag();
    bool m_faceHighlight = false;
    bool m_hasHighlighted = false;
    Facet m_highlighted;

    void drawPlatform();
    void drawAxes();

    GLuint platformTexture = 0;
    QTimer *m_wheelSettle = nullptr;
    QTimer *m_buildPoll = nullptr;
    bool m_coarseShown = false;
    Qt::MouseButtons m_held = Qt::NoButton; // buttons down in the view
    const Plate *m_plate = nullptr;
    QMetaObject::Connection m_plateChanged;
    int m_containerModel = 0;
    QPoint m_pressPos;
    bool m_dragged = false;
    int m_pressModel = 0; // under the press, in move and scale mode
    int m_dragModel = 0;
    bool m_dragCancelled = false; // Escape: the rest of the press does nothing
    QVector3D m_dragMoved;
    float m_dragScaled = 1.0f;
    std::unique_ptr<MeshBuffers> m_buffers;
};
