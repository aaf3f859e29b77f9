#pragma once

#include "facetarray.h"

#include <QMatrix4x4>

#include <memory>

// A coarse version of a big mesh, drawn while the user drags the view so that
// turning stays fluid. It is built once per mesh in a background thread from a
// snapshot of the facets (welded with meshoptimizer, then simplified); the
// geometric operations that change the mesh afterwards are repeated on it
// (queued while the build runs), so it keeps the mesh's shape and place.
//
// All calls come from the thread that owns the mesh (the GUI thread); only
// the build itself runs elsewhere.
class CoarseMesh
{
public:
    static constexpr int kDefaultTarget = 60000;

    CoarseMesh();
    ~CoarseMesh();
    CoarseMesh(const CoarseMesh &) = delete;
    CoarseMesh &operator=(const CoarseMesh &) = delete;

    // Meshes of more facets than this get a coarse version of at most this
    // many facets.
    void setTarget(int facets) { m_target = facets; }
    int target() const { return m_target; }

    // Starts a build when `facets` is not the mesh of the current build or
    // coarse version (another load, assignment or size) and is big enough;
    // drops the old version either way.
    void follow(const FacetArray &facets);
    // The coarse version of `facets`, or nullptr while none is ready (still
    // building, or the mesh is small).
    const FacetArray *ready(const FacetArray &facets);
    // Repeats a change of the mesh's vertices on the coarse version:
    // vertices go through `m`, normals are recomputed.
    void transform(const FacetArray &facets, const QMatrix4x4 &m);

    // Waits for a running build; for tests and benchmarks.
    bool waitForBuild(int msecs);
    bool building() const;

    // The coarse version of a mesh: its vertices welded where they are
    // identical, then simplified to at most `target` facets keeping the
    // outline; normals as in a loaded mesh. Empty when the mesh has at most
    // `target` facets.
    static FacetArray simplify(const FacetArray &facets, int target);

private:
    struct Job;
    bool sameSource(const FacetArray &facets) const;

    int m_target = kDefaultTarget;
    quint64 m_revision = 0;
    int m_size = -1;
    std::shared_ptr<Job> m_job;
    FacetArray m_mesh;
    bool m_have = false;
};
