// Exchange of the current frames, camera records and control points with the photo stitcher.

#include "MainWindow.h"

void MainWindow::SaveCurFrame() {}

void MainWindow::OpenSharedService() {}

void MainWindow::NewConnectionSlot() {}

void MainWindow::ProcessSharedParamSlot() {}
