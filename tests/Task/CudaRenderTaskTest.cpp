#include "AudioVideoFrame.h"
#include "CudaCore.h"
#include "CudaPanoramaLocalDiskTask.h"
#include "FakeHardwareEncoders.h"
#include "GuiApplication.h"
#include "MyCudaPanoramaLocalDiskTask.h"
#include "RenderTaskFixture.h"
#include "TaskMessageTable.h"
#include "TestEnvironment.h"
#include "WrapperCancel.h"

#include <opencv2/imgcodecs.hpp>

extern "C" {
#include <libavutil/log.h>
}

using namespace renderfixture;

namespace
{

// The GPU task over the device layer's host emulation.
class CudaRenderTask : public RigTest
{
protected:
    static void SetUpTestSuite()
    {
        testenv::testEnvironment();
        guiApplication();
        av_log_set_level(AV_LOG_QUIET);
        RigTest::SetUpTestSuite();
    }
    void SetUp() override { zcuda::setBackend(zcuda::Backend::Emulation); }
    void TearDown() override
    {
        zcuda::injectEmulatedLaunchError("");
        zcuda::injectEmulatedHostAllocFailure(0);
        EXPECT_TRUE(zcuda::emulatedGuardsIntact());
    }
};

// Runs to the end and tells whether the run was whole.
void expectWholeRun(PanoramaLocalDiskTask& task, const RenderSettings& s)
{
    // The emulation under ThreadSanitizer on a loaded machine takes over a second a frame.
    const RunTrace trace = runToEnd(task, s.url, std::chrono::seconds(400));
    ASSERT_TRUE(trace.finished);
    EXPECT_EQ(trace.framesAtHundred, FullRun);
    EXPECT_FALSE(task.hasAsyncErrorMessage());
    const std::vector<testsupport::ProbedStream> streams = testsupport::probeStreams(s.url);
    const testsupport::ProbedStream* video = testsupport::findStream(streams, "video");
    const testsupport::ProbedStream* audio = testsupport::findStream(streams, "audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->get("codec_name"), "h264");
    EXPECT_EQ(video->get("width"), "512");
    EXPECT_EQ(audio->get("codec_name"), "aac");
    EXPECT_NEAR(audio->number("duration"), video->number("duration"), 2 / 25.0);
    EXPECT_EQ(testsupport::countFramesWithFFprobe(s.url), FullRun);
    EXPECT_EQ(decodeErrors(s.url), "");
    expectFlashesInStepWithClicks(s.url);
}

} // namespace

TEST(CudaRenderTaskHelpers, OutputPixelTypeFollowsTheEncoderOpened)
{
    const struct
    {
        const char* encoder;
        int pixelType;
    } cases[] = {{"h264", avp::PixelTypeYUV420P},     {"h264_qsv", avp::PixelTypeNV12},
                 {"nvenc_h264", avp::PixelTypeNV12},  {"", avp::PixelTypeYUV420P},
                 {"libx265", avp::PixelTypeYUV420P}, {"NVENC_H264", avp::PixelTypeYUV420P}};
    for (const auto& c : cases)
        EXPECT_EQ(getCudaTaskOutputPixelType(c.encoder), c.pixelType) << c.encoder;
}

// No device here: the task stops at its first page-locked buffer.
TEST(CudaRenderTaskHere, InitFailsAtThePinnedSourcePool)
{
    zcuda::setBackend(zcuda::builtWithCuda() ? zcuda::Backend::Cuda : zcuda::Backend::None);
    av_log_set_level(AV_LOG_QUIET);
    RenderSettings s;
    s.videos = rigVideos();
    s.paramFile = paramFile(4);
    s.url = outputPath("gpu-here.mp4");
    for (const char* encoder : {"h264", "h264_qsv", "nvenc_h264"})
    {
        SCOPED_TRACE(encoder);
        s.encoder = encoder;
        TaskMessageCapture capture;
        CudaPanoramaLocalDiskTask task;
        EXPECT_FALSE(initTask(task, s));
        EXPECT_TRUE(capture.contains("Error in CudaPanoramaLocalDiskTask::Impl::init, could not init memory pool for "
                                     "source video frames\n"))
            << capture.messages();
        std::string message;
        task.getLastSyncErrorMessage(message);
        EXPECT_EQ(message, getTaskMessage(TaskMessageInitStitchingFailed));
        EXPECT_FALSE(task.start());
    }
    EXPECT_FALSE(std::filesystem::exists(s.url));
}

TEST_F(CudaRenderTask, InitFailuresGiveTheirUserTexts)
{
    expectInitFailures<CudaPanoramaLocalDiskTask>("CudaPanoramaLocalDiskTask::Impl");

    // A logo the filter refuses.
    TaskMessageCapture capture;
    CudaPanoramaLocalDiskTask task;
    RenderSettings s = settings("unused.mp4");
    s.logoFile = TestDir + "/missing-logo.png";
    s.logoHFov = 60;
    EXPECT_FALSE(initTask(task, s));
    EXPECT_TRUE(capture.contains("Error in CudaLogoFilter::init, could not open file"));
    EXPECT_TRUE(capture.contains("Error in CudaPanoramaLocalDiskTask::Impl::init, init logo filter failed"));
    std::string message;
    task.getLastSyncErrorMessage(message);
    EXPECT_EQ(message, getTaskMessage(TaskMessageInitStitchingFailed));
}

// x264 gets YUV420P made on the device: every frame set once, each camera's frames where its
// offset puts them, the sound in step, and the logo over the nadir of every frame.
TEST_F(CudaRenderTask, WholeRangeForX264)
{
    const std::string logo = TestDir + "/gpu-logo-red.png";
    ASSERT_TRUE(cv::imwrite(logo, cv::Mat(64, 64, CV_8UC3, cv::Scalar(0, 0, 255))));
    TaskMessageCapture capture;
    CudaPanoramaLocalDiskTask task;
    RenderSettings s = settings("gpu-whole.mp4");
    s.logoFile = logo;
    s.logoHFov = 60;
    ASSERT_TRUE(initTask(task, s)) << capture.messages();
    expectWholeRun(task, s);
    EXPECT_TRUE(capture.contains("In CudaPanoramaLocalDiskTask::Impl::decode, total decode 71\n"));
    EXPECT_TRUE(capture.contains("In CudaPanoramaLocalDiskTask::Impl::proc, total proc 71\n"));
    EXPECT_TRUE(capture.contains("In CudaPanoramaLocalDiskTask::Impl::encode, total encode 71\n"));
    EXPECT_TRUE(capture.contains("Info in CudaPanoramaLocalDiskTask::Impl::waitForCompletion, write video finish\n"));
    EXPECT_FALSE(task.start());

    EXPECT_EQ(framesWithRedNadir(s.url), FullRun);
}

// Quick Sync gets NV12 made on the device, here through the stand-in that encodes with libx264.
TEST_F(CudaRenderTask, WholeRangeForQuickSync)
{
    fakehw::QsvFake fake;
    TaskMessageCapture capture;
    CudaPanoramaLocalDiskTask task;
    RenderSettings s = settings("gpu-qsv.mp4");
    s.encoder = "h264_qsv";
    ASSERT_TRUE(initTask(task, s)) << capture.messages();
    expectWholeRun(task, s);
    // Every frame was submitted, then the drain.
    EXPECT_GE(fake.script().submissions, FullRun);
    EXPECT_EQ(fake.script().openSessions, 0);
}

// A GPU error in the proc thread (logo blend, conversion, download) ends the run as a stitch
// failure: every thread stops, the output is closed, and the text is handed out once.
TEST_F(CudaRenderTask, GpuErrorInTheProcThreadEndsTheRun)
{
    const std::string logo = TestDir + "/gpu-logo-green.png";
    ASSERT_TRUE(cv::imwrite(logo, cv::Mat(32, 32, CV_8UC3, cv::Scalar(0, 255, 0))));
    const struct
    {
        const char* launch;
        const char* encoder;
    } cases[] = {{"cvtBGR32ToYUV420P", "h264"}, {"alphaBlend8UC4", "h264"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.launch);
        TaskMessageCapture capture;
        CudaPanoramaLocalDiskTask task;
        RenderSettings s = settings(std::string("gpu-error-") + c.launch + ".mp4");
        s.encoder = c.encoder;
        s.logoFile = logo;
        s.logoHFov = 45;
        ASSERT_TRUE(initTask(task, s)) << capture.messages();
        zcuda::injectEmulatedLaunchError(c.launch);
        const RunTrace trace = runToEnd(task, std::string(), std::chrono::seconds(30));
        ASSERT_TRUE(trace.finished);
        EXPECT_TRUE(capture.contains(std::string("Error in CudaPanoramaLocalDiskTask::Impl::proc, exception caught: ")))
            << capture.messages();
        EXPECT_TRUE(capture.contains(std::string("injected launch error")));
        EXPECT_TRUE(capture.contains("In CudaPanoramaLocalDiskTask::Impl::proc, total proc 0\n"));
        EXPECT_TRUE(task.hasAsyncErrorMessage());
        std::string first, second;
        task.getLastAsyncErrorMessage(first);
        task.getLastAsyncErrorMessage(second);
        EXPECT_EQ(first, getTaskMessage(TaskMessageStitchFailed));
        EXPECT_EQ(second, "");
    }
}

// With no page-locked memory left for an output frame the frame cannot be written: the run ends
// at once as a write failure, with nothing downloaded into memory of its own.
TEST_F(CudaRenderTask, NoOutputFrameEndsTheRunAsAWriteFailure)
{
    TaskMessageCapture capture;
    CudaPanoramaLocalDiskTask task;
    RenderSettings s = settings("gpu-no-output-frame.mp4");
    s.audioIndex = -1;
    ASSERT_TRUE(initTask(task, s)) << capture.messages();
    // The size of an output frame's Y plane; the pool kept no frame from its init, so its first
    // get allocates.
    zcuda::injectEmulatedHostAllocFailure(size_t(PanoSize.width) * PanoSize.height);
    const RunTrace trace = runToEnd(task, std::string(), std::chrono::seconds(30));
    ASSERT_TRUE(trace.finished);
    EXPECT_TRUE(capture.contains("Error in CudaPanoramaLocalDiskTask::Impl::proc, could not get a frame for the "
                                 "encoder\n"))
        << capture.messages();
    EXPECT_TRUE(capture.contains("In CudaPanoramaLocalDiskTask::Impl::proc, total proc 0\n"));
    EXPECT_TRUE(capture.contains("In CudaPanoramaLocalDiskTask::Impl::encode, total encode 0\n"));
    std::string message;
    task.getLastAsyncErrorMessage(message);
    EXPECT_EQ(message, getTaskMessage(TaskMessageWriteFailed));
}

// The wrapper: cancel from the dialog stops the threads and ends the run early, as not saved.
TEST_F(CudaRenderTask, WrapperCancelEndsTheRunEarly)
{
    QWidget window;
    MyCudaPanoramaLocalDiskTask task;
    RenderSettings s = settings("gpu-cancel.mp4");
    s.size = cv::Size(1024, 512);
    TaskMessageCapture quiet;
    ASSERT_TRUE(initTask(task, s)) << quiet.messages();
    const CancelledRun run = cancelAtTwentyPercent(task, window);
    expectCancelHeard(run, FullRun * 20 / 100);
    EXPECT_FALSE(task.hasAsyncErrorMessage());
    expectWrittenBeforeTheCancel(run, s.url, FullRun);
}
