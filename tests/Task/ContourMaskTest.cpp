/*
 * Checks contour masks on their way from project XML to a panorama task and back. Small helpers
 * write project files, fill polygons into images and measure overlap, so that masks are compared
 * by their pixels and not by their points. The plain tests cover the reader and the two
 * conversions alone, mostly as tables of accepted and refused input. The ContourTask tests share
 * videos and a parameter file made once, load contours into an initialised task, and read them
 * back grouped by frame range. The refusal cases hand in filled outputs where they can, so that a
 * forgotten reset shows.
 */
#include "ContourMask.h"
#include "PanoramaPreviewTask.h"
#include "PreviewFixture.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

extern "C" {
#include <libavutil/log.h>
}

using previewfixture::TaskMessageCapture;

namespace
{

const std::string TestDir = SPH_TEST_TMP "/contours";
const cv::Size PanoSize(1024, 512);

void writeText(const std::string& path, const std::string& text)
{
    // Truncation matters because the reader test writes its cases one after another to the same
    // path; a short case must not keep the tail of a longer one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A project file's "Root" with the given "Contours" content (no "Contours" when null); the other
// sections are there as the project writer makes them.
std::string projectText(const char* contours)
{
    std::string text = "<Root>\n<GlobalInfo><STATE>2</STATE></GlobalInfo>\n"
                       "<VIDEO><VIDEONAME>a.mp4</VIDEONAME><SYNCFRAME>0</SYNCFRAME></VIDEO>\n";
    if (contours)
        text += std::string("<Contours>") + contours + "</Contours>\n";
    text += "<ControlPoints />\n</Root>\n";
    return text;
}

// Writes the points as the flat number list that the reader parses: {10, 20}, {30, 40} becomes "10
// 20 30 40", with no space at either end.
std::string pointsText(const std::vector<cv::Point>& polygon)
{
    std::ostringstream out;
    for (size_t i = 0; i < polygon.size(); i++)
        out << (i ? " " : "") << polygon[i].x << " " << polygon[i].y;
    return out.str();
}

bool identical(const cv::Mat& a, const cv::Mat& b)
{
    // Size and type are compared first because cv::norm throws on images that differ in them; the
    // short circuit turns such a pair into a plain false.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

cv::Mat raster(const std::vector<std::vector<cv::Point>>& polygons, cv::Size size)
{
    cv::Mat image = cv::Mat::zeros(size, CV_8UC1);
    // fillPoly also sets the pixels on the outline, so corners at 10 and 40 cover 31 columns, not
    // 30. Expected areas in these tests count both ends.
    cv::fillPoly(image, polygons, cv::Scalar(255), cv::LINE_8);
    return image;
}

double intersectionOverUnion(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat both, either;
    cv::bitwise_and(a, b, both);
    cv::bitwise_or(a, b, either);
    // The divisor is at least 1, so two empty masks give 0 rather than a division by zero. They
    // therefore fail a 0.98 check instead of passing as equal.
    return static_cast<double>(cv::countNonZero(both)) / std::max(1, cv::countNonZero(either));
}

cv::Point centroid(const cv::Mat& mask)
{
    // With the binary flag each nonzero pixel weighs 1, so m00 is the pixel count and the
    // quotients are mean coordinates. The mask needs at least one set pixel, since m00 is the
    // divisor.
    const cv::Moments m = cv::moments(mask, true);
    return cv::Point(static_cast<int>(m.m10 / m.m00), static_cast<int>(m.m01 / m.m00));
}

TEST(ContourReader, CasesOfTheContourSection)
{
    std::filesystem::create_directories(TestDir);
    using Polygons = std::vector<std::vector<cv::Point>>;
    // Two outcomes are easily confused here: a refused file leaves no groups, while an accepted
    // contour whose video has no points still leaves one group with no masks in it. That is why
    // the expected value {{}} differs from {}.
    const struct
    {
        const char* name;
        const char* contours; // null: no "Contours" element
        bool ok;
        std::vector<Polygons> groups; // polygons of each group's masks, in order
    } cases[] = {
        {"four numbers",
         R"(<Contour Width="1024" Height="512" Begin="0" End="5"><Video ID="1"><Points>10 20 30 40</Points></Video></Contour>)",
         true,
         {{{{10, 20}, {30, 40}}}}},
        {"three numbers",
         R"(<Contour Width="1024" Height="512" Begin="0" End="5"><Video ID="1"><Points>10 20 30</Points></Video></Contour>)",
         false,
         {}},
        {"a word after a pair",
         R"(<Contour Width="1024" Height="512" Begin="0" End="5"><Video ID="1"><Points>10 20 word 7 8</Points></Video></Contour>)",
         true,
         {{{{10, 20}}}}},
        {"width 0",
         R"(<Contour Width="0" Height="512" Begin="0" End="5"><Video ID="1"><Points>1 2</Points></Video></Contour>)",
         false,
         {}},
        {"width not a number reads 0",
         R"(<Contour Width="wide" Height="512" Begin="0" End="5"><Video ID="1"><Points>1 2</Points></Video></Contour>)",
         false,
         {}},
        {"width beyond 32 bits",
         R"(<Contour Width="99999999999" Height="512" Begin="0" End="5"><Video ID="1"><Points>1 2</Points></Video></Contour>)",
         false,
         {}},
        {"missing end",
         R"(<Contour Width="1024" Height="512" Begin="0"><Video ID="1"><Points>1 2</Points></Video></Contour>)",
         false,
         {}},
        {"contour without video skipped",
         R"(<Contour Width="1024" Height="512" Begin="0" End="5" /><Contour Width="1024" Height="512" Begin="1" End="2"><Video ID="0"><Points>1 2</Points></Video></Contour>)",
         true,
         {{{{1, 2}}}}},
        {"ID -1",
         R"(<Contour Width="1024" Height="512" Begin="0" End="5"><Video ID="-1"><Points>1 2</Points></Video></Contour>)",
         false,
         {}},
        {"ID missing",
         R"(<Contour Width="1024" Height="512" Begin="0" End="5"><Video><Points>1 2</Points></Video></Contour>)",
         false,
         {}},
        {"video without points skipped, group kept",
         R"(<Contour Width="1024" Height="512" Begin="0" End="5"><Video ID="2" /></Contour>)",
         true,
         {{}}},
        {"empty points add no polygon",
         R"(<Contour Width="1024" Height="512" Begin="0" End="5"><Video ID="2"><Points /><Points> 5  6 </Points></Video></Contour>)",
         true,
         {{{{5, 6}}}}},
        {"no contour element", "", true, {}},
        {"no contours element", nullptr, true, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = TestDir + "/reader.xml";
        writeText(path, projectText(c.contours));
        std::vector<ContourMaskGroup> groups(3); // the reader empties what it is given
        EXPECT_EQ(loadContourMasks(path, groups), c.ok);
        ASSERT_EQ(groups.size(), c.groups.size());
        for (size_t g = 0; g < groups.size(); g++)
        {
            // An empty expected list stands for a group that exists but holds no mask, so there is
            // no first mask to look at.
            if (c.groups[g].empty())
            {
                EXPECT_TRUE(groups[g].empty());
                continue;
            }
            ASSERT_EQ(groups[g].size(), 1u);
            EXPECT_EQ(groups[g][0].polygons, c.groups[g]);
            // The accepted cases that yield a mask use 1024 x 512 throughout, so the size needs no
            // column in the table.
            EXPECT_EQ(groups[g][0].width, 1024);
            EXPECT_EQ(groups[g][0].height, 512);
        }
    }

    // The attributes of a read mask, and files that are no project.
    writeText(
        TestDir + "/attributes.xml",
        projectText(
            R"(<Contour Width=" 2048" Height="+1024" Begin="7" End="12"><Video ID="3"><Points>1 2</Points></Video></Contour>)"));
    // A leading space and a plus sign are still read as numbers: " 2048" gives 2048 and "+1024"
    // gives 1024. The five attributes have different values, so a mix-up between them would show.
    std::vector<ContourMaskGroup> groups;
    ASSERT_TRUE(loadContourMasks(TestDir + "/attributes.xml", groups));
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].size(), 1u);
    const ContourMask& mask = groups[0][0];
    EXPECT_EQ(mask.video, 3);
    EXPECT_EQ(mask.width, 2048);
    EXPECT_EQ(mask.height, 1024);
    EXPECT_EQ(mask.begin, 7);
    EXPECT_EQ(mask.end, 12);

    writeText(TestDir + "/no-root.xml", "<Project><Contours /></Project>");
    writeText(TestDir + "/malformed.xml", "<Root><Contours><Contour Width=\"1\"></Root>");
    // Four ways to fail: well-formed XML with another top element, a "Contour" that is not closed,
    // a path with no file, and a directory in place of a file.
    for (const std::string& path :
         {TestDir + "/no-root.xml", TestDir + "/malformed.xml", TestDir + "/missing.xml", TestDir})
    {
        SCOPED_TRACE(path);
        // Two groups of one mask each are put in before every call, so the emptiness check proves
        // that a failed load clears its output too.
        groups.assign(2, ContourMaskGroup(1));
        EXPECT_FALSE(loadContourMasks(path, groups));
        EXPECT_TRUE(groups.empty());
    }
}

TEST(ContourMaskConversion, DrawingScalesToTheCoverageAndCutsToIt)
{
    cv::Mat coverage = cv::Mat::zeros(PanoSize, CV_8UC1);
    coverage(cv::Rect(0, 0, 250, 512)).setTo(255);

    ContourMask contour;
    contour.video = 2;
    contour.width = 2048;
    contour.height = 1024;
    contour.begin = 3;
    contour.end = 9;
    // The corners are inclusive, so 200 to 599 is 400 pixels wide. The second, empty polygon must
    // neither fail the conversion nor add pixels.
    contour.polygons = {{{200, 300}, {599, 300}, {599, 699}, {200, 699}}, {}};
    CustomMask custom;
    ASSERT_TRUE(contourMaskToMask(contour, coverage, custom));
    EXPECT_EQ(custom.video, 2);
    EXPECT_EQ(custom.begin, 3);
    EXPECT_EQ(custom.end, 9);
    ASSERT_EQ(custom.mask.size(), PanoSize);
    ASSERT_EQ(custom.mask.type(), CV_8UC1);

    // The 400 x 400 square at 2048 x 1024 is 200 x 200 at 1024 x 512, cut at column 250.
    cv::Mat expected = cv::Mat::zeros(PanoSize, CV_8UC1);
    // Halving moves the square to columns 100 to 299 and rows 150 to 349. The coverage ends at
    // column 249, which leaves 150 columns by 200 rows.
    expected(cv::Rect(100, 150, 150, 200)).setTo(255);
    // Scaling may shift an edge slightly. The expected area is 30000 pixels, so 0.98 tolerates
    // about 600 missing ones, or four rows of 150.
    EXPECT_GE(intersectionOverUnion(custom.mask, expected), 0.98);
    cv::Mat outside;
    cv::bitwise_and(custom.mask, ~coverage, outside);
    EXPECT_EQ(cv::countNonZero(outside), 0);
    // Resizing with interpolation would leave grey values along the edges; the result has to hold
    // only 0 and 255.
    cv::Mat notBinary = (custom.mask != 0) & (custom.mask != 255);
    EXPECT_EQ(cv::countNonZero(notBinary), 0);

    // Drawn at the coverage size: filled directly.
    contour.width = PanoSize.width;
    contour.height = PanoSize.height;
    contour.polygons = {{{10, 10}, {40, 10}, {40, 30}, {10, 30}}};
    ASSERT_TRUE(contourMaskToMask(contour, coverage, custom));
    // Columns 10 to 40 and rows 10 to 30, both ends included, make 31 x 21 = 651 pixels. The
    // rectangle lies inside the coverage, so nothing is cut and the count can be exact.
    EXPECT_EQ(cv::countNonZero(custom.mask), 31 * 21);

    // No polygon: an empty mask of the coverage size.
    contour.polygons.clear();
    ASSERT_TRUE(contourMaskToMask(contour, coverage, custom));
    EXPECT_EQ(custom.mask.size(), PanoSize);
    EXPECT_EQ(cv::countNonZero(custom.mask), 0);

    // Each row spoils one input: a zero width, a negative height, a drawing of 2^40 pixels, an
    // empty coverage, and a coverage with three channels. The polygon itself is valid, so it
    // cannot be the reason for the refusal.
    const struct
    {
        int width, height;
        cv::Mat coverage;
    } refusals[] = {{0, 512, coverage},
                    {1024, -1, coverage},
                    {1 << 20, 1 << 20, coverage}, // a drawing size no buffer should be made for
                    {1024, 512, cv::Mat()},
                    {1024, 512, cv::Mat(PanoSize, CV_8UC3, cv::Scalar::all(255))}};
    for (const auto& r : refusals)
    {
        ContourMask bad = contour;
        bad.width = r.width;
        bad.height = r.height;
        bad.polygons = {{{1, 1}, {5, 1}, {5, 5}}};
        CustomMask result;
        EXPECT_FALSE(contourMaskToMask(bad, r.coverage, result));
        // The contour still carries the range 3 to 9 from above, so -1 shows that a refused
        // conversion passes no frame range on.
        EXPECT_EQ(result.begin, -1);
        EXPECT_EQ(result.end, -1);
        EXPECT_TRUE(result.mask.empty());
    }
}

// Goes from mask to polygon and back to pixels. Areas that touch the image edge matter most:
// tracing that takes the outermost pixels for background would shrink or lose them. The "first
// row" case is one pixel high, so its polygon has no interior and survives only because filling
// draws the outline.
TEST(ContourMaskConversion, MasksOnTheBorderKeepTheirEdgePixels)
{
    const struct
    {
        const char* name;
        cv::Rect area;
    } cases[] = {{"first row", cv::Rect(0, 0, 64, 1)},
                 {"top band", cv::Rect(10, 0, 30, 8)},
                 {"left column", cv::Rect(0, 5, 6, 20)},
                 {"bottom right", cv::Rect(40, 28, 24, 4)},
                 {"inside", cv::Rect(10, 10, 20, 12)}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CustomMask custom;
        custom.video = 1;
        custom.begin = 4;
        custom.end = 6;
        custom.mask = cv::Mat::zeros(32, 64, CV_8UC1);
        custom.mask(c.area).setTo(255);
        ContourMask contour;
        ASSERT_TRUE(maskToContourMask(custom, contour));
        EXPECT_EQ(contour.video, 1);
        EXPECT_EQ(contour.begin, 4);
        EXPECT_EQ(contour.end, 6);
        EXPECT_EQ(contour.width, 64);
        EXPECT_EQ(contour.height, 32);
        ASSERT_EQ(contour.polygons.size(), 1u);
        const cv::Rect bounds = cv::boundingRect(contour.polygons[0]);
        // boundingRect counts both end pixels, so points from x = 10 to x = 39 give the width 30
        // of the "top band" case.
        EXPECT_EQ(bounds, c.area);
        EXPECT_TRUE(identical(raster(contour.polygons, custom.mask.size()), custom.mask));
    }

    CustomMask custom;
    ContourMask contour;
    // The stale polygon makes the clearing visible: converting a mask that has no image must fail
    // and also empty the output.
    contour.polygons = {{{1, 1}}};
    EXPECT_FALSE(maskToContourMask(custom, contour));
    EXPECT_TRUE(contour.polygons.empty());
    custom.mask = cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(255));
    EXPECT_FALSE(maskToContourMask(custom, contour));
}

class ContourTask : public testing::Test
{
protected:
    // Runs once for the suite, since the videos and the parameter file are only read by the tests.
    // The directory is created before the parameter file is saved into it.
    static void SetUpTestSuite()
    {
        av_log_set_level(AV_LOG_QUIET);
        std::filesystem::create_directories(TestDir);
        std::string error;
        videos = previewfixture::rigVideos(&error);
        for (const std::string& path : videos)
            ASSERT_FALSE(path.empty()) << error;
        ASSERT_TRUE(savePhotoParams(paramFile(), previewfixture::rectilinearRig(4, 320, 240)));
    }
    static std::string paramFile() { return TestDir + "/param4.xml"; }

    static std::vector<std::string> videos;
};

std::vector<std::string> ContourTask::videos;

TEST_F(ContourTask, ProjectContoursRoundTripThroughTheTask)
{
    CPUPanoramaPreviewTask task;
    ASSERT_TRUE(task.init(videos, paramFile(), PanoSize.width, PanoSize.height));
    std::vector<cv::Mat> coverage;
    ASSERT_TRUE(task.getMasks(coverage));

    // A polygon in the middle of the coverage of videos 0, 1 and 3 (video 2 looks across the seam).
    std::vector<cv::Point> polygons[4];
    // Storing a mask cuts it to its video's coverage. Each polygon is therefore first shown to lie
    // wholly inside, otherwise the overlap checks further down would measure the cut instead of
    // the round trip.
    for (int video : {0, 1, 3})
    {
        const cv::Point c = centroid(coverage[video]);
        polygons[video] = {c + cv::Point(-60, -50), c + cv::Point(50, -40), c + cv::Point(70, 45),
                           c + cv::Point(-10, 60), c + cv::Point(-55, 20)};
        cv::Mat outside;
        cv::bitwise_and(raster({polygons[video]}, PanoSize), ~coverage[video], outside);
        ASSERT_EQ(cv::countNonZero(outside), 0) << video;
    }
    // Videos 0 and 1 over frames [2, 12), video 3 alone over [5, 9); one "Contour" per mask, as
    // the project writer stores them.
    std::ostringstream contours;
    // The order counts: the loop over the returned masks compares entry k with row k, so rows must
    // stay in the order in which the groups come back.
    const struct
    {
        int video, begin, end;
    } masks[] = {{0, 2, 12}, {1, 2, 12}, {3, 5, 9}};
    for (const auto& m : masks)
        contours << "<Contour Width=\"1024\" Height=\"512\" Begin=\"" << m.begin << "\" End=\"" << m.end
                 << "\"><Video ID=\"" << m.video << "\"><Points>" << pointsText(polygons[m.video])
                 << "</Points></Video></Contour>";
    const std::string path = TestDir + "/project.xml";
    writeText(path, projectText(contours.str().c_str()));

    std::vector<ContourMaskGroup> loaded;
    ASSERT_TRUE(loadContourMasks(path, loaded));
    ASSERT_EQ(loaded.size(), 3u);
    ASSERT_TRUE(setCustomMasksFromContours(loaded, task));

    std::vector<ContourMaskGroup> groups;
    ASSERT_TRUE(getContourMasks(task, {0, 0, 0, 0}, groups));
    // Three groups went in but two come out: videos 0 and 1 share the range [2, 12) and are
    // joined, while video 3 has [5, 9) to itself.
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups[0].size(), 2u);
    ASSERT_EQ(groups[1].size(), 1u);
    // These pointers reach into groups, so they are good only until the next getContourMasks call
    // refills it.
    const ContourMask* returned[] = {&groups[0][0], &groups[0][1], &groups[1][0]};
    for (int k = 0; k < 3; k++)
    {
        SCOPED_TRACE(k);
        const ContourMask& r = *returned[k];
        EXPECT_EQ(r.video, masks[k].video);
        EXPECT_EQ(r.begin, masks[k].begin);
        EXPECT_EQ(r.end, masks[k].end);
        EXPECT_EQ(r.width, PanoSize.width);
        EXPECT_EQ(r.height, PanoSize.height);
        EXPECT_GE(intersectionOverUnion(raster(r.polygons, PanoSize), raster({polygons[r.video]}, PanoSize)),
                  0.98);
    }

    // Offsets are subtracted per video; masks that then share no range stand alone.
    ASSERT_TRUE(getContourMasks(task, {0, 3, 6, 9}, groups));
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0][0].begin, 2);
    EXPECT_EQ(groups[1][0].video, 1);
    EXPECT_EQ(groups[1][0].begin, -1);
    EXPECT_EQ(groups[1][0].end, 9);
    EXPECT_EQ(groups[2][0].begin, -4);

    // The task blends the stored masks over their per-video frames.
    std::vector<cv::Mat> chosen;
    // Frame 2 for videos 0 and 1 and frame 5 for video 3 are the first frames of their ranges,
    // which shows that the begin is inclusive. Video 2 has no stored mask and is not compared.
    ASSERT_TRUE(task.getCustomMasksIfHaveOrUniqueMasksForAll({2, 2, 2, 5}, chosen));
    for (int video : {0, 1, 3})
        EXPECT_GE(intersectionOverUnion(chosen[video], raster({polygons[video]}, PanoSize)), 0.98);

    // Four videos need four offsets; a list of three is refused, and the groups from the call
    // before are cleared.
    EXPECT_FALSE(getContourMasks(task, {0, 0, 0}, groups));
    EXPECT_TRUE(groups.empty());
}

TEST_F(ContourTask, RefusalsKeepWhatWasAddedBefore)
{
    CPUPanoramaPreviewTask task;
    std::vector<ContourMaskGroup> groups(1);
    EXPECT_FALSE(getContourMasks(task, {}, groups));
    EXPECT_TRUE(groups.empty());

    ContourMask good;
    good.video = 1;
    good.width = PanoSize.width;
    good.height = PanoSize.height;
    good.begin = 0;
    good.end = 10;
    good.polygons = {{{500, 200}, {560, 200}, {560, 260}}};
    ContourMask outOfRange = good;
    outOfRange.video = 5;
    // The unusable mask stands between two good ones, so the result tells whether masks before a
    // failure are kept. Video 5 does not exist in a rig of four.
    const std::vector<ContourMaskGroup> input = {{good}, {outOfRange}, {good}};
    {
        TaskMessageCapture capture;
        // Before init the task cannot supply coverage masks, which the conversion needs, so the
        // call fails with the message from getMasks.
        EXPECT_FALSE(setCustomMasksFromContours(input, task));
        EXPECT_TRUE(capture.contains(
            "Error in CPUPanoramaPreviewTask::Impl::getMasks, init not success, could not get masks\n"));
    }

    ASSERT_TRUE(task.init(videos, paramFile(), PanoSize.width, PanoSize.height));
    EXPECT_FALSE(setCustomMasksFromContours(input, task));
    std::vector<int> begins, ends;
    std::vector<cv::Mat> masks;
    ASSERT_TRUE(task.getAllCustomMasksForOne(1, begins, ends, masks));
    // One entry is left, from the first group: the failure at video 5 does not roll it back, and
    // the call made before init added nothing.
    EXPECT_EQ(begins, std::vector<int>{0});

    // A mask drawn on an unusable size fails too.
    ContourMask noSize = good;
    noSize.width = 0;
    EXPECT_FALSE(setCustomMasksFromContours({{noSize}}, task));
    ASSERT_TRUE(task.getAllCustomMasksForOne(1, begins, ends, masks));
    EXPECT_EQ(begins.size(), 1u);
}

} // namespace
