// Starting a new project, opening a panorama, saving and publishing, and the update check:
// slots reached by name only (no menu or toolbar shows them).

#include "MainWindow.h"

namespace lumivaste
{

void MainWindow::newProject()
{
}

void MainWindow::open()
{
}

void MainWindow::save()
{
}

void MainWindow::publish()
{
}

void MainWindow::checkUpadte()
{
}

} // namespace lumivaste
