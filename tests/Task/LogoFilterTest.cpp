/*
 * Tests a filter that lays a logo over the bottom of a panorama, around the nadir. Each test first
 * calls init with a logo (a file path or a cv::Mat), a field of view and the panorama size, then
 * lets addLogo change a panorama of that size in place. Pixels are compared with a clone taken
 * beforehand or with values worked out by hand. Error texts are collected by a capture object that
 * has to exist before the call that reports them.
 */
#include "LogoFilter.h"
#include "MessageChannelCapture.h"
#include "TaskMessage.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <filesystem>

namespace
{

using TaskMessageCapture = MessageChannelCapture<&setTaskMessageCallback>;

// Adjacent string literals are joined at compile time, so SPH_TEST_TMP has to expand to a string
// literal.
const std::string TestDir = SPH_TEST_TMP "/logo";

// A failed write is recorded by EXPECT_TRUE but the path is still returned: the ASSERT macros
// cannot be used in a function that returns a value. Callers use PNG names because PNG is
// lossless, so the filter reads back exactly these pixels.
std::string writeImage(const std::string& name, const cv::Mat& image)
{
    std::filesystem::create_directories(TestDir);
    const std::string path = TestDir + "/" + name;
    EXPECT_TRUE(cv::imwrite(path, image));
    return path;
}

cv::Mat randomPanorama(const cv::Size& size, int type)
{
    cv::Mat panorama(size, type);
    // The fixed seed gives the same picture on every run, so a failure can be repeated.
    cv::RNG rng(7);
    // The upper bound is exclusive: values run from 0 to 255.
    rng.fill(panorama, cv::RNG::UNIFORM, 0, 256);
    return panorama;
}

// Angle of a panorama row's centre from the nadir, in degrees.
double degreesFromNadir(int row, int height)
{
    // The half row moves from the row's edge to its centre. With height 256, row 255 gives 180 *
    // 0.5 / 256 = 0.35 degrees and row 0 gives 179.65.
    return 180.0 * (height - row - 0.5) / height;
}

} // namespace

TEST(LogoFilter, Refusals)
{
    const std::string logo = writeImage("logo3.png", cv::Mat(32, 32, CV_8UC3, cv::Scalar(10, 20, 30)));
    const std::string grey = writeImage("grey.png", cv::Mat(32, 32, CV_8UC1, cv::Scalar(100)));
    // OpenCV's type number is depth + 8 * (channels - 1), so this image is 2 + 8 * 2 = 18, the
    // number expected in its message below.
    const std::string deep = writeImage("deep.png", cv::Mat(32, 32, CV_16UC3, cv::Scalar(1000, 2000, 3000)));
    const struct
    {
        std::string file;
        int hFov, width, height;
        bool accepted;
        std::string message;
    } cases[] = {
        {logo, 60, 2000, 1000, true, ""},
        {logo, 180, 512, 256, true, ""},
        {logo, 1, 512, 256, true, ""},
        {logo, 0, 512, 256, false, "Error in LogoFilter::init, hFov(0) not satisfied, shoul be in (0, 180]"},
        {logo, 181, 512, 256, false, "Error in LogoFilter::init, hFov(181) not satisfied, shoul be in (0, 180]"},
        {logo, 60, 2000, 1001, false, "Error in LogoFilter::init, width(2000) or height(1001) not satisfied\n"},
        {logo, 60, 0, 0, false, "Error in LogoFilter::init, width(0) or height(0) not satisfied\n"},
        {grey, 60, 512, 256, false,
         "Error in LogoFilter::init, logo image should be of type CV_8UC3(16) or CV_8UC4(24), but now type 0, depth "
         "0, channels 1\n"},
        {deep, 60, 512, 256, false,
         "Error in LogoFilter::init, logo image should be of type CV_8UC3(16) or CV_8UC4(24), but now type 18, "
         "depth 2, channels 3\n"},
        {TestDir + "/missing.png", 60, 512, 256, false,
         "Error in LogoFilter::init, could not open file " + TestDir + "/missing.png\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file + " " + std::to_string(c.hFov) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        // A new capture for each case keeps the messages of earlier cases out of the exact
        // comparison.
        TaskMessageCapture capture;
        LogoFilter filter;
        EXPECT_EQ(filter.init(c.file, c.hFov, c.width, c.height), c.accepted);
        EXPECT_EQ(capture.messages(), c.message);
        // A refused filter lays nothing over a frame.
        if (!c.accepted)
        {
            cv::Mat panorama = randomPanorama(cv::Size(512, 256), CV_8UC3);
            // Copying a cv::Mat shares its pixels; without clone, before would change together
            // with panorama and the comparison could not fail.
            const cv::Mat before = panorama.clone();
            EXPECT_FALSE(filter.addLogo(panorama));
            EXPECT_EQ(cv::norm(panorama, before, cv::NORM_INF), 0);
        }
    }

    TaskMessageCapture capture;
    LogoFilter filter;
    EXPECT_FALSE(filter.init(cv::Mat(), 60, 512, 256));
    EXPECT_EQ(capture.messages(), "Error in LogoFilter::init, orig logo image empty\n");
}

// A three-channel logo covers the cap around the nadir that a 60-degree fisheye looking down
// sees, and nothing else.
TEST(LogoFilter, ThreeChannelLogoCoversOnlyTheNadirCap)
{
    // With a single colour, resampling the logo cannot alter its values, so covered pixels can be
    // compared exactly.
    const cv::Scalar colour(40, 120, 220);
    const std::string logo = writeImage("logo-uniform.png", cv::Mat(64, 64, CV_8UC3, colour));
    LogoFilter filter;
    const cv::Size size(512, 256);
    ASSERT_TRUE(filter.init(logo, 60, size.width, size.height));
    cv::Mat panorama = randomPanorama(size, CV_8UC3);
    const cv::Mat before = panorama.clone();
    ASSERT_TRUE(filter.addLogo(panorama));

    int changedRows = 0;
    for (int y = 0; y < size.height; y++)
    {
        const double fromNadir = degreesFromNadir(y, size.height);
        for (int x = 0; x < size.width; x++)
        {
            const cv::Vec3b now = panorama.at<cv::Vec3b>(y, x);
            // A random pixel may already have the logo's colour, so this flag serves only to prove
            // that pixels outside stayed the same; inside, the colour itself is compared.
            const bool changed = now != before.at<cv::Vec3b>(y, x);
            // The square logo reaches 30 degrees from the nadir at its sides, 42 at its corners.
            if (fromNadir > 43)
            {
                ASSERT_FALSE(changed) << y << " " << x;
            }
            // Between 29 and 43 degrees nothing is asserted per pixel, as coverage there depends
            // on the direction from the nadir and on the logo's edge.
            if (fromNadir < 29)
            {
                ASSERT_EQ(now, cv::Vec3b(40, 120, 220)) << y << " " << x;
            }
        }
        changedRows += cv::norm(panorama.row(y), before.row(y), cv::NORM_INF) > 0;
    }
    // Integer division gives 256 * 29 / 180 = 41, exactly the rows lying within 29 degrees (215 to
    // 255), so at least one row further out must have changed too.
    EXPECT_GT(changedRows, size.height * 29 / 180);

    // A panorama of another size or type is refused and left alone.
    TaskMessageCapture capture;
    cv::Mat other = randomPanorama(cv::Size(256, 128), CV_8UC3);
    const cv::Mat otherBefore = other.clone();
    EXPECT_FALSE(filter.addLogo(other));
    EXPECT_EQ(cv::norm(other, otherBefore, cv::NORM_INF), 0);
    // The message is checked in two pieces, leaving out the value printed for image.data, which
    // the test cannot know beforehand.
    EXPECT_NE(capture.messages().find("Error in LogoFilter::addLogo, initSuccess(1), image.data("), std::string::npos);
    EXPECT_NE(capture.messages().find("image.rows(128), image.cols(256), image.type()(16) unsatisfied, require "
                                      "initSuccess = 1, image.data not NULL, image.rows = 256, image.cols = 512, "
                                      "image.type() = 16 or 24\n"),
              std::string::npos)
        << capture.messages();
    // The size is right here, so only the type can cause the refusal.
    cv::Mat grey(size, CV_8UC1, cv::Scalar(0));
    EXPECT_FALSE(filter.addLogo(grey));
}

// A logo with its own alpha keeps it: half-transparent red over black gives half red; the
// panorama's own fourth channel is left alone.
TEST(LogoFilter, FourChannelLogoKeepsItsAlpha)
{
    const cv::Mat rgba(64, 64, CV_8UC4, cv::Scalar(0, 0, 255, 128));
    LogoFilter filter;
    const cv::Size size(512, 256);
    ASSERT_TRUE(filter.init(rgba, 60, size.width, size.height));
    // The 77 differs from the logo's alpha of 128, so an overwritten fourth channel would show.
    cv::Mat panorama(size, CV_8UC4, cv::Scalar(0, 0, 0, 77));
    ASSERT_TRUE(filter.addLogo(panorama));
    // The last row lies 0.35 degrees from the nadir, under the logo at any column. Red becomes 255
    // * 128 / 255 = 128.
    EXPECT_EQ(panorama.at<cv::Vec4b>(size.height - 1, 100), cv::Vec4b(0, 0, 128, 77));
    // The middle row lies about 90 degrees from the nadir, far outside the logo.
    EXPECT_EQ(panorama.at<cv::Vec4b>(size.height / 2, 100), cv::Vec4b(0, 0, 0, 77));

    // The file form reads the alpha too.
    const std::string file = writeImage("logo-rgba.png", rgba);
    // A second init on the same filter replaces the logo; this time the result goes onto a
    // three-channel panorama, which must blend to the same 128.
    ASSERT_TRUE(filter.init(file, 60, size.width, size.height));
    cv::Mat bgr(size, CV_8UC3, cv::Scalar(0, 0, 0));
    ASSERT_TRUE(filter.addLogo(bgr));
    EXPECT_EQ(bgr.at<cv::Vec3b>(size.height - 1, 300), cv::Vec3b(0, 0, 128));
}
