#pragma once

#include <QUndoCommand>

#include <memory>

#include "plate.h"
#include "plateedit.h"

// The undo stack's entry for one plate edit: the edit holds the change and
// its inverse, this only hands them to the stack.
class PlateCommand : public QUndoCommand
{
public:
    PlateCommand(Plate *plate, PlateEdit *edit)
        : QUndoCommand(edit->text())
        , m_plate(plate)
        , m_edit(edit)
    {
    }

    void redo() override { m_edit->redo(*m_plate); }
    void undo() override { m_edit->undo(*m_plate); }

private:
    Plate *m_plate;
    std::unique_ptr<PlateEdit> m_edit;
};
