// Render of the export range and saving of the project.

#include "MainWindow.h"

bool MainWindow::saveProject()
{
    return false;
}

void MainWindow::exportProject() {}

void MainWindow::save() {}

void MainWindow::SaveState(bool) {}
