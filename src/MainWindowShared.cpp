// The exchange with the video stitcher when started with "-shared": the frames, camera records
// and control points arrive in the block "VRSharedMemory1", the edited records and points go back
// in "VRSharedMemory2"; "SendData" on the local connection announces a filled block.

#include "MainWindow.h"

#include <QLocalSocket>

namespace lumivaste
{

void MainWindow::initSharedMode()
{
}

void MainWindow::readAnnouncements()
{
}

void MainWindow::ProcessSharedParamSlot()
{
}

void MainWindow::SyncParamSlot()
{
}

} // namespace lumivaste
