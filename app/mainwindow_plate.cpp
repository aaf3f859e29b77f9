// The plate commands of the main window: add, select, delete, duplicate,
// arrange, the placements of the selection, and the undo stack. The window
// owns the plate; the view's container is the working copy of its focused
// model, kept in step here in both directions.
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
        syncContainerFromPlate();
        refreshPlateActions();
        ui->triWidget->update();
    });
    connect(platePtr, &Plate::selectionChanged, this, [this] {
        syncContainerFromPlate();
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
                syncPlateFromContainer();
                const bool add = modifiers & Qt::ControlModifier;
                if (id == 0) {
                    if (!add)
                        platePtr->clearSelection();
                } else {
                    platePtr->select(id, add);
                }
                showPlateSize();
            });
    connect(view, &TriGLWidget::modelDragStarted, this, [this](int id) {
        syncPlateFromContainer();
        if (!platePtr->isSelected(id) || platePtr->selection().size() > 1)
            platePtr->setSelection({id});
    });
    connect(view, &TriGLWidget::modelDragFinished, this,
            [this](const QVector3D &moved, float scaled) {
                // The container already shows the drag; the plate takes it
                // as one step.
                const QVector<int> ids {mark.id};
                if (!platePtr->find(mark.id))
                    return;
                QVector<ModelPlacement> after;
                if (moved != QVector3D())
                    after = platePtr->translated(ids, moved);
                else
                    after = platePtr->scaled(ids, QVector3D(scaled, scaled, scaled));
                const QString text = moved != QVector3D() ? tr("移动") : tr("缩放");
                // Only the container's offset moved: it is what the edit sets.
                if (moved != QVector3D())
                    mark.offset = ui->triWidget->container.offset;
                else {
                    mark.revision = ui->triWidget->container.revision();
                    mark.facetsRevision = ui->triWidget->container.facets.revision();
                }
                if (pushPlacements(text, after))
                    showPlateSize();
            });
}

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

bool MainWindow::containerEdited() const
{
    const StlContainor &c = ui->triWidget->container;
    if (!mark.id)
        return false;
    return c.revision() != mark.revision || c.facets.revision() != mark.facetsRevision
        || c.offset != mark.offset;
}

void MainWindow::syncContainerFromPlate()
{
    if (syncing)
        return;
    syncing = true;
    TriGLWidget *view = ui->triWidget;
    StlContainor &c = view->container;
    int focus = 0;
    if (!platePtr->isEmpty()) {
        const QVector<int> selection = platePtr->selection();
        if (!selection.isEmpty())
            focus = selection.contains(mark.id) ? mark.id : selection.last();
        else
            focus = platePtr->find(mark.id) ? mark.id : platePtr->at(0).id();
    }
    if (!focus) {
        if (mark.id) {
            c.facets.clear();
            c.offset = QVector3D();
        }
        mark = ContainerMark();
        view->setContainerModel(0);
        syncing = false;
        return;
    }
    const PlacedModel *m = platePtr->find(focus);
    if (focus != mark.id || m->mesh.get() != mark.mesh || m->placement.linear != mark.linear) {
        FacetArray facets;
        platePtr->shape(focus, &facets);
        c.facets.swap(facets);
        c.boundsMin = m->placement.boxMin;
        c.boundsMax = m->placement.boxMax;
    }
    c.offset = m->placement.offset;
    mark.id = focus;
    mark.mesh = m->mesh.get();
    mark.linear = m->placement.linear;
    mark.revision = c.revision();
    mark.facetsRevision = c.facets.revision();
    mark.offset = c.offset;
    view->setContainerModel(focus);
    syncing = false;
}

void MainWindow::syncPlateFromContainer()
{
    StlContainor &container = ui->triWidget->container;
    // A mesh put into the view directly, with no model on the plate,
    // becomes the plate's model.
    if (!mark.id && platePtr->isEmpty() && !container.facets.isEmpty()) {
        PlateMeshPtr mesh = PlateMesh::make(container.facets);
        const PlacedModel model = platePtr->makeModel(
            mesh, QFileInfo(userModelFileName()).baseName(), userModelFileName(), container.offset);
        mark.id = model.id();
        mark.mesh = mesh.get();
        mark.linear = QMatrix4x4();
        mark.revision = container.revision();
        mark.facetsRevision = container.facets.revision();
        mark.offset = container.offset;
        platePtr->insert({model}, {});
        return;
    }
    if (!containerEdited() || !platePtr->find(mark.id))
        return;
    const StlContainor &c = ui->triWidget->container;
    const PlacedModel *m = platePtr->find(mark.id);
    ModelPlacement p = m->placement;
    p.offset = c.offset;
    const bool shapeChanged
        = c.revision() != mark.revision || c.facets.revision() != mark.facetsRevision;
    if (!shapeChanged) {
        mark.offset = c.offset;
        platePtr->setPlacements({p});
        return;
    }
    // Changed in place (the mesh commands of one model): the edited
    // facets become the model's mesh.
    if (c.facets.isEmpty()) {
        platePtr->remove({mark.id});
        return;
    }
    PlateMeshPtr mesh = PlateMesh::make(c.facets);
    p.linear = QMatrix4x4();
    p.boxMin = mesh->boundsMin;
    p.boxMax = mesh->boundsMax;
    mark.mesh = mesh.get();
    mark.linear = p.linear;
    mark.revision = c.revision();
    mark.facetsRevision = c.facets.revision();
    mark.offset = c.offset;
    platePtr->replaceMesh(mark.id, mesh, p);
}

void MainWindow::pushPlateEdit(PlateEdit *edit)
{
    undo->push(new PlateCommand(platePtr, edit));
}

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

void MainWindow::putLoadedObjects(const QString &path, std::vector<LoadedObject> &objects,
                                  bool replace)
{
    QVector<PlacedModel> models;
    for (LoadedObject &object : objects) {
        PlateMeshPtr mesh = PlateMesh::make(std::move(object.facets));
        // One object sits at the platform centre, as a model always did;
        // several keep their places relative to each other.
        const QVector3D at = objects.size() == 1
            ? QVector3D()
            : QVector3D(object.position.x(), object.position.y(), 0.0f);
        models.append(platePtr->makeModel(mesh, object.name, path, at));
        models.last().settings = object.settings;
    }
    if (replace) {
        undo->clear();
        platePtr->clearSelection();
        platePtr->clear();
        mark = ContainerMark();
        platePtr->insert(models, {});
        if (models.size() > 1)
            platePtr->setPlacements(platePtr->centred(platePtr->ids()));
        undo->setClean();
        return;
    }
    // Added models go on free spots, each one clear of those placed before.
    const int notFitted = platePtr->placeOnFreeSpots(&models, adhesionMarginMm());
    syncPlateFromContainer();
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
    for (const QString &path : chosen)
        addModelFile(path);
}

void MainWindow::on_actionSelectAll_triggered()
{
    syncPlateFromContainer();
    platePtr->selectAll();
    showPlateSize();
}

void MainWindow::on_actionClearSelection_triggered()
{
    syncPlateFromContainer();
    platePtr->clearSelection();
    showPlateSize();
}

void MainWindow::on_actionDelete_triggered()
{
    syncPlateFromContainer();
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
    syncPlateFromContainer();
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
    syncPlateFromContainer();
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
    syncPlateFromContainer();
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
    // One model: read again from its file, as always. Among several, the
    // selection goes back to its shape as read.
    if (platePtr->count() <= 1) {
        // Always the file of the last Open dialog; the readout goes to the
        // status bar message here.
        loadAndMeasure(openedPath, ReadoutInStatusBar);
        return;
    }
    placeModels(Restore, QVector3D(), tr("返回原模型"));
    showPlateSize();
    ui->triWidget->updateGL();
}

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

void MainWindow::showPlateSize()
{
    if (platePtr->count() <= 1)
        return;
    showResults(plateFiguresText() + ownSettingsReadout());
}

void MainWindow::on_actionSaveSelection_triggered()
{
    syncPlateFromContainer();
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
