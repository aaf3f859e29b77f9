/*
 * Draws facets with fixed-function GL under flat shading, either in place from the facet array or
 * vertex by vertex. StlContainor::draw() picks the full or the coarse mesh, applies the
 * container's placement and chooses the path: vertex arrays need a glProvokingVertex function from
 * the context and the container's setting in the registry. drawMeshFacets() draws loose facets
 * under the caller's matrix without that setting. Both set the provoking vertex and the shade
 * model back to GL's defaults when done.
 */
#include "meshdraw.h"
#include "stlcontainor.h"

#include <QHash>
#include <QOpenGLContext>

#include <GL/gl.h>

#include <algorithm>
#include <vector>

#ifndef GL_FIRST_VERTEX_CONVENTION
#define GL_FIRST_VERTEX_CONVENTION 0x8E4D
#define GL_LAST_VERTEX_CONVENTION 0x8E4E
#endif

namespace {

// The array path reads facets as bare floats, so a member added to Facet would shift what each
// index points at.
static_assert(sizeof(Facet) == 13 * sizeof(float),
              "a facet is 13 floats: normal, 3 corners, attribute");
constexpr int kFloatsPerFacet = 13;
// Facets per draw call: one index list serves every chunk.
constexpr int kChunkFacets = 1 << 16;

using Registry = QHash<const StlContainor *, MeshDrawPath>;
// At exit this may be destroyed before the last container, hence the isDestroyed() checks below.
Q_GLOBAL_STATIC(Registry, registry)

// With a 4-byte stride, index 13j + 3i names corner i of facet j for the
// vertex pointer (3 floats in) and, for i = 0, the facet's normal for the
// normal pointer (at the facet's start). The other two corners get a
// meaningless normal that flat shading never uses.
const std::vector<GLuint> &chunkIndices()
{
    // Corner 2 of facet 1 gets index 13 + 6 = 19; from the vertex pointer, 3 floats in, that is
    // float 22, where that corner starts. The list takes 65,536 * 3 * 4 = 786,432 bytes.
    static const std::vector<GLuint> indices = [] {
        std::vector<GLuint> list(size_t(kChunkFacets) * 3);
        for (int j = 0; j < kChunkFacets; ++j) {
            for (int i = 0; i < 3; ++i)
                list[size_t(3 * j + i)] = GLuint(kFloatsPerFacet * j + 3 * i);
        }
        return list;
    }();
    return indices;
}

using ProvokingVertexFn = void (*)(GLenum);

// glProvokingVertex where the context has it (GL 3.2, or the EXT/ARB
// extension), else null.
ProvokingVertexFn provokingVertex()
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context)
        return nullptr;
    // Remembered for the last context seen, since a function pointer from one context need not
    // hold in another.
    static QOpenGLContext *known = nullptr;
    static ProvokingVertexFn fn = nullptr;
    if (context != known) {
        known = context;
        fn = nullptr;
        const QPair<int, int> v = context->format().version();
        if (v >= qMakePair(3, 2) || context->hasExtension("GL_ARB_provoking_vertex"))
            fn = reinterpret_cast<ProvokingVertexFn>(context->getProcAddress("glProvokingVertex"));
        if (!fn && context->hasExtension("GL_EXT_provoking_vertex"))
            fn = reinterpret_cast<ProvokingVertexFn>(
                context->getProcAddress("glProvokingVertexEXT"));
    }
    return fn;
}

void drawImmediate(const FacetArray &facets)
{
    glBegin(GL_TRIANGLES);
    for (const Facet &f : facets) {
        glNormal3f(f.normal.x(), f.normal.y(), f.normal.z());
        for (const QVector3D &v : f.vertices)
            glVertex3f(v.x(), v.y(), v.z());
    }
    glEnd();
}

void drawStrided(const FacetArray &facets)
{
    const std::vector<GLuint> &indices = chunkIndices();
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    const int n = facets.size();
    for (int start = 0; start < n; start += kChunkFacets) {
        const int count = std::min(kChunkFacets, n - start);
        // The pointers move on with each chunk, so the same indices from 0 serve again.
        const float *base = reinterpret_cast<const float *>(facets.constData() + start);
        glNormalPointer(GL_FLOAT, sizeof(float), base);
        glVertexPointer(3, GL_FLOAT, sizeof(float), base + 3);
        // The highest index is corner 2 of the last facet: 6 for one facet, 19 for two.
        glDrawRangeElements(GL_TRIANGLES, 0, GLuint(kFloatsPerFacet * (count - 1) + 6), count * 3,
                            GL_UNSIGNED_INT, indices.data());
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
}

} // namespace

void setMeshDrawPath(const StlContainor *container, MeshDrawPath path)
{
    if (registry.isDestroyed())
        return;
    if (!registry->contains(container)) {
        // Connected at the first setting only. Without the removal, a later container at the same
        // address would inherit the setting.
        QObject::connect(container, &QObject::destroyed, [container] {
            if (!registry.isDestroyed())
                registry->remove(container);
        });
    }
    registry->insert(container, path);
}

MeshDrawPath meshDrawPath(const StlContainor *container)
{
    if (registry.isDestroyed())
        return MeshDrawPath::VertexArrays;
    return registry->value(container, MeshDrawPath::VertexArrays);
}

std::size_t meshDrawBytes(const StlContainor *container)
{
    // Asking for the size builds the list if nothing has been drawn yet.
    std::size_t bytes = chunkIndices().size() * sizeof(GLuint);
    if (const FacetArray *coarse = container->coarseMesh().ready(container->facets))
        bytes += coarse->allocatedBytes();
    return bytes;
}

void StlContainor::draw(bool preferCoarse) const
{
    // A new mesh gets its coarse version built in the background.
    m_coarse.follow(facets);
    if (facets.isEmpty())
        return;
    const FacetArray *mesh = &facets;
    if (preferCoarse) {
        if (const FacetArray *coarse = m_coarse.ready(facets))
            mesh = coarse;
    }

    glPushMatrix();
    glTranslatef(offset.x(), offset.y(), offset.z());
    // A plate's mesh is drawn with its placement.
    const bool placed = !linear.isIdentity();
    // The linear part acts on the mesh first and the offset after it. It may scale the normals, so
    // GL is told to bring them back to unit length for lighting.
    if (placed) {
        glMultMatrixf(linear.constData());
        glEnable(GL_NORMALIZE);
    }
    // One normal per facet: lit once, at the first corner.
    glShadeModel(GL_FLAT);
    const ProvokingVertexFn provoking = provokingVertex();
    if (provoking)
        provoking(GL_FIRST_VERTEX_CONVENTION);
    // Without a choice of provoking vertex GL would take each triangle's normal from its last
    // corner, which in the array path is meaningless.
    if (provoking && meshDrawPath(this) == MeshDrawPath::VertexArrays)
        drawStrided(*mesh);
    else
        drawImmediate(*mesh);
    if (provoking)
        provoking(GL_LAST_VERTEX_CONVENTION);
    glShadeModel(GL_SMOOTH);
    if (placed)
        glDisable(GL_NORMALIZE);
    glPopMatrix();
}

void drawMeshFacets(const FacetArray &facets)
{
    if (facets.isEmpty())
        return;
    glShadeModel(GL_FLAT);
    const ProvokingVertexFn provoking = provokingVertex();
    if (provoking) {
        provoking(GL_FIRST_VERTEX_CONVENTION);
        drawStrided(facets);
        provoking(GL_LAST_VERTEX_CONVENTION);
    } else {
        drawImmediate(facets);
    }
    glShadeModel(GL_SMOOTH);
}
