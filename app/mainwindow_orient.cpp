// Orientation and 3MF commands of the main window.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "meshformats3mf.h"
#include "orientation.h"
#include "plate.h"
#include "plateedit.h"
#include "profilevalues.h"
#include "triglwidget.h"

// Stands models on a chosen side and writes the plate as 3MF. Auto-orient and lay-flat each work
// out a new linear matrix, let turnedPlacement turn it into a full placement, and hand the result
// to pushPlacements as one undo step. Lay-flat needs two events: the action is armed first, then a
// click in the view picks the face. The 3MF command asks for a path and writes the models in bed
// coordinates.
double MainWindow::supportAngleDegrees() const
{
    const QString name = settings.value(QStringLiteral("slicerdialog/lastProfile")).toString();
    ProfileValues profile;
    if (!name.isEmpty())
        profile.load(QStringLiteral("./profile/") + name);
    // With no last profile the load is skipped, and 50 degrees is the default for the lookup.
    return profile.number(QStringLiteral("support_angle"), 50);
}

// Keeps the middle of the footprint where it was and sets the lowest point at z 0. With a box from
// x 10 to 30 and an offset of 5, the centre is 20; the new box is centred on 0 and the offset
// becomes 25, so the middle stays at 25.
ModelPlacement MainWindow::turnedPlacement(const PlacedModel &model, const QMatrix4x4 &linear) const
{
    ModelPlacement p = model.placement;
    // Taken before measure overwrites the old box.
    const QVector3D centre((p.boxMin.x() + p.boxMax.x()) * 0.5f,
                           (p.boxMin.y() + p.boxMax.y()) * 0.5f, 0.0f);
    p.linear = linear;
    Plate::measure(*model.mesh, p.linear, &p.boxMin, &p.boxMax);
    const QVector3D shift(-(p.boxMin.x() + p.boxMax.x()) * 0.5f,
                          -(p.boxMin.y() + p.boxMax.y()) * 0.5f, -p.boxMin.z());
    // Multiplied from the left, the shift acts after the turn; the box moves by the same amount to
    // stay in step with the matrix.
    QMatrix4x4 t;
    t.translate(shift);
    p.linear = t * p.linear;
    p.boxMin += shift;
    p.boxMax += shift;
    p.offset = QVector3D(p.offset.x() + centre.x(), p.offset.y() + centre.y(), 0.0f);
    return p;
}

void MainWindow::on_actionAutoOrient_triggered()
{
    const QVector<int> ids = editTargets();
    if (ids.isEmpty())
        return;
    const double angle = supportAngleDegrees();
    QVector<ModelPlacement> after;
    for (int id : ids) {
        const PlacedModel *m = platePtr->find(id);
        if (m && m->mesh)
            after.append(
                turnedPlacement(*m, autoOrientLinear(m->mesh->facets, m->placement.linear, angle)));
    }
    pushPlacements(tr("自动摆放方向"), after);
    showPlateSize();
    ui->triWidget->updateGL();
}

// Also runs when layFlatAtClick unchecks the action, so the highlight ends with the command.
void MainWindow::on_actionLayFlat_toggled(bool armed)
{
    ui->triWidget->setFaceHighlight(armed);
}

void MainWindow::layFlatAtClick(int id)
{
    if (!ui->actionLayFlat->isChecked() || id == 0)
        return;
    int picked = 0;
    Facet world;
    // A miss, or a face without a normal to turn by, leaves the command armed for another click.
    if (!ui->triWidget->faceAt(ui->triWidget->lastPos, &picked, &world) || world.normal.isNull())
        return;
    // The command is for the next click only.
    ui->actionLayFlat->setChecked(false);
    const PlacedModel *m = platePtr->find(picked);
    if (!m || !m->mesh)
        return;
    // The normal is in world space, so the turn goes on top of the model's present matrix.
    QMatrix4x4 turn;
    turn.rotate(layFlatRotation(world.normal));
    pushPlacements(tr("选面放平"), {turnedPlacement(*m, turn * m->placement.linear)});
    showPlateSize();
    ui->triWidget->updateGL();
}

bool MainWindow::writePlate3mf(const QString &path)
{
    // Other slicers count the bed from its corner; the plate from its centre.
    const BuildVolume volume = platePtr->buildVolume();
    QMatrix4x4 toBed;
    // With halfX 100, a point at x -100 lands on 0.
    toBed.translate(float(volume.halfX), float(volume.halfY), 0.0f);
    // The entries point at the plate's facets, so the meshes must outlive write3mf.
    std::vector<ThreeMfObject> objects;
    for (const PlacedModel &m : platePtr->models())
        if (m.mesh)
            objects.push_back({m.name, &m.mesh->facets, toBed * m.worldMatrix(), m.settings});
    QString error;
    if (write3mf(path, objects, &error))
        return true;
    QMessageBox::warning(this, tr("警告"),
                         tr("无法保存 3MF 文件 %1：%2").arg(QDir::toNativeSeparators(path), error));
    return false;
}

void MainWindow::on_actionSavePlate3mf_triggered()
{
    if (platePtr->isEmpty())
        return;
    QFileDialog dialog(this, tr("平台另存为 3MF"), QDir::currentPath(), tr("3MF 文件 (*.3mf)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("3mf"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString name = dialog.selectedFiles().value(0);
    if (!name.isEmpty() && writePlate3mf(name))
        showStatus(tr("平台已存为 %1").arg(QDir::toNativeSeparators(name)));
}
