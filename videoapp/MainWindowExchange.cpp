// Exchange of the current frames, camera records and control points with the photo stitcher;
// the link (PhotoStitcherLink) does the work on the window's own members.

#include "MainWindow.h"

#include "PhotoStitcherLink.h"

void MainWindow::SaveCurFrame()
{
    // The frames on screen: after playback they are newer than those of the last seek. The task
    // hands back the frames it read last (from its readers' buffers, hence the copies).
    std::vector<cv::Mat> frames;
    std::vector<int> indexes;
    cv::Mat panorama;
    if (m_previewTask.restitch(frames, indexes, panorama) && frames.size() == m_currentFrames.size())
    {
        for (size_t i = 0; i < frames.size(); ++i)
            frames[i].copyTo(m_currentFrames[i]);
    }
    m_photoLink->saveCurrentFrames();
    if (!m_inputVideos.isEmpty())
        OpenSharedService();
}

void MainWindow::OpenSharedService()
{
    m_photoLink->openSharedService();
}

void MainWindow::ProcessSharedParamSlot(bool changed)
{
    if (changed)
        markWorkChanged();
    // The task's own message, in the log, says why a reset failed.
    if (!m_previewTask.reset(m_paramPath.toStdString()))
    {
        warnUser(tr("The preview cannot take the parameters of the photo stitcher."));
        return;
    }
    SeekTime(m_curPosition);
}
