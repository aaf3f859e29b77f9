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
// draws from there under its own matrix. A big mesh is put into that form
// on a worker thread (until then it is drawn from memory, so a new model
// shows at once), and also gets its coarse version there, built once and
// shared by the mesh's copies, drawn while the view is dragged. The worker
// takes one mesh at a time, so that several big models added at once do
// not need their working memory together. Every call needs the view's
// context current.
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

    // Meshes of more facets than this are put into form on the worker.
    void setBackgroundFrom(int facets) { m_backgroundFrom = facets; }

    // The buffers of `mesh`; the first call starts their build. Null while
    // the mesh is built, and when the driver refuses them.
    const Drawable *full(const PlateMeshPtr &mesh);
    // The coarse version's buffers once built, else null.
    const Drawable *coarse(const PlateMeshPtr &mesh);
    // Whether a build started here has not been uploaded yet, and whether
    // a mesh's full form is built and waits for its upload.
    bool pending() const;
    bool fullFormReady() const;
    // Waits for the builds under way; for tests and benchmarks.
    bool waitForBuilds(int msecs);

    // Drawing: bind once, then draw each copy under its matrix and colour,
    // then unbind. Closed meshes show their front faces only; `mirrored` is
    // a placement of negative determinant, which turns the winding of what
    // is front.
    void bind(const Drawable &d);
    void drawBound(const Drawable &d, bool mirrored);
    void unbind(const Drawable &d);

    // Frees the buffers of every mesh not among `live`.
    void keepOnly(const std::vector<const PlateMesh *> &live);
    // Frees everything (the context is going).
    void release();

    int meshCount() const { return int(m_entries.size()); }
    // GL buffer objects held, coarse versions included.
    int bufferCount() const;
    std::size_t bufferBytes() const;

private:
    struct Job;
    struct Entry
    {
        std::weak_ptr<const PlateMesh> owner;
        Drawable full;
        Drawable coarse;
        std::shared_ptr<Job> fullJob;
        std::shared_ptr<Job> coarseJob;
        bool failed = false;
    };
    Entry *entryFor(const PlateMeshPtr &mesh);
    // Uploads the job's result once it is there; false while it is not.
    bool collect(std::shared_ptr<Job> &job, Drawable *d);
    bool upload(Drawable *d, const DrawMesh &mesh);
    void free(Entry *e);
    void free(Drawable *d);

    std::unordered_map<const PlateMesh *, Entry> m_entries;
    int m_coarseTarget = 40000; // drawn culled while dragging: about 20,000 triangles
    int m_backgroundFrom = 20000;
    bool m_initialized = false;
};
