/*
 * Keeps a reduced copy of one large mesh beside the original. follow() notes which mesh is meant
 * and hands a snapshot to a detached thread, which runs simplify() and leaves the result in a Job
 * shared with the owner. ready() collects that result, replays the matrices transform() queued
 * meanwhile, and from then on hands out the finished mesh. The Job's mutex guards only the
 * handover of the result.
 */
#include "coarsemesh.h"

#include <meshoptimizer.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

void applyMatrix(FacetArray &mesh, const QMatrix4x4 &m)
{
    for (Facet &f : mesh) {
        for (QVector3D &v : f.vertices)
            v = m.map(v);
        f.normal = cornerNormal(f.vertices[0], f.vertices[1], f.vertices[2]);
    }
}

} // namespace

// Held by both the owner and the build thread through a shared_ptr, so whichever lets go last
// frees it and neither depends on the other's lifetime.
struct CoarseMesh::Job
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    FacetArray result;
    std::vector<QMatrix4x4> pending; // owner's thread only
};

CoarseMesh::CoarseMesh() = default;

// A running build is left to finish on its own; its result is dropped.
CoarseMesh::~CoarseMesh() = default;

bool CoarseMesh::sameSource(const FacetArray &facets) const
{
    // m_size starts at -1, which matches no mesh, so the first follow() goes through whatever the
    // revision is.
    return facets.revision() == m_revision && facets.size() == m_size;
}

void CoarseMesh::follow(const FacetArray &facets)
{
    if (sameSource(facets))
        return;
    m_job.reset();
    m_mesh.clear();
    m_have = false;
    // Recorded before the size check, so a small mesh, or one whose build fails, is not tried
    // again until its revision or size changes.
    m_revision = facets.revision();
    m_size = facets.size();
    if (m_target <= 0 || facets.size() <= m_target)
        return;

    try {
        auto job = std::make_shared<Job>();
        // The build reads its own copy: the mesh may change meanwhile.
        FacetArray snapshot(facets);
        // Copied so that the thread does not touch this object, which may be gone before the build
        // ends.
        const int target = m_target;
        std::thread([job, snapshot = std::move(snapshot), target]() mutable {
            FacetArray coarse;
            try {
                coarse = simplify(snapshot, target);
            } catch (const std::bad_alloc &) {
                // no coarse version: the full mesh is drawn throughout
            }
            snapshot.clear();
            std::lock_guard<std::mutex> lock(job->mutex);
            job->result = std::move(coarse);
            job->done = true;
            job->finished.notify_all();
        }).detach();
        m_job = job;
    } catch (const std::bad_alloc &) {
    } catch (const std::system_error &) {
    }
}

const FacetArray *CoarseMesh::ready(const FacetArray &facets)
{
    if (!sameSource(facets))
        return nullptr;
    if (m_have)
        return &m_mesh;
    if (!m_job)
        return nullptr;
    {
        // Does not block: if the build thread holds the mutex just now, this call returns nullptr
        // and a later one collects the result.
        std::unique_lock<std::mutex> lock(m_job->mutex, std::try_to_lock);
        if (!lock.owns_lock() || !m_job->done)
            return nullptr;
        m_mesh = std::move(m_job->result);
    }
    // Applied in the order the changes were made: a rotation followed by a shift lands elsewhere
    // than the reverse.
    for (const QMatrix4x4 &m : m_job->pending)
        applyMatrix(m_mesh, m);
    m_job.reset();
    // An empty result means the build gave nothing; with the job gone, later calls return nullptr
    // until follow() starts another.
    m_have = !m_mesh.isEmpty();
    return m_have ? &m_mesh : nullptr;
}

void CoarseMesh::transform(const FacetArray &facets, const QMatrix4x4 &m)
{
    if (!sameSource(facets))
        return;
    if (m_have)
        applyMatrix(m_mesh, m);
    else if (m_job)
        m_job->pending.push_back(m);
}

// Returns false only when the time runs out. The result stays in the job until ready() fetches it.
bool CoarseMesh::waitForBuild(int msecs)
{
    if (!m_job)
        return true;
    std::unique_lock<std::mutex> lock(m_job->mutex);
    const std::shared_ptr<Job> job = m_job;
    return job->finished.wait_for(lock, std::chrono::milliseconds(msecs),
                                  [&] { return job->done; });
}

bool CoarseMesh::building() const
{
    if (!m_job)
        return false;
    std::lock_guard<std::mutex> lock(m_job->mutex);
    return !m_job->done;
}

FacetArray CoarseMesh::simplify(const FacetArray &facets, int target)
{
    if (target <= 0 || facets.size() <= target)
        return FacetArray();
    const std::size_t vertexCount = std::size_t(facets.size()) * 3;

    // STL repeats a shared corner in every facet that has it; weld the
    // identical ones so that the simplifier sees the surface.
    std::vector<unsigned int> indices(vertexCount);
    std::vector<float> positions;
    std::size_t unique = 0;
    {
        std::vector<float> loose(vertexCount * 3);
        float *out = loose.data();
        for (const Facet &f : facets) {
            for (const QVector3D &v : f.vertices) {
                *out++ = v.x() + 0.0f; // -0 and 0 are the same corner
                *out++ = v.y() + 0.0f;
                *out++ = v.z() + 0.0f;
            }
        }
        unique = meshopt_generateVertexRemap(indices.data(), nullptr, vertexCount, loose.data(),
                                             vertexCount, sizeof(float) * 3);
        positions.resize(unique * 3);
        meshopt_remapVertexBuffer(positions.data(), loose.data(), vertexCount, sizeof(float) * 3,
                                  indices.data());
    }

    // The simplifiers count indices, not facets: a target of 60000 facets is 180000 indices.
    const std::size_t targetIndices = std::size_t(target) * 3;
    // Sized for the full input, because meshopt_simplify may need room for every source index
    // whatever the target.
    std::vector<unsigned int> kept(vertexCount);
    // Edge collapses keep the outline; where the surface does not allow
    // enough of them (loose triangles, many small parts), clustering on a
    // grid finishes the job.
    std::size_t count
        = meshopt_simplify(kept.data(), indices.data(), vertexCount, positions.data(), unique,
                           sizeof(float) * 3, targetIndices, 0.02f, 0, nullptr);
    if (count > targetIndices) {
        // The second pass starts from what the collapses left, copied back because kept is its
        // output.
        indices.assign(kept.begin(), kept.begin() + std::ptrdiff_t(count));
        count = meshopt_simplifySloppy(kept.data(), indices.data(), count, positions.data(), unique,
                                       sizeof(float) * 3, targetIndices, 1.0f, nullptr);
    }
    std::vector<unsigned int>().swap(indices);

    FacetArray coarse;
    coarse.reserve(int(count / 3));
    for (std::size_t i = 0; i + 2 < count; i += 3) {
        const unsigned int a = kept[i], b = kept[i + 1], c = kept[i + 2];
        // A facet with two equal corners has no area and so no direction for a normal.
        if (a == b || b == c || a == c)
            continue;
        Facet f;
        f.vertices[0] = QVector3D(positions[3 * a], positions[3 * a + 1], positions[3 * a + 2]);
        f.vertices[1] = QVector3D(positions[3 * b], positions[3 * b + 1], positions[3 * b + 2]);
        f.vertices[2] = QVector3D(positions[3 * c], positions[3 * c + 1], positions[3 * c + 2]);
        f.normal = cornerNormal(f.vertices[0], f.vertices[1], f.vertices[2]);
        coarse.append(f);
    }
    coarse.squeeze();
    return coarse;
}
