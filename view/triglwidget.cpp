#include "triglwidget.h"

#include "buildvolume.h"
#include "meshdraw.h"
#include "plate.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QtMath>

#include <cmath>
#include <limits>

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
    if (std::fabs(det) < 1e-12f)
        return -1.0f;
    const float inv = 1.0f / det;
    const QVector3D t = o - a;
    const float u = QVector3D::dotProduct(t, p) * inv;
    if (u < 0.0f || u > 1.0f)
        return -1.0f;
    const QVector3D q = QVector3D::crossProduct(t, e1);
    const float v = QVector3D::dotProduct(d, q) * inv;
    if (v < 0.0f || u + v > 1.0f)
        return -1.0f;
    return QVector3D::dotProduct(e2, q) * inv;
}

// Entry distance of the ray into the box, or a negative number on a miss.
float rayBox(const QVector3D &o, const QVector3D &d, const QVector3D &lo, const QVector3D &hi)
{
    float near = -std::numeric_limits<float>::max();
    float far = std::numeric_limits<float>::max();
    for (int k = 0; k < 3; ++k) {
        if (std::fabs(d[k]) < 1e-12f) {
            if (o[k] < lo[k] || o[k] > hi[k])
                return -1.0f;
            continue;
        }
        float t1 = (lo[k] - o[k]) / d[k];
        float t2 = (hi[k] - o[k]) / d[k];
        if (t1 > t2)
            std::swap(t1, t2);
        near = std::max(near, t1);
        far = std::min(far, t2);
    }
    if (near > far || far < 0.0f)
        return -1.0f;
    return std::max(near, 0.0f);
}

} // namespace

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
    emit aboutToPaint();
    if (previewShown && !toolpath.isEmpty()) {
        toolpath.draw(platformHalfX, platformHalfY);
        m_coarseShown = false;
    } else {
        glEnable(GL_LIGHTING);
        const bool moving = m_held != Qt::NoButton || m_wheelSettle->isActive();
        // The selection is marked only where there is something to tell
        // apart: one model looks as it always did.
        const bool marked = m_plate && m_plate->count() > 1;
        const QColor selected(255, 214, 90);
        if (m_plate) {
            for (const PlacedModel &m : m_plate->models()) {
                if (m.id() == m_containerModel || !m.mesh)
                    continue;
                const QColor c = marked && m_plate->isSelected(m.id()) ? selected : Qt::white;
                glColor3f(c.redF(), c.greenF(), c.blueF());
                // Scaled instances need their normals made unit length
                // again; turned and moved ones do not, and cost less.
                const QMatrix4x4 &l = m.placement.linear;
                const bool scaled = std::fabs(l.column(0).toVector3D().lengthSquared() - 1) > 1e-4f
                    || std::fabs(l.column(1).toVector3D().lengthSquared() - 1) > 1e-4f
                    || std::fabs(l.column(2).toVector3D().lengthSquared() - 1) > 1e-4f;
                if (scaled)
                    glEnable(GL_NORMALIZE);
                glPushMatrix();
                glMultMatrixf(m.worldMatrix().constData());
                drawMeshFacets(m.mesh->facets);
                glPopMatrix();
                if (scaled)
                    glDisable(GL_NORMALIZE);
            }
        }
        const QColor c
            = marked && m_plate->isSelected(m_containerModel) ? selected : QColor(Qt::white);
        glColor3f(c.redF(), c.greenF(), c.blueF());
        container.draw(moving);
        m_coarseShown = moving && container.coarseMesh().ready(container.facets);
    }

    glDisable(GL_LIGHTING);
    if (m_faceHighlight && m_hasHighlighted && !previewShown) {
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
    if (event->button() == Qt::LeftButton) {
        m_pressPos = event->pos();
        m_dragged = false;
        m_dragOnModel = false;
        m_dragMoved = QVector3D();
        m_dragScaled = 1.0f;
    }
}

void TriGLWidget::mouseReleaseEvent(QMouseEvent *event)
{
    m_held = event->buttons();
    if (event->button() == Qt::LeftButton && m_plate) {
        if (!m_dragged)
            emit modelClicked(modelAt(event->pos()), event->modifiers());
        else if (m_dragMoved != QVector3D() || m_dragScaled != 1.0f)
            emit modelDragFinished(m_dragMoved, m_dragScaled);
        m_dragMoved = QVector3D();
        m_dragScaled = 1.0f;
        m_dragged = false;
    }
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
    if (m_faceHighlight && event->buttons() == Qt::NoButton) {
        int id = 0;
        const bool had = m_hasHighlighted;
        m_hasHighlighted = faceAt(pos, &id, &m_highlighted);
        if (had || m_hasHighlighted)
            updateGL();
        lastPos = pos;
        return;
    }
    int dx = pos.x() - lastPos.x();
    int dy = pos.y() - lastPos.y();
    const float speed = qBound(0.3f, 15.0f * float(zoom), 1.5f);

    if ((event->buttons() & Qt::LeftButton) && !m_dragged
        && (pos - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        m_dragged = true;
        // A move that starts on a model moves that model.
        if (m_plate && mouseMode == 1) {
            const int id = modelAt(m_pressPos);
            m_dragOnModel = id != 0;
            if (id)
                emit modelDragStarted(id);
        }
    }
    // On a plate, a press that has not yet become a drag may still be a
    // click that selects another model: nothing moves until it is one.
    if (m_plate && (event->buttons() & Qt::LeftButton) && !m_dragged
        && (mouseMode == 1 || mouseMode == 2))
        return;
    if (event->buttons() & Qt::LeftButton) {
        if (mouseMode == 2) {
            const float f = 1.0f + 0.01f * dx - 0.01f * dy;
            // A fast leftward flick would otherwise flatten or mirror the
            // model for good.
            if (f > 0.0f && !container.facets.isEmpty()) {
                m_dragScaled *= f;
                container.scale(f, f, f);
                updateGL();
            }
        } else if (mouseMode == 1) {
            const QVector3D step(float(14 * zoom * dx), float(-14 * zoom * dy), 0.0f);
            if (!container.facets.isEmpty())
                m_dragMoved += step;
            container.translate(step.x(), step.y(), step.z(), false);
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
        emit cameraChanged();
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
        emit cameraChanged();
    }
    event->accept();
}

void TriGLWidget::clampRotation()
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
}

void TriGLWidget::updateRotation()
{
    clampRotation();
    updateGL();
    emit cameraChanged();
}

void TriGLWidget::setPlate(const Plate *plate)
{
    m_plate = plate;
    update();
}

void TriGLWidget::setContainerModel(int id)
{
    m_containerModel = id;
}

QMatrix4x4 TriGLWidget::viewProjection() const
{
    QMatrix4x4 projection;
    projection.frustum(float(-zoom), float(zoom), float(-zoom * aspect), float(zoom * aspect), 0.1f,
                       1000.0f);
    QMatrix4x4 modelView;
    modelView.translate(panX, panY, panZ);
    modelView.rotate(xRot, 1.0f, 0.0f, 0.0f);
    modelView.rotate(zRot, 0.0f, 0.0f, 1.0f);
    return projection * modelView;
}

int TriGLWidget::modelAt(const QPoint &pos) const
{
    return pick(pos, nullptr);
}

bool TriGLWidget::faceAt(const QPoint &pos, int *id, Facet *world) const
{
    *id = pick(pos, world);
    return *id != 0;
}

void TriGLWidget::setFaceHighlight(bool on)
{
    m_faceHighlight = on;
    m_hasHighlighted = false;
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
        if (m.id() == m_containerModel) {
            lo = m.placement.boxMin + container.offset;
            hi = m.placement.boxMax + container.offset;
        }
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
        const bool own = m.id() == m_containerModel;
        const FacetArray *facets = own ? &container.facets : (m.mesh ? &m.mesh->facets : nullptr);
        if (!facets)
            continue;
        QMatrix4x4 world;
        if (own) {
            world.translate(container.offset);
            world *= container.linear;
        } else
            world = m.worldMatrix();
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

void TriGLWidget::setRotation(float x, float z)
{
    xRot = x;
    zRot = z;
    clampRotation();
    update();
    emit cameraChanged();
}

void TriGLWidget::setZoom(double value)
{
    zoom = qBound(0.01, value, 0.2);
    setProjection();
    update();
    emit cameraChanged();
}

void TriGLWidget::setPan(float x, float y, float z)
{
    panX = x;
    panY = y;
    panZ = z;
    update();
    emit cameraChanged();
}
