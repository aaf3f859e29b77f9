// Model file commands, recent files and size check of the main window.
#include "mainwindow.h"

void MainWindow::loadModelFile(const QString &) {}
ModelExtents MainWindow::checkModelSize() { return {}; }
void MainWindow::on_actionOpen_triggered() {}
void MainWindow::on_openRencentFile() {}
void MainWindow::on_action_restore_triggered() {}
void MainWindow::on_actionSave_triggered() {}
void MainWindow::on_actionSaveAs_triggered() {}
void MainWindow::on_actionClose_triggered() {}
void MainWindow::rememberModelFile(const QString &) {}
void MainWindow::refreshRecentMenu() {}
void MainWindow::storeRecentFiles() {}
void MainWindow::restoreRecentFiles() {}
void MainWindow::refreshModelActions() {}
bool MainWindow::confirmDiscard() { return true; }
bool MainWindow::readModel(const QString &, int *) { return false; }
bool MainWindow::saveModelTo(const QString &) { return false; }
void MainWindow::on_actionType_triggered() {}
