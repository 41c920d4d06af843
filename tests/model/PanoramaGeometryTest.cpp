/*
 * Pins down how panorama options keep width, height, field of view and crop rectangle consistent,
 * and how a panorama derives scale and control-point statistics. Size changes go through the
 * PanoOptions setters, and several checks compare roi with the new size because it has to follow.
 * The statistics tests load a PanoramaImage with control points first, then read the results
 * through output parameters. There a filter of −1 takes all points, while an image number keeps
 * only points with both ends on that image.
 */
#include "PanoramaModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(PanoramaGeometry, RoundingGoesThroughFloatAndSaturates)
{
    struct Case
    {
        double value;
        int32_t expected;
    };
    // Halves round away from zero. Floats just above 2 are about 2.4e-7 apart, so 2.4999 stays
    // below the half while a value 1e-11 short of it does not. Out-of-range values stop at the
    // integer limits and NaN gives 0.
    const Case cases[] = {
        {2.5, 3},
        {-2.5, -3},
        {2.4999, 2},
        {2.49999999999, 3}, // the float nearest to it is 2.5
        {1e12, std::numeric_limits<int32_t>::max()},
        {-1e12, std::numeric_limits<int32_t>::min()},
        {std::nan(""), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(roundToInt32(c.value), c.expected) << c.value;
}

TEST(PanoramaGeometry, EquirectangularDefaultsKeepTheirHeight)
{
    PanoOptions options;
    EXPECT_EQ(options.height, 2000);
    EXPECT_NEAR(options.getVFOV(), 180.0, 1e-3);
    options.reset();
    EXPECT_EQ(options.height, 2000);
}

TEST(PanoramaGeometry, SetWidthRules)
{
    PanoOptions equirect;
    // An equirectangular width is rounded up to an even number, while the rectilinear one below
    // stays odd. With false as second argument the height is left alone.
    equirect.setWidth(3001, false);
    EXPECT_EQ(equirect.width, 3002u);
    EXPECT_EQ(equirect.height, 2000);
    EXPECT_EQ(equirect.roi.width, 3002);

    PanoOptions rectilinear;
    rectilinear.projection = 0;
    rectilinear.setWidth(3001, false);
    EXPECT_EQ(rectilinear.width, 3001u);

    PanoOptions halved;
    halved.setWidth(2000, false);
    EXPECT_EQ(halved.height, 2000);

    PanoOptions kept;
    // True keeps the vertical view, so height scales with width: 2000·3000/4000 = 1500, and roi
    // follows.
    kept.setWidth(3000, true);
    EXPECT_EQ(kept.width, 3000u);
    EXPECT_EQ(kept.height, 1500);
    EXPECT_EQ(kept.roi.height, 1500);

    // From a width of 0 there is no view to keep.
    PanoOptions empty;
    empty.width = 0;
    empty.setWidth(1000, true);
    EXPECT_EQ(empty.width, 1000u);
    EXPECT_EQ(empty.height, 2000);
}

TEST(PanoramaGeometry, SetVFOVClampsAndSkipsOtherProjections)
{
    PanoOptions zero;
    // Angles below 1 degree are raised to 1, so a request for 0 still leaves a panorama with some
    // height.
    zero.setVFOV(0);
    PanoOptions one;
    one.setVFOV(1);
    EXPECT_EQ(zero.height, one.height);
    EXPECT_EQ(one.height, 11); // 1 degree of a 4000-wide panorama, 11.1 pixels

    PanoOptions tall;
    // Clamped to 180 degrees, which is half the 4000 px width; 200 degrees unclamped would give
    // 2222.
    tall.setVFOV(200);
    EXPECT_EQ(tall.height, 2000);
    tall.setVFOV(90);
    EXPECT_EQ(tall.height, 1000);
    EXPECT_EQ(tall.roi.height, 1000);

    PanoOptions fisheye;
    fisheye.projection = 3;
    // This projection ignores the call, so the default height remains.
    fisheye.setVFOV(90);
    EXPECT_EQ(fisheye.height, 2000);
}

TEST(PanoramaGeometry, SetProjectionRefillsFeaturesAndParameters)
{
    PanoOptions options;
    options.setProjection(6);
    EXPECT_EQ(options.projection, 6);
    EXPECT_EQ(options.projectionFeatures.internalFormat, 12);
    EXPECT_EQ(options.projectionFeatures.maxVFOV, 180.0); // whatever the library says
    EXPECT_EQ(options.projectionFeatures.maxHFOV, 360.0);

    // Panini-general has three parameters, each set to its clamped default.
    options.setProjection(19);
    // ASSERT rather than EXPECT, since the loop below indexes three entries and must not run on a
    // shorter vector.
    ASSERT_EQ(options.projectionParams.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        const ProjectionParameter& p = options.projectionFeatures.parameters[static_cast<std::size_t>(i)];
        EXPECT_GE(options.projectionParams[static_cast<std::size_t>(i)], p.minValue);
        EXPECT_LE(options.projectionParams[static_cast<std::size_t>(i)], p.maxValue);
    }

    // Going back to a projection without parameters must drop the three old values, or they would
    // be passed on to a projection that has no use for them.
    options.setProjection(2);
    EXPECT_TRUE(options.projectionParams.empty());
    EXPECT_EQ(options.height, options.roi.height);
}

TEST(PanoramaGeometry, ScaleOfImagesAtThePanoramaCentre)
{
    PanoramaImage empty;
    EXPECT_EQ(empty.optimalScale(), 1.0);

    // A full-frame fisheye of 960 pixels over 90 degrees has 611 pixels per radian; a panorama
    // 30000 wide has 4775: 0.128 source pixels per panorama pixel.
    PanoramaImage pano;
    PanoOptions options;
    options.setWidth(30000, false);
    pano.setOptions(options);
    SrcPanoImg narrow;
    narrow.width = 960;
    narrow.height = 720;
    narrow.hfov = 90;
    narrow.yaw = 40; // orientation does not count
    SrcPanoImg wide = narrow;
    // Twice the angle over the same pixels halves the density, so this image scales to 0.064. The
    // panorama must report 0.128 from the narrow one, the finer of the two, although it was added
    // last.
    wide.hfov = 180;
    pano.addImage(wide);
    pano.addImage(narrow);
    EXPECT_NEAR(narrow.panoScale(pano.getOptions()), 0.128, 1e-6);
    EXPECT_NEAR(pano.optimalScale(), 0.128, 1e-6);
}

namespace
{

// Builds a panorama whose point i joins the images links[i] and carries errors[i]. Errors are set
// by index, so the points have to be stored first and errors must not be longer than links.
PanoramaImage panoramaWithErrors(const std::vector<std::array<int32_t, 2>>& links,
                                 const std::vector<double>& errors)
{
    PanoramaImage pano;
    CPointVector points;
    for (std::size_t i = 0; i < links.size(); ++i)
    {
        ControlPoint p;
        p.firstImage = links[i][0];
        p.secondImage = links[i][1];
        points.push_back(p);
    }
    pano.setControlPoints(points);
    for (std::size_t i = 0; i < errors.size(); ++i)
        pano.setControlPointError(i, errors[i]);
    return pano;
}

} // namespace

TEST(PanoramaGeometry, ErrorStatistics)
{
    struct Case
    {
        std::vector<std::array<int32_t, 2>> links;
        std::vector<double> errors;
        int32_t filter;
        double minimum, maximum, mean, variance;
    };
    // Variance divides by n − 1: errors 1, 2, 3 give (1 + 0 + 1)/2 = 1, and a single point gives 0
    // instead of dividing by zero. With filter 2 the link {2, 3} drops out, leaving 1 and 5 with
    // mean 3 and variance (4 + 4)/1 = 8. When no point remains, the minimum keeps its starting
    // value of 1000000 and the rest are 0.
    const Case cases[] = {
        {{{0, 1}, {1, 2}, {2, 0}}, {1, 2, 3}, -1, 1, 3, 2, 1},
        {{}, {}, -1, 1000000, 0, 0, 0},
        {{{0, 1}}, {4}, -1, 4, 4, 4, 0},
        {{{2, 3}, {2, 2}, {2, 2}}, {9, 1, 5}, 2, 1, 5, 3, 8},
        {{{2, 3}}, {9}, 2, 1000000, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        const PanoramaImage pano = panoramaWithErrors(c.links, c.errors);
        double minimum, maximum, mean, variance;
        pano.errorStatistics(minimum, maximum, mean, variance, c.filter);
        EXPECT_EQ(minimum, c.minimum);
        EXPECT_EQ(maximum, c.maximum);
        EXPECT_DOUBLE_EQ(mean, c.mean);
        EXPECT_DOUBLE_EQ(variance, c.variance);
    }
}

TEST(PanoramaGeometry, RadialStatistics)
{
    PanoramaImage pano;
    SrcPanoImg image;
    image.width = 2000;
    image.height = 1000;
    pano.addImage(image);
    pano.addImage(image);

    double minimum, maximum, mean, variance, q10, q90;
    // Without control points the minimum is 0 here, unlike the 1000000 of errorStatistics.
    pano.radialStatistics(minimum, maximum, mean, variance, q10, q90, -1);
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, 0);
    EXPECT_EQ(q10, 0);
    EXPECT_EQ(q90, 0);
    EXPECT_EQ(variance, 0);

    // Centre of both images, and the middle of the right edge of image 1 (both axes are
    // measured in half heights).
    ControlPoint centre;
    centre.firstImage = 0;
    centre.secondImage = 1;
    centre.x1 = centre.x2 = 1000;
    centre.y1 = centre.y2 = 500;
    ControlPoint edge = centre;
    // The right edge is 1000 px from the centre and half the height is 500, so this end has radius
    // 2.
    edge.x2 = 2000;
    pano.setControlPoints({centre, edge});
    pano.radialStatistics(minimum, maximum, mean, variance, q10, q90, -1);
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, 2);
    EXPECT_DOUBLE_EQ(mean, 0.5);
    // Each point adds one radius per end, so two points give four samples: (3·0.25 + 2.25)/3 = 1.
    EXPECT_DOUBLE_EQ(variance, 1.0); // radii 0, 0, 0, 2
    EXPECT_EQ(q10, 0);               // position floor(0.4) = 0
    EXPECT_EQ(q90, 2);               // position floor(3.6) = 3

    // Filter 1 takes only points with both ends on image 1.
    pano.radialStatistics(minimum, maximum, mean, variance, q10, q90, 1);
    EXPECT_EQ(maximum, 0);
}
