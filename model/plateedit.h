#pragma once

#include <QString>
#include <QVector>

#include <functional>

#include "plate.h"

// One undoable change of a plate: the state change and its inverse, kept
// free of widgets so that it is tested without a window (the window wraps
// each one in a QUndoCommand). Edits hold placements and shared mesh
// pointers, never copies of facets, so undo costs no more than the number
// of models it touches.
class PlateEdit
{
public:
    explicit PlateEdit(const QString &text)
        : m_text(text)
    {
    }
    virtual ~PlateEdit() = default;
    PlateEdit(const PlateEdit &) = delete;
    PlateEdit &operator=(const PlateEdit &) = delete;

    QString text() const { return m_text; }
    // redo() may be called on a plate that already shows the change (the
    // first push onto an undo stack); it then changes nothing.
    virtual void redo(Plate &plate) = 0;
    virtual void undo(Plate &plate) = 0;

private:
    QString m_text;
};

// Moves, turns, scales, mirrors, arranges: the placements before and after.
class PlacementEdit : public PlateEdit
{
public:
    PlacementEdit(const QString &text, QVector<ModelPlacement> before,
                  QVector<ModelPlacement> after);
    void redo(Plate &plate) override;
    void undo(Plate &plate) override;
    // Placements equal up to float noise change nothing worth a step.
    bool isNoOp() const;

    // Shortcut for the common case: `after` computed from the plate now.
    static PlacementEdit *fromPlate(const Plate &plate, const QString &text,
                                    const QVector<ModelPlacement> &after);

private:
    QVector<ModelPlacement> m_before;
    QVector<ModelPlacement> m_after;
};

// Adds models (add, duplicate) or, with `removing`, deletes them; the
// selection follows the models put in.
class InsertEdit : public PlateEdit
{
public:
    // Models to add at the end of the plate.
    InsertEdit(const QString &text, QVector<PlacedModel> models);
    // Models of the plate to delete.
    InsertEdit(const QString &text, const Plate &plate, const QVector<int> &ids);
    void redo(Plate &plate) override;
    void undo(Plate &plate) override;

private:
    void put(Plate &plate);
    void take(Plate &plate);

    QVector<PlacedModel> m_models;
    QVector<int> m_indices; // where they go back
    bool m_removing = false;
    QVector<int> m_selectionBefore;
};

// A change of models' roles or own settings: `change` is applied to each
// model's settings; models it leaves as they were are not part of the edit.
class SettingsEdit : public PlateEdit
{
public:
    SettingsEdit(const QString &text, const Plate &plate, const QVector<int> &ids,
                 const std::function<void(ModelSettings *)> &change);
    void redo(Plate &plate) override;
    void undo(Plate &plate) override;
    bool isNoOp() const { return m_changes.isEmpty(); }

private:
    struct Change
    {
        int id;
        ModelSettings before;
        ModelSettings after;
    };
    QVector<Change> m_changes;
};

// Copies of the given models as instances sharing their meshes, each put on
// a free spot (or beside the platform) by Plate::placeOnFreeSpots with the
// adhesion `reach`; `notFitted` tells how many found none.
QVector<PlacedModel> makeCopies(Plate &plate, const QVector<int> &ids, int copies, double reach,
                                int *notFitted);

// Models that take the place of others (repair, split, cut, simplify,
// Restore's file read again): redo
// takes the old ones out and puts the new ones where the first of them was,
// selected; undo puts the old ones back where they were, with the selection
// as it was.
class ReplaceEdit : public PlateEdit
{
public:
    ReplaceEdit(const QString &text, const QVector<int> &oldIds, QVector<PlacedModel> newModels);
    void redo(Plate &plate) override;
    void undo(Plate &plate) override;

private:
    QVector<int> m_oldIds;
    QVector<PlacedModel> m_old;
    QVector<int> m_oldIndices;
    QVector<PlacedModel> m_new;
    QVector<int> m_selectionBefore;
};
