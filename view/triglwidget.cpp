#include "triglwidget.h"

#include "buildvolume.h"
#include "meshdraw.h"

#include <QMouseEvent>
#include <QWheelEvent>
#include <QtMath>

#include <cmath>

TriGLWidget::TriGLWidget(QWidget *parent)
    : QGLWidget(QGLFormat(QGL::SampleBuffers), parent)
    , clearColor(52, 150, 204, 255)
{
    // The full model comes back once the wheel has been still a moment.
    m_wheelSettle = new QTimer(this);
    m_wheelSettle->setSingleShot(true);
    m_wheelSettle->setInterval(300);
    connect(m_wheelSettle, &QTimer::timeout, this, [this] {
        if (m_coarseShown)
            updateGL();
    });
}

void TriGLWidget::setBuildVolume(const BuildVolume &volume)
{
    platformHalfX = volume.halfX;
    platformHalfY = volume.halfY;
    platformHeight = volume.height;
    update();
}

TriGLWidget::~TriGLWidget()
{
    if (platformTexture && isValid()) {
        makeCurrent();
        glDeleteTextures(1, &platformTexture);
        doneCurrent();
    }
}

QSize TriGLWidget::sizeHint() const
{
    return QSize(800, 480);
}

QSize TriGLWidget::minimumSizeHint() const
{
    return QSize(480, 320);
}

void TriGLWidget::setImmediateMode(bool on)
{
    setMeshDrawPath(&container, on ? MeshDrawPath::Immediate : MeshDrawPath::VertexArrays);
}

bool TriGLWidget::immediateMode() const
{
    return meshDrawPath(&container) == MeshDrawPath::Immediate;
}

void TriGLWidget::setWheelSettleInterval(int msecs)
{
    m_wheelSettle->setInterval(msecs);
}

void TriGLWidget::initializeGL()
{
    glClearColor(clearColor.redF(), clearColor.greenF(), clearColor.blueF(), clearColor.alphaF());
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glShadeModel(GL_SMOOTH);

    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    // Set under an identity model-view, so the light stays fixed to the eye.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const GLfloat lightPosition[] = {20.0f, 20.0f, 10.0f, 1.0f};
    const GLfloat lightDiffuse[] = {0.86f, 0.67f, 0.12f, 1.0f};
    const GLfloat lightAmbient[] = {0.2f, 0.2f, 0.2f, 1.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, lightPosition);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, lightDiffuse);
    glLightfv(GL_LIGHT0, GL_AMBIENT, lightAmbient);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    glGenTextures(1, &platformTexture);
    glBindTexture(GL_TEXTURE_2D, platformTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // 2 x 2 RGB, each 6-byte row padded to the default 4-byte alignment
    static const GLubyte checker[] = {
        107, 173, 197, 108, 191, 220, 0, 0, 108, 191, 220, 107, 173, 197, 0, 0,
    };
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 2, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, checker);
}

void TriGLWidget::resizeGL(int w, int h)
{
    viewWidth = w;
    viewHeight = h;
    glViewport(0, 0, w, h);
    aspect = w > 0 ? double(h) / w : 1.0;
    setProjection();
    updateGL();
}

void TriGLWidget::setProjection()
{
    if (!isValid())
        return;
    makeCurrent();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-zoom, zoom, -zoom * aspect, zoom * aspect, 0.1, 1000.0);
    glMatrixMode(GL_MODELVIEW);
}

void TriGLWidget::paintGL()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(panX, panY, panZ);
    glRotatef(xRot, 1.0f, 0.0f, 0.0f);
    glRotatef(zRot, 0.0f, 0.0f, 1.0f);

    // Texturing is left on by initializeGL; the model is never textured.
    glDisable(GL_TEXTURE_2D);
    if (!toolpath.isEmpty() && toolpath.isStaleFor(container)) {
        toolpath.clear();
        previewShown = false;
        QMetaObject::invokeMethod(
            this, [this] { emit previewDropped(); }, Qt::QueuedConnection);
    }
    if (previewShown && !toolpath.isEmpty()) {
        toolpath.draw(platformHalfX, platformHalfY);
        m_coarseShown = false;
    } else {
        glEnable(GL_LIGHTING);
        const bool moving = m_held != Qt::NoButton || m_wheelSettle->isActive();
        container.draw(moving);
        m_coarseShown = moving && container.coarseMesh().ready(container.facets);
    }

    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    drawPlatform();

    glDisable(GL_BLEND);
    drawAxes();
}

void TriGLWidget::drawPlatform()
{
    const int hx = platformHalfX;
    const int hy = platformHalfY;
    const int h = platformHeight;
    const GLfloat sx = GLfloat(hx / 20);
    const GLfloat sy = GLfloat(hy / 20);

    glEnable(GL_TEXTURE_2D);
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    glCullFace(GL_BACK);
    glBindTexture(GL_TEXTURE_2D, platformTexture);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glBegin(GL_QUAD_STRIP);
    glTexCoord2f(sx, sy);
    glVertex3f(hx, hy, 0.0f);
    glTexCoord2f(-sx, sy);
    glVertex3f(-hx, hy, 0.0f);
    glTexCoord2f(sx, -sy);
    glVertex3f(hx, -hy, 0.0f);
    glTexCoord2f(-sx, -sy);
    glVertex3f(-hx, -hy, 0.0f);
    glEnd();

    glDisable(GL_TEXTURE_2D);
    glDisable(GL_CULL_FACE);
    glColor4f(0.1f, 0.1f, 0.1f, 0.5f);
    glBegin(GL_LINE_STRIP);
    glVertex3f(hx, hy, h);
    glVertex3f(-hx, hy, h);
    glVertex3f(-hx, -hy, h);
    glVertex3f(hx, -hy, h);
    glVertex3f(hx, hy, h);
    glVertex3f(hx, hy, 0.0f);
    glVertex3f(-hx, hy, 0.0f);
    glVertex3f(-hx, -hy, 0.0f);
    glVertex3f(hx, -hy, 0.0f);
    glVertex3f(hx, hy, 0.0f);
    glEnd();
    glBegin(GL_LINES);
    for (int cx : {hx, -hx}) {
        for (int cy : {hy, -hy}) {
            glVertex3f(cx, cy, 0.0f);
            glVertex3f(cx, cy, h);
        }
    }
    glEnd();
}

void TriGLWidget::drawAxes()
{
    const int halfW = viewWidth / 2;
    const int halfH = viewHeight / 2;

    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(-halfW, halfW, -halfH, halfH, 0.1, 1000.0);

    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(-halfW + 50, -halfH + 50, -500.0f);
    glRotatef(xRot, 1.0f, 0.0f, 0.0f);
    glRotatef(zRot, 0.0f, 0.0f, 1.0f);

    glDisable(GL_LIGHTING);
    glBegin(GL_LINES);
    glColor3f(1.0f, 0.0f, 0.0f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glVertex3f(25.0f, 0.0f, 0.0f);
    glColor3f(0.0f, 1.0f, 0.0f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glVertex3f(0.0f, 25.0f, 0.0f);
    glColor3f(0.0f, 0.0f, 1.0f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glVertex3f(0.0f, 0.0f, 25.0f);
    glEnd();

    glDisable(GL_DEPTH_TEST);
    qglColor(QColor(Qt::lightGray));
    renderText(25.0, 0.0, 0.0, QStringLiteral("X"));
    renderText(0.0, 25.0, 0.0, QStringLiteral("Y"));
    renderText(0.0, 0.0, 25.0, QStringLiteral("Z"));
    glEnable(GL_DEPTH_TEST);

    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

void TriGLWidget::mousePressEvent(QMouseEvent *event)
{
    m_held = event->buttons();
    lastPos = event->pos();
}

void TriGLWidget::mouseReleaseEvent(QMouseEvent *event)
{
    m_held = event->buttons();
    // The drag is over: show the full model again.
    if (m_held == Qt::NoButton && m_coarseShown)
        updateGL();
}

void TriGLWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}

void TriGLWidget::mouseMoveEvent(QMouseEvent *event)
{
    m_held = event->buttons();
    const QPoint pos = event->pos();
    int dx = pos.x() - lastPos.x();
    int dy = pos.y() - lastPos.y();
    const float speed = qBound(0.3f, 15.0f * float(zoom), 1.5f);

    if (event->buttons() & Qt::LeftButton) {
        if (mouseMode == 2) {
            const float f = 1.0f + 0.01f * dx - 0.01f * dy;
            // A fast leftward flick would otherwise flatten or mirror the
            // model for good.
            if (f > 0.0f) {
                container.scale(f, f, f);
                updateGL();
            }
        } else if (mouseMode == 1) {
            container.translate(float(14 * zoom * dx), float(-14 * zoom * dy), 0.0f, false);
            updateGL();
        } else {
            xRot += 0.5f * speed * dy;
            zRot += 0.5f * speed * dx;
            updateRotation();
        }
    } else if (event->buttons() & Qt::RightButton) {
        // Stop only the steps that lead further out; the way back stays open.
        if ((dx > 0 && panX > 500) || (dx < 0 && panX < -500))
            dx = 0;
        if ((dy < 0 && panY > 500) || (dy > 0 && panY < -500))
            dy = 0;
        panX += float(14 * zoom * dx);
        panY -= float(14 * zoom * dy);
        updateGL();
    }
    lastPos = pos;
}

void TriGLWidget::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    const bool vertical = qAbs(delta.x()) <= qAbs(delta.y());
    if (vertical) {
        zoom = delta.y() > 0 ? zoom * 0.8 : zoom * 1.2;
        if (zoom <= 0.01)
            zoom = 0.01;
        else if (zoom > 0.2)
            zoom = 0.2;
        m_wheelSettle->start();
        setProjection();
        updateGL();
    }
    event->accept();
}

void TriGLWidget::updateRotation()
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
    while (zRot < 0.0f)
        zRot += 360.0f;
    while (zRot > 360.0f)
        zRot -= 360.0f;
    updateGL();
}
