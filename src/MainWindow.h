#pragma once

// The photo stitcher's main window: three central pages ("Source Image", "Match Points",
// "Panorama Image"), the "Setting" dock on the right, the gallery dock at the bottom, the menus
// "&File" and "&Help", one toolbar and, when started with "-shared", the exchange with the video
// stitcher. Its commands are spread over files by concern: construction and small slots here,
// loading and stitching in MainWindowProject.cpp, the exchange in MainWindowShared.cpp.
// GUI thread only.

#include "ConfTree.h"
#include "ControlPoint.h"
#include "PhotoParam.h"

#include <QCommandLineParser>
#include <QMainWindow>
#include <QSharedMemory>
#include <QString>
#include <QStringList>
#include <QTranslator>

#include <deque>
#include <map>
#include <memory>
#include <vector>

class CPEditorPanel;
class GalleryDockWidget;
class OriginalImage;
class PreViewPano;
class QAction;
class QLocalSocket;
class QMenu;
class QProgressDialog;
class QSplashScreen;
class QTabWidget;
class SavePano;

namespace lumivaste
{

class ImageViewer;
class PanoViewerWidget;
class PropertyDockWidget;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The message form of every user message: a modal box without parent, Ok (and Cancel when
    // `question`); true for Ok.
    static bool message(const QString& title, const QString& text, bool question = false);
    // The progress form of every long operation: 400 x 50, range 0 to 100, shown at value 0 with
    // pending events processed once; application-modal without a parent.
    static std::unique_ptr<QProgressDialog> progressForm(QWidget* parent, const QString& title);

    // Inspection for tests and the start-up code.
    PropertyDockWidget* settingDock() const { return pDockWidget; }
    GalleryDockWidget* galleryDock() const { return pGalleryDock; }
    CPEditorPanel* editor() const { return pCPEditor; }
    ImageViewer* sourceViewer() const { return pImageViewer; }
    PanoViewerWidget* panoViewer() const { return pPanoViewer; }
    QTabWidget* tabs() const { return pTabWidget; }
    QAction* stitchAction() const { return pStitchAction; }
    QAction* syncAction() const { return pSyncAction; }
    QAction* updateAction() const { return pUpdateAction; }
    QMenu* fileMenu() const { return pFileMenu; }
    QMenu* helpMenu() const { return pHelpMenu; }
    PreViewPano* currentStitch() const { return pPreViewPano; }
    ConfTree& configuration() { return confTree; }
    const QString& languageName() const { return language; }
    QLocalSocket* sharedSocket() const { return socket; }

    // The camera number of each document image the current stitch rendered, in image-number order.
    const std::vector<int>& stitchCameras() const { return renderedCameras; }

    void loadImages(const QStringList& files, bool detect);
    void detectLens(OriginalImage* image);
    // Empties `folder` and, with `removeSelf`, removes it; links are removed, never followed.
    bool removeDir(const QString& folder, bool removeSelf);
    void removeTempFolder();

public slots:
    void newProject();
    void open();
    void save();
    void doStitch();
    void SyncParamSlot();
    // Takes the frame block as it is now; it is read into the project at once, or, while a load,
    // stitch, save or publication runs, when that has ended.
    void ProcessSharedParamSlot();
    void currentImageChanged(QString path);
    void currentIndexChanged(int index);
    void publish();
    void about();
    void lanDefault();
    void chinaAction();
    void englishAction();
    void checkUpadte();
    void updateAccepted();
    void Help();
    void Website();
    void on_http_done(bool error);
    void delSingleMatchPoint(int index);

private slots:
    // Counts the announcements on the local connection and reads one block for each.
    void readAnnouncements();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void customEvent(QEvent* event) override;

private:
    // Marks a long step (its progress form processes events) for its lifetime: frame blocks
    // received meanwhile are held and read, in the order they came, once no step runs.
    class LongStep
    {
    public:
        explicit LongStep(MainWindow& owner);
        ~LongStep();
        LongStep(const LongStep&) = delete;
        LongStep& operator=(const LongStep&) = delete;

    private:
        MainWindow& window;
    };
    // A frame block as taken when it was announced, or why it could not be taken.
    struct HeldBlock
    {
        QByteArray bytes;
        QString fault;
    };

    void readSettings();
    void writeSettings();
    void parseCommandLine();
    void initTempFolder();
    void createCentralWidget();
    void createSettingDock();
    void createGalleryDock();
    void createToolBar();
    void createMenus();
    void createConnections();
    void createStatusBar();
    void retranslateUi();
    void initSharedMode();
    void processHeldBlocks();
    void readFrameBlock(const HeldBlock& block);
    // Runs `stitch` in the progress form; a failure gives a Warning.
    void runStitch(PreViewPano* stitch, const std::vector<PhotoParam>* records);
    // The two ways of saving: an opened panorama scaled or converted, a stitched result rendered
    // from the current stitch's records. Each gives the failure's text, empty on success.
    QString saveOpenedPanorama(const QString& path, int type, int width, int height, QProgressDialog* progress);
    QString saveStitchedPanorama(const std::vector<PhotoParam>& records, const QString& path, int type, int width,
                                 int height, QProgressDialog* progress);
    // The records and points in camera order, for the video stitcher; false with a Warning shown
    // when there is nothing to send.
    bool editedFrameSet(std::vector<PhotoParam>& records, std::vector<ControlPoint>& points);
    // The Warning that the video stitcher closed the exchange, so nothing was sent.
    void tellSessionEnded();

    QSplashScreen* aboutSplash = nullptr;
    PropertyDockWidget* pDockWidget = nullptr;
    CPEditorPanel* pCPEditor = nullptr;
    ImageViewer* pImageViewer = nullptr;
    PanoViewerWidget* pPanoViewer = nullptr;
    QTabWidget* pTabWidget = nullptr;
    QWidget* pSourcePage = nullptr;
    QWidget* pMatchPage = nullptr;
    QWidget* pPanoPage = nullptr;
    QWidget* pCentralWidget = nullptr;
    GalleryDockWidget* pGalleryDock = nullptr;
    QAction* pStitchAction = nullptr;
    QAction* pSyncAction = nullptr;
    QAction* pHelpAction = nullptr;
    QAction* pExitAction = nullptr;
    QAction* pAboutAction = nullptr;
    QAction* pUpdateAction = nullptr;
    QAction* pWebsiteAction = nullptr;
    PreViewPano* pPreViewPano = nullptr;
    SavePano* pSavePano = nullptr;
    ConfTree confTree;
    QTranslator translator;
    QMenu* pFileMenu = nullptr;
    QMenu* pHelpMenu = nullptr;
    QString language;
    QCommandLineParser parser;
    QLocalSocket* socket = nullptr;
    QSharedMemory sharedMemory1;
    QSharedMemory sharedMemory2;

    // Camera numbers of the frames received from the video stitcher, kept with the image objects
    // so that they follow a photo through gallery moves.
    std::map<const OriginalImage*, int> cameraOfImage;
    std::vector<int> renderedCameras;
    qint64 announcementBytes = 0;
    std::deque<HeldBlock> heldBlocks;
    int longSteps = 0;
    bool readingBlock = false;
};

} // namespace lumivaste
