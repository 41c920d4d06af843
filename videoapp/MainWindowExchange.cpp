// Exchange of the current frames, camera records and control points with the photo stitcher;
// the link (PhotoStitcherLink) does the work on the window's own members.

#include "MainWindow.h"

#include "PhotoStitcherLink.h"

void MainWindow::SaveCurFrame()
{
    m_photoLink->saveCurrentFrames();
    if (!m_inputVideos.isEmpty())
        OpenSharedService();
}

void MainWindow::OpenSharedService()
{
    m_photoLink->openSharedService();
}

void MainWindow::ProcessSharedParamSlot()
{
    markWorkChanged();
    // The task's own message, in the log, says why a reset failed.
    if (!m_previewTask.reset(m_paramPath.toStdString()))
    {
        warnUser(tr("The preview cannot take the parameters of the photo stitcher."));
        return;
    }
    SeekTime(m_curPosition);
}
