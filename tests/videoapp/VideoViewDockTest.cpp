/*
 * Loads clips whose frames carry their own number as a barcode into a VideoViewDock and checks
 * what the dock reports and shows. Each test calls inputviews::application() first, since Qt needs
 * its application object before a widget exists, then hands LoadVideos the paths and a vector of
 * PhotoParam. Results are read back from minTotalFrameChanged, from the barcode of the image a
 * thumbnail shows, or from the records, which the dock's players write to. Timeline positions and
 * lengths count in frames of the first video, and a video's offset is added to a position and
 * taken off its length.
 */
#include "AppPaths.h"
#include "CropDlg.h"
#include "InputViewsSupport.h"
#include "VideoPlayer.h"
#include "VideoViewDock.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QSpinBox>

#include <vector>

namespace
{

// The values the dock's loading progress dialog shows.
struct ProgressLog
{
    // The lambdas hold this, so a log must stay where it was built. It has to exist before
    // LoadVideos runs, or the first values are missed.
    explicit ProgressLog(VideoViewDock& dock)
        : watcher(&dock, [this](QProgressDialog* dialog) {
              // QProgressDialog has no signal for its value, so the bar inside it is watched. The
              // bar signals changes only, hence a value set twice in a row is logged once.
              auto* bar = dialog->findChild<QProgressBar*>();
              QObject::connect(bar, &QProgressBar::valueChanged, [this](int v) { values.push_back(v); });
          })
    {
    }
    // Declared before the watcher, so the list is built before a callback can append to it and
    // destroyed after the watcher is gone.
    std::vector<int> values;
    inputviews::ChildWatcher<QProgressDialog> watcher;
};

// Takes the first argument of each emission, in the order they came; the watched signal must have
// at least one argument.
std::vector<qint64> emitted(const QSignalSpy& spy)
{
    std::vector<qint64> values;
    for (const QList<QVariant>& arguments : spy)
        values.push_back(arguments[0].toLongLong());
    return values;
}

} // namespace

// The common length is reported while it shrinks: 300 after the first clip, 240 after the second,
// and nothing for the third, whose 270 frames are no new minimum.
TEST(VideoViewDock, LoadingReportsTheShortestVideoInFramesOfTheFirst)
{
    inputviews::application();
    const QStringList clips = {inputviews::barcodeClip("ten_s_30.mp4", 300, 30),
                               inputviews::barcodeClip("eight_s_30.mp4", 240, 30),
                               inputviews::barcodeClip("nine_s_30_\u00e9t\u00e9.mp4", 270, 30)};
    for (const QString& clip : clips)
        ASSERT_FALSE(clip.isEmpty());
    // The accented name takes the path through the file name encoding. This makes sure the clip
    // exists under that very name, so that a later mismatch is the dock's and not the fixture's.
    ASSERT_TRUE(QFile::exists(clips[2]));

    VideoViewDock dock;
    QSignalSpy frames(&dock, &VideoViewDock::minTotalFrameChanged);
    QSignalSpy fps(&dock, &VideoViewDock::fpsChanged);
    ProgressLog progress(dock);
    std::vector<PhotoParam> records(3);
    for (PhotoParam& r : records)
        r.imageType = 1;
    dock.LoadVideos(clips, records);
    EXPECT_EQ(emitted(frames), (std::vector<qint64>{300, 240}));
    ASSERT_EQ(fps.count(), 1);
    EXPECT_EQ(fps[0][0].toDouble(), 30.0);
    // The three clips share the span from 2 to 98 in steps of 32, and 100 closes the load.
    EXPECT_EQ(progress.values, (std::vector<int>{2, 34, 66, 98, 100}));
    ASSERT_EQ(dock.players().size(), 3);
    EXPECT_EQ(dock.players()[2]->fileName(), clips[2]);
    EXPECT_EQ(dock.players()[2]->player()->frameCount(), 270);
    EXPECT_EQ(records[2].cropWidth, 160);
    // In milliseconds: 240 frames at 30 fps last 8 s.
    EXPECT_EQ(dock.shortestDuration(), 8000);
    EXPECT_EQ(dock.GetFps(), 30);
    EXPECT_EQ(dock.syncOffsets(), (std::vector<qint64>{0, 0, 0}));

    // Loading nothing removes every thumbnail and reports nothing.
    frames.clear();
    dock.LoadVideos({}, records);
    EXPECT_TRUE(dock.players().isEmpty());
    EXPECT_EQ(frames.count(), 0);
    // With no video the rate reads 1 and not 0, so it can still be divided by.
    EXPECT_EQ(dock.GetFps(), 1);
}

// 150 frames at 50 fps last 3 s, which is 75 frames at the first video's 25 fps. Compared by raw
// counts, 150 would not be shorter than 100 and no second value would come.
TEST(VideoViewDock, ALaterVideoCountsInTheFirstVideosFrameRate)
{
    inputviews::application();
    const QStringList clips = {inputviews::barcodeClip("four_s_25.mp4", 100, 25),
                               inputviews::barcodeClip("three_s_50.mp4", 150, 50)};
    VideoViewDock dock;
    QSignalSpy frames(&dock, &VideoViewDock::minTotalFrameChanged);
    std::vector<PhotoParam> records(2);
    dock.LoadVideos(clips, records);
    EXPECT_EQ(emitted(frames), (std::vector<qint64>{100, 75}));
}

// The frames of 29.97 fps videos are their frame counts: counted back from a duration in whole
// milliseconds at 29 fps they fell a frame short. An AVI remuxed from MP4, whose header lists
// twice the rate and the frames, counts the frames the reader indexes.
TEST(VideoViewDock, VideosCountTheFramesTheReaderIndexes)
{
    inputviews::application();
    const QStringList ntsc = {inputviews::barcodeClip("ntsc_30000_1001_60.mp4", 60, 30000, 1001),
                              inputviews::barcodeClip("ntsc_30000_1001_90.mp4", 90, 30000, 1001)};
    VideoViewDock dock;
    QSignalSpy frames(&dock, &VideoViewDock::minTotalFrameChanged);
    std::vector<PhotoParam> records(2);
    // The longer clip goes first, so the second one shortens the length and its own count shows up
    // in a signal too.
    dock.LoadVideos({ntsc[1], ntsc[0]}, records);
    EXPECT_EQ(emitted(frames), (std::vector<qint64>{90, 60}));
    EXPECT_NEAR(dock.GetFps(), 30000.0 / 1001, 1e-9);

    const QString mp4 = inputviews::barcodeClip("containers_30fps_90.mp4", 90, 30);
    const QString avi = QFileInfo(mp4).absolutePath() + "/dock_30fps_90.avi";
    // The copy is made anew in each run, so an old file cannot stand in for a failed ffmpeg.
    QFile::remove(avi);
    ASSERT_EQ(QProcess::execute("ffmpeg", {"-v", "error", "-nostdin", "-y", "-i", mp4, "-c", "copy", avi}),
              0);
    frames.clear();
    dock.LoadVideos({avi, mp4}, records);
    // The new load starts its minimum afresh, going from 60 up to 90. The MP4 has the same 90
    // frames, and an equal length is not reported again.
    EXPECT_EQ(emitted(frames), (std::vector<qint64>{90}));
    EXPECT_EQ(dock.GetFps(), 30.0);
    EXPECT_EQ(dock.players()[0]->player()->frameCount(), 90);
    dock.SetSyncOffsets({0, 7});
    EXPECT_EQ(emitted(frames), (std::vector<qint64>{90, 83}));
    dock.seekVideoTime(50);
    // Events run for a while between the seek and the checks, so that work the dock leaves to the
    // event loop is done before the images are read.
    inputviews::processEventsFor(60);
    EXPECT_EQ(inputviews::barcodeOf(dock.players()[0]->player()->currentImage()), 50);
    EXPECT_EQ(inputviews::barcodeOf(dock.players()[1]->player()->currentImage()), 57);
}

TEST(VideoViewDock, MorePathsThanRecordsOrOffsetsThanVideos)
{
    inputviews::application();
    const QString clip = inputviews::barcodeClip("four_s_25.mp4", 100, 25);
    VideoViewDock dock;
    ProgressLog progress(dock);
    std::vector<PhotoParam> records(2);
    dock.LoadVideos({clip, clip, clip}, records);
    EXPECT_EQ(dock.players().size(), 2);
    // The progress is divided by the three paths, although only the two with a record get a
    // player.
    EXPECT_EQ(progress.values, (std::vector<int>{2, 34, 66, 98, 100}));

    QSignalSpy frames(&dock, &VideoViewDock::minTotalFrameChanged);
    dock.SetSyncOffsets({3, 5, 70});
    // The third offset belongs to no video and is ignored: 100 - 5 leaves 95, where counting the
    // 70 would leave 30.
    EXPECT_EQ(emitted(frames), (std::vector<qint64>{95}));
    // Fewer offsets than videos: the others count as 0.
    dock.SetSyncOffsets({25});
    EXPECT_EQ(emitted(frames), (std::vector<qint64>{95, 75}));
    dock.seekVideoTime(50);
    inputviews::processEventsFor(60);
    EXPECT_EQ(inputviews::barcodeOf(dock.players()[0]->player()->currentImage()), 75);
    EXPECT_EQ(inputviews::barcodeOf(dock.players()[1]->player()->currentImage()), 50);
    frames.clear();
    dock.SetSyncOffsets({});
    // An empty list reports nothing, unlike the list of one above, where the missing entry counted
    // as 0 and a new length came out.
    EXPECT_EQ(frames.count(), 0);
}

TEST(VideoViewDock, TheTimelineShowsEachVideoAtItsOffset)
{
    inputviews::application();
    const QStringList clips = {inputviews::barcodeClip("six_s_25.mp4", 150, 25),
                               inputviews::barcodeClip("six_s_25.mp4", 150, 25)};
    VideoViewDock dock;
    std::vector<PhotoParam> records(2);
    dock.LoadVideos(clips, records);
    dock.SetSyncOffsets({0, 12});
    dock.seekVideoTime(100);
    inputviews::processEventsFor(60);
    // 4 s and 4.48 s: each thumbnail shows the frame the preview stitches, its own frame 100 + offset.
    EXPECT_EQ(dock.players()[0]->timeLabel()->text(), "00:04 / 00:06");
    // The label shows whole seconds, so both videos read the same here; only the barcodes below
    // tell frame 100 from frame 112.
    EXPECT_EQ(dock.players()[1]->timeLabel()->text(), "00:04 / 00:06");
    EXPECT_EQ(inputviews::barcodeOf(dock.players()[0]->player()->currentImage()), 100);
    EXPECT_EQ(inputviews::barcodeOf(dock.players()[1]->player()->currentImage()), 112);

    dock.seekVideoTime(130);
    inputviews::processEventsFor(60);
    EXPECT_EQ(inputviews::barcodeOf(dock.players()[0]->player()->currentImage()), 130);
    EXPECT_EQ(inputviews::barcodeOf(dock.players()[1]->player()->currentImage()), 142);
}

// A phone that records 50 fps for 0.4 s, then 25 fps, beside a camera at 25 fps: its stamps fit no
// grid, and its thumbnail shows at a timeline position the frame stamped last at or before the
// place's time (its offset counting in the first camera's frames), passing over the frames that
// came faster; the common length counts the places it covers, to its last frame's time. (It
// showed the frame of that number, ten frames behind its stamps once it had slowed, and counted
// its frames as places.)
TEST(VideoViewDock, AVideoWhoseRateDropsShowsTheFrameOfThePlacesTime)
{
    inputviews::application();
    const QString steady = inputviews::barcodeClip("six_s_25.mp4", 150, 25);
    testsupport::TestVideoSpec spec;
    spec.frameCount = 100;
    spec.audioCodec.clear();
    spec.timeScale = 90000;
    // In ticks of 1/90000 s, 1800 is 20 ms and 3600 is 40 ms. Frame 20 falls on 36000, or 0.4 s,
    // from both sides of the change, and frame 99 on 36000 + 79 * 3600 = 320400, or 3.56 s.
    for (int n = 0; n < spec.frameCount; n++)
        spec.stamps.push_back(n < 20 ? 1800LL * n : 36000LL + 3600LL * (n - 20));
    std::string error;
    const std::string dropping = testsupport::barcodeVideoFixture(std::string(SPH_TEST_TMP) + "/inputviews",
                                                                  "dropping_50_25_100.mp4", spec, &error);
    ASSERT_FALSE(steady.isEmpty() || dropping.empty()) << error;

    VideoViewDock dock;
    QSignalSpy frames(&dock, &VideoViewDock::minTotalFrameChanged);
    std::vector<PhotoParam> records(2);
    dock.LoadVideos({steady, QString::fromStdString(dropping)}, records);
    ASSERT_EQ(dock.players().size(), 2);
    // The cases below hold only for a video placed by its stamps; if the fixture came to fit a
    // grid, they would test something else.
    ASSERT_TRUE(dock.players()[1]->player()->placedByStamps()) << "the fixture no longer shows the case";
    // Its last frame at 3.56 s: 90 places of 25 fps.
    EXPECT_EQ(emitted(frames), (std::vector<qint64>{150, 90}));
    dock.SetSyncOffsets({0, 3});
    EXPECT_EQ(emitted(frames), (std::vector<qint64>{150, 90, 87}));
    // Place p lies at p / 25 s: frame 2p before 0.4 s, p + 10 after.
    const struct
    {
        // The offset of 3 is added before the place is looked up: position 4 is place 7, at 0.28
        // s, so frame 14; position 50 is place 53, so frame 63. Position 7 gives place 10, exactly
        // 0.4 s, where both rules meet at frame 20. The order runs forwards and backwards, so
        // seeks in both directions are covered.
        int position, shown;
    } cases[] = {{4, 14}, {0, 6}, {50, 63}, {51, 64}, {6, 18}, {7, 20}};
    for (const auto& c : cases)
    {
        dock.seekVideoTime(c.position);
        inputviews::processEventsFor(60);
        EXPECT_EQ(inputviews::barcodeOf(dock.players()[0]->player()->currentImage()), c.position);
        EXPECT_EQ(inputviews::barcodeOf(dock.players()[1]->player()->currentImage()), c.shown) << c.position;
    }
    // 53 places of 25 fps from its first frame: 2.12 s.
    dock.seekVideoTime(50);
    inputviews::processEventsFor(60);
    EXPECT_EQ(dock.players()[1]->timeLabel()->text().left(5), QString("00:02"));
}

TEST(VideoViewDock, OffsetsShortenTheCommonLength)
{
    inputviews::application();
    const QStringList clips = {inputviews::barcodeClip("frames_1000.mp4", 1000, 25),
                               inputviews::barcodeClip("frames_1005.mp4", 1005, 25)};
    VideoViewDock dock;
    std::vector<PhotoParam> records(2);
    dock.LoadVideos(clips, records);
    // The spy starts after loading, so only the length caused by the offsets is recorded.
    QSignalSpy frames(&dock, &VideoViewDock::minTotalFrameChanged);
    dock.SetSyncOffsets({0, 12});
    // The longer video becomes the limit: 1005 - 12 is 993, below the 1000 of the first.
    EXPECT_EQ(emitted(frames), (std::vector<qint64>{993}));
    EXPECT_EQ(dock.syncOffsets(), (std::vector<qint64>{0, 12}));
}

TEST(VideoViewDock, LensSettingsOfOneVideoReachTheOthers)
{
    inputviews::application();
    const QString clip = inputviews::barcodeClip("four_s_25.mp4", 100, 25);
    // The middle video needs a path of its own, because lensTypeChanged below names its sender by
    // path; the outer two share one.
    const QString other = inputviews::barcodeClip("five_fps_12s.mp4", 60, 5);
    const QStringList clips = {clip, other, clip};
    VideoViewDock dock;
    std::vector<PhotoParam> records(3);
    for (PhotoParam& r : records)
        r.imageType = 1;
    // The players keep changing these records after the load, as the crops below show, so the
    // vector must not be resized or destroyed while the dock is in use.
    dock.LoadVideos(clips, records);
    const QString settingsFile = sphaerionFolder() + "SphaerionConfig.xml";

    // An unchanged lens type writes nothing.
    inputviews::onNextModal([](QWidget* modal) { static_cast<QDialog*>(modal)->accept(); });
    // The handler has to be set before crop(), which runs a modal dialog: it closes the dialog
    // from inside, and without it the call would wait for a user.
    dock.players()[1]->crop();
    EXPECT_FALSE(testenv::readFile(QFile::encodeName(settingsFile).toStdString()).find("LensType") !=
                 std::string::npos);
    EXPECT_EQ(records[0].imageType, 1);

    // A new type is remembered and reaches the other videos.
    inputviews::onNextModal([](QWidget* modal) {
        // The box counts from 0 and lens types from 1, so index 1 is type 2.
        if (auto* dialog = qobject_cast<CropDlg*>(modal))
            dialog->lensTypeBox()->setCurrentIndex(1);
        static_cast<QDialog*>(modal)->accept();
    });
    dock.players()[1]->crop();
    EXPECT_NE(testenv::readFile(QFile::encodeName(settingsFile).toStdString()).find("<LensType>2</LensType>"),
              std::string::npos);
    for (const PhotoParam& r : records)
    {
        EXPECT_EQ(r.imageType, 2);
        EXPECT_EQ(r.hfov, 180);
        EXPECT_EQ(r.vfov, 110);
    }

    // A circle applied to all reaches every video, the sender included; lens types stay.
    records[2].imageType = 3;
    inputviews::onNextModal([](QWidget* modal) {
        if (auto* dialog = qobject_cast<CropDlg*>(modal))
        {
            dialog->radiusBox()->setValue(41);
            dialog->centreXBox()->setValue(77);
            dialog->centreYBox()->setValue(45);
            // Takes the first check box found in the dialog; adding another one to CropDlg could
            // make this tick the wrong box.
            dialog->findChild<QCheckBox*>()->setChecked(true);
        }
        static_cast<QDialog*>(modal)->accept();
    });
    dock.players()[0]->crop();
    for (const PhotoParam& r : records)
    {
        EXPECT_EQ(r.circleX, 77);
        EXPECT_EQ(r.circleY, 45);
        EXPECT_EQ(r.circleR, 41);
    }
    // The sender has type 2 and this record was set to 3 before the crop, so a circle that carried
    // the lens type along would show here.
    EXPECT_EQ(records[2].imageType, 3);

    // lensTypeChanged from the second video changes the first and the third.
    dock.lensTypeChanged(other, 1);
    // The sender is passed over and keeps type 2, while the first record goes from 2 to 1 and the
    // third from 3 to 1.
    EXPECT_EQ(records[0].imageType, 1);
    EXPECT_EQ(records[1].imageType, 2);
    EXPECT_EQ(records[2].imageType, 1);

    // A rejected dialog changes nothing.
    const PhotoParam before = records[1];
    inputviews::onNextModal([](QWidget* modal) {
        if (auto* dialog = qobject_cast<CropDlg*>(modal))
            dialog->lensTypeBox()->setCurrentIndex(2);
        static_cast<QDialog*>(modal)->reject();
    });
    dock.players()[1]->crop();
    EXPECT_EQ(records[1].imageType, before.imageType);
    EXPECT_EQ(records[1].circleR, before.circleR);
}

TEST(VideoViewDock, SavingWritesEveryCurrentFrame)
{
    inputviews::application();
    const QStringList clips = {inputviews::barcodeClip("four_s_25.mp4", 100, 25),
                               inputviews::barcodeClip("five_fps_12s.mp4", 60, 5)};
    const QString shared = sphaerionFolder() + "shared";
    QDir().mkpath(shared);
    // A leftover from an earlier save, named after none of the clips, so it goes only if the save
    // clears the folder and not by being overwritten.
    testenv::writeFile(QFile::encodeName(shared + "/old.jpg").toStdString(), "stale");
    VideoViewDock dock;
    std::vector<PhotoParam> records(2);
    dock.LoadVideos(clips, records);
    QSignalSpy saved(&dock, &VideoViewDock::globalSaved);
    dock.globalSave();
    // One signal for the whole save, not one for each video.
    EXPECT_EQ(saved.count(), 1);
    EXPECT_FALSE(QFile::exists(shared + "/old.jpg"));
    for (const QString& clip : clips)
    {
        // Files are named by the clip's base name, so two clips with the same one would share a
        // file; the two here differ. Nothing was sought after loading, hence the barcode 0 in
        // both.
        const QImage frame(shared + "/" + QFileInfo(clip).baseName() + ".jpg");
        EXPECT_EQ(frame.size(), QSize(160, 96)) << clip.toStdString();
        EXPECT_EQ(inputviews::barcodeOf(frame), 0) << clip.toStdString();
    }

    dock.globalPlay();
    EXPECT_TRUE(dock.players()[0]->player()->isPlaying());
    dock.globalStop();
    EXPECT_FALSE(dock.players()[0]->player()->isPlaying());
    EXPECT_FALSE(dock.players()[1]->player()->isPlaying());
}
