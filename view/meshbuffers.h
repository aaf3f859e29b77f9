#pragma once

#include "plate.h"

#include <QOpenGLFunctions>

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

struct DrawMesh;

// The GL buffers of the plate's meshes: each mesh goes to GL once, as an
// indexed DrawMesh in two buffer objects, and every model placed with it
// draws from there under its own matrix. A big mesh also gets its coarse
// version (built once in the background, shared by the mesh's copies),
// drawn while the view is dragged. Every call needs the view's context
// current.
class MeshBuffers : protected QOpenGLFunctions
{
public:
    struct Drawable
    {
        GLuint vertexBuffer = 0;
        GLuint indexBuffer = 0;
        int indexCount = 0;
        int vertexCount = 0;
        bool closed = false;
        std::size_t bytes = 0;
    };

    MeshBuffers();
    ~MeshBuffers();
    MeshBuffers(const MeshBuffers &) = delete;
    MeshBuffers &operator=(const MeshBuffers &) = delete;

    void initialize();
    bool isInitialized() const { return m_initialized; }

    // Meshes of more facets than this get a coarse version.
    void setCoarseTarget(int facets) { m_coarseTarget = facets; }

    // The buffers of `mesh`, uploaded on the first call (which also starts
    // the coarse build); null when the driver refuses them.
    const Drawable *full(const PlateMeshPtr &mesh);
    // The coarse version's buffers once built, else null.
    const Drawable *coarse(const PlateMeshPtr &mesh);
    // Waits for the coarse builds under way; for tests and benchmarks.
    bool waitForCoarse(int msecs);

    // Draws under the current matrix and colour. Closed meshes show their
    // front faces only; `mirrored` is a placement of negative determinant,
    // which turns the winding of what is front.
    void draw(const Drawable &d, bool mirrored);

    // Frees the buffers of every mesh not among `live`.
    void keepOnly(const std::vector<const PlateMesh *> &live);
    // Frees everything (the context is going).
    void release();

    int meshCount() const { return int(m_entries.size()); }
    // GL buffer objects held, coarse versions included.
    int bufferCount() const;
    std::size_t bufferBytes() const;

private:
    struct CoarseJob;
    struct Entry
    {
        std::weak_ptr<const PlateMesh> owner;
        Drawable full;
        Drawable coarse;
        std::shared_ptr<CoarseJob> job;
        bool failed = false;
    };
    Entry *entryFor(const PlateMeshPtr &mesh);
    bool upload(Drawable *d, const DrawMesh &mesh);
    void free(Drawable *d);

    std::unordered_map<const PlateMesh *, Entry> m_entries;
    int m_coarseTarget = 60000;
    bool m_initialized = false;
};
