#include "AudioVideoFrame.h"
#include "CudaCore.h"
#include "CudaPanoramaLocalDiskTask.h"
#include "FakeHardwareEncoders.h"
#include "GuiApplication.h"
#include "MyCudaPanoramaLocalDiskTask.h"
#include "RenderTaskFixture.h"
#include "TaskMessageTable.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QWidget>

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
        EXPECT_TRUE(zcuda::emulatedGuardsIntact());
    }
};

// Each camera's flashes where its offset puts them, and camera 2's in step with its clicks.
void expectFlashesInStepWithClicks(const std::string& url)
{
    const std::vector<std::vector<int>> flashes = flashFrames(url, PanoSize);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(flashes[i], expectedFlashFrames(i, FullRun)) << "camera " << i;
    std::vector<double> videoTimes;
    for (const testsupport::ProbedPacket& packet : testsupport::probePackets(url))
    {
        if (packet.codecType == "video")
            videoTimes.push_back(packet.ptsTime);
    }
    std::sort(videoTimes.begin(), videoTimes.end());
    std::vector<double> cameraFlashes;
    for (int frame : flashes[AudioIndex])
        cameraFlashes.push_back(videoTimes.at(frame));
    const std::vector<double> distances =
        testsupport::flashToClickDistances(cameraFlashes, testsupport::clickTimes(url));
    ASSERT_EQ(distances.size(), cameraFlashes.size());
    ASSERT_FALSE(distances.empty());
    for (double d : distances)
        EXPECT_LE(d, 1 / 25.0 + 1e-6);
}

// Runs to the end and tells whether the run was whole.
void expectWholeRun(PanoramaLocalDiskTask& task, const RenderSettings& s)
{
    const RunTrace trace = runToEnd(task, s.url);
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
        CudaPanoramaLocalDiskTask task;
        RenderSettings s = settings("unused.mp4");
        s.videos = c.videos;
        s.offsets = c.offsets;
        s.paramFile = c.param;
        s.url = TestDir + "/out/" + c.url;
        EXPECT_FALSE(initTask(task, s));
        EXPECT_TRUE(capture.contains(std::string("Error in CudaPanoramaLocalDiskTask::Impl::init, ") + c.logged))
            << capture.messages();
        std::string message;
        task.getLastSyncErrorMessage(message);
        EXPECT_EQ(message, taskMessages[c.code].text[0]);
        EXPECT_FALSE(task.start());
        EXPECT_TRUE(
            capture.contains("Error in CudaPanoramaLocalDiskTask::Impl::start, init not success, could not start"));
    }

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

    cv::VideoCapture video(s.url, cv::CAP_FFMPEG);
    cv::Mat frame;
    int frames = 0;
    while (video.read(frame))
    {
        frames++;
        const cv::Scalar nadir = cv::mean(frame.rowRange(frame.rows - 8, frame.rows));
        EXPECT_GT(nadir[2], 200);
        EXPECT_LT(nadir[0], 60);
        EXPECT_LT(nadir[1], 60);
    }
    EXPECT_EQ(frames, FullRun);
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

// The wrapper: cancel from the dialog stops the threads at once and ends the run as not saved.
TEST_F(CudaRenderTask, WrapperCancelReturnsQuickly)
{
    QWidget window;
    auto* task = new MyCudaPanoramaLocalDiskTask;
    RenderSettings s = settings("gpu-cancel.mp4");
    s.size = cv::Size(1024, 512);
    TaskMessageCapture quiet;
    ASSERT_TRUE(initTask(*task, s)) << quiet.messages();
    QSignalSpy spy(task, &MyCudaPanoramaLocalDiskTask::SaveState);
    std::vector<bool> received;
    QObject::connect(task, &MyCudaPanoramaLocalDiskTask::SaveState, &window, [&](bool ok) {
        received.push_back(ok);
        delete task;
    });
    ASSERT_TRUE(task->startWithProgress(&window));
    QProgressDialog* dialog = window.findChild<QProgressDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Generating Panorama Video ......");
    QElapsedTimer sinceStart, sinceCancel;
    sinceStart.start();
    qint64 untilCancel = 0;
    QObject::connect(dialog->findChild<QProgressBar*>(), &QProgressBar::valueChanged, dialog, [&](int value) {
        if (value >= 20 && !sinceCancel.isValid())
        {
            untilCancel = sinceStart.elapsed();
            sinceCancel.start();
            dialog->cancel();
        }
    });
    ASSERT_TRUE(spy.count() > 0 || spy.wait(180000));
    ASSERT_TRUE(sinceCancel.isValid());
    // The threads stop after the frame in hand: within 2 s, or within three frames' time where
    // the machine (a sanitizer, a busy build host) makes a frame take longer than that.
    const qint64 perFrame = untilCancel / std::max(1, FullRun * 20 / 100);
    std::printf("cancel to SaveState: %lld ms, %lld ms per frame before\n",
                static_cast<long long>(sinceCancel.elapsed()), static_cast<long long>(perFrame));
    EXPECT_LT(sinceCancel.elapsed(), std::max<qint64>(2000, 3 * perFrame)) << perFrame << " ms per frame";
    EXPECT_EQ(received, std::vector<bool>{false});
    const int frames = testsupport::countFramesWithFFprobe(s.url);
    EXPECT_GE(frames, FullRun / 5);
    EXPECT_LT(frames, FullRun);
    EXPECT_EQ(decodeErrors(s.url), "");
}
