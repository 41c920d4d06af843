// The main window in-process on a private X server: its actions and docks, the close question,
// and the road on the sample rig: import, synchronisation, stitch, preview, orientation, frame
// alignment and playback; loading of projects and drops.

#include "AdjustmentView.h"
#include "DialogAnswer.h"
#include "GuiApplication.h"
#include "MainWindow.h"
#include "PanoViewDock.h"
#include "ProjectFile.h"
#include "Resources.h"
#include "SampleRig.h"
#include "SyncVideoSetDlg.h"
#include "TestEnvironment.h"
#include "TestVideo.h"
#include "TimeLineCell.h"
#include "TimeLineWidget.h"
#include "VideoPlayer.h"
#include "VideoSyncMaualSetDlg.h"
#include "VideoViewDock.h"
#include "WindowFixtures.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QPushButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressDialog>
#include <QScreen>
#include <QSplashScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <functional>

extern "C" {
#include <libavutil/log.h>
}

namespace
{

using namespace windowtest;

constexpr double Pi = 3.14159265358979323846;

// Answers every message box while it lives: the save question with Don't Save, any other box
// with its first button (OK for the warnings); keeps their texts.
class MessageBoxes
{
public:
    MessageBoxes()
    {
        QObject::connect(&timer, &QTimer::timeout, [this]() {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            texts << box->text();
            if (box->text().contains("Do you want to save"))
                box->button(QMessageBox::Discard)->click();
            else
                box->buttons().first()->click();
        });
        timer.start(20);
    }
    QStringList texts;

private:
    QTimer timer;
};

std::string readText(const QString& path)
{
    return testenv::readFile(path.toStdString());
}

double angleBetweenAxes(const PhotoParam& a, const PhotoParam& b)
{
    auto axis = [](const PhotoParam& p) {
        const double yaw = p.yaw * Pi / 180, pitch = p.pitch * Pi / 180;
        return cv::Vec3d(std::cos(pitch) * std::sin(yaw), std::sin(pitch), std::cos(pitch) * std::cos(yaw));
    };
    const double c = axis(a).dot(axis(b));
    return std::acos(std::max(-1.0, std::min(1.0, c))) * 180 / Pi;
}

// The worst mean absolute grey difference between two videos' reprojections where both cover
// the panorama (away from the coverage edges); -1 when no two videos overlap.
double worstOverlapDifference(CPUPanoramaPreviewTask& task)
{
    std::vector<cv::Mat> images, masks;
    std::vector<int> indexes;
    if (!task.getCurrReprojectForAll(images, indexes) || !task.getMasks(masks))
        return -1;
    double worst = -1;
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9));
    for (size_t i = 0; i < images.size(); ++i)
        for (size_t j = i + 1; j < images.size(); ++j)
        {
            cv::Mat both;
            cv::bitwise_and(masks[i], masks[j], both);
            cv::erode(both, both, kernel);
            if (cv::countNonZero(both) < 1000)
                continue;
            cv::Mat a, b, diff;
            cv::cvtColor(images[i], a, cv::COLOR_BGR2GRAY);
            cv::cvtColor(images[j], b, cv::COLOR_BGR2GRAY);
            cv::absdiff(a, b, diff);
            worst = std::max(worst, cv::mean(diff, both)[0]);
        }
    return worst;
}

// Share of pixels of an image region that are not black.
double nonBlackShare(const QImage& image)
{
    if (image.isNull())
        return 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    long lit = 0;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            if (qGray(rgb.pixel(x, y)) > 8)
                ++lit;
    return double(lit) / (double(rgb.width()) * rgb.height());
}

void sendMouse(QWidget* widget, QEvent::Type type, const QPoint& at, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Hands a drop straight to the window, as the platform's drag would end it.
void deliver(QObject* window, QDropEvent* drop)
{
    window->event(drop);
}

} // namespace

TEST(MainWindowShell, StartsWithImportAndOpenOnlyAndAHiddenDock)
{
    prepareApplication();
    auto window = newWindow();
    EXPECT_EQ(window->objectName(), "MainWindow");
    EXPECT_EQ(window->windowTitle(), "Zent-Sphaerion Software Pro(Marquell)");
    struct Expected
    {
        QAction* action;
        const char* text;
        const char* shortcut;
        bool enabled;
    };
    const Expected actions[] = {
        {window->openAction(), "Open project", "Ctrl+O", true},
        {window->saveProjectAction(), "Save project", "Ctrl+P", true},
        {window->importAction(), "Import videos", "Ctrl+N", true},
        {window->syncAction(), "Synchro", "Ctrl+C", false},
        {window->exitAction(), "Exit", "Ctrl+E", true},
        {window->stitchAction(), "Stitch", "Ctrl+Z", false},
        {window->renderAction(), "Render", "Ctrl+S", false},
        {window->helpAction(), "Help", "Ctrl+H", true},
        {window->aboutAction(), "About Us", "", true},
        {window->webSiteAction(), "WebSite", "", true},
    };
    for (const Expected& e : actions)
    {
        EXPECT_EQ(e.action->text(), e.text);
        EXPECT_EQ(e.action->shortcut().toString(), e.shortcut) << e.text;
        EXPECT_EQ(e.action->isEnabled(), e.enabled) << e.text;
    }
    EXPECT_EQ(window->projectStage(), -1);
    EXPECT_FALSE(window->panoramaPane()->isVisible());
    EXPECT_FALSE(window->panoDock()->m_playButton->isEnabled());
    EXPECT_TRUE(window->videoDock()->isVisible());
    // The hidden dock leaves the video dock the whole splitter.
    EXPECT_GE(window->videoDock()->width(), window->centralWidget()->width() - 4);
    EXPECT_EQ(window->paramFilePath(), QString::fromStdString(testenv::testEnvironment().documents) +
                                           "/Sphaerion/param.xml");

    // Help with no web address configured opens nothing.
    window->helpAction()->trigger();
    window->webSiteAction()->trigger();
    QTest::qWait(200);
    EXPECT_TRUE(testenv::xdgOpenCalls().empty());
}

TEST(MainWindowShell, CloseQuestionCancelKeepsTheWindowAndAboutShowsOneBox)
{
    prepareApplication();
    auto window = newWindow();
    auto cancel = testenv::answerNextDialog("Cancel");
    window->exitAction()->trigger();
    EXPECT_TRUE(cancel->answered) << cancel->error.toStdString();
    EXPECT_EQ(cancel->text, "Are you sure exit ?");
    EXPECT_TRUE(window->isVisible());

    window->aboutAction()->trigger();
    QSplashScreen* first = window->aboutBox();
    ASSERT_NE(first, nullptr);
    window->aboutAction()->trigger();
    EXPECT_EQ(window->aboutBox(), first);
    int boxes = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QSplashScreen*>(widget) && widget->isVisible())
            ++boxes;
    EXPECT_EQ(boxes, 1);

    // Every button of the question shows its whole text: room for the text and the style's
    // 8-pixel padding on both sides.
    bool measured = false;
    auto look = whenModal<QMessageBox>([&measured](QMessageBox* box) {
        QTest::qWait(300);
        saveArtifact(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), "shell-close-question.png");
        for (QAbstractButton* button : box->buttons())
        {
            const int text = button->fontMetrics().horizontalAdvance(button->text());
            const int icon = button->icon().isNull() ? 0 : button->iconSize().width();
            std::printf("close question button \"%s\": %d px wide for a text of %d px and an icon of %d px\n",
                        button->text().toStdString().c_str(), button->width(), text, icon);
            EXPECT_GE(button->width(), text + icon + 16) << button->text().toStdString();
        }
        measured = true;
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(*look);
    EXPECT_TRUE(measured);
    EXPECT_FALSE(window->isVisible());
}

TEST(MainWindowShell, TimelineLengthFollowsTheShortestVideo)
{
    prepareApplication();
    auto window = newWindow();
    TimeLineTrack* exportRange = window->timeLine()->GetTrack(0);
    ASSERT_NE(exportRange, nullptr);
    struct Step
    {
        qint64 frames;
        double last;
    };
    // A later, shorter report moves the end in; a video of fewer than 5 frames gives 0.
    for (const Step& step : {Step{300, 295}, Step{295, 290}, Step{3, 0}})
    {
        window->minTotalFrameChanged(step.frames);
        EXPECT_EQ(window->lastFrame(), step.last) << step.frames;
        ASSERT_EQ(exportRange->ranges.size(), 1) << step.frames;
        EXPECT_EQ(exportRange->ranges[0]->end, static_cast<int>(step.last)) << step.frames;
        EXPECT_EQ(window->timeLine()->trackArea()->totalFrames(), static_cast<int>(step.last)) << step.frames;
    }
    auto close = testenv::answerNextDialog("Close Project");
    window->close();
}

namespace
{

// In the frame alignment dialog: picks video 2 with a click where only it shows and steps it
// two frames forward with the arrow keys (right, right, right, left).
void stepVideoTwoForwardByTwo(VideoSyncMaualSetDlg* dialog)
{
    QGraphicsView& view = dialog->view();
    MyItem* two = nullptr;
    for (QGraphicsItem* item : dialog->scene().items())
        if (auto* video = dynamic_cast<MyItem*>(item); video && video->number == 2)
            two = video;
    ASSERT_NE(two, nullptr);
    // A point that only video 2 covers picks it.
    QPointF only;
    bool found = false;
    for (int y = 8; y < two->picture.height() && !found; y += 8)
        for (int x = 8; x < two->picture.width() && !found; x += 8)
        {
            const QPointF p(x + 0.5, y + 0.5);
            int covering = 0;
            for (QGraphicsItem* item : dialog->scene().items())
                if (auto* video = dynamic_cast<MyItem*>(item); video && video->hitAt(p))
                    ++covering;
            if (covering == 1 && two->hitAt(p))
            {
                only = p;
                found = true;
            }
        }
    ASSERT_TRUE(found);
    // The keys go to the picked video only while the dialog is the active window and
    // the view has the focus: a loaded X server activates the window late.
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog, 30000));
    view.setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(view.hasFocus());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, view.mapFromScene(only));
    ASSERT_TRUE(two->active);
    ASSERT_EQ(dialog->scene().focusItem(), two);
    // Each key moves video 2 one frame: checked on the frame it shows after each key,
    // not on the number of keys it received.
    const long long frameTime = 1000000 / samplerig::kFps;
    long long firstShown = -1;
    int step = 0;
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Left})
    {
        QTest::keyClick(&view, key);
        step += key == Qt::Key_Right ? 1 : -1;
        if (firstShown < 0)
            firstShown = two->lastTimeStamp;
        ASSERT_GE(firstShown, 0) << "the first key moved nothing";
        ASSERT_EQ(two->lastTimeStamp, firstShown + (step - 1) * frameTime) << "after step " << step;
    }
}

} // namespace

// The road on the sample rig, one step per case, in one window that the suite shares. Each case
// first brings the window to the stage its step starts from (reach), taking the steps before it
// as a user would where the window is not there yet, so that it runs alone and in any order.
class MainWindowRoad : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        prepareApplication();
        videos = sampleVideos();
        window = newWindow().release();
    }
    static void TearDownTestSuite()
    {
        ModalAnswers answers([](const QString&) { return QStringLiteral("Close Project"); }, [] { return QString(); });
        window->close();
        delete window;
        window = nullptr;
    }
    void SetUp() override { ASSERT_EQ(videos.size(), 4) << "the sample could not be made"; }

    // Stage 0: the sample imported; 1: and the delays of the synchronisation applied; 2: and
    // stitched, with those delays. A window past the stage asked for imports the videos again
    // (closing the project without saving).
    static void reach(int stage)
    {
        if (window->projectStage() > stage || window->inputVideos() != videos)
            importWithoutSaving();
        ASSERT_EQ(window->inputVideos(), videos);
        if (stage >= 1 && window->syncOffsets() != sampleOffsets())
        {
            window->useApplyResult(sampleOffsets());
            if (window->projectStage() == 2)
                window->SeekTime(window->currentPosition());
        }
        if (stage >= 2 && window->projectStage() < 2)
            window->stitchAction()->trigger();
        ASSERT_EQ(window->projectStage(), stage);
    }

    // Imports the sample, declining to save the project there is (a file dialog would be
    // rejected).
    static void importWithoutSaving()
    {
        ModalAnswers answers([](const QString&) { return QStringLiteral("Don't Save"); }, [] { return QString(); });
        window->importVideos(videos);
    }

    static std::vector<qint64> sampleOffsets()
    {
        return std::vector<qint64>(samplerig::kSampleDelays.begin(), samplerig::kSampleDelays.end());
    }

    static QStringList videos;
    static MainWindow* window;
};

QStringList MainWindowRoad::videos;
MainWindow* MainWindowRoad::window = nullptr;

TEST_F(MainWindowRoad, ImportGivesStageZeroAndTheLensDefaults)
{
    importWithoutSaving();
    EXPECT_EQ(window->projectStage(), 0);
    EXPECT_EQ(window->inputVideos(), videos);
    EXPECT_TRUE(window->syncAction()->isEnabled());
    EXPECT_FALSE(window->stitchAction()->isEnabled());
    EXPECT_FALSE(window->renderAction()->isEnabled());
    EXPECT_FALSE(window->panoramaPane()->isVisible());
    EXPECT_EQ(window->syncOffsets(), (std::vector<qint64>{0, 0, 0, 0}));
    EXPECT_EQ(window->videoDock()->players().size(), 4);

    const QString param = QString::fromStdString(readText(window->paramFilePath()));
    EXPECT_EQ(param.count("<POSITION>"), 4);
    EXPECT_EQ(param.count("<IMAGETYPE>1</IMAGETYPE>"), 4);
    EXPECT_EQ(param.count("<HFOV>88</HFOV>"), 4);
    EXPECT_EQ(param.count("<VFOV>135</VFOV>"), 4);
}

TEST_F(MainWindowRoad, SynchroByAudioFindsTheDelays)
{
    ASSERT_NO_FATAL_FAILURE(reach(0));
    auto done = whenModal<SyncVideoSetDlg>([](SyncVideoSetDlg* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Video Synchronization");
        dialog->audioButton()->click();
        dialog->okButton()->click();
    });
    window->syncAction()->trigger();
    EXPECT_TRUE(*done);
    EXPECT_EQ(window->syncOffsets(), (std::vector<qint64>{0, 7, 13, 3}));
    EXPECT_EQ(window->videoDock()->syncOffsets(), (std::vector<qint64>{0, 7, 13, 3}));
    EXPECT_EQ(window->projectStage(), 1);
    EXPECT_TRUE(window->stitchAction()->isEnabled());
}

TEST_F(MainWindowRoad, StitchCancelledHalfwayChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(reach(1));
    const std::string paramBefore = readText(window->paramFilePath());
    auto watch = whenModal<QProgressDialog>([](QProgressDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Computing Video Parameter!");
        cancelWhen(*dialog, [](int value) { return value >= 50; });
    });
    window->stitchAction()->trigger();
    EXPECT_TRUE(*watch);
    EXPECT_EQ(window->projectStage(), 1);
    EXPECT_FALSE(window->renderAction()->isEnabled());
    EXPECT_FALSE(window->panoramaPane()->isVisible());
    EXPECT_EQ(readText(window->paramFilePath()), paramBefore);
}

TEST_F(MainWindowRoad, StitchFindsTheRig)
{
    ASSERT_NO_FATAL_FAILURE(reach(1));
    window->stitchAction()->trigger();
    ASSERT_EQ(window->projectStage(), 2);
    EXPECT_TRUE(window->renderAction()->isEnabled());
    EXPECT_TRUE(window->panoramaPane()->isVisible());
    const std::vector<PhotoParam>& cameras = window->cameraParams();
    ASSERT_EQ(cameras.size(), 4u);
    for (size_t i = 0; i < cameras.size(); ++i)
    {
        EXPECT_NEAR(cameras[i].hfov, samplerig::kFieldOfView, 2.0) << "camera " << i;
        EXPECT_NEAR(angleBetweenAxes(cameras[i], cameras[(i + 1) % 4]), 90.0, 1.0) << "cameras " << i << ", "
                                                                                  << (i + 1) % 4;
    }
    EXPECT_FALSE(window->panoramaImage().isNull());
    EXPECT_TRUE(window->panoDock()->m_playButton->isEnabled());
    EXPECT_TRUE(window->panoDock()->m_orientationButton->isEnabled());
}

TEST_F(MainWindowRoad, TimelineClickShowsAFrameWhoseOverlapsAgree)
{
    ASSERT_NO_FATAL_FAILURE(reach(2));
    TimeLineCell* area = window->timeLine()->trackArea();
    if (!area->frameMode())
        area->SwitchMode();
    const int x = area->xOfCell(area->cellOfFrame(40)) + TimeLineCell::CellWidth / 2;
    QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, QPoint(x, 10));
    ASSERT_EQ(window->currentPosition(), 40);
    EXPECT_EQ(window->getVideoOffsetTime(2), 13 * 40000);
    EXPECT_EQ(window->getVideoOffsetTime(4), 0);
    EXPECT_EQ(window->getVideoOffsetTime(-1), 0);
    const double agreeing = worstOverlapDifference(window->previewTask());
    EXPECT_GE(agreeing, 0);
    EXPECT_LT(agreeing, 8.0);
    std::printf("worst overlap difference at frame 40: %.2f grey levels\n", agreeing);

    // One video two frames out of step shows in the overlaps.
    window->useApplyResult({0, 7, 13, 5});
    window->SeekTime(40);
    const double offByTwo = worstOverlapDifference(window->previewTask());
    std::printf("with video 3 two frames late: %.2f grey levels\n", offByTwo);
    EXPECT_GE(offByTwo, 8.0);
    window->useApplyResult({0, 7, 13, 3});
    window->SeekTime(40);
    EXPECT_EQ(window->projectStage(), 2);
}

TEST_F(MainWindowRoad, RootGrabShowsThePreviewAndFourThumbnails)
{
    ASSERT_NO_FATAL_FAILURE(reach(2));
    // What the X server shows, grabbed again until the preview and the thumbnails are painted (a
    // loaded server paints late).
    QImage root;
    double share = 0;
    int shown = 0;
    waitUntil(
        [&] {
            root = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            QWidget* pane = window->panoramaPane();
            share = nonBlackShare(root.copy(QRect(pane->mapToGlobal(QPoint(0, 0)), pane->size())));
            shown = 0;
            for (videoPlayerCtrl* player : window->videoDock()->players())
                if (player->isVisible() &&
                    nonBlackShare(root.copy(QRect(player->mapToGlobal(QPoint(0, 0)), player->size()))) > 0.3)
                    ++shown;
            return share >= 0.8 && shown == 4;
        },
        30000);
    saveArtifact(root, "road-root.png");
    std::printf("preview pane: %.1f %% not black\n", 100 * share);
    EXPECT_GE(share, 0.8);
    EXPECT_EQ(shown, 4);
}

TEST_F(MainWindowRoad, DraggingAQuarterTurnsEveryCameraByNinetyDegrees)
{
    ASSERT_NO_FATAL_FAILURE(reach(2));
    const std::vector<PhotoParam> before = window->cameraParams();
    const QImage picture = window->panoramaImage().convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(picture.size(), QSize(1024, 512));

    PanoViewDock* dock = window->panoDock();
    AdjustmentView* view = window->panoFlatView();
    ASSERT_TRUE(dock->m_orientationButton->isEnabled());
    dock->m_orientationButton->click();
    auto* label = view->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    // The drag's points are taken from the label's geometry: the view, shown by the click, is laid
    // out from the event loop.
    ASSERT_TRUE(waitUntil(
        [&] { return label->isVisible() && label->width() >= picture.width() && label->height() >= picture.height(); },
        30000));
    const QPoint start = label->geometry().center() - QPoint(128, 0);
    sendMouse(view, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    for (int step = 1; step <= 8; ++step)
        sendMouse(view, QEvent::MouseMove, start + QPoint(32 * step, 0), Qt::NoButton, Qt::LeftButton);
    sendMouse(view, QEvent::MouseButtonRelease, start + QPoint(256, 0), Qt::LeftButton, Qt::NoButton);
    // Switching the orientation off applies it.
    dock->m_orientationButton->click();

    const std::vector<PhotoParam>& after = window->cameraParams();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i)
    {
        double turn = std::fmod(after[i].yaw - before[i].yaw + 540.0, 360.0) - 180.0;
        EXPECT_NEAR(turn, 90.0, 0.1) << "camera " << i;
    }

    // The re-stitched frame is the old one moved a quarter of its width to the right.
    const QImage turned = window->panoramaImage().convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(turned.size(), picture.size());
    saveArtifact(turned, "road-turned.png");
    double sum = 0;
    long count = 0;
    for (int y = picture.height() / 6; y < picture.height() * 5 / 6; ++y)
        for (int x = 0; x < picture.width(); ++x)
        {
            const int from = (x - 256 + picture.width()) % picture.width();
            sum += std::abs(qGray(turned.pixel(x, y)) - qGray(picture.pixel(from, y)));
            ++count;
        }
    const double mean = sum / count;
    std::printf("turned preview against the dragged picture: %.2f grey levels\n", mean);
    EXPECT_LT(mean, 6.0);
}

TEST_F(MainWindowRoad, FrameAlignmentAddsTheStepsOnlyWhenAccepted)
{
    ASSERT_NO_FATAL_FAILURE(reach(2));
    struct Case
    {
        const char* answer;
        std::vector<qint64> offsets;
    };
    for (const Case& c : {Case{"OK", {0, 7, 15, 3}}, Case{"Cancel", {0, 7, 15, 3}}})
    {
        const std::string answer = c.answer;
        auto done = whenModal<VideoSyncMaualSetDlg>([answer](VideoSyncMaualSetDlg* dialog) {
            stepVideoTwoForwardByTwo(dialog);
            // A step that failed cancels the dialog instead of leaving it open.
            const QString button = testing::Test::HasFatalFailure() ? "Cancel" : QString::fromStdString(answer);
            for (QAbstractButton* candidate : dialog->findChildren<QAbstractButton*>())
                if (candidate->text() == button)
                    candidate->click();
        });
        window->panoDock()->m_syncButton->click();
        EXPECT_TRUE(*done) << c.answer;
        EXPECT_EQ(window->syncOffsets(), c.offsets) << c.answer;
    }
    window->useApplyResult({0, 7, 13, 3});
    window->SeekTime(40);
}

TEST_F(MainWindowRoad, PlaybackStopsAtTheLastFrame)
{
    ASSERT_NO_FATAL_FAILURE(reach(2));
    const int last = static_cast<int>(window->lastFrame());
    ASSERT_GT(last, 10);
    const int played = 8;
    window->SeekTime(last - played);
    QToolButton* play = window->panoDock()->m_playButton;
    QElapsedTimer clock;
    clock.start();
    play->click();
    EXPECT_TRUE(play->isChecked());
    EXPECT_TRUE(waitUntil([] { return !window->isPlaying(); }, 30000));
    // Never faster than the videos play, however fast the preview stitches.
    EXPECT_GE(clock.elapsed(), (played - 1) * 1000 / samplerig::kFps);
    EXPECT_FALSE(play->isChecked());
    EXPECT_EQ(window->currentPosition(), last);
    EXPECT_EQ(window->timeLine()->trackArea()->position(), last);
}

// Projects of every stage, broken projects and drops.
class MainWindowLoading : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        prepareApplication();
        videos = sampleVideos();
    }
    void SetUp() override
    {
        ASSERT_EQ(videos.size(), 4) << "the sample could not be made";
        window = newWindow();
    }
    void TearDown() override
    {
        auto close = testenv::answerNextDialog("Close Project");
        window->close();
        window.reset();
    }

    // The sample as a project of the stage, synchronised and, from stage 2, with the rig's
    // true cameras.
    static QString project(int stage, const QString& name, const QStringList& paths)
    {
        ProjectFile file;
        file.globalInfo.state = stage;
        file.globalInfo.imageType = 1;
        file.globalInfo.hfov = stage >= 2 ? samplerig::kFieldOfView : 88;
        file.globalInfo.vfov = stage >= 2 ? samplerig::kFieldOfView : 135;
        const std::vector<PhotoParam> rig = samplerig::cameras();
        for (int i = 0; i < paths.size(); ++i)
        {
            ProjectVideo video;
            video.path = paths[i];
            video.syncFrame = stage >= 1 ? samplerig::kSampleDelays[i] : 0;
            video.cropRight = samplerig::kSide;
            video.cropBottom = samplerig::kSide;
            if (stage >= 2)
                video.yaw = rig[i].yaw;
            file.videos.push_back(video);
        }
        const QString path = ownFolder() + "/" + name;
        return file.save(path) ? path : QString();
    }

    // The sample's folder is shared with the other test programs, which run at the same time and
    // write projects of their own there ("b.tqr" of the start-up tests names two videos): the
    // files these tests write and read back lie in a folder of this process alone.
    static QString ownFolder()
    {
        const QString folder = QString::fromStdString(testenv::testEnvironment().tempDir) + "/loading";
        QDir().mkpath(folder);
        return folder;
    }

    static QStringList videos;
    std::unique_ptr<MainWindow> window;
};

QStringList MainWindowLoading::videos;

TEST_F(MainWindowLoading, ProjectsOfEveryStageLoad)
{
    struct Case
    {
        int stage;
        int stageAfter;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 2}})
    {
        const QString path = project(c.stage, QString("stage%1.tqr").arg(c.stage), videos);
        ASSERT_FALSE(path.isEmpty());
        MessageBoxes boxes;
        window->openProjectFile(path);
        // The work opened before is unchanged: no save question.
        EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join("|").toStdString();
        EXPECT_EQ(window->projectStage(), c.stageAfter) << "stage " << c.stage;
        EXPECT_EQ(window->inputVideos(), videos);
        EXPECT_TRUE(window->syncAction()->isEnabled());
        EXPECT_TRUE(window->stitchAction()->isEnabled());
        EXPECT_EQ(window->renderAction()->isEnabled(), c.stage == 2) << "stage " << c.stage;
        EXPECT_EQ(window->panoramaPane()->isVisible(), c.stage == 2) << "stage " << c.stage;
        const std::vector<qint64> offsets =
            c.stage >= 1 ? std::vector<qint64>{0, 7, 13, 3} : std::vector<qint64>{0, 0, 0, 0};
        EXPECT_EQ(window->syncOffsets(), offsets);
        if (c.stage == 2)
        {
            EXPECT_FALSE(window->panoramaImage().isNull());
            EXPECT_LT(worstOverlapDifference(window->previewTask()), 8.0);
        }
    }
}

TEST_F(MainWindowLoading, MissingVideosOrAPipeChangeNothing)
{
    const QString good = project(1, "good.tqr", videos);
    window->openProjectFile(good);
    ASSERT_EQ(window->projectStage(), 1);
    const std::string paramBefore = readText(window->paramFilePath());
    for (const QString& bad : {QString::fromStdString(SampleDir) + "/missing.mp4", QString("pipe:0")})
    {
        QStringList paths = videos;
        paths[1] = bad;
        const QString path = project(0, "bad.tqr", paths);
        ASSERT_FALSE(path.isEmpty());
        MessageBoxes boxes;
        window->openProjectFile(path);
        ASSERT_FALSE(boxes.texts.isEmpty()) << bad.toStdString();
        EXPECT_TRUE(boxes.texts.last().contains("cannot be found")) << boxes.texts.last().toStdString();
        EXPECT_TRUE(boxes.texts.last().contains(bad)) << boxes.texts.last().toStdString();
        EXPECT_EQ(window->projectStage(), 1);
        EXPECT_EQ(window->inputVideos(), videos);
        EXPECT_EQ(window->syncOffsets(), (std::vector<qint64>{0, 7, 13, 3}));
        EXPECT_EQ(readText(window->paramFilePath()), paramBefore);
        EXPECT_EQ(window->videoDock()->players().size(), 4);
    }
}

TEST_F(MainWindowLoading, APreviewThatCannotBePreparedIsReportedOnce)
{
    // Videos of two frame sizes cannot be stitched together.
    testsupport::TestVideoSpec spec;
    spec.audioCodec.clear();
    std::string error;
    const std::string small = testsupport::barcodeVideoFixture(SampleDir, "small-160x96.mp4", spec, &error);
    ASSERT_FALSE(small.empty()) << error;
    const QString path = project(2, "mixed.tqr", {videos[0], QString::fromStdString(small)});
    MessageBoxes boxes;
    window->openProjectFile(path);
    ASSERT_EQ(boxes.texts.size(), 1) << boxes.texts.join("|").toStdString();
    EXPECT_TRUE(boxes.texts[0].startsWith("The preview cannot be prepared.")) << boxes.texts[0].toStdString();
    EXPECT_TRUE(boxes.texts[0].contains("Error in CPUPanoramaPreviewTask")) << boxes.texts[0].toStdString();
    EXPECT_EQ(window->projectStage(), 2);
    EXPECT_TRUE(window->panoramaImage().isNull());
    EXPECT_TRUE(window->currentFrames().empty());
}

TEST_F(MainWindowLoading, AHandedOverProjectWaitsForAnOpenDialog)
{
    const QString path = project(1, "knocked.tqr", videos);
    auto done = whenModal<QMessageBox>([this, path](QMessageBox* box) {
        window->openKnockedProject(path);
        QTest::qWait(700);
        EXPECT_TRUE(window->inputVideos().isEmpty()) << "opened under a dialog";
        box->button(QMessageBox::Cancel)->click();
    });
    // The close question stands for any dialog the user has open.
    window->exitAction()->trigger();
    EXPECT_TRUE(*done);
    EXPECT_TRUE(waitUntil([this] { return window->inputVideos() == videos; }, 30000));
    EXPECT_EQ(window->projectStage(), 1);
}

TEST_F(MainWindowLoading, DroppedVideoWinsOverADroppedProject)
{
    const QString folder = ownFolder() + "/drop";
    QDir().mkpath(folder);
    const QString video = folder + "/A.MP4";
    QFile::remove(video);
    ASSERT_TRUE(QFile::copy(videos[0], video));
    const QString other = project(1, "b.tqr", videos);

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(video), QUrl::fromLocalFile(other)});
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    deliver(window.get(), &drop);
    EXPECT_EQ(window->inputVideos(), QStringList{video});
    EXPECT_EQ(window->projectStage(), 0);

    // A project alone is opened (the video just imported is no work to save).
    QMimeData projectOnly;
    projectOnly.setUrls({QUrl::fromLocalFile(other)});
    MessageBoxes boxes;
    QDropEvent dropProject(QPointF(100, 100), Qt::CopyAction, &projectOnly, Qt::LeftButton, Qt::NoModifier);
    deliver(window.get(), &dropProject);
    EXPECT_EQ(window->inputVideos(), videos);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join("|").toStdString();
}

TEST_F(MainWindowLoading, DontSaveInTheSaveQuestionImportsAndUnchangedWorkIsNotAskedAbout)
{
    window->openProjectFile(project(1, "open.tqr", videos));
    ASSERT_TRUE(window->syncAction()->isEnabled());
    window->useApplyResult({0, 8, 13, 3});
    auto dontSave = testenv::answerNextDialog("Don't Save");
    window->importVideos(videos.mid(0, 2));
    EXPECT_TRUE(dontSave->answered) << dontSave->error.toStdString();
    EXPECT_EQ(dontSave->text, "There already exists a project!Do you want to save your project ? ");
    EXPECT_EQ(window->inputVideos(), videos.mid(0, 2));

    MessageBoxes boxes;
    window->importVideos(videos.mid(1, 2));
    EXPECT_EQ(window->inputVideos(), videos.mid(1, 2));
    EXPECT_TRUE(boxes.texts.isEmpty()) << "asked again: " << boxes.texts.join("|").toStdString();
}
