/*
 * Gathers the models of a plate into the meshes the engine is given, and explains why a plate does
 * not fit or cannot print one model at a time. buildEngineInput() first has ownMeshes() bake
 * separate meshes where settings or printing order call for them, then puts what prints into one
 * mesh in `models`. Callers have to look at tooLarge first, since an empty `models` can also mean
 * that nothing prints. The two checks at the end return their reason as text and change nothing on
 * the plate.
 */
#include "engineinput.h"

#include <QCoreApplication>

#include <new>

#include "enginemanifest.h"

#include "placement.h"
#include "plate.h"
#include "stlcontainor.h"

void EngineInput::moveInto(StlContainor *mesh)
{
    // With no model the target is emptied, so that it does not keep the mesh of an earlier run.
    if (models.isEmpty()) {
        mesh->facets.clear();
        mesh->offset = QVector3D();
        return;
    }
    // The swap leaves the container's old facets in this input, so a second call would hand those
    // back.
    mesh->facets.swap(models.first().facets);
    mesh->offset = models.first().offset;
}

namespace {

// Each model on its own (see EngineInput::meshes); false when one cannot be
// baked within `limit` facets.
bool ownMeshes(const Plate &plate, const QVector<int> &ids, bool oneAtATime, qint64 limit,
               QVector<EngineMesh> *out)
{
    out->clear();
    // One-at-a-time printing needs each model's own outline and height, so it asks for separate
    // meshes even when all settings are plain.
    bool alike = !oneAtATime;
    for (int id : ids) {
        const PlacedModel *m = plate.find(id);
        if (m && !m->settings.isPlain())
            alike = false;
    }
    // An empty `out` with true tells the caller that the merged mesh is enough; it is not a
    // failure.
    if (alike)
        return true;
    // Printed together, models that print with the same settings are one
    // mesh to the engine: each mesh costs it a pass through every stage.
    QVector<QVector<int>> groups;
    // Runs parallel to `groups`: entry g holds the settings shared by the ids in groups[g], so
    // both must grow together.
    QVector<ModelSettings> groupSettings;
    for (int id : ids) {
        const PlacedModel *m = plate.find(id);
        if (!m)
            continue;
        // Models that print nothing always get a mesh of their own. For ids 1, 2, 3 where 1 and 3
        // print with equal settings and 2 is a support blocker, 1 opens group 0, 2 opens group 1
        // and 3 joins group 0.
        int g = oneAtATime || !modelRolePrints(m->settings.role)
            ? -1
            : int(groupSettings.indexOf(m->settings));
        if (g >= 0 && !modelRolePrints(groupSettings.at(g).role))
            g = -1;
        if (g < 0) {
            groups.append(QVector<int>());
            groupSettings.append(m->settings);
            g = groups.size() - 1;
        }
        groups[g].append(id);
    }
    for (int g = 0; g < groups.size(); ++g) {
        EngineMesh mesh;
        QStringList names;
        for (int id : groups.at(g))
            names << plate.find(id)->name;
        mesh.name = names.join(QStringLiteral(", "));
        mesh.settings = groupSettings.at(g);
        // The limit holds for each group by itself, not for their sum. One failure drops the
        // meshes already baked, so the caller never gets half a plate.
        if (!plate.bake(groups.at(g), &mesh.facets, limit)) {
            out->clear();
            return false;
        }
        out->append(std::move(mesh));
    }
    return true;
}

} // namespace

QVector<int> printingModels(const Plate &plate, const QVector<int> &ids)
{
    QVector<int> out;
    for (int id : ids) {
        const PlacedModel *m = plate.find(id);
        if (m && modelRolePrints(m->settings.role))
            out << id;
    }
    return out;
}

EngineInput buildEngineInput(const Plate &plate, const QVector<int> &all, qint64 limit,
                             bool oneAtATime)
{
    // On failure here facetCount covers all given models, because the separate meshes include
    // those that print nothing; further down it counts the printing ones only.
    EngineInput input;
    try {
        if (!ownMeshes(plate, all, oneAtATime, limit, &input.meshes)) {
            input.tooLarge = true;
            input.facetCount = plate.facetCount(all);
            return input;
        }
    } catch (const std::bad_alloc &) {
        input.meshes.clear();
        input.tooLarge = true;
        input.facetCount = plate.facetCount(all);
        return input;
    }
    // The merged mesh: what prints, for callers and checks that know only it.
    const QVector<int> ids = printingModels(plate, all);
    input.facetCount = plate.facetCount(ids);
    if (ids.isEmpty())
        return input;
    EngineModel model;
    if (ids.size() == 1) {
        const PlacedModel *m = plate.find(ids.first());
        if (!m)
            return input;
        // shape() takes no limit, unlike bake(), so the count is compared here before the facets
        // are fetched.
        if (input.facetCount > limit || !plate.shape(m->id(), &model.facets)) {
            input.tooLarge = true;
            return input;
        }
        model.offset = m->placement.offset;
    } else {
        if (!plate.bake(ids, &model.facets, limit)) {
            input.tooLarge = true;
            return input;
        }
        // The offset is the middle of the footprint and its lowest point: bounds of x 10 to 30, y
        // -20 to 0 and z from 0 give (20, -10, 0).
        QVector3D lo, hi;
        plate.bounds(ids, &lo, &hi);
        model.offset = QVector3D((lo.x() + hi.x()) * 0.5f, (lo.y() + hi.y()) * 0.5f, lo.z());
    }
    try {
        input.models.append(std::move(model));
    } catch (const std::bad_alloc &) {
        input.models.clear();
        input.tooLarge = true;
    }
    return input;
}

int unfittingModel(const Plate &plate, const QVector<int> &ids, const ProfileValues &profile,
                   bool raft, const BuildVolume &volume, QString *problem)
{
    // The result is a position in `ids`, not a model id. Ids not on the plate and roles that print
    // nothing are passed over but still count as positions.
    for (int i = 0; i < ids.size(); ++i) {
        const PlacedModel *m = plate.find(ids.at(i));
        if (!m || !modelRolePrints(m->settings.role))
            continue;
        Placement placement;
        placement.boundsMin = m->placement.boxMin;
        placement.boundsMax = m->placement.boxMax;
        placement.offset = m->placement.offset;
        const QVector3D size = placement.boundsMax - placement.boundsMin;
        // Outline of the bounding box, not of the shape: 20 by 30 mm gives 100 mm, from which
        // adhesionMargin() works out the room needed around the model.
        const double perimeter = 2.0 * (double(size.x()) + double(size.y()));
        const QString why
            = placementProblem(placement, adhesionMargin(profile, raft, perimeter), volume);
        if (!why.isEmpty()) {
            if (problem)
                *problem = why;
            return i;
        }
    }
    return -1;
}

QString oneAtATimeProblem(const QVector<EngineMesh> &meshes, double clearance, double gantryHeight)
{
    QVector<SequenceItem> items;
    for (const EngineMesh &model : meshes) {
        if (!modelRolePrints(model.settings.role) || model.facets.isEmpty())
            continue;
        // Starting from a real vertex rather than zero keeps the origin out of the box of a model
        // that stands away from it.
        QVector3D low = model.facets.first().vertices[0], high = low;
        for (const Facet &f : model.facets)
            for (const QVector3D &v : f.vertices)
                for (int k = 0; k < 3; ++k) {
                    low[k] = qMin(low[k], v[k]);
                    high[k] = qMax(high[k], v[k]);
                }
        // The facets are in platform coordinates with the bed at z = 0, so the highest z is
        // already the height above the bed.
        items.append({model.name, QRectF(QPointF(low.x(), low.y()), QPointF(high.x(), high.y())),
                      double(high.z())});
    }
    const SequenceProblem problem = sequenceProblem(items, clearance, gantryHeight);
    QStringList reasons;
    for (const QString &name : problem.tooTall)
        reasons << QCoreApplication::translate("SliceRun", "“%1”高于横梁的 %2 mm")
                       .arg(name)
                       .arg(gantryHeight);
    for (const auto &pair : problem.tooClose)
        reasons << QCoreApplication::translate("SliceRun", "“%1”与“%2”的间距小于打印头的 %3 mm")
                       .arg(pair.first, pair.second)
                       .arg(clearance);
    if (reasons.isEmpty())
        return QString();
    return QCoreApplication::translate("SliceRun", "无法逐个打印：%1。")
        .arg(reasons.join(QCoreApplication::translate("SliceRun", "；")));
}
