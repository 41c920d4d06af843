// The photo stitcher's commands reached by name (new project, open, save, publish) and the update
// check, in the main window under a private X server. Their dialogs are answered as a user would.

#include "WindowFixtures.h"

#include "ControlPointFixture.h"
#include "LensTestSupport.h"
#include "Pano.h"
#include "PanoViewerWidget.h"
#include "PhotoAdjustmentView.h"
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
std::shared_ptr<PendingAnswer> answerNext(std::function<void(T&)> fill, const QString& button, int timeoutMs = 20000)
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

} // namespace
