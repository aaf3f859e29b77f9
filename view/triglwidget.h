#pragma once

#include <QColor>
#include <QGLWidget>
#include <QPoint>
#include <QTimer>

#include "buildvolume.h"
#include "stlcontainor.h"
#include "toolpathdrawing.h"

// The 3D view: platform, build-volume box, model and axis indicator, drawn
// with the fixed-function pipeline. Holds the one mesh container.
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

    StlContainor container;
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
    void drawPlatform();
    void drawAxes();

    GLuint platformTexture = 0;
    QTimer *m_wheelSettle = nullptr;
    bool m_coarseShown = false;
    Qt::MouseButtons m_held = Qt::NoButton; // buttons down in the view
};
