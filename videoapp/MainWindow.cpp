/*
 * Builds the window and wires it together, then serves the small actions: language, help pages,
 * the About picture and the question on closing. The constructor sets the working file paths,
 * creates the photo stitcher link and then runs the create methods in an order that lets each one
 * use what the earlier ones made. After that, work is driven by signals: toolbar and menu share
 * the same actions, and the timeline, the two docks and the link report to the window's slots and
 * partly to each other. The flag m_playing is shared between playback and these connections and
 * decides whether the video players follow the playhead.
 */
#include "MainWindow.h"

#include "AdjustmentView.h"
#include "AppPaths.h"
#include "AppSettings.h"
#include "ImageHelpers.h"
#include "PanoViewDock.h"
#include "PhotoStitcherLink.h"
#include "SutureEditorScene.h"
#include "TaskMessage.h"
#include "TaskMessageTable.h"
#include "TimeLineCell.h"
#include "TimeLineWidget.h"
#include "VideoViewDock.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QGraphicsView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSplashScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#ifndef SPH_MAKER_WEB_ADDRESS
#define SPH_MAKER_WEB_ADDRESS ""
#endif

namespace
{

const char* const kCompanyName = "Marquell";
// How long a photo stitcher gets to end by itself when the window closes.

const char* const kMessageBoxStyle =
    "QMessageBox{background-color: rgba(80, 80, 80, 255); color: rgb(255, 255, 255);}"
    "QMessageBox QLabel{color: rgb(255, 255, 255);}"
    "QPushButton{background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgb(100, 100, 100), "
    "stop: 0.4 rgb(90, 90, 90), stop: 1 rgb(80, 80, 80)); color: rgb(255, 255, 255); border-radius: 2px; "
    "border-style: flat; padding: 8px;}"
    "QPushButton:hover{background-color: rgb(110, 110, 110);}"
    "QPushButton:pressed{background-color: rgb(110, 110, 110); border-style: outset;}";

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    const QString folder = sphaerionFolder();
    // Nothing is put between folder and file name, so sphaerionFolder() has to end its path with a
    // separator. The path is kept in the local 8-bit encoding; paramFilePath() turns it back with
    // fromLocal8Bit, and both sides must use the same encoding or names outside ASCII break.
    m_paramPath = QDir::toNativeSeparators(folder + "param.xml").toLocal8Bit();
    m_projectPath = QDir::toNativeSeparators(folder + "project.xml").toLocal8Bit();

    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(tr("Zent-Sphaerion Software Pro") + QStringLiteral("(%1)").arg(kCompanyName));

    // The link gets addresses of the window's own members, not copies. The vectors may be refilled
    // at any time, but the members themselves have to outlive the link.
    PhotoStitcherLink::Work work;
    work.videos = &m_inputVideos;
    work.frames = &m_currentFrames;
    work.params = &m_photoParams;
    work.points = &m_controlPoints;
    work.paramFile = &m_paramPath;
    m_photoLink = new PhotoStitcherLink(work, this);

    // The order matters. createMenus adds actions made by createToolBar, and createConnections
    // needs the docks, the timeline, the link and the two actions that createMenus makes; a
    // connect on a null sender would only log a warning and leave the button dead.
    createCentralWidget();
    createTimeLineDock();
    createToolBar();
    createMenus();
    createConnections();
    createStatusBar();

    setAcceptDrops(true);
    // The render's failures reach the user in the interface's language: English until the
    // Chinese interface is chosen.
    taskMessageLanguage = TaskMessageEnglish;
    // The photo stitcher's start and end switch the dock's parameter button.
    connect(m_photoLink, SIGNAL(photoStitcherStarted()), m_panoDock, SLOT(started()));
    // Connections by SIGNAL and SLOT text are checked only at run time, so a changed signature on
    // either side still compiles and merely stops the button from switching.
    connect(m_photoLink, SIGNAL(photoStitcherFinished(int, QProcess::ExitStatus)), m_panoDock,
            SLOT(finished(int, QProcess::ExitStatus)));
    // Runs from the event loop, so the constructor has finished by then. As the timer call is
    // bound to this window, it is dropped if the window is destroyed within the 200 ms.
    QTimer::singleShot(200, this, &MainWindow::DetectParam);
}

// The link works on members of this window, so it is deleted here while they still exist; left to
// the parent, it would go in the base class destructor, after the members. Deleting it also
// removes it from the window's children, so it is not deleted twice.
MainWindow::~MainWindow()
{
    saveLanguage();
    releaseRenderTasks();
    // Closes the server and ends a photo stitcher still running.
    delete m_photoLink;
    m_photoLink = nullptr;
    // The About box has no parent, so nothing else deletes it. It is null if About was never
    // chosen, which delete accepts.
    delete m_aboutBox;
    m_aboutBox = nullptr;
}

void MainWindow::createCentralWidget()
{
    m_splitter = new QSplitter(Qt::Horizontal, this);
    connect(m_splitter, &QSplitter::splitterMoved, this, &MainWindow::splitterMoved);
    m_videoDock = new VideoViewDock(m_splitter);
    m_splitter->addWidget(m_videoDock);
    m_panoDock = new PanoViewDock(m_splitter);
    m_panoDock->resetTools(false);
    m_panoDock->hide();
    m_splitter->addWidget(m_panoDock);
    // The splitter treats these as shares and scales them to its real width: 609 of 1909 gives the
    // videos about 32 percent and the panorama about 68 percent.
    m_splitter->setSizes({609, 1300});
    m_splitter->setHandleWidth(2);
    setCentralWidget(m_splitter);
    // The scene gets raw pointers to the task and the window. Child widgets are deleted by the
    // base class after the window's members are gone, so code that runs while the dock is torn
    // down must not touch the task.
    m_panoDock->m_sutureScene->m_task = &m_previewTask;
    m_panoDock->m_sutureScene->m_mainWindow = this;
}

void MainWindow::createTimeLineDock()
{
    // Made without a parent; addDockWidget below hands it to the window, which then deletes it.
    m_timeLineDock = new TimeLineDock(tr("TimeLine"));
    m_timeLine = new TimeLineWidget(m_timeLineDock);
    m_timeLineDock->setWidget(m_timeLine);
    addDockWidget(Qt::BottomDockWidgetArea, m_timeLineDock);
}

void MainWindow::createToolBar()
{
    auto* toolBar = new QToolBar();
    toolBar->setIconSize(QSize(40, 40));
    toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    addToolBar(toolBar);

    // Each action belongs to the window, not to the toolbar, so that a menu can show the same
    // object: its text, shortcut and enabled state then stay equal in both places. A null shortcut
    // leaves the action without one.
    auto makeAction = [this](const QString& text, const char* icon, const char* shortcut) {
        auto* action = new QAction(QIcon(QString::fromLatin1(icon)), text, this);
        if (shortcut)
            action->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
        return action;
    };
    m_openAction = makeAction(tr("Open project"), ":/Resources/ToolBar/icon_open.png", "Ctrl+O");
    m_saveProjectAction = makeAction(tr("Save project"), ":/Resources/ToolBar/icon_publish.png", "Ctrl+P");
    m_importAction = makeAction(tr("Import videos"), ":/Resources/ToolBar/icon_import_pano.png", "Ctrl+N");
    m_syncAction = makeAction(tr("Synchro"), ":/Resources/ToolBar/sync.png", "Ctrl+C");
    // Made here with the others, but shown only in the File menu.
    m_exitAction = makeAction(tr("Exit"), ":/Resources/ToolBar/exit.png", "Ctrl+E");
    m_stitchAction = makeAction(tr("Stitch"), ":/Resources/ToolBar/icon_stitch.png", "Ctrl+Z");
    m_renderAction = makeAction(tr("Render"), ":/Resources/ToolBar/icon_save_pano.png", "Ctrl+S");
    m_helpAction = makeAction(tr("Help"), ":/Resources/ToolBar/help.png", "Ctrl+H");

    toolBar->setStyleSheet(QStringLiteral(
        "background:qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,stop: 0 rgb(90,90,90), stop: 0.4 rgb(80,80,80), "
        "stop: 1.0 rgb(70,70,70)); border: none; color:rgb(255, 255, 255);"));
    toolBar->addAction(m_importAction);
    toolBar->addAction(m_openAction);
    toolBar->addAction(m_saveProjectAction);
    toolBar->addSeparator();
    toolBar->addAction(m_syncAction);
    toolBar->addAction(m_stitchAction);
    toolBar->addAction(m_renderAction);
    toolBar->addSeparator();
    toolBar->addAction(m_helpAction);

    // There are no videos yet to synchronise, stitch or render. Disabling the action greys out the
    // toolbar button and the Edit menu entry together and also turns off its shortcut.
    m_syncAction->setEnabled(false);
    m_stitchAction->setEnabled(false);
    m_renderAction->setEnabled(false);
}

// Must run after createToolBar, whose actions it reuses; only the About and web site actions are
// made here, as they appear in no toolbar.
void MainWindow::createMenus()
{
    QFont font;
    font.setPixelSize(15);
    menuBar()->setFont(font);
    m_fileMenu = menuBar()->addMenu(tr("File"));
    m_editMenu = menuBar()->addMenu(tr("Edit"));
    m_helpMenu = menuBar()->addMenu(tr("Help"));
    for (QMenu* menu : {m_fileMenu, m_editMenu, m_helpMenu})
    {
        menu->setFont(font);
        QPalette palette = menu->palette();
        palette.setColor(QPalette::Active, QPalette::ButtonText, Qt::white);
        palette.setColor(QPalette::Active, QPalette::HighlightedText, QColor(130, 180, 230));
        menu->setPalette(palette);
    }
    QPalette barPalette = menuBar()->palette();
    barPalette.setColor(QPalette::Active, QPalette::ButtonText, Qt::white);
    barPalette.setColor(QPalette::Inactive, QPalette::ButtonText, Qt::white);
    barPalette.setColor(QPalette::Active, QPalette::Button, QColor(68, 68, 68));
    menuBar()->setPalette(barPalette);
    menuBar()->setStyleSheet(QStringLiteral("QMenuBar::item{background-color: rgb(50, 50, 50);} QMenuBar { "
                                            "background-color: rgb(50, 50, 50)} QMenu{background-color: rgb(50, 50, 50)}"));

    m_fileMenu->addAction(m_importAction);
    m_fileMenu->addAction(m_openAction);
    m_fileMenu->addAction(m_saveProjectAction);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(m_exitAction);
    m_editMenu->addAction(m_syncAction);
    m_editMenu->addAction(m_stitchAction);
    m_editMenu->addAction(m_renderAction);

    m_aboutAction = new QAction(QIcon(QStringLiteral(":/Resources/ToolBar/feedback.png")), tr("About Us"), this);
    m_webSiteAction = new QAction(QIcon(QStringLiteral(":/Resources/ToolBar/custom.png")), tr("WebSite"), this);
    m_helpMenu->addAction(m_helpAction);
    m_helpMenu->addSeparator();
    m_helpMenu->addAction(m_aboutAction);
    m_helpMenu->addAction(m_webSiteAction);
}

void MainWindow::createConnections()
{
    connect(m_openAction, &QAction::triggered, this, &MainWindow::openProject);
    connect(m_saveProjectAction, &QAction::triggered, this, &MainWindow::saveProject);
    connect(m_importAction, &QAction::triggered, this, &MainWindow::newProject);
    connect(m_syncAction, &QAction::triggered, this, &MainWindow::syncVideo);
    // Leads through QWidget::close to closeEvent, so Exit asks the same question as the window's
    // own close button.
    connect(m_exitAction, &QAction::triggered, this, &MainWindow::close);
    connect(m_stitchAction, &QAction::triggered, this, &MainWindow::doStitch);
    connect(m_renderAction, &QAction::triggered, this, &MainWindow::save);
    connect(m_helpAction, &QAction::triggered, this, &MainWindow::Help);
    connect(m_aboutAction, &QAction::triggered, this, &MainWindow::about);
    connect(m_webSiteAction, &QAction::triggered, this, &MainWindow::Website);

    connect(m_videoDock, &VideoViewDock::minTotalFrameChanged, this, &MainWindow::minTotalFrameChanged);
    connect(m_videoDock, &VideoViewDock::fpsChanged, this, &MainWindow::fpsChanged);
    connect(m_videoDock, &VideoViewDock::globalSaved, this, &MainWindow::OpenSharedService);
    connect(m_videoDock, &VideoViewDock::recordsEdited, this, [this]() { markWorkChanged(); });
    connect(m_timeLine, &TimeLineWidget::TimeRangeChanged, this, &MainWindow::TimeRangeChanged);
    // Direct connections run in the order they are made: on a position change the window's
    // SeekTime comes first, then the video players, then the seam scene. Moving these lines
    // changes that order.
    connect(m_timeLine, &TimeLineWidget::positionChanged, this, &MainWindow::SeekTime);
    connect(m_timeLine, &TimeLineWidget::positionChanged, m_videoDock, &VideoViewDock::seekVideoTime);
    SutureEditorScene* scene = m_panoDock->m_sutureScene;
    connect(m_timeLine, &TimeLineWidget::positionChanged, scene, &SutureEditorScene::SeekTimeSlot);
    connect(m_timeLine, &TimeLineWidget::TimeRangeChanged, scene, &SutureEditorScene::TimeRangeChangedSlot);
    connect(m_panoDock, &PanoViewDock::PlaySphaerion, this, &MainWindow::PlaySphaerionSlots);
    // The players show the playhead's frame wherever the program puts it. While the preview plays
    // they keep theirs (four more decodes a frame would slow the playback down) and take the
    // playhead's when it stops: at the end of the range, on pause, before a long step.
    connect(m_timeLine, &TimeLineWidget::playheadMoved, this, [this](qint32 position) {
        if (!m_playing)
            m_videoDock->seekVideoTime(position);
    });
    // Connected after PlaySphaerionSlots, so on a stop that slot has already run when the playhead
    // is read here.
    connect(m_panoDock, &PanoViewDock::PlaySphaerion, this, [this](bool play) {
        if (!play)
            m_videoDock->seekVideoTime(m_timeLine->trackArea()->position());
    });
    connect(m_panoDock, &PanoViewDock::UpdateParamter, this, &MainWindow::UpdateParamterSlot);
    connect(m_panoDock->m_syncButton, &QToolButton::clicked, this, &MainWindow::SingleFrameMove);
    // Starts the round trip with the photo stitcher: SaveCurFrame refreshes the current frames and
    // has the link save them, then opens the exchange if there are input videos. The result comes
    // back through paramsApplied, connected below.
    connect(m_panoDock, &PanoViewDock::EditParamter, this, &MainWindow::SaveCurFrame);
    connect(scene, &SutureEditorScene::Modified, m_timeLine, &TimeLineWidget::ModifiedSlot);
    connect(scene, &SutureEditorScene::Modified, this, [this]() { markWorkChanged(); });
    // Masks the user agreed to lose leave the mask track too.
    connect(scene, &SutureEditorScene::ClearMask, this, [this]() {
        m_timeLine->ClearTrack(1);
        markWorkChanged();
    });
    // The slot's default argument does not count in a connection by pointer; the signal itself has
    // to carry the bool that says whether the records differ. The slot resets the preview from
    // param.xml and seeks to the current position again.
    connect(m_photoLink, &PhotoStitcherLink::paramsApplied, this, &MainWindow::ProcessSharedParamSlot);
}

void MainWindow::createStatusBar()
{
    // The first call of statusBar() creates the bar.
    QPalette palette = statusBar()->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, Qt::white);
    statusBar()->setPalette(palette);
}

QWidget* MainWindow::panoramaPane() const
{
    return m_panoDock;
}

QImage MainWindow::panoramaImage() const
{
    return m_panoDock->m_currentFrame;
}

// Converts the stitched frame to a QImage for the dock; a frame that comes while there is no dock
// is dropped.
void MainWindow::showPanorama(const cv::Mat& panorama)
{
    if (m_panoDock)
        m_panoDock->setPanoImage(imagehelpers::matToQImage(panorama));
}

AdjustmentView* MainWindow::panoFlatView() const
{
    return m_panoDock->m_flatView;
}

QAbstractButton* MainWindow::editParamButton() const
{
    return m_panoDock->m_paramButton;
}

// Blocks the caller until the user answers, but exec runs its own event loop, so timers and queued
// slots can still run and change the window's state before this returns.
void MainWindow::warnUser(const QString& text)
{
    QMessageBox box(QMessageBox::Warning, tr("Warning"), text, QMessageBox::Ok);
    box.setStyleSheet(QString::fromLatin1(kMessageBoxStyle));
    box.button(QMessageBox::Ok)->setMinimumWidth(60);
    box.exec();
}

// QWidget::close is not virtual, so this hides it rather than overriding it. It returns false when
// closeEvent ignored the event and the window stays open.
bool MainWindow::close()
{
    return QWidget::close();
}

// Three settings change together here and in englishAction: the translator used by tr(), the name
// that saveLanguage stores, and the language of the task messages. Keep them in step, or the
// interface and the render's messages differ.
void MainWindow::chinaAction()
{
    m_translator.load(QStringLiteral(":/qz_zh_CN.qm"), QString(), QString(), QString());
    // The application keeps only a pointer, which is why the translator is a member and not a
    // local.
    QApplication::installTranslator(&m_translator);
    m_language = QStringLiteral("Chinese");
    taskMessageLanguage = TaskMessageChinese;
}

void MainWindow::englishAction()
{
    // The source texts are English, so taking the translator away is enough. Removing one that was
    // never installed does nothing, so English may be chosen first.
    QApplication::removeTranslator(&m_translator);
    m_language = QStringLiteral("English");
    taskMessageLanguage = TaskMessageEnglish;
}

void MainWindow::saveLanguage()
{
    saveLanguageChoice(m_language);
}

namespace
{

// The maker's address, or nothing (with one log line) when the build has none.
bool openMakerPage(const QString& path)
{
    // The path is appended as it is: Help passes one that starts with a slash, so the configured
    // address should end without one, while Website passes nothing and opens the bare address.
    const QString address = QString::fromUtf8(SPH_MAKER_WEB_ADDRESS);
    if (address.isEmpty())
    {
        printTaskMessage("Info in %s, no web address configured, nothing to open\n", "MainWindow::Help");
        return false;
    }
    QDesktopServices::openUrl(QUrl(address + path));
    return true;
}

} // namespace

void MainWindow::Help()
{
    openMakerPage(QStringLiteral("/view/supports.html"));
}

void MainWindow::Website()
{
    openMakerPage(QString());
}

void MainWindow::about()
{
    // Made on first use and kept, so later calls only show the same box again.
    if (!m_aboutBox)
    {
        m_aboutBox = new QSplashScreen();
        m_aboutBox->setPixmap(QPixmap(QStringLiteral(":/Resources/ToolBar/splash.png")));
    }
    m_aboutBox->show();
}

void MainWindow::splitterMoved(int pos, int index)
{
    // The debug object writes its line when it is destroyed at the end of the method, so the size
    // added below lands on the same line.
    auto debug = qDebug() << "pos:" << pos << ";index:" << index;
    // sender() is null when the method is called directly instead of by a signal; the size is then
    // left out.
    if (auto* splitter = qobject_cast<QSplitter*>(sender()))
        debug << "size:" << splitter->size();
}

// Asks on every close, whether or not the work has changes. The window closes on "Close Project",
// which saves nothing, or after a save that succeeded.
void MainWindow::closeEvent(QCloseEvent* event)
{
    // Cleared before the box opens, because its event loop keeps delivering events: whatever tests
    // the flag meanwhile sees playback as stopped. Cancelling does not set it again.
    m_playing = false;
    QMessageBox box(QMessageBox::Warning, tr("Warning"), tr("Are you sure exit ?"),
                    QMessageBox::Ok | QMessageBox::Save | QMessageBox::Cancel);
    box.button(QMessageBox::Ok)->setText(tr("Close Project"));
    box.button(QMessageBox::Save)->setText(tr("Save Project"));
    box.button(QMessageBox::Cancel)->setText(tr("Cancel"));
    box.setDefaultButton(QMessageBox::Save);
    box.setStyleSheet(QString::fromLatin1(kMessageBoxStyle));
    for (QMessageBox::StandardButton which : {QMessageBox::Ok, QMessageBox::Save, QMessageBox::Cancel})
    {
        // At least 100 pixels, and room for the icon, the whole text and the style's padding.
        QAbstractButton* button = box.button(which);
        // Applies the style sheet now, so that sizeHint includes its padding. It therefore has to
        // follow both setText and setStyleSheet.
        button->ensurePolished();
        // A hint of 84 pixels gives 100, a hint of 132 stays 132.
        button->setMinimumWidth(std::max(100, button->sizeHint().width()));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    const int answer = box.exec();
    // saveProject is called only when Save was chosen. If it returns false the event is ignored,
    // as for Cancel or Escape, and the window stays open with the work intact.
    if (answer == QMessageBox::Ok)
        event->accept();
    else if (answer == QMessageBox::Save && saveProject())
        event->accept();
    else
        event->ignore();
}
