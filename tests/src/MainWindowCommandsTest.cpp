// The photo stitcher's commands reached by name (new project, open, save, publish) and the update
// check, in the main window under a private X server. Their dialogs are answered as a user would.

#include "WindowFixtures.h"

#include "ControlPointFixture.h"
#include "GalleryDockWidget.h"
#include "ImageTypeDlg.h"
#include "LensTestSupport.h"
#include "Pano.h"
#include "PanoViewerWidget.h"
#include "PhotoAdjustmentView.h"
#include "RawImport.h"
#include "SavePanoDlg.h"
#include "SyntheticRig.h"
#include "UpdateDlg.h"
#include "WorkingFolders.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>

#include <unistd.h>

using namespace lumivaste;

namespace
{

// An answer waited for: what happened, and a way to stop waiting when the dialog may not come.
struct PendingAnswer
{
    testenv::DialogAnswer answer;
    bool cancelled = false;
};

// Waits for the next modal widget of type T, lets `fill` fill it in and then clicks its button
// `button`.
template <typename T>
std::shared_ptr<PendingAnswer> answerNext(std::function<void(T&)> fill, const QString& button, int timeoutMs = 30000)
{
    auto pending = std::make_shared<PendingAnswer>();
    auto* timer = new QTimer(qApp);
    auto* elapsed = new QElapsedTimer;
    elapsed->start();
    QObject::connect(timer, &QTimer::timeout, [=] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog && !pending->cancelled && elapsed->elapsed() < timeoutMs)
            return;
        timer->stop();
        timer->deleteLater();
        delete elapsed;
        testenv::DialogAnswer& result = pending->answer;
        if (!dialog)
        {
            result.error = "no such dialog appeared";
            return;
        }
        result.title = dialog->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(dialog))
            result.text = box->text();
        if (fill)
            fill(*dialog);
        for (QPushButton* candidate : dialog->template findChildren<QPushButton*>())
            if (candidate->text().remove('&') == button)
            {
                result.answered = true;
                candidate->click();
                return;
            }
        result.error = "no button " + button;
        dialog->reject();
    });
    timer->start(10);
    return pending;
}

// Format list entries of the save dialog.
constexpr int kPng = 1;

QLineEdit* saveBox(SavePanoDlg& dialog, const char* name)
{
    return dialog.findChild<QLineEdit*>(name);
}

// A picture's pixels as an RGB matrix of its own.
cv::Mat rgbOf(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    return cv::Mat(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                   static_cast<size_t>(rgb.bytesPerLine())).clone();
}

// PSNR of `a` against `b` where both hold picture (not black).
double coveredPsnr(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat greyA, greyB;
    cv::cvtColor(a, greyA, cv::COLOR_RGB2GRAY);
    cv::cvtColor(b, greyB, cv::COLOR_RGB2GRAY);
    const cv::Mat covered = (greyA > 0) & (greyB > 0);
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    difference.convertTo(difference, CV_64FC3);
    difference = difference.mul(difference);
    const double count = cv::countNonZero(covered) * 3.0;
    const cv::Scalar sum = cv::sum(difference.setTo(cv::Scalar::all(0), ~covered));
    const double mse = (sum[0] + sum[1] + sum[2]) / std::max(count, 1.0);
    return 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-10));
}

// Mean colour of the 7 x 7 block around (x, y).
cv::Scalar blockMean(const cv::Mat& picture, int x, int y)
{
    return cv::mean(picture(cv::Rect(x - 3, y - 3, 7, 7)));
}

// Six photos of the scene through an 80-degree lens, 60 degrees apart, loaded with true control
// points between neighbours (directions spread evenly over the sphere), then "Pano Stitch".
void stitchSixPhotos(MainWindow& w, const QString& folder)
{
    QStringList files;
    std::vector<PhotoParam> cameras;
    for (int k = 0; k < 6; ++k)
    {
        cameras.push_back(synth::cameraParam(0, 80, 60.0 * k, 0, 0));
        files << writePhoto(QString("%1/p%2.jpg").arg(folder).arg(k), 400, 300, 60.0 * k);
    }
    w.loadImages(files, false);
    std::shared_ptr<TyxData> document = projectDocument();
    ASSERT_TRUE(document);
    document->setAllHfov(80);
    const int directions = 6000;
    for (int k = 0; k < 6; ++k)
    {
        const int next = (k + 1) % 6;
        int added = 0;
        for (int i = 0; i < directions && added < 12; i += 7)
        {
            // Fibonacci lattice: even spread, no randomness.
            const double z = 1 - 2 * (i + 0.5) / directions;
            const double angle = i * 2.39996322972865332;
            const cv::Vec3d dir(std::sqrt(1 - z * z) * std::cos(angle), std::sqrt(1 - z * z) * std::sin(angle), z);
            double x1, y1, x2, y2;
            if (!synth::projectToCamera(cameras[k], 400, 300, dir, x1, y1) ||
                !synth::projectToCamera(cameras[next], 400, 300, dir, x2, y2))
                continue;
            if (x1 < 2 || y1 < 2 || x1 > 397 || y1 > 297 || x2 < 2 || y2 < 2 || x2 > 397 || y2 > 297)
                continue;
            document->addControlPoint(testcp::controlPoint(k, next, x1, y1, x2, y2));
            ++added;
        }
        ASSERT_GE(added, 6) << k;
    }
    w.doStitch();
    QCoreApplication::sendPostedEvents(&w);
    ASSERT_TRUE(document->resultPano);
    ASSERT_NE(w.currentStitch(), nullptr);
    ASSERT_EQ(w.currentStitch()->getRecords().size(), 6u);
}

class CommandsTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        output = documentsPath() + "/output";
    }

    // Opens `file` through the open command's file dialog.
    void openPanorama(MainWindow& w, const QString& file)
    {
        auto chosen = testenv::answerNextFileDialog(file);
        ASSERT_TRUE(QMetaObject::invokeMethod(&w, "open"));
        ASSERT_TRUE(chosen->answered) << chosen->error.toStdString();
    }

    // Runs the save command, the dialog filled in by `answer`; the warning shown, if any.
    QString save(MainWindow& w, std::function<void(SavePanoDlg&)> fill)
    {
        auto dialog = answerNext<SavePanoDlg>(std::move(fill), "OK");
        auto warning = answerNext<QMessageBox>(nullptr, "OK", 600000);
        EXPECT_TRUE(QMetaObject::invokeMethod(&w, "save"));
        EXPECT_TRUE(dialog->answer.answered) << dialog->answer.error.toStdString();
        warning->cancelled = true;
        processEventsFor(30);
        return warning->answer.answered ? warning->answer.text : QString();
    }

    // The message that `slot` shows at once, without any dialog before it.
    QString warningOf(MainWindow& w, const char* slot)
    {
        auto warning = answerNextMessage("OK", 5000);
        EXPECT_TRUE(QMetaObject::invokeMethod(&w, slot));
        EXPECT_TRUE(warning->answered) << slot << ": " << warning->error.toStdString();
        EXPECT_EQ(warning->title, "Warning") << slot;
        return warning->text;
    }

    QString output;
};

TEST_F(CommandsTest, AnOpenedPanoramaIsSavedAsItIsScaledOrAsACubeStrip)
{
    MainWindow& w = makeWindow();
    const QString source = photos + "/opened.png";
    ASSERT_TRUE(cv::imwrite(source.toStdString(), synth::renderEquirect(2048, 1024, 0.0, 1)));
    openPanorama(w, source);
    const QString target = output + "/pano.png";
    const SavePanoConf before = w.configuration().savePanoConf;

    // Its own size: the same pixels; the size boxes cannot be changed.
    bool boxesDisabled = false;
    EXPECT_EQ(save(w,
                   [&](SavePanoDlg& d) {
                       boxesDisabled = !saveBox(d, "mHeightValue")->isEnabled() && !saveBox(d, "mWidthValue")->isEnabled();
                       d.ImageFormatIndexChanged(kPng);
                   }),
              QString());
    EXPECT_TRUE(boxesDisabled);
    EXPECT_TRUE(samePixels(QImage(target), QImage(source)));
    EXPECT_EQ(w.configuration().savePanoConf.SaveWidth, before.SaveWidth);
    EXPECT_EQ(w.configuration().savePanoConf.PanoFn, before.PanoFn);

    // Another height: scaled to twice it.
    EXPECT_EQ(save(w,
                   [](SavePanoDlg& d) {
                       d.ImageFormatIndexChanged(kPng);
                       d.heightChanging("1500");
                   }),
              QString());
    EXPECT_EQ(QImage(target).size(), QSize(3000, 1500));

    // As a cube: a strip of six faces, each about 0.6 of the sphere's height.
    EXPECT_EQ(save(w,
                   [](SavePanoDlg& d) {
                       d.ImageFormatIndexChanged(kPng);
                       d.panoTypeIndexChanged(1);
                   }),
              QString());
    EXPECT_EQ(QImage(target).size(), QSize(3684, 614));
    EXPECT_FALSE(QFileInfo::exists(workingFolder() + "converted.png"));
}

TEST_F(CommandsTest, SaveAndPublishWarnWithoutAPanoramaOrAStitchAndAFailedWriteIsReported)
{
    MainWindow& w = makeWindow();
    // No document.
    EXPECT_TRUE(warningOf(w, "save").startsWith("There is no panorama to save"));
    EXPECT_TRUE(warningOf(w, "publish").startsWith("There is no panorama to publish"));

    // Photos but no result.
    w.loadImages({photo("a.jpg", -20), photo("b.jpg", 20)}, false);
    EXPECT_TRUE(warningOf(w, "save").startsWith("There is no panorama to save"));
    EXPECT_TRUE(warningOf(w, "publish").startsWith("There is no panorama to publish"));

    // A stitched result without the stitch it came from.
    projectDocument()->resultPano = std::make_unique<PanoImage>(QImage(64, 32, QImage::Format_RGB888), false);
    EXPECT_TRUE(warningOf(w, "save").startsWith("The panorama has no stitch to render it from"));
    EXPECT_EQ(warningOf(w, "publish"),
              "Panorama image has not been saved,you need save the panorama before you publish .");

    // A folder that cannot be written: read-only (which root may still write), or a file.
    const QString source = photos + "/opened.png";
    ASSERT_TRUE(cv::imwrite(source.toStdString(), synth::renderEquirect(256, 128, 0.0, 1)));
    openPanorama(w, source);
    const QString locked = photos + "/locked";
    ASSERT_TRUE(QDir().mkpath(locked));
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    const bool lockedHolds = QFileInfo(locked).isWritable() == false && geteuid() != 0;
    const QString notAFolder = photos + "/file";
    testenv::writeFile(notAFolder.toStdString(), "a file");
    for (const QString& folder : {locked, notAFolder})
        for (int type : {0, 1})
        {
            if (folder == locked && !lockedHolds)
                continue;
            SCOPED_TRACE(folder.toStdString() + " type " + std::to_string(type));
            const QString warning = save(w, [&](SavePanoDlg& d) {
                saveBox(d, "mFilePathValue")->setText(folder);
                d.filePathChanged();
                d.panoTypeIndexChanged(type);
            });
            EXPECT_TRUE(warning.startsWith("The panorama could not be written to")) << warning.toStdString();
            EXPECT_TRUE(QDir(locked).isEmpty());
            EXPECT_EQ(testenv::readFile(notAFolder.toStdString()), "a file");
        }
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(CommandsTest, AStitchedResultIsRenderedTurnedAsSphereOrConvertedToACubeStrip)
{
    // The blend does not matter here; the cheapest keeps the large renders quick.
    const BlendParam standardBlend = PreViewPano::blendParam;
    struct Restore
    {
        const BlendParam blend;
        ~Restore() { PreViewPano::blendParam = blend; }
    } restore{standardBlend};
    PreViewPano::blendParam.seamMode = BlendParam::SeamSplit;
    PreViewPano::blendParam.blendMode = BlendParam::BlendPaste;

    MainWindow& w = makeWindow();
    stitchSixPhotos(w, photos);
    ASSERT_FALSE(HasFatalFailure());
    const cv::Mat preview = rgbOf(*projectDocument()->resultPano->image());
    ASSERT_EQ(preview.size(), cv::Size(2048, 1024));

    // Turn the view: a drag across an eighth of the flat view and a little down.
    AdjustmentView* view = w.panoViewer()->flatView();
    ASSERT_TRUE(view->isVisible());
    const QPoint from(view->width() / 2, view->height() / 2);
    const QPoint to = from + QPoint(view->width() / 8, view->height() / 12);
    pressLeft(view, from);
    dragLeft(view, (from + to) / 2);
    dragLeft(view, to);
    releaseLeft(view, to);
    double yaw = 0, pitch = 0, roll = 0;
    view->getRotation(&yaw, &pitch, &roll);
    ASSERT_GT(std::abs(yaw), 0.3);
    const cv::Mat turned = rgbOf(view->turnedImage(*projectDocument()->resultPano->image()));

    // As a sphere 3000 wide: the preview's view, turned, at the chosen size.
    const auto sphereAt = [&](const QString& name, const QString& height) {
        return save(w, [=](SavePanoDlg& d) {
            d.panoTypeIndexChanged(0);
            d.ImageFormatIndexChanged(kPng);
            saveBox(d, "mFileNameValue")->setText(name);
            d.FileNameValue();
            d.heightChanging(height);
        });
    };
    EXPECT_EQ(sphereAt("sphere", "1500"), QString());
    const cv::Mat sphere = rgbOf(QImage(output + "/sphere.png"));
    ASSERT_EQ(sphere.size(), cv::Size(3000, 1500));
    cv::Mat scaled;
    cv::resize(sphere, scaled, preview.size(), 0, 0, cv::INTER_AREA);
    const double turnedPsnr = coveredPsnr(scaled, turned);
    const double unturnedPsnr = coveredPsnr(scaled, preview);
    RecordProperty("turnedPsnr", std::to_string(turnedPsnr));
    RecordProperty("unturnedPsnr", std::to_string(unturnedPsnr));
    EXPECT_GE(turnedPsnr, 25.0);
    EXPECT_LT(unturnedPsnr, turnedPsnr - 5);
    EXPECT_EQ(w.configuration().savePanoConf.SaveWidth, 3000);

    // As a cube with faces of 1000: a 6000 x 1000 strip converted from a 3334 x 1667 render;
    // the middle face looks where the sphere's middle column does.
    EXPECT_EQ(save(w,
                   [](SavePanoDlg& d) {
                       d.ImageFormatIndexChanged(kPng);
                       saveBox(d, "mFileNameValue")->setText("cube");
                       d.FileNameValue();
                       d.panoTypeIndexChanged(1);
                       d.heightChanging("1000");
                   }),
              QString());
    const cv::Mat cube = rgbOf(QImage(output + "/cube.png"));
    ASSERT_EQ(cube.size(), cv::Size(6000, 1000));
    EXPECT_FALSE(QFileInfo::exists(workingFolder() + "cube_source.png"));
    EXPECT_EQ(w.configuration().savePanoConf.Type, 1);

    // Publishing offers the strip as a cube.
    auto cancel = answerNext<QDialog>(nullptr, "CANCEL");
    ASSERT_TRUE(QMetaObject::invokeMethod(&w, "publish"));
    EXPECT_TRUE(cancel->answer.answered) << cancel->answer.error.toStdString();
    EXPECT_EQ(w.configuration().publishConf.PanoType, 2);
    EXPECT_EQ(w.configuration().publishConf.PanoFileName, QDir::toNativeSeparators(output + "/cube.png"));

    EXPECT_EQ(sphereAt("render", "1667"), QString());
    const cv::Mat render = rgbOf(QImage(output + "/render.png"));
    ASSERT_EQ(render.size(), cv::Size(3334, 1667));
    const cv::Scalar face = blockMean(cube, 2500, 500);
    const cv::Scalar middle = blockMean(render, 1666, 833);
    RecordProperty("faceCentre", cv::format("%.1f %.1f %.1f", face[0], face[1], face[2]));
    RecordProperty("sphereMiddle", cv::format("%.1f %.1f %.1f", middle[0], middle[1], middle[2]));
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(face[c], middle[c], 6.0) << c;
    EXPECT_GT(cv::norm(blockMean(cube, 500, 500) - face), 0.0); // faces differ: not a flat picture
}

TEST_F(CommandsTest, ANewProjectOfRawFilesLoadsTheirConversionsAndKeepsThem)
{
    if (!QImageReader::supportedImageFormats().contains("tiff"))
        GTEST_SKIP() << "Qt has no TIFF reader here (package qt5-image-formats-plugins, see scripts/install-deps.sh)";
    // A stand-in for dcraw on the search path: it prints one of two TIFFs by the input's folder.
    const QString bin = photos + "/bin";
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString tiffA = photos + "/a.tif", tiffB = photos + "/b.tif";
    ASSERT_TRUE(cv::imwrite(tiffA.toStdString(), renderPhoto(320, 240, -20)));
    ASSERT_TRUE(cv::imwrite(tiffB.toStdString(), renderPhoto(320, 240, 20)));
    testenv::writeFile((bin + "/dcraw").toStdString(),
                       QString("#!/bin/sh\nfor in in \"$@\"; do :; done\n"
                               "case \"$in\" in */cardA/*) cat '%1' ;; *) cat '%2' ;; esac\n")
                           .arg(tiffA, tiffB)
                           .toStdString());
    QFile::setPermissions(bin + "/dcraw", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", bin.toLocal8Bit() + ":" + oldPath);
    QStringList raws;
    for (const char* card : {"cardA", "cardB"})
    {
        const QString folder = photos + "/" + card;
        QDir().mkpath(folder);
        raws << folder + "/shot.dng";
        testenv::writeFile(raws.back().toStdString(), "raw");
    }

    MainWindow& w = makeWindow();
    QString filterOffered;
    auto files = answerNext<QFileDialog>(
        [&](QFileDialog& d) {
            filterOffered = d.nameFilters().join(";;");
            d.selectNameFilter(GalleryDockWidget::rawFilter);
            d.findChild<QLineEdit*>("fileNameEdit")->setText("\"" + raws.join("\" \"") + "\"");
        },
        "Open");
    auto adjust = answerNext<RawAdjust>(nullptr, "OK");
    // The photos carry no camera data: lens detection asks for the lens.
    auto lens = answerNext<ImageTypeDlg>(nullptr, "OK", 60000);
    ASSERT_TRUE(QMetaObject::invokeMethod(&w, "newProject"));
    qputenv("PATH", oldPath);
    EXPECT_TRUE(files->answer.answered) << files->answer.error.toStdString();
    EXPECT_EQ(files->answer.title, "Loading Image");
    EXPECT_TRUE(filterOffered.endsWith(GalleryDockWidget::rawFilter)) << filterOffered.toStdString();
    EXPECT_TRUE(adjust->answer.answered) << adjust->answer.error.toStdString();
    EXPECT_TRUE(lens->answer.answered) << lens->answer.error.toStdString();

    const QString first = rawFolder() + "shot.tiff", second = rawFolder() + "shot_2.tiff";
    ASSERT_TRUE(projectDocument());
    EXPECT_EQ(projectDocument()->imagePaths(), QStringList({first, second}));
    EXPECT_TRUE(samePixels(QImage(first), QImage(tiffA)));
    EXPECT_TRUE(samePixels(QImage(second), QImage(tiffB)));
    EXPECT_TRUE(w.stitchAction()->isEnabled());
    EXPECT_EQ(w.configuration().openConf.ImgsDir, QDir(rawFolder()).absolutePath());
    // No preview left behind; the conversions go when their photos leave the project.
    EXPECT_EQ(QDir(rawFolder()).entryList(QDir::Files, QDir::Name),
              (QStringList{"shot.tiff", "shot.tiff.source", "shot_2.tiff", "shot_2.tiff.source"}));
    w.loadImages({photo("p.jpg", -20), photo("q.jpg", 20)}, false);
    EXPECT_EQ(QDir(rawFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(CommandsTest, CheckForUpdateOpensANewDialogEachTimeThatDeletesItselfWhenClosed)
{
    MainWindow& w = makeWindow();
    w.updateAction()->trigger();
    w.updateAction()->trigger();
    QList<UpdateDlg*> dialogs = w.findChildren<UpdateDlg*>();
    ASSERT_EQ(dialogs.size(), 2);
    for (UpdateDlg* d : dialogs)
    {
        EXPECT_TRUE(d->isVisible());
        EXPECT_FALSE(d->isModal());
        EXPECT_EQ(d->windowTitle(), "Brightweave Software Update");
    }
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    dialogs[0]->accept();
    dialogs[1]->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.findChildren<UpdateDlg*>().isEmpty());
}

} // namespace
