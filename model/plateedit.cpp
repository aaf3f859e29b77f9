/*
 * Carries out the undoable edits on a plate by swapping stored state in and out. An edit records
 * ids, placements, models or settings when it is built or applied, and its redo and undo write
 * them back through the plate's own methods. Edits that add, delete or replace models look up the
 * first model's id to see whether the plate already shows the change. When models leave the plate,
 * their current state and indices replace the stored ones, so the next run starts from what was
 * really there. Redo and undo therefore have to alternate in stack order.
 */
#include "plateedit.h"

PlacementEdit::PlacementEdit(const QString &text, QVector<ModelPlacement> before,
                             QVector<ModelPlacement> after)
    : PlateEdit(text)
    , m_before(std::move(before))
    , m_after(std::move(after))
{
}

PlacementEdit *PlacementEdit::fromPlate(const Plate &plate, const QString &text,
                                        const QVector<ModelPlacement> &after)
{
    // The ids are gathered in the order of `after`, because isNoOp() compares before and after
    // index by index. The plate must not have been given `after` yet, or both sides would hold the
    // same placements. The caller owns the returned edit.
    QVector<int> ids;
    for (const ModelPlacement &p : after)
        ids.append(p.id);
    return new PlacementEdit(text, plate.placements(ids), after);
}

bool PlacementEdit::isNoOp() const
{
    if (m_before.size() != m_after.size())
        return false;
    for (int i = 0; i < m_before.size(); ++i)
        if (!m_before.at(i).sameAs(m_after.at(i)))
            return false;
    return true;
}

void PlacementEdit::redo(Plate &plate)
{
    plate.setPlacements(m_after);
}

void PlacementEdit::undo(Plate &plate)
{
    plate.setPlacements(m_before);
}

InsertEdit::InsertEdit(const QString &text, QVector<PlacedModel> models)
    : PlateEdit(text)
    , m_models(std::move(models))
{
}

InsertEdit::InsertEdit(const QString &text, const Plate &plate, const QVector<int> &ids)
    : PlateEdit(text)
    , m_removing(true)
{
    // Ids not on the plate are skipped. The copies share their meshes, and m_indices stays empty
    // until take() fills it.
    for (int id : ids)
        if (const PlacedModel *m = plate.find(id))
            m_models.append(*m);
}

void InsertEdit::put(Plate &plate)
{
    // The first model stands for the whole group, since its models go in and come out together.
    if (m_models.isEmpty() || plate.indexOf(m_models.first().id()) >= 0)
        return;
    m_selectionBefore = plate.selection();
    // No indices are known before the first take(), so new models go at the end: two models on a
    // plate of five get 5 and 6. Later runs reuse the indices take() recorded.
    QVector<int> indices = m_indices;
    if (indices.isEmpty())
        for (int i = 0; i < m_models.size(); ++i)
            indices.append(plate.count() + i);
    plate.insert(m_models, indices);
    QVector<int> ids;
    for (const PlacedModel &m : m_models)
        ids.append(m.id());
    plate.setSelection(ids);
}

void InsertEdit::take(Plate &plate)
{
    if (m_models.isEmpty() || plate.indexOf(m_models.first().id()) < 0)
        return;
    QVector<int> ids;
    for (const PlacedModel &m : m_models)
        ids.append(m.id());
    // Read before the models leave, so that undoing a deletion can bring back the selection as it
    // stood.
    const QVector<int> selection = plate.selection();
    // The models as they are now (a later edit may have moved them before
    // it was undone: placements match what is on the plate).
    m_models = plate.remove(ids, &m_indices);
    if (!m_removing)
        plate.setSelection(m_selectionBefore);
    else
        m_selectionBefore = selection;
}

void InsertEdit::redo(Plate &plate)
{
    if (m_removing)
        take(plate);
    else
        put(plate);
}

void InsertEdit::undo(Plate &plate)
{
    if (m_removing) {
        // put() overwrites m_selectionBefore and selects the models it inserts, so the selection
        // from before the deletion is saved first and set again afterwards.
        const QVector<int> selection = m_selectionBefore;
        put(plate);
        plate.setSelection(selection);
    } else {
        take(plate);
    }
}

QVector<PlacedModel> makeCopies(Plate &plate, const QVector<int> &ids, int copies, double reach,
                                int *notFitted)
{
    QVector<PlacedModel> out;
    for (int c = 0; c < copies; ++c) {
        for (int id : ids) {
            const PlacedModel *m = plate.find(id);
            if (!m)
                continue;
            PlacedModel copy = plate.makeModel(m->mesh, m->name, m->sourceFile);
            // Assigning the source's placement also brings its id along; the fresh id is kept
            // aside and written back, or the copy would share the original's id.
            const int copyId = copy.id();
            copy.placement = m->placement;
            copy.placement.id = copyId;
            copy.settings = m->settings;
            out.append(copy);
        }
    }
    // Until here every copy lies exactly on its source. Nothing is inserted into the plate; that
    // is left to the caller.
    const int missed = plate.placeOnFreeSpots(&out, reach);
    if (notFitted)
        *notFitted = missed;
    return out;
}

ReplaceEdit::ReplaceEdit(const QString &text, const QVector<int> &oldIds,
                         QVector<PlacedModel> newModels)
    : PlateEdit(text)
    , m_oldIds(oldIds)
    , m_new(std::move(newModels))
{
}

void ReplaceEdit::redo(Plate &plate)
{
    if (!m_new.isEmpty() && plate.indexOf(m_new.first().id()) >= 0)
        return;
    m_selectionBefore = plate.selection();
    m_old = plate.remove(m_oldIds, &m_oldIndices);
    // New models take consecutive places from the first old index: with 2 there, three models get
    // 2, 3 and 4. If nothing was removed they go at the end.
    const int at = m_oldIndices.isEmpty() ? plate.count() : m_oldIndices.first();
    QVector<int> indices, ids;
    for (int i = 0; i < m_new.size(); ++i) {
        indices.append(at + i);
        ids.append(m_new.at(i).id());
    }
    plate.insert(m_new, indices);
    plate.setSelection(ids);
}

void ReplaceEdit::undo(Plate &plate)
{
    if (!m_new.isEmpty() && plate.indexOf(m_new.first().id()) < 0)
        return;
    QVector<int> ids;
    for (const PlacedModel &m : m_new)
        ids.append(m.id());
    // The new models as they are now, should a later edit have moved them.
    m_new = plate.remove(ids);
    // The old indices were recorded on a plate without the new models, so those have to be out
    // before this insert.
    plate.insert(m_old, m_oldIndices);
    plate.setSelection(m_selectionBefore);
}

SettingsEdit::SettingsEdit(const QString &text, const Plate &plate, const QVector<int> &ids,
                           const std::function<void(ModelSettings *)> &change)
    : PlateEdit(text)
{
    for (int id : ids) {
        const PlacedModel *m = plate.find(id);
        if (!m)
            continue;
        ModelSettings after = m->settings;
        // The change runs on a copy, so the plate stays untouched until redo().
        change(&after);
        if (after != m->settings)
            m_changes.append({id, m->settings, after});
    }
}

void SettingsEdit::redo(Plate &plate)
{
    for (const Change &c : qAsConst(m_changes))
        plate.setSettings(c.id, c.after);
}

void SettingsEdit::undo(Plate &plate)
{
    for (const Change &c : qAsConst(m_changes))
        plate.setSettings(c.id, c.before);
}
