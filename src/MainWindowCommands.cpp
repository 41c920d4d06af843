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
#include "RawImport.h"
#include "WorkingFolders.h"

#include <QAction>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QTabWidget>
#include <QUrl>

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
}

} // namespace lumivaste
