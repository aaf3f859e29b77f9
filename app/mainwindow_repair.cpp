// Mesh check, repair, split, simplify and cut commands of the main window.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QMessageBox>

#include "meshcommands.h"
#include "meshdialogs.h"
#include "plate.h"
#include "triglwidget.h"

// Checks the meshes of models on the plate and runs the commands that rebuild them. The check
// commands only read and report. Repair, split, simplify and both cuts each get a result with an
// optional edit and a report, and applyMeshCommand turns that into an undo step, a redraw and a
// message. The commands work on the models from editTargets and do nothing when there are none.
QString MainWindow::loadCheckSummary(const QVector<int> &ids) const
{
    QStringList faults;
    for (int id : ids) {
        const PlacedModel *m = platePtr->find(id);
        const MeshCheck check = checkModel(*platePtr, id);
        // A mesh that is not closed is listed even when anyFault finds nothing; with no entries
        // the joined text is empty, which addModelFile takes as nothing to show.
        if (m && (check.anyFault() || !check.closed()))
            faults << checkReportLine(m->name, check);
    }
    return faults.join(QStringLiteral("  "));
}

void MainWindow::on_actionCheckModel_triggered()
{
    const QVector<int> ids = editTargets();
    if (ids.isEmpty())
        return;
    QStringList lines;
    // Edges from all the checked models go into one list, since the view is given them in a single
    // call.
    std::vector<QVector3D> edges;
    for (int id : ids) {
        const PlacedModel *m = platePtr->find(id);
        lines << checkReportLine(m->name, checkModel(*platePtr, id));
        const std::vector<QVector3D> open = openEdgesOnPlatform(*platePtr, id);
        edges.insert(edges.end(), open.begin(), open.end());
    }
    // The open edges stay marked while the report is read.
    TriGLWidget *view = ui->triWidget;
    view->setHighlightedEdges(std::move(edges));
    view->updateGL();
    QMessageBox box(QMessageBox::Information, tr("检查模型"), lines.join(QLatin1Char('\n')),
                    QMessageBox::Ok, this);
    box.exec();
    // exec returns only after the box is closed, so the marks last until then; the redraw that
    // follows takes them off the screen.
    view->setHighlightedEdges({});
    view->updateGL();
}

// The plate is changed and redrawn before the modal report opens, so the user reads it with the
// new state behind it. An empty report opens no box.
void MainWindow::applyMeshCommand(const QString &title, MeshCommandResult &&result)
{
    // release gives up ownership, because the undo command takes the edit over; without an edit no
    // undo step is made.
    if (result.edit)
        pushPlateEdit(result.edit.release());
    showPlateSize();
    ui->triWidget->updateGL();
    if (result.report.isEmpty())
        return;
    QMessageBox box(result.warning ? QMessageBox::Warning : QMessageBox::Information, title,
                    result.report.join(QLatin1Char('\n')), QMessageBox::Ok, this);
    box.exec();
}

void MainWindow::on_actionRepairModel_triggered()
{
    const QVector<int> ids = editTargets();
    if (!ids.isEmpty())
        applyMeshCommand(tr("修复模型"), repairModels(*platePtr, ids));
}

void MainWindow::on_actionSplitParts_triggered()
{
    const QVector<int> ids = editTargets();
    if (!ids.isEmpty())
        applyMeshCommand(tr("拆分为零件"), splitModels(*platePtr, ids));
}

void MainWindow::on_actionSimplify_triggered()
{
    const QVector<int> ids = editTargets();
    if (ids.isEmpty())
        return;
    SimplifyDialog dialog(platePtr->facetCount(ids), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    applyMeshCommand(tr("简化模型"),
                     simplifyModels(*platePtr, ids, dialog.share(), dialog.deviation()));
}

void MainWindow::on_actionCut_triggered()
{
    const QVector<int> ids = editTargets();
    if (ids.isEmpty())
        return;
    // One box around all the targets together, which the dialog gets as its limits.
    QVector3D lo, hi;
    platePtr->bounds(ids, &lo, &hi);
    CutDialog dialog(lo, hi, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    CutRequest request = dialog.request();
    // The margin comes from the last used slicing profile and raft switch, not from the dialog, so
    // it is filled in afterwards.
    request.margin = adhesionMarginMm();
    applyMeshCommand(tr("切割"), cutModels(*platePtr, ids, request));
}

void MainWindow::on_actionCutToFit_triggered()
{
    const QVector<int> ids = editTargets();
    if (!ids.isEmpty())
        applyMeshCommand(tr("切割以适应打印机"), cutToFit(*platePtr, ids, adhesionMarginMm()));
}
