// Import of videos and projects: the file dialogs, drops, the command line and the project that
// a later start hands over.

#include "MainWindow.h"

#include "AppPaths.h"
#include "AppSettings.h"
#include "ContourMask.h"
#include "PanoViewDock.h"
#include "PhotoStitcherLink.h"
#include "PhotoParamFile.h"
#include "ProgressDialog.h"
#include "ProjectFile.h"
#include "SingleApplication.h"
#include "TaskMessage.h"
#include "TimeLineCell.h"
#include "TimeLineWidget.h"
#include "VideoProbe.h"
#include "VideoStamps.h"
#include "VideoViewDock.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <map>

namespace
{

// How often a project handed over by a later start looks again whether the window is free.
constexpr int kKnockRetryMs = 300;

// The wait cursor for as long as the object lives, whatever way the work ends.
struct WaitCursor
{
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

bool hasSuffix(const QFileInfo& info, std::initializer_list<const char*> suffixes)
{
    for (const char* suffix : suffixes)
        if (info.completeSuffix().compare(QLatin1String(suffix), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool isVideoFile(const QFileInfo& info)
{
    return hasSuffix(info, {"mp4", "mov", "avi"});
}

bool isProjectFile(const QFileInfo& info)
{
    return hasSuffix(info, {"tqr"});
}

// A new camera record for a lens type of the settings; a type the lens dialog never writes is
// taken as the default, a full-frame fisheye.
PhotoParam newCameraRecord(int lensType)
{
    PhotoParam record;
    switch (lensType)
    {
    case 2:
        record.imageType = 2;
        record.hfov = 110;
        record.vfov = 180;
        break;
    case 3:
        record.imageType = 3;
        record.hfov = 180;
        record.vfov = 180;
        break;
    default:
        record.imageType = 1;
        record.hfov = 88;
        record.vfov = 135;
        break;
    }
    return record;
}

// The videos among these whose files were cut short, one line each with the frames they hold
// (also written to the log); empty when every file holds all its frames.
QStringList cutShortVideos(const QStringList& videos)
{
    QStringList lines;
    for (const QString& video : videos)
    {
        int listed = 0, held = 0;
        if (!isVideoCutShort(video, listed, held))
            continue;
        printTaskMessage("Warning in %s, %s is cut short: it holds %d of the %d frames its index lists\n",
                         "MainWindow::importVideos", video.toUtf8().constData(), held, listed);
        lines << MainWindow::tr("%1: holds %2 of the %3 frames its index lists")
                     .arg(QDir::toNativeSeparators(video))
                     .arg(held)
                     .arg(listed);
    }
    return lines;
}

} // namespace

bool MainWindow::readVideoStamps(const QStringList& videos)
{
    QStringList unread;
    qint64 total = 0;
    for (const QString& video : videos)
        if (!avp::videoStampsKnown(QFile::encodeName(video).toStdString()))
        {
            unread << video;
            total += std::max<qint64>(1, QFileInfo(video).size());
        }
    if (unread.isEmpty())
        return true;

    // A knock of a later start waits while the wait cursor is up, also before the dialog shows.
    WaitCursor wait;
    QProgressDialog progress(this);
    prepareProgressDialog(progress, tr("Loading Videos ......"));
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    progress.setMinimumDuration(m_stampProgressDelayMs);
    auto* cancel = new QPushButton(tr("Cancel"), &progress);
    progress.setCancelButton(cancel);
    progress.setValue(0); // the dialog's clock starts

    qint64 done = 0;
    for (const QString& video : unread)
    {
        const qint64 size = std::max<qint64>(1, QFileInfo(video).size());
        progress.setLabelText(QDir::toNativeSeparators(video));
        // A file whose stamps cannot be read is left to the readers, which tell what fails.
        avp::readVideoStamps(QFile::encodeName(video).toStdString(), [&](double fraction) {
            progress.setValue(static_cast<int>(100 * (done + fraction * size) / total));
            // Once shown, the dialog repaints and takes its Cancel button.
            if (progress.isVisible())
                QCoreApplication::processEvents();
            return !progress.wasCanceled();
        });
        if (progress.wasCanceled())
            return false;
        done += size;
    }
    return true;
}

void MainWindow::warnOfCutShortVideos(const QStringList& videos)
{
    const QStringList cut = cutShortVideos(videos);
    if (!cut.isEmpty())
        warnUser(tr("These videos were cut short; only the frames they hold are used, and the "
                    "synchronised videos end with them:\n%1")
                     .arg(cut.join(QLatin1Char('\n'))));
}

bool MainWindow::askToSaveProject()
{
    if (!m_syncAction->isEnabled() || !m_workChanged)
        return true;
    QMessageBox box(QMessageBox::Warning, QString(),
                    tr("There already exists a project!Do you want to save your project ? "),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    box.button(QMessageBox::Save)->setText(tr("Save"));
    box.button(QMessageBox::Discard)->setText(tr("Don't Save"));
    box.button(QMessageBox::Cancel)->setText(tr("Cancel"));
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    for (QMessageBox::StandardButton which : {QMessageBox::Save, QMessageBox::Discard, QMessageBox::Cancel})
        box.button(which)->setMinimumWidth(60);
    box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
    switch (box.exec())
    {
    case QMessageBox::Save:
        return saveWork();
    case QMessageBox::Discard:
        return true;
    default:
        return false;
    }
}

void MainWindow::newProject()
{
    const QString folder = appSettings()->value(settingskeys::inputVideoDir).toString();
    // Every container the readers take (".mts" and ".m2ts" as camcorders name MPEG-TS), in both
    // cases: the dialog matches names case by case.
    const QStringList files = QFileDialog::getOpenFileNames(
        this, tr("Loading Source Videos"), folder,
        QStringLiteral("Videos (*.mp4 *.avi *.mov *.mkv *.webm *.ts *.mts *.m2ts *.flv "
                       "*.MP4 *.AVI *.MOV *.MKV *.WEBM *.TS *.MTS *.M2TS *.FLV)"));
    importVideos(files);
}

void MainWindow::importVideos(const QStringList& files)
{
    if (files.isEmpty())
        return;
    // A file FFmpeg cannot decode would give a black player and a road that silently does
    // nothing: the import is refused before anything of the current work changes.
    QStringList refused;
    for (const QString& file : files)
    {
        QString reason;
        if (!canDecodeVideo(file, reason))
            refused << tr("%1: %2").arg(QDir::toNativeSeparators(file), reason);
    }
    if (!refused.isEmpty())
    {
        warnUser(tr("These files cannot be read as videos, so nothing was imported:\n%1")
                     .arg(refused.join(QLatin1Char('\n'))));
        return;
    }
    // The videos' stamps, read once for the run, before the current work is replaced: a cancel
    // leaves it as it was.
    if (!readVideoStamps(files) || !askToSaveProject())
        return;

    dropWork();
    m_inputVideos = files;
    m_curPosition = 0;
    m_syncStart = 0;
    m_syncRange = 30;
    m_syncOffsets.assign(static_cast<size_t>(files.size()), 0);

    const int lensType = appSettings()->value(settingskeys::lensType, 1).toInt();
    WaitCursor wait;
    m_photoParams.assign(static_cast<size_t>(files.size()), newCameraRecord(lensType));
    m_videoDock->LoadVideos(QStringList(m_inputVideos), m_photoParams);
    appSettings()->setValue(settingskeys::inputVideoDir, QFileInfo(files.first()).absolutePath());
    savePhotoParams(m_paramPath.toStdString(), m_photoParams);

    m_syncAction->setEnabled(true);
    m_stitchAction->setEnabled(false);
    m_renderAction->setEnabled(false);
    m_panoDock->setVisible(false);
    // New work: nothing to lose yet, and no file of its own.
    m_workChanged = false;
    m_projectFile.clear();
    m_projectStage = 0;
    SeekTime(m_curPosition);
    warnOfCutShortVideos(m_inputVideos);
}

void MainWindow::openProject()
{
    const QString folder = appSettings()->value(settingskeys::projectDir, documentsFolder()).toString();
    const QString path = QFileDialog::getOpenFileName(this, tr("Open Project"), folder,
                                                      tr("Project Files(*.tqr *.TQR)"));
    openProjectFile(path);
}

void MainWindow::openProjectFile(const QString& path)
{
    // An Open dialog closed without a file changes nothing.
    if (path.isEmpty())
        return;
    if (!askToSaveProject())
        return;

    WaitCursor wait;
    ProjectFile project;
    if (!project.load(path))
    {
        QMessageBox box(QMessageBox::Warning, tr("Warning"), tr("This is not a project file.Please check it again!"),
                        QMessageBox::Ok);
        box.button(QMessageBox::Ok)->setMinimumWidth(60);
        box.exec();
        return;
    }

    // The videos must be files on disk: a project must not make the readers open a pipe, a
    // device or an address. Relative names are taken from the project's folder.
    const QFileInfo projectInfo(path);
    QStringList videos;
    QStringList missing;
    for (const ProjectVideo& video : project.videos)
    {
        const QFileInfo info(projectInfo.absoluteDir(), video.path);
        if (!info.isFile())
            missing << video.path;
        videos << info.absoluteFilePath();
    }
    if (!missing.isEmpty())
    {
        warnUser(tr("The project's videos cannot be found:\n%1").arg(missing.join(QLatin1Char('\n'))));
        return;
    }
    if (!readVideoStamps(videos))
        return;

    // The camera records are read back from a file of their own first, so that a project whose
    // records do not cover every video leaves the current work untouched.
    const QString paramPath = QString::fromLocal8Bit(m_paramPath);
    const QString loadingPath = paramPath + QStringLiteral(".loading");
    std::vector<PhotoParam> records;
    project.writeParamFile(loadingPath);
    loadPhotoParamsXml(loadingPath.toLocal8Bit().toStdString(), records);
    if (records.size() < project.videos.size())
    {
        QFile::remove(loadingPath);
        warnUser(tr("The camera parameters of this project cannot be read."));
        return;
    }
    QFile::remove(paramPath);
    if (!QFile::rename(loadingPath, paramPath))
        project.writeParamFile(paramPath);
    QFile::remove(loadingPath);

    dropWork();
    m_photoParams = records;
    m_controlPoints = project.controlPoints;
    for (size_t i = 0; i < project.videos.size(); ++i)
    {
        m_inputVideos << videos[static_cast<int>(i)];
        m_syncOffsets.push_back(project.videos[i].syncFrame);
    }

    const int stage = static_cast<int>(project.globalInfo.state);
    m_videoDock->LoadVideos(QStringList(m_inputVideos), m_photoParams);
    // The videos' common end is known once their offsets are in place: a video that starts late
    // ends the synchronised videos early.
    m_videoDock->SetSyncOffsets(std::vector<qint64>(m_syncOffsets));
    // A project opens at its start, as imported videos do: the position of the work before means
    // nothing in these videos (and may lie beyond them).
    m_curPosition = 0;
    if (stage == 0 || stage == 1)
    {
        m_syncAction->setEnabled(true);
        m_stitchAction->setEnabled(stage == 1);
        m_renderAction->setEnabled(false);
        m_panoDock->setVisible(false);
    }
    else
    {
        std::vector<std::string> paths;
        for (const QString& video : m_inputVideos)
            paths.push_back(video.toUtf8().toStdString());
        initPreview(paths);
        std::vector<ContourMaskGroup> contours;
        if (loadContourMasks(path.toUtf8().toStdString(), contours))
            setCustomMasksFromContours(contours, m_previewTask);
        SeekTime(m_curPosition);
        m_panoDock->resetTools(true);
        m_panoDock->setVisible(true);
        m_syncAction->setEnabled(true);
        m_stitchAction->setEnabled(true);
        m_renderAction->setEnabled(true);
        showMaskRanges(contours);
    }

    m_projectStage = stage;
    appSettings()->setValue(settingskeys::projectDir, projectInfo.absolutePath());
    appSettings()->setValue(settingskeys::inputVideoDir, QFileInfo(m_inputVideos.first()).absolutePath());
    useApplyResult(m_syncOffsets);
    // The playhead, and with it the players, at the position the preview shows.
    m_timeLine->SetPosition(m_curPosition);
    m_workChanged = false;
    m_projectFile = projectInfo.absoluteFilePath();
    warnOfCutShortVideos(m_inputVideos);
}

void MainWindow::dropWork()
{
    // A photo stitcher still open edits the frames, records and points of this work: what it
    // sends afterwards must not become the next work's.
    m_photoLink->endSession();
    // The players point into the camera records: they go before the records are replaced.
    m_videoDock->ClearVideos();
    m_inputVideos.clear();
    m_syncOffsets.clear();
    m_frameMoves.clear();
    m_photoParams.clear();
    m_controlPoints.clear();
    // The preview holds the old videos, their frames and their custom seam masks, which a save
    // would write and an exchange would send for the new work until a stitch replaced them.
    m_previewTask.close();
    m_currentFrames.clear();
    m_masks.clear();
    clearMaskRanges();
    m_panoDock->resetTools(false);
    m_panoDock->setPlayState(false);
    m_panoDock->setPanoImage(QImage());
}

void MainWindow::showMaskRanges(const std::vector<ContourMaskGroup>& contours)
{
    if (!m_timeLine || contours.empty() || contours.front().empty())
        return;
    // A mask holds frames of its own video; the timeline counts frames of the synchronised
    // videos, so each range moves by its video's offset. A later range with the same begin
    // replaces an earlier one.
    std::map<int, int> ranges;
    for (const ContourMaskGroup& group : contours)
        for (const ContourMask& mask : group)
        {
            const qint64 offset =
                mask.video >= 0 && mask.video < static_cast<int>(m_syncOffsets.size()) ? m_syncOffsets[mask.video] : 0;
            ranges[static_cast<int>(mask.begin - offset)] = static_cast<int>(mask.end - offset);
        }
    TimeLineTrack* track = m_timeLine->GetTrack(1);
    if (!track)
        track = m_timeLine->AddTrack(tr("Seam masks"));
    for (const auto& range : ranges)
        track->AddRange(range.first, range.second)->flag = 0;
    m_timeLine->trackArea()->redraw();
    m_panoDock->m_bCustomMask = !track->ranges.isEmpty();
}

void MainWindow::clearMaskRanges()
{
    m_timeLine->ClearTrack(1);
    m_panoDock->m_bCustomMask = false;
}

void MainWindow::DetectParam()
{
    raise();
    const QString project = SingleApplication::projectArgument(QCoreApplication::arguments());
    if (!project.isEmpty())
        openProjectFile(project);
}

void MainWindow::openKnockedProject(const QString& projectPath)
{
    raise();
    activateWindow();
    if (projectPath.isEmpty())
        return;
    // A knock is handled wherever the event loop runs, also inside a dialog or a long step that
    // works on the current videos: the project waits until they are done.
    if (QApplication::activeModalWidget() || QApplication::overrideCursor())
    {
        QTimer::singleShot(kKnockRetryMs, this, [this, projectPath]() { openKnockedProject(projectPath); });
        return;
    }
    openProjectFile(projectPath);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    QMainWindow::dragEnterEvent(event);
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    QStringList videos;
    QStringList projects;
    for (const QUrl& url : event->mimeData()->urls())
    {
        const QFileInfo info(url.toLocalFile());
        if (isVideoFile(info))
            videos << info.absoluteFilePath();
        else if (isProjectFile(info))
            projects << info.absoluteFilePath();
    }
    if (!videos.isEmpty())
        importVideos(videos);
    else if (!projects.isEmpty())
        openProjectFile(projects.first());
    event->acceptProposedAction();
    QMainWindow::dropEvent(event);
}
