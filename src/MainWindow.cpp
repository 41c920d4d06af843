/*
 * Builds the main window and joins its parts. The constructor loads the saved language and the
 * configuration, reads the command line, creates the image tabs, docks, tool bar and menus, and
 * only then connects them, since the connections use objects from all the earlier steps. A photo
 * chosen in the gallery reaches the window and the lens page, the lens page tells the source image
 * viewer what to draw, and the viewer reports a rotated centre back to the page. Switching
 * language installs or removes one translator, and the resulting LanguageChange event leads to
 * retranslateUi. The language name is stored again when the window is destroyed.
 */
#include "MainWindow.h"

#include "CPEditorPanel.h"
#include "GalleryDockWidget.h"
#include "ImageCache.h"
#include "LensProWidget.h"
#include "MatchPointProWidget.h"
#include "Pano.h"
#include "PanoViewerWidget.h"
#include "PhotoImageViewer.h"
#include "PropertyDockWidget.h"
#include "WorkingFolders.h"

#include <QAction>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QGridLayout>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QSplashScreen>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

namespace lumivaste
{

namespace
{

// The maker's web site; the support page lies below it.
const char* const makerSite = "http://www.quillfern.com";

QString documentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

// One page of the tab widget holding `widget` alone.
QWidget* pageOf(QWidget* widget, const char* styleSheet, bool noMargins)
{
    // The page is created without a parent and becomes owned when it is added to the tab widget.
    // The layout makes `widget` a child of the page, so it is deleted along with it.
    auto* page = new QWidget;
    page->setStyleSheet(styleSheet);
    auto* layout = new QVBoxLayout(page);
    if (noMargins)
        layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(widget);
    return page;
}

void whiteMenuText(QWidget* menu)
{
    QPalette palette = menu->palette();
    // Only the Active colour group is changed; the other groups keep the colours of the palette
    // they came from.
    palette.setColor(QPalette::Active, QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Active, QPalette::HighlightedText, QColor(130, 180, 230));
    menu->setPalette(palette);
}

} // namespace

// Blocks in a modal loop until the box is closed. With `question`, true means Ok, and Escape
// counts as Cancel. Without it, Ok is the only button and Escape stands for it too, so the result
// carries no information.
bool MainWindow::message(const QString& title, const QString& text, bool question)
{
    QMessageBox box(QMessageBox::NoIcon, title, text,
                    question ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok);
    box.setStyleSheet("background-color:rgba(80,80,80); color: rgb(255, 255, 255); QPushButton { "
                      "background-color: rgb(150, 150,150); color: rgb(255, 255, 255); }");
    return box.exec() == QMessageBox::Ok;
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    // The configuration file lives in this folder, so it has to exist before the file is read
    // below and rewritten at exit.
    QDir().mkpath(documentsFolder());
    readSettings();
    // Setting a key only names the memory segment; nothing is created or attached at this point.
    sharedMemory1.setKey("VRSharedMemory1");
    sharedMemory2.setKey("VRSharedMemory2");
    initTempFolder();
    confTree.read(QDir(documentsFolder()).filePath("LumivasteConfig.xml"));
    // A faulty configuration does not stop the start: each problem found is logged and the window
    // is built all the same.
    for (const QString& problem : confTree.readProblems)
        qWarning().noquote() << "Configuration:" << problem << "- its defaults are kept and the file is rewritten at exit";

    setObjectName("MainWindow");
    setWindowTitle(tr("Zent Lumivaste"));
    parseCommandLine();
    createCentralWidget();
    // The order of these steps matters: createMenus reuses actions made by createToolBar, and
    // createConnections reaches into the tabs, both docks and the actions.
    createSettingDock();
    createGalleryDock();
    createToolBar();
    createMenus();
    createConnections();
    createStatusBar();
    initSharedMode();
}

MainWindow::~MainWindow()
{
    writeSettings();
    // The splash screen is created without a parent, so Qt does not delete it with the window.
    // Deleting a null pointer does nothing, which covers an about picture that was never opened.
    delete aboutSplash;
    delete pPreViewPano;
    delete pSavePano;
}

void MainWindow::readSettings()
{
    QSettings settings("Quillfern", "Brightweave");
    settings.beginGroup("Layout");
    settings.beginGroup("Default");
    settings.beginGroup("language");
    // zh_CN applies when nothing has been stored yet. The names and the three nested groups must
    // match those in writeSettings, or the saved language would not be found again. The groups
    // need no endGroup because the settings object ends with the method.
    language = settings.value("Lang", "zh_CN").toString();
    qDebug() << language;
}

void MainWindow::writeSettings()
{
    QSettings settings("Quillfern", "Brightweave");
    settings.beginGroup("Layout");
    settings.beginGroup("Default");
    settings.beginGroup("language");
    settings.setValue("Lang", language);
}

void MainWindow::parseCommandLine()
{
    parser.addOption(QCommandLineOption("shared"));
    // Makes -shared mean the same as --shared; by default a single dash would be read as the
    // separate options s, h, a, r, e and d.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // process() prints an error and ends the program on an option it does not know, and "shared"
    // is the only one registered here.
    parser.process(QCoreApplication::arguments());
}

void MainWindow::initTempFolder()
{
    // The working folders are made before the image cache is pointed at one of them.
    makeWorkingFolders();
    ImageCache::instance();
    ImageCache::setCacheDir(cacheFolder());
}

void MainWindow::createCentralWidget()
{
    pCentralWidget = new QWidget(this);
    pCentralWidget->setMinimumSize(400, 300);
    auto* grid = new QGridLayout(pCentralWidget);
    pTabWidget = new QTabWidget(pCentralWidget);
    pTabWidget->setMinimumSize(300, 400);
    pTabWidget->setStyleSheet(
        "QTabBar::tab:selected, QTabBar::tab:hover{color:white;background:rgb(110,110,110);}"
        "QTabBar::tab{color:rgb(160,160,160);background:rgb(68,68,68);height:30px;width:180px;}"
        "QTabWidget{border-color:rgb(68,68,68);background:rgb(68,68,68);font:10pt \"Arial Rounded MT Bold\";}"
        "QTabWidget::pane{border:1px solid #C2C7CB;}");
    grid->addWidget(pTabWidget, 0, 0);

    // The three views start without a parent; pageOf and addTab pass them into the ownership of
    // the tab widget.
    pImageViewer = new ImageViewer(nullptr);
    pCPEditor = new CPEditorPanel();
    pPanoViewer = new PanoViewerWidget(nullptr);
    pSourcePage = pageOf(pImageViewer, "border-color: rgb(168, 168, 168);background:rgb(68,68,68)", false);
    pMatchPage = pageOf(pCPEditor, "border-color: rgb(68, 68, 68);background:rgb(68,68,68)", false);
    pPanoPage = pageOf(pPanoViewer, "border-color: rgb(68, 68, 68);background:rgb(68,68,68)", true);
    // The order of these calls fixes the tab indexes 0, 1 and 2, which retranslateUi uses to
    // rename the tabs.
    pTabWidget->addTab(pSourcePage, tr("Source Image"));
    pTabWidget->addTab(pMatchPage, tr("Match Points"));
    pTabWidget->addTab(pPanoPage, tr("Panorama Image"));

    pCentralWidget->setStyleSheet("background:rgb(68,68,68)");
    setCentralWidget(pCentralWidget);
}

void MainWindow::createSettingDock()
{
    pDockWidget = new PropertyDockWidget("Setting", this);
    addDockWidget(Qt::RightDockWidgetArea, pDockWidget);
}

void MainWindow::createGalleryDock()
{
    // The dock gets a function, not a finished hold: each call makes a new LongStep on this
    // window, which lasts until the last copy of the returned pointer is gone.
    pGalleryDock = new GalleryDockWidget(this, "Gallery");
    // Its add changes the project inside dialogs that process events.
    pGalleryDock->setLongStepHold([this] { return std::make_shared<LongStep>(*this); });
    addDockWidget(Qt::BottomDockWidgetArea, pGalleryDock);
}

void MainWindow::createToolBar()
{
    QToolBar* toolBar = addToolBar("ToolBar");
    toolBar->setObjectName("ToolBar");
    toolBar->setStyleSheet("background:rgb(110,110,110);border-color: rgb(110, 110, 110)");

    pExitAction = new QAction(QIcon(":/ToolBar/exit.png"), tr("Exit Project"), this);
    pExitAction->setShortcut(tr("Ctrl+E"));
    pStitchAction = new QAction(QIcon(":/ToolBar/icon_stitch.png"), tr("Pano Stitch"), this);
    pStitchAction->setShortcut(tr("Ctrl+Z"));
    // Stitching starts disabled. The tool bar and the File menu share this one action, so enabling
    // it once changes both.
    pStitchAction->setEnabled(false);
    pSyncAction = new QAction(QIcon(":/ToolBar/sync.png"), tr("Sync Parameter"), this);
    pSyncAction->setShortcut(tr("Ctrl+P"));
    pHelpAction = new QAction(QIcon(":/ToolBar/help.png"), tr("Help"), this);
    pHelpAction->setShortcut(tr("Ctrl+H"));
    toolBar->addAction(pStitchAction);
    toolBar->addAction(pSyncAction);
}

// Needs the actions from createToolBar, which makes the exit and help actions as well although
// they appear only in the menus.
void MainWindow::createMenus()
{
    pAboutAction = new QAction(QIcon(":/ToolBar/feedback.png"), tr("About Us"), this);
    pWebsiteAction = new QAction(QIcon(":/ToolBar/custom.png"), tr("Website...."), this);
    pUpdateAction = new QAction(QIcon(":/ToolBar/arrow-down.png"), tr("Check for Update"), this);

    pFileMenu = menuBar()->addMenu(tr("&File"));
    pFileMenu->addAction(pStitchAction);
    pFileMenu->addAction(pSyncAction);
    pFileMenu->addAction(pExitAction);
    pHelpMenu = menuBar()->addMenu(tr("&Help"));
    pHelpMenu->addAction(pHelpAction);
    pHelpMenu->addAction(pAboutAction);
    pHelpMenu->addAction(pWebsiteAction);

    whiteMenuText(pFileMenu);
    whiteMenuText(pHelpMenu);
    QPalette palette = menuBar()->palette();
    palette.setColor(QPalette::Active, QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Inactive, QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Button, QColor(68, 68, 68));
    menuBar()->setPalette(palette);
    menuBar()->setStyleSheet("QMenuBar::item{background-color: rgb(68, 68, 68);} QMenuBar { background-color: "
                             "rgb(68, 68, 68)} QMenu{background-color: rgb(68, 68, 68)}");
}

void MainWindow::createConnections()
{
    connect(pExitAction, &QAction::triggered, this, &MainWindow::close);
    connect(pStitchAction, &QAction::triggered, this, &MainWindow::doStitch);
    connect(pSyncAction, &QAction::triggered, this, &MainWindow::SyncParamSlot);
    connect(pHelpAction, &QAction::triggered, this, &MainWindow::Help);
    connect(pAboutAction, &QAction::triggered, this, &MainWindow::about);
    connect(pWebsiteAction, &QAction::triggered, this, &MainWindow::Website);
    connect(pUpdateAction, &QAction::triggered, this, &MainWindow::checkUpadte);

    LensProWidget* lensPage = pDockWidget->lensPage();
    // Slots run in the order they were connected, so on a new photo the window's own slot runs
    // before the lens page's.
    connect(pGalleryDock, &GalleryDockWidget::ImageChanged, this, &MainWindow::currentImageChanged);
    connect(pGalleryDock, &GalleryDockWidget::RotateImage, pImageViewer, &ImageViewer::RotateImage);
    // Adding the first tab already emitted currentChanged; connecting only now keeps the slot from
    // running during construction.
    connect(pTabWidget, &QTabWidget::currentChanged, this, &MainWindow::currentIndexChanged);
    connect(pGalleryDock, &GalleryDockWidget::ImageChanged, lensPage, &LensProWidget::currentImageChanged);
    connect(lensPage, &LensProWidget::lensTypeChanged, pImageViewer, &ImageViewer::lensTypeChanged);
    // The page writes a changed circle into the photos itself; the viewer draws what it shows.
    connect(lensPage, &LensProWidget::lensPosChanged, pImageViewer,
            [viewer = pImageViewer](int x, int y, int radius) { viewer->showLensCircle(x, y, radius); });
    // Shown and changed circles end in the same drawing call. The lambda above drops the path that
    // lensPosChanged carries as its fourth value.
    connect(lensPage, &LensProWidget::lensCircleShown, pImageViewer, &ImageViewer::showLensCircle);
    connect(pCPEditor, &CPEditorPanel::MatchPointChanged, pDockWidget->matchPointPage(),
            &MatchPointProWidget::MatchPointChanged);
    // The page's RotateImage updates its fields and boxes without emitting, so this path back from
    // the viewer cannot start a loop.
    connect(pImageViewer, &ImageViewer::RotateCenter, lensPage, &LensProWidget::RotateImage);
    connect(pDockWidget->matchPointPage(), &MatchPointProWidget::delSingleMatchPoint, this,
            &MainWindow::delSingleMatchPoint);
}

void MainWindow::createStatusBar()
{
    // The first call to statusBar() creates the bar.
    statusBar()->setStyleSheet("background:rgb(110,110,110)");
    QPalette palette = statusBar()->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    statusBar()->setPalette(palette);
}

void MainWindow::retranslateUi()
{
    setWindowTitle(tr("Zent Lumivaste"));
    pFileMenu->setTitle(tr("&File"));
    pHelpMenu->setTitle(tr("&Help"));
    pStitchAction->setText(tr("Pano Stitch"));
    pHelpAction->setText(tr("Help"));
    pExitAction->setText(tr("Exit Project"));
    pAboutAction->setText(tr("About Us"));
    pUpdateAction->setText(tr("Check for Update"));
    pWebsiteAction->setText(tr("Website...."));
    pTabWidget->setTabText(0, tr("Source Image"));
    pTabWidget->setTabText(1, tr("Match Points"));
    pTabWidget->setTabText(2, tr("Panorama Image"));
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // The check keeps retranslateUi away from widgets that do not exist yet. The base class is
    // called first.
    if (event->type() == QEvent::LanguageChange && pTabWidget)
        retranslateUi();
}

void MainWindow::chinaAction()
{
    if (translator.load(":/qz_zh_CN.qm"))
        QCoreApplication::installTranslator(&translator);
    language = "zh_CN";
}

void MainWindow::englishAction()
{
    // The source texts are English, so taking the translator out is enough to show them. The
    // stored name "English" is not a locale name like the others.
    QCoreApplication::removeTranslator(&translator);
    language = "English";
}

void MainWindow::lanDefault()
{
    const QString system = QLocale::system().name();
    // A system locale of de_DE looks for :/qz_de_DE.qm, and load() then tries shorter names such
    // as qz_de. If none is found, language and texts stay as they were; the docks are shown either
    // way.
    if (translator.load(":/qz_" + system + ".qm"))
    {
        QCoreApplication::installTranslator(&translator);
        language = system;
    }
    pDockWidget->setVisible(true);
    pGalleryDock->setVisible(true);
}

void MainWindow::about()
{
    // Made on first use and kept, so later calls show the same splash screen again. A click on it
    // hides it without deleting it.
    if (!aboutSplash)
        aboutSplash = new QSplashScreen(QPixmap(":/about.png"));
    aboutSplash->show();
}

void MainWindow::Help()
{
    // Opens the page in the user's default browser; whether that worked is not checked.
    QDesktopServices::openUrl(QUrl(QString(makerSite) + "/view/supports.html"));
}

void MainWindow::Website()
{
    QDesktopServices::openUrl(QUrl(makerSite));
}

void MainWindow::updateAccepted()
{
}

void MainWindow::on_http_done(bool)
{
}

} // namespace lumivaste
