// Typed rotate, scale and move commands of the main window.
#include "mainwindow.h"

void MainWindow::on_actionRotateManual_triggered() {}
void MainWindow::on_actionScaleManual_triggered() {}
void MainWindow::on_actionTranslateManual_triggered() {}
