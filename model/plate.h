#pragma once

#include <QMatrix4x4>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QVector3D>
#include <QVector>

#include <memory>

#include "buildvolume.h"
#include "facetarray.h"
#include "modelsettings.h"

// The facets of one read model, normalized like every mesh of the program
// (footprint centred on X = Y = 0, lowest point at Z = 0). Never changed once
// shared: copies on the plate are instances holding the same pointer.
struct PlateMesh
{
    FacetArray facets;
    QVector3D boundsMin;
    QVector3D boundsMax;

    // Takes the facets and measures their box.
    static std::shared_ptr<const PlateMesh> make(FacetArray facets);
};
using PlateMeshPtr = std::shared_ptr<const PlateMesh>;

// Where one model sits: platform point = linear * mesh point + offset. The
// box is that of `linear` applied to the mesh (without the offset), kept so
// that footprints, arrange and undo never walk the facets.
struct ModelPlacement
{
    int id = 0;
    QMatrix4x4 linear;
    QVector3D offset;
    QVector3D boxMin;
    QVector3D boxMax;

    bool operator==(const ModelPlacement &o) const
    {
        return id == o.id && linear == o.linear && offset == o.offset && boxMin == o.boxMin
            && boxMax == o.boxMax;
    }
    // Equal up to float noise (1e-5 mm, 1e-6 in the linear part): what a
    // repeated arrange or a round trip through a turn leaves behind.
    bool sameAs(const ModelPlacement &o) const;
};

struct PlacedModel
{
    QString name;
    QString sourceFile;
    PlateMeshPtr mesh;
    ModelPlacement placement;
    // Its role and its own engine settings.
    ModelSettings settings;
    // Goes up with each change of this model's placement.
    quint64 revision = 0;

    int id() const { return placement.id; }
    QVector3D worldMin() const { return placement.boxMin + placement.offset; }
    QVector3D worldMax() const { return placement.boxMax + placement.offset; }
    // Worked out in double, so that a model placed at a spot gives back
    // that spot's size exactly.
    QRectF footprint() const;
    QMatrix4x4 worldMatrix() const;
};

// The models on the platform, in order, and which of them are selected.
// Every change goes through the methods below (the undoable edits in
// plateedit.h call them), and each emits changed(). Models are named by
// their id, which stays the same for the life of the plate (through
// delete and undo).
class Plate : public QObject
{
    Q_OBJECT

public:
    explicit Plate(QObject *parent = nullptr);

    void setBuildVolume(const BuildVolume &volume);
    BuildVolume buildVolume() const { return m_volume; }
    QRectF platformRect() const;

    int count() const { return m_models.size(); }
    bool isEmpty() const { return m_models.isEmpty(); }
    const PlacedModel &at(int index) const { return m_models.at(index); }
    const QVector<PlacedModel> &models() const { return m_models; }
    int indexOf(int id) const;
    const PlacedModel *find(int id) const;
    QVector<int> ids() const;
    qint64 facetCount(const QVector<int> &ids) const;
    // Shared meshes counted once.
    std::size_t meshBytes() const;

    // A new model (not yet on the plate) with a fresh id.
    PlacedModel makeModel(PlateMeshPtr mesh, const QString &name, const QString &sourceFile,
                          const QVector3D &offset = QVector3D());
    // Puts models in at the given indices (clamped), in order.
    void insert(const QVector<PlacedModel> &models, const QVector<int> &indices);
    // Takes the models out; `indices` receives where each one was.
    QVector<PlacedModel> remove(const QVector<int> &ids, QVector<int> *indices = nullptr);
    void clear();

    // A model whose mesh was edited in place elsewhere gets that mesh; not
    // an undoable edit (earlier edits keep the old mesh they hold).
    void replaceMesh(int id, PlateMeshPtr mesh, const ModelPlacement &placement);

    QVector<ModelPlacement> placements(const QVector<int> &ids) const;
    // A model's role and own settings (an undoable edit calls it).
    void setSettings(int id, const ModelSettings &settings);
    void setPlacements(const QVector<ModelPlacement> &placements);

    // Transforms that return the new placements without applying them.
    QVector<ModelPlacement> translated(const QVector<int> &ids, const QVector3D &by) const;
    // About each model's own footprint centre; the result is put back on
    // the platform at the same spot, as a rotated single model always was.
    QVector<ModelPlacement> rotated(const QVector<int> &ids, float ax, float ay, float az) const;
    // About each model's own origin (footprint centre, bottom); negative
    // factors mirror.
    QVector<ModelPlacement> scaled(const QVector<int> &ids, const QVector3D &factors) const;
    QVector<ModelPlacement> onPlatform(const QVector<int> &ids) const;
    // The models keep their places relative to each other; their common
    // footprint is centred on the platform.
    QVector<ModelPlacement> centred(const QVector<int> &ids) const;
    // Back to the mesh as read, at the platform centre.
    QVector<ModelPlacement> restored(const QVector<int> &ids) const;

    // What arrange and the free-spot search keep between neighbours beyond
    // their adhesion reaches (mm), so that skirts and brims never touch.
    static constexpr double kClearance = 1.0;

    struct Arrangement
    {
        QVector<ModelPlacement> placements;
        int notFitted = 0;
    };
    // Packs every model on the platform. `reach` is how far each model's
    // adhesion (skirt, brim or raft) reaches beyond its footprint:
    // neighbours keep the sum of their reaches plus kClearance apart, and
    // every reach stays on the platform. Models that do not fit are lined up
    // beside the platform. Depends only on the models' footprint sizes and
    // order: the same plate always gives the same result, and an arranged
    // plate arranges to itself.
    Arrangement arranged(double reach) const;
    // Where a new model with footprint `size` goes under the same rule: the
    // free spot nearest to the platform centre, else beside the platform
    // (*fits false).
    QVector3D freeSpot(const QSizeF &size, double reach, bool *fits = nullptr) const;
    // Puts each of `models` (not yet on the plate) on a free spot, clear of
    // the plate's models and of those placed before it; returns how many
    // found none and went beside the platform.
    int placeOnFreeSpots(QVector<PlacedModel> *models, double reach) const;

    // Models whose adhesion (footprint grown by `reach`) runs into
    // another's.
    QVector<int> overlapping(double reach) const;

    // The models in platform coordinates as one mesh (mirrored models keep
    // their facets facing out; normals recomputed). False, leaving `out`
    // empty, when more than `limit` facets (or memory) would be needed.
    bool bake(const QVector<int> &ids, FacetArray *out, qint64 limit = -1) const;

    // One model's shape (its placement without the offset) as facets.
    bool shape(int id, FacetArray *out) const;

    // The box of the given models in platform coordinates; empty ids give
    // a null box.
    void bounds(const QVector<int> &ids, QVector3D *min, QVector3D *max) const;

    QVector<int> selection() const { return m_selection; }
    bool isSelected(int id) const { return m_selection.contains(id); }
    void setSelection(const QVector<int> &ids);
    void select(int id, bool add);
    void selectAll();
    void clearSelection();
    // The selection, or every model when none is selected.
    QVector<int> selectionOrAll() const;

    // Goes up with every change of the plate's models.
    quint64 revision() const { return m_revision; }

    // Box of `linear` applied to the mesh.
    static void measure(const PlateMesh &mesh, const QMatrix4x4 &linear, QVector3D *min,
                        QVector3D *max);

signals:
    void changed();
    void selectionChanged();

private:
    void touch();
    ModelPlacement normalizedPlacement(const PlacedModel &model, const QMatrix4x4 &linear,
                                       const QVector3D &offset, bool keepFootprint) const;

    BuildVolume m_volume;
    QVector<PlacedModel> m_models;
    QVector<int> m_selection;
    int m_nextId = 1;
    quint64 m_revision = 0;
};
