#include "AudioVideoReader.h"
#include "ImageViewer.h"
#include "InputViewsSupport.h"
#include "VideoPlayer.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace
{

// The clip copied into another container, its packets unchanged (ffmpeg -c copy); empty when
// ffmpeg failed.
QString remuxed(const QString& clip, const QString& name, const QStringList& muxerOptions = {})
{
    const QString copy = QFileInfo(clip).absolutePath() + "/" + name;
    if (QFile::exists(copy))
        return copy;
    const QString part =
        copy + ".part" + QString::number(QCoreApplication::applicationPid()) + "." + QFileInfo(name).suffix();
    QStringList arguments = {"-v", "error", "-nostdin", "-y", "-i", clip, "-c", "copy"};
    arguments << muxerOptions << part;
    if (QProcess::execute("ffmpeg", arguments) != 0 || !QFile::rename(part, copy))
        return QString();
    return copy;
}

} // namespace

// 29.97 fps is kept as it is: a rate cut to 29 made the times 3 % late and playback 3 % slow.
TEST(VideoPlayer, KeepsARateThatIsNotAWholeNumberAndPlaysAtIt)
{
    inputviews::application();
    const int frames = 150;
    const QString clip = inputviews::barcodeClip("ntsc_30000_1001_150.mp4", frames, 30000, 1001);
    ASSERT_FALSE(clip.isEmpty());
    const double ntsc = 30000.0 / 1001;
    const double periodMs = 1000.0 / ntsc;
    videoPlayerCtrl control(false);
    QSignalSpy fps(control.player(), &CVPlayer::fpsChanged);
    QSignalSpy duration(control.player(), &QMediaPlayer::durationChanged);
    control.setVideo(clip);
    ASSERT_EQ(fps.count(), 1);
    EXPECT_NEAR(fps[0][0].toDouble(), ntsc, 1e-9);
    EXPECT_NEAR(control.player()->fps, ntsc, 1e-9);
    ASSERT_EQ(duration.count(), 1);
    EXPECT_EQ(duration[0][0].toLongLong(), 5005);
    EXPECT_EQ(control.player()->frameCount(), frames);
    EXPECT_EQ(inputviews::barcodeOf(control.player()->currentImage()), 0);
    EXPECT_EQ(control.positionSlider()->maximum(), 5);
    // Frame 145 is at 4.838 s, not at 5 s.
    control.showFrame(145);
    EXPECT_EQ(control.timeLabel()->text(), "00:04 / 00:05");
    control.showFrame(0);

    // Playback: every frame at its own time after the start, whatever the ticks' rounding; a late
    // tick makes up its delay instead of handing it on.
    std::vector<std::pair<qint64, qint64>> shown; // (position, elapsed ms)
    QElapsedTimer clock;
    QObject::connect(control.player(), &QMediaPlayer::positionChanged,
                     [&](qint64 ms) { shown.emplace_back(ms, clock.elapsed()); });
    clock.start();
    control.player()->play();
    EXPECT_TRUE(control.player()->isPlaying());
    EXPECT_EQ(control.player()->timerInterval(), 33);
    while (control.player()->isPlaying() && clock.elapsed() < 60000) // hang detector
        inputviews::processEventsFor(5);
    ASSERT_EQ(shown.size(), size_t(frames - 1));
    for (size_t k = 0; k < shown.size(); ++k)
    {
        const int frame = int(k) + 1;
        EXPECT_EQ(shown[k].first, qint64(frame * periodMs)) << "frame " << frame;
        EXPECT_GE(shown[k].second, frame * periodMs - 2) << "frame " << frame << " shown early";
    }
    // The pace: the median time per frame between frames 60 or more apart, which a stall of the
    // machine moves little. Ticks of whole milliseconds (34) would give 34.
    std::vector<double> paces;
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 60; j < shown.size(); ++j)
            paces.push_back(double(shown[j].second - shown[i].second) / double(j - i));
    std::nth_element(paces.begin(), paces.begin() + paces.size() / 2, paces.end());
    const double pace = paces[paces.size() / 2];
    std::printf("played at %.3f ms a frame (the video's period is %.3f ms)\n", pace, periodMs);
    EXPECT_NEAR(pace, periodMs, 0.3);
    // The player never enters QMediaPlayer's own playback.
    EXPECT_EQ(control.player()->state(), QMediaPlayer::StoppedState);
}

// A container whose header states another rate or count than its frames (AVI remuxed from MP4
// lists an empty place holder after every frame: 60 fps and twice the frames; Matroska and FLV
// without a rate; MPEG-TS): the player's rate, count and frame indexes are those of the reader
// the preview and the render use, and its frame k is the frame they show as k.
TEST(VideoPlayer, ItsRateCountAndFramesAreTheReadersInEveryContainer)
{
    inputviews::application();
    const QString evenly = inputviews::barcodeClip("containers_30fps_90.mp4", 90, 30);
    testsupport::TestVideoSpec phone;
    phone.fpsNum = 30;
    phone.frameCount = 90;
    phone.audioCodec.clear();
    phone.timeScale = 90000;
    phone.jitter = 0.15; // +-5 ms, as phones stamp their frames
    std::string error;
    const QString stamped = QString::fromStdString(testsupport::barcodeVideoFixture(
        std::string(SPH_TEST_TMP) + "/inputviews", "containers_phone_30fps_90.mp4", phone, &error));
    // As cameras write it: B-frames and sound.
    testsupport::TestVideoSpec camera;
    camera.fpsNum = 30;
    camera.frameCount = 90;
    camera.bFrames = 2;
    const QString withSound = QString::fromStdString(testsupport::barcodeVideoFixture(
        std::string(SPH_TEST_TMP) + "/inputviews", "containers_bframes_aac_30fps_90.mp4", camera, &error));
    ASSERT_FALSE(evenly.isEmpty());
    ASSERT_FALSE(stamped.isEmpty()) << error;
    ASSERT_FALSE(withSound.isEmpty()) << error;
    const QString cases[] = {
        evenly,
        remuxed(evenly, "containers_30fps_90.avi"),
        remuxed(evenly, "containers_30fps_90.ts"),
        remuxed(evenly, "containers_30fps_90.mkv"),
        remuxed(evenly, "containers_30fps_90.flv", {"-flvflags", "no_metadata"}),
        remuxed(stamped, "containers_phone_30fps_90.avi"),
        remuxed(stamped, "containers_phone_30fps_90.ts"),
        remuxed(stamped, "containers_phone_30fps_90.mkv"),
        remuxed(stamped, "containers_phone_30fps_90.flv", {"-flvflags", "no_metadata"}),
        remuxed(withSound, "containers_bframes_aac_30fps_90.avi"),
        remuxed(withSound, "containers_bframes_aac_30fps_90.mkv"),
        remuxed(withSound, "containers_bframes_aac_30fps_90.ts"),
    };
    for (const QString& file : cases)
    {
        ASSERT_FALSE(file.isEmpty());
        SCOPED_TRACE(QFileInfo(file).fileName().toStdString());
        avp::AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(file.toStdString(), false, -1, true, avp::PixelTypeBGR24));
        const double rate = reader.getVideoFps();
        // A reader that cannot count the frames before reading them (0) gives the count the
        // duration suggests.
        const int count =
            reader.getVideoNumFrames() > 0 ? reader.getVideoNumFrames() : reader.getVideoNumFramesEstimate();
        reader.close();
        std::printf("%s: the reader reads %.4f fps, %d frames\n", qPrintable(QFileInfo(file).fileName()),
                    rate, count);
        EXPECT_DOUBLE_EQ(rate, 30.0);
        EXPECT_EQ(count, 90);

        videoPlayerCtrl control(true);
        control.setVideo(file);
        CVPlayer* player = control.player();
        EXPECT_DOUBLE_EQ(player->fps, rate);
        EXPECT_EQ(player->frameCount(), count);
        EXPECT_EQ(player->durationMs, qint64(count * 1000.0 / rate));
        EXPECT_EQ(inputviews::barcodeOf(player->currentImage()), 0);
        for (const int frame : {1, 2, 29, 30, 31, 89, 45, 3, 0})
        {
            control.showFrame(frame);
            EXPECT_EQ(player->shownFrame(), frame);
            EXPECT_EQ(inputviews::barcodeOf(player->currentImage()), frame) << "frame " << frame;
        }
        // Played from frame 40, the times are the frames' own.
        control.showFrame(40);
        QSignalSpy positions(player, &QMediaPlayer::positionChanged);
        player->play();
        player->processOneThing();
        player->processOneThing();
        player->pause();
        ASSERT_EQ(positions.count(), 2);
        EXPECT_EQ(positions[1][0].toLongLong(), qint64(42 * 1000.0 / rate));
        EXPECT_EQ(inputviews::barcodeOf(player->currentImage()), 42);
    }
}

// A camera that lost frames 20 and 61 of 90 holds 88: its frames keep their places, and it ends
// after its last one, frame 89, as the preview and the render count it.
TEST(VideoPlayer, ACameraThatLostFramesEndsAfterItsLastIndex)
{
    inputviews::application();
    testsupport::TestVideoSpec spec;
    spec.fpsNum = 30;
    spec.frameCount = 90;
    spec.audioCodec.clear();
    std::string error;
    const QString clip = QString::fromStdString(testsupport::phoneStampedVideoFixture(
        std::string(SPH_TEST_TMP) + "/inputviews", "lost_20_61_of_90_30fps.mp4", spec, &error, {20, 61}));
    ASSERT_FALSE(clip.isEmpty()) << error;
    videoPlayerCtrl control(true);
    control.setVideo(clip);
    CVPlayer* player = control.player();
    EXPECT_EQ(player->fps, 30.0);
    EXPECT_EQ(player->frameCount(), 90);
    EXPECT_EQ(player->durationMs, 3000);
    // Shown by index: file frame 60 is barcode 62, which is frame 62 of the camera.
    for (const int frame : {19, 21, 60, 62, 89})
    {
        control.showFrame(frame);
        EXPECT_EQ(player->shownFrame(), frame);
        EXPECT_EQ(inputviews::barcodeOf(player->currentImage()), frame);
    }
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
    EXPECT_EQ(fps[0][0].toDouble(), 0.0);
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
