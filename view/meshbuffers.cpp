#include "meshbuffers.h"

#include "coarsemesh.h"
#include "drawmesh.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

struct MeshBuffers::CoarseJob
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    DrawMesh result;
};

MeshBuffers::MeshBuffers() = default;

// Builds still running finish on their own; their results are dropped.
MeshBuffers::~MeshBuffers() = default;

void MeshBuffers::initialize()
{
    initializeOpenGLFunctions();
    m_initialized = true;
}

MeshBuffers::Entry *MeshBuffers::entryFor(const PlateMeshPtr &mesh)
{
    if (!m_initialized || !mesh || mesh->facets.isEmpty())
        return nullptr;
    auto it = m_entries.find(mesh.get());
    // Another mesh at the address of one that is gone.
    if (it != m_entries.end() && it->second.owner.lock() != mesh) {
        free(&it->second.full);
        free(&it->second.coarse);
        m_entries.erase(it);
        it = m_entries.end();
    }
    if (it != m_entries.end())
        return &it->second;

    Entry entry;
    entry.owner = mesh;
    try {
        entry.failed = !upload(&entry.full, buildDrawMesh(mesh->facets));
    } catch (const std::bad_alloc &) {
        entry.failed = true;
    }
    if (!entry.failed && m_coarseTarget > 0 && mesh->facets.size() > m_coarseTarget) {
        try {
            auto job = std::make_shared<CoarseJob>();
            const int target = m_coarseTarget;
            // The mesh never changes: the build reads it in place.
            std::thread([job, mesh, target] {
                DrawMesh coarse;
                try {
                    coarse = buildDrawMesh(CoarseMesh::simplify(mesh->facets, target));
                } catch (const std::bad_alloc &) {
                    // no coarse version: the full mesh is drawn throughout
                }
                std::lock_guard<std::mutex> lock(job->mutex);
                job->result = std::move(coarse);
                job->done = true;
                job->finished.notify_all();
            }).detach();
            entry.job = job;
        } catch (const std::bad_alloc &) {
        } catch (const std::system_error &) {
        }
    }
    return &m_entries.emplace(mesh.get(), std::move(entry)).first->second;
}

const MeshBuffers::Drawable *MeshBuffers::full(const PlateMeshPtr &mesh)
{
    Entry *e = entryFor(mesh);
    return e && !e->failed ? &e->full : nullptr;
}

const MeshBuffers::Drawable *MeshBuffers::coarse(const PlateMeshPtr &mesh)
{
    Entry *e = entryFor(mesh);
    if (!e || e->failed)
        return nullptr;
    if (e->job) {
        std::unique_lock<std::mutex> lock(e->job->mutex, std::try_to_lock);
        if (!lock.owns_lock() || !e->job->done)
            return nullptr;
        const DrawMesh result = std::move(e->job->result);
        lock.unlock();
        e->job.reset();
        if (result.triangleCount() > 0)
            upload(&e->coarse, result);
    }
    return e->coarse.indexCount > 0 ? &e->coarse : nullptr;
}

bool MeshBuffers::waitForCoarse(int msecs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(msecs);
    for (auto &pair : m_entries) {
        const std::shared_ptr<CoarseJob> job = pair.second.job;
        if (!job)
            continue;
        std::unique_lock<std::mutex> lock(job->mutex);
        if (!job->finished.wait_until(lock, until, [&] { return job->done; }))
            return false;
    }
    return true;
}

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
    while (glGetError() != GL_NO_ERROR) { }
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

void MeshBuffers::free(Drawable *d)
{
    if (d->vertexBuffer || d->indexBuffer) {
        const GLuint names[2] = {d->vertexBuffer, d->indexBuffer};
        glDeleteBuffers(2, names);
    }
    *d = Drawable();
}

void MeshBuffers::draw(const Drawable &d, bool mirrored)
{
    if (!d.indexCount)
        return;
    glFrontFace(mirrored ? GL_CW : GL_CCW);
    if (d.closed) {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
    }
    glBindBuffer(GL_ARRAY_BUFFER, d.vertexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.indexBuffer);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    const GLsizei stride = DrawMesh::kFloatsPerVertex * sizeof(float);
    glVertexPointer(3, GL_FLOAT, stride, nullptr);
    glNormalPointer(GL_FLOAT, stride, reinterpret_cast<const void *>(3 * sizeof(float)));
    glDrawElements(GL_TRIANGLES, d.indexCount, GL_UNSIGNED_INT, nullptr);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (d.closed)
        glDisable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
}

void MeshBuffers::keepOnly(const std::vector<const PlateMesh *> &live)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const bool kept = std::find(live.begin(), live.end(), it->first) != live.end()
            && !it->second.owner.expired();
        if (kept) {
            ++it;
            continue;
        }
        free(&it->second.full);
        free(&it->second.coarse);
        it = m_entries.erase(it);
    }
}

void MeshBuffers::release()
{
    for (auto &pair : m_entries) {
        free(&pair.second.full);
        free(&pair.second.coarse);
    }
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
