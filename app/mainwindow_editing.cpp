// Typed rotate, scale and move commands of the main window; they act on
// the selection (every model when none is chosen) as one undo step.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QVector3D>

#include "modelmodifydialog.h"
#include "triglwidget.h"

namespace {

enum class Edit { Rotate, Scale, Translate };

void runEditCommand(MainWindow *window, TriGLWidget *view, Edit edit, const QString &title)
{
    ModelModifyDialog *dialog = new ModelModifyDialog(window);
    dialog->setWindowTitle(title);
    if (edit == Edit::Scale) {
        dialog->setUniform(true);
        dialog->setValues(1.0f, 1.0f, 1.0f);
        dialog->setZeroRefused(true);
    }
    dialog->exec();
    if (dialog->accepted) {
        window->applyTypedEdit(int(edit), dialog->values);
        const ModelExtents extents = window->checkModelSize();
        const QString readout = sizeReadout(extents.x, extents.y, extents.z);
        window->showStatus(readout);
        window->showResults(readout);
        // Not left to the closing dialog uncovering the view.
        view->updateGL();
    }
    delete dialog;
}

} // namespace

void MainWindow::on_actionRotateManual_triggered()
{
    runEditCommand(this, ui->triWidget, Edit::Rotate, tr("--调整模型旋转参数--"));
}

void MainWindow::on_actionScaleManual_triggered()
{
    runEditCommand(this, ui->triWidget, Edit::Scale, tr("--调整模型缩放参数--"));
}

void MainWindow::on_actionTranslateManual_triggered()
{
    runEditCommand(this, ui->triWidget, Edit::Translate, tr("--调整模型平移参数--"));
}
