/*
 * Carries out the commands that check, repair, split, cut and simplify models of a plate. An
 * editing command looks its models up by id, adds report lines, and collects replaced ids with
 * their new models; finish turns these into one ReplaceEdit, handed back in the result and not
 * applied here. Ids without a mesh are skipped, and a model that fails is reported while the
 * others go on. Repair, split and simplify work in mesh space and keep the model's place; the cuts
 * work on baked platform-space facets and can look for new spots on a scratch plate.
 */
#include "meshcommands.h"

#include <QCoreApplication>
#include <QQuaternion>

#include <algorithm>
#include <cmath>
#include <new>

#include "meshrepair.h"
#include "meshsimplify.h"
#include "orientation.h"

namespace {

// Holds no data: it gives tr() its translation context, so the class name is part of how the texts
// are looked up.
class MeshCommands
{
    Q_DECLARE_TR_FUNCTIONS(MeshCommands)
};

QString mm(double v)
{
    return QString::number(v, 'f', 1);
}

// An empty array gives a box with both corners at the origin. Otherwise the box starts from a real
// point, so the origin is not drawn into it.
void box(const FacetArray &facets, QVector3D *lo, QVector3D *hi)
{
    *lo = *hi = facets.isEmpty() ? QVector3D() : facets.at(0).vertices[0];
    for (const Facet &f : facets)
        for (const QVector3D &p : f.vertices)
            for (int k = 0; k < 3; ++k) {
                (*lo)[k] = std::min((*lo)[k], p[k]);
                (*hi)[k] = std::max((*hi)[k], p[k]);
            }
}

// Moves the facets so that the footprint is centred on X = Y = 0 and the
// lowest point is at Z = 0, as every mesh of the plate is; returns the shift.
QVector3D normalizeFacets(FacetArray &facets)
{
    QVector3D lo, hi;
    box(facets, &lo, &hi);
    // A box of X 10 to 30, Y 0 to 10 and Z 5 to 9 gives the shift (-20, -5, -5).
    const QVector3D shift(-(lo.x() + hi.x()) * 0.5f, -(lo.y() + hi.y()) * 0.5f, -lo.z());
    for (Facet &f : facets)
        for (QVector3D &p : f.vertices)
            p += shift;
    return shift;
}

// A new model of changed mesh-space facets that stays where `old` was.
PlacedModel withMesh(Plate &plate, const PlacedModel &old, FacetArray facets, const QString &name)
{
    const QVector3D shift = normalizeFacets(facets);
    PlateMeshPtr mesh = PlateMesh::make(std::move(facets));
    PlacedModel m = plate.makeModel(mesh, name, old.sourceFile, old.placement.offset);
    // Normalizing moved each point p to p + shift. The opposite translation, multiplied on the
    // right, acts before the old matrix, so the new one takes p + shift to where the old one took
    // p, and the offset can stay as it is. The box is measured last because it has to fit the new
    // matrix.
    QMatrix4x4 back;
    back.translate(-shift);
    m.placement.linear = old.placement.linear * back;
    Plate::measure(*mesh, m.placement.linear, &m.placement.boxMin, &m.placement.boxMax);
    return m;
}

// A new model of platform-space facets, where they are.
PlacedModel fromPlatform(Plate &plate, FacetArray facets, const QString &name,
                         const QString &source)
{
    // Facets moved by `shift` and then placed at `-shift` end up where they were.
    const QVector3D shift = normalizeFacets(facets);
    return plate.makeModel(PlateMesh::make(std::move(facets)), name, source, -shift);
}

// A scratch plate holding every model but those being replaced, for the
// free-spot search of new parts.
std::unique_ptr<Plate> scratchWithout(const Plate &plate, const QVector<int> &ids)
{
    auto scratch = std::make_unique<Plate>();
    scratch->setBuildVolume(plate.buildVolume());
    QVector<PlacedModel> rest;
    // The models being replaced are left out so that the ground they stand on counts as free.
    for (const PlacedModel &m : plate.models())
        if (!ids.contains(m.id()))
            rest.append(m);
    scratch->insert(rest, {});
    return scratch;
}

// Puts a normalized part on the nearest free spot of the scratch plate;
// false when there is none and it went beside the platform.
bool putOnFreeSpot(Plate &scratch, PlacedModel *part, double margin)
{
    const QRectF fp = part->footprint();
    bool fits = false;
    const QVector3D centre = scratch.freeSpot(fp.size(), margin, &fits);
    const QVector3D boxCentre = (part->placement.boxMin + part->placement.boxMax) * 0.5f;
    // The spot is given as a centre, so the box centre is taken off: a spot at X 60 and a box
    // centre at X 2 give an offset of 58. Z 0 stands the part on the platform only if its lowest
    // point is at 0, which is why the part must come normalized.
    part->placement.offset = QVector3D(centre.x() - boxCentre.x(), centre.y() - boxCentre.y(), 0);
    // Inserted after the offset is set, so that the search for the next part finds this spot
    // taken.
    scratch.insert({*part}, {scratch.count()});
    return fits;
}

void reportBeside(MeshCommandResult *r, int beside)
{
    if (beside > 0)
        r->report << MeshCommands::tr("平台上没有空位放下 %1 个零件，已放在平台旁边").arg(beside);
}

QString partName(const QString &name, int k)
{
    return QStringLiteral("%1 (%2)").arg(name).arg(k);
}

QString axisName(MeshCut::Axis axis)
{
    return axis == MeshCut::X ? QStringLiteral("X")
        : axis == MeshCut::Y  ? QStringLiteral("Y")
                              : QStringLiteral("Z");
}

MeshCommandResult finish(MeshCommandResult r, const QString &text, const QVector<int> &replaced,
                         QVector<PlacedModel> models)
{
    // With nothing replaced `edit` stays unset, and the result carries only the report and the
    // warning flag.
    if (!replaced.isEmpty())
        r.edit = std::make_unique<ReplaceEdit>(text, replaced, std::move(models));
    return r;
}

} // namespace

MeshCheck checkModel(const Plate &plate, int id)
{
    // A missing model yields the default MeshCheck, which has 0 facets and is flat, so callers see
    // it as not closed.
    const PlacedModel *m = plate.find(id);
    if (!m || !m->mesh)
        return MeshCheck();
    return checkMesh(m->mesh->facets);
}

QString checkReportLine(const QString &name, const MeshCheck &c)
{
    QString state;
    // The order matters: closed() also fails on a flat mesh, so the third case picks out meshes
    // whose edges and directions are in order and which only lack volume, such as the two sides of
    // a sheet.
    if (c.closed() && !c.insideOut())
        state = MeshCommands::tr("封闭");
    else if (c.closed())
        state = MeshCommands::tr("封闭，但面朝内");
    else if (c.facets > c.degenerateFacets && c.openEdges == 0 && c.nonManifoldEdges == 0
             && c.flippedFacets == 0)
        state = MeshCommands::tr("不封闭：没有体积");
    else
        state = MeshCommands::tr("不封闭");
    return MeshCommands::tr("%1：%2 个开放边（%3 个孔），%4 个非流形边，%5 个方向不一致的面片，"
                            "%6 个退化面片，%7 个壳体；%8")
        .arg(name)
        .arg(c.openEdges)
        .arg(c.holes)
        .arg(c.nonManifoldEdges)
        .arg(c.flippedFacets)
        .arg(c.degenerateFacets)
        .arg(c.shells)
        .arg(state);
}

std::vector<QVector3D> openEdgesOnPlatform(const Plate &plate, int id)
{
    std::vector<QVector3D> points;
    const PlacedModel *m = plate.find(id);
    if (!m || !m->mesh)
        return points;
    // The points come in pairs, one pair per open edge, and in mesh coordinates, so each is mapped
    // to the platform. The order must be kept or the pairs are lost.
    checkMesh(m->mesh->facets, &points);
    const QMatrix4x4 world = m->worldMatrix();
    for (QVector3D &p : points)
        p = world.map(p);
    return points;
}

MeshCommandResult repairModels(Plate &plate, const QVector<int> &ids)
{
    MeshCommandResult r;
    QVector<int> replaced;
    QVector<PlacedModel> models;
    for (int id : ids) {
        const PlacedModel *m = plate.find(id);
        if (!m || !m->mesh)
            continue;
        const MeshCheck before = checkMesh(m->mesh->facets);
        // anyFault() covers more than closed(): a closed mesh with degenerate facets or with its
        // faces pointing inward still goes to repair.
        if (!before.anyFault() && before.closed()) {
            r.report << MeshCommands::tr("%1：没有需要修复的问题").arg(m->name);
            continue;
        }
        FacetArray repaired;
        RepairReport rep;
        if (!repairMesh(m->mesh->facets, &repaired, &rep, &before)) {
            r.report << MeshCommands::tr("%1：无法修复（没有留下可用的面片）").arg(m->name);
            r.warning = true;
            continue;
        }
        QString line = MeshCommands::tr("%1：填补 %2 个孔，翻转 %3 个面片，删除 %4 个面片，"
                                        "添加 %5 个面片，焊接 %6 条边")
                           .arg(m->name)
                           .arg(rep.holesFilled)
                           .arg(rep.facetsFlipped)
                           .arg(rep.facetsRemoved)
                           .arg(rep.facetsAdded)
                           .arg(rep.edgesWelded);
        // A repair that does not reach a closed mesh still replaces the model; the faults left
        // over are added to the line and the warning is set.
        if (rep.after.closed())
            line += MeshCommands::tr("；现在封闭");
        else {
            line += MeshCommands::tr("；仍不封闭：%1").arg(checkReportLine(m->name, rep.after));
            r.warning = true;
        }
        r.report << line;
        replaced.append(id);
        models.append(withMesh(plate, *m, std::move(repaired), m->name));
    }
    return finish(std::move(r), MeshCommands::tr("修复模型"), replaced, std::move(models));
}

MeshCommandResult splitModels(Plate &plate, const QVector<int> &ids)
{
    MeshCommandResult r;
    QVector<int> replaced;
    QVector<PlacedModel> models;
    for (int id : ids) {
        const PlacedModel *m = plate.find(id);
        if (!m || !m->mesh)
            continue;
        std::vector<std::uint32_t> labels;
        const int shells = shellLabels(m->mesh->facets, &labels);
        // shellLabels also returns 1 for a mesh above maxWeldedFacets, so such a mesh ends here
        // too, with the same text.
        if (shells < 2) {
            r.report << MeshCommands::tr("%1 只有一个壳体，无需拆分").arg(m->name);
            continue;
        }
        if (shells > maxParts) {
            r.report << MeshCommands::tr("%1 有 %2 个壳体，多于 %3 个，不拆分")
                            .arg(m->name)
                            .arg(shells)
                            .arg(maxParts);
            r.warning = true;
            continue;
        }
        std::vector<FacetArray> parts(static_cast<std::size_t>(shells));
        try {
            // Counting the facets of each shell first lets every part be reserved once at its
            // final size. Neither `models` nor `replaced` has been touched yet, so running out of
            // memory here keeps the model as it was.
            std::vector<int> sizes(parts.size(), 0);
            for (std::uint32_t l : labels)
                ++sizes[l];
            for (std::size_t k = 0; k < parts.size(); ++k)
                parts[k].reserve(sizes[k]);
            const FacetArray &facets = m->mesh->facets;
            for (int i = 0; i < facets.size(); ++i)
                parts[labels[std::size_t(i)]].append(facets.at(i));
        } catch (const std::bad_alloc &) {
            r.report << MeshCommands::tr("%1：内存不足，无法拆分").arg(m->name);
            r.warning = true;
            continue;
        }
        // Shells are numbered by their first facet, so part (1) holds the first facet of the
        // model. Each part is normalized on its own, and withMesh makes up for that shift, so the
        // parts stay together as they were.
        for (std::size_t k = 0; k < parts.size(); ++k)
            models.append(withMesh(plate, *m, std::move(parts[k]), partName(m->name, int(k) + 1)));
        replaced.append(id);
        r.report << MeshCommands::tr("%1 拆分为 %2 个零件").arg(m->name).arg(shells);
    }
    return finish(std::move(r), MeshCommands::tr("拆分为零件"), replaced, std::move(models));
}

MeshCommandResult cutModels(Plate &plate, const QVector<int> &ids, const CutRequest &request)
{
    MeshCommandResult r;
    QVector<int> replaced;
    QVector<PlacedModel> models;
    std::unique_ptr<Plate> scratch = scratchWithout(plate, ids);
    // The axis also serves as the index of a coordinate in a vector: 0 for X, 1 for Y, 2 for Z.
    const int a = int(request.axis);
    int beside = 0;
    for (int id : ids) {
        const PlacedModel *m = plate.find(id);
        if (!m || !m->mesh)
            continue;
        FacetArray world;
        // The plane is given in platform coordinates, so the cut needs the facets with the model's
        // placement applied.
        if (!plate.bake({id}, &world)) {
            r.report << MeshCommands::tr("%1：内存不足，无法切割").arg(m->name);
            r.warning = true;
            continue;
        }
        MeshCut cut;
        // A plane that leaves one side empty counts as a miss, and the model is kept whole.
        if (!cutMesh(world, request.axis, request.position, &cut) || cut.below.isEmpty()
            || cut.above.isEmpty()) {
            r.report << MeshCommands::tr("平面 %1 = %2 mm 与 %3 不相交（模型在 %4 到 %5 mm 之间）")
                            .arg(axisName(request.axis), mm(request.position), m->name,
                                 mm(m->worldMin()[a]), mm(m->worldMax()[a]));
            r.warning = true;
            continue;
        }
        // This only warns, and the parts are still made. The uncut mesh is checked because a
        // surface that was open before the cut may not give a full outline to cap.
        if (cut.capsOpen || !checkMesh(m->mesh->facets).closed()) {
            r.report << MeshCommands::tr("%1 不封闭：切面可能不封闭").arg(m->name);
            r.warning = true;
        }
        FacetArray *sides[2] = {&cut.below, &cut.above};
        for (int s = 0; s < 2; ++s) {
            const QString name = partName(m->name, s + 1);
            if (!request.layOnCutFace) {
                models.append(fromPlatform(plate, std::move(*sides[s]), name, m->sourceFile));
                continue;
            }
            // The cap of the lower side faces along the axis, the upper one's
            // against it: each is turned to face straight down.
            QVector3D capNormal;
            // With a cut across Z the lower part's cap points up, so that part is turned over; the
            // upper part's cap points down already.
            capNormal[a] = s == 0 ? 1.f : -1.f;
            rotateOntoPlatform(*sides[s], layFlatRotation(capNormal));
            // Made without an offset, since putOnFreeSpot sets it from the box the part has after
            // the turn.
            PlacedModel part
                = plate.makeModel(PlateMesh::make(std::move(*sides[s])), name, m->sourceFile);
            if (!putOnFreeSpot(*scratch, &part, request.margin))
                ++beside;
            models.append(part);
        }
        replaced.append(id);
        r.report << MeshCommands::tr("%1 在 %2 = %3 mm 处切为两个零件")
                        .arg(m->name, axisName(request.axis), mm(request.position));
    }
    reportBeside(&r, beside);
    return finish(std::move(r), MeshCommands::tr("切割"), replaced, std::move(models));
}

MeshCommandResult simplifyModels(Plate &plate, const QVector<int> &ids, double share,
                                 double maxDeviation)
{
    MeshCommandResult r;
    QVector<int> replaced;
    QVector<PlacedModel> models;
    for (int id : ids) {
        const PlacedModel *m = plate.find(id);
        if (!m || !m->mesh)
            continue;
        FacetArray simplified;
        SimplifyReport rep;
        if (!simplifyMesh(m->mesh->facets, share, maxDeviation, &simplified, &rep)) {
            r.report << MeshCommands::tr("%1：无法简化（不会留下面片）").arg(m->name);
            r.warning = true;
            continue;
        }
        r.report << MeshCommands::tr("%1：%2 → %3 个面片，最大偏差 %4 mm")
                        .arg(m->name)
                        .arg(rep.facetsBefore)
                        .arg(rep.facetsAfter)
                        .arg(QString::number(rep.deviation, 'f', 3));
        // An unchanged facet count is reported but replaces nothing, so the model keeps its mesh
        // and no edit arises from it.
        if (rep.facetsAfter == rep.facetsBefore)
            continue;
        replaced.append(id);
        models.append(withMesh(plate, *m, std::move(simplified), m->name));
    }
    return finish(std::move(r), MeshCommands::tr("简化模型"), replaced, std::move(models));
}

MeshCommandResult cutToFit(Plate &plate, const QVector<int> &ids, double margin)
{
    MeshCommandResult r;
    QVector<int> replaced;
    QVector<PlacedModel> models;
    const BuildVolume volume = plate.buildVolume();
    // Footprints keep the adhesion margin and a little clearance inside the bed.
    const double clearance = 0.5;
    // With a width of 220 and a margin of 5 this leaves 220 - 2 * 5.5 = 209. The height gives up
    // the clearance once and no margin, as the part stands on the bed and needs space only above.
    const double room[3]
        = {double(volume.width()) - 2 * (margin + clearance),
           double(volume.depth()) - 2 * (margin + clearance), double(volume.height) - clearance};
    std::unique_ptr<Plate> scratch = scratchWithout(plate, ids);
    int beside = 0;
    for (int id : ids) {
        const PlacedModel *m = plate.find(id);
        if (!m || !m->mesh)
            continue;
        double size[3];
        for (int k = 0; k < 3; ++k)
            size[k] = double(m->worldMax()[k] - m->worldMin()[k]);
        // The model is tested as it stands; a quarter turn is considered only for models that have
        // to be cut.
        if (size[0] <= room[0] && size[1] <= room[1] && size[2] <= room[2]) {
            r.report << MeshCommands::tr("%1 已适合打印机，无需切割").arg(m->name);
            continue;
        }
        // Has to come before the divisions by `room` below, which need positive values.
        if (room[0] <= 0 || room[1] <= 0 || room[2] <= 0) {
            r.report << MeshCommands::tr(
                            "%1 无法切割以适应打印机：%2 mm 的附着边距使平台上没有空间")
                            .arg(m->name, mm(margin));
            r.warning = true;
            continue;
        }
        // Cells of a grid of planes; turned a quarter about Z when that
        // needs fewer.
        auto cells = [&](double sx, double sy) {
            // With a room of 200 by 300, a model of 250 by 150 takes 2 * 1 cells as it stands and
            // 1 * 1 when turned, so it is turned; on a tie it is not. The product is 64 bits wide
            // because it is held against maxParts only afterwards.
            return qint64(std::ceil(sx / room[0])) * qint64(std::ceil(sy / room[1]))
                * qint64(std::ceil(size[2] / room[2]));
        };
        const bool turn = cells(size[1], size[0]) < cells(size[0], size[1]);
        const qint64 count = turn ? cells(size[1], size[0]) : cells(size[0], size[1]);
        if (count > maxParts) {
            r.report << MeshCommands::tr("%1 无法切割以适应打印机：需要 %2 个零件，最多 %3 个")
                            .arg(m->name)
                            .arg(count)
                            .arg(maxParts);
            r.warning = true;
            continue;
        }
        FacetArray world;
        if (!plate.bake({id}, &world)) {
            r.report << MeshCommands::tr("%1：内存不足，无法切割").arg(m->name);
            r.warning = true;
            continue;
        }
        if (turn)
            rotateOntoPlatform(world, QQuaternion::fromAxisAndAngle(0, 0, 1, 90));
        // Measured from the baked facets, since a turn swaps the X and Y extents and the planes
        // are laid out from this box.
        QVector3D lo, hi;
        box(world, &lo, &hi);
        const bool open = !checkMesh(m->mesh->facets).closed();
        bool capsOpen = false;
        std::vector<FacetArray> pieces;
        pieces.push_back(std::move(world));
        bool failed = false;
        for (int axis = 0; axis < 3 && !failed; ++axis) {
            const double extent = double(hi[axis] - lo[axis]);
            const int n = int(std::ceil(extent / room[axis]));
            for (int i = n - 1; i >= 1 && !failed; --i) {
                // The planes divide the extent evenly, so no slice is longer than the room: 500 in
                // a room of 209 gives n = 3, with planes 333.3 and 166.7 above the low end.
                const double at = double(lo[axis]) + extent * i / n;
                std::vector<FacetArray> next;
                // Each plane is tried on every piece, because the axes already done have left
                // several pieces next to each other. Empty sides are dropped, so there can be
                // fewer pieces than grid cells.
                for (FacetArray &piece : pieces) {
                    MeshCut cut;
                    if (!cutMesh(piece, MeshCut::Axis(axis), at, &cut)) {
                        next.push_back(std::move(piece)); // all on one side of this plane
                        continue;
                    }
                    capsOpen = capsOpen || cut.capsOpen;
                    if (!cut.below.isEmpty())
                        next.push_back(std::move(cut.below));
                    if (!cut.above.isEmpty())
                        next.push_back(std::move(cut.above));
                }
                pieces.swap(next);
            }
        }
        QVector<PlacedModel> parts;
        for (FacetArray &piece : pieces) {
            QVector3D plo, phi;
            box(piece, &plo, &phi);
            // The small allowance absorbs float rounding at the cut planes; a piece that is larger
            // by more than that gives up the whole model.
            for (int k = 0; k < 3; ++k)
                if (double(phi[k] - plo[k]) > room[k] + 1e-3)
                    failed = true;
            // Used here for its normalizing; the offset that would keep the piece in place is
            // overwritten by putOnFreeSpot.
            parts.append(fromPlatform(plate, std::move(piece), partName(m->name, parts.size() + 1),
                                      m->sourceFile));
        }
        if (failed) {
            r.report
                << MeshCommands::tr("%1 无法切割以适应打印机：零件仍大于打印范围").arg(m->name);
            r.warning = true;
            continue;
        }
        // Parts are placed only after all of them have passed the size test, so a model that is
        // given up leaves nothing on the scratch plate or in `models`.
        for (PlacedModel &part : parts) {
            if (!putOnFreeSpot(*scratch, &part, margin))
                ++beside;
            models.append(part);
        }
        replaced.append(id);
        r.report << MeshCommands::tr("%1 切割为 %2 个零件").arg(m->name).arg(parts.size());
        if (open || capsOpen) {
            r.report << MeshCommands::tr("%1 不封闭：切面可能不封闭").arg(m->name);
            r.warning = true;
        }
    }
    reportBeside(&r, beside);
    return finish(std::move(r), MeshCommands::tr("切割以适应打印机"), replaced, std::move(models));
}
