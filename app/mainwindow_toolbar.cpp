// The tool bar and the status bar of the main window: the view modes as one
// exclusive choice, and labels that give way instead of widening the window.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QActionGroup>
#include <QToolBar>

#include "triglwidget.h"

void MainWindow::setUpToolBar()
{
    // View, move and scale: what a drag in the view does, one at a time.
    auto *modes = new QActionGroup(this);
    modes->setExclusive(true);
    const QList<QAction *> modeActions = {ui->actionView, ui->actionTranslate, ui->actionScale};
    for (QAction *action : modeActions)
        modes->addAction(action);
    ui->toolBar->addSeparator();
    ui->toolBar->addActions(modeActions);
    // Their shortcuts work while the tool bar is hidden too.
    addActions(modeActions);
    // The buttons follow the view whoever sets its mode.
    connect(ui->triWidget, &TriGLWidget::viewModeChanged, this, [this] { syncModeChecks(); });
    syncModeChecks();
}

void MainWindow::setViewMode(int mode)
{
    ui->triWidget->setViewMode(ViewMode(mode));
    syncModeChecks();
}
