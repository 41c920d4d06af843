#include "ImageViewer.h"
#include "InputViewsSupport.h"
#include "VideoPlayer.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QTimer>

TEST(VideoPlayer, ReportsWholeFramesPerSecondAndTimesItsTicksByThem)
{
    inputviews::application();
    const QString clip = inputviews::barcodeClip("ntsc_30000_1001_60.mp4", 60, 30000, 1001);
    ASSERT_FALSE(clip.isEmpty());
    videoPlayerCtrl control(false);
    QSignalSpy fps(control.player(), &CVPlayer::fpsChanged);
    QSignalSpy duration(control.player(), &QMediaPlayer::durationChanged);
    control.setVideo(clip);
    ASSERT_EQ(fps.count(), 1);
    EXPECT_EQ(fps[0][0].toInt(), 29);
    ASSERT_EQ(duration.count(), 1);
    EXPECT_EQ(duration[0][0].toLongLong(), 60 * 1000 / 29);
    EXPECT_EQ(control.player()->frameCount(), 60);
    EXPECT_EQ(inputviews::barcodeOf(control.player()->currentImage()), 0);
    EXPECT_EQ(control.positionSlider()->maximum(), 2);

    control.player()->play();
    EXPECT_TRUE(control.player()->isPlaying());
    EXPECT_EQ(control.player()->timerInterval(), 34);
    control.player()->pause();
    EXPECT_FALSE(control.player()->isPlaying());
    // The player never enters QMediaPlayer's own playback.
    EXPECT_EQ(control.player()->state(), QMediaPlayer::StoppedState);
}

TEST(VideoPlayer, AFileThatCannotBeOpenedShowsNothingAndCountsOneFramePerSecond)
{
    inputviews::application();
    PhotoParam record;
    record.imageType = 3;
    videoPlayerCtrl control(true);
    control.setRecord(&record);
    QSignalSpy fps(control.player(), &CVPlayer::fpsChanged);
    control.setVideo("/nonexistent/camera.mp4");
    ASSERT_EQ(fps.count(), 1);
    EXPECT_EQ(fps[0][0].toInt(), 0);
    EXPECT_TRUE(control.player()->currentImage().isNull());
    EXPECT_EQ(control.player()->frameCount(), 0);
    EXPECT_EQ(control.player()->timerInterval(), 1000);
    EXPECT_EQ(record.cropWidth, 0);
    EXPECT_EQ(record.circleR, 0);
    control.player()->play();
    EXPECT_FALSE(control.player()->isPlaying());
    control.player()->seek(1000);
    EXPECT_FALSE(control.player()->saveFrame());
}

TEST(VideoPlayer, TheTimeLabelShowsHoursOnlyForVideosLongerThanAnHour)
{
    struct Case
    {
        qint64 position, duration;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, ""},
        {65, 125, "01:05 / 02:05"},
        {0, 3601, "00:00:00 / 01:00:01"},
        {3599, 7200, "00:59:59 / 02:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(durationText(c.position, c.duration), QString(c.text)) << c.position << " " << c.duration;
    // Exactly an hour keeps the short form; one second more takes the long one.
    EXPECT_EQ(durationText(5, 3600).section(" / ", 0, 0), "00:05");
    EXPECT_EQ(durationText(5, 3601).section(" / ", 0, 0), "00:00:05");
}

TEST(VideoPlayer, APositionSeeksOncePerWholeSecond)
{
    inputviews::application();
    const QString clip = inputviews::barcodeClip("five_fps_12s.mp4", 60, 5);
    ASSERT_FALSE(clip.isEmpty());
    videoPlayerCtrl control(true);
    control.setVideo(clip);
    control.showPosition(9000);
    QSignalSpy seeks(control.positionSlider(), &QSlider::valueChanged);
    control.showPosition(10400);
    control.showPosition(10900);
    ASSERT_EQ(seeks.count(), 1);
    EXPECT_EQ(seeks[0][0].toInt(), 10);
    EXPECT_EQ(inputviews::barcodeOf(control.player()->currentImage()), 50);
    EXPECT_EQ(control.timeLabel()->text(), "00:10 / 00:12");
}

// The timeline's frame is shown as that very frame, whatever way the player gets there: reading
// on, seeking ahead or back, after the end of the file, after playback read one frame ahead.
TEST(VideoPlayer, AFrameOfTheTimelineShowsThatFrame)
{
    inputviews::application();
    const QString clip = inputviews::barcodeClip("five_fps_12s.mp4", 60, 5);
    ASSERT_FALSE(clip.isEmpty());
    videoPlayerCtrl control(true);
    control.setVideo(clip);
    QSignalSpy seconds(control.positionSlider(), &QSlider::valueChanged);
    struct Case
    {
        qint64 frame;
        int shown;
        const char* label;
    };
    const Case cases[] = {
        {1, 1, ""},             // the next frame
        {2, 2, ""},
        {37, 37, "00:07 / 00:12"}, // ahead, within a second
        {12, 12, "00:02 / 00:12"}, // back
        {12, 12, "00:02 / 00:12"}, // the frame shown
        {59, 59, "00:11 / 00:12"}, // the last
        {75, 59, "00:15 / 00:12"}, // past the end: the last frame stays
        {-4, 0, ""},            // before the start: the first
    };
    for (const Case& c : cases)
    {
        control.showFrame(c.frame);
        EXPECT_EQ(inputviews::barcodeOf(control.player()->currentImage()), c.shown) << c.frame;
        EXPECT_EQ(control.player()->shownFrame(), c.shown) << c.frame;
        EXPECT_EQ(control.positionSlider()->value(),
                  std::min(int(std::max<qint64>(c.frame, 0) / 5), control.positionSlider()->maximum()))
            << c.frame;
        if (*c.label)
        {
            EXPECT_EQ(control.timeLabel()->text(), c.label) << c.frame;
        }
    }
    // The slider follows without its seek to the start of a second.
    EXPECT_EQ(seconds.count(), 0);

    videoPlayerCtrl full(false);
    full.setVideo(clip);
    full.player()->play();
    full.player()->processOneThing();
    full.player()->processOneThing();
    full.player()->pause();
    EXPECT_EQ(full.player()->shownFrame(), 2);
    full.showFrame(3);
    EXPECT_EQ(inputviews::barcodeOf(full.player()->currentImage()), 3);
    full.showFrame(40);
    EXPECT_EQ(inputviews::barcodeOf(full.player()->currentImage()), 40);
}

TEST(VideoPlayer, TheSliderJumpsInFullModeAndIgnoresTheMouseInThumbnails)
{
    inputviews::application();
    const QString clip = inputviews::barcodeClip("five_fps_12s.mp4", 60, 5);
    for (const bool thumbnail : {false, true})
    {
        videoPlayerCtrl control(thumbnail);
        control.resize(600, 400);
        control.show();
        control.setVideo(clip);
        QSlider* slider = control.positionSlider();
        ASSERT_EQ(slider->maximum(), 12);
        ASSERT_EQ(slider->pageStep(), 10);
        // Far from the handle: a jump; then paging keeps the slider's own step.
        inputviews::sendMouse(slider, QEvent::MouseButtonPress, QPoint(slider->width() * 11 / 12, 5));
        inputviews::sendMouse(slider, QEvent::MouseButtonRelease, QPoint(slider->width() * 11 / 12, 5));
        if (thumbnail)
        {
            EXPECT_EQ(slider->value(), 0);
            EXPECT_EQ(inputviews::barcodeOf(control.player()->currentImage()), 0);
        }
        else
        {
            EXPECT_EQ(slider->value(), 10);
            EXPECT_EQ(inputviews::barcodeOf(control.player()->currentImage()), 50);
        }
    }
}

TEST(VideoPlayer, PlaybackStopsOnTheLastFrame)
{
    inputviews::application();
    const QString clip = inputviews::barcodeClip("one_second.mp4", 25);
    ASSERT_FALSE(clip.isEmpty());
    videoPlayerCtrl control(false);
    control.setVideo(clip);
    // The player's own playback timer: after the tick that shows the last frame, none follows.
    auto* timer = control.player()->findChild<QTimer*>("playbackTimer");
    ASSERT_NE(timer, nullptr);
    bool lastShown = false;
    int ticks = 0;
    int ticksAfterLast = 0;
    // Connected after the player's own handler, so this runs once the tick's frame is shown.
    QObject::connect(timer, &QTimer::timeout, [&]() {
        ++ticks;
        if (lastShown)
            ++ticksAfterLast;
        lastShown = inputviews::barcodeOf(control.player()->currentImage()) == 24;
    });
    QElapsedTimer clock;
    clock.start();
    control.player()->play();
    while (control.player()->isPlaying() && clock.elapsed() < 30000) // hang detector
        inputviews::processEventsFor(5);
    EXPECT_FALSE(control.player()->isPlaying());
    // A tick that would come after the end would be counted within this wait.
    inputviews::processEventsFor(3 * control.player()->timerInterval());
    EXPECT_TRUE(lastShown);
    EXPECT_EQ(ticks, 24); // frame 0 is shown on load, every tick shows the next
    EXPECT_EQ(ticksAfterLast, 0);
    EXPECT_EQ(inputviews::barcodeOf(control.player()->currentImage()), 24);
    EXPECT_EQ(inputviews::barcodeOf(control.imageViewer()->picture().toImage()), 24);
}

TEST(VideoPlayer, AThumbnailPlaysInAWindowOfItsOwn)
{
    inputviews::application();
    const QString clip = inputviews::barcodeClip("five_fps_12s.mp4", 60, 5);
    videoPlayerCtrl thumbnail(true);
    thumbnail.setVideo(clip);
    bool innerPlaying = false;
    QMediaPlayer::State thumbnailState = QMediaPlayer::StoppedState;
    QString innerFile;
    inputviews::onNextModal([&](QWidget* modal) {
        if (auto* inner = modal->findChild<videoPlayerCtrl*>())
        {
            innerPlaying = inner->player()->isPlaying() && inner->controls()->state() == QMediaPlayer::PlayingState;
            innerFile = inner->fileName();
        }
        thumbnailState = thumbnail.controls()->state();
        static_cast<QDialog*>(modal)->reject();
    });
    thumbnail.controls()->playClicked();
    EXPECT_TRUE(innerPlaying);
    EXPECT_EQ(innerFile, clip);
    EXPECT_EQ(thumbnailState, QMediaPlayer::PlayingState);
    EXPECT_EQ(thumbnail.controls()->state(), QMediaPlayer::PausedState);
    EXPECT_FALSE(thumbnail.player()->isPlaying());

    // In full mode the button toggles playback.
    videoPlayerCtrl full(false);
    full.setVideo(clip);
    full.controls()->playClicked();
    EXPECT_TRUE(full.player()->isPlaying());
    EXPECT_EQ(full.controls()->state(), QMediaPlayer::PlayingState);
    full.controls()->playClicked();
    EXPECT_FALSE(full.player()->isPlaying());
    EXPECT_EQ(full.controls()->state(), QMediaPlayer::PausedState);
}

TEST(VideoPlayer, LensTypeDefaultsAndTheCircleFollowTheFrame)
{
    inputviews::application();
    const QString clip = inputviews::barcodeClip("five_fps_12s.mp4", 60, 5);
    PhotoParam record;
    record.imageType = 1;
    videoPlayerCtrl control(true);
    control.setRecord(&record);
    control.setVideo(clip);
    EXPECT_EQ(record.cropWidth, 160);
    EXPECT_EQ(record.cropHeight, 96);

    // A circle already set is kept; the landscape frame turns the drum's fields of view.
    record.circleX = 80;
    record.circleY = 48;
    record.circleR = 40;
    control.setLensType(2);
    EXPECT_EQ(record.imageType, 2);
    EXPECT_EQ(record.hfov, 180);
    EXPECT_EQ(record.vfov, 110);
    EXPECT_EQ(record.circleR, 40);
    EXPECT_EQ(control.imageViewer()->circleCentre(), QPointF(80, 48));

    control.setLensType(1);
    EXPECT_EQ(record.hfov, 135);
    EXPECT_EQ(record.vfov, 88);

    PhotoParam other;
    other.imageType = 3;
    other.circleX = 70;
    other.circleY = 40;
    other.circleR = 30;
    other.hfov = 200;
    control.applyCircle(other);
    EXPECT_EQ(record.circleX, 70);
    EXPECT_EQ(record.circleR, 30);
    EXPECT_EQ(record.imageType, 1);
    EXPECT_EQ(record.hfov, 135);
}
