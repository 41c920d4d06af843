#include "AudioVideoReader.h"
#include "CPUPanoramaRender.h"
#include "PanoramaLocalDiskTaskImpl.h"
#include "RenderTaskFixture.h"
#include "TaskMessageTable.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

using namespace renderfixture;

namespace
{

class RenderTask : public RigTest
{
protected:
    static void SetUpTestSuite()
    {
        av_log_set_level(AV_LOG_QUIET);
        RigTest::SetUpTestSuite();
    }
};

} // namespace

TEST(RenderTaskHelpers, ProgressStepsAndEncoderNames)
{
    const struct
    {
        int frames, step;
    } steps[] = {{895, 9}, {250, 3}, {149, 1}, {150, 2}, {1, 1}, {0, 1}, {-1, 1}, {71, 1}};
    for (const auto& c : steps)
        EXPECT_EQ(getProgressStep(c.frames), c.step) << c.frames;
    EXPECT_EQ(getRunningProgress(450, 895), 50);
    EXPECT_EQ(getRunningProgress(50, -1), 50); // unknown counts count against 100 frames
    // 100 is kept for the closed output.
    EXPECT_EQ(getRunningProgress(895, 895), 99);
    EXPECT_EQ(getRunningProgress(300, -1), 99);

    EXPECT_EQ(getTaskEncoderName("h264_qsv"), "h264_qsv");
    EXPECT_EQ(getTaskEncoderName("nvenc_h264"), "nvenc_h264");
    EXPECT_EQ(getTaskEncoderName(""), "h264");
    EXPECT_EQ(getTaskEncoderName("libx265"), "h264");
    EXPECT_EQ(getTaskEncoderName("NVENC_H264"), "h264");
    EXPECT_TRUE(isNetworkOutput("rtmp://127.0.0.1/live/a"));
    EXPECT_FALSE(isNetworkOutput("/tmp/a.mp4"));
    EXPECT_FALSE(isNetworkOutput("file:///tmp/a.mp4"));
}

// Frames stamped off their places follow one another on the output; a source that lost frames
// keeps its gap; unknown stamps take the next place.
TEST(RenderTaskHelpers, OutputFrameClockPlacesFramesOneAfterAnother)
{
    OutputFrameClock clock;
    clock.reset(25);
    const long long int origin = 1000000;
    const struct
    {
        long long int stamp, place;
    } frames[] = {{origin + 15000, origin + 15000}, // the first frame sets the origin where it lies
                  {origin + 40000 + 19000, origin + 15000 + 40000},
                  {origin + 80000 - 19000, origin + 15000 + 80000},
                  {-1, origin + 15000 + 120000},
                  {origin + 160000, origin + 15000 + 160000},
                  {origin + 320000, origin + 15000 + 320000}, // three frames lost: the gap stays
                  {origin + 360000 - 5000, origin + 15000 + 360000}};
    for (const auto& f : frames)
        EXPECT_EQ(clock.place(f.stamp), f.place) << f.stamp;
}

// On the grid of the source's frame indexes, a source that lost a single frame, one period ahead
// of the next place, keeps its gap (absorbed, the picture stayed a frame behind the sound for the
// rest of the render); frames stamped up to half a period off their places keep them; two frames
// that round to one place take one each; an unknown stamp takes the next place.
TEST(RenderTaskHelpers, OutputFrameClockKeepsTheGapOfASingleLostFrame)
{
    const long long int origin = 2000000;
    const struct
    {
        long long int stamp;
        int place; // in periods from the origin
    } frames[] = {{origin + 12000, 0},  {origin + 40000 - 12000, 1}, {origin + 80000 + 12000, 2},
                  {origin + 160000 - 4000, 4}, // frame 3 lost
                  {origin + 200000 + 12000, 5}, {origin + 240000 - 19000, 6}, {origin + 240000 + 18000, 7},
                  {origin + 320000 - 5000, 8},  {-1, 9},                      {origin + 400000, 10}};
    OutputFrameClock clock;
    clock.reset(25, origin);
    for (const auto& f : frames)
        EXPECT_EQ(clock.place(f.stamp), origin + f.place * 40000LL) << f.stamp;
    // A new run starts over, also from an unknown stamp.
    clock.reset(25, origin);
    EXPECT_EQ(clock.place(-1), origin);
    EXPECT_EQ(clock.place(origin + 80000 + 3000), origin + 80000);
    // Stamps beyond any place give no place rather than an overflow.
    EXPECT_EQ(clock.place(LLONG_MAX), -1);
}

// Only -1 is the unknown stamp: the negative stamps of an MPEG-TS whose clock wrapped (FFmpeg
// unwraps it below zero) keep a lost frame's gap on the output's grid and in a camera's frames.
TEST(RenderTaskHelpers, NegativeStampsAreStamps)
{
    const long long int origin = -1000000;
    OutputFrameClock clock;
    clock.reset(25, origin);
    EXPECT_EQ(clock.place(origin + 3000), origin);
    EXPECT_EQ(clock.place(origin + 40000), origin + 40000);
    EXPECT_EQ(clock.place(origin + 120000 - 2000), origin + 120000); // frame 2 lost
    EXPECT_EQ(clock.place(-1), origin + 160000);

    VideoReadTrack track;
    EXPECT_EQ(track.stampGap(-200000, 40000), 0);
    EXPECT_EQ(track.stampGap(-80000, 40000), 2);
    EXPECT_EQ(track.stampGap(-40000, 40000), 0);
}

// How the decode thread tells frames it could not decode from frames a camera lost: a gap in the
// indexes after refused packets holds, first, as many frames as packets were refused (the rest of
// it the camera lost), also when the refusals come a few frames before their gap (the decoder's
// delay); a gap without refusals is of lost frames. For a video without a grid the gap is told by
// its stamps, which may clump without one. Refusals that no gap shows within the decoder's delay
// are counted apart, with the frame after which they were given up, and named as such.
TEST(RenderTaskHelpers, RefusedPacketsNameOnlyTheirFramesOfTheGapAfterThem)
{
    VideoReadTrack track;
    track.lastIndex = 9;
    for (int index = 10; index < 17; index++)
        EXPECT_EQ(track.note(index, 0), 0);
    EXPECT_EQ(track.note(21, 3), 3); // 17-19 refused, 20 lost
    EXPECT_EQ(track.note(23, 3), 0); // 22 lost
    EXPECT_EQ(track.note(24, 4), 0); // refused before its gap comes out
    EXPECT_EQ(track.note(25, 4), 0);
    EXPECT_EQ(track.note(28, 4), 1); // 26 refused, 27 lost
    EXPECT_EQ(track.notDecodedText(), "17-19, 26");
    EXPECT_EQ(track.note(29, 6), 0); // two refusals that no gap shows
    for (int index = 30; index < 30 + VideoReadTrack::DecoderDelay - 1; index++)
        EXPECT_EQ(track.note(index, 6), 0);
    EXPECT_EQ(track.refusedUnplaced, 2);
    EXPECT_EQ(track.unplacedBefore, 28 + VideoReadTrack::DecoderDelay); // given up there
    EXPECT_EQ(track.notDecodedText(), "17-19, 26");

    // Stamps a third of a period apart in threes (no grid), then frames 40-49 refused: frame 50,
    // two thirds of a period late, lies eleven places on (the refusals bound what is named).
    VideoReadTrack clumped;
    const double period = 40000;
    int gaps = 0;
    for (int n = 0; n < 40; n++)
        gaps += clumped.stampGap(std::llround((n + (n % 3) / 3.0) * period), period);
    EXPECT_EQ(gaps, 0);
    EXPECT_EQ(clumped.stampGap(std::llround((50 + 2 / 3.0) * period), period), 11);

    const int language = taskMessageLanguage;
    taskMessageLanguage = TaskMessageEnglish;
    EXPECT_EQ(formatTaskDetail(TaskDetailFramesMoved, 2, "cam1.mp4", 2, 61),
              "Camera 2 (cam1.mp4): 2 of its frames before its frame 61 could not be decoded; its frames from there "
              "on show as many places early.");
    taskMessageLanguage = language;
}

TEST_F(RenderTask, InitFailuresGiveTheirUserTexts)
{
    expectInitFailures<CPUPanoramaLocalDiskTask>("CPUPanoramaLocalDiskTask::Impl");
}

// Cameras whose rates differ by more than 0.1 fps are refused with "Could not open videos", and
// the text and the log line say beside it which camera runs at which rate against the first.
TEST_F(RenderTask, FrameRatesThatDifferAreNamed)
{
    testsupport::TestVideoSpec spec = cameraSpec(1);
    spec.fpsNum = 24;
    std::string error;
    const std::string slower = testsupport::barcodeVideoFixture(TestDir, "rig-320x240-80f-24fps-cam1.mp4", spec, &error);
    ASSERT_FALSE(slower.empty()) << error;
    const struct
    {
        int language;
        std::string detail;
    } cases[] = {
        {TaskMessageEnglish,
         "Camera 2 (" + slower + ") runs at 24 frames per second, camera 1 (" + videos[0] + ") at 25."},
        {TaskMessageChinese,
         "摄像机 2（" + slower + "）的帧率为 24 帧/秒，摄像机 1（" + videos[0] + "）为 25 帧/秒。"},
    };
    for (const auto& c : cases)
    {
        TaskMessageCapture capture;
        CPUPanoramaLocalDiskTask task;
        RenderSettings s = settings("rates.mp4");
        s.videos[1] = slower;
        const int previous = taskMessageLanguage;
        taskMessageLanguage = c.language;
        EXPECT_FALSE(initTask(task, s));
        std::string message;
        task.getLastSyncErrorMessage(message);
        EXPECT_EQ(message, getTaskMessage(TaskMessageOpenVideosFailed) + "\n" + c.detail);
        taskMessageLanguage = previous;
        EXPECT_TRUE(capture.contains("Error in prepareSrcVideos, video fps not consistent, video at index 1 (" +
                                     slower + ") runs at 24 fps, video at index 0 (" + videos[0] + ") at 25 fps"))
            << capture.messages();
    }
}

// A rig of 12.5 fps cameras (PAL CCTV, dashcams): the writers take whole and 1001-based rates
// only, so the render is still refused with "Could not create panorama video", and the text says
// beside it which rate of which camera the output would take. (Only the log named the rate.)
TEST_F(RenderTask, ARateTheOutputCannotTakeIsNamed)
{
    std::vector<std::string> pal;
    for (int i = 0; i < 4; i++)
    {
        testsupport::TestVideoSpec spec = cameraSpec(i);
        spec.fpsNum = 25;
        spec.fpsDen = 2;
        spec.frameCount = 30;
        std::string error;
        pal.push_back(testsupport::barcodeVideoFixture(
            TestDir, "rig-320x240-30f-12.5fps-cam" + std::to_string(i) + (i == AudioIndex ? "-aac48k" : "") + ".mp4",
            spec, &error));
        ASSERT_FALSE(pal.back().empty()) << error;
    }
    const struct
    {
        int language;
        std::string detail;
    } cases[] = {
        {TaskMessageEnglish, "Camera 1 (" + pal[0] +
                                 ") runs at 12.5 frames per second, which the panorama video takes: only whole "
                                 "rates and 1001-based ones (such as 25 or 29.97) can be written."},
        {TaskMessageChinese, "摄像机 1（" + pal[0] +
                                 "）的帧率为 12.5 帧/秒，全景视频取其帧率；只能写入整数帧率或以 1001 为分母的帧率（如 25 或 "
                                 "29.97）。"},
    };
    for (const auto& c : cases)
    {
        TaskMessageCapture capture;
        CPUPanoramaLocalDiskTask task;
        RenderSettings s = settings("pal-rates.mp4");
        s.videos = pal;
        const int previous = taskMessageLanguage;
        taskMessageLanguage = c.language;
        EXPECT_FALSE(initTask(task, s));
        std::string message;
        task.getLastSyncErrorMessage(message);
        EXPECT_EQ(message, getTaskMessage(TaskMessageCreateOutputFailed) + "\n" + c.detail);
        taskMessageLanguage = previous;
        EXPECT_TRUE(capture.contains("Error in CPUPanoramaLocalDiskTask::Impl::init, video writer open failed"))
            << capture.messages();
        EXPECT_FALSE(std::filesystem::exists(s.url));
    }
}

// An output path that names no regular file (a pipe without a reader, a device, a folder) is
// refused at once with "Could not create panorama video" and the path: the video's index is
// written back into the file at its end. (A pipe blocked the render's start until the process was
// killed.)
TEST_F(RenderTask, AnOutputThatIsNotAFileIsRefused)
{
    const std::string fifo = TestDir + "/out/output-fifo-" + std::to_string(getpid()) + ".mp4";
    const std::string folder = TestDir + "/out/output-folder.mp4";
    std::filesystem::create_directories(folder);
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int previous = taskMessageLanguage;
    taskMessageLanguage = TaskMessageEnglish;
    for (const std::string& url : {fifo, folder, "file:" + fifo})
    {
        SCOPED_TRACE(url);
        TaskMessageCapture capture;
        auto task = std::make_shared<CPUPanoramaLocalDiskTask>();
        RenderSettings s = settings("not-a-file.mp4");
        s.url = url;
        auto init = std::async(std::launch::async, [task, s] { return initTask(*task, s); });
        if (init.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        {
            // Give the blocked opening a reader, so that the test ends.
            std::ifstream release(fifo);
            ADD_FAILURE() << "the render's start blocked on " << url;
            init.wait();
            continue;
        }
        EXPECT_FALSE(init.get());
        std::string message;
        task->getLastSyncErrorMessage(message);
        EXPECT_EQ(message, getTaskMessage(TaskMessageCreateOutputFailed) + "\n" + url +
                               " is not a file a video can be written to (a pipe, a device or a folder): choose a "
                               "new or a regular file.");
        EXPECT_TRUE(capture.contains(
            "Error in CPUPanoramaLocalDiskTask::Impl::init, output is neither a regular file nor a new path"))
            << capture.messages();
    }
    taskMessageLanguage = previous;
    std::filesystem::remove(fifo);
}

TEST_F(RenderTask, RendererTellsItsCameraCount)
{
    CPUPanoramaRender render;
    EXPECT_EQ(render.getNumImages(), 0);
    EXPECT_FALSE(render.isPrepared());
    ASSERT_TRUE(render.prepare(param4, 1, SrcSize, PanoSize));
    EXPECT_EQ(render.getNumImages(), 4);
    EXPECT_TRUE(render.isPrepared());
    TaskMessageCapture quiet;
    EXPECT_FALSE(render.prepare(param4, 1, SrcSize, cv::Size(512, 255)));
    EXPECT_EQ(render.getNumImages(), 0);
    EXPECT_FALSE(render.isPrepared());
}

// The whole range with sound: every frame set once, each camera's frames where its offset puts
// them, and the sound in step with the pictures.
TEST_F(RenderTask, WholeRangeWithSound)
{
    TaskMessageCapture capture;
    CPUPanoramaLocalDiskTask task;
    const RenderSettings s = settings("whole.mp4");
    ASSERT_TRUE(initTask(task, s));
    const RunTrace trace = runToEnd(task, s.url);
    ASSERT_TRUE(trace.finished);
    EXPECT_EQ(trace.framesAtHundred, FullRun); // 100 only once the file is complete
    EXPECT_FALSE(task.hasAsyncErrorMessage());
    EXPECT_TRUE(capture.contains("In CPUPanoramaLocalDiskTask::Impl::decode, total decode 71\n"));
    EXPECT_TRUE(capture.contains("In CPUPanoramaLocalDiskTask::Impl::encode, total encode 71\n"));
    EXPECT_TRUE(capture.contains("In CPUPanoramaLocalDiskTask::Impl::encode, validFrameCount = 71, step = 1\n"));

    // waitForCompletion reports once; the run cannot be started again.
    const std::string finish = "Info in CPUPanoramaLocalDiskTask::Impl::waitForCompletion, write video finish\n";
    const size_t first = capture.messages().find(finish);
    ASSERT_NE(first, std::string::npos);
    task.waitForCompletion();
    EXPECT_EQ(capture.messages().find(finish, first + 1), std::string::npos);
    EXPECT_FALSE(task.start());

    const std::vector<testsupport::ProbedStream> streams = testsupport::probeStreams(s.url);
    const testsupport::ProbedStream* video = testsupport::findStream(streams, "video");
    const testsupport::ProbedStream* audio = testsupport::findStream(streams, "audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->get("codec_name"), "h264");
    EXPECT_EQ(video->get("r_frame_rate"), "25/1");
    EXPECT_EQ(video->get("width"), "512");
    EXPECT_EQ(testsupport::countFramesWithFFprobe(s.url), FullRun);
    EXPECT_EQ(audio->get("codec_name"), "aac");
    EXPECT_EQ(audio->get("sample_rate"), "48000");
    EXPECT_NEAR(audio->number("duration"), video->number("duration"), 2 / 25.0);
    expectSoundSpansThePicture(s.url);

    expectFlashesInStepWithClicks(s.url);
}

// A task destroyed while it runs stops its threads as a cancel would, rather than rendering the
// rest of the range first; the file written so far is closed and decodes without an error (it
// holds no video when the encoder had given no frame yet).
TEST_F(RenderTask, DestroyedMidRunStopsEarly)
{
    TaskMessageCapture quiet;
    RenderSettings s = settings("destroyed.mp4");
    s.size = cv::Size(2048, 1024); // slow enough frames that the run is surely under way
    auto task = std::make_unique<CPUPanoramaLocalDiskTask>();
    ASSERT_TRUE(initTask(*task, s));
    ASSERT_TRUE(task->start());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (task->getProgress() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(task->getProgress(), 1);
    task.reset();
    EXPECT_FALSE(testsupport::probeStreams(s.url).empty());
    EXPECT_EQ(decodeErrors(s.url), "");
    EXPECT_LT(testsupport::countFramesWithFFprobe(s.url), FullRun);
}

// A cancelled render keeps its picture: the panoramas handed to the encoder before the press are
// encoded and written, with the sound up to their end and no further, and nothing handed after
// the press. x264 holds tens of frames in its look-ahead (preset medium): dropped, a render
// cancelled in its first seconds left sound and no video stream, and later ones lost their last
// frames while their sound ran on. The file is opened as the user keeps it after a cancel before
// the first panorama, in its first frames, in its middle and near its end.
TEST_F(RenderTask, CancelKeepsThePictureHandedBeforeThePress)
{
    using Clock = std::chrono::steady_clock;
    for (int cancelAt : {0, 1, 27, 70, 95})
    {
        SCOPED_TRACE("cancel at " + std::to_string(cancelAt) + " %");
        TaskMessageCapture capture;
        RenderSettings s = settings("cancelled-medium-" + std::to_string(cancelAt) + ".mp4");
        s.preset = "medium";
        CPUPanoramaLocalDiskTask task;
        ASSERT_TRUE(initTask(task, s));
        ASSERT_TRUE(task.start());
        const Clock::time_point started = Clock::now();
        int progress = 0;
        while ((progress = task.getProgress()) < cancelAt && Clock::now() < started + std::chrono::seconds(120))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(progress, cancelAt);
        if (progress >= 100)
        {
            task.waitForCompletion();
            continue; // the run ended before the cancel (a busy machine's timing)
        }
        const Clock::time_point pressed = Clock::now();
        task.cancel();
        const int progressAtPress = task.getProgress();
        task.waitForCompletion();
        const auto ms = [](Clock::time_point from, Clock::time_point to) {
            return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
        };
        const long long cancelMs = ms(pressed, Clock::now());
        const long long perFrame = ms(started, pressed) / std::max(1, framesHandedAtLeast(progress, FullRun));
        std::printf("cancel at %d%%: %lld ms to return, %lld ms per frame before\n", progress, cancelMs, perFrame);
        EXPECT_LT(cancelMs, std::max(30000LL, 10 * perFrame)) << "the cancel was not heard";

        const std::string messages = capture.messages();
        const std::string total = "In CPUPanoramaLocalDiskTask::Impl::encode, total encode ";
        ASSERT_NE(messages.find(total), std::string::npos) << messages;
        const int handed = std::atoi(messages.c_str() + messages.find(total) + total.size());
        EXPECT_LE(handed, framesHandedAtMost(progressAtPress, FullRun))
            << "frames were handed to the writer after the press";
        // A busy machine may cut the drain after its second: the first frames handed stay.
        const bool drainCut = capture.contains(DrainCutMessage);
        const int frames = std::max(0, testsupport::countFramesWithFFprobe(s.url));
        if (drainCut)
        {
            EXPECT_GE(frames, 1);
            EXPECT_LE(frames, handed);
        }
        else
        {
            EXPECT_EQ(frames, handed) << "frames handed to the encoder are missing";
        }
        expectKeepsItsPicture(s.url, progress, FullRun, progressAtPress, drainCut);
        EXPECT_FALSE(task.hasAsyncErrorMessage());
    }
}

// A render that no panorama reached leaves no file under the chosen name: cancelled before its
// first panorama was handed to the encoder, or set up and never started, it held a header and a
// trailer without a stream, which no player opens. A file there before (the window asks before it
// is replaced) was emptied when the output was opened and goes too.
TEST_F(RenderTask, ARunThatWroteNoPanoramaLeavesNoFile)
{
    const struct
    {
        const char* name;
        bool start; // else the task is set up and destroyed
        bool fileBefore;
    } cases[] = {{"cancelled before the first panorama", true, false},
                 {"cancelled, replacing an older render", true, true},
                 {"never started", false, false}};
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TaskMessageCapture capture;
        RenderSettings s = settings("no-panorama-" + std::to_string(n++) + ".mp4");
        std::filesystem::remove(s.url);
        if (c.fileBefore)
            std::ofstream(s.url, std::ios::binary) << "an older render";
        {
            CPUPanoramaLocalDiskTask task;
            ASSERT_TRUE(initTask(task, s));
            if (c.start)
            {
                // Pressed before the threads run: the first frame set is dropped unstitched.
                task.cancel();
                ASSERT_TRUE(task.start());
                task.waitForCompletion();
                EXPECT_TRUE(capture.contains("In CPUPanoramaLocalDiskTask::Impl::encode, total encode 0\n"))
                    << capture.messages();
                EXPECT_FALSE(task.hasAsyncErrorMessage());
            }
        }
        EXPECT_FALSE(std::filesystem::exists(s.url)) << "a file without a picture was left";
    }
}

// A render that no panorama reached, whose output cannot be removed (its folder is not writable:
// an older render replaced there): the run says which file was left, holding no picture. (It
// stayed as an unplayable file of a few hundred bytes without a word.)
TEST_F(RenderTask, AnEmptyOutputThatCannotBeRemovedIsNamed)
{
    const std::string folder = TestDir + "/out/locked";
    std::filesystem::create_directories(folder);
    const std::string url = folder + "/no-panorama.mp4";
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    std::filesystem::remove(url);
    std::ofstream(url, std::ios::binary) << "an older render";
    // The owner of the folder may remove files whatever its mode when it is root: the render then
    // runs as another user, who may write the file but not the folder.
    const bool root = geteuid() == 0;
    const uid_t other = 65534;
    if (root)
    {
        ASSERT_EQ(chown(url.c_str(), other, static_cast<gid_t>(-1)), 0);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
    }
    else
    {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    const int previous = taskMessageLanguage;
    taskMessageLanguage = TaskMessageEnglish;
    TaskMessageCapture capture;
    RenderSettings s = settings("unused.mp4");
    s.url = url;
    std::string warning;
    bool initialised = false;
    {
        struct RunAs
        {
            bool switched;
            explicit RunAs(bool asOther, uid_t user) : switched(asOther && seteuid(user) == 0) {}
            ~RunAs()
            {
                if (switched)
                {
                    EXPECT_EQ(seteuid(0), 0);
                }
            }
        } runAs(root, other);
        CPUPanoramaLocalDiskTask task;
        initialised = initTask(task, s);
        if (initialised)
        {
            // Pressed before the threads run: the first frame set is dropped unstitched.
            task.cancel();
            EXPECT_TRUE(task.start());
            task.waitForCompletion();
            task.getRunWarningMessage(warning);
        }
    }
    taskMessageLanguage = previous;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    ASSERT_TRUE(initialised) << capture.messages();
    EXPECT_TRUE(std::filesystem::exists(url));
    EXPECT_EQ(warning, url + " holds no picture and could not be removed: no player opens it, delete it yourself.");
    EXPECT_TRUE(capture.contains("Warning in CPUPanoramaLocalDiskTask::Impl::encode, no panorama was written, the "
                                 "output " + url + " could not be removed"))
        << capture.messages();
    std::filesystem::remove(url);
}

// Phones and action cameras stamp their frames unevenly, and the footage reads at its average
// rate (near 30 but not 30): the output takes 30 fps, keeps every frame and stays in step with
// the sound of camera 2.
TEST(RenderTaskRates, UnevenlyStampedFootageRendersAtTheNearestStandardRate)
{
    av_log_set_level(AV_LOG_QUIET);
    // Long enough that every camera's average rate lies within 0.01 of 30, nearer to 30 than to
    // 29.97; the first 300 frames are rendered.
    const int length = 900, frames = 300;
    std::vector<std::string> videos;
    for (int i = 0; i < 4; i++)
    {
        testsupport::TestVideoSpec spec = cameraSpec(i);
        spec.fpsNum = 30;
        spec.frameCount = length;
        spec.gop = 30;
        spec.timeScale = 90000;
        spec.jitter = 0.3;
        spec.jitterSeed = 11 + i;
        std::string error;
        videos.push_back(testsupport::barcodeVideoFixture(
            TestDir, "rig-320x240-900f-jitter30-cam" + std::to_string(i) + ".mp4", spec, &error));
        ASSERT_FALSE(videos.back().empty()) << error;
    }
    {
        // The first camera's average rate, which the output's rate comes from, is not a whole one.
        const std::vector<testsupport::ProbedStream> streams = testsupport::probeStreams(videos[0]);
        const testsupport::ProbedStream* video = testsupport::findStream(streams, "video");
        ASSERT_TRUE(video);
        EXPECT_NE(video->get("avg_frame_rate"), "30/1") << "the fixture no longer shows the fault";
    }
    TaskMessageCapture quiet;
    CPUPanoramaLocalDiskTask task;
    RenderSettings s;
    s.videos = videos;
    s.offsets = {0, 0, 0, 0};
    s.paramFile = paramFile(4);
    s.url = outputPath("jittered.mp4");
    s.frameCount = frames;
    ASSERT_TRUE(initTask(task, s)) << quiet.messages();
    ASSERT_TRUE(runToEnd(task).finished);
    EXPECT_FALSE(task.hasAsyncErrorMessage());

    const std::vector<testsupport::ProbedStream> streams = testsupport::probeStreams(s.url);
    const testsupport::ProbedStream* video = testsupport::findStream(streams, "video");
    ASSERT_TRUE(video && testsupport::findStream(streams, "audio"));
    EXPECT_EQ(video->get("r_frame_rate"), "30/1");
    EXPECT_EQ(testsupport::countFramesWithFFprobe(s.url), frames);

    // Camera 2 flashes once a second; each flash lies within a frame of its click.
    const std::vector<int> flashes = flashFrames(s.url, PanoSize)[AudioIndex];
    ASSERT_EQ(flashes, (std::vector<int>{30, 60, 90, 120, 150, 180, 210, 240, 270}));
    std::vector<double> videoTimes;
    for (const testsupport::ProbedPacket& packet : testsupport::probePackets(s.url))
    {
        if (packet.codecType == "video")
            videoTimes.push_back(packet.ptsTime);
    }
    std::sort(videoTimes.begin(), videoTimes.end());
    std::vector<double> flashTimes;
    for (int frame : flashes)
        flashTimes.push_back(videoTimes.at(frame));
    const std::vector<double> distances =
        testsupport::flashToClickDistances(flashTimes, testsupport::clickTimes(s.url));
    ASSERT_EQ(distances.size(), flashes.size());
    for (double d : distances)
        EXPECT_LE(d, 1 / 30.0 + 1e-6);
}

namespace
{

// Phone footage: the rig's barcode videos (by default at 30000/1001 from 0.5 s), their frames
// stamped up to 12 ms off their places (testsupport::phoneStampedVideoFixture), camera 2 with its
// click track; camera i lost its frame lostFrames[i] (none: -1 or no entry). Such footage reads
// at an average rate off the standard one.
std::vector<std::string> phoneStampedRig(int frameCount, int fpsNum = 30000, int fpsDen = 1001,
                                         double startOffset = 0.5, const std::vector<int>& lostFrames = {})
{
    std::vector<std::string> paths;
    for (int i = 0; i < 4; i++)
    {
        testsupport::TestVideoSpec spec = cameraSpec(i);
        spec.fpsNum = fpsNum;
        spec.fpsDen = fpsDen;
        spec.frameCount = frameCount;
        spec.gop = 30;
        spec.startOffset = startOffset;
        const std::string rate =
            fpsNum == 30000 && fpsDen == 1001 ? "" : "-f" + std::to_string(fpsNum) + "-" + std::to_string(fpsDen);
        const std::string start =
            startOffset > 0 ? "-start" + std::to_string(std::lround(startOffset * 1000)) + "ms" : "";
        std::string error;
        paths.push_back(testsupport::phoneStampedVideoFixture(
            TestDir, "320x240-" + std::to_string(frameCount) + "f" + rate + start + "-cam" + std::to_string(i) + ".mp4",
            spec, &error, i < static_cast<int>(lostFrames.size()) ? lostFrames[i] : -1));
        EXPECT_FALSE(paths.back().empty()) << error;
    }
    return paths;
}

// Four rectilinear cameras of 80 degrees, 90 degrees apart: each camera's whole barcode reaches
// the panorama.
std::vector<PhotoParam> apartRig()
{
    return previewfixture::rectilinearRig(4, SrcSize.width, SrcSize.height, 80);
}

// For every frame of a rendered panorama video of the apart rig, the barcode each camera shows in
// it: block b is the mean of the panorama pixels that camera takes from the inner part of its
// block b, bright or dark against the middle of the brightest and the darkest block (the blend
// tints both). -1 when the blocks do not differ (no index of the test has all bits alike).
std::vector<std::vector<int>> panoramaBarcodes(const std::string& path, const cv::Size& panoSize)
{
    const std::vector<PhotoParam> rig = apartRig();
    std::vector<cv::Mat> maps(rig.size()), masks(rig.size());
    for (size_t i = 0; i < rig.size(); i++)
        getReprojectMapAndMask(rig[i], SrcSize, panoSize, maps[i], masks[i]);
    // Pixels of block b of camera i.
    std::vector<std::vector<std::vector<cv::Point>>> blocks(rig.size(),
                                                            std::vector<std::vector<cv::Point>>(16));
    const int top = SrcSize.height * 3 / 8, bottom = SrcSize.height * 5 / 8;
    for (size_t i = 0; i < rig.size(); i++)
    {
        for (int y = 0; y < panoSize.height; y++)
        {
            for (int x = 0; x < panoSize.width; x++)
            {
                bool others = false;
                for (size_t j = 0; j < rig.size(); j++)
                    others = others || (j != i && masks[j].at<uchar>(y, x));
                if (others || !masks[i].at<uchar>(y, x))
                    continue;
                const cv::Vec2d p = maps[i].at<cv::Vec2d>(y, x);
                const int b = static_cast<int>(p[0] * 16 / SrcSize.width);
                const double inBlock = p[0] * 16 / SrcSize.width - b;
                if (b >= 0 && b < 16 && inBlock > 0.3 && inBlock < 0.7 && p[1] > top + 4 && p[1] < bottom - 4)
                    blocks[i][b].push_back(cv::Point(x, y));
            }
        }
    }
    std::vector<std::vector<int>> barcodes;
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    cv::Mat frame, gray;
    while (capture.read(frame))
    {
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        std::vector<int> codes;
        for (size_t i = 0; i < rig.size(); i++)
        {
            std::vector<double> means;
            for (int b = 0; b < 16; b++)
            {
                double sum = 0;
                for (const cv::Point& p : blocks[i][b])
                    sum += gray.at<uchar>(p);
                means.push_back(blocks[i][b].empty() ? -1 : sum / blocks[i][b].size());
            }
            const auto [darkest, brightest] = std::minmax_element(means.begin(), means.end());
            int code = -1;
            if (*darkest >= 0 && *brightest - *darkest > 60)
            {
                code = 0;
                for (int b = 0; b < 16; b++)
                    code |= means[b] > (*darkest + *brightest) / 2 ? 1 << b : 0;
            }
            codes.push_back(code);
        }
        barcodes.push_back(codes);
    }
    return barcodes;
}

// Renders `range` frame sets of the apart rig's videos from their start frames, with the sound of
// camera audioIndex, to the output `name`; its path, empty (with the failure reported) when the
// render failed. warning (when given): the run's warning, in English.
std::string renderApartRig(const std::vector<std::string>& videos, const std::vector<int>& offsets, int range,
                           const std::string& name, std::chrono::seconds limit = std::chrono::seconds(120),
                           int audioIndex = AudioIndex, std::string* warning = nullptr)
{
    TaskMessageCapture quiet;
    CPUPanoramaLocalDiskTask task;
    RenderSettings s;
    s.videos = videos;
    s.offsets = offsets;
    s.audioIndex = audioIndex;
    s.paramFile = TestDir + "/param-apart.xml";
    s.url = outputPath(name);
    s.frameCount = range;
    struct EnglishWhileRendering
    {
        int previous = taskMessageLanguage;
        EnglishWhileRendering() { taskMessageLanguage = TaskMessageEnglish; }
        ~EnglishWhileRendering() { taskMessageLanguage = previous; }
    } english;
    if (!savePhotoParams(s.paramFile, apartRig()) || !initTask(task, s))
    {
        ADD_FAILURE() << "render of " << name << " not started: " << quiet.messages();
        return std::string();
    }
    if (!runToEnd(task, std::string(), limit).finished || task.hasAsyncErrorMessage())
    {
        ADD_FAILURE() << "render of " << name << " failed: " << quiet.messages();
        return std::string();
    }
    if (warning)
        task.getRunWarningMessage(*warning);
    return s.url;
}

// The presentation times (seconds) of a file's video frames, in order.
std::vector<double> videoFrameTimes(const std::string& path)
{
    std::vector<double> times;
    for (const testsupport::ProbedPacket& packet : testsupport::probePackets(path))
    {
        if (packet.codecType == "video")
            times.push_back(packet.ptsTime);
    }
    std::sort(times.begin(), times.end());
    return times;
}

// Camera `camera`'s even barcode clip of `length` frames at 30 fps (camera 2 with its click track,
// kept as it is), its frames restamped by the ffmpeg expression `setpts` (of N, the frame's number,
// in seconds) into `name` in the test folder: written unless a previous run made it; the file
// appears whole. Empty on failure, with error.
std::string restampedCamera(int camera, int length, const std::string& name, const std::string& setpts,
                            std::string* error)
{
    testsupport::TestVideoSpec spec = cameraSpec(camera);
    spec.fpsNum = 30;
    spec.frameCount = length;
    spec.gop = 30;
    const std::string even = testsupport::barcodeVideoFixture(
        TestDir, "even-320x240-" + std::to_string(length) + "f-30-cam" + std::to_string(camera) + ".mp4",
        spec, error);
    if (even.empty())
        return even;
    const std::string path = TestDir + "/" + name;
    if (!std::filesystem::exists(path))
    {
        const std::string partial = path + "." + std::to_string(getpid()) + ".mp4";
        commandOutput("ffmpeg -v error -nostdin -y -i '" + even + "' -vf 'setpts=(" + setpts +
                      ")/TB' -fps_mode passthrough -enc_time_base 1:90000 -video_track_timescale 90000 "
                      "-c:v libx264 -crf 16 -g 30 -c:a copy '" +
                      partial + "' 2>&1");
        std::filesystem::rename(partial, path);
    }
    return path;
}

// The output frames of a render of the apart rig, against the barcode shownAt(k, i) that output
// frame k should show of camera i: the mismatches, the first few of them reported.
int barcodeMismatches(const std::vector<std::vector<int>>& barcodes,
                      const std::function<int(int, int)>& shownAt)
{
    int mismatches = 0;
    for (size_t k = 0; k < barcodes.size(); k++)
    {
        for (size_t i = 0; i < barcodes[k].size(); i++)
        {
            const int shown = shownAt(static_cast<int>(k), static_cast<int>(i));
            mismatches += barcodes[k][i] != shown;
            if (barcodes[k][i] != shown && mismatches <= 8)
                ADD_FAILURE() << "output frame " << k << ", camera " << i << ": " << barcodes[k][i]
                              << " where " << shown << " belongs";
        }
    }
    return mismatches;
}

} // namespace

// Phone footage, its frames stamped up to 12 ms off their places, rendered from a range that starts
// on a moved frame of every camera: every frame of the range appears once and in order, each
// output frame showing exactly its own timeline frame of every camera (not a neighbour), at the
// standard rate next to the footage's average, and the sound stays within a frame of the picture.
TEST(RenderTaskRates, PhoneStampedFootageKeepsEveryFrameOfTheRange)
{
    av_log_set_level(AV_LOG_QUIET);
    // Ten seconds: a shorter clip's stamps cannot tell 29.97 from 30 fps, 0.1 % apart.
    const int length = 300, range = 120;
    const std::vector<int> offsets = {17, 21, 14, 26};
    const std::vector<std::string> videos = phoneStampedRig(length);
    ASSERT_EQ(videos.size(), 4u);
    {
        // The fixture reads at an average rate off the standard one, as the footage does.
        const std::vector<testsupport::ProbedStream> streams = testsupport::probeStreams(videos[0]);
        const testsupport::ProbedStream* video = testsupport::findStream(streams, "video");
        ASSERT_TRUE(video);
        EXPECT_EQ(video->get("r_frame_rate"), "90000/1") << "the fixture no longer shows the fault";
    }
    for (const std::string& path : videos)
    {
        // Frame n of each video, in decoding order, carries barcode n.
        cv::VideoCapture capture(path, cv::CAP_FFMPEG);
        cv::Mat frame;
        int n = 0;
        while (capture.read(frame))
            ASSERT_EQ(testsupport::readBarcode(frame), n++) << path;
        ASSERT_EQ(n, length) << path;
    }
    const std::string url = renderApartRig(videos, offsets, range, "phone-stamped.mp4");
    ASSERT_FALSE(url.empty());

    const std::vector<testsupport::ProbedStream> streams = testsupport::probeStreams(url);
    const testsupport::ProbedStream* video = testsupport::findStream(streams, "video");
    ASSERT_TRUE(video && testsupport::findStream(streams, "audio"));
    EXPECT_EQ(video->get("r_frame_rate"), "30000/1001");
    EXPECT_EQ(video->get("avg_frame_rate"), "30000/1001");
    EXPECT_EQ(testsupport::countFramesWithFFprobe(url), range);

    // Every output frame k shows frame k + offset of every camera.
    const std::vector<std::vector<int>> barcodes = panoramaBarcodes(url, PanoSize);
    EXPECT_EQ(static_cast<int>(barcodes.size()), range);
    int mismatches = 0;
    for (int k = 0; k < std::min(range, static_cast<int>(barcodes.size())); k++)
    {
        for (int i = 0; i < 4; i++)
        {
            if (barcodes[k][i] != k + offsets[i])
                mismatches++;
            EXPECT_EQ(barcodes[k][i], k + offsets[i]) << "output frame " << k << ", camera " << i;
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << range * 4;

    // The output frames are evenly spaced, and camera 2's flashes lie within a frame of its clicks.
    const std::vector<double> videoTimes = videoFrameTimes(url);
    ASSERT_EQ(static_cast<int>(videoTimes.size()), range);
    for (int k = 1; k < range; k++)
        EXPECT_NEAR(videoTimes[k] - videoTimes[k - 1], 1001 / 30000.0, 1e-3) << k;
    std::vector<double> flashTimes;
    for (int k = 0; k < range; k++)
    {
        testsupport::TestVideoSpec spec = cameraSpec(AudioIndex);
        spec.fpsNum = 30000;
        spec.fpsDen = 1001;
        spec.frameCount = length;
        if (testsupport::isFlashFrame(spec, k + offsets[AudioIndex]) &&
            !testsupport::isFlashFrame(spec, k + offsets[AudioIndex] - 1))
            flashTimes.push_back(videoTimes[k]);
    }
    ASSERT_FALSE(flashTimes.empty());
    const std::vector<double> distances =
        testsupport::flashToClickDistances(flashTimes, testsupport::clickTimes(url));
    ASSERT_EQ(distances.size(), flashTimes.size());
    for (double d : distances)
        EXPECT_LE(d, 1001 / 30000.0 + 1e-6);
}

namespace
{

// The render of a 30 fps rig of `length` frames whose output frame k lies at the sound camera's
// place placeOf(k) from its start frame: the output frames lie as far apart as their places, and
// each flash of the sound's camera (`flashes` of them) lies on its click, well within half a frame.
void expectPlacesAndSoundOfTheSoundCamera(const std::string& url, int length, int range, int startFrame,
                                          const std::function<int(int)>& placeOf, size_t flashes = 3)
{
    const std::vector<double> videoTimes = videoFrameTimes(url);
    ASSERT_EQ(static_cast<int>(videoTimes.size()), range);
    for (int k = 1; k < range; k++)
        EXPECT_NEAR(videoTimes[k] - videoTimes[k - 1], (placeOf(k) - placeOf(k - 1)) / 30.0, 1e-3) << k;
    testsupport::TestVideoSpec spec = cameraSpec(AudioIndex);
    spec.fpsNum = 30;
    spec.frameCount = length;
    std::vector<double> flashTimes;
    for (int k = 0; k < range; k++)
    {
        const int frame = placeOf(k) + startFrame;
        if (testsupport::isFlashFrame(spec, frame) && !testsupport::isFlashFrame(spec, frame - 1))
            flashTimes.push_back(videoTimes[k]);
    }
    ASSERT_EQ(flashTimes.size(), flashes);
    const std::vector<double> distances =
        testsupport::flashToClickDistances(flashTimes, testsupport::clickTimes(url));
    ASSERT_EQ(distances.size(), flashTimes.size());
    for (double d : distances)
        EXPECT_LE(d, 0.5 / 30);
}

} // namespace

// Phone footage at 30 fps from 0 s in which the sound's camera lost its frame 50 and camera 0
// its frame 70, both in the rendered range. Every place of the range gives one output frame, one
// period after the other, showing that place of every camera: each camera that lost the place,
// the sound's too, shows its frame before once more, and the sound camera's flashes lie on their
// clicks. (The sound camera's lost place was left empty: the output held a frame less, its stamps
// jumped two periods there, and the other cameras' frames of that place were never shown.)
TEST(RenderTaskRates, CamerasThatLostAFrameKeepTheirPlaces)
{
    av_log_set_level(AV_LOG_QUIET);
    const int length = 150, range = 100, lostBySound = 50, lostByFirst = 70;
    const std::vector<int> offsets = {17, 21, 14, 26};
    const std::vector<std::string> videos = phoneStampedRig(length, 30, 1, 0, {lostByFirst, -1, lostBySound, -1});
    ASSERT_EQ(videos.size(), 4u);
    const std::string url = renderApartRig(videos, offsets, range, "cameras-lost-a-frame.mp4");
    ASSERT_FALSE(url.empty());

    const std::vector<testsupport::ProbedStream> streams = testsupport::probeStreams(url);
    const testsupport::ProbedStream* video = testsupport::findStream(streams, "video");
    ASSERT_TRUE(video && testsupport::findStream(streams, "audio"));
    EXPECT_EQ(video->get("r_frame_rate"), "30/1");
    EXPECT_EQ(testsupport::countFramesWithFFprobe(url), range);

    // Output frame k shows place k of every camera, the frame before where a camera lost it.
    const std::vector<std::vector<int>> barcodes = panoramaBarcodes(url, PanoSize);
    ASSERT_EQ(static_cast<int>(barcodes.size()), range);
    int mismatches = 0;
    for (int k = 0; k < range; k++)
    {
        for (int i = 0; i < 4; i++)
        {
            const int frame = k + offsets[i];
            const bool lost = (i == 0 && frame == lostByFirst) || (i == AudioIndex && frame == lostBySound);
            const int shown = lost ? frame - 1 : frame;
            mismatches += barcodes[k][i] != shown;
            EXPECT_EQ(barcodes[k][i], shown) << "output frame " << k << ", camera " << i;
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << range * 4;

    // One period between output frames; the sound camera's flashes on their clicks.
    expectPlacesAndSoundOfTheSoundCamera(url, length, range, offsets[AudioIndex], [](int k) { return k; });
}

// A rig of phone footage whose first camera lost 4 % of its frames (two of them one after the
// other) and whose sound camera lost two: each reads at 30 fps on its grid, the render starts,
// writes one frame for every place of the range, and each output frame shows its own place of
// every camera (a camera that lost that place, the sound's too, shows its last frame before it),
// the sound within half a frame of the picture. The first camera read at 28.97 fps and the render
// did not start ("Could not open videos": the rates differ by more than 0.1 fps); then the sound
// camera's lost places were skipped.
TEST(RenderTaskRates, CamerasThatLostManyFramesKeepTheirPlaces)
{
    av_log_set_level(AV_LOG_QUIET);
    const int length = 150, range = 100;
    const std::vector<int> offsets = {17, 21, 14, 26};
    const std::vector<std::vector<int>> lost = {{30, 44, 58, 59, 90, 111}, {}, {50, 95}, {}};
    std::vector<std::string> videos;
    for (int i = 0; i < 4; i++)
    {
        testsupport::TestVideoSpec spec = cameraSpec(i);
        spec.fpsNum = 30;
        spec.fpsDen = 1;
        spec.frameCount = length;
        spec.gop = 30;
        spec.startOffset = 0;
        std::string error;
        videos.push_back(testsupport::phoneStampedVideoFixture(
            TestDir, "320x240-" + std::to_string(length) + "f-f30-1-cam" + std::to_string(i) + ".mp4", spec,
            &error, lost[i]));
        ASSERT_FALSE(videos.back().empty()) << error;
        avp::AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(videos.back(), false, -1, true, avp::PixelTypeBGR24));
        EXPECT_EQ(reader.getVideoFps(), 30) << "camera " << i;
    }
    const std::string url = renderApartRig(videos, offsets, range, "cameras-lost-many-frames.mp4");
    ASSERT_FALSE(url.empty());
    EXPECT_EQ(testsupport::countFramesWithFFprobe(url), range);

    auto kept = [&](int camera, int frame) {
        return std::find(lost[camera].begin(), lost[camera].end(), frame) == lost[camera].end();
    };
    // Output frame k shows place k.
    const std::vector<std::vector<int>> barcodes = panoramaBarcodes(url, PanoSize);
    ASSERT_EQ(static_cast<int>(barcodes.size()), range);
    int mismatches = 0;
    for (int k = 0; k < range; k++)
    {
        for (int i = 0; i < 4; i++)
        {
            int shown = k + offsets[i];
            while (!kept(i, shown))
                shown--;
            mismatches += barcodes[k][i] != shown;
            EXPECT_EQ(barcodes[k][i], shown) << "output frame " << k << ", camera " << i;
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << range * 4;

    expectPlacesAndSoundOfTheSoundCamera(url, length, range, offsets[AudioIndex], [](int k) { return k; });
}

// A camera whose stamps fit no frame grid (frames n stamped at (n + (n mod 3) / 3) / 30 s: three a
// third of a period apart, then a gap) goes by its stamps, each place showing its frame stamped
// last at or before the place's time; the others keep going by index. The sound's camera lost its
// frame 50 and shows its frame 49 once more there; its neighbours show their own frame of each
// place (with the camera without a grid, every camera went by count, and the neighbours stayed a
// frame apart from the sound's camera for the rest of the render).
TEST(RenderTaskRates, ACameraWithoutAGridGoesByItsStampsTheOthersByIndex)
{
    av_log_set_level(AV_LOG_QUIET);
    const int length = 150, range = 100, lostBySound = 50;
    const std::vector<int> offsets = {17, 21, 14, 26};
    std::vector<std::string> videos = phoneStampedRig(length, 30, 1, 0, {-1, -1, lostBySound, -1});
    ASSERT_EQ(videos.size(), 4u);
    {
        std::string error;
        const std::string clumped =
            restampedCamera(1, length, "clumped-320x240-150f-30-cam1.mp4", "(N+mod(N\\,3)/3)/30", &error);
        ASSERT_FALSE(clumped.empty()) << error;
        videos[1] = clumped;
        avp::AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(clumped, false, -1, true, avp::PixelTypeBGR24));
        long long int origin = 0;
        ASSERT_FALSE(reader.getVideoFrameGrid(origin)) << "the fixture no longer shows the case";
    }
    const std::string url = renderApartRig(videos, offsets, range, "camera-without-grid.mp4");
    ASSERT_FALSE(url.empty());
    EXPECT_EQ(testsupport::countFramesWithFFprobe(url), range);

    // Output frame k shows place k of the cameras with a grid, and of camera 1 its frame stamped
    // last at or before place k's time: the frame of that number where it is stamped on its
    // place, else the one before.
    const std::vector<std::vector<int>> barcodes = panoramaBarcodes(url, PanoSize);
    ASSERT_EQ(static_cast<int>(barcodes.size()), range);
    const int mismatches = barcodeMismatches(barcodes, [&](int k, int i) {
        const int frame = k + offsets[i];
        return i == 1                                    ? (frame % 3 ? frame - 1 : frame)
               : i == AudioIndex && frame == lostBySound ? frame - 1
                                                         : frame;
    });
    EXPECT_EQ(mismatches, 0) << "of " << range * 4;
}

// Phones whose rate changes fit no frame grid: one that drops in low light (30 fps for 2 s, 20 fps
// for 2 s, then 15 fps), one that records 60 fps for 2 s, then 30, and one at 30 fps with a burst
// of 120 fps for a second. Each reads at the standard rate of its most common spacing and is placed
// by its stamps on the render's time line: every output frame k shows, of the changing camera, its
// frame stamped last at or before the time of place k + offset (the offset counts in the first
// camera's frames), so that frames that come faster than the rig's rate are passed over and slower
// ones held; the other cameras show their own frame of each place, the output frames lie one
// period apart and the sound camera's flashes on their clicks, also where the changing camera is
// the first (the output's rate, 30 fps). (Paired by count, one frame a place, the 60 fps camera
// ended 2 s behind its stamps and the burst 3 s.)
TEST(RenderTaskRates, ACameraWhoseRateChangesIsPlacedByItsStamps)
{
    av_log_set_level(AV_LOG_QUIET);
    const int length = 300, range = 150;
    const std::vector<int> offsets = {9, 12, 5, 7};
    const std::vector<std::string> rig = phoneStampedRig(length, 30, 1, 0);
    ASSERT_EQ(rig.size(), 4u);
    const struct
    {
        const char* name;
        int frames;            // 30 fps its most common spacing
        const char* setpts;    // each frame's stamp (seconds) from its number N
        int (*shownAt)(int p); // the frame stamped last at or before place p (p / 30 s)
    } cases[] = {
        {"slowing-30-20-15", 150, "if(lt(N\\,60)\\,N/30\\,if(lt(N\\,100)\\,2+(N-60)/20\\,4+(N-100)/15))",
         [](int p) { return p < 60    ? p
                            : p < 120 ? 60 + (p - 60) * 2 / 3
                                      : 100 + (p - 120) / 2; }},
        {"dropping-60-30", 300, "if(lt(N\\,120)\\,N/60\\,2+(N-120)/30)",
         [](int p) { return p < 60 ? 2 * p : p + 60; }},
        {"burst-30-120-30", 300, "if(lt(N\\,60)\\,N/30\\,if(lt(N\\,180)\\,2+(N-60)/120\\,3+(N-180)/30))",
         [](int p) { return p < 60   ? p
                            : p < 90 ? 60 + 4 * (p - 60)
                                     : p + 90; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string error;
        const std::string changing = restampedCamera(
            1, c.frames, std::string(c.name) + "-320x240-" + std::to_string(c.frames) + "f.mp4", c.setpts,
            &error);
        ASSERT_FALSE(changing.empty()) << error;
        {
            avp::AudioVideoReader3 reader;
            ASSERT_TRUE(reader.open(changing, false, -1, true, avp::PixelTypeBGR24));
            long long int origin = 0;
            ASSERT_FALSE(reader.getVideoFrameGrid(origin)) << "the fixture no longer shows the case";
            EXPECT_EQ(reader.getVideoFps(), 30);
            EXPECT_EQ(reader.getVideoNumFrames(), c.frames);
        }
        for (int changingCamera : {0, 1})
        {
            SCOPED_TRACE(testing::Message() << "camera " << changingCamera << " changes its rate");
            std::vector<std::string> videos = rig;
            videos[changingCamera] = changing;
            const std::string url =
                renderApartRig(videos, offsets, range,
                               std::string(c.name) + "-cam" + std::to_string(changingCamera) + ".mp4");
            ASSERT_FALSE(url.empty());
            const std::vector<testsupport::ProbedStream> streams = testsupport::probeStreams(url);
            const testsupport::ProbedStream* video = testsupport::findStream(streams, "video");
            ASSERT_TRUE(video);
            EXPECT_EQ(video->get("r_frame_rate"), "30/1");
            EXPECT_EQ(testsupport::countFramesWithFFprobe(url), range);

            const std::vector<std::vector<int>> barcodes = panoramaBarcodes(url, PanoSize);
            ASSERT_EQ(static_cast<int>(barcodes.size()), range);
            const int mismatches = barcodeMismatches(barcodes, [&](int k, int i) {
                return i == changingCamera ? c.shownAt(k + offsets[i]) : k + offsets[i];
            });
            EXPECT_EQ(mismatches, 0) << "of " << range * 4;

            size_t flashes = 0;
            for (int frame = offsets[AudioIndex]; frame < offsets[AudioIndex] + range; frame++)
                flashes += frame > 0 && frame % 30 == 0;
            expectPlacesAndSoundOfTheSoundCamera(
                url, length, range, offsets[AudioIndex], [](int k) { return k; }, flashes);
        }
    }
}

// The sound's camera records 60 fps for 2 s, then 30 (its sound unchanged): placed by its stamps,
// it sets the places of the output's time line, and every output frame k, one period after the
// other, shows its frame stamped last at or before the time of place k + offset, the other cameras
// their own frame of the place, and its clicks lie where that time puts them, within a frame: the
// sound stays in step with the picture to its end.
TEST(RenderTaskRates, ASoundCameraPlacedByItsStampsKeepsItsSoundInStep)
{
    av_log_set_level(AV_LOG_QUIET);
    const int length = 300, range = 150;
    const std::vector<int> offsets = {9, 12, 5, 7};
    std::vector<std::string> videos = phoneStampedRig(length, 30, 1, 0);
    ASSERT_EQ(videos.size(), 4u);
    std::string error;
    const std::string dropping =
        restampedCamera(AudioIndex, length, "dropping-60-30-sound-320x240-300f-cam2.mp4",
                        "if(lt(N\\,120)\\,N/60\\,2+(N-120)/30)", &error);
    ASSERT_FALSE(dropping.empty()) << error;
    videos[AudioIndex] = dropping;
    {
        avp::AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(dropping, true, -1, true, avp::PixelTypeBGR24));
        long long int origin = 0;
        ASSERT_FALSE(reader.getVideoFrameGrid(origin)) << "the fixture no longer shows the case";
    }
    const std::string url = renderApartRig(videos, offsets, range, "dropping-60-30-sound.mp4");
    ASSERT_FALSE(url.empty());
    EXPECT_EQ(testsupport::countFramesWithFFprobe(url), range);

    const std::vector<std::vector<int>> barcodes = panoramaBarcodes(url, PanoSize);
    ASSERT_EQ(static_cast<int>(barcodes.size()), range);
    const int mismatches = barcodeMismatches(barcodes, [&](int k, int i) {
        const int place = k + offsets[i];
        return i != AudioIndex ? place : place < 60 ? 2 * place : place + 60;
    });
    EXPECT_EQ(mismatches, 0) << "of " << range * 4;

    // Output frame k at k / 30 s; a click at second s of the camera's clock at s - offset / 30.
    const std::vector<double> videoTimes = videoFrameTimes(url);
    ASSERT_EQ(static_cast<int>(videoTimes.size()), range);
    for (int k = 1; k < range; k++)
        EXPECT_NEAR(videoTimes[k] - videoTimes[k - 1], 1 / 30.0, 1e-3) << k;
    const std::vector<double> clicks = testsupport::clickTimes(url);
    std::vector<double> expected;
    for (int second = 1; second * 30 < offsets[AudioIndex] + range; second++)
        expected.push_back(videoTimes[0] + second - offsets[AudioIndex] / 30.0);
    ASSERT_EQ(clicks.size(), expected.size());
    for (size_t c = 0; c < clicks.size(); c++)
        EXPECT_NEAR(clicks[c], expected[c], 0.5 / 30) << c;
    expectSoundSpansThePicture(url);
}

// The sound's camera lost the first frame of the range: the range still starts at its place, the
// camera's next frame standing in for it, and every later place shows its own frames. (The range
// started a place late and ended a place beyond itself.)
TEST(RenderTaskRates, TheSoundCamerasLostFirstFrameStillStartsTheRange)
{
    av_log_set_level(AV_LOG_QUIET);
    const int length = 150, range = 30, lostBySound = 50;
    const std::vector<int> offsets = {53, 57, lostBySound, 62};
    const std::vector<std::string> videos = phoneStampedRig(length, 30, 1, 0, {-1, -1, lostBySound, -1});
    ASSERT_EQ(videos.size(), 4u);
    const std::string url = renderApartRig(videos, offsets, range, "sound-camera-lost-first-frame.mp4");
    ASSERT_FALSE(url.empty());
    EXPECT_EQ(testsupport::countFramesWithFFprobe(url), range);
    const std::vector<std::vector<int>> barcodes = panoramaBarcodes(url, PanoSize);
    ASSERT_EQ(static_cast<int>(barcodes.size()), range);
    for (int k = 0; k < range; k++)
    {
        for (int i = 0; i < 4; i++)
        {
            const int frame = k + offsets[i];
            EXPECT_EQ(barcodes[k][i], i == AudioIndex && frame == lostBySound ? frame + 1 : frame)
                << "output frame " << k << ", camera " << i;
        }
    }
    expectPlacesAndSoundOfTheSoundCamera(url, length, range, offsets[AudioIndex], [](int k) { return k; }, 1);
}

namespace
{

// A rig of ten seconds of phone footage at 30 fps from 0 s as users bring it: frames stamped up
// to 12 ms off their places (1/90000 s), the sound from camera 0, which lost its frames 50 and
// 150, and camera 1 that lost 7 of its 300 frames, their later stamps keeping the gaps;
// synchronised at offsets 0, 7, 13 and 3. Each frame carries the barcode of its place.
struct LossyPhoneRig
{
    static constexpr int Length = 300;
    static constexpr int Sound = 0;
    const std::vector<int> offsets = {0, 7, 13, 3};
    const std::vector<std::vector<int>> lost = {{50, 150}, {20, 61, 102, 143, 184, 225, 266}, {}, {}};
    std::vector<std::string> videos;

    LossyPhoneRig()
    {
        for (int i = 0; i < 4; i++)
        {
            testsupport::TestVideoSpec spec = cameraSpec(i);
            spec.audioCodec = i == Sound ? "aac" : "";
            spec.fpsNum = 30;
            spec.frameCount = Length;
            spec.gop = 30;
            spec.timeScale = 90000;
            std::mt19937 random(static_cast<unsigned>(7 + i));
            std::uniform_real_distribution<double> moved(-12e-3, 12e-3);
            std::vector<int> kept;
            for (int k = 0; k < Length; k++)
            {
                const double stamp = k == 0 ? 0.0 : k / 30.0 + moved(random);
                if (std::find(lost[i].begin(), lost[i].end(), k) != lost[i].end())
                    continue;
                kept.push_back(k);
                spec.stamps.push_back(std::llround(stamp * 90000));
            }
            std::string error;
            const std::string path = placedBarcodeVideo(
                TestDir + "/lossy-phone-rig-300f-30-cam" + std::to_string(i) + ".mp4", spec, kept, &error);
            EXPECT_FALSE(path.empty()) << error;
            videos.push_back(path);
        }
    }

    // The barcode camera i shows at place k: its own frame's, or its last one's before it (-1 for
    // frame 0, whose barcode is all dark and tells no index).
    int shown(int i, int k) const
    {
        int frame = k + offsets[i];
        while (std::find(lost[i].begin(), lost[i].end(), frame) != lost[i].end())
            frame--;
        return frame == 0 ? -1 : frame;
    }
};

// What the render of the rig shows: the file's frame count, rates and largest step between its
// stamps, the frames each camera shows, the sound's lag behind the picture at its last flash
// (milliseconds, NAN without one) and the run's warning.
struct RigRenderMeasures
{
    int frames = 0;
    std::string rFrameRate, avgFrameRate;
    double largestStep = 0;
    std::vector<std::vector<int>> barcodes;
    double soundLagAtEnd = NAN;
    std::string warning;
};

RigRenderMeasures renderLossyPhoneRig(const LossyPhoneRig& rig, int frameCount, const std::string& name)
{
    RigRenderMeasures m;
    const std::string url =
        renderApartRig(rig.videos, rig.offsets, frameCount, name, std::chrono::seconds(600), rig.Sound, &m.warning);
    if (url.empty())
        return m;
    m.frames = testsupport::countFramesWithFFprobe(url);
    const std::vector<testsupport::ProbedStream> streams = testsupport::probeStreams(url);
    if (const testsupport::ProbedStream* video = testsupport::findStream(streams, "video"))
    {
        m.rFrameRate = video->get("r_frame_rate");
        m.avgFrameRate = video->get("avg_frame_rate");
    }
    const std::vector<double> times = videoFrameTimes(url);
    for (size_t k = 1; k < times.size(); k++)
        m.largestStep = std::max(m.largestStep, times[k] - times[k - 1]);
    m.barcodes = panoramaBarcodes(url, PanoSize);
    testsupport::TestVideoSpec spec = cameraSpec(rig.Sound);
    spec.fpsNum = 30;
    spec.frameCount = rig.Length;
    double lastFlash = NAN;
    for (size_t k = 0; k < m.barcodes.size() && k < times.size(); k++)
    {
        const int frame = m.barcodes[k][rig.Sound];
        if (frame > 0 && testsupport::isFlashFrame(spec, frame) && !testsupport::isFlashFrame(spec, frame - 1))
            lastFlash = times[k];
    }
    const std::vector<double> clicks = testsupport::clickTimes(url);
    if (!std::isnan(lastFlash) && !clicks.empty())
    {
        double nearest = clicks[0];
        for (double click : clicks)
            nearest = std::fabs(click - lastFlash) < std::fabs(nearest - lastFlash) ? click : nearest;
        m.soundLagAtEnd = (lastFlash - nearest) * 1000;
    }
    return m;
}

} // namespace

// The rig above rendered whole, asked for all its 300 frames: every place of the synchronised
// range (287, camera 2's last index less its offset) gives one frame at 30 fps, one period after
// the other, each showing that place of every camera (the frame before where a camera lost it),
// the sound on the picture to the end, and the warning names the camera that ends first at its
// last index + 1. (The file held 285 frames at avg_frame_rate 8550/287, its stamps jumped two
// periods where the sound's camera lost a frame, places 50 and 150 of the other cameras were never
// shown, and the range ended two frames early at camera 1's count: "video at index 1 has no frame
// from its frame 293 on".)
TEST(RenderTaskRates, EveryPlaceOfARigThatLostFramesGivesOneFrameToItsLastIndex)
{
    av_log_set_level(AV_LOG_QUIET);
    const LossyPhoneRig rig;
    ASSERT_EQ(rig.videos.size(), 4u);
    const int range = 287;
    const RigRenderMeasures m = renderLossyPhoneRig(rig, LossyPhoneRig::Length, "lossy-phone-rig.mp4");
    EXPECT_EQ(m.frames, range);
    EXPECT_EQ(m.rFrameRate, "30/1");
    EXPECT_EQ(m.avgFrameRate, "30/1");
    EXPECT_NEAR(m.largestStep, 1 / 30.0, 1e-3);
    ASSERT_EQ(static_cast<int>(m.barcodes.size()), range);
    int mismatches = 0;
    for (int k = 0; k < range; k++)
    {
        for (int i = 0; i < 4; i++)
        {
            mismatches += m.barcodes[k][i] != rig.shown(i, k);
            EXPECT_EQ(m.barcodes[k][i], rig.shown(i, k)) << "output frame " << k << ", camera " << i;
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << range * 4;
    EXPECT_LE(std::fabs(m.soundLagAtEnd), 0.5 / 30 * 1000);
    EXPECT_EQ(m.warning, "The video of camera 3 (" + rig.videos[2] + ") ends before its frame 300: 287 of 300 frames "
                         "were rendered.");
}

// Not part of the suite: the measures of the render above, one line each, for comparing builds.
// Run with --gtest_also_run_disabled_tests.
TEST(RenderTaskRates, DISABLED_LossyPhoneRigMeasurements)
{
    av_log_set_level(AV_LOG_QUIET);
    const LossyPhoneRig rig;
    ASSERT_EQ(rig.videos.size(), 4u);
    const RigRenderMeasures m = renderLossyPhoneRig(rig, LossyPhoneRig::Length, "lossy-phone-rig-measured.mp4");
    std::printf("frames %d (range 287)  r_frame_rate %s  avg_frame_rate %s  largest step %.4f s  sound lag at end "
                "%.1f ms\n",
                m.frames, m.rFrameRate.c_str(), m.avgFrameRate.c_str(), m.largestStep, m.soundLagAtEnd);
    std::vector<int> outputs = {49, 50, 51, 149, 150, 151};
    outputs.push_back(static_cast<int>(m.barcodes.size()) - 1);
    for (int k : outputs)
    {
        if (k < 0 || k >= static_cast<int>(m.barcodes.size()))
            continue;
        std::printf("output %3d shows", k);
        for (int i = 0; i < 4; i++)
            std::printf("  camera %d: %3d (place %3d)", i, m.barcodes[k][i], k + rig.offsets[i]);
        std::printf("\n");
    }
    std::printf("warning: %s\n", m.warning.c_str());
}

// Frames in the middle of two cameras' files that cannot be decoded (random bytes over them):
// the sound's camera (its frames 33 to 39) and camera 0 (52 to 59). Every place of the range gets
// its panorama, evenly spaced, each damaged camera showing its last good frame in the places of
// those it could not decode and the others their own frames; the run says which camera and which
// frames. (Before, the sound camera's places were dropped with the other cameras' frames of them,
// the output's stamps jumped, and nothing was said.)
TEST(RenderTaskDamagedSources, FramesThatCannotBeDecodedHoldTheCamerasFrameBefore)
{
    av_log_set_level(AV_LOG_QUIET);
    std::vector<std::string> videos = rigVideos();
    ASSERT_EQ(videos.size(), 4u);
    videos[AudioIndex] = damagedVideo(videos[AudioIndex], 33, 40, "damaged-33-40-cam2");
    videos[0] = damagedVideo(videos[0], 52, 60, "damaged-52-60-cam0");
    ASSERT_FALSE(videos[AudioIndex].empty() || videos[0].empty());

    TaskMessageCapture capture;
    CPUPanoramaLocalDiskTask task;
    RenderSettings s;
    s.videos = videos;
    s.paramFile = TestDir + "/param-apart.xml";
    s.url = outputPath("damaged-sources.mp4");
    ASSERT_TRUE(savePhotoParams(s.paramFile, apartRig()));
    const int previous = taskMessageLanguage;
    taskMessageLanguage = TaskMessageEnglish;
    const bool initialised = initTask(task, s);
    taskMessageLanguage = previous;
    ASSERT_TRUE(initialised) << capture.messages();
    taskMessageLanguage = TaskMessageEnglish;
    const RunTrace trace = runToEnd(task);
    taskMessageLanguage = previous;
    ASSERT_TRUE(trace.finished);
    EXPECT_FALSE(task.hasAsyncErrorMessage()) << capture.messages();

    EXPECT_EQ(testsupport::countFramesWithFFprobe(s.url), FullRun);
    const std::vector<double> times = videoFrameTimes(s.url);
    ASSERT_EQ(static_cast<int>(times.size()), FullRun);
    for (int k = 1; k < FullRun; k++)
        EXPECT_NEAR(times[k] - times[k - 1], 1 / 25.0, 1e-3) << k;

    const std::vector<std::vector<int>> barcodes = panoramaBarcodes(s.url, PanoSize);
    ASSERT_EQ(static_cast<int>(barcodes.size()), FullRun);
    int mismatches = 0;
    for (int k = 0; k < FullRun; k++)
    {
        for (int i = 0; i < 4; i++)
        {
            int shown = k + Offsets[i];
            if (i == AudioIndex && shown >= 33 && shown < 40)
                shown = 32;
            if (i == 0 && shown >= 52 && shown < 60)
                shown = 51;
            if (shown == 0)
                shown = -1; // barcode 0 is all dark: it tells no index
            mismatches += barcodes[k][i] != shown;
            EXPECT_EQ(barcodes[k][i], shown) << "output frame " << k << ", camera " << i;
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << FullRun * 4;

    std::string warning;
    task.getRunWarningMessage(warning);
    EXPECT_EQ(warning, "Camera 1 (" + videos[0] +
                           "): its frames 52-59 could not be decoded; its frame before each shows in its place.\n"
                           "Camera 3 (" +
                           videos[AudioIndex] +
                           "): its frames 33-39 could not be decoded; its frame before each shows in its place.");
    EXPECT_TRUE(capture.contains("Warning in CPUPanoramaLocalDiskTask::Impl::decode, frames 33-39 of video at index "
                                 "2 (" + videos[AudioIndex] + ") could not be decoded"))
        << capture.messages();
}

// Two damaged cameras beside the sound's: camera 0 whose frames 17-19 cannot be decoded and which
// lost its frame 20 (its later stamps keep the gap), and camera 1 whose stamps fit no frame grid
// (placed by its stamps) and whose frames 40-49 cannot be decoded. Each shows its frame before in
// the places of the frames it could not decode (camera 0 also in the place it lost) and its own
// frames after them, and the run names only the frames whose packets were refused. (Paired by
// count, camera 1's later frames came ten sets early for the rest of the render while the message
// said its frame before stood in; camera 0's were named "17-20".)
TEST(RenderTaskDamagedSources, ACameraPlacedByItsStampsStaysInStepAndOnlyRefusedFramesAreNamed)
{
    av_log_set_level(AV_LOG_QUIET);
    std::vector<std::string> videos = rigVideos();
    ASSERT_EQ(videos.size(), 4u);
    {
        testsupport::TestVideoSpec spec = cameraSpec(0);
        spec.timeScale = 90000;
        for (int n = 0; n < NumFrames; n++)
            spec.stamps.push_back((n < 20 ? n : n + 1) * 3600LL);
        std::string error;
        const std::string lost = barcodeVideoFixture(TestDir, "rig-320x240-80f-lost20-cam0.mp4", spec, &error);
        ASSERT_FALSE(lost.empty()) << error;
        videos[0] = damagedVideo(lost, 17, 20, "damaged-17-20-lost20-cam0");
    }
    {
        const std::string clumped = TestDir + "/clumped-rig-320x240-80f-cam1.mp4";
        if (!std::filesystem::exists(clumped))
        {
            const std::string partial = clumped + "." + std::to_string(getpid()) + ".mp4";
            commandOutput("ffmpeg -v error -nostdin -y -i '" + videos[1] +
                          "' -vf 'setpts=(N+mod(N\\,3)/3)/25/TB' -fps_mode passthrough -enc_time_base 1:90000 "
                          "-video_track_timescale 90000 -c:v libx264 -crf 16 -g 10 -bf 0 -sc_threshold 0 '" +
                          partial + "' 2>&1");
            std::filesystem::rename(partial, clumped);
        }
        avp::AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(clumped, false, -1, true, avp::PixelTypeBGR24));
        long long int origin = 0;
        ASSERT_FALSE(reader.getVideoFrameGrid(origin)) << "the fixture no longer shows the case";
        videos[1] = damagedVideo(clumped, 40, 50, "damaged-40-50-clumped-cam1");
    }
    ASSERT_FALSE(videos[0].empty() || videos[1].empty());

    std::string warning;
    const std::string url =
        renderApartRig(videos, Offsets, 0, "damaged-by-count.mp4", std::chrono::seconds(120), AudioIndex, &warning);
    ASSERT_FALSE(url.empty());
    EXPECT_EQ(testsupport::countFramesWithFFprobe(url), FullRun);
    const std::vector<double> times = videoFrameTimes(url);
    for (size_t k = 1; k < times.size(); k++)
        EXPECT_NEAR(times[k] - times[k - 1], 1 / 25.0, 1e-3) << k;

    // Every frame written is checked: the frames of a camera out of step show where it went.
    const std::vector<std::vector<int>> barcodes = panoramaBarcodes(url, PanoSize);
    ASSERT_FALSE(barcodes.empty());
    const int written = std::min(static_cast<int>(barcodes.size()), FullRun);
    int mismatches = 0;
    for (int k = 0; k < written; k++)
    {
        for (int i = 0; i < 4; i++)
        {
            int shown = k + Offsets[i];
            if (i == 0)
                shown = shown < 17 ? shown : shown <= 20 ? 16 : shown - 1; // file frame n at place n + 1
            if (i == 1)
            {
                // Its frame stamped last at or before the place's time (frame n at (n + (n mod
                // 3) / 3) / 25 s), the frame before the refused ones in their places.
                shown = shown % 3 ? shown - 1 : shown;
                shown = shown >= 40 && shown < 50 ? 39 : shown;
            }
            if (shown == 0)
                shown = -1; // barcode 0 is all dark: it tells no index
            mismatches += barcodes[k][i] != shown;
            EXPECT_EQ(barcodes[k][i], shown) << "output frame " << k << ", camera " << i;
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << FullRun * 4;
    EXPECT_EQ(warning, "Camera 1 (" + videos[0] +
                           "): its frames 17-19 could not be decoded; its frame before each shows in its place.\n"
                           "Camera 2 (" + videos[1] +
                           "): its frames 40-49 could not be decoded; its frame before each shows in its place.");
}

TEST_F(RenderTask, RequestedFrameCountsAndNoSound)
{
    const struct
    {
        int frameCount, audioIndex, frames;
    } cases[] = {{40, AudioIndex, 40}, {2000, -1, FullRun}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.frameCount);
        CPUPanoramaLocalDiskTask task;
        RenderSettings s = settings("count" + std::to_string(c.frameCount) + ".mp4");
        s.frameCount = c.frameCount;
        s.audioIndex = c.audioIndex;
        TaskMessageCapture quiet;
        ASSERT_TRUE(initTask(task, s));
        ASSERT_TRUE(runToEnd(task).finished);
        EXPECT_FALSE(task.hasAsyncErrorMessage());
        EXPECT_EQ(testsupport::countFramesWithFFprobe(s.url), c.frames);
        const std::vector<testsupport::ProbedStream> streams = testsupport::probeStreams(s.url);
        EXPECT_EQ(testsupport::findStream(streams, "audio") != nullptr, c.audioIndex >= 0);
        if (c.audioIndex < 0)
        {
            EXPECT_TRUE(quiet.contains("Info in prepareSrcVideos, no audio will be opened"));
        }
        else
        {
            expectSoundSpansThePicture(s.url);
        }
    }
}

namespace
{

// The bytes this process has asked of read() so far (the kernel's count).
long long bytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = -1;
    while (io >> key >> value)
    {
        if (key == "rchar:")
            return value;
    }
    return -1;
}

// A two-minute recording at 25 fps made by ffmpeg with `options` (its sound's and its picture's):
// made once, it appears whole.
std::string twoMinuteSoundCameraClip(const std::string& name, const std::string& options)
{
    const std::string clip = TestDir + "/" + name;
    if (!std::filesystem::exists(clip))
    {
        const std::string partial = clip + "." + std::to_string(getpid()) + ".mp4";
        commandOutput("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=320x240:r=25 " + options +
                      " -t 120 -c:v libx264 -preset ultrafast -g 25 -c:a aac '" + partial + "' 2>&1");
        std::filesystem::rename(partial, clip);
    }
    return clip;
}

// Renders `frameCount` frames of the rig with `clip` as the sound camera and expects the run to
// read little of the clip: not on to its end after the range.
void expectTheSoundCameraIsNotReadToItsEnd(const std::string& clip, const RenderSettings& base, int frameCount)
{
    const long long clipBytes = static_cast<long long>(std::filesystem::file_size(clip));
    ASSERT_GT(clipBytes, 5000000);
    RenderSettings s = base;
    s.videos[AudioIndex] = clip;
    s.frameCount = frameCount;
    TaskMessageCapture quiet;
    const long long readBefore = bytesReadSoFar();
    ASSERT_GE(readBefore, 0);
    CPUPanoramaLocalDiskTask task;
    ASSERT_TRUE(initTask(task, s)) << quiet.messages();
    ASSERT_TRUE(runToEnd(task).finished);
    const long long read = bytesReadSoFar() - readBefore;
    std::printf("read %lld bytes of the inputs, the sound camera's file holds %lld\n", read, clipBytes);
    EXPECT_LT(read, clipBytes / 4) << "the file was read on to its end";
    EXPECT_FALSE(task.hasAsyncErrorMessage());
    EXPECT_EQ(testsupport::countFramesWithFFprobe(s.url), frameCount);
}

} // namespace

// A sound camera whose sound track stops long before its picture (a recorder that lost its
// microphone, a clip joined to a silent one): a short range near its start is rendered with the
// sound there is, and the run reads the file on past the range only as far as a container can
// place sound behind its picture, not to the end of a two-minute recording.
TEST_F(RenderTask, ASoundTrackEndingEarlyIsNotReadToTheFileEnd)
{
    const std::string clip = twoMinuteSoundCameraClip("sound-0.5s-picture-120s.mp4",
                                                      "-f lavfi -i sine=f=440:r=48000:d=0.5");
    RenderSettings s = settings("sound-ends-early.mp4");
    ASSERT_NO_FATAL_FAILURE(expectTheSoundCameraIsNotReadToItsEnd(clip, s, 40));

    const std::vector<testsupport::ProbedStream> streams = testsupport::probeStreams(s.url);
    const double picture = testsupport::streamEnd(streams, "video"), sound = testsupport::streamEnd(streams, "audio");
    EXPECT_NEAR(picture, 40 / 25.0, 0.001);
    // The camera's half second from its frame 6 on.
    EXPECT_NEAR(sound, 0.5 - Offsets[AudioIndex] / 25.0, 1024 / 48000.0 + 0.001);
}

// A sound camera that lost the frames of a whole short range (a dropped run at its start): every
// panorama takes its place unstamped, and the sound it needs is still read only as far as the
// camera's frame after them, not through the rest of a two-minute recording.
TEST_F(RenderTask, ASoundCameraThatLostTheRangesFramesIsNotReadToTheFileEnd)
{
    const int first = Offsets[AudioIndex];
    const std::string clip = twoMinuteSoundCameraClip(
        "sound-120s-lost-frames-" + std::to_string(first) + "-" + std::to_string(first + 1) + ".mp4",
        "-f lavfi -i sine=f=440:r=48000 -vf \"select='not(between(n\\," + std::to_string(first) + "\\," +
            std::to_string(first + 1) + "))'\" -fps_mode passthrough");
    RenderSettings s = settings("sound-camera-lost-the-range.mp4");
    ASSERT_NO_FATAL_FAILURE(expectTheSoundCameraIsNotReadToItsEnd(clip, s, 2));
    const std::vector<testsupport::ProbedStream> streams = testsupport::probeStreams(s.url);
    const double picture = testsupport::streamEnd(streams, "video"), sound = testsupport::streamEnd(streams, "audio");
    EXPECT_LE(sound, picture + 0.001) << "the sound runs on past the picture";
}

// Matroska counts no frames: the run reads until a video ends, and the progress, counted against
// the durations, reaches 100 only with the closed file.
TEST_F(RenderTask, InputsWithoutFrameCounts)
{
    const std::vector<std::string> mkv = rigVideos(".mkv");
    CPUPanoramaLocalDiskTask task;
    RenderSettings s = settings("from-mkv.mp4");
    s.videos = mkv;
    TaskMessageCapture quiet;
    ASSERT_TRUE(initTask(task, s));
    const RunTrace trace = runToEnd(task, s.url);
    ASSERT_TRUE(trace.finished);
    EXPECT_FALSE(task.hasAsyncErrorMessage());
    EXPECT_EQ(trace.framesAtHundred, FullRun);
    EXPECT_EQ(testsupport::countFramesWithFFprobe(s.url), FullRun);
    // Counted against the durations, the progress moved on the way.
    EXPECT_GE(trace.progressValues.size(), 3u);
    EXPECT_TRUE(quiet.contains("In CPUPanoramaLocalDiskTask::Impl::encode, total encode 71\n"));

    // Bounded by a requested count.
    CPUPanoramaLocalDiskTask bounded;
    s.url = outputPath("from-mkv-30.mp4");
    s.frameCount = 30;
    ASSERT_TRUE(initTask(bounded, s));
    ASSERT_TRUE(runToEnd(bounded).finished);
    EXPECT_EQ(testsupport::countFramesWithFFprobe(s.url), 30);
}

TEST_F(RenderTask, SoundOfOtherCodecs)
{
    const struct
    {
        const char* extension;
        const char* codec;
    } cases[] = {{".mov", "pcm_s16le"}, {".mp4", "mp3"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.codec);
        CPUPanoramaLocalDiskTask task;
        RenderSettings s = settings(std::string("sound-") + c.codec + ".mp4");
        s.videos = rigVideos(c.extension, c.codec);
        s.frameCount = 30;
        TaskMessageCapture quiet;
        ASSERT_TRUE(initTask(task, s)) << quiet.messages();
        ASSERT_TRUE(runToEnd(task).finished);
        EXPECT_FALSE(task.hasAsyncErrorMessage());
        const std::vector<testsupport::ProbedStream> streams = testsupport::probeStreams(s.url);
        const testsupport::ProbedStream* video = testsupport::findStream(streams, "video");
        const testsupport::ProbedStream* audio = testsupport::findStream(streams, "audio");
        ASSERT_TRUE(video && audio);
        EXPECT_EQ(audio->get("codec_name"), "aac");
        EXPECT_EQ(testsupport::countFramesWithFFprobe(s.url), 30);
        EXPECT_NEAR(audio->number("duration"), video->number("duration"), 2 / 25.0);
    }
}

TEST_F(RenderTask, LogoOverEveryFrame)
{
    const std::string logo = TestDir + "/logo-red.png";
    ASSERT_TRUE(cv::imwrite(logo, cv::Mat(64, 64, CV_8UC3, cv::Scalar(0, 0, 255))));
    CPUPanoramaLocalDiskTask task;
    RenderSettings s = settings("logo.mp4");
    s.logoFile = logo;
    s.logoHFov = 60;
    s.frameCount = 10;
    s.audioIndex = -1;
    s.bitRate = 4000000;
    TaskMessageCapture quiet;
    ASSERT_TRUE(initTask(task, s));
    ASSERT_TRUE(runToEnd(task).finished);
    EXPECT_EQ(framesWithRedNadir(s.url), 10);

    // A logo the filter refuses fails the init.
    s.logoHFov = 181;
    EXPECT_FALSE(initTask(task, s));
    std::string message;
    task.getLastSyncErrorMessage(message);
    EXPECT_EQ(message, taskMessages[5].text[0]);
    EXPECT_TRUE(quiet.contains("Error in CPUPanoramaLocalDiskTask::Impl::init, init logo filter failed"));
}

// No Quick Sync or NVENC device here: the hardware encoders cannot be opened, and nothing is left
// behind.
TEST_F(RenderTask, HardwareEncodersFailToOpenHere)
{
    for (const char* encoder : {"h264_qsv", "nvenc_h264"})
    {
        SCOPED_TRACE(encoder);
        TaskMessageCapture capture;
        CPUPanoramaLocalDiskTask task;
        RenderSettings s = settings(std::string("hardware-") + encoder + ".mp4");
        s.encoder = encoder;
        EXPECT_FALSE(initTask(task, s));
        EXPECT_TRUE(capture.contains("Error in CPUPanoramaLocalDiskTask::Impl::init, video writer open failed"))
            << capture.messages();
        std::string message;
        task.getLastSyncErrorMessage(message);
        EXPECT_EQ(message, getTaskMessage(TaskMessageCreateOutputFailed));
        EXPECT_FALSE(task.start());
    }
}

// Not part of the suite (renders of a minute at up to 60 fps are slow under the sanitizers): the
// measurements of phone footage at the common rates, rendered whole, with no frame lost and with
// one camera that lost frame 5, 20 or 150. Run with --gtest_also_run_disabled_tests; prints one
// line per render.
TEST(RenderTaskRates, DISABLED_PhoneFootageMeasurements)
{
    av_log_set_level(AV_LOG_QUIET);
    const struct
    {
        int fpsNum, fpsDen, seconds, lostCamera, lostFrame;
    } runs[] = {
        {30, 1, 10, -1, -1},      {30000, 1001, 10, -1, -1}, {25, 1, 10, -1, -1},       {24, 1, 10, -1, -1},
        {60, 1, 10, -1, -1},      {30, 1, 60, -1, -1},       {30000, 1001, 60, -1, -1}, {25, 1, 60, -1, -1},
        {24, 1, 60, -1, -1},      {60, 1, 60, -1, -1},       {30, 1, 10, AudioIndex, 5}, {30, 1, 10, AudioIndex, 20},
        {30, 1, 10, AudioIndex, 150}, {30, 1, 10, 0, 5},     {30, 1, 10, 0, 20},        {30, 1, 10, 0, 150},
        {30, 1, 60, AudioIndex, 150},
    };
    const std::vector<int> offsets = {3, 5, 0, 7};
    std::printf("rate  length  lost(camera:frame)  read  written  frames/range  out-of-order-in-file  "
                "neighbour-frames(of frames x cameras)  sound-lag-at-end(ms)\n");
    for (const auto& run : runs)
    {
        const double rate = double(run.fpsNum) / run.fpsDen;
        const int length = static_cast<int>(std::lround(run.seconds * rate));
        std::vector<int> lostFrames(4, -1);
        if (run.lostCamera >= 0)
            lostFrames[run.lostCamera] = run.lostFrame;
        const std::vector<std::string> videos = phoneStampedRig(length, run.fpsNum, run.fpsDen, 0, lostFrames);
        ASSERT_EQ(videos.size(), 4u);
        // The files' own order: decoded frame k shows source frame k (after a lost frame, k + 1).
        int outOfOrder = 0;
        for (int i = 0; i < 4; i++)
        {
            cv::VideoCapture capture(videos[i], cv::CAP_FFMPEG);
            cv::Mat frame;
            for (int n = 0; capture.read(frame); n++)
                outOfOrder += testsupport::readBarcode(frame) !=
                              (i == run.lostCamera && n >= run.lostFrame ? n + 1 : n);
        }
        avp::AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(videos[0], false, -1, true, avp::PixelTypeBGR24));
        const double read = reader.getVideoFps();
        reader.close();

        const int range = length - 8;
        const std::string url = renderApartRig(
            videos, offsets, range,
            "measure-" + std::to_string(run.fpsNum) + "-" + std::to_string(run.seconds) + "s-lost" +
                std::to_string(run.lostCamera) + "-" + std::to_string(run.lostFrame) + ".mp4",
            std::chrono::seconds(3600));
        ASSERT_FALSE(url.empty());

        const std::vector<testsupport::ProbedStream> streams = testsupport::probeStreams(url);
        const testsupport::ProbedStream* video = testsupport::findStream(streams, "video");
        ASSERT_TRUE(video);
        const std::vector<double> videoTimes = videoFrameTimes(url);
        const std::vector<std::vector<int>> barcodes = panoramaBarcodes(url, PanoSize);
        // Against the truth in time: the output frame at place p (periods from the first) shows
        // frame p + offset of every camera.
        int neighbours = 0;
        std::string firstNeighbours;
        std::vector<double> flashTimes;
        testsupport::TestVideoSpec spec = cameraSpec(AudioIndex);
        spec.fpsNum = run.fpsNum;
        spec.fpsDen = run.fpsDen;
        spec.frameCount = length;
        for (size_t k = 0; k < barcodes.size() && k < videoTimes.size(); k++)
        {
            const int place = static_cast<int>(std::lround((videoTimes[k] - videoTimes[0]) * rate));
            for (int i = 0; i < 4; i++)
            {
                if (barcodes[k][i] == place + offsets[i])
                    continue;
                if (neighbours++ < 3)
                    firstNeighbours += " [output " + std::to_string(k) + " camera " + std::to_string(i) + ": " +
                                       std::to_string(barcodes[k][i]) + " for " +
                                       std::to_string(place + offsets[i]) + "]";
            }
            const int shown = barcodes[k][AudioIndex];
            if (shown > 0 && testsupport::isFlashFrame(spec, shown) && !testsupport::isFlashFrame(spec, shown - 1))
                flashTimes.push_back(videoTimes[k]);
        }
        // The last flash against the click nearest to it (positive: the picture comes late).
        const std::vector<double> clicks = testsupport::clickTimes(url);
        double lag = NAN;
        if (!flashTimes.empty() && !clicks.empty())
        {
            const double flash = flashTimes.back();
            double nearest = clicks[0];
            for (double click : clicks)
                nearest = std::fabs(click - flash) < std::fabs(nearest - flash) ? click : nearest;
            lag = (flash - nearest) * 1000;
        }
        std::printf("%6.3f  %2d s  %2d:%-3d  %.6f  %s  %d/%d  %d  %d of %d  %.1f %s\n", rate, run.seconds,
                    run.lostCamera, run.lostFrame, read, video->get("r_frame_rate").c_str(),
                    testsupport::countFramesWithFFprobe(url), range, outOfOrder, neighbours,
                    static_cast<int>(barcodes.size()) * 4, lag, firstNeighbours.c_str());
        std::fflush(stdout);
    }
}

// The rig remuxed into other containers by the ffmpeg program ("ffmpeg -i cam.mp4 -c copy
// cam.avi"), as users bring it: every frame of the range, each camera's frames where its offset
// puts them, and the sound of the picture's time. AVI was refused ("video at index 0 cannot be
// saught to frame indexed 0": its seek to the first frames failed). MPEG-TS whose 33-bit clock
// wraps 1.5 s in (2^33 ticks of 90 kHz are 95443.7 s; the muxer starts at 1.4 s) has negative
// stamps before the wrap: it was refused too. The ffmpeg program's MPEG-TS carries the sound in
// bursts placed after the pictures they go with: the render, which stopped reading at the range's
// last frame set, lost the sound of its last 0.2 s.
TEST_F(RenderTask, RigRemuxedIntoOtherContainers)
{
    const struct
    {
        const char* extension;
        const char* arguments;
    } containers[] = {{".avi", ""},
                      {".mov", ""},
                      {".mkv", ""},
                      {".flv", ""},
                      {".ts", "-output_ts_offset 95440.8 "}};
    for (const auto& container : containers)
    {
        const char* extension = container.extension;
        SCOPED_TRACE(extension);
        const std::string name = std::string("remuxed-") + (extension + 1);
        RenderSettings s = settings(name + ".mp4");
        // Remuxed with its sound into AVI, camera 2's video moves by the sound's priming (23 ms):
        // its frames from the second on move by a whole frame. Without sound there.
        const bool avi = std::string(extension) == ".avi";
        if (avi)
            s.audioIndex = -1;
        for (std::string& video : s.videos)
        {
            const std::string copy = video.substr(0, video.rfind('.')) + "-" + name + extension;
            std::filesystem::remove(copy);
            commandOutput("ffmpeg -v error -nostdin -y -i '" + video + "' -c copy " + container.arguments +
                          (avi ? "-an '" : "'") + copy + "' 2>&1");
            ASSERT_TRUE(std::filesystem::exists(copy));
            video = copy;
        }
        CPUPanoramaLocalDiskTask task;
        TaskMessageCapture capture;
        ASSERT_TRUE(initTask(task, s)) << capture.messages();
        const RunTrace trace = runToEnd(task, s.url);
        ASSERT_TRUE(trace.finished);
        EXPECT_FALSE(task.hasAsyncErrorMessage()) << capture.messages();
        EXPECT_EQ(testsupport::countFramesWithFFprobe(s.url), FullRun);
        if (avi)
        {
            const std::vector<std::vector<int>> flashes = flashFrames(s.url, PanoSize);
            for (int i = 0; i < 4; i++)
                EXPECT_EQ(flashes[i], expectedFlashFrames(i, FullRun)) << "camera " << i;
        }
        else
        {
            expectSoundSpansThePicture(s.url);
            expectFlashesInStepWithClicks(s.url);
        }
    }
}

namespace
{

// The sound camera of a 30 fps rig that lost its frames 100-199, its sound whole (clicks at every
// whole second): 300 frames stamped on their places at 1/90000 s in MP4, remuxed with its packets
// as they are into `extension`. Empty on failure, with error.
std::string soundCameraThatLostTheGap(const std::string& extension, std::string* error)
{
    testsupport::TestVideoSpec spec = cameraSpec(AudioIndex);
    spec.fpsNum = 30;
    spec.frameCount = 300;
    spec.gop = 30;
    spec.timeScale = 90000;
    std::vector<int> kept;
    for (int k = 0; k < spec.frameCount; k++)
    {
        if (k >= 100 && k < 200)
            continue;
        kept.push_back(k);
        spec.stamps.push_back(k * 3000LL);
    }
    const std::string mp4 = placedBarcodeVideo(TestDir + "/sound-camera-300f-30-lost-100-199.mp4", spec, kept, error);
    return extension == ".mp4" || mp4.empty() ? mp4 : testsupport::remuxedVideoFixture(mp4, extension, error);
}

} // namespace

// The sound camera lost the frames 100-199 and the range starts in that gap, crosses it or ends in
// it, in every container the import takes: the sound starts with the picture at the range start's
// time and runs to its end, each click where the camera's time puts it. (Where the range started
// in the gap, the sound began at the camera's frame after it: in MPEG-TS the range 110-149 had no
// sound track at all and 155-229 began 1.5 s late.)
TEST(RenderTaskRates, TheSoundStartsAtTheRangeStartWhereTheSoundCameraLostItsFrames)
{
    av_log_set_level(AV_LOG_QUIET);
    std::vector<std::string> others;
    for (int i = 0; i < 4; i++)
    {
        testsupport::TestVideoSpec spec = cameraSpec(i);
        spec.audioCodec.clear();
        spec.fpsNum = 30;
        spec.frameCount = 300;
        spec.gop = 30;
        std::string error;
        others.push_back(testsupport::barcodeVideoFixture(
            TestDir, "silent-320x240-300f-30-cam" + std::to_string(i) + ".mp4", spec, &error));
        ASSERT_FALSE(others.back().empty()) << error;
    }
    const double soundFrame = 1024 / 48000.0;
    for (const char* extension : {".ts", ".mp4", ".mov", ".mkv", ".flv", ".avi"})
    {
        SCOPED_TRACE(extension);
        std::string error;
        std::vector<std::string> videos = others;
        videos[AudioIndex] = soundCameraThatLostTheGap(extension, &error);
        ASSERT_FALSE(videos[AudioIndex].empty()) << error;
        // AVI keeps the sound's priming as sound (README): its clicks may lie that much later.
        const double priming = std::string(extension) == ".avi" ? 0.03 : 0.0;
        const struct
        {
            int first, last;
        } ranges[] = {{110, 149}, {155, 229}, {95, 219}, {65, 129}};
        for (const auto& r : ranges)
        {
            const int range = r.last - r.first + 1;
            SCOPED_TRACE("range " + std::to_string(r.first) + "-" + std::to_string(r.last));
            const std::string url = renderApartRig(
                videos, std::vector<int>(4, r.first), range,
                "sound-lost-gap-" + std::string(extension + 1) + "-" + std::to_string(r.first) + ".mp4");
            ASSERT_FALSE(url.empty());
            const std::vector<testsupport::ProbedStream> streams = testsupport::probeStreams(url);
            const testsupport::ProbedStream* sound = testsupport::findStream(streams, "audio");
            const testsupport::ProbedStream* picture = testsupport::findStream(streams, "video");
            ASSERT_TRUE(picture);
            ASSERT_TRUE(sound) << "no sound";
            const double pictureStart = picture->number("start_time"), soundStart = sound->number("start_time");
            const double pictureEnd = testsupport::streamEnd(streams, "video");
            const double soundEnd = testsupport::streamEnd(streams, "audio");
            EXPECT_NEAR(pictureEnd - pictureStart, range / 30.0, 0.001);
            EXPECT_GE(soundStart, pictureStart - 0.001);
            EXPECT_LE(soundStart, pictureStart + soundFrame + 0.001);
            EXPECT_GE(soundEnd, pictureEnd - soundFrame - 0.001);
            EXPECT_LE(soundEnd, pictureEnd + 0.001);
            // The clicks of the camera's whole seconds in the range (away from its ends, where a
            // click is not told), each at its time from the range start.
            const std::vector<double> clicks = testsupport::clickTimes(url);
            std::vector<double> expected;
            for (int second = 1; second < 10; second++)
            {
                const double at = second - r.first / 30.0;
                if (at > 0.25 && at < range / 30.0 - 0.05)
                    expected.push_back(pictureStart + at);
            }
            ASSERT_EQ(clicks.size(), expected.size());
            for (size_t c = 0; c < clicks.size(); c++)
                EXPECT_NEAR(clicks[c], expected[c] + priming / 2, 0.5 / 30 + priming / 2) << "click " << c;
        }
    }
}
