// Slicing job and engine handlers of the main window.
#include "mainwindow.h"

void MainWindow::on_actionSlice_triggered() {}
void MainWindow::onSlicerStdoutReady() {}
void MainWindow::onSlicerFinished(int, QProcess::ExitStatus) {}
void MainWindow::onSlicerError(QProcess::ProcessError) {}
