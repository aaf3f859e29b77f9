#include "engineinput.h"

#include <new>

#include "placement.h"
#include "plate.h"
#include "stlcontainor.h"

void EngineInput::moveInto(StlContainor *mesh)
{
    if (models.isEmpty()) {
        mesh->facets.clear();
        mesh->offset = QVector3D();
        return;
    }
    mesh->facets.swap(models.first().facets);
    mesh->offset = models.first().offset;
}

EngineInput buildEngineInput(const Plate &plate, const QVector<int> &ids, qint64 limit)
{
    EngineInput input;
    input.facetCount = plate.facetCount(ids);
    if (ids.isEmpty())
        return input;
    EngineModel model;
    if (ids.size() == 1) {
        const PlacedModel *m = plate.find(ids.first());
        if (!m)
            return input;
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
    for (int i = 0; i < ids.size(); ++i) {
        const PlacedModel *m = plate.find(ids.at(i));
        if (!m)
            continue;
        Placement placement;
        placement.boundsMin = m->placement.boxMin;
        placement.boundsMax = m->placement.boxMax;
        placement.offset = m->placement.offset;
        const QVector3D size = placement.boundsMax - placement.boundsMin;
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
