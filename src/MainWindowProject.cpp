// Loading photos into a new project, the preview stitch, the events the window receives,
// closing, and the small slots of the pages.

#include "MainWindow.h"

#include "CPEditorPanel.h"
#include "CameraLenDB.h"
#include "CustomEvents.h"
#include "GalleryDockWidget.h"
#include "ImageCache.h"
#include "ImageHelpers.h"
#include "LensAutoDetect.h"
#include "LensCircleDetector.h"
#include "LensProWidget.h"
#include "MatchPointProWidget.h"
#include "Pano.h"
#include "PanoViewerWidget.h"
#include "PhotoImageViewer.h"
#include "ProjectDocument.h"
#include "PropertyDockWidget.h"
#include "RawImport.h"
#include "WorkingFolders.h"

#include <opencv2/core.hpp>

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QListView>
#include <QLocalSocket>
#include <QProgressDialog>
#include <QTabWidget>

#include <new>

namespace lumivaste
{

namespace
{

// Empties the working folder but for its RAW conversions, which a new project converts there
// before loading them.
void emptyWorkingFolder()
{
    // Runs from loadImages() after the old project and the image cache have been cleared.
    const QDir folder(workingFolder());
    if (!folder.exists())
        return;
    // Brought to the same absolute form as the entries below, without a trailing separator,
    // because the two are compared as plain text.
    const QString raw = QDir(rawFolder()).absolutePath();
    // Hidden and System bring in dot files and broken links, which a plain listing would leave
    // behind.
    for (const QFileInfo& entry : folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                       QDir::NoDotAndDotDot))
    {
        if (entry.absoluteFilePath() == raw)
            continue;
        // isDir() is also true for a link to a folder. Such a link goes to the other branch, where
        // the link is deleted and not the contents of its target.
        if (entry.isDir() && !entry.isSymLink())
            imagehelpers::removeDir(entry.absoluteFilePath(), true);
        else
            QFile::remove(entry.absoluteFilePath());
    }
    makeWorkingFolders();
}

} // namespace

// The caller owns the form and closes it by resetting the pointer. Since the form is modal, each
// setValue() of a running step also processes events, which is why the long operations here hold a
// LongStep.
std::unique_ptr<QProgressDialog> MainWindow::progressForm(QWidget* parent, const QString& title)
{
    auto dialog = std::make_unique<QProgressDialog>(parent);
    dialog->setMinimumSize(400, 50);
    dialog->resize(400, 50);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setWindowTitle(title);
    dialog->setRange(0, 100);
    // Without this, QProgressDialog waits for its default delay before it appears.
    dialog->setMinimumDuration(0);
    dialog->setStyleSheet("background:rgb(110,110,110)");
    dialog->show();
    dialog->setValue(0);
    // Gives the form a chance to be painted before the caller's work keeps the GUI thread busy.
    QCoreApplication::processEvents();
    return dialog;
}

// Replaces the project with the given photos: it clears the old state, loads and adds each
// picture, fills the gallery and the editor, and sets the lens. An empty list changes nothing.
void MainWindow::loadImages(const QStringList& files, bool detect)
{
    if (files.isEmpty())
        return;
    const LongStep longStep(*this);
    std::unique_ptr<QProgressDialog> dialog = progressForm(nullptr, tr("Loading Image"));
    pCPEditor->clear();
    confTree.openConf.ImgsDir =
        QString::fromLocal8Bit(QFileInfo(files.first()).absolutePath().toLocal8Bit());

    if (std::shared_ptr<TyxData>& old = projectDocument())
        old->clear();
    projectDocument().reset();
    ImageCache::instance()->clear();
    emptyWorkingFolder();
    // RAW conversions last as long as their photos are in the project.
    removeRawConversions(rawFolder(), files);
    delete pSavePano;
    pSavePano = nullptr;
    // The keys are addresses of the old project's images. A new image could be given the same
    // address and would then inherit a camera number that is not its own.
    cameraOfImage.clear();
    renderedCameras.clear();

    auto document = std::make_shared<TyxData>();
    projectDocument() = document;
    QStringList unreadable;
    // Loading takes the first 60 of the form's 100 steps and the gallery gets the form for the
    // rest. With 8 files a step is 7.5, so the form shows int(22.5) = 22 after the third.
    const float step = 60.0f / files.size();
    for (int i = 0; i < files.size(); ++i)
    {
        auto image = std::make_unique<OriginalImage>();
        image->setPath(files[i]);
        // A picture that fails is only noted, and the others still load; the list is shown once at
        // the end.
        if (!image->load() || !image->image() || image->image()->isNull())
            unreadable << QDir::toNativeSeparators(files[i]);
        else if (document->addImage(image.get()))
        {
            // The document owns an image it has accepted. One it refuses stays with the
            // unique_ptr, is deleted at the end of this round and gets no editor page.
            image.release();
            pCPEditor->addImagePage(QFileInfo(files[i]).fileName());
        }
        dialog->setValue(static_cast<int>((i + 1) * step));
    }
    if (pGalleryDock)
        pGalleryDock->loadImages(document->imagePaths(), dialog.get());
    // This gives the photos a common lens to start with. Detection below replaces it for all of
    // them; readFrameBlock() passes false for `detect` and sets the lens from its records
    // afterwards.
    for (const QString& path : document->imagePaths())
        document->copyLensFromFirst(document->image(path));

    OriginalImage* first = document->firstImage();
    if (first && detect)
        detectLens(first);
    // The first photo decides for the whole gallery: 4000 x 3000 gives 120 x 90 icons, while a
    // square one counts as upright. Without any photo the landscape size is used.
    const bool landscape = !first || first->width() > first->height();
    pGalleryDock->listView()->setIconSize(landscape ? QSize(120, 90) : QSize(90, 120));
    pGalleryDock->listView()->setCurrentIndex(QModelIndex());

    pImageViewer->setPixmap(first ? QPixmap::fromImage(*first->image()) : QPixmap());
    pCPEditor->showFirstPair();
    pTabWidget->setCurrentIndex(0);
    pStitchAction->setEnabled(true);
    dialog->setValue(100);
    dialog.reset();
    if (!unreadable.isEmpty())
        message(tr("Warning"), tr("These pictures cannot be read and were not added:\n%1").arg(unreadable.join('\n')));
}

// Detects the lens from one photo and applies it to the whole project, then shows the same values
// in the lens page and the source viewer. It does nothing without a project or a loaded picture.
void MainWindow::detectLens(OriginalImage* image)
{
    const std::shared_ptr<TyxData>& document = projectDocument();
    const QImage* picture = image ? image->image() : nullptr;
    if (!document || !picture)
        return;
    LensAutoDetect detector(cameraListPath());
    // The detector is told width and height but no line length, so the rows must follow each other
    // without padding. QImage aligns its lines to 4 bytes: 5 pixels of 3 bytes take 16 bytes
    // there, not 15.
    const std::vector<unsigned char> pixels = packRgb888Rows(*picture);
    int type = 0;
    double hfov = 0, vfov = 0;
    LensCircleRecord circle;
    detector.detect(pixels.data(), image->exifData(), picture->width(), picture->height(), false, &type, &hfov, &vfov,
                    &circle);
    document->setAllLens(hfov, vfov, type, circle, detector.centre(), detector.radius());
    pDockWidget->lensPage()->setLensParams(detector.centre(), static_cast<float>(detector.radius()),
                                           static_cast<float>(hfov), type);
    pImageViewer->lensTypeChanged(static_cast<float>(hfov), type);
}

void MainWindow::doStitch()
{
    const std::shared_ptr<TyxData> document = projectDocument();
    if (document && !document->isSameSize())
    {
        message(tr("Warning"), tr("Sorry,The Brightweave need two images at least"));
        return;
    }
    if (!document)
        return;
    document->imagesChanged = false;
    // runStitch() takes over the new object. Without records setParams() is not called.
    runStitch(new PreViewPano(document, this), nullptr);
}

// Takes ownership of `stitch` and keeps it as the current one, even after a failure, until the
// next stitch replaces it. save() and editedFrameSet() read its records later.
void MainWindow::runStitch(PreViewPano* stitch, const std::vector<PhotoParam>* records)
{
    const LongStep longStep(*this);
    delete pPreViewPano;
    pPreViewPano = stitch;
    renderedCameras.clear();
    if (const std::shared_ptr<TyxData>& document = projectDocument())
        for (const QString& path : document->imagePaths())
        {
            // The numbers are noted now because the gallery order may change after the stitch.
            // Photos of cameras 2, 0 and 1 give {2, 0, 1}; a photo that did not come from the
            // video stitcher gives -1.
            const auto found = cameraOfImage.find(document->image(path));
            renderedCameras.push_back(found == cameraOfImage.end() ? -1 : found->second);
        }

    std::unique_ptr<QProgressDialog> dialog = progressForm(this, tr("Stitching Image ......"));
    QString failure;
    try
    {
        if (records)
            stitch->setParams(*records);
        if (stitch->stitch(dialog.get()) != 0)
            failure = tr("The panorama could not be stitched.");
    }
    catch (const cv::Exception& error)
    {
        failure = tr("The panorama could not be stitched: %1").arg(QString::fromStdString(error.what()));
    }
    catch (const std::bad_alloc&)
    {
        failure = tr("The panorama could not be stitched: not enough memory.");
    }
    catch (const std::exception& error)
    {
        // This handler has to come last: cv::Exception and std::bad_alloc also derive from
        // std::exception and would end up here.
        failure = tr("The panorama could not be stitched: %1").arg(QString::fromLocal8Bit(error.what()));
    }
    // Asked before setValue(100), because reaching the maximum resets the form and with it the
    // cancelled state.
    if (dialog->wasCanceled() && !failure.isEmpty())
        failure.clear(); // the user stopped it
    dialog->setValue(100);
    dialog.reset();
    if (!failure.isEmpty())
    {
        qWarning().noquote() << failure;
        message(tr("Warning"), failure);
    }
}

void MainWindow::customEvent(QEvent* event)
{
    const std::shared_ptr<TyxData> document = projectDocument();
    switch (static_cast<int>(event->type()))
    {
    case prePanoCompleteEvent::eventType:
        // The event is handled later than it was sent, so the project may have no result by then;
        // the viewer is then given a null picture.
        pPanoViewer->setImage(document && document->resultPano ? document->resultPano->image() : nullptr);
        pTabWidget->setCurrentIndex(2);
        if (pPreViewPano && !pPreViewPano->getGroups().empty())
        {
            const PanoOptimizer* model = pPreViewPano->getModel();
            pDockWidget->matchPointPage()->showOptimizerResult(pPreViewPano->getGroups(), model->maxError,
                                                               model->minError, model->meanError);
        }
        pPanoViewer->setSwitchEnabled(true);
        break;
    case DelImageEvent::eventType:
    {
        const QString name = static_cast<DelImageEvent*>(event)->path;
        qDebug() << name;
        // A RAW conversion goes with its photo.
        const QString conversion = QDir(rawFolder()).filePath(name);
        // The conversion is deleted only once the document no longer has the photo.
        // removeRawConversions() is given the paths still in use, so those of the remaining photos
        // stay.
        if (!name.isEmpty() && QFileInfo::exists(conversion) && document && !document->image(conversion))
        {
            QStringList kept;
            for (const QString& path : document->imagePaths())
                kept << path;
            removeRawConversions(rawFolder(), kept);
        }
        pCPEditor->removeImagePage(name);
        qDebug() << "remove page";
        if (document && document->imagePaths().isEmpty())
        {
            qDebug() << "clear ";
            pCPEditor->clear();
            pImageViewer->setPixmap(QPixmap());
        }
        break;
    }
    case AddImageEvent::eventType:
        pCPEditor->addImagePage(static_cast<AddImageEvent*>(event)->path);
        break;
    default:
        break;
    }
}

// Nothing is released before the user has agreed, so after a Cancel the window goes on with its
// connection, cache and working folder intact.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!message(tr("Warning"), tr("Are you sure quit?"), true))
    {
        event->ignore();
        return;
    }
    if (socket)
    {
        if (socket->state() == QLocalSocket::ConnectedState)
            socket->disconnectFromServer();
        delete socket;
        // SyncParamSlot() tests this pointer, so it must not be left pointing to the deleted
        // socket.
        socket = nullptr;
    }
    ImageCache::instance();
    ImageCache::destroyInstance();
    removeTempFolder();
    event->accept();
}

bool MainWindow::removeDir(const QString& folder, bool removeSelf)
{
    return imagehelpers::removeDir(folder, removeSelf);
}

void MainWindow::removeTempFolder()
{
    if (QDir(workingFolder()).exists())
        removeDir(workingFolder(), true);
}

void MainWindow::currentImageChanged(QString path)
{
    qDebug() << "currentImageChanged";
    if (path.isEmpty())
    {
        pImageViewer->setPixmap(QPixmap());
        return;
    }
    // With a project the picture comes from the document's loaded data, and a path it has no
    // picture for empties the viewer. Only without a project is the file read from disk.
    if (const std::shared_ptr<TyxData> document = projectDocument())
    {
        const QImage* picture = document->imageData(path);
        pImageViewer->setPixmap(picture ? QPixmap::fromImage(*picture) : QPixmap());
        return;
    }
    pImageViewer->setPixmap(QPixmap(path));
}

void MainWindow::currentIndexChanged(int index)
{
    // The gallery belongs to the source page, index 0; the setting dock follows with the page of
    // the same number.
    pGalleryDock->setVisible(index == 0);
    pDockWidget->setPage(index);
    // Points may have changed while another page was shown, so the editor reads them again on each
    // switch to the match page.
    if (index == 1 && projectDocument())
        pCPEditor->updatePoints();
}

void MainWindow::delSingleMatchPoint(int index)
{
    pCPEditor->leftPointDelEvent(index);
}

} // namespace lumivaste
