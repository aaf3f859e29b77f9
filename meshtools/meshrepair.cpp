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
    for (int i = 0; i < result.size(); ++i)
        if (volume[shell[std::size_t(i)]] < 0)
            turnOver(result[i]);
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
