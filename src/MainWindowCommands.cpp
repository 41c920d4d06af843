// Starting a new project, opening a panorama, saving and publishing, and the update check:
// slots reached by name only (no menu or toolbar shows them).

#include "MainWindow.h"

#include "CPEditorPanel.h"
#include "GalleryDockWidget.h"
#include "Image.h"
#include "Pano.h"
#include "PanoViewerWidget.h"
#include "PhotoImageViewer.h"
#include "ProjectDocument.h"
#include "PubTour.h"
#include "PublishDlg.h"
#include "PhotoAdjustmentView.h"
#include "RawImport.h"
#include "SavePanoDlg.h"
#include "SphereCube.h"
#include "UpdateDlg.h"
#include "WorkingFolders.h"

#include <QAction>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QTabWidget>
#include <QUrl>

#include <opencv2/core.hpp>

#include <new>

namespace lumivaste
{

namespace
{

const char* const rawFilter = "Camera Raw (*.NEF *.CRW *.CR2 *.dng * NEF *.CRW *.CR2 *.dng)";

// A tour name is one plain folder name: anything else would put the tour, and the removal of an
// existing one, somewhere else than inside the publish folder.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains(QChar(0));
}

} // namespace

void MainWindow::newProject()
{
    pPanoViewer->setSwitchEnabled(false);
    QString selectedFilter;
    QStringList files = QFileDialog::getOpenFileNames(
        this, tr("Loading Image"), confTree.openConf.ImgsDir,
        QString("Images (*.jpeg *.jpg *.png *.tiff *.tif  *bmp);;") + rawFilter, &selectedFilter);
    qDebug() << selectedFilter;
    if (selectedFilter == rawFilter && !files.isEmpty())
    {
        // Debian's dcraw, found on the PATH.
        const QString converter = QStandardPaths::findExecutable("dcraw");
        RawImporter importer(converter.isEmpty() ? QStringLiteral("dcraw") : converter);
        makeWorkingFolders();
        files = importer.convert(this, files, rawFolder());
    }
    files.sort(Qt::CaseSensitive);
    loadImages(files, true);
}

void MainWindow::open()
{
    const QStringList files = QFileDialog::getOpenFileNames(this, tr("Loading Panorama Image"),
                                                            confTree.openConf.PanosDir,
                                                            "Images (*.jpeg *.jpg *.png *.tiff *.gif *bmp)");
    if (files.isEmpty())
        return;
    const QFileInfo file(files.first());
    pGalleryDock->clear();
    confTree.openConf.PanosDir = file.absolutePath();
    if (std::shared_ptr<TyxData>& old = projectDocument())
        old->clear();
    projectDocument().reset();
    pCPEditor->clear();
    delete pSavePano;
    pSavePano = nullptr;
    cameraOfImage.clear();
    auto document = std::make_shared<TyxData>();
    projectDocument() = document;
    document->resultPano = std::make_unique<PanoImage>(file.absoluteFilePath(), true);

    pImageViewer->setPixmap(QPixmap());
    pTabWidget->setCurrentIndex(2);
    QImage picture(file.absoluteFilePath());
    pPanoViewer->setImage(&picture);
    pStitchAction->setEnabled(false);
    pPanoViewer->setSwitchEnabled(true);
}

void MainWindow::save()
{
    delete pSavePano;
    pSavePano = nullptr;
    const std::shared_ptr<TyxData> document = projectDocument();
    const bool opened = document && document->resultPano && document->resultPano->isOpened();
    if (!document || !document->resultPano || (!opened && (!pPreViewPano || pPreViewPano->getRecords().empty())))
    {
        message(tr("Warning"), tr("There is no panorama to save: stitch the photos or open a panorama first."));
        return;
    }
    SavePanoDlg dialog(&confTree.savePanoConf, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QString path;
    int type = 1, width = 0, height = 0, quality = 100, format = 0;
    dialog.getSaveParams(&path, &type, &width, &height, &quality, &format);
    confTree.savePanoConf = dialog.getSavePanoConf();

    std::unique_ptr<QProgressDialog> progress = progressForm(this, tr("Save Image ......"));
    // The default folder <Documents>/output may not exist yet on a first run.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    bool written = false;
    try
    {
        written = opened ? saveOpened(*document->resultPano, path, type, width, height, progress.get())
                         : saveStitched(document, path, type, width, height, progress.get());
    }
    catch (const cv::Exception& error)
    {
        qWarning().noquote() << "Saving the panorama failed:" << error.what();
    }
    catch (const std::bad_alloc&)
    {
        qWarning().noquote() << "Saving the panorama failed: not enough memory";
    }
    const bool cancelled = progress->wasCanceled();
    progress->setValue(100);
    progress.reset();
    if (!written && !cancelled)
        message(tr("Warning"), tr("The panorama could not be saved to %1.").arg(QDir::toNativeSeparators(path)));
}

bool MainWindow::saveOpened(PanoImage& panorama, const QString& path, int type, int width, int height,
                            QProgressDialog* progress)
{
    if (type != panorama.panoType())
    {
        SphereCubeConverter(panorama.path(), path, this, progress, 1).run();
        return QFileInfo(path).size() > 0;
    }
    const QImage* picture = panorama.image();
    if (!picture || picture->isNull())
        return false;
    if (picture->width() == width)
        return picture->save(path);
    return picture->scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(path);
}

bool MainWindow::saveStitched(const std::shared_ptr<TyxData>& document, const QString& path, int type, int width,
                              int height, QProgressDialog* progress)
{
    // A cube strip is converted from a sphere rendered first, whose height makes the chosen face.
    QString target = path;
    if (type == 2)
    {
        height = static_cast<int>(height * 1.667 + 0.5);
        width = height * 2;
        makeWorkingFolders();
        target = panoFolder() + "save-sphere.png";
        QFile::remove(target);
    }
    pSavePano = new SavePano(document, pPreViewPano->getRecords(), target, type, width, height, this);
    pSavePano->outputPath = path;
    double yaw = 0, pitch = 0, roll = 0;
    pPanoViewer->flatView()->getRotation(&yaw, &pitch, &roll);
    pSavePano->setRotation(yaw, pitch, roll);
    if (pSavePano->stitch(progress) != 0)
        return false;
    if (type != 2)
        return QFileInfo(path).size() > 0;
    SphereCubeConverter(target, path, this, progress, 1).run();
    QFile::remove(target);
    return QFileInfo(path).size() > 0;
}

void MainWindow::publish()
{
    const std::shared_ptr<TyxData> document = projectDocument();
    if (!document || !document->resultPano)
    {
        message(tr("Warning"), tr("There is no panorama to publish: stitch the photos or open a panorama first."));
        return;
    }
    QString panorama;
    int type = 1;
    if (document->resultPano->isOpened())
    {
        panorama = document->resultPano->path();
        type = document->resultPano->panoType();
    }
    else if (!pSavePano)
    {
        message(tr("Warning"), tr("Panorama image has not been saved,you need save the panorama before you publish ."));
        return;
    }
    else
    {
        panorama = pSavePano->getPath();
        type = pSavePano->saveType;
    }

    PublishConf& conf = confTree.publishConf;
    conf.PanoFileName = panorama;
    conf.PanoType = type;
    PublishDlg dialog(this);
    dialog.setPublishConf(conf);
    conf.FileSize = static_cast<double>(QFileInfo(panorama).size());
    if (dialog.exec() != QDialog::Accepted)
        return;
    conf = dialog.getPublishConf();
    conf.FileSize = static_cast<double>(QFileInfo(panorama).size());
    if (conf.PublishName.isEmpty())
    {
        message(tr("Warning"), tr("Panorama File Name can not be empty ."));
        conf.PublishName = "pano";
        return;
    }
    if (conf.PublishDir.isEmpty())
    {
        message(tr("Warning"), tr("Panorama Publish Path can not be empty ."));
        conf.PublishDir = outputFolderWithSeparator();
        return;
    }
    if (!isPlainName(conf.PublishName))
    {
        message(tr("Warning"), tr("The tour name must be a plain folder name, without \"/\", and not \".\" or \"..\"."));
        return;
    }
    const QString tour = QDir(conf.PublishDir).absoluteFilePath(conf.PublishName);
    if (QFileInfo::exists(tour) || QFileInfo(tour).isSymLink())
    {
        if (!message(tr("Warning"),
                     tr("The publish project have been exist,Are you sure to overwrite it?") + "\n" +
                         QDir::toNativeSeparators(tour),
                     true))
            return;
        if (QFileInfo(tour).isSymLink())
            QFile::remove(tour);
        else
            removeDir(tour, true);
    }
    std::unique_ptr<QProgressDialog> progress = progressForm(this, tr("Publish Panorama ......"));
    CPubTour writer(conf, progress.get());
    const QStringList missing = writer.publish();
    progress->setValue(100);
    progress.reset();
    qDebug() << tour;
    if (!missing.isEmpty())
        message(tr("Warning"), tr("These tours were not completely written: %1").arg(missing.join(", ")));
    QDesktopServices::openUrl(QUrl::fromLocalFile(tour));
}

void MainWindow::checkUpadte()
{
    // Shown without blocking; each dialog goes when it is closed.
    auto* dialog = new UpdateDlg(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, &MainWindow::updateAccepted);
    dialog->show();
}

} // namespace lumivaste
