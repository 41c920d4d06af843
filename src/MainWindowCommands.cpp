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
#include "PhotoAdjustmentView.h"
#include "PublishDlg.h"
#include "RawImport.h"
#include "SavePanoDlg.h"
#include "SphereCube.h"
#include "UpdateDlg.h"
#include "WorkingFolders.h"

#include <opencv2/core.hpp>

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

#include <new>

namespace lumivaste
{

namespace
{

// newProject() passes this text to the file dialog and compares the filter the dialog reports with
// it. Both uses must stay the same constant, or chosen RAW files would go to loading without
// conversion.
const char* const rawFilter = "Camera Raw (*.NEF *.CRW *.CR2 *.dng * NEF *.CRW *.CR2 *.dng)";

// A tour name is one plain folder name: anything else would put the tour, and the removal of an
// existing one, somewhere else than inside the publish folder.
bool isPlainName(const QString& name)
{
    // With the publish folder "/a/tours", the name ".." would lead to "/a", and publish() would
    // remove that whole folder when overwriting. "." would do the same to the publish folder
    // itself. A name that merely contains dots, such as "a..b", is accepted.
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains(QChar(0));
}

// A panorama of the stitched result is rendered this much higher than the cube face it becomes.
constexpr double kCubeRenderRatio = 1.667;

// Converts a sphere into a cube strip or back into `target`. The converter writes into the
// working folder first, so that a failed conversion leaves an existing target as it was and is
// told apart from one that wrote its file.
QString convertPanorama(const QString& source, const QString& target, QObject* receiver, QProgressDialog* progress)
{
    // The text is joined without a separator, so workingFolder() has to end with one. The target's
    // suffix is kept: "/out/pano.jpg" is first written as "converted.jpg".
    const QString written = workingFolder() + "converted." + QFileInfo(target).suffix();
    // A file left by an earlier conversion would pass the isFile() check below and be taken for
    // the new result.
    QFile::remove(written);
    SphereCubeConverter converter(source, written, receiver, progress, 1);
    if (!converter.run() || !QFileInfo(written).isFile())
        return MainWindow::tr("The panorama could not be converted.");
    // QFile::rename() does not overwrite, so an existing target has to go first. This point is
    // reached only with a finished conversion in the working folder.
    QFile::remove(target);
    if (!QFile::rename(written, target))
    {
        QFile::remove(written);
        return MainWindow::tr("The panorama could not be written to %1.").arg(QDir::toNativeSeparators(target));
    }
    return QString();
}

} // namespace

// Lets the user choose photos, converts them first when the RAW filter was selected, and hands the
// list to loadImages() with lens detection on. A cancelled dialog gives an empty list, which
// loadImages() ignores, so the current project stays.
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
        // findExecutable() returns an empty string when the program is not on the PATH; the
        // importer then gets the bare name instead of an empty one.
        RawImporter importer(converter.isEmpty() ? QStringLiteral("dcraw") : converter);
        // The folders are made before the converter writes into rawFolder(). loadImages() empties
        // the working folder later but spares the RAW folder, so the converted files are still
        // there to be loaded.
        makeWorkingFolders();
        files = importer.convert(this, files, rawFolder());
    }
    // The list order is the order in which loadImages() adds the photos. The comparison goes
    // character by character over the full path: "img10.jpg" comes before "img2.jpg", and "B.jpg"
    // before "a.jpg".
    files.sort(Qt::CaseSensitive);
    loadImages(files, true);
}

// Replaces the project with one that holds a finished panorama and no photos. Nothing is changed
// until a file has been chosen, and only the first file of a multiple selection is used.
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
    // The document is shared, and reset() drops only this reference. clear() empties it for
    // whoever else still holds it.
    if (std::shared_ptr<TyxData>& old = projectDocument())
        old->clear();
    projectDocument().reset();
    pCPEditor->clear();
    delete pSavePano;
    pSavePano = nullptr;
    cameraOfImage.clear();
    auto document = std::make_shared<TyxData>();
    projectDocument() = document;
    // save() and publish() ask this object through isOpened() whether to work from the file itself
    // or from a stitch.
    document->resultPano = std::make_unique<PanoImage>(file.absoluteFilePath(), true);

    pImageViewer->setPixmap(QPixmap());
    pTabWidget->setCurrentIndex(2);
    QImage picture(file.absoluteFilePath());
    pPanoViewer->setImage(&picture);
    // Without photos there is nothing to stitch; loadImages() enables the action again.
    pStitchAction->setEnabled(false);
    pPanoViewer->setSwitchEnabled(true);
}

void MainWindow::save()
{
    // The dialog and the progress form run events, so frames may be announced meanwhile. Reading
    // them would replace the project and delete the stitch whose records are being saved; this
    // object holds them back until the method returns.
    const LongStep longStep(*this);
    const std::shared_ptr<TyxData> document = projectDocument();
    if (!document || !document->resultPano)
    {
        message(tr("Warning"), tr("There is no panorama to save: stitch the photos or open a panorama first."));
        return;
    }
    const bool opened = document->resultPano->isOpened();
    std::vector<PhotoParam> records;
    if (!opened && pPreViewPano)
        records = pPreViewPano->getRecords();
    // Rendering needs a record for each photo. With five photos and four records the save is
    // refused here, before the dialog opens.
    if (!opened && (records.empty() || records.size() < static_cast<size_t>(document->imagePaths().size())))
    {
        message(tr("Warning"), tr("The panorama has no stitch to render it from: stitch the photos again."));
        return;
    }

    // pSavePano stands for the last stitched result saved, and publish() takes its path and type
    // from there. It is dropped before a new save so that the two are not mixed up.
    delete pSavePano;
    pSavePano = nullptr;
    // The folder the dialog offers first; a Documents folder made after start-up lacks it.
    QDir().mkpath(SavePanoDlg::defaultFolder());
    SavePanoDlg dialog(&confTree.savePanoConf, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QString path;
    int type = 1, width = 0, height = 0, quality = 100, format = 0;
    dialog.getSaveParams(&path, &type, &width, &height, &quality, &format);
    confTree.savePanoConf = dialog.getSavePanoConf();

    std::unique_ptr<QProgressDialog> progress = progressForm(this, tr("Save Image ......"));
    QString failure;
    try
    {
        // Both ways report failure as a text and success as an empty one. The exceptions below are
        // turned into texts too, so a single path afterwards cleans up and warns.
        failure = opened ? saveOpenedPanorama(path, type, width, height, progress.get())
                         : saveStitchedPanorama(records, path, type, width, height, progress.get());
    }
    catch (const std::bad_alloc&)
    {
        failure = tr("The panorama could not be saved: not enough memory for %1 x %2.").arg(width).arg(height);
    }
    catch (const cv::Exception& error)
    {
        failure = tr("The panorama could not be saved: %1").arg(QString::fromStdString(error.what()));
    }
    if (!failure.isEmpty())
    {
        // After a failed save there must be no saved panorama for publish() to pick up.
        delete pSavePano;
        pSavePano = nullptr;
    }
    progress->setValue(100);
    // The form is destroyed before the warning appears, so the modal box does not compete with a
    // modal progress form.
    progress.reset();
    if (!failure.isEmpty())
    {
        qWarning().noquote() << failure;
        message(tr("Warning"), failure);
    }
}

QString MainWindow::saveOpenedPanorama(const QString& path, int type, int width, int height,
                                       QProgressDialog* progress)
{
    PanoImage* panorama = projectDocument()->resultPano.get();
    // A change between sphere and cube strip is made from the panorama's file, not from the
    // picture in memory.
    if (panorama->panoType() != type)
        return convertPanorama(panorama->path(), path, this, progress);
    const QImage* picture = panorama->image();
    if (!picture || picture->isNull())
        return tr("The panorama %1 cannot be read.").arg(QDir::toNativeSeparators(panorama->path()));
    // With an equal width the QImage copy shares its pixels and costs no memory. Otherwise the
    // picture is stretched to exactly width x height, whatever its proportions.
    const QImage written =
        picture->width() == width ? *picture : picture->scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (written.isNull())
        return tr("The panorama could not be saved: not enough memory for %1 x %2.").arg(width).arg(height);
    if (!written.save(path))
        return tr("The panorama could not be written to %1.").arg(QDir::toNativeSeparators(path));
    return QString();
}

QString MainWindow::saveStitchedPanorama(const std::vector<PhotoParam>& records, const QString& path, int type,
                                         int width, int height, QProgressDialog* progress)
{
    // A cube strip is converted from a sphere rendered into the working folder.
    QString renderPath = path;
    if (type == 2)
    {
        // The height asked for is that of a cube face, and the sphere gets twice its own height as
        // width. A face of 1000 gives int(1667.5) = 1667, hence a sphere of 3334 x 1667.
        height = int(height * kCubeRenderRatio + 0.5);
        width = 2 * height;
        makeWorkingFolders();
        renderPath = workingFolder() + "cube_source.png";
    }
    pSavePano = new SavePano(projectDocument(), records, renderPath, type, width, height, this);
    // For a cube strip the render path is only the intermediate picture, so the path the user
    // chose is passed on separately.
    pSavePano->outputPath = path;
    double yaw = 0, pitch = 0, roll = 0;
    // The saved picture takes the rotation the panorama view has at this moment, so it is turned
    // the way the user sees it.
    pPanoViewer->flatView()->getRotation(&yaw, &pitch, &roll);
    pSavePano->setRotation(yaw, pitch, roll);
    if (pSavePano->stitch(progress) != 0)
    {
        if (type == 2)
            QFile::remove(renderPath);
        return tr("The panorama could not be rendered into %1.").arg(QDir::toNativeSeparators(path));
    }
    if (type != 2)
        return QString();
    const QString failure = convertPanorama(renderPath, path, this, progress);
    // The intermediate sphere is removed whether or not the conversion worked.
    QFile::remove(renderPath);
    return failure;
}

void MainWindow::publish()
{
    const LongStep longStep(*this);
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

    // A reference into the configuration: what is set here, including the names put back after a
    // refusal below, is what the next call offers in the dialog.
    PublishConf& conf = confTree.publishConf;
    conf.PanoFileName = panorama;
    conf.PanoType = type;
    PublishDlg dialog(this);
    dialog.setPublishConf(conf);
    conf.FileSize = static_cast<double>(QFileInfo(panorama).size());
    if (dialog.exec() != QDialog::Accepted)
        return;
    conf = dialog.getPublishConf();
    // The dialog's answer has just replaced the whole structure, so the size is measured again for
    // the writer.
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
    // exists() follows links and is false for a link whose target is gone. The second test finds
    // such a link, which would otherwise stand in the way of the new tour folder.
    if (QFileInfo::exists(tour) || QFileInfo(tour).isSymLink())
    {
        if (!message(tr("Warning"),
                     tr("The publish project have been exist,Are you sure to overwrite it?") + "\n" +
                         QDir::toNativeSeparators(tour),
                     true))
            return;
        // For a link only the link itself is removed; the folder it points to keeps its contents.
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
    // The file browser opens the tour only when every requested tour was written.
    if (!missing.isEmpty())
        message(tr("Warning"), tr("These tours were not completely written: %1").arg(missing.join(", ")));
    else if (QFileInfo(tour).isDir())
        QDesktopServices::openUrl(QUrl::fromLocalFile(tour));
}

void MainWindow::checkUpadte()
{
    // The dialog deletes itself when it closes.
    auto* dialog = new UpdateDlg(this);
    connect(dialog, &QDialog::accepted, this, &MainWindow::updateAccepted);
    dialog->show();
}

} // namespace lumivaste
