#include "AudioVideoReader.h"
#include "CPUPanoramaRender.h"
#include "RenderTaskFixture.h"
#include "TaskMessageTable.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>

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

TEST_F(RenderTask, InitFailuresGiveTheirUserTexts)
{
    expectInitFailures<CPUPanoramaLocalDiskTask>("CPUPanoramaLocalDiskTask::Impl");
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

    expectFlashesInStepWithClicks(s.url);
}

// A task destroyed while it runs stops its threads as a cancel would, rather than rendering the
// rest of the range first; the file written so far is closed and readable.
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
    const int frames = testsupport::countFramesWithFFprobe(s.url);
    EXPECT_GE(frames, 1);
    EXPECT_LT(frames, FullRun);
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
        // The output takes the first camera's rate, which must not read as a whole rate.
        avp::AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(videos[0], false, -1, true, avp::PixelTypeBGR24));
        EXPECT_GT(std::abs(reader.getVideoFps() - 30), 1e-4) << "the fixture no longer shows the fault";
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
    }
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
