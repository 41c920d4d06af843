// Synchronisation, parameter calculation and the stitched preview: seeking, playback, the viewing
// orientation, frame alignment and the timeline's length.

#include "MainWindow.h"

#include "AdjustmentView.h"
#include "ImageHelpers.h"
#include "PanoViewDock.h"
#include "PhotoParamFile.h"
#include "ProgressDialog.h"
#include "SyncVideoSetDlg.h"
#include "TaskMessage.h"
#include "TimeLineCell.h"
#include "TimeLineWidget.h"
#include "VideoParamCalculation.h"
#include "VideoPlayer.h"
#include "VideoSyncMaualSetDlg.h"
#include "VideoViewDock.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QProgressDialog>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{

// Playback re-arms itself after each step: at the time the next frame is due, and after a step
// that showed nothing, this long.
constexpr int kPlayStepMs = 10;
// The timeline ends this many frames before the shortest video.
constexpr qint64 kEndMarginFrames = 5;

// The task layer's error lines while a preview task call runs; every line still goes on to the
// callback installed before (the log).
TaskMessageCallbackFunction forwardedCallback = nullptr;
std::string taskErrors;

void captureTaskMessage(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    char line[1024];
    std::vsnprintf(line, sizeof(line), format, copy);
    va_end(copy);
    if (std::strncmp(line, "Error", 5) == 0 && taskErrors.size() < 4096)
        taskErrors += line;
    if (forwardedCallback)
        forwardedCallback(format, args);
}

// Collects the task layer's errors while it lives.
struct TaskErrorCapture
{
    TaskErrorCapture()
    {
        taskErrors.clear();
        forwardedCallback = setTaskMessageCallback(captureTaskMessage);
    }
    ~TaskErrorCapture() { setTaskMessageCallback(forwardedCallback); }
    TaskErrorCapture(const TaskErrorCapture&) = delete;
    TaskErrorCapture& operator=(const TaskErrorCapture&) = delete;
    QString reason() const { return QString::fromUtf8(taskErrors.c_str()).trimmed(); }
};

void printCameraAngles(const std::vector<PhotoParam>& params)
{
    for (size_t i = 0; i < params.size(); ++i)
        printTaskMessage("[%d] yaw = %f, pitch = %f, roll = %f\n", static_cast<int>(i), params[i].yaw,
                         params[i].pitch, params[i].roll);
    printTaskMessage("End print photo params\n");
}

// What the user is told when the preview cannot show a frame of the timeline because a camera's
// video does not reach its frame there (a file cut or damaged, or shorter than it says); empty
// when the last seek or stitch reached every video.
QString unreachedFrameText(const CPUPanoramaPreviewTask& task, const QStringList& videos, qint32 position)
{
    int video = -1, frame = -1;
    if (!task.getUnreachedFrame(video, frame) || video < 0 || video >= videos.size())
        return QString();
    return QCoreApplication::translate("MainWindow", "The preview cannot show frame %1: camera %2 has no frame %3.\n%4")
        .arg(position)
        .arg(video + 1)
        .arg(frame)
        .arg(QDir::toNativeSeparators(videos[video]));
}

std::vector<cv::Mat> deepCopies(const std::vector<cv::Mat>& frames)
{
    std::vector<cv::Mat> copies;
    copies.reserve(frames.size());
    for (const cv::Mat& frame : frames)
        copies.push_back(frame.clone());
    return copies;
}

} // namespace

bool MainWindow::initPreview(const std::vector<std::string>& videos)
{
    TaskErrorCapture capture;
    // The frames of the last stitch live in the readers that init replaces.
    m_currentFrames.clear();
    if (m_previewTask.init(videos, m_paramPath.toStdString(), 1024, 512))
        return true;
    warnUser(tr("The preview cannot be prepared.\n%1").arg(capture.reason()));
    return false;
}

void MainWindow::syncVideo()
{
    if (m_inputVideos.size() < 2)
        return;
    stopPreviewPlayback();
    auto* dialog = new SyncVideoSetDlg(this);
    connect(dialog, &SyncVideoSetDlg::applySync, this, &MainWindow::useApplyResult);
    connect(dialog, &SyncVideoSetDlg::playStop, m_videoDock, &VideoViewDock::globalStop);
    // Read back before the dialog deletes itself on close.
    int start = m_syncStart;
    int range = m_syncRange;
    connect(dialog, &QDialog::accepted, this, [dialog, &start, &range]() {
        start = dialog->startTime();
        range = dialog->searchRange();
    });
    dialog->SetVideos(m_syncStart, m_syncRange, m_videoDock->GetFps(),
                      static_cast<int>(m_videoDock->shortestDuration()), QStringList(m_inputVideos),
                      std::vector<qint64>(m_syncOffsets));
    dialog->setWindowFlags(dialog->windowFlags() | Qt::Tool | Qt::WindowStaysOnTopHint);
    dialog->setModal(true);
    if (dialog->exec() == QDialog::Accepted)
    {
        m_syncStart = start;
        m_syncRange = range;
    }
}

void MainWindow::useApplyResult(std::vector<qint64> offsets)
{
    const bool moved = offsets != m_syncOffsets;
    if (moved || m_projectStage < 1)
        markWorkChanged();
    m_syncOffsets = offsets;
    if (m_videoDock)
    {
        m_videoDock->SetSyncOffsets(std::vector<qint64>(m_syncOffsets));
        // The players show the playhead's frame with the new offsets.
        m_videoDock->seekVideoTime(m_timeLine ? m_timeLine->trackArea()->position() : 0);
    }
    m_stitchAction->setEnabled(true);
    if (m_projectStage != 2)
        m_projectStage = 1;
    // The preview shows the frames of the new offsets, at a position the videos still have.
    else if (moved)
        SeekTime(std::max(0, std::min(m_curPosition, static_cast<int>(m_lastFrame))));
}

qint64 MainWindow::getVideoOffsetTime(int index)
{
    if (index < 0 || index >= static_cast<int>(m_syncOffsets.size()))
        return 0;
    return static_cast<qint64>(double(m_syncOffsets[index]) * 1000000.0 / m_videoDock->GetFps());
}

void MainWindow::doStitch()
{
    if (m_inputVideos.isEmpty())
        return;
    std::vector<std::string> paths;
    QMap<QString, qint64> frameNumbers;
    for (int i = 0; i < m_inputVideos.size(); ++i)
    {
        paths.push_back(m_inputVideos[i].toUtf8().toStdString());
        const qint64 offset = i < static_cast<int>(m_syncOffsets.size()) ? m_syncOffsets[i] : 0;
        // A video placed by its stamps gives its frame of that place's time, as the preview shows.
        const CVPlayer* player =
            m_videoDock && i < m_videoDock->players().size() ? m_videoDock->players()[i]->player() : nullptr;
        frameNumbers[m_inputVideos[i]] =
            player ? player->frameAtPlace(offset + m_curPosition, m_videoDock->GetFps())
                   : offset + m_curPosition;
    }
    stopPreviewPlayback();
    // New parameters make the preview anew, without the seam masks drawn for the old ones.
    const bool dropsMasks = m_panoDock->m_bCustomMask;
    if (dropsMasks && !m_panoDock->confirmMaskLoss())
        return;

    QProgressDialog progress(this);
    prepareProgressDialog(progress, tr("Computing Video Parameter!"));
    // Shown from the start: a progress dialog that has not shown itself repaints its bar only
    // when it estimates the run long, so a run it takes for short kept an empty bar to its end.
    progress.setMinimumDuration(0);
    progress.show();

    // The work's control points stay until a result replaces them: a cancelled or failed
    // calculation leaves them for the next save and exchange (the records, too, change only with
    // a result).
    CPointVector points;
    const int result = computeVideoParameters(m_inputVideos, frameNumbers, QString::fromLocal8Bit(m_paramPath),
                                              points, &progress, m_photoParams);
    if (result != kVideoParamsComputed)
    {
        progress.hide();
        if (result == kVideoParamsNotFound)
            warnUser(tr("The cameras could not be computed at this frame: too few points were found that "
                        "the videos share.\nTry another frame on the timeline, one where the videos overlap "
                        "with detail, or check each video's lens type with its lens button."));
        else if (result == kVideoParamsUnreadable)
            warnUser(tr("The cameras could not be computed: a video could not be read at this frame.\nTry "
                        "another frame on the timeline, or check that every video plays to its end."));
        return;
    }
    markWorkChanged();
    m_controlPoints = std::move(points);
    savePhotoParams(m_paramPath.toStdString(), m_photoParams);
    initPreview(paths);
    if (dropsMasks)
        clearMaskRanges();
    SeekTime(m_curPosition);
    m_renderAction->setEnabled(true);
    m_panoDock->resetTools(true);
    m_panoDock->setVisible(true);
    m_projectStage = 2;
}

void MainWindow::SeekTime(qint32 position)
{
    m_playing = false;
    m_curPosition = position;
    std::vector<int> indexes;
    for (qint64 offset : m_syncOffsets)
        indexes.push_back(position + static_cast<int>(offset));

    bool shown = false;
    if (m_previewTask.seek(indexes))
    {
        std::vector<cv::Mat> frames;
        cv::Mat panorama;
        if (m_previewTask.stitch(frames, indexes, panorama, 1))
        {
            // The task's frames live in its readers' buffers, which the next init frees.
            m_currentFrames = deepCopies(frames);
            showPanorama(panorama);
            shown = true;
        }
    }
    else
    {
        m_currentFrames.clear();
    }
    // A camera without its frame here leaves no panorama of this frame: the last one shown would
    // pass for it.
    const QString unreached = shown ? QString() : unreachedFrameText(m_previewTask, m_inputVideos, position);
    if (!unreached.isEmpty())
    {
        m_currentFrames.clear();
        const QImage last = panoramaImage();
        if (!last.isNull())
            showPanorama(cv::Mat::zeros(last.height(), last.width(), CV_8UC3));
    }
    m_panoDock->setPlayState(false);
    m_panoDock->resetTools(true);
    m_timeLine->SetPosition(position);
    QCoreApplication::processEvents();
    if (!unreached.isEmpty())
        warnUser(unreached);
}

void MainWindow::stopPreviewPlayback()
{
    m_videoDock->globalStop();
    // Unchecking play gives the dock's tools back and ends the playback chain.
    if (m_playing || m_panoDock->m_playButton->isChecked())
        m_panoDock->setPlayState(false);
    m_playing = false;
}

void MainWindow::PlaySphaerionSlots(bool play)
{
    m_playing = play;
    if (play)
    {
        m_playClock.start();
        m_playedFrames = 0;
        UpdateSphaerionSlot();
    }
}

void MainWindow::UpdateSphaerionSlot()
{
    if (!m_playing)
        return;
    if (!(m_lastFrame > m_curPosition))
    {
        m_playing = false;
        m_panoDock->setPlayState(false);
        return;
    }
    m_playPosition = m_curPosition;
    std::vector<cv::Mat> frames;
    std::vector<int> indexes;
    cv::Mat panorama;
    int wait = kPlayStepMs;
    if (m_previewTask.stitch(frames, indexes, panorama, 1) && m_panoDock && m_timeLine)
    {
        showPanorama(panorama);
        m_playPosition += 1.0;
        m_curPosition = static_cast<int>(m_playPosition);
        m_timeLine->SetPosition(m_curPosition);

        // Never faster than the videos play. Behind by more than a frame (a slow stitch, a
        // busy machine) the count starts again from now rather than hurry to catch up.
        const double periodMs = 1000.0 / (m_fps > 0 ? m_fps : 1.0);
        ++m_playedFrames;
        const qint64 late = m_playClock.elapsed() - static_cast<qint64>(m_playedFrames * periodMs);
        if (late > periodMs)
        {
            m_playClock.start();
            m_playedFrames = 0;
        }
        wait = static_cast<int>(std::max<qint64>(1, -late));
    }
    else
    {
        // A camera whose video ends before the timeline does (cut or damaged) ends the playback.
        const QString unreached = unreachedFrameText(m_previewTask, m_inputVideos, m_curPosition + 1);
        if (!unreached.isEmpty())
        {
            m_playing = false;
            m_panoDock->setPlayState(false);
            warnUser(unreached);
            return;
        }
    }
    QTimer::singleShot(wait, Qt::PreciseTimer, this, &MainWindow::UpdateSphaerionSlot);
}

void MainWindow::UpdateParamterSlot()
{
    double yaw = 0, pitch = 0, roll = 0;
    panoFlatView()->getRotation(yaw, pitch, roll);
    if (std::abs(yaw) <= 0.0001 && std::abs(pitch) <= 0.0001 && std::abs(roll) <= 0.0001)
        return;
    const char* const name = "MainWindow::UpdateParamterSlot";
    printTaskMessage("Info in %s, get yaw = %f, pitch = %f, roll = %f\n", name, yaw, pitch, roll);
    printTaskMessage("Info in %s, print photo params before rotate\n", name);
    printCameraAngles(m_photoParams);
    markWorkChanged();
    rotatePhotoParams(m_photoParams, yaw, pitch, roll);
    savePhotoParams(m_paramPath.toStdString(), m_photoParams);
    printTaskMessage("Info in %s, print photo params after rotate\n", name);
    printCameraAngles(m_photoParams);

    {
        TaskErrorCapture capture;
        if (!m_previewTask.reset(m_paramPath.toStdString()))
        {
            warnUser(tr("The preview cannot take the new orientation.\n%1").arg(capture.reason()));
            return;
        }
    }
    std::vector<cv::Mat> frames;
    std::vector<int> indexes;
    cv::Mat panorama;
    if (m_previewTask.restitch(frames, indexes, panorama))
        showPanorama(panorama);
}

void MainWindow::SingleFrameMove(bool)
{
    VideoSyncMaualSetDlg dialog(this);
    m_masks.clear();
    m_frameMoves.clear();
    std::vector<cv::Mat> images;
    std::vector<int> indexes;
    m_previewTask.readNextAndReprojectForAll(images, indexes);
    m_previewTask.getMasks(m_masks);

    QSize size;
    for (int i = 0; i < m_inputVideos.size(); ++i)
    {
        auto* item = new MyItem;
        item->number = i;
        item->task = &m_previewTask;
        if (i < static_cast<int>(images.size()) && i < static_cast<int>(m_masks.size()))
            item->picture = coveragePicture(images[i], m_masks[i]);
        item->setZValue(0);
        if (i == 0)
            size = item->picture.size();
        QVector<QPolygon> outline;
        if (i < static_cast<int>(m_masks.size()) && imagehelpers::maskToContours(m_masks[i], outline))
            dialog.scene().contour.contours[i] = outline;
        dialog.scene().addItem(item);
        connect(item, &MyItem::moveFrame, this, &MainWindow::moveFrame);
        m_frameMoves.push_back(0);
    }
    dialog.scene().contour.setRect(0, 0, size.width(), size.height());
    if (dialog.exec() == QDialog::Accepted)
    {
        // Steps back and forth that cancel out move nothing: the work stays as it was.
        const size_t n = std::min(m_syncOffsets.size(), m_frameMoves.size());
        bool moved = false;
        for (size_t j = 0; j < n; ++j)
        {
            moved = moved || m_frameMoves[j] != 0;
            m_syncOffsets[j] += m_frameMoves[j];
        }
        if (moved)
            markWorkChanged();
        if (m_videoDock)
            m_videoDock->SetSyncOffsets(std::vector<qint64>(m_syncOffsets));
    }
    SeekTime(m_curPosition);
}

void MainWindow::moveFrame(int video, int direction)
{
    if (video < 0 || video >= static_cast<int>(m_frameMoves.size()))
        return;
    m_frameMoves[video] += direction == 1 ? 1 : -1;
}

void MainWindow::minTotalFrameChanged(qint64 frames)
{
    if (!m_timeLine)
        return;
    const double last = static_cast<double>(std::max<qint64>(frames - kEndMarginFrames, 0));
    if (last == m_lastFrame)
        return;
    m_lastFrame = last;
    m_timeLine->ClearTrack(0);
    if (TimeLineTrack* track = m_timeLine->GetTrack(0))
        track->AddRange(0, static_cast<int>(m_lastFrame));
    m_timeLine->SetTotalFrames(static_cast<int>(m_lastFrame), m_fps);
}

void MainWindow::fpsChanged(double fps)
{
    m_fps = fps;
}

void MainWindow::TimeRangeChanged(int track, qint32 begin, qint32 end)
{
    if (track != 0)
        return;
    m_exportBegin = begin;
    m_exportEnd = end;
}
