/*
 * Keeps an entry with GL buffers for each mesh the view asks for, and fills it in two steps: a
 * worker thread builds the indexed arrays in memory, and a later full() or coarse() call uploads
 * them under the GL context. The entry and the worker's queue share a Job, whose mutex guards the
 * result; a null job pointer in an entry means that nothing is left to collect. Small meshes, and
 * those whose job could not be started, are built and uploaded on the spot. initialize() has to
 * come first, and drawing goes bind(), drawBound(), unbind().
 */
#include "meshbuffers.h"

#include "coarsemesh.h"
#include "drawmesh.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

// One mesh to put into form (or to simplify first) on the worker, and its
// result.
struct MeshBuffers::Job
{
    PlateMeshPtr mesh; // worker's side only; dropped once done
    int coarseTarget = 0; // 0: the full mesh
    // Set by the view without the mutex, so atomic. It is read once, before the build: a build
    // already begun runs to its end.
    std::atomic<bool> cancelled {false};
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool failed = false;
    DrawMesh result;

    // A cancelled job and one that ran out of memory still set `done`, so a waiter is woken. They
    // leave an empty result, which collect() takes as nothing to upload.
    void run()
    {
        DrawMesh built;
        bool bad = false;
        if (!cancelled) {
            try {
                built = coarseTarget
                    ? buildDrawMesh(CoarseMesh::simplify(mesh->facets, coarseTarget))
                    : buildDrawMesh(mesh->facets);
            } catch (const std::bad_alloc &) {
                bad = true; // drawn from memory (or in full) throughout
            }
        }
        // Dropped before `done` is set, so a finished job waiting in an entry does not keep the
        // mesh alive and the entry's weak owner can expire.
        mesh.reset();
        std::lock_guard<std::mutex> lock(mutex);
        result = std::move(built);
        failed = bad;
        done = true;
        finished.notify_all();
    }
};

namespace {

// One worker thread for every view, taking jobs in order. It is never
// stopped: it waits for work, and the process ends it.
class Worker
{
public:
    static Worker &instance()
    {
        static Worker *worker = new Worker; // outlives every view
        return *worker;
    }

    // False when the thread cannot be started. The job is then not queued, and m_started stays
    // false, so the next post tries again.
    bool post(std::function<void()> job)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_started) {
            try {
                std::thread([this] { loop(); }).detach();
            } catch (const std::system_error &) {
                return false;
            }
            m_started = true;
        }
        m_jobs.push_back(std::move(job));
        m_wake.notify_one();
        return true;
    }

private:
    void loop()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // Run with the queue unlocked, so a long build does not hold up post().
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_started = false;
};

} // namespace

MeshBuffers::MeshBuffers() = default;

// Jobs are flagged, not waited for: the queue's own share keeps a Job alive until the worker is
// through with it.
MeshBuffers::~MeshBuffers()
{
    for (auto &pair : m_entries) {
        for (const std::shared_ptr<Job> &job : {pair.second.fullJob, pair.second.coarseJob})
            if (job)
                job->cancelled = true;
    }
}

void MeshBuffers::initialize()
{
    initializeOpenGLFunctions();
    m_initialized = true;
}

// Finds the mesh's entry or makes it. The pointer stays good until the entry is erased, since an
// unordered_map does not move its elements when it grows.
MeshBuffers::Entry *MeshBuffers::entryFor(const PlateMeshPtr &mesh)
{
    if (!m_initialized || !mesh || mesh->facets.isEmpty())
        return nullptr;
    auto it = m_entries.find(mesh.get());
    // Another mesh at the address of one that is gone.
    if (it != m_entries.end() && it->second.owner.lock() != mesh) {
        free(&it->second);
        m_entries.erase(it);
        it = m_entries.end();
    }
    if (it != m_entries.end())
        return &it->second;

    Entry entry;
    entry.owner = mesh;
    auto start = [&](int coarseTarget) -> std::shared_ptr<Job> {
        try {
            auto job = std::make_shared<Job>();
            job->mesh = mesh;
            job->coarseTarget = coarseTarget;
            if (Worker::instance().post([job] { job->run(); }))
                return job;
        } catch (const std::bad_alloc &) {
        }
        return nullptr;
    };
    if (mesh->facets.size() > m_backgroundFrom)
        entry.fullJob = start(0);
    // Also the way taken when a big mesh's job could not be posted.
    if (!entry.fullJob) {
        try {
            // `failed` stays with the entry, so a refused mesh is not built again at each frame.
            entry.failed = !upload(&entry.full, buildDrawMesh(mesh->facets));
        } catch (const std::bad_alloc &) {
            entry.failed = true;
        }
    }
    // Posted after the full form, so the one worker builds that first.
    if (!entry.failed && m_coarseTarget > 0 && mesh->facets.size() > m_coarseTarget)
        entry.coarseJob = start(m_coarseTarget);
    return &m_entries.emplace(mesh.get(), std::move(entry)).first->second;
}

// Polls without blocking. True means that nothing is left to wait for, not that there are buffers:
// the callers check indexCount.
bool MeshBuffers::collect(std::shared_ptr<Job> &job, Drawable *d)
{
    if (!job)
        return true;
    DrawMesh result;
    {
        std::unique_lock<std::mutex> lock(job->mutex, std::try_to_lock);
        if (!lock.owns_lock() || !job->done)
            return false;
        result = std::move(job->result);
    }
    // Reset before the upload, so an upload that GL refuses is tried once.
    job.reset();
    if (result.triangleCount() > 0)
        upload(d, result);
    return true;
}

const MeshBuffers::Drawable *MeshBuffers::full(const PlateMeshPtr &mesh)
{
    Entry *e = entryFor(mesh);
    if (!e || e->failed || !collect(e->fullJob, &e->full))
        return nullptr;
    return e->full.indexCount > 0 ? &e->full : nullptr;
}

const MeshBuffers::Drawable *MeshBuffers::coarse(const PlateMeshPtr &mesh)
{
    Entry *e = entryFor(mesh);
    // The full form is collected first because the coarse one takes over its `closed` flag below.
    if (!e || e->failed || !collect(e->fullJob, &e->full) || !collect(e->coarseJob, &e->coarse))
        return nullptr;
    // Simplifying may leave a closed surface with a seam or a turned
    // triangle; shown only while dragging, it is culled as its mesh is.
    e->coarse.closed = e->coarse.closed || e->full.closed;
    return e->coarse.indexCount > 0 ? &e->coarse : nullptr;
}

bool MeshBuffers::pending() const
{
    for (const auto &pair : m_entries)
        if (pair.second.fullJob || pair.second.coarseJob)
            return true;
    return false;
}

bool MeshBuffers::fullFormReady() const
{
    for (const auto &pair : m_entries) {
        const std::shared_ptr<Job> &job = pair.second.fullJob;
        if (!job)
            continue;
        // A mutex held by the worker counts as not ready, so the view does not wait here.
        std::unique_lock<std::mutex> lock(job->mutex, std::try_to_lock);
        if (lock.owns_lock() && job->done)
            return true;
    }
    return false;
}

bool MeshBuffers::waitForBuilds(int msecs)
{
    // One deadline for all jobs together: of 100 ms, a first job that takes 60 leaves 40 for the
    // others.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(msecs);
    for (auto &pair : m_entries) {
        for (const std::shared_ptr<Job> &job : {pair.second.fullJob, pair.second.coarseJob}) {
            if (!job)
                continue;
            std::unique_lock<std::mutex> lock(job->mutex);
            if (!job->finished.wait_until(lock, until, [&] { return job->done; }))
                return false;
        }
    }
    return true;
}

// Fills `d` once both buffers are stored; on failure `d` is left as it was and the new names are
// deleted.
bool MeshBuffers::upload(Drawable *d, const DrawMesh &mesh)
{
    if (mesh.triangleCount() == 0)
        return false;
    GLuint names[2] = {0, 0};
    glGenBuffers(2, names);
    if (!names[0] || !names[1]) {
        glDeleteBuffers(2, names);
        return false;
    }
    // Earlier errors are not this upload's (a lost context repeats its own).
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) { }
    glBindBuffer(GL_ARRAY_BUFFER, names[0]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(mesh.vertices.size() * sizeof(float)),
                 mesh.vertices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, names[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(mesh.indices.size() * sizeof(std::uint32_t)),
                 mesh.indices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    if (glGetError() == GL_OUT_OF_MEMORY) {
        glDeleteBuffers(2, names);
        return false;
    }
    d->vertexBuffer = names[0];
    d->indexBuffer = names[1];
    d->indexCount = int(mesh.indices.size());
    d->vertexCount = mesh.vertexCount();
    d->closed = mesh.closed;
    d->bytes = mesh.bytes();
    return true;
}

// A job already running goes on, but its result is dropped with the last share of the Job.
void MeshBuffers::free(Entry *e)
{
    for (const std::shared_ptr<Job> &job : {e->fullJob, e->coarseJob})
        if (job)
            job->cancelled = true;
    free(&e->full);
    free(&e->coarse);
}

void MeshBuffers::free(Drawable *d)
{
    if (d->vertexBuffer || d->indexBuffer) {
        const GLuint names[2] = {d->vertexBuffer, d->indexBuffer};
        glDeleteBuffers(2, names);
    }
    *d = Drawable();
}

void MeshBuffers::bind(const Drawable &d)
{
    glBindBuffer(GL_ARRAY_BUFFER, d.vertexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.indexBuffer);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    const GLsizei stride = DrawMesh::kFloatsPerVertex * sizeof(float);
    glVertexPointer(3, GL_FLOAT, stride, nullptr);
    // Position comes first in a vertex, the normal 3 floats (12 bytes) in.
    glNormalPointer(GL_FLOAT, stride, reinterpret_cast<const void *>(3 * sizeof(float)));
    if (d.closed) {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
    }
}

void MeshBuffers::drawBound(const Drawable &d, bool mirrored)
{
    // A mirroring matrix turns counter-clockwise triangles clockwise. Set at each draw, so
    // mirrored and plain copies can share one bind().
    glFrontFace(mirrored ? GL_CW : GL_CCW);
    glDrawElements(GL_TRIANGLES, d.indexCount, GL_UNSIGNED_INT, nullptr);
}

// Needs the drawable given to bind(), as `closed` decides whether culling was turned on.
void MeshBuffers::unbind(const Drawable &d)
{
    if (d.closed)
        glDisable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Entries are matched by address. One whose owner has expired goes even if its address is in
// `live`, since a new mesh may have taken that address.
void MeshBuffers::keepOnly(const std::vector<const PlateMesh *> &live)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const bool kept = std::find(live.begin(), live.end(), it->first) != live.end()
            && !it->second.owner.expired();
        if (kept) {
            ++it;
            continue;
        }
        free(&it->second);
        it = m_entries.erase(it);
    }
}

// Needs the context still current. Afterwards full() and coarse() return null until initialize()
// is called again.
void MeshBuffers::release()
{
    for (auto &pair : m_entries)
        free(&pair.second);
    m_entries.clear();
    m_initialized = false;
}

int MeshBuffers::bufferCount() const
{
    int n = 0;
    for (const auto &pair : m_entries)
        n += (pair.second.full.vertexBuffer != 0) + (pair.second.full.indexBuffer != 0)
            + (pair.second.coarse.vertexBuffer != 0) + (pair.second.coarse.indexBuffer != 0);
    return n;
}

std::size_t MeshBuffers::bufferBytes() const
{
    std::size_t n = 0;
    for (const auto &pair : m_entries)
        n += pair.second.full.bytes + pair.second.coarse.bytes;
    return n;
}
