/*
 * Makes the mesh of a support box, limits a box to the build volume and arranges a plate that
 * holds such boxes. Arranging takes two passes: the printing models are packed on a plate of their
 * own, then each box is shifted by as much as its host model moved. Hosts are chosen from the
 * footprints before packing.
 */
#include "supportbox.h"

#include <QHash>

FacetArray supportBoxFacets(const QVector3D &size)
{
    const float hx = size.x() / 2, hy = size.y() / 2, h = size.z();
    // Corners 4 to 7 lie above 0 to 3 in the same order: size 10 x 20 x 5 gives v[0] = (-5, -10,
    // 0) and v[6] = (5, 10, 5).
    const QVector3D v[8] = {{-hx, -hy, 0}, {hx, -hy, 0}, {hx, hy, 0}, {-hx, hy, 0},
                            {-hx, -hy, h}, {hx, -hy, h}, {hx, hy, h}, {-hx, hy, h}};
    // Each row runs counter-clockwise seen from outside; swapping two indices would turn that
    // facet inward.
    static const int corners[12][3]
        = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
           {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    FacetArray out;
    out.reserve(12);
    for (const auto &t : corners) {
        Facet f;
        f.vertices[0] = v[t[0]];
        f.vertices[1] = v[t[1]];
        f.vertices[2] = v[t[2]];
        f.normal = cornerNormal(f.vertices[0], f.vertices[1], f.vertices[2]);
        out.append(f);
    }
    return out;
}

QVector3D boundedBoxSize(const QVector3D &size, const BuildVolume &volume)
{
    const float limits[3] = {float(volume.width()), float(volume.depth()), float(volume.height)};
    QVector3D out;
    for (int k = 0; k < 3; ++k)
        out[k] = qBound(0.1f, size[k], limits[k]);
    return out;
}

Plate::Arrangement arrangedWithBoxes(const Plate &plate, double margin)
{
    Plate parts;
    parts.setBuildVolume(plate.buildVolume());
    QVector<PlacedModel> printing, boxes;
    for (const PlacedModel &m : plate.models())
        (modelRolePrints(m.settings.role) ? printing : boxes).append(m);
    if (boxes.isEmpty())
        return plate.arranged(margin);
    parts.insert(printing, {});
    Plate::Arrangement out = parts.arranged(margin);
    QHash<int, QVector3D> moved;
    for (const ModelPlacement &p : qAsConst(out.placements)) {
        const PlacedModel *before = plate.find(p.id);
        if (before)
            moved.insert(p.id, p.offset - before->placement.offset);
    }
    for (const PlacedModel &box : qAsConst(boxes)) {
        const QRectF own = box.footprint();
        int host = 0;
        double best = 0;
        for (const PlacedModel &m : qAsConst(printing)) {
            const QRectF shared = own.intersected(m.footprint());
            const double area = shared.width() * shared.height();
            // Strictly greater, so the first model wins a tie and one that merely touches the box
            // is no host.
            if (area > best) {
                best = area;
                host = m.id();
            }
        }
        ModelPlacement p = box.placement;
        p.offset += moved.value(host);
        out.placements.append(p);
    }
    return out;
}
