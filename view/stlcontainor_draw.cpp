#include "meshdraw.h"
#include "stlcontainor.h"

#include <QHash>

#include <GL/gl.h>

#include <vector>

namespace {

struct MeshCache
{
    MeshDrawPath path = MeshDrawPath::VertexArrays;
    QVector<Facet> source; // shares the container's data until it is written
    std::vector<float> array; // per vertex: normal x, y, z, then position x, y, z
    int builds = 0;
    bool valid = false;
};

using Registry = QHash<const StlContainor *, MeshCache *>;
Q_GLOBAL_STATIC(Registry, registry)

MeshCache *cacheFor(const StlContainor *container)
{
    if (registry.isDestroyed())
        return nullptr;
    MeshCache *&cache = (*registry)[container];
    if (!cache) {
        cache = new MeshCache;
        // The cache dies with its container; the key is only compared.
        QObject::connect(container, &QObject::destroyed, [container] {
            if (!registry.isDestroyed())
                delete registry->take(container);
        });
    }
    return cache;
}

void rebuild(MeshCache &cache, const QVector<Facet> &facets)
{
    cache.source = facets;
    const int n = facets.size();
    cache.array.resize(size_t(n) * 18);
    float *out = cache.array.data();
    for (const Facet &f : facets) {
        const float nx = f.normal.x(), ny = f.normal.y(), nz = f.normal.z();
        for (const QVector3D &v : f.vertices) {
            out[0] = nx;
            out[1] = ny;
            out[2] = nz;
            out[3] = v.x();
            out[4] = v.y();
            out[5] = v.z();
            out += 6;
        }
    }
    cache.valid = true;
    ++cache.builds;
}

void release(MeshCache &cache)
{
    cache.source = QVector<Facet>();
    std::vector<float>().swap(cache.array);
    cache.valid = false;
}

void drawImmediate(const QVector<Facet> &facets)
{
    glBegin(GL_TRIANGLES);
    for (const Facet &f : facets) {
        glNormal3f(f.normal.x(), f.normal.y(), f.normal.z());
        for (const QVector3D &v : f.vertices)
            glVertex3f(v.x(), v.y(), v.z());
    }
    glEnd();
}

void drawArrays(MeshCache &cache, const QVector<Facet> &facets)
{
    if (!cache.valid || cache.source.constData() != facets.constData()
        || cache.source.size() != facets.size())
        rebuild(cache, facets);

    const GLsizei stride = 6 * sizeof(float);
    const float *base = cache.array.data();
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glNormalPointer(GL_FLOAT, stride, base);
    glVertexPointer(3, GL_FLOAT, stride, base + 3);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(facets.size()) * 3);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
}

} // namespace

void setMeshDrawPath(const StlContainor *container, MeshDrawPath path)
{
    if (MeshCache *cache = cacheFor(container))
        cache->path = path;
}

MeshDrawPath meshDrawPath(const StlContainor *container)
{
    if (registry.isDestroyed() || !registry->contains(container))
        return MeshDrawPath::VertexArrays;
    return registry->value(container)->path;
}

int meshArrayBuilds(const StlContainor *container)
{
    if (registry.isDestroyed() || !registry->contains(container))
        return 0;
    return registry->value(container)->builds;
}

void StlContainor::draw() const
{
    glPushMatrix();
    glTranslatef(offset.x(), offset.y(), offset.z());
    glColor3f(1.0f, 1.0f, 1.0f);
    MeshCache *cache = cacheFor(this);
    if (facets.isEmpty()) {
        // do not keep an unloaded model alive through the shared copy
        if (cache && cache->valid)
            release(*cache);
    } else if (!cache || cache->path == MeshDrawPath::Immediate) {
        drawImmediate(facets);
    } else {
        drawArrays(*cache, facets);
    }
    glPopMatrix();
}
