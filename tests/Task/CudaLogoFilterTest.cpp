/*
 * Checks the GPU logo filter on an emulated device, with the CPU filter as the reference. Each
 * test writes its logo images to disk because init takes a file path, then uploads or fills a
 * frame, calls addLogo and downloads the frame to compare pixels. Refusals are checked twice over:
 * by the message sent through the task callback and by the frame staying unchanged.
 */
#include "CudaLogoFilter.h"
#include "EmulatedDevice.h"
#include "LogoFilter.h"
#include "MessageChannelCapture.h"
#include "TaskMessage.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>

namespace
{

using TaskMessageCapture = MessageChannelCapture<&setTaskMessageCallback>;

const std::string TestDir = SPH_TEST_TMP "/cuda-logo";

std::string writeImage(const std::string& name, const cv::Mat& image)
{
    std::filesystem::create_directories(TestDir);
    const std::string path = TestDir + "/" + name;
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns a string. After a failed write the path is still returned, and the filter's init
    // then reports the file.
    EXPECT_TRUE(cv::imwrite(path, image));
    return path;
}

class CudaLogoFilterTest : public EmulatedDevice
{
};

} // namespace

TEST_F(CudaLogoFilterTest, RefusalsNameTheGpuFilter)
{
    const std::string logo = writeImage("logo3.png", cv::Mat(32, 32, CV_8UC3, cv::Scalar(10, 20, 30)));
    const std::string grey = writeImage("grey.png", cv::Mat(32, 32, CV_8UC1, cv::Scalar(100)));
    const struct
    {
        std::string file;
        int hFov, width, height;
        std::string message;
    } cases[] = {
        {logo, 0, 512, 256, "Error in CudaLogoFilter::init, hFov(0) not satisfied, shoul be in (0, 180]"},
        {logo, 181, 512, 256, "Error in CudaLogoFilter::init, hFov(181) not satisfied, shoul be in (0, 180]"},
        {logo, 60, 2000, 1001, "Error in CudaLogoFilter::init, width(2000) or height(1001) not satisfied\n"},
        {grey, 60, 512, 256,
         "Error in CudaLogoFilter::init, logo image should be of type CV_8UC3(16) or CV_8UC4(24), but now type 0, "
         "depth 0, channels 1\n"},
        {TestDir + "/missing.png", 60, 512, 256,
         "Error in CudaLogoFilter::init, could not open file " + TestDir + "/missing.png\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        TaskMessageCapture capture;
        CudaLogoFilter filter;
        EXPECT_FALSE(filter.init(c.file, c.hFov, c.width, c.height));
        // The whole captured text is compared, so a second message or a changed line ending fails
        // the case as well.
        EXPECT_EQ(capture.messages(), c.message);
        // A refused filter lays nothing over a frame.
        zcuda::GpuMat frame(256, 512, CV_8UC4);
        frame.setTo(cv::Scalar(1, 2, 3, 4));
        // Drops the message from init, so that the search below sees only what addLogo reports.
        capture.clear();
        EXPECT_FALSE(filter.addLogo(frame));
        EXPECT_NE(capture.messages().find("Error in CudaLogoFilter::addLogo, initSuccess(0)"), std::string::npos);
        EXPECT_EQ(cv::norm(download(frame), cv::Mat(256, 512, CV_8UC4, cv::Scalar(1, 2, 3, 4)), cv::NORM_INF), 0);
    }
}

// The device lays the same overlay over a frame as the CPU filter, for logos with and without
// their own alpha, and keeps the frame's fourth channel.
TEST_F(CudaLogoFilterTest, SameFramesAsTheCpuFilter)
{
    cv::Mat withAlpha(48, 64, CV_8UC4);
    cv::RNG rng(11);
    // The upper bound is exclusive, so alpha takes values from 0 to 255, including partly
    // transparent ones. The fixed seed gives the same logo and panorama on each run.
    rng.fill(withAlpha, cv::RNG::UNIFORM, 0, 256);
    const std::string logos[] = {writeImage("logo-red.png", cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, 0, 255))),
                                 writeImage("logo-alpha.png", withAlpha)};
    const cv::Mat panorama = randomMat(rng, 256, 512, CV_8UC4, 0, 256);
    for (const std::string& logo : logos)
    {
        SCOPED_TRACE(logo);
        LogoFilter cpu;
        CudaLogoFilter gpu;
        ASSERT_TRUE(cpu.init(logo, 90, 512, 256));
        ASSERT_TRUE(gpu.init(logo, 90, 512, 256));
        cv::Mat expected = panorama.clone();
        ASSERT_TRUE(cpu.addLogo(expected));
        zcuda::GpuMat frame = upload(panorama);
        ASSERT_TRUE(gpu.addLogo(frame));
        const cv::Mat result = download(frame);
        // No tolerance is given: the device must round exactly as the CPU filter does, even where
        // random alpha blends two colours.
        EXPECT_EQ(cv::norm(result, expected, cv::NORM_INF), 0);
        // The panorama's fourth channel is random too, so overwriting it with a constant such as
        // 255 would be noticed.
        EXPECT_EQ(cv::norm(channelOf(result, 3), channelOf(panorama, 3), cv::NORM_INF), 0);
        // The logo reached the nadir and nothing above the horizon.
        EXPECT_GT(cv::norm(result.rowRange(224, 256), panorama.rowRange(224, 256), cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(result.rowRange(0, 128), panorama.rowRange(0, 128), cv::NORM_INF), 0);
    }
}

TEST_F(CudaLogoFilterTest, FramesOfAnotherSizeOrTypeAreLeftAlone)
{
    const std::string logo = writeImage("logo-blue.png", cv::Mat(32, 32, CV_8UC3, cv::Scalar(255, 0, 0)));
    CudaLogoFilter filter;
    ASSERT_TRUE(filter.init(logo, 60, 512, 256));
    const struct
    {
        // Each case departs from the accepted 256 x 512 CV_8UC4 frame in one respect: two columns
        // fewer, two rows fewer, or a single channel.
        int rows, cols, type;
    } cases[] = {{256, 510, CV_8UC4}, {254, 512, CV_8UC4}, {256, 512, CV_8UC1}};
    for (const auto& c : cases)
    {
        TaskMessageCapture capture;
        zcuda::GpuMat frame(c.rows, c.cols, c.type);
        frame.setTo(cv::Scalar::all(7));
        EXPECT_FALSE(filter.addLogo(frame));
        // The expected text contains the frame's own data pointer, so it has to be built after the
        // frame is allocated. The 24 at its end is CV_8UC4.
        EXPECT_EQ(capture.messages(),
                  "Error in CudaLogoFilter::addLogo, initSuccess(1), image.data(" +
                      std::string(cv::format("%p", static_cast<void*>(frame.data))) + "), image.rows(" +
                      std::to_string(c.rows) + "), image.cols(" + std::to_string(c.cols) + "), image.type()(" +
                      std::to_string(c.type) +
                      ") unsatisfied, require initSuccess = 1, image.data not NULL, image.rows = 256, image.cols = "
                      "512, image.type() = 24\n");
        EXPECT_EQ(cv::norm(download(frame), cv::Mat(c.rows, c.cols, c.type, cv::Scalar::all(7)), cv::NORM_INF), 0);
    }
}
