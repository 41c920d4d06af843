/*
 * Checks the resampling of a photo into a tile of the full 360 x 180 degree panorama, from the
 * bottom up: the bicubic sampler at single points, the circle that limits what a fisheye sees,
 * then the whole warp with its mask. The warp is compared with a pixel by pixel recomputation
 * through the reprojection transform, which settles the mask, and with the synthetic scene, which
 * settles the colours. The last test also calls it again on buffers already filled, since stale
 * pixels must not survive.
 */
#include "PhotoWarp.h"

#include "PanoFixtures.h"
#include "ReprojectTransform.h"
#include "SyntheticRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

// One row of BGR pixels whose three channels hold the same value.
cv::Mat greyRow(const std::vector<int>& values, int rows = 1)
{
    cv::Mat m(rows, static_cast<int>(values.size()), CV_8UC3);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < m.cols; ++c)
            m.at<cv::Vec3b>(r, c) = cv::Vec3b::all(static_cast<unsigned char>(values[c]));
    return m;
}

int sampleAt(const cv::Mat& m, double x, double y)
{
    // Three different start values: a sampler that wrote nothing would fail the two comparisons
    // below.
    unsigned char out[3] = {1, 2, 3};
    sampleBicubic(m.cols, m.rows, m.step, m.data, x, y, out);
    EXPECT_EQ(out[0], out[1]);
    EXPECT_EQ(out[1], out[2]);
    return out[0];
}

} // namespace

TEST(SampleBicubic, WeightsRoundingAndBorders)
{
    // A sample at x weighs the columns from floor(x) - 1 to floor(x) + 2, with t the fraction of
    // x, and the weights add up to 1. For {255, 0, 0, 0} at 1.5 only the outer weight meets a
    // value: -0.125 x 255 is about -31.9, which saturates to 0.
    struct Case
    {
        const char* name;
        std::vector<int> row;
        double x;
        int expected;
    };
    const Case cases[] = {
        // t = 0: weights (0, 1, 0, 0), the source pixel itself.
        {"integer position", {10, 77, 200, 3}, 1.0, 77},
        {"integer position at the left edge", {10, 77, 200, 3}, 0.0, 10},
        // t = 0.5: (-0.125, 0.625, 0.625, -0.125); 255 * 1.125 overshoots and saturates.
        {"overshoot saturates", {0, 255, 255, 255}, 1.5, 255},
        {"undershoot saturates", {255, 0, 0, 0}, 1.5, 0},
        {"half rounds down to even", {0, 2, 2, 0}, 1.5, 2},   // 2.5
        {"half rounds up to even", {0, 12, 0, 0}, 1.5, 8},    // 7.5
        // t = 0.25: (-0.140625, 0.890625, 0.296875, -0.046875) give 23.4375.
        {"quarter step", {10, 20, 30, 40}, 1.25, 23},
        // x = width - 0.5: three of the four columns are the clamped border column.
        {"right border", {0, 0, 100, 200}, 3.5, 212}, // -12.5 + 225
    };
    for (const Case& c : cases)
        EXPECT_EQ(sampleAt(greyRow(c.row), c.x, 0.0), c.expected) << c.name;

    // Rows are weighted the same way and addressed by the row step (a view into a wider picture).
    cv::Mat wide(4, 10, CV_8UC3, cv::Scalar::all(0));
    const int column[4] = {0, 12, 0, 0};
    for (int r = 0; r < 4; ++r)
        wide.at<cv::Vec3b>(r, 7) = cv::Vec3b::all(static_cast<unsigned char>(column[r]));
    // In a view one pixel wide the four columns clamp to the same one, so only the row weights
    // act: 0.625 x 12 = 7.5, rounded to 8. Rows lie 30 bytes apart here, while the view's own
    // width would suggest 3.
    const cv::Mat view = wide(cv::Rect(7, 0, 1, 4));
    EXPECT_EQ(sampleAt(view, 0.0, 1.5), 8);
    EXPECT_EQ(sampleAt(view, 0.0, 1.0), 12);

    // Channels are kept apart, blue first.
    cv::Mat colour(1, 1, CV_8UC3, cv::Scalar(10, 20, 30));
    unsigned char out[3] = {};
    // With a single pixel the border clamp leads back to it from any position, so the result has
    // to be its exact colour.
    sampleBicubic(1, 1, colour.step, colour.data, 0.3, 0.7, out);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 20);
    EXPECT_EQ(out[2], 30);
}

TEST(PhotoCircle, RecordCircleOrTheCropsLargerSide)
{
    // With a circle radius of 0 the circle comes from the crop: centre 100 + 3000 / 2 = 1600 and
    // 50 + 2000 / 2 = 1050, radius half the larger side, 1500 squared = 2250000. For an odd crop
    // the centre is halved in integers, 2001 / 2 = 1000, but the squared radius keeps its
    // fraction, 1001000.25.
    struct Case
    {
        const char* name;
        int imageType;
        int cropX, cropY, cropWidth, cropHeight;
        int circleX, circleY, circleR;
        bool limited;
        double centreX, centreY, squaredRadius;
    };
    const Case cases[] = {
        {"circular fisheye without circle", 3, 100, 50, 3000, 2000, 0, 0, 0, true, 1600, 1050, 2250000},
        {"odd crop halves truncate", 3, 0, 0, 2001, 1001, 0, 0, 0, true, 1000, 500, 2001.0 * 2001 * 0.25},
        {"drum fisheye with circle", 2, 0, 0, 3000, 2000, 1500, 1000, 900, true, 1500, 1000, 810000},
        {"normal lens", 0, 0, 0, 3000, 2000, 1500, 1000, 900, false, 0, 0, 0},
        {"full-frame fisheye", 1, 0, 0, 3000, 2000, 1500, 1000, 900, false, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        PhotoParam p;
        p.imageType = c.imageType;
        p.cropX = c.cropX;
        p.cropY = c.cropY;
        p.cropWidth = c.cropWidth;
        p.cropHeight = c.cropHeight;
        p.circleX = c.circleX;
        p.circleY = c.circleY;
        p.circleR = c.circleR;
        double cx = -1, cy = -1, r2 = -1;
        ASSERT_EQ(photoCircle(p, cx, cy, r2), c.limited) << c.name;
        // The outputs are compared only when a limit is reported; the zeros in the last two cases
        // are mere fillers.
        if (!c.limited)
            continue;
        EXPECT_EQ(cx, c.centreX) << c.name;
        EXPECT_EQ(cy, c.centreY) << c.name;
        EXPECT_EQ(r2, c.squaredRadius) << c.name;
    }
}

TEST(WarpImageBicubic, FillsExactlyWhatThePhotoAndItsCircleSee)
{
    // A drum fisheye whose circle (radius 90 about (150, 100)) is smaller than the frame, and the
    // same record as a normal lens, whose circle fields are ignored.
    const cv::Mat photo = synth::renderCamera(synth::cameraParam(2, 180, 20, 0, 0), 300, 200, 0.0, 1);
    for (const int type : {2, 0})
    {
        // A normal lens projects onto a plane and cannot reach 180 degrees, so it gets 90.
        PhotoParam p = synth::cameraParam(type, type == 2 ? 180 : 90, 20, 0, 0);
        p.cropWidth = 300;
        p.cropHeight = 200;
        p.circleX = 150;
        p.circleY = 100;
        p.circleR = 90;
        cv::Mat tile;
        cv::Mat mask;
        warpImageBicubic(photo, tile, mask, p, 256, 128);
        ASSERT_EQ(tile.size(), cv::Size(256, 128));
        ASSERT_EQ(tile.type(), CV_8UC3);
        ASSERT_EQ(mask.type(), CV_8UC1);

        ReprojectTransform t;
        ASSERT_TRUE(getReprojectTransform(t, p, 256, 128, 300, 200));
        int filled = 0;
        int wrong = 0;
        for (int y = 0; y < 128; ++y)
        {
            for (int x = 0; x < 256; ++x)
            {
                double sx = 0, sy = 0;
                // Goes backwards, from the tile pixel to the photo position it would be sampled
                // from, and decides from that position alone whether the pixel should be filled.
                dstToSrcPoint(t, sx, sy, x, y);
                // The range is half open: position 300 is already outside a photo 300 wide. The
                // circle test is strict as well, so a point exactly 90 from the centre does not
                // count.
                bool inside = sx >= 0 && sx < 300 && sy >= 0 && sy < 200;
                if (type == 2)
                    inside = inside && (sx - 150) * (sx - 150) + (sy - 100) * (sy - 100) < 8100;
                const unsigned char m = mask.at<unsigned char>(y, x);
                // The mask has to be 255 or 0, with no soft edge. Mismatches are summed so that a
                // failure gives one number instead of up to 32768 messages.
                wrong += (m == 255) != inside || (m != 0 && m != 255);
                if (!inside)
                    wrong += tile.at<cv::Vec3b>(y, x) != cv::Vec3b(0, 0, 0);
                filled += inside;
            }
        }
        EXPECT_EQ(wrong, 0) << type;
        // If the warp and the transform both saw nothing, the count of wrong pixels would be 0
        // too, so a minimum of filled ones is required.
        EXPECT_GT(filled, 500) << type;
    }
}

TEST(WarpImageBicubic, MatchesTheSceneUnderItsMask)
{
    const PhotoParam camera = synth::cameraParam(0, 70, 30, 10, 0);
    const cv::Mat photo = synth::renderCamera(camera, 800, 600);
    cv::Mat tile;
    cv::Mat mask;
    warpImageBicubic(photo, tile, mask, camera, 2048, 1024);
    const int covered = cv::countNonZero(mask);
    // 70 x 55 degrees of 360 x 180, a little more towards the pole.
    EXPECT_GT(covered, 2048 * 1024 / 20);
    // 70 x 55 is 3850 of 64800 square degrees, about 5.9 percent, which lies between the limits of
    // 5 and 10 percent.
    EXPECT_LT(covered, 2048 * 1024 / 10);
    // Tile pixels outside the mask are black and would swamp the difference, so the mask restricts
    // the comparison.
    const double mad = meanAbsDiff(tile, previewScene(), mask);
    RecordProperty("meanAbsDiff", std::to_string(mad));
    EXPECT_LE(mad, 3.0);

    // A tile and mask of the right size are reused and cleared.
    const unsigned char* tileData = tile.data;
    const unsigned char* maskData = mask.data;
    // This camera looks exactly the other way, yaw -150 against 30, so the two views share no
    // pixels.
    warpImageBicubic(photo, tile, mask, synth::cameraParam(0, 70, -150, 0, 0), 2048, 1024);
    EXPECT_EQ(tile.data, tileData);
    EXPECT_EQ(mask.data, maskData);
    // The pixel at column 1194, row 456 is the middle of the first view, yaw 30 and pitch 10. It
    // was filled before, so a mask that was reused but not cleared would still hold 255 here.
    EXPECT_EQ(mask.at<unsigned char>(512 - 10 * 1024 / 180, 1024 + 30 * 2048 / 360), 0);

    // A record the projection cannot use gives nothing.
    PhotoParam broken = camera;
    broken.hfov = 0;
    warpImageBicubic(photo, tile, mask, broken, 2048, 1024);
    // The mask comes in with the previous view in it, so leaving early without clearing it would
    // fail.
    EXPECT_EQ(cv::countNonZero(mask), 0);
}
