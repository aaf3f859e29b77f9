#include "triglwidget.h"

#include "buildvolume.h"
#include "meshdraw.h"
#include "plate.h"

#include <QApplication>
#include <QKeyEvent>
#include <QOpenGLContext>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QtMath>

#include <cmath>
#include <algorithm>
#include <limits>

namespace {

// White, the selection yellow; a model with settings of its own a little
// blue; support blockers red and enforcers green, both see-through.
QColor modelColour(const PlacedModel &m, bool selected)
{
    switch (m.settings.role) {
    case ModelRole::SupportBlocker:
        return selected ? QColor(255, 140, 60, 110) : QColor(230, 60, 60, 90);
    case ModelRole::SupportEnforcer:
        return selected ? QColor(200, 230, 60, 110) : QColor(60, 200, 90, 90);
    case ModelRole::Modifier:
        return selected ? QColor(255, 214, 90, 110) : QColor(120, 120, 230, 90);
    case ModelRole::Model:
        break;
    }
    if (selected)
        return QColor(255, 214, 90);
    return m.settings.overrides.isEmpty() ? QColor(Qt::white) : QColor(190, 215, 255);
}

} // namespace

namespace {

// Distance along the ray (origin o, direction d) to triangle abc, or a
// negative number when the ray misses it (Moller-Trumbore).
float rayTriangle(const QVector3D &o, const QVector3D &d, const QVector3D &a, const QVector3D &b,
                  const QVector3D &c)
{
    const QVector3D e1 = b - a;
    const QVector3D e2 = c - a;
    const QVector3D p = QVector3D::crossProduct(d, e2);
    const float det = QVector3D::dotProduct(e1, p);
    // A ray parallel to the triangle's plane, or a triangle without area, gives a determinant near
    // zero. Taking the absolute value lets both sides of a facet be hit.
    if (std::fabs(det) < 1e-12f)
        return -1.0f;
    const float inv = 1.0f / det;
    const QVector3D t = o - a;
    const float u = QVector3D::dotProduct(t, p) * inv;
    // u and v are weights of the corners b and c; inside the triangle both are at least 0 and
    // their sum is at most 1.
    if (u < 0.0f || u > 1.0f)
        return -1.0f;
    const QVector3D q = QVector3D::crossProduct(t, e1);
    const float v = QVector3D::dotProduct(d, q) * inv;
    if (v < 0.0f || u + v > 1.0f)
        return -1.0f;
    // The result counts in lengths of d, not in units of space, and is also negative for a
    // triangle behind the origin. Callers therefore need just one test, t >= 0.
    return QVector3D::dotProduct(e2, q) * inv;
}

// Entry distance of the ray into the box, or a negative number on a miss.
float rayBox(const QVector3D &o, const QVector3D &d, const QVector3D &lo, const QVector3D &hi)
{
    // The interval from near to far is the part of the ray inside the slabs handled so far; each
    // axis can only shrink it.
    float near = -std::numeric_limits<float>::max();
    float far = std::numeric_limits<float>::max();
    for (int k = 0; k < 3; ++k) {
        // A ray parallel to this pair of faces would divide by about zero. It misses if it starts
        // outside them, otherwise the axis sets no limit.
        if (std::fabs(d[k]) < 1e-12f) {
            if (o[k] < lo[k] || o[k] > hi[k])
                return -1.0f;
            continue;
        }
        float t1 = (lo[k] - o[k]) / d[k];
        float t2 = (hi[k] - o[k]) / d[k];
        // With a negative direction the ray meets the hi face first. For o = 50, d = -10, lo = 20,
        // hi = 40 the values are 3 and 1, swapped to enter at 1 and leave at 3.
        if (t1 > t2)
            std::swap(t1, t2);
        near = std::max(near, t1);
        far = std::min(far, t2);
    }
    if (near > far || far < 0.0f)
        return -1.0f;
    // An origin inside the box has a negative near and is reported as entry 0, so it isn't
    // mistaken for a miss.
    return std::max(near, 0.0f);
}

// Box of the box (lo, hi) taken through m.
void boxOf(const QMatrix4x4 &m, const QVector3D &lo, const QVector3D &hi, QVector3D *outLo,
           QVector3D *outHi)
{
    for (int k = 0; k < 8; ++k) {
        const QVector3D c = m.map(
            QVector3D(k & 1 ? hi.x() : lo.x(), k & 2 ? hi.y() : lo.y(), k & 4 ? hi.z() : lo.z()));
        if (k == 0) {
            *outLo = *outHi = c;
            continue;
        }
        for (int i = 0; i < 3; ++i) {
            (*outLo)[i] = std::min((*outLo)[i], c[i]);
            (*outHi)[i] = std::max((*outHi)[i], c[i]);
        }
    }
}

bool isScaled(const QMatrix4x4 &l)
{
    return std::fabs(l.column(0).toVector3D().lengthSquared() - 1) > 1e-4f
        || std::fabs(l.column(1).toVector3D().lengthSquared() - 1) > 1e-4f
        || std::fabs(l.column(2).toVector3D().lengthSquared() - 1) > 1e-4f;
}

} // namespace

TriGLWidget::TriGLWidget(QWidget *parent)
    : QGLWidget(QGLFormat(QGL::SampleBuffers), parent)
    , m_clearColor(52, 150, 204, 255)
    , m_buffers(new MeshBuffers)
{
    // The full model comes back once the wheel has been still a moment.
    m_wheelSettle = new QTimer(this);
    m_wheelSettle->setSingleShot(true);
    m_wheelSettle->setInterval(300);
    connect(m_wheelSettle, &QTimer::timeout, this, [this] {
        if (m_coarseShown)
            updateGL();
    });
    m_buildPoll = new QTimer(this);
    m_buildPoll->setSingleShot(true);
    m_buildPoll->setInterval(40);
    // Repainted once a mesh's buffers can be used, not before: a frame
    // from memory costs as much as ever.
    connect(m_buildPoll, &QTimer::timeout, this, [this] {
        if (m_buffers->fullFormReady())
            update();
        else if (m_buffers->pending())
            m_buildPoll->start();
    });
}

void TriGLWidget::setBuildVolume(const BuildVolume &volume)
{
    m_volume = volume;
    update();
}

TriGLWidget::~TriGLWidget()
{
    if (qApp)
        qApp->removeEventFilter(this);
    // The base class destroys the context after this object is gone.
    if (context() && context()->contextHandle())
        disconnect(context()->contextHandle(), nullptr, this, nullptr);
    if (isValid()) {
        makeCurrent();
        if (platformTexture)
            glDeleteTextures(1, &platformTexture);
        m_buffers->release();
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
    glClearColor(m_clearColor.redF(), m_clearColor.greenF(), m_clearColor.blueF(),
                 m_clearColor.alphaF());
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

    // A new context (the widget moved to another window) starts with no
    // buffers; the old context's go with it.
    m_buffers->release();
    m_buffers->initialize();
    if (QOpenGLContext *gl = context()->contextHandle())
        connect(gl, &QOpenGLContext::aboutToBeDestroyed, this, &TriGLWidget::releaseBuffers,
                Qt::UniqueConnection);
}

void TriGLWidget::releaseBuffers()
{
    // Called as the context goes: it is still there to free them in.
    QOpenGLContext *gl = context() ? context()->contextHandle() : nullptr;
    if (gl && QOpenGLContext::currentContext() != gl)
        makeCurrent();
    m_buffers->release();
}

void TriGLWidget::pruneBuffers()
{
    if (!m_buffers->isInitialized() || m_buffers->meshCount() == 0 || !isValid())
        return;
    std::vector<const PlateMesh *> live;
    if (m_plate) {
        live.reserve(size_t(m_plate->count()));
        for (const PlacedModel &m : m_plate->models())
            live.push_back(m.mesh.get());
    }
    makeCurrent();
    m_buffers->keepOnly(live);
}

void TriGLWidget::resizeGL(int w, int h)
{
    m_viewWidth = w;
    m_viewHeight = h;
    glViewport(0, 0, w, h);
    m_aspect = w > 0 ? double(h) / w : 1.0;
    setProjection();
    updateGL();
}

void TriGLWidget::setProjection()
{
    // Before the context exists there is nothing to load. A zoom set that early isn't lost,
    // because resizeGL calls this again.
    if (!isValid())
        return;
    makeCurrent();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // zoom is half the width of the near plane at distance 0.1, so a smaller value magnifies. At
    // 0.04 and the default distance of 500 the view is 2 * 0.04 / 0.1 * 500 = 400 units wide.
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
    emit aboutToPaint();
    if (m_previewShown && !m_toolpath.isEmpty()) {
        m_toolpath.draw(platformHalfX, platformHalfY);
        m_coarseShown = false;
    } else {
        glEnable(GL_LIGHTING);
        const bool moving = m_held != Qt::NoButton || m_wheelSettle->isActive();
        m_coarseShown = false;
        drawModels(moving);
    }

    glDisable(GL_LIGHTING);
    if (m_faceHighlight && m_hasHighlighted && !m_previewShown) {
        // Drawn over the model's own facet, pulled slightly towards the eye.
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(-1.0f, -2.0f);
        glColor3f(1.0f, 0.45f, 0.1f);
        glBegin(GL_TRIANGLES);
        for (const QVector3D &v : m_highlighted.vertices)
            glVertex3f(v.x(), v.y(), v.z());
        glEnd();
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
    glEnable(GL_BLEND);
    drawPlatform();

    glDisable(GL_BLEND);
    m_edges.draw();
    drawAxes();
}

void TriGLWidget::drawModels(bool moving)
{
    drawPlate(moving);
    // The container holds what the window works on, which the plate holds
    // too: drawn from it only where there is no plate to draw.
    if (!m_plate || m_plate->isEmpty()) {
        const bool marked = m_plate && m_plate->count() > 1 && m_containerModel
            && m_plate->isSelected(m_containerModel);
        const QColor c = marked ? QColor(255, 214, 90) : QColor(Qt::white);
        glColor3f(c.redF(), c.greenF(), c.blueF());
        container.draw(moving);
        if (moving && container.coarseMesh().ready(container.facets))
            m_coarseShown = true;
    }
}

void TriGLWidget::drawPlate(bool moving)
{
    if (!m_plate || m_plate->isEmpty())
        return;
    if (!m_buffers->isInitialized())
        m_buffers->initialize();
    pruneBuffers();
    // The selection is marked only where there is something to tell apart:
    // one model looks as it always did.
    const bool marked = m_plate->count() > 1;
    const QMatrix4x4 delta = dragDelta();
    const QVector<PlacedModel> &models = m_plate->models();
    // Copies of one mesh are drawn together, its buffers bound once.
    std::vector<int> order(size_t(models.size()));
    for (int i = 0; i < models.size(); ++i)
        order[size_t(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return std::less<const PlateMesh *>()(models[a].mesh.get(), models[b].mesh.get());
    });
    // One normal per facet, on the corner that lights the triangle.
    glShadeModel(GL_FLAT);
    // Support boxes are drawn last, see-through, over the models they steer.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glDepthMask(GL_FALSE);
        }
        const MeshBuffers::Drawable *bound = nullptr;
        const PlateMesh *boundMesh = nullptr;
        for (size_t k = 0; k < order.size(); ++k) {
            const PlacedModel &m = models[order[k]];
            if (!m.mesh || modelRolePrints(m.settings.role) == (pass == 1))
                continue;
            const bool sameMesh = bound && boundMesh == m.mesh.get();
            const MeshBuffers::Drawable *d = bound;
            if (!sameMesh) {
                if (bound)
                    m_buffers->unbind(*bound);
                bound = nullptr;
                d = moving ? m_buffers->coarse(m.mesh) : nullptr;
                if (d)
                    m_coarseShown = true;
                else
                    d = m_buffers->full(m.mesh);
                if (d) {
                    m_buffers->bind(*d);
                    bound = d;
                    boundMesh = m.mesh.get();
                }
            }
            const QColor c = modelColour(m, marked && m_plate->isSelected(m.id()));
            glColor4f(c.redF(), c.greenF(), c.blueF(), c.alphaF());
            QMatrix4x4 world = m.worldMatrix();
            if (m.id() == m_dragModel)
                world = delta * world;
            // Scaled instances need their normals made unit length again;
            // turned and moved ones do not, and cost less.
            const bool scaled = isScaled(world);
            if (scaled)
                glEnable(GL_NORMALIZE);
            glPushMatrix();
            glMultMatrixf(world.constData());
            if (d) {
                m_buffers->drawBound(*d, world.determinant() < 0);
            } else {
                drawMeshFacets(m.mesh->facets); // still being put into form
                glShadeModel(GL_FLAT); // which that drawing leaves smooth
            }
            glPopMatrix();
            if (scaled)
                glDisable(GL_NORMALIZE);
        }
        if (bound)
            m_buffers->unbind(*bound);
        if (pass == 1) {
            glDepthMask(GL_TRUE);
            glDisable(GL_BLEND);
        }
    }
    glShadeModel(GL_SMOOTH);
    // A mesh still being put into form is shown from buffers once it is.
    if (m_buffers->pending() && !m_buildPoll->isActive())
        m_buildPoll->start();
}

void TriGLWidget::drawPlatform()
{
    const int hx = platformHalfX;
    const int hy = platformHalfY;
    const int h = platformHeight;
    // The integer division keeps the number of repeats whole: 145 / 20 is 7, so the texture runs
    // from -7 to 7, fourteen repeats across the platform.
    const GLfloat sx = GLfloat(hx / 20);
    const GLfloat sy = GLfloat(hy / 20);

    glEnable(GL_TEXTURE_2D);
    // The strip winds counter-clockwise seen from above, so the platform vanishes from below and
    // the model's underside can be seen.
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    glCullFace(GL_BACK);
    glBindTexture(GL_TEXTURE_2D, platformTexture);
    // The texture is multiplied by the current colour; white leaves it unchanged, whatever colour
    // was set before.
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
    // One strip goes round the top, down one corner and round the bottom; the upright edges follow
    // as separate lines.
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

    // The camera's projection is saved because paintGL doesn't reload it; without the matching pop
    // the next frame would draw the scene in this pixel projection.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(-halfW, halfW, -halfH, halfH, 0.1, 1000.0);

    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // One unit is one pixel here, so the origin sits 50 pixels in from the lower left corner. The
    // same two rotations as in paintGL turn the axes with the scene, while pan and zoom leave them
    // alone.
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

    // Keeps the letters from being hidden by parts of the scene; the test is needed again for the
    // next frame.
    glDisable(GL_DEPTH_TEST);
    qglColor(QColor(Qt::lightGray));
    renderText(25.0, 0.0, 0.0, QStringLiteral("X"));
    renderText(0.0, 25.0, 0.0, QStringLiteral("Y"));
    renderText(0.0, 0.0, 25.0, QStringLiteral("Z"));
    glEnable(GL_DEPTH_TEST);

    // The model-view stack is still selected, so it is popped first. The function ends in
    // model-view mode, as the other drawing code leaves it.
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

QMatrix4x4 TriGLWidget::dragDelta() const
{
    QMatrix4x4 m;
    if (!m_dragModel || !m_plate)
        return m;
    if (m_dragMoved != QVector3D())
        m.translate(m_dragMoved);
    if (m_dragScaled != 1.0f) {
        // The plate scales a model about its own origin, where its offset is.
        const PlacedModel *model = m_plate->find(m_dragModel);
        if (model) {
            m.translate(model->placement.offset);
            m.scale(m_dragScaled);
            m.translate(-model->placement.offset);
        }
    }
    return m;
}

void TriGLWidget::mousePressEvent(QMouseEvent *event)
{
    // A release lost to another window ends the drag as a release would;
    // another button pressed during the drag leaves it going.
    if (m_dragModel && (event->button() == Qt::LeftButton || !(event->buttons() & Qt::LeftButton)))
        finishModelDrag();
    m_held = event->buttons();
    m_lastPos = event->pos();
    if (event->button() == Qt::LeftButton) {
        m_pressPos = event->pos();
        m_dragged = false;
        m_dragCancelled = false;
        m_dragMoved = QVector3D();
        m_dragScaled = 1.0f;
        m_pressModel = m_plate && m_mouseMode != 0 ? modelAt(m_pressPos) : 0;
    }
}

void TriGLWidget::mouseReleaseEvent(QMouseEvent *event)
{
    m_held = event->buttons();
    if (event->button() == Qt::LeftButton) {
        if (m_dragModel)
            finishModelDrag();
        else if (m_plate && !m_dragged)
            emit modelClicked(modelAt(event->pos()), event->modifiers());
        m_dragged = false;
        m_pressModel = 0;
    }
    // The drag is over: show the full model again.
    if (m_held == Qt::NoButton && m_coarseShown)
        updateGL();
}

void TriGLWidget::endModelDrag()
{
    m_dragModel = 0;
    m_pressModel = 0;
    m_dragMoved = QVector3D();
    m_dragScaled = 1.0f;
    setMouseTracking(m_faceHighlight);
    if (qApp)
        qApp->removeEventFilter(this);
}

void TriGLWidget::finishModelDrag()
{
    const QVector3D moved = m_dragMoved;
    const float scaled = m_dragScaled;
    const bool changed = moved != QVector3D() || scaled != 1.0f;
    endModelDrag();
    // The window puts the model where the drag left it, as one step.
    if (changed)
        emit modelDragFinished(moved, scaled);
    update();
}

void TriGLWidget::cancelModelDrag()
{
    endModelDrag();
    // What is left of the press turns nothing.
    m_dragged = true;
    m_dragCancelled = true;
    updateGL();
}

bool TriGLWidget::eventFilter(QObject *watched, QEvent *event)
{
    // Escape during a drag belongs to the drag, whichever widget has the
    // keyboard and whatever shortcut the window gives the key.
    if (m_dragModel
        && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        if (event->type() == QEvent::KeyPress)
            cancelModelDrag();
        event->accept();
        return true;
    }
    return QGLWidget::eventFilter(watched, event);
}

void TriGLWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    // QWidget's own handler would forward this to mousePressEvent; handling it here leaves m_held
    // and the gesture's fields untouched.
    event->accept();
}

void TriGLWidget::mouseMoveEvent(QMouseEvent *event)
{
    m_held = event->buttons();
    const QPoint pos = event->pos();
    if (m_dragModel && !(event->buttons() & Qt::LeftButton)) {
        // The release never came (taken by another window).
        finishModelDrag();
        m_dragged = false;
    }
    if (m_faceHighlight && event->buttons() == Qt::NoButton) {
        int id = 0;
        const bool had = m_hasHighlighted;
        m_hasHighlighted = faceAt(pos, &id, &m_highlighted);
        if (had || m_hasHighlighted)
            updateGL();
        m_lastPos = pos;
        return;
    }
    int dx = pos.x() - lastPos.x();
    int dy = pos.y() - lastPos.y();
    const float speed = qBound(0.3f, 15.0f * float(zoom), 1.5f);

    if ((event->buttons() & Qt::LeftButton) && !m_dragged
        && (pos - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        m_dragged = true;
        // A move or scale that starts on a model acts on that model; one
        // that starts beside the models turns the view.
        if (m_pressModel && m_plate && m_plate->find(m_pressModel)) {
            m_dragModel = m_pressModel;
            m_dragMoved = QVector3D();
            m_dragScaled = 1.0f;
            qApp->installEventFilter(this);
            // Moves without the button tell of a release that went elsewhere.
            setMouseTracking(true);
            emit modelDragStarted(m_dragModel);
        }
    }
    // On a plate, a press that has not yet become a drag may still be a
    // click that selects another model: nothing moves until it is one.
    if (m_plate && (event->buttons() & Qt::LeftButton) && !m_dragged && m_mouseMode != 0)
        return;
    if (m_dragCancelled && (event->buttons() & Qt::LeftButton)) {
        m_lastPos = pos;
        return;
    }
    if (m_dragModel && !m_plate->find(m_dragModel))
        cancelModelDrag(); // deleted meanwhile
    if (event->buttons() & Qt::LeftButton) {
        if (m_dragModel && m_mouseMode == 2) {
            const float f = 1.0f + 0.01f * dx - 0.01f * dy;
            // A fast leftward flick would otherwise flatten or mirror the
            // model for good; a long drag neither shrinks it to nothing nor
            // blows it up beyond any machine.
            if (f > 0.0f) {
                m_dragScaled *= f;
                if (const PlacedModel *m = m_plate->find(m_dragModel)) {
                    const QVector3D size = m->placement.boxMax - m->placement.boxMin;
                    const float extent = std::max({size.x(), size.y(), size.z()});
                    if (extent > 0.0f)
                        m_dragScaled = qBound(0.1f / extent, m_dragScaled, 10000.0f / extent);
                }
                updateGL();
            }
        } else if (m_dragModel && m_mouseMode == 1) {
            m_dragMoved += QVector3D(float(14 * zoom * dx), float(-14 * zoom * dy), 0.0f);
            updateGL();
        } else if (!m_plate && m_mouseMode == 2) {
            const float f = 1.0f + 0.01f * dx - 0.01f * dy;
            if (f > 0.0f && !container.facets.isEmpty()) {
                container.scale(f, f, f);
                updateGL();
            }
        } else if (!m_plate && m_mouseMode == 1) {
            container.translate(float(14 * zoom * dx), float(-14 * zoom * dy), 0.0f, false);
            updateGL();
        } else if (!m_dragModel) {
            m_camera.xRot += 0.5f * speed * dy;
            m_camera.zRot += 0.5f * speed * dx;
            updateRotation();
        }
    } else if (event->buttons() & Qt::RightButton) {
        // Stop only the steps that lead further out; the way back stays open.
        if ((dx > 0 && panX > 500) || (dx < 0 && panX < -500))
            dx = 0;
        if ((dy < 0 && panY > 500) || (dy > 0 && panY < -500))
            dy = 0;
        m_camera.panX += float(14 * zoom * dx);
        m_camera.panY -= float(14 * zoom * dy);
        updateGL();
        emit cameraChanged();
    }
    m_lastPos = pos;
}

void TriGLWidget::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    const bool vertical = qAbs(delta.x()) <= qAbs(delta.y());
    if (vertical) {
        m_camera.zoom = ViewCamera::clampZoom(delta.y() > 0 ? zoom * 0.8 : zoom * 1.2);
        m_wheelSettle->start();
        setProjection();
        updateGL();
        emit cameraChanged();
    }
    event->accept();
}

void TriGLWidget::clampRotation()
{
    m_camera.clampRotation();
}

void TriGLWidget::updateRotation()
{
    // xRot and zRot are public and may have been set to any value, so they are brought into range
    // before the frame uses them.
    clampRotation();
    updateGL();
    emit cameraChanged();
}

void TriGLWidget::setPlate(const Plate *plate)
{
    if (m_plate == plate)
        return;
    if (m_dragModel)
        cancelModelDrag();
    disconnect(m_plateChanged);
    m_plate = plate;
    // A mesh that leaves the plate gives its buffers back at once.
    if (m_plate)
        m_plateChanged = connect(m_plate, &Plate::changed, this, [this] {
            if (m_dragModel && !m_plate->find(m_dragModel))
                cancelModelDrag();
            pruneBuffers();
        });
    pruneBuffers();
    update();
}

void TriGLWidget::setContainerModel(int id)
{
    m_containerModel = id;
}

void TriGLWidget::setViewMode(ViewMode mode)
{
    if (int(mode) == m_mouseMode)
        return;
    if (m_dragModel)
        cancelModelDrag();
    m_mouseMode = int(mode);
    emit viewModeChanged(mode);
}

void TriGLWidget::setToolpath(ToolpathDrawing toolpath)
{
    if (isValid())
        makeCurrent();
    m_toolpath = std::move(toolpath);
    update();
}

void TriGLWidget::clearToolpath()
{
    if (isValid())
        makeCurrent();
    m_toolpath.clear();
    m_previewShown = false;
    update();
}

void TriGLWidget::setPreviewShown(bool shown)
{
    if (m_previewShown == shown)
        return;
    m_previewShown = shown;
    update();
}

void TriGLWidget::setToolpathLayer(int layer)
{
    m_toolpath.setCurrentLayer(layer);
    update();
}

void TriGLWidget::setToolpathTravelShown(bool shown)
{
    m_toolpath.setTravelShown(shown);
    update();
}

void TriGLWidget::setToolpathHead(qint64 moves)
{
    m_toolpath.setHeadMove(moves);
    update();
}

void TriGLWidget::setToolpathColorBy(ToolpathDrawing::ColorBy by)
{
    if (isValid())
        makeCurrent();
    m_toolpath.setColorBy(by);
    update();
}

ToolpathDrawing TriGLWidget::takeToolpath()
{
    ToolpathDrawing taken = std::move(m_toolpath);
    update();
    return taken;
}

QMatrix4x4 TriGLWidget::viewProjection() const
{
    return m_camera.projection(aspect) * m_camera.modelView();
}

int TriGLWidget::modelAt(const QPoint &pos) const
{
    return pick(pos, nullptr);
}

bool TriGLWidget::faceAt(const QPoint &pos, int *id, Facet *world) const
{
    *id = pick(pos, world);
    // An id of 0 means no hit, and world then keeps its former contents.
    return *id != 0;
}

void TriGLWidget::setHighlightedEdges(std::vector<QVector3D> points)
{
    m_edges.setSegments(std::move(points));
    update();
}

void TriGLWidget::setFaceHighlight(bool on)
{
    m_faceHighlight = on;
    m_hasHighlighted = false;
    // Without tracking, Qt sends move events only while a button is down, and hovering would
    // highlight nothing.
    setMouseTracking(on);
    updateGL();
}

int TriGLWidget::pick(const QPoint &pos, Facet *worldFacet) const
{
    if (!m_plate || m_plate->isEmpty() || width() <= 0 || height() <= 0)
        return 0;
    bool invertible = false;
    const QMatrix4x4 inverse = viewProjection().inverted(&invertible);
    if (!invertible)
        return 0;
    const float x = 2.0f * (float(pos.x()) + 0.5f) / float(width()) - 1.0f;
    const float y = 1.0f - 2.0f * (float(pos.y()) + 0.5f) / float(height());
    const QVector3D nearPoint = inverse.map(QVector3D(x, y, -1.0f));
    const QVector3D farPoint = inverse.map(QVector3D(x, y, 1.0f));
    const QVector3D dir = farPoint - nearPoint;

    // Boxes first, nearest first; facets only of the models whose box the
    // ray meets, and no further than the nearest facet hit so far.
    struct Candidate
    {
        float entry;
        int index;
    };
    QVector<Candidate> hits;
    for (int i = 0; i < m_plate->count(); ++i) {
        const PlacedModel &m = m_plate->at(i);
        QVector3D lo = m.worldMin(), hi = m.worldMax();
        if (m.id() == m_dragModel)
            boxOf(dragDelta(), m.worldMin(), m.worldMax(), &lo, &hi);
        const float t = rayBox(nearPoint, dir, lo, hi);
        if (t >= 0.0f)
            hits.append({t, i});
    }
    std::sort(hits.begin(), hits.end(),
              [](const Candidate &a, const Candidate &b) { return a.entry < b.entry; });
    float best = std::numeric_limits<float>::max();
    int bestId = 0;
    const Facet *bestFacet = nullptr;
    QMatrix4x4 bestWorld;
    for (const Candidate &h : hits) {
        if (h.entry > best)
            break;
        const PlacedModel &m = m_plate->at(h.index);
        const FacetArray *facets = m.mesh ? &m.mesh->facets : nullptr;
        if (!facets)
            continue;
        QMatrix4x4 world = m.worldMatrix();
        if (m.id() == m_dragModel)
            world = dragDelta() * world;
        bool ok = false;
        const QMatrix4x4 toMesh = world.inverted(&ok);
        if (!ok)
            continue;
        // The same ray parameter in mesh space: the map is affine.
        const QVector3D o = toMesh.map(nearPoint);
        const QVector3D d = toMesh.map(farPoint) - o;
        for (const Facet &f : *facets) {
            const float t = rayTriangle(o, d, f.vertices[0], f.vertices[1], f.vertices[2]);
            if (t >= 0.0f && t < best) {
                best = t;
                bestId = m.id();
                bestFacet = &f;
                bestWorld = world;
            }
        }
    }
    if (worldFacet && bestFacet) {
        Facet &w = *worldFacet;
        for (int k = 0; k < 3; ++k)
            w.vertices[k] = bestWorld.map(bestFacet->vertices[k]);
        // A mirroring placement turns the corners' order.
        if (bestWorld.determinant() < 0)
            std::swap(w.vertices[1], w.vertices[2]);
        w.normal
            = QVector3D::crossProduct(w.vertices[1] - w.vertices[0], w.vertices[2] - w.vertices[0])
                  .normalized();
    }
    return bestId;
}

void TriGLWidget::setCamera(const ViewCamera &camera)
{
    const double oldZoom = m_camera.zoom;
    m_camera = camera;
    m_camera.clampRotation();
    m_camera.zoom = ViewCamera::clampZoom(m_camera.zoom);
    if (m_camera.zoom != oldZoom)
        setProjection();
    update();
    emit cameraChanged();
}

void TriGLWidget::setRotation(float x, float z)
{
    ViewCamera c = m_camera;
    c.xRot = x;
    c.zRot = z;
    setCamera(c);
}

void TriGLWidget::setZoom(double value)
{
    ViewCamera c = m_camera;
    c.zoom = value;
    setCamera(c);
}

void TriGLWidget::setPan(float x, float y, float z)
{
    ViewCamera c = m_camera;
    c.panX = x;
    c.panY = y;
    c.panZ = z;
    setCamera(c);
}

int TriGLWidget::meshBufferCount() const
{
    return m_buffers->meshCount();
}

int TriGLWidget::glBufferCount() const
{
    return m_buffers->bufferCount();
}

std::size_t TriGLWidget::glBufferBytes() const
{
    return m_buffers->bufferBytes();
}

void TriGLWidget::setCoarseTarget(int facets)
{
    m_buffers->setCoarseTarget(facets);
}

bool TriGLWidget::waitForMeshes(int msecs)
{
    return m_buffers->waitForBuilds(msecs);
}
