#include "meshrepair.h"

#include <admesh/stl.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

namespace {

// admesh's mesh, freed on every way out.
struct AdmeshFile
{
    stl_file stl;
    AdmeshFile() { stl_initialize(&stl); }
    ~AdmeshFile() { stl_close(&stl); }
    AdmeshFile(const AdmeshFile &) = delete;
    AdmeshFile &operator=(const AdmeshFile &) = delete;
};

void turnOver(Facet &f)
{
    std::swap(f.vertices[1], f.vertices[2]);
    f.normal = -f.normal;
}

// Whether `after` holds the corners of `before` in the other turn.
bool turnedAgainst(const Facet &before, const Facet &after)
{
    const QVector3D *a = before.vertices, *b = after.vertices;
    for (int k = 0; k < 3; ++k)
        if (b[0] == a[k])
            return b[1] == a[(k + 2) % 3] && b[2] == a[(k + 1) % 3];
    return false;
}

// Whether the ray from p along a fixed, slanted direction crosses the
// triangle (Moller and Trumbore).
bool rayCrosses(const QVector3D &p, const Facet &f)
{
    const double d[3] = {0.5773491, 0.5773518, 0.5773494};
    const double e1[3] = {double(f.vertices[1].x()) - f.vertices[0].x(),
                          double(f.vertices[1].y()) - f.vertices[0].y(),
                          double(f.vertices[1].z()) - f.vertices[0].z()};
    const double e2[3] = {double(f.vertices[2].x()) - f.vertices[0].x(),
                          double(f.vertices[2].y()) - f.vertices[0].y(),
                          double(f.vertices[2].z()) - f.vertices[0].z()};
    const double q[3]
        = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
    const double det = e1[0] * q[0] + e1[1] * q[1] + e1[2] * q[2];
    if (std::fabs(det) < 1e-18)
        return false;
    const double t0[3] = {double(p.x()) - f.vertices[0].x(), double(p.y()) - f.vertices[0].y(),
                          double(p.z()) - f.vertices[0].z()};
    const double u = (t0[0] * q[0] + t0[1] * q[1] + t0[2] * q[2]) / det;
    if (u < 0 || u > 1)
        return false;
    const double r[3] = {t0[1] * e1[2] - t0[2] * e1[1], t0[2] * e1[0] - t0[0] * e1[2],
                         t0[0] * e1[1] - t0[1] * e1[0]};
    const double v = (d[0] * r[0] + d[1] * r[1] + d[2] * r[2]) / det;
    if (v < 0 || u + v > 1)
        return false;
    return (e2[0] * r[0] + e2[1] * r[1] + e2[2] * r[2]) / det > 0;
}

// For each shell, whether it lies inside an odd number of the others (the
// wall of a hollow). Judged by casting a ray from one facet's centre through
// the other shells; beyond a few dozen shells they are all taken as solids.
std::vector<bool> hollowShells(const FacetArray &facets, const std::vector<std::uint32_t> &shell,
                               int shells)
{
    std::vector<bool> inward(std::size_t(shells), false);
    if (shells < 2 || shells > 32)
        return inward;
    std::vector<QVector3D> probe(static_cast<std::size_t>(shells));
    std::vector<bool> probed(std::size_t(shells), false);
    for (int i = 0; i < facets.size(); ++i) {
        const std::size_t k = shell[std::size_t(i)];
        if (!probed[k] && !facets.at(i).normal.isNull()) {
            const Facet &f = facets.at(i);
            probe[k] = (f.vertices[0] + f.vertices[1] + f.vertices[2]) / 3;
            probed[k] = true;
        }
    }
    std::vector<int> crossings(std::size_t(shells) * std::size_t(shells), 0);
    for (int i = 0; i < facets.size(); ++i) {
        const std::size_t b = shell[std::size_t(i)];
        for (std::size_t a = 0; a < std::size_t(shells); ++a)
            if (a != b && probed[a] && rayCrosses(probe[a], facets.at(i)))
                ++crossings[a * std::size_t(shells) + b];
    }
    for (std::size_t a = 0; a < std::size_t(shells); ++a) {
        int depth = 0;
        for (std::size_t b = 0; b < std::size_t(shells); ++b)
            depth += crossings[a * std::size_t(shells) + b] % 2;
        inward[a] = depth % 2 == 1;
    }
    return inward;
}

} // namespace

bool repairMesh(const FacetArray &in, FacetArray *out, RepairReport *report,
                const MeshCheck *before)
{
    RepairReport r;
    r.before = before ? *before : checkMesh(in);
    if (in.isEmpty())
        return false;
    AdmeshFile file;
    stl_file &stl = file.stl;
    stl.stats.type = inmemory;
    stl.stats.number_of_facets = in.size();
    stl.stats.original_num_facets = in.size();
    stl_allocate(&stl);
    if (stl_get_error(&stl) || !stl.facet_start || !stl.neighbors_start)
        return false;
    for (int i = 0; i < in.size(); ++i) {
        const Facet &f = in.at(i);
        stl_facet &s = stl.facet_start[i];
        s.normal.x = f.normal.x();
        s.normal.y = f.normal.y();
        s.normal.z = f.normal.z();
        for (int k = 0; k < 3; ++k) {
            s.vertex[k].x = f.vertices[k].x();
            s.vertex[k].y = f.vertices[k].y();
            s.vertex[k].z = f.vertices[k].z();
        }
        s.extra[0] = char(f.attribute & 0xFF);
        s.extra[1] = char((f.attribute >> 8) & 0xFF);
    }
    stl_get_size(&stl);
    // What admesh's own reader measures: the nearby matching starts from it.
    float shortest = HUGE_VALF;
    for (const Facet &f : in)
        for (int k = 0; k < 3; ++k) {
            const float d = (f.vertices[k] - f.vertices[(k + 1) % 3]).length();
            if (d > 0)
                shortest = std::min(shortest, d);
        }
    stl.stats.shortest_edge = std::isfinite(shortest) ? shortest : 0.f;
    // PrusaSlicer's steps on load: exact and nearby matching, loose facets
    // removed, holes filled, directions and normals fixed.
    stl_repair(&stl, 1, 1, 0, 0.f, 0, 0.f, 1, 2, 1, 1, 1, 1, 0, 0);
    if (stl_get_error(&stl) || stl.stats.number_of_facets <= 0)
        return false;

    FacetArray result;
    try {
        result.reserve(stl.stats.number_of_facets);
        for (int i = 0; i < stl.stats.number_of_facets; ++i) {
            const stl_facet &s = stl.facet_start[i];
            Facet f;
            for (int k = 0; k < 3; ++k)
                f.vertices[k] = QVector3D(s.vertex[k].x, s.vertex[k].y, s.vertex[k].z);
            f.normal = cornerNormal(f.vertices[0], f.vertices[1], f.vertices[2]);
            f.attribute = qint16(quint16(quint8(s.extra[0])) | (quint16(quint8(s.extra[1])) << 8));
            result.append(f);
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    r.facetsAdded = stl.stats.facets_added;
    r.facetsRemoved = std::max(0, in.size() + r.facetsAdded - result.size());
    r.edgesWelded = stl.stats.edges_fixed;
    // The check of the result also tells its shells: each one that
    // encloses its volume inside out is turned over whole, which changes
    // none of the counts.
    std::vector<std::uint32_t> shell;
    r.after = checkMesh(result, nullptr, &shell);
    std::vector<double> volume(std::size_t(r.after.shells), 0.0);
    for (int i = 0; i < result.size(); ++i)
        volume[shell[std::size_t(i)]] += signedVolume(result.data() + i, result.data() + i + 1);
    // A shell inside an odd number of others bounds a hollow and faces
    // inward; every other shell faces outward.
    const std::vector<bool> inward = hollowShells(result, shell, int(volume.size()));
    for (int i = 0; i < result.size(); ++i) {
        const std::size_t k = shell[std::size_t(i)];
        if ((volume[k] < 0) != inward[k])
            turnOver(result[i]);
    }
    r.after.volume = signedVolume(result.constBegin(), result.constEnd());
    // admesh counts each of its turns (a facet may be turned twice); what
    // the user wants to know is how many facets face otherwise than in the
    // file. Facets keep their places unless admesh removed some.
    const int kept = std::min(in.size(), result.size() - r.facetsAdded);
    for (int i = 0; i < kept; ++i)
        r.facetsFlipped += turnedAgainst(in.at(i), result.at(i)) ? 1 : 0;
    if (r.facetsAdded > 0)
        r.holesFilled = std::clamp(r.before.holes - r.after.holes, 0, r.facetsAdded);
    *out = std::move(result);
    if (report)
        *report = r;
    return true;
}
