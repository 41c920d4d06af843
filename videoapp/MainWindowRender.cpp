// Render of the export range and saving of the project.

#include "MainWindow.h"

#include "AppPaths.h"
#include "AppSettings.h"
#include "FilePickerCtrl.h"
#include "MyCudaPanoramaLocalDiskTask.h"
#include "ParameterStichWidget.h"
#include "PhotoParamFile.h"
#include "ProjectRecord.h"
#include "QCPUPanoramaLocalDiskTask.h"
#include "RenderArguments.h"
#include "SaveToLocalFileDlg.h"
#include "TimeLineCell.h"
#include "TimeLineWidget.h"
#include "VideoViewDock.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <memory>

namespace
{

// Untranslated text handed to withFilterSuffix in saveProject. The dialog there shows the tr()
// text instead, so the suffix handling gets the same filter in any language.
const QString kProjectFilter = QStringLiteral("Project Files(*.tqr)");

void showTaskMessage(const std::string& text)
{
    // The task's texts are UTF-8 whatever the locale.
    QMessageBox box(QMessageBox::Warning, QString(), QString::fromUtf8(text.c_str()), QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setMinimumWidth(60);
    box.exec();
}

// The small "initializing..." box shown while the task opens its inputs and outputs.
std::unique_ptr<QDialog> showInitialisingBox(QWidget* parent)
{
    auto box = std::make_unique<QDialog>(parent);
    box->setFixedSize(180, 60);
    box->setWindowTitle(QCoreApplication::translate("MainWindow", "initialization"));
    auto* label = new QLabel(QCoreApplication::translate("MainWindow", "initializing..."), box.get());
    label->setFixedSize(180, 60);
    label->setAlignment(Qt::AlignCenter);
    box->show();
    // The caller goes straight on to task->init() on this thread without returning to the event
    // loop. The pending paint events are run here, otherwise the box could stay blank.
    QCoreApplication::processEvents();
    return box;
}

// An output file that exists is replaced only when the user says so, as a save dialog asks.
bool confirmOverwrite(QWidget* parent, const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return true;
    QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("MainWindow", "Render"),
                    QCoreApplication::translate("MainWindow", "%1 already exists.\nDo you want to replace it?")
                        .arg(QDir::toNativeSeparators(info.absoluteFilePath())),
                    QMessageBox::Yes | QMessageBox::No, parent);
    // Enter keeps the existing file. Escape or closing the box also counts as No, the only button
    // with a rejecting role.
    box.setDefaultButton(QMessageBox::No);
    box.button(QMessageBox::Yes)->setMinimumWidth(60);
    box.button(QMessageBox::No)->setMinimumWidth(60);
    return box.exec() == QMessageBox::Yes;
}

} // namespace

// Writes the project copy whose path save() later hands to the render. Unlike writeProjectFile, it
// stores the records made by exportRecords and not m_photoParams as they are. A failed write is
// only logged and does not stop the caller.
void MainWindow::exportProject()
{
    const std::vector<PhotoParam> records =
        exportRecords(m_paramPath.toStdString(), m_photoParams, m_inputVideos.size());
    const ProjectFile project =
        makeProjectRecord(m_projectStage, m_inputVideos, m_syncOffsets, records, m_controlPoints, &m_previewTask);
    const QString path = QString::fromLocal8Bit(m_projectPath);
    if (!project.save(path))
        qWarning().noquote() << "The project copy could not be written to" << path;
}

// Takes the first range of track 0 through the output dialog to a started render. It returns once
// the task runs or has failed to start; the outcome arrives later in SaveState.
void MainWindow::save()
{
    stopPreviewPlayback();
    // -1 means no result yet. SaveState sets 1 or 0, so a cancelled dialog, a missing folder or a
    // failed init leaves -1 behind.
    m_lastRenderResult = -1;
    // Done before the range is checked, so the project copy is written even when nothing is
    // rendered afterwards.
    exportProject();

    TimeLineTrack* track = m_timeLine->GetTrack(0);
    // Only the first range counts, and it must hold something: one running from 120 to 120 is
    // refused. The order of the tests keeps first() from being called on an empty list.
    if (!track || track->ranges.isEmpty() || track->ranges.first()->begin >= track->ranges.first()->end)
    {
        qDebug() << "not save!";
        return;
    }
    const int begin = track->ranges.first()->begin;
    const int end = track->ranges.first()->end;

    // The dialog gets the address of this image, so it has to be a local that outlives the dialog.
    const QImage preview = panoramaImage();
    saveToLocalFileDlg dialog(&m_outputConfig, audioSourceList(m_inputVideos), &preview, this);
    if (dialog.exec() != QDialog::Accepted)
        return;

    // The file itself need not exist but its folder must, as it is not created here:
    // "/videos/out.mp4" is checked as "/videos". The path is tested for being empty as well,
    // before QDir is asked.
    const QString folder = QFileInfo(dialog.getSaveFilePath()).absolutePath();
    if (dialog.getSaveFilePath().isEmpty() || folder.isEmpty() || !QDir(folder).exists())
    {
        QMessageBox::warning(this, tr("warn"), tr("The directory does not exist!"), QMessageBox::Ok);
        return;
    }
    if (!confirmOverwrite(this, dialog.getSaveFilePath()))
        return;
    // Stored before the render starts because SaveState reads both values back when it ends. The
    // outputDir key holds the full path of the output file, and SaveState cuts the folder out of
    // it.
    appSettings()->setValue(settingskeys::explorer, dialog.openFolderWhenDone());
    appSettings()->setValue(settingskeys::outputDir, dialog.getSaveFilePath());

    std::unique_ptr<QDialog> initialising = showInitialisingBox(this);
    const RenderArguments a = makeRenderArguments(m_inputVideos, m_syncOffsets, begin, end, dialog.renderChoice(),
                                                  m_outputConfig, QString::fromLocal8Bit(m_paramPath),
                                                  QString::fromLocal8Bit(m_projectPath));

    // A new wrapper of the chosen kind replaces the one of the same kind, which a failed start
    // may have left; the other kind's stays.
    PanoramaLocalDiskTask* task = nullptr;
    // Both pointers lead to the same object: task gives access to init and the error texts,
    // wrapper to the signal and the start.
    QPanoramaLocalDiskTask* wrapper = nullptr;
    if (m_outputConfig.isCuda)
    {
        delete m_gpuRenderTask;
        m_gpuRenderTask = new MyCudaPanoramaLocalDiskTask;
        task = m_gpuRenderTask;
        wrapper = m_gpuRenderTask;
    }
    else
    {
        delete m_cpuRenderTask;
        m_cpuRenderTask = new QCPUPanoramaLocalDiskTask;
        task = m_cpuRenderTask;
        wrapper = m_cpuRenderTask;
    }
    // Connected before the start, so that the end of even a very short run reaches SaveState. The
    // connection belongs to this wrapper and goes with it when it is deleted.
    connect(wrapper, &QPanoramaLocalDiskTask::SaveState, this, &MainWindow::SaveState);

    const bool initialised = task->init(a.videoPaths, a.startFrames, a.audioIndex, a.paramFile, a.projectFile,
                                        a.logoFile, a.logoAngle, a.blendType, a.outputPath, a.width, a.height,
                                        a.videoBitRate, a.encoderName, a.preset, a.frameCount);
    // Hidden before either error box can open, so the two do not stand on screen together.
    initialising->hide();
    // The failed wrapper is kept after its message is shown; the next save of the same kind or
    // releaseRenderTasks deletes it.
    if (!initialised)
    {
        std::string message;
        task->getLastSyncErrorMessage(message);
        showTaskMessage(message);
        return;
    }
    if (!wrapper->startWithProgress(this))
    {
        std::string message;
        task->getLastSyncErrorMessage(message);
        showTaskMessage(message);
    }
}

// Ends a run: collects its texts, frees the wrappers, records the result, tells the user and opens
// the output folder if asked to.
void MainWindow::SaveState(bool ok)
{
    // A run that stopped on a worker failure arrives as false with the failure's text kept; a
    // run may also have frames of a camera that could not be decoded to tell of.
    std::string failure, warning;
    PanoramaLocalDiskTask* finished = nullptr;
    // sender() is null when the slot is called directly and not by a signal. Then finished stays
    // null and both texts stay empty.
    if (m_gpuRenderTask && sender() == m_gpuRenderTask)
        finished = m_gpuRenderTask;
    else if (m_cpuRenderTask && sender() == m_cpuRenderTask)
        finished = m_cpuRenderTask;
    // Both texts must be copied out before releaseRenderTasks, which deletes the object that
    // finished points to.
    if (finished && finished->hasAsyncErrorMessage())
        finished->getLastAsyncErrorMessage(failure);
    if (finished)
        finished->getRunWarningMessage(warning);

    // The wrapper emits SaveState as its last act, so the sender may go here.
    releaseRenderTasks();

    // Reads as (ok && failure.empty()) ? 1 : 0. A run that reports true but left a failure text
    // counts as 0, while one with only a warning counts as 1.
    m_lastRenderResult = ok && failure.empty() ? 1 : 0;
    if (!failure.empty() || !warning.empty())
        showTaskMessage(failure.empty() ? warning : warning.empty() ? failure : failure + "\n" + warning);
    // With nothing stored yet the folder is opened. A warning alone does not prevent it, a failure
    // does.
    if (!ok || !failure.empty() || !appSettings()->value(settingskeys::explorer, true).toBool())
        return;
    const QString folder =
        QFileInfo(appSettings()->value(settingskeys::outputDir).toString()).absolutePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        qWarning().noquote() << "The output folder could not be opened:" << folder;
}

// Asks for a file and writes the project there. False means the user cancelled or the write
// failed; having nothing to save returns true, after a message.
bool MainWindow::saveProject()
{
    // The state of the synchronization action serves as the sign that there is work to save.
    if (!m_syncAction->isEnabled())
    {
        QMessageBox box(QMessageBox::Warning, tr("Warning"), tr("There has nothing to be saved !"), QMessageBox::Ok);
        box.button(QMessageBox::Ok)->setMinimumWidth(60);
        box.exec();
        return true;
    }
    // After a first save this key holds the path of the project file, so the dialog opens in its
    // folder with its name filled in.
    const QString start = appSettings()->value(settingskeys::projectDir, documentsFolder()).toString();
    const QString path = QFileDialog::getSaveFileName(this, tr("Save Project"), start, tr("Project Files(*.tqr)"));
    if (path.isEmpty())
        return false;
    // Open, drop and the command line know a project by its suffix.
    return writeProjectFile(withFilterSuffix(path, kProjectFilter));
}

// Saves without asking when the project already has a file, otherwise falls back to saveProject
// and its dialog.
bool MainWindow::saveWork()
{
    if (m_projectFile.isEmpty())
        return saveProject();
    return writeProjectFile(m_projectFile);
}

// Common end of both ways to save. The window's state changes only after the write has succeeded,
// so a failure leaves the work marked as changed and the former project file in force.
bool MainWindow::writeProjectFile(const QString& path)
{
    const ProjectFile project =
        makeProjectRecord(m_projectStage, m_inputVideos, m_syncOffsets, m_photoParams, m_controlPoints, &m_previewTask);
    if (!project.save(path))
    {
        warnUser(tr("The project could not be saved to %1.").arg(QDir::toNativeSeparators(path)));
        return false;
    }

    // Made on first need and kept for later saves; the window is its parent and deletes it.
    if (!m_parameterManager)
    {
        m_parameterManager = new ParameterStichWidget(this);
        m_parameterManager->hide();
    }
    m_parameterManager->setFileList(syncParameterFiles());
    m_workChanged = false;
    m_projectFile = QFileInfo(path).absoluteFilePath();
    // canonicalFilePath gives an empty string for a file that does not exist, so this has to
    // follow the successful save.
    appSettings()->setValue(settingskeys::projectDir, QFileInfo(path).canonicalFilePath());
    return true;
}

// The pointers are set to null because save() deletes them again before a new run and SaveState
// compares them with its sender. Calling this with no task present does nothing.
void MainWindow::releaseRenderTasks()
{
    delete m_gpuRenderTask;
    m_gpuRenderTask = nullptr;
    delete m_cpuRenderTask;
    m_cpuRenderTask = nullptr;
}
