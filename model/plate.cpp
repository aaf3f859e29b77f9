/*
 * Keeps the list of models on a build platform and works out where they can stand. A placement is
 * a linear map followed by an offset, plus the box of the mapped mesh before the offset, so
 * footprints and overlap tests need no pass over the facets. The methods that move, turn, scale or
 * pack are const and hand back placements; the plate changes once these go to setPlacements().
 * Changes to models, settings or volume end in touch(), while the selection has its own signal.
 * Meshes may be shared between models; bake() copies their facets out in platform coordinates.
 */
#include "plate.h"

#include <QQuaternion>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>
#include <unordered_set>

namespace {

// Overlap tolerance: packed neighbours touch exactly, which must not count.
constexpr double kEps = 1e-6;

// True when the rectangles cut into each other by more than the tolerance on both axes; a shared
// edge or corner does not count.
bool overlaps(const QRectF &a, const QRectF &b)
{
    return a.left() < b.right() - kEps && b.left() < a.right() - kEps && a.top() < b.bottom() - kEps
        && b.top() < a.bottom() - kEps;
}

// The tolerance is on the generous side here: a rectangle may stick out by kEps, so one that fills
// the area exactly still fits despite rounding.
bool inside(const QRectF &r, const QRectF &area)
{
    return r.left() >= area.left() - kEps && r.right() <= area.right() + kEps
        && r.top() >= area.top() - kEps && r.bottom() <= area.bottom() + kEps;
}

QRectF grown(const QRectF &r, double by)
{
    return r.adjusted(-by, -by, by, by);
}

// Determinant of the upper left 3×3 part, expanded along the first row. The translation column
// plays no part in it, and a negative sign means that the map mirrors.
double determinant3(const QMatrix4x4 &m)
{
    return double(m(0, 0)) * (double(m(1, 1)) * m(2, 2) - double(m(1, 2)) * m(2, 1))
        - double(m(0, 1)) * (double(m(1, 0)) * m(2, 2) - double(m(1, 2)) * m(2, 0))
        + double(m(0, 2)) * (double(m(1, 0)) * m(2, 1) - double(m(1, 1)) * m(2, 0));
}

// Appends `in` mapped by `world`; a mirroring map reverses each triangle's
// corners so that it still faces out, and normals are made anew.
void appendTransformed(const FacetArray &in, const QMatrix4x4 &world, FacetArray *out)
{
    // Under the identity the facets are taken over unchanged, stored normals included; on the
    // other path the normals are recomputed from the corners.
    if (world.isIdentity()) {
        out->append(in);
        return;
    }
    const bool mirrored = determinant3(world) < 0;
    for (const Facet &f : in) {
        Facet g = f;
        for (QVector3D &v : g.vertices)
            v = world.map(v);
        // Must come before the normal is computed, since the normal follows from the corner order.
        if (mirrored)
            std::swap(g.vertices[1], g.vertices[2]);
        g.normal = cornerNormal(g.vertices[0], g.vertices[1], g.vertices[2]);
        out->append(g);
    }
}

// Lowest free spot (then leftmost) for a rectangle of `size` among `placed`
// inside `area`, bottom-left packing; false when there is none.
bool bottomLeftSpot(const QSizeF &size, const QVector<QRectF> &placed, const QRectF &area,
                    QPointF *at)
{
    // The corners tried are the area's own edges and the far edges of the placed rectangles. With
    // a 40×20 rectangle at the origin of a 100×100 area, xs is {0, 40} and ys is {0, 20}: a 30×30
    // piece goes to (40, 0), while a 70×30 one would reach x = 110 there and goes to (0, 20).
    QVector<double> xs {area.left()};
    QVector<double> ys {area.top()};
    for (const QRectF &r : placed) {
        xs.append(r.right());
        ys.append(r.bottom());
    }
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    // Y is the outer loop so that the first free corner is also the lowest one, and the leftmost
    // at that height.
    for (double y : ys) {
        for (double x : xs) {
            const QRectF candidate(QPointF(x, y), size);
            if (!inside(candidate, area))
                continue;
            bool free = true;
            for (const QRectF &r : placed) {
                if (overlaps(candidate, r)) {
                    free = false;
                    break;
                }
            }
            if (free) {
                *at = QPointF(x, y);
                return true;
            }
        }
    }
    return false;
}

} // namespace

// Takes the facets over and measures them once, untransformed. The result is handed out as const,
// so the stored bounds keep matching the facets for the models that share it.
std::shared_ptr<const PlateMesh> PlateMesh::make(FacetArray facets)
{
    auto mesh = std::make_shared<PlateMesh>();
    mesh->facets = std::move(facets);
    Plate::measure(*mesh, QMatrix4x4(), &mesh->boundsMin, &mesh->boundsMax);
    return mesh;
}

// Compares with absolute tolerances, finer for the matrix than for offset and box because a matrix
// error is multiplied by the size of the mesh. Different ids make placements differ whatever their
// geometry.
bool ModelPlacement::sameAs(const ModelPlacement &o) const
{
    if (id != o.id)
        return false;
    for (int k = 0; k < 16; ++k)
        if (std::fabs(double(linear.constData()[k]) - double(o.linear.constData()[k])) > 1e-6)
            return false;
    for (int k = 0; k < 3; ++k)
        if (std::fabs(double(offset[k]) - double(o.offset[k])) > 1e-5
            || std::fabs(double(boxMin[k]) - double(o.boxMin[k])) > 1e-5
            || std::fabs(double(boxMax[k]) - double(o.boxMax[k])) > 1e-5)
            return false;
    return true;
}

// The box already includes the linear map, so adding the offset is enough. This holds as long as
// whoever changes `linear` also updates the box.
QRectF PlacedModel::footprint() const
{
    const ModelPlacement &p = placement;
    return QRectF(QPointF(double(p.boxMin.x()) + double(p.offset.x()),
                          double(p.boxMin.y()) + double(p.offset.y())),
                  QPointF(double(p.boxMax.x()) + double(p.offset.x()),
                          double(p.boxMax.y()) + double(p.offset.y())));
}

// The offset is applied last: a mesh point goes through `linear` first and is then moved, so the
// offset is in platform units whatever the scale.
QMatrix4x4 PlacedModel::worldMatrix() const
{
    QMatrix4x4 m;
    m.translate(placement.offset);
    return m * placement.linear;
}

Plate::Plate(QObject *parent)
    : QObject(parent)
{
}

void Plate::setBuildVolume(const BuildVolume &volume)
{
    m_volume = volume;
    touch();
}

QRectF Plate::platformRect() const
{
    return QRectF(QPointF(-m_volume.halfX, -m_volume.halfY),
                  QPointF(m_volume.halfX, m_volume.halfY));
}

// Position in the list, or -1 for an unknown id. Positions shift when models are inserted or
// removed; ids do not.
int Plate::indexOf(int id) const
{
    for (int i = 0; i < m_models.size(); ++i)
        if (m_models.at(i).id() == id)
            return i;
    return -1;
}

// The pointer leads into the model list, so it must not be kept across a call that changes the
// list. Null for an unknown id.
const PlacedModel *Plate::find(int id) const
{
    const int i = indexOf(id);
    return i < 0 ? nullptr : &m_models.at(i);
}

QVector<int> Plate::ids() const
{
    QVector<int> out;
    out.reserve(m_models.size());
    for (const PlacedModel &m : m_models)
        out.append(m.id());
    return out;
}

// Unknown ids and models without a mesh add nothing; an id given twice counts twice, which matches
// what bake() appends.
qint64 Plate::facetCount(const QVector<int> &ids) const
{
    qint64 n = 0;
    for (int id : ids)
        if (const PlacedModel *m = find(id))
            n += m->mesh ? m->mesh->facets.size() : 0;
    return n;
}

std::size_t Plate::meshBytes() const
{
    std::unordered_set<const PlateMesh *> seen;
    std::size_t bytes = 0;
    // A mesh used by several models is counted once, by its address.
    for (const PlacedModel &m : m_models)
        if (m.mesh && seen.insert(m.mesh.get()).second)
            bytes += m.mesh->facets.allocatedBytes();
    return bytes;
}

// Uses up an id but does not put the model on the plate; that takes insert(). The linear part
// stays at its default, which is why the bounds of the mesh can serve as the box.
PlacedModel Plate::makeModel(PlateMeshPtr mesh, const QString &name, const QString &sourceFile,
                             const QVector3D &offset)
{
    PlacedModel model;
    model.name = name;
    model.sourceFile = sourceFile;
    model.mesh = std::move(mesh);
    model.placement.id = m_nextId++;
    model.placement.offset = offset;
    if (model.mesh) {
        model.placement.boxMin = model.mesh->boundsMin;
        model.placement.boxMax = model.mesh->boundsMax;
    }
    return model;
}

void Plate::insert(const QVector<PlacedModel> &models, const QVector<int> &indices)
{
    if (models.isEmpty())
        return;
    // Indices refer to the list as it grows, so they must be ascending to rebuild an earlier
    // order. Models without an index go to the end, and an index out of range is clamped.
    for (int i = 0; i < models.size(); ++i) {
        const int at = i < indices.size() ? indices.at(i) : m_models.size();
        m_models.insert(std::clamp(at, 0, m_models.size()), models.at(i));
        // Keeps later ids unique when models come back with the ids they had: inserting id 7 while
        // the next id is 5 raises the next one to 8.
        m_nextId = std::max(m_nextId, models.at(i).id() + 1);
    }
    touch();
}

// Unknown and repeated ids are skipped, and nothing is signalled when no model is left to remove.
// The pair of returned models and `indices` is what insert() takes to undo the removal.
QVector<PlacedModel> Plate::remove(const QVector<int> &ids, QVector<int> *indices)
{
    // Taken out from the back, handed back front first so that inserting
    // them in order at their indices rebuilds the old list.
    QVector<int> at;
    for (int id : ids) {
        const int i = indexOf(id);
        if (i >= 0 && !at.contains(i))
            at.append(i);
    }
    std::sort(at.begin(), at.end());
    QVector<PlacedModel> out;
    for (int i : at)
        out.append(m_models.at(i));
    // Going backwards keeps the remaining positions valid: with 1 and 3 to remove, taking 1 first
    // would move the model at 3 down to 2.
    for (int k = at.size() - 1; k >= 0; --k)
        m_models.remove(at.at(k));
    if (indices)
        *indices = at;
    if (out.isEmpty())
        return out;
    const int before = m_selection.size();
    // The selection is trimmed before changed() goes out, so a slot connected to it finds no
    // removed ids there.
    for (const PlacedModel &m : out)
        m_selection.removeAll(m.id());
    touch();
    if (m_selection.size() != before)
        emit selectionChanged();
    return out;
}

void Plate::clear()
{
    remove(ids());
}

QVector<ModelPlacement> Plate::placements(const QVector<int> &ids) const
{
    QVector<ModelPlacement> out;
    for (int id : ids)
        if (const PlacedModel *m = find(id))
            out.append(m->placement);
    return out;
}

// Applies a batch with at most one changed() signal. Placements of unknown ids and those equal to
// the present one are skipped, so the revision of an unmoved model stays as it is.
void Plate::setPlacements(const QVector<ModelPlacement> &placements)
{
    bool any = false;
    for (const ModelPlacement &p : placements) {
        const int i = indexOf(p.id);
        if (i < 0 || m_models.at(i).placement == p)
            continue;
        PlacedModel &m = m_models[i];
        m.placement = p;
        ++m.revision;
        any = true;
    }
    if (any)
        touch();
}

// Box of the mesh under `linear`, found by mapping each corner. Mapping just the corners of the
// old box would give too large a box after a rotation. An empty mesh gives a zero box rather than
// infinite bounds.
void Plate::measure(const PlateMesh &mesh, const QMatrix4x4 &linear, QVector3D *min, QVector3D *max)
{
    if (mesh.facets.isEmpty()) {
        *min = *max = QVector3D();
        return;
    }
    float lo[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF};
    float hi[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    const bool identity = linear.isIdentity();
    for (const Facet &f : mesh.facets) {
        for (const QVector3D &v : f.vertices) {
            const QVector3D w = identity ? v : linear.map(v);
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], w[k]);
                hi[k] = std::max(hi[k], w[k]);
            }
        }
    }
    *min = QVector3D(lo[0], lo[1], lo[2]);
    *max = QVector3D(hi[0], hi[1], hi[2]);
}

// Builds a placement whose box fits the new `linear`, at the cost of a pass over the mesh; the id
// comes from the model. Without a mesh the old box is kept.
ModelPlacement Plate::normalizedPlacement(const PlacedModel &model, const QMatrix4x4 &linear,
                                          const QVector3D &offset, bool keepFootprint) const
{
    ModelPlacement p = model.placement;
    p.linear = linear;
    p.offset = offset;
    if (!model.mesh)
        return p;
    measure(*model.mesh, linear, &p.boxMin, &p.boxMax);
    // The shift goes into `linear` and the box alike, not into the offset. A box from x = 2 to 6
    // is shifted by -4 and then spans -2 to 2, so the offset becomes the footprint centre.
    if (keepFootprint) {
        // The box is centred on the model's origin again, bottom at zero.
        const QVector3D shift(-(p.boxMin.x() + p.boxMax.x()) * 0.5f,
                              -(p.boxMin.y() + p.boxMax.y()) * 0.5f, -p.boxMin.z());
        QMatrix4x4 t;
        t.translate(shift);
        p.linear = t * linear;
        p.boxMin += shift;
        p.boxMax += shift;
    }
    return p;
}

QVector<ModelPlacement> Plate::translated(const QVector<int> &ids, const QVector3D &by) const
{
    QVector<ModelPlacement> out = placements(ids);
    for (ModelPlacement &p : out)
        p.offset += by;
    return out;
}

// Angles are in degrees. The quaternion product acts from right to left, so the turn about Z comes
// first, then Y, then X. Each model turns about its own centre, not about that of the group.
QVector<ModelPlacement> Plate::rotated(const QVector<int> &ids, float ax, float ay, float az) const
{
    const QQuaternion q = QQuaternion::fromAxisAndAngle(1, 0, 0, ax)
        * QQuaternion::fromAxisAndAngle(0, 1, 0, ay) * QQuaternion::fromAxisAndAngle(0, 0, 1, az);
    QMatrix4x4 r;
    r.rotate(q);
    QVector<ModelPlacement> out;
    for (int id : ids) {
        const PlacedModel *m = find(id);
        if (!m)
            continue;
        // Turned about the footprint centre, which the placement keeps.
        const QVector3D c((m->placement.boxMin.x() + m->placement.boxMax.x()) * 0.5f,
                          (m->placement.boxMin.y() + m->placement.boxMax.y()) * 0.5f, 0.0f);
        QMatrix4x4 back;
        back.translate(-c);
        // With the new box centred on the origin, `offset + c` puts the footprint centre back
        // where it was. The lowest point ends up at the height of the offset.
        ModelPlacement p = normalizedPlacement(*m, r * back * m->placement.linear,
                                               m->placement.offset + c, true);
        out.append(p);
    }
    return out;
}

// Scales along the platform's axes, since the factors are applied after the present linear part.
// The point at the model's offset stays put, so a model whose box starts at z = 0 keeps its bottom
// height.
QVector<ModelPlacement> Plate::scaled(const QVector<int> &ids, const QVector3D &factors) const
{
    QMatrix4x4 s;
    s.scale(factors);
    QVector<ModelPlacement> out;
    for (int id : ids)
        if (const PlacedModel *m = find(id))
            out.append(
                normalizedPlacement(*m, s * m->placement.linear, m->placement.offset, false));
    return out;
}

QVector<ModelPlacement> Plate::onPlatform(const QVector<int> &ids) const
{
    QVector<ModelPlacement> out = placements(ids);
    for (ModelPlacement &p : out) {
        // The height is moved out of both places that can hold it, the offset and the bottom of
        // the box, so that the lowest point lies at z = 0.
        p.offset.setZ(0.0f);
        if (p.boxMin.z() != 0.0f) {
            QMatrix4x4 t;
            t.translate(0.0f, 0.0f, -p.boxMin.z());
            p.linear = t * p.linear;
            // The top must be lowered before the bottom is zeroed: a box from 3 to 10 becomes 0 to
            // 7, whereas in the other order the top would stay at 10.
            p.boxMax.setZ(p.boxMax.z() - p.boxMin.z());
            p.boxMin.setZ(0.0f);
        }
    }
    return out;
}

// Moves the models as one group by the centre of their common box, so distances between them and
// their heights are kept.
QVector<ModelPlacement> Plate::centred(const QVector<int> &ids) const
{
    QVector3D lo, hi;
    bounds(ids, &lo, &hi);
    const QVector3D shift(-(lo.x() + hi.x()) * 0.5f, -(lo.y() + hi.y()) * 0.5f, 0.0f);
    return translated(ids, shift);
}

// Drops rotation and scale and takes the box back from the mesh without measuring again. The
// height offset is reset to zero as well.
QVector<ModelPlacement> Plate::restored(const QVector<int> &ids) const
{
    QVector<ModelPlacement> out;
    for (int id : ids) {
        const PlacedModel *m = find(id);
        if (!m)
            continue;
        ModelPlacement p = m->placement;
        p.linear = QMatrix4x4();
        // Alone on the plate it goes back to the centre; among others it
        // keeps its spot so as not to land on a neighbour.
        const QPointF c = m->footprint().center();
        p.offset = m_models.size() == 1 ? QVector3D() : QVector3D(float(c.x()), float(c.y()), 0.0f);
        if (m->mesh) {
            p.boxMin = m->mesh->boundsMin;
            p.boxMax = m->mesh->boundsMax;
        }
        out.append(p);
    }
    return out;
}

namespace {

// Puts the footprint centre of `p` at `centre`, keeping its height.
void centreAt(ModelPlacement *p, const QPointF &centre)
{
    // The offset is the wanted centre less the centre of the box, because the box need not be
    // centred on the model's origin, for instance after scaling.
    const double cx = (double(p->boxMin.x()) + double(p->boxMax.x())) * 0.5;
    const double cy = (double(p->boxMin.y()) + double(p->boxMax.y())) * 0.5;
    p->offset = QVector3D(float(centre.x() - cx), float(centre.y() - cy), p->offset.z());
}

} // namespace

// Proposes one placement per model, in the order of the plate's list, and leaves the plate
// unchanged. Rotation and scale are kept; just the offsets in X and Y change.
Plate::Arrangement Plate::arranged(double reach) const
{
    // Each footprint grown by its reach and half the clearance keeps the
    // sum of both reaches plus the clearance from its neighbours; the area
    // is the platform grown by that half, so that one reach stays inside.
    const double grow = std::max(0.0, reach) + kClearance * 0.5;
    // With a reach of 5 and a clearance of, say, 2, footprints grow by 6 and end up at least 12
    // apart, while the area grows by 1. A footprint at the edge thus lies 6 - 1 = 5 inside the
    // platform.
    const QRectF area = grown(platformRect(), kClearance * 0.5);

    QVector<int> order(m_models.size());
    std::iota(order.begin(), order.end(), 0);
    auto grownSize = [&](int i) {
        const QRectF r = m_models.at(i).footprint();
        return QSizeF(r.width() + 2 * grow, r.height() + 2 * grow);
    };
    // Largest first; the plate's order breaks ties.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        // Depth in Y decides before width, which suits packing that fills from the lowest Y
        // upwards.
        const QSizeF sa = grownSize(a), sb = grownSize(b);
        if (sa.height() != sb.height())
            return sa.height() > sb.height();
        return sa.width() > sb.width();
    });

    Arrangement result;
    QVector<QRectF> placed;
    QVector<int> placedIndex;
    QVector<int> left;
    for (int i : order) {
        QPointF at;
        // A model that finds no spot does not end the packing; smaller ones after it can still
        // fill gaps. Without a valid area they all go to the waiting row.
        if (area.isValid() && bottomLeftSpot(grownSize(i), placed, area, &at)) {
            placed.append(QRectF(at, grownSize(i)));
            placedIndex.append(i);
        } else {
            left.append(i);
        }
    }

    // The packed group is centred on the platform.
    QRectF group;
    for (const QRectF &r : placed)
        group = group.isNull() ? r : group.united(r);
    // One shift for the whole group keeps the gaps between models, and a group that fitted into
    // the area still fits when centred in it.
    const QPointF shift = placed.isEmpty() ? QPointF() : area.center() - group.center();

    QVector<ModelPlacement> out(m_models.size());
    auto placeAt = [&](int i, const QPointF &centre) {
        ModelPlacement p = m_models.at(i).placement;
        centreAt(&p, centre);
        out[i] = p;
    };
    for (int k = 0; k < placed.size(); ++k)
        placeAt(placedIndex.at(k), placed.at(k).translated(shift).center());

    // What does not fit waits in a row to the right of the platform.
    const double gap = std::max(10.0, 2 * grow);
    double x = platformRect().right() + gap;
    // The row advances by the grown width plus the gap. With the platform ending at 100, a gap of
    // 12 and widths of 40 and 30, the centres come to 132 and 179.
    for (int i : left) {
        const QSizeF s = grownSize(i);
        placeAt(i, QPointF(x + s.width() / 2, platformRect().top() + s.height() / 2));
        x += s.width() + gap;
    }
    result.placements = out;
    result.notFitted = left.size();
    return result;
}

// Returns where the centre of the footprint should go, not an offset; centreAt() turns one into
// the other. `size` is the bare footprint, and `fits` may be null.
QVector3D Plate::freeSpot(const QSizeF &size, double reach, bool *fits) const
{
    const double grow = std::max(0.0, reach) + kClearance * 0.5;
    const QRectF area = grown(platformRect(), kClearance * 0.5);
    const QSizeF s(size.width() + 2 * grow, size.height() + 2 * grow);
    QVector<QRectF> taken;
    for (const PlacedModel &m : m_models)
        taken.append(grown(m.footprint(), grow));

    // Candidates: the centre, and touching each model on each side.
    QVector<QPointF> centres {area.center()};
    for (const QRectF &r : taken) {
        centres.append(QPointF(r.right() + s.width() / 2, r.center().y()));
        centres.append(QPointF(r.left() - s.width() / 2, r.center().y()));
        centres.append(QPointF(r.center().x(), r.bottom() + s.height() / 2));
        centres.append(QPointF(r.center().x(), r.top() - s.height() / 2));
        centres.append(QPointF(r.right() + s.width() / 2, r.top() + s.height() / 2));
        centres.append(QPointF(r.left() + s.width() / 2, r.bottom() + s.height() / 2));
    }
    bool found = false;
    QPointF best;
    double bestDistance = 0;
    for (const QPointF &c : centres) {
        const QRectF candidate(c.x() - s.width() / 2, c.y() - s.height() / 2, s.width(),
                               s.height());
        if (!inside(candidate, area))
            continue;
        if (std::any_of(taken.begin(), taken.end(),
                        [&](const QRectF &r) { return overlaps(candidate, r); }))
            continue;
        // The squared distance to the platform's centre is enough for comparing. Around a grown
        // 40×40 model in the middle, a grown 20×20 one has four spots at distance 30 (d = 900);
        // the tie goes to the lowest Y, so it lands at (0, -30).
        const double d = c.x() * c.x() + c.y() * c.y();
        if (!found || d < bestDistance - kEps
            || (std::fabs(d - bestDistance) <= kEps
                && (c.y() < best.y() || (c.y() == best.y() && c.x() < best.x())))) {
            found = true;
            best = c;
            bestDistance = d;
        }
    }
    if (fits)
        *fits = found;
    if (found)
        return QVector3D(float(best.x()), float(best.y()), 0.0f);
    // Beside the platform, right of everything there.
    double right = platformRect().right();
    // Models already waiting beside the platform are included, so a further one lines up to their
    // right instead of on top of them.
    for (const QRectF &r : taken)
        right = std::max(right, r.right());
    return QVector3D(float(right + std::max(10.0, 2 * grow) + s.width() / 2), 0.0f, 0.0f);
}

// Changes the placements in `models` but does not add them to this plate. Returns how many found
// no room on the platform; those are placed beside it.
int Plate::placeOnFreeSpots(QVector<PlacedModel> *models, double reach) const
{
    // Searched on a scratch plate that takes each model once placed, so
    // that the new ones do not land on each other.
    Plate scratch;
    scratch.setBuildVolume(m_volume);
    scratch.m_models = m_models;
    int missed = 0;
    for (PlacedModel &m : *models) {
        bool fits = false;
        const QVector3D centre = scratch.freeSpot(m.footprint().size(), reach, &fits);
        centreAt(&m.placement, QPointF(double(centre.x()), double(centre.y())));
        missed += fits ? 0 : 1;
        // Appended even when it did not fit, so that the next misfit is put beyond it.
        scratch.m_models.append(m);
    }
    return missed;
}

// Ids of models whose footprints, each grown by `reach`, cut into another's: at a reach of 3, two
// models 5 apart are reported. The clearance used for packing is not demanded here, and the
// platform's edge is not checked.
QVector<int> Plate::overlapping(double reach) const
{
    const double half = std::max(0.0, reach);
    QVector<int> out;
    for (int i = 0; i < m_models.size(); ++i)
        for (int j = 0; j < m_models.size(); ++j)
            if (i != j
                && overlaps(grown(m_models.at(i).footprint(), half),
                            grown(m_models.at(j).footprint(), half))) {
                out.append(m_models.at(i).id());
                break;
            }
    return out;
}

bool Plate::bake(const QVector<int> &ids, FacetArray *out, qint64 limit) const
{
    out->clear();
    // A negative limit stands for no limit of the caller's own; the count must still fit the int
    // that reserve() is given.
    if (limit < 0)
        limit = std::numeric_limits<int>::max();
    // Counting first refuses too large a job before memory is taken for it. On false, `out` is
    // left empty.
    const qint64 total = facetCount(ids);
    if (total > limit)
        return false;
    try {
        out->reserve(int(total));
        for (int id : ids) {
            const PlacedModel *m = find(id);
            if (m && m->mesh)
                appendTransformed(m->mesh->facets, m->worldMatrix(), out);
        }
    } catch (const std::bad_alloc &) {
        out->clear();
        return false;
    }
    return true;
}

// The facets with rotation and scale but without the offset, so the result does not depend on
// where the model stands. False, with `out` empty, for an unknown id, a missing mesh or lack of
// memory.
bool Plate::shape(int id, FacetArray *out) const
{
    out->clear();
    const PlacedModel *m = find(id);
    if (!m || !m->mesh)
        return false;
    try {
        if (m->placement.linear.isIdentity()) {
            *out = m->mesh->facets;
        } else {
            out->reserve(m->mesh->facets.size());
            appendTransformed(m->mesh->facets, m->placement.linear, out);
        }
    } catch (const std::bad_alloc &) {
        out->clear();
        return false;
    }
    return true;
}

// Raises the plate's revision but not the model's, which setPlacements() and replaceMesh() raise
// when the geometry or its position changes.
void Plate::setSettings(int id, const ModelSettings &settings)
{
    const int i = indexOf(id);
    if (i < 0 || m_models.at(i).settings == settings)
        return;
    m_models[i].settings = settings;
    touch();
}

// The box in `placement` must already fit the new mesh, as it is not measured here. The id is set
// again so that the model keeps its identity whatever the placement carries.
void Plate::replaceMesh(int id, PlateMeshPtr mesh, const ModelPlacement &placement)
{
    const int i = indexOf(id);
    if (i < 0)
        return;
    PlacedModel &m = m_models[i];
    m.mesh = std::move(mesh);
    m.placement = placement;
    m.placement.id = id;
    ++m.revision;
    touch();
}

// Common box in platform coordinates. The first model found sets it and later ones widen it;
// starting from zero would wrongly draw in the origin. Without a known id both corners are zero.
void Plate::bounds(const QVector<int> &ids, QVector3D *min, QVector3D *max) const
{
    bool any = false;
    for (int id : ids) {
        const PlacedModel *m = find(id);
        if (!m)
            continue;
        if (!any) {
            *min = m->worldMin();
            *max = m->worldMax();
            any = true;
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            (*min)[k] = std::min((*min)[k], m->worldMin()[k]);
            (*max)[k] = std::max((*max)[k], m->worldMax()[k]);
        }
    }
    if (!any)
        *min = *max = QVector3D();
}

// Drops unknown and repeated ids but keeps the given order, which also counts in the comparison.
// Selecting does not raise the plate's revision.
void Plate::setSelection(const QVector<int> &ids)
{
    QVector<int> valid;
    for (int id : ids)
        if (indexOf(id) >= 0 && !valid.contains(id))
            valid.append(id);
    if (valid == m_selection)
        return;
    m_selection = valid;
    emit selectionChanged();
}

// With `add` the id is toggled: a selected one is taken out. Without it the selection is replaced,
// and an unknown id therefore leaves it empty.
void Plate::select(int id, bool add)
{
    QVector<int> ids = add ? m_selection : QVector<int>();
    if (add && ids.contains(id))
        ids.removeAll(id);
    else
        ids.append(id);
    setSelection(ids);
}

void Plate::selectAll()
{
    setSelection(ids());
}

void Plate::clearSelection()
{
    setSelection({});
}

QVector<int> Plate::selectionOrAll() const
{
    return m_selection.isEmpty() ? ids() : m_selection;
}

void Plate::touch()
{
    // Raised before the signal so that connected slots already read the new revision.
    ++m_revision;
    emit changed();
}
