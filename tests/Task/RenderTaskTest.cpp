#include "CPUPanoramaRender.h"
#include "RenderTaskFixture.h"
#include "TaskMessageTable.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>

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
    const struct
    {
        const char* what;
        std::vector<std::string> videos;
        std::vector<int> offsets;
        std::string param;
        std::string url;
        int code;
        const char* logged;
    } cases[] = {
        {"two offsets for three videos", {videos[0], videos[1], videos[2]}, {0, 3}, param4, "a.mp4", 4,
         "size of srcVideoFiles and size of offsets empty or unmatch."},
        {"no videos", {}, {}, param4, "a.mp4", 4, "size of srcVideoFiles and size of offsets empty or unmatch."},
        {"four records for three videos", {videos[0], videos[1], videos[2]}, {0, 3, 6}, param4, "a.mp4", 5,
         "num images in render not equal to num videos"},
        {"a missing parameter file", videos, Offsets, TestDir + "/missing.xml", "a.mp4", 5, "render prepare failed"},
        {"a missing video", {videos[0], TestDir + "/missing.mp4", videos[2], videos[3]}, Offsets, param4, "a.mp4", 6,
         "could not open video file(s)"},
        {"a missing output folder", videos, Offsets, param4, "missing-folder/a.mp4", 7, "video writer open failed"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TaskMessageCapture capture;
        CPUPanoramaLocalDiskTask task;
        RenderSettings s = settings("unused.mp4");
        s.videos = c.videos;
        s.offsets = c.offsets;
        s.paramFile = c.param;
        s.url = TestDir + "/out/" + c.url;
        EXPECT_FALSE(initTask(task, s));
        EXPECT_TRUE(capture.contains(std::string("Error in CPUPanoramaLocalDiskTask::Impl::init, ") + c.logged))
            << capture.messages();
        std::string message;
        task.getLastSyncErrorMessage(message);
        EXPECT_EQ(message, taskMessages[c.code].text[0]);
        EXPECT_FALSE(task.start());
        EXPECT_TRUE(capture.contains("Error in CPUPanoramaLocalDiskTask::Impl::start, init not success, could not start"));
    }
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

    std::vector<std::vector<double>> brightness;
    const std::vector<std::vector<int>> flashes = flashFrames(s.url, PanoSize, &brightness);
    for (int i = 0; i < 4; i++)
    {
        std::ostringstream trace;
        for (double b : brightness[i])
            trace << " " << static_cast<int>(b);
        EXPECT_EQ(flashes[i], expectedFlashFrames(i, FullRun)) << "camera " << i << ", brightness" << trace.str();
    }

    // Camera 2 gives the sound: its flashes and its clicks coincide.
    std::vector<double> videoTimes;
    for (const testsupport::ProbedPacket& packet : testsupport::probePackets(s.url))
    {
        if (packet.codecType == "video")
            videoTimes.push_back(packet.ptsTime);
    }
    std::sort(videoTimes.begin(), videoTimes.end());
    std::vector<double> cameraFlashes;
    for (int frame : flashes[AudioIndex])
        cameraFlashes.push_back(videoTimes.at(frame));
    const std::vector<double> distances =
        testsupport::flashToClickDistances(cameraFlashes, testsupport::clickTimes(s.url));
    ASSERT_EQ(distances.size(), cameraFlashes.size());
    ASSERT_FALSE(distances.empty());
    for (double d : distances)
        EXPECT_LE(d, 1 / 25.0 + 1e-6);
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
    cv::VideoCapture capture(s.url, cv::CAP_FFMPEG);
    cv::Mat frame;
    int frames = 0;
    while (capture.read(frame))
    {
        frames++;
        const cv::Scalar nadir = cv::mean(frame.rowRange(frame.rows - 8, frame.rows));
        EXPECT_GT(nadir[2], 200);
        EXPECT_LT(nadir[0], 60);
        EXPECT_LT(nadir[1], 60);
    }
    EXPECT_EQ(frames, 10);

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
