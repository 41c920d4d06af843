#pragma once

// The video stitcher's one window. It holds the state of the current work (input videos, their
// synchronisation offsets, camera records and control points, the preview task, the stitching
// configuration, the working files) and drives the road from import to render from its slots.
// The class spans several files by concern:
//   MainWindow.cpp          construction, actions, menus, language, help, About, close
//   MainWindowImport.cpp    import of videos, projects, drops and the command line
//   MainWindowPreview.cpp   synchronisation, parameter calculation, preview, orientation,
//                           frame alignment, timeline
//   MainWindowRender.cpp    render and project saving
//   MainWindowExchange.cpp  exchange with the photo stitcher

#include "ContourMask.h"
#include "ControlPoint.h"
#include "OutputConfig.h"
#include "PanoramaPreviewTask.h"
#include "PhotoParam.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QStringList>
#include <QTranslator>

#include <opencv2/core.hpp>

#include <vector>

class AdjustmentView;
class MyCudaPanoramaLocalDiskTask;
class PanoViewDock;
class ParameterStichWidget;
class PhotoStitcherLink;
class QAbstractButton;
class QAction;
class QCloseEvent;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QLabel;
class QMenu;
class QCPUPanoramaLocalDiskTask;
class QSplashScreen;
class QSplitter;
class TimeLineDock;
class TimeLineWidget;
class VideoViewDock;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // A video's synchronisation offset in microseconds; 0 outside the offsets.
    qint64 getVideoOffsetTime(int index);

    // Replace the current work; used by the slots below, drops and the command line.
    void importVideos(const QStringList& files);
    void openProjectFile(const QString& path);

    // For tests: how long reading the videos' frame stamps runs before its progress dialog shows
    // (a second).
    void setStampProgressDelay(int milliseconds) { m_stampProgressDelayMs = milliseconds; }

    // For tests and owners that look inside.
    int projectStage() const { return m_projectStage; }
    const QStringList& inputVideos() const { return m_inputVideos; }
    const std::vector<qint64>& syncOffsets() const { return m_syncOffsets; }
    const std::vector<PhotoParam>& cameraParams() const { return m_photoParams; }
    const CPointVector& controlPoints() const { return m_controlPoints; }
    const std::vector<cv::Mat>& currentFrames() const { return m_currentFrames; }
    int currentPosition() const { return m_curPosition; }
    double lastFrame() const { return m_lastFrame; }
    // The first video's frame rate, as its reader gives it.
    double frameRate() const { return m_fps; }
    bool isPlaying() const { return m_playing; }
    // Whether the work changed since it was imported, opened or saved: only then does replacing
    // it ask to save it first.
    bool hasUnsavedWork() const { return m_workChanged; }
    // The project file the work was opened from or last saved to; empty for new work.
    const QString& projectFile() const { return m_projectFile; }
    // How the last render ended: -1 none ended since Render was pressed, 0 failed or cancelled,
    // 1 complete.
    int lastRenderResult() const { return m_lastRenderResult; }
    ParameterStichWidget* parameterManager() const { return m_parameterManager; }
    QString paramFilePath() const { return QString::fromLocal8Bit(m_paramPath); }
    CPUPanoramaPreviewTask& previewTask() { return m_previewTask; }
    VideoViewDock* videoDock() const { return m_videoDock; }
    TimeLineWidget* timeLine() const { return m_timeLine; }
    QWidget* panoramaPane() const;
    PanoViewDock* panoDock() const { return m_panoDock; }
    // The panorama dock's flat view, whose drags turn the panorama.
    AdjustmentView* panoFlatView() const;
    // The last stitched preview frame shown, null before any.
    QImage panoramaImage() const;
    QAction* importAction() const { return m_importAction; }
    QAction* openAction() const { return m_openAction; }
    QAction* saveProjectAction() const { return m_saveProjectAction; }
    QAction* syncAction() const { return m_syncAction; }
    QAction* stitchAction() const { return m_stitchAction; }
    QAction* renderAction() const { return m_renderAction; }
    QAction* exitAction() const { return m_exitAction; }
    QAction* helpAction() const { return m_helpAction; }
    QAction* aboutAction() const { return m_aboutAction; }
    QAction* webSiteAction() const { return m_webSiteAction; }
    QSplashScreen* aboutBox() const { return m_aboutBox; }
    // The panorama dock's "Edit Stitching Parameter" button and the exchange it starts.
    QAbstractButton* editParamButton() const;
    PhotoStitcherLink* photoStitcherLink() const { return m_photoLink; }

public slots:
    void DetectParam();
    void PlaySphaerionSlots(bool play);
    void UpdateParamterSlot();
    void UpdateSphaerionSlot();
    void openProject();
    bool saveProject();
    void exportProject();
    void newProject();
    void doStitch();
    void save();
    void SaveState(bool ok);
    void SaveCurFrame();
    void syncVideo();
    bool close();
    void about();
    void chinaAction();
    void englishAction();
    void Help();
    void Website();
    void minTotalFrameChanged(qint64 frames);
    void TimeRangeChanged(int track, qint32 begin, qint32 end);
    void SeekTime(qint32 position);
    void fpsChanged(double fps);
    void useApplyResult(std::vector<qint64> offsets);
    void SingleFrameMove(bool);
    void moveFrame(int video, int direction);
    void OpenSharedService();
    // The photo stitcher's records are in place and in param.xml: the preview takes them. The
    // work is changed only when they differ from what it held.
    void ProcessSharedParamSlot(bool changed = true);
    void splitterMoved(int pos, int index);
    // A later start knocked: raise, and open the project it named, if any.
    void openKnockedProject(const QString& projectPath);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void createCentralWidget();
    void createTimeLineDock();
    void createToolBar();
    void createMenus();
    void createConnections();
    void createStatusBar();
    void saveLanguage();

    // Asks whether to save the current work before it is replaced, when it has changes: Save,
    // Don't Save or Cancel. False when the replacement must stop: the user cancelled, or chose
    // to save and the save did not happen.
    bool askToSaveProject();
    // Saves to the project's own file, or asks for one when the work has none yet.
    bool saveWork();
    // Writes the work as a project file at path; the work is then saved, under that name.
    bool writeProjectFile(const QString& path);
    // Drops everything of the current work (videos, offsets, frame moves, camera records, control
    // points, the preview with its frames and custom seam masks, the mask track, the exchange
    // with the photo stitcher) before new work replaces it, whatever way the current work came:
    // imported, opened, stitched or handed over.
    void dropWork();
    // The ranges of loaded seam masks on timeline track 1 (made when first needed), which also
    // guards them against an orientation change; and their removal with the work they belong to.
    void showMaskRanges(const std::vector<ContourMaskGroup>& contours);
    void clearMaskRanges();
    // The work changed since it was imported, opened or saved: replacing it asks first.
    void markWorkChanged() { m_workChanged = true; }
    // Stops the players and the preview's playback, unchecking play, before a long step.
    void stopPreviewPlayback();
    // Shows a preview frame in the panorama dock.
    void showPanorama(const cv::Mat& panorama);
    // Initialises the preview task; a failure is shown once with the task's reason.
    bool initPreview(const std::vector<std::string>& videos);
    void warnUser(const QString& text);
    // Reads the frame stamps of the videos not read yet in this run, before anything opens them,
    // with a progress dialog that shows where it takes over a second (then the players, sync,
    // Stitch, the preview and the render find them kept). False when the user cancelled it.
    bool readVideoStamps(const QStringList& videos);
    // Names the videos whose files were cut short, with the frames they hold.
    void warnOfCutShortVideos(const QStringList& videos);
    // Deletes the render wrappers, also one left by a failed start.
    void releaseRenderTasks();

    VideoViewDock* m_videoDock = nullptr;
    PanoViewDock* m_panoDock = nullptr;
    TimeLineDock* m_timeLineDock = nullptr;
    TimeLineWidget* m_timeLine = nullptr;
    QSplitter* m_splitter = nullptr;
    int m_curPosition = 0;
    double m_exportBegin = 0;
    double m_exportEnd = 0;
    double m_lastFrame = 0;
    double m_fps = 25;
    int m_syncStart = 0;
    int m_syncRange = 30;
    int m_stampProgressDelayMs = 1000;
    QSplashScreen* m_aboutBox = nullptr;

    QAction* m_openAction = nullptr;
    QAction* m_saveProjectAction = nullptr;
    QAction* m_importAction = nullptr;
    QAction* m_syncAction = nullptr;
    QAction* m_exitAction = nullptr;
    QAction* m_stitchAction = nullptr;
    QAction* m_renderAction = nullptr;
    QAction* m_helpAction = nullptr;
    QAction* m_aboutAction = nullptr;
    QAction* m_webSiteAction = nullptr;
    QMenu* m_fileMenu = nullptr;
    QMenu* m_editMenu = nullptr;
    QMenu* m_helpMenu = nullptr;

    QTranslator m_translator;
    QString m_language;
    QStringList m_inputVideos;
    std::vector<qint64> m_syncOffsets;
    std::vector<qint64> m_frameMoves;
    CPUPanoramaPreviewTask m_previewTask;
    QCPUPanoramaLocalDiskTask* m_cpuRenderTask = nullptr;
    MyCudaPanoramaLocalDiskTask* m_gpuRenderTask = nullptr;
    // Made at the first project save, kept hidden.
    ParameterStichWidget* m_parameterManager = nullptr;
    int m_lastRenderResult = -1;
    bool m_playing = false;
    OutputConfig m_outputConfig;
    double m_playPosition = 0;
    // Playback shows a frame every frame period of the videos, counted from m_playClock's start.
    QElapsedTimer m_playClock;
    qint64 m_playedFrames = 0;
    std::vector<cv::Mat> m_masks;
    std::vector<cv::Mat> m_currentFrames;
    QByteArray m_paramPath;
    QByteArray m_projectPath;
    bool m_workChanged = false;
    QString m_projectFile;
    std::vector<PhotoParam> m_photoParams;
    CPointVector m_controlPoints;
    int m_projectStage = -1;
    // The photo stitcher's process, server and blocks; deleted first by the destructor.
    PhotoStitcherLink* m_photoLink = nullptr;
};
