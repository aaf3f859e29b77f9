// The plate commands of the main window: add, select, delete, duplicate,
// arrange, the placements of the selection, and the undo stack. The window
// owns the plate, the one document; the view's container only holds the
// focused model's mesh (shared, never copied) and its placement.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QUndoStack>

#include "gcodepreview.h"
#include "placement.h"
#include "plate.h"
#include "platecommand.h"
#include "plateedit.h"
#include "supportbox.h"
#include "profilevalues.h"
#include "stlcontainor.h"
#include "triglwidget.h"

namespace {

// placeModels() takes these values as a plain int and casts them back. They are not the codes
// applyTypedEdit() receives: 0 is Move here but a rotation there.
enum PlaceKind { Move, Rotate, Scale, OnPlatform, Centre, Restore };

} // namespace

void MainWindow::setUpPlate()
{
    platePtr = new Plate(this);
    platePtr->setBuildVolume(machineVolume);
    undo = new QUndoStack(this);
    TriGLWidget *view = ui->triWidget;
    view->setPlate(platePtr);

    connect(platePtr, &Plate::changed, this, [this] {
        showFocusedModel();
        refreshPlateActions();
        // The last model gone, the window is as after Close; one back (an
        // undo), as after a read.
        if (platePtr->isEmpty() != plateWasEmpty) {
            plateWasEmpty = platePtr->isEmpty();
            refreshModelActions();
        }
        showPlateSize();
        ui->triWidget->update();
    });
    // The readout follows the selection too (see setUpFigures: an estimate
    // shown stays).
    connect(platePtr, &Plate::selectionChanged, this, [this] {
        showFocusedModel();
        refreshPlateActions();
        ui->triWidget->update();
    });

    // Undo and Redo lead the edit menu, named after the step they take.
    QAction *undoAction = undo->createUndoAction(this, tr("撤销"));
    undoAction->setObjectName(QStringLiteral("actionUndo"));
    undoAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Z")));
    QAction *redoAction = undo->createRedoAction(this, tr("重做"));
    redoAction->setObjectName(QStringLiteral("actionRedo"));
    redoAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
    QAction *first = ui->menuEdit->actions().value(0);
    ui->menuEdit->insertAction(first, undoAction);
    ui->menuEdit->insertAction(first, redoAction);
    ui->menuEdit->insertSeparator(first);

    connect(view, &TriGLWidget::modelClicked, this,
            [this](int id, Qt::KeyboardModifiers modifiers) {
                const bool add = modifiers & Qt::ControlModifier;
                if (id == 0) {
                    if (!add)
                        platePtr->clearSelection();
                } else {
                    platePtr->select(id, add);
                }
            });
    connect(view, &TriGLWidget::modelDragStarted, this, [this](int id) {
        if (!platePtr->isSelected(id) || platePtr->selection().size() > 1)
            platePtr->setSelection({id});
        draggedId = id;
    });
    connect(view, &TriGLWidget::modelDragFinished, this,
            [this](const QVector3D &moved, float scaled) {
                // The view showed the drag; the plate takes it as one step.
                const int id = draggedId ? draggedId : focusedId;
                draggedId = 0;
                if (platePtr->find(id)) {
                    const QVector<int> ids {id};
                    if (moved != QVector3D())
                        pushPlacements(tr("移动"), platePtr->translated(ids, moved));
                    else
                        pushPlacements(tr("缩放"),
                                       platePtr->scaled(ids, QVector3D(scaled, scaled, scaled)));
                }
                // Whatever was pushed, the view shows the plate again.
                showFocusedModel();
            });
}

// Adding, duplicating and arranging keep models apart by this margin. It follows the stored
// settings, so it changes when the slicing dialog stores another profile or raft switch.
double MainWindow::adhesionMarginMm() const
{
    // The profile and raft switch the slicing dialog used last; without a
    // readable profile, the engine's own defaults.
    const QString name = settings.value(QStringLiteral("slicerdialog/lastProfile")).toString();
    const bool raft = settings.value(QStringLiteral("slicerdialog/lastRaft")).toBool();
    ProfileValues profile;
    if (!name.isEmpty())
        profile.load(QStringLiteral("./profile/") + name);
    return adhesionMargin(profile, raft).mm;
}

void MainWindow::showFocusedModel()
{
    // The model a drag moves: the last one selected, else the one shown
    // before, else the first.
    int focus = 0;
    if (!platePtr->isEmpty()) {
        const QVector<int> selection = platePtr->selection();
        if (!selection.isEmpty())
            focus = selection.contains(focusedId) ? focusedId : selection.last();
        else
            focus = platePtr->find(focusedId) ? focusedId : platePtr->at(0).id();
    }
    StlContainor &c = ui->triWidget->container;
    const PlacedModel *m = platePtr->find(focus);
    if (!m || !m->mesh) {
        c.facets.clear();
        c.linear = QMatrix4x4();
        c.offset = QVector3D();
        focusedId = 0;
        ui->triWidget->setContainerModel(0);
        return;
    }
    // The plate's facets themselves: a change of focus or placement copies
    // nothing.
    if (focus != focusedId || !c.showsShared() || !c.facets.sharesWith(m->mesh->facets)
        || c.linear != m->placement.linear || c.offset != m->placement.offset)
        c.showShared(m->mesh->facets, m->placement.linear, m->placement.offset);
    c.boundsMin = m->placement.boxMin;
    c.boundsMax = m->placement.boxMax;
    focusedId = focus;
    ui->triWidget->setContainerModel(focus);
}

void MainWindow::applyPlateEdit(PlateEdit *edit)
{
    pushPlateEdit(edit);
}

// QUndoStack::push() runs the command's redo() at once, so callers must not apply the edit
// themselves. Pushing also drops any steps that were undone and not redone.
void MainWindow::pushPlateEdit(PlateEdit *edit)
{
    undo->push(new PlateCommand(platePtr, edit));
}

// Returns true only when a step was pushed. An edit that changes nothing is deleted here, so it
// leaves no empty entry in the undo menu.
bool MainWindow::pushPlacements(const QString &text, const QVector<ModelPlacement> &after)
{
    auto *edit = PlacementEdit::fromPlate(*platePtr, text, after);
    if (edit->isNoOp()) {
        delete edit;
        return false;
    }
    pushPlateEdit(edit);
    return true;
}

QVector<int> MainWindow::editTargets() const
{
    return platePtr->selectionOrAll();
}

QVector<PlacedModel> MainWindow::modelsOfObjects(const QString &path,
                                                 std::vector<LoadedObject> &objects)
{
    QVector<PlacedModel> models;
    for (LoadedObject &object : objects) {
        PlateMeshPtr mesh = PlateMesh::make(std::move(object.facets));
        // One object sits at the platform centre, as a model always did;
        // several keep their places relative to each other, their common
        // footprint centred.
        const QVector3D at = objects.size() == 1
            ? QVector3D()
            : QVector3D(object.position.x(), object.position.y(), 0.0f);
        models.append(platePtr->makeModel(mesh, object.name, path, at));
        models.last().settings = object.settings;
    }
    if (models.size() > 1) {
        Plate scratch;
        scratch.setBuildVolume(platePtr->buildVolume());
        scratch.insert(models, {});
        const QVector<ModelPlacement> centred = scratch.centred(scratch.ids());
        for (int i = 0; i < models.size(); ++i)
            models[i].placement = centred.at(i);
    }
    return models;
}

void MainWindow::putLoadedObjects(const QString &path, std::vector<LoadedObject> &objects,
                                  bool replace)
{
    QVector<PlacedModel> models = modelsOfObjects(path, objects);
    if (replace) {
        undo->clear();
        platePtr->clearSelection();
        platePtr->clear();
        platePtr->insert(models, {});
        undo->setClean();
        return;
    }
    // Added models go on free spots, each one clear of those placed before.
    const int notFitted = platePtr->placeOnFreeSpots(&models, adhesionMarginMm());
    pushPlateEdit(new InsertEdit(tr("加入模型"), models));
    if (notFitted > 0)
        QMessageBox::information(
            this, tr("提示"), tr("平台上没有空位放下 %1 个模型，已放在平台旁边。").arg(notFitted));
}

bool MainWindow::addModelFile(const QString &path)
{
    // Onto an empty plate a model comes as if opened.
    if (platePtr->isEmpty())
        return loadModel(path);
    int count = 0;
    std::vector<LoadedObject> objects;
    if (!readModelObjects(path, &objects, &count))
        return false;
    putLoadedObjects(path, objects, false);
    checkModelSize();
    showPlateSize();
    // The models added are the selection; a broken one is named at once.
    const QString faults = loadCheckSummary(platePtr->selection());
    if (!faults.isEmpty())
        showStatus(faults);
    ui->triWidget->updateGL();
    return true;
}

void MainWindow::on_actionAddModel_triggered()
{
    QString startDir = settings.value(QStringLiteral("recfiles/fileDir")).toString();
    if (startDir.isEmpty())
        startDir = QDir::currentPath();
    const QStringList chosen
        = QFileDialog::getOpenFileNames(this, tr("加入模型"), startDir, modelOpenFilter());
    // Each file becomes its own undo step, and one that fails does not stop the rest. On an empty
    // plate files go through loadModel() until one has put a model there. Cancelling gives an
    // empty list.
    for (const QString &path : chosen)
        addModelFile(path);
}

void MainWindow::on_actionSelectAll_triggered()
{
    platePtr->selectAll();
    showPlateSize();
}

void MainWindow::on_actionClearSelection_triggered()
{
    platePtr->clearSelection();
    showPlateSize();
}

void MainWindow::on_actionDelete_triggered()
{
    // With one model there is nothing to choose; with several only what
    // was chosen goes.
    QVector<int> ids = platePtr->selection();
    if (ids.isEmpty() && platePtr->count() == 1)
        ids = platePtr->ids();
    if (ids.isEmpty()) {
        showStatus(tr("请先选择要删除的模型"));
        return;
    }
    pushPlateEdit(new InsertEdit(tr("删除"), *platePtr, ids));
    if (platePtr->isEmpty())
        showResults(QString());
    else
        showPlateSize();
    ui->triWidget->updateGL();
}

void MainWindow::on_actionDuplicate_triggered()
{
    const QVector<int> ids = editTargets();
    if (ids.isEmpty())
        return;
    bool ok = false;
    const int copies
        = QInputDialog::getInt(this, tr("复制"), tr("复制多少份？"), 1, 1, 500, 1, &ok);
    if (!ok)
        return;
    // A plate that could not be baked into one mesh could not be sliced.
    const qint64 facets
        = platePtr->facetCount(platePtr->ids()) + platePtr->facetCount(ids) * copies;
    if (facets > StlContainor::maxFacets()) {
        QMessageBox::warning(this, tr("警告"),
                             tr("复制后平台上共有 %1 个三角面片，超过最多能容纳的 %2 个。")
                                 .arg(facets)
                                 .arg(StlContainor::maxFacets()));
        return;
    }
    int notFitted = 0;
    const QVector<PlacedModel> made
        = makeCopies(*platePtr, ids, copies, adhesionMarginMm(), &notFitted);
    pushPlateEdit(new InsertEdit(tr("复制"), made));
    if (notFitted > 0)
        QMessageBox::information(
            this, tr("提示"), tr("平台上没有空位放下 %1 个模型，已放在平台旁边。").arg(notFitted));
    showPlateSize();
    ui->triWidget->updateGL();
}

void MainWindow::on_actionArrange_triggered()
{
    if (platePtr->isEmpty())
        return;
    const Plate::Arrangement arrangement = arrangedWithBoxes(*platePtr, arrangeMarginMm());
    pushPlacements(tr("自动排列"), arrangement.placements);
    if (arrangement.notFitted > 0)
        QMessageBox::information(
            this, tr("提示"),
            tr("平台上放不下 %1 个模型，已放在平台旁边。").arg(arrangement.notFitted));
    showPlateSize();
    ui->triWidget->updateGL();
}

bool MainWindow::placeModels(int kind, const QVector3D &v, const QString &text)
{
    const QVector<int> ids = editTargets();
    QVector<ModelPlacement> after;
    switch (PlaceKind(kind)) {
    case Move:
        after = platePtr->translated(ids, v);
        break;
    case Rotate:
        after = platePtr->rotated(ids, v.x(), v.y(), v.z());
        break;
    case Scale:
        after = platePtr->scaled(ids, v);
        break;
    case OnPlatform:
        after = platePtr->onPlatform(ids);
        break;
    case Centre:
        // One model's own origin goes to the platform centre, as always.
        after = platePtr->count() == 1
            ? platePtr->translated(ids, -platePtr->at(0).placement.offset * QVector3D(1, 1, 0))
            : platePtr->centred(ids);
        break;
    case Restore:
        after = platePtr->restored(ids);
        break;
    }
    return pushPlacements(text, after);
}

void MainWindow::on_actionPutOnPlatform_triggered()
{
    placeModels(OnPlatform, QVector3D(), tr("放到平台上"));
    ui->triWidget->updateGL();
}

void MainWindow::on_actionCenterOnPlatform_triggered()
{
    placeModels(Centre, QVector3D(), tr("居中"));
    ui->triWidget->updateGL();
}

void MainWindow::on_action_restore_triggered()
{
    // Among several, the selection goes back to its shape as read.
    if (platePtr->count() > 1) {
        placeModels(Restore, QVector3D(), tr("返回原模型"));
        ui->triWidget->updateGL();
        return;
    }
    // One model: read again from the file of the last Open dialog, whatever
    // the model came from, as one undo step; the readout goes to the status
    // bar message.
    int count = 0;
    std::vector<LoadedObject> objects;
    if (!openedPath.isEmpty() && readModelObjects(openedPath, &objects, &count)) {
        pushPlateEdit(new ReplaceEdit(tr("返回原模型"), platePtr->ids(),
                                      modelsOfObjects(openedPath, objects)));
        platePtr->clearSelection();
        setModelFileName(openedPath);
        showStatus(tr("%1 open successful").arg(openedPath));
        const ModelExtents extents = checkModelSize();
        showStatus(sizeReadout(extents.x, extents.y, extents.z));
        qDebug("MainWindow:read stl num=%d", count);
        qDebug("Xsize %.2f mm", extents.x);
        qDebug("Ysize %.2f mm", extents.y);
        qDebug("Zsize %.2f mm", extents.z);
    }
    refreshModelActions();
    ui->triWidget->updateGL();
}

// Translates the caller's codes into PlaceKind: 0 rotates, 1 scales and any other value moves.
// Passing kind straight on would pick the wrong operation.
void MainWindow::applyTypedEdit(int kind, const QVector3D &values)
{
    switch (kind) {
    case 0:
        placeModels(Rotate, values, tr("旋转"));
        break;
    case 1:
        placeModels(Scale, values, tr("缩放"));
        break;
    default:
        placeModels(Move, values, tr("平移"));
        break;
    }
    showPlateSize();
}

ModelExtents MainWindow::plateExtents(const QVector<int> &ids) const
{
    // The boxes the placements keep are those of the facets as shown, so
    // one model measures as its own vertices do.
    QVector3D lo, hi;
    platePtr->bounds(ids, &lo, &hi);
    return {double(hi.x()) - double(lo.x()), double(hi.y()) - double(lo.y()),
            double(hi.z()) - double(lo.z())};
}

QString MainWindow::plateReadout() const
{
    if (platePtr->isEmpty())
        return QString();
    if (platePtr->count() > 1)
        return plateFiguresText() + ownSettingsReadout();
    const ModelExtents e = plateExtents(platePtr->ids());
    return sizeReadout(e.x, e.y, e.z);
}

void MainWindow::showPlateSize()
{
    showResults(plateReadout());
}

void MainWindow::on_actionSaveSelection_triggered()
{
    const QVector<int> ids = editTargets();
    if (ids.isEmpty())
        return;
    QFileDialog dialog(this, tr("选中模型另存为"), QDir::currentPath(),
                       tr("STL Model Files (*.stl)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("stl"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString name = dialog.selectedFiles().value(0);
    if (!name.isEmpty())
        writePlateTo(name, ids, false);
}
