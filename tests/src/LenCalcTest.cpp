/*
 * Checks the field of view in degrees that follows from focal length, crop factor and picture
 * size, for a rectilinear model (0) and a fisheye model (1). The constructor picks a model from
 * the focal length and calcFov works with that choice, while calcHFov and calcVFov take the model
 * as an argument. Unusable input is answered with default values or with 0.
 */
#include "LenCalc.h"

#include <gtest/gtest.h>

#include <cmath>

using lumivaste::LenCalc;

TEST(LenCalc, FieldOfViewTable)
{
    struct Case
    {
        const char* name;
        double focal, crop;
        int width, height;
        int lensModel; // the model the focal length selects
        double hfov, vfov;
    };
    // A 36 mm frame side at 24 mm gives 2 atan(18 / 24) = 73.74. At 10.5 mm the crop of 1.5 leaves
    // 24 mm of that side, and 4 asin(24 / 42) = 139.40.
    const Case cases[] = {
        {"24 mm full frame, rectilinear", 24, 1, 6000, 4000, 0, 73.74, 53.13},
        {"10.5 mm crop 1.5, fisheye: 4 asin across, d / f down", 10.5, 1.5, 6000, 4000, 1, 139.40, 87.31},
        {"0.5 mm sees everything", 0.5, 1, 6000, 4000, 1, 180, 180},
        {"8 mm full frame: the arcsine has no value, half a turn", 8, 1, 6000, 4000, 1, 180, 171.89},
        {"portrait frame exchanges the sides", 24, 1, 4000, 6000, 0, 53.13, 73.74},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const LenCalc calc(c.focal, c.crop);
        EXPECT_EQ(calc.lensModel(), c.lensModel);
        double hfov = -1, vfov = -1;
        const double returned = calc.calcFov(c.width, c.height, &hfov, &vfov);
        EXPECT_NEAR(hfov, c.hfov, 0.005);
        EXPECT_NEAR(vfov, c.vfov, 0.005);
        EXPECT_EQ(returned, vfov);
        EXPECT_FALSE(std::isnan(hfov) || std::isnan(vfov));
    }
}

// The limit of 15 mm belongs to the fisheye side. There the width gives about 147 degrees, against
// about 100 from the rectilinear model just above it.
TEST(LenCalc, FisheyeUpToFifteenMillimetres)
{
    EXPECT_EQ(LenCalc(15, 1).lensModel(), 1);
    EXPECT_EQ(LenCalc(15.01, 1).lensModel(), 0);
    // The two models differ markedly at the boundary.
    EXPECT_GT(LenCalc(15, 1).calcHFov(1, 6000, 4000), LenCalc(15.01, 1).calcHFov(0, 6000, 4000) + 10);
}

TEST(LenCalc, NonPositiveValuesFallBackToDefaults)
{
    for (const auto& values : {std::make_pair(0.0, 0.0), std::make_pair(-3.0, -1.0)})
    {
        const LenCalc calc(values.first, values.second);
        EXPECT_EQ(calc.focalLength(), 15);
        EXPECT_EQ(calc.cropFactor(), 1.6);
        EXPECT_EQ(calc.lensModel(), 1);
    }
    const LenCalc defaults(0, 0);
    const LenCalc explicitValues(15, 1.6);
    EXPECT_EQ(defaults.calcHFov(1, 3000, 2000), explicitValues.calcHFov(1, 3000, 2000));
}

TEST(LenCalc, UnknownModelOrEmptyPictureGivesZero)
{
    const LenCalc calc(24, 1);
    EXPECT_EQ(calc.calcHFov(2, 6000, 4000), 0);
    EXPECT_EQ(calc.calcVFov(-1, 6000, 4000), 0);
    EXPECT_EQ(calc.calcHFov(0, 0, 0), 0);
    EXPECT_EQ(calc.calcVFov(1, 0, 0), 0);
}
