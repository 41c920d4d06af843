/*
 * Builds camera rigs whose orientations and lens are known, makes control points from them, and
 * checks that PanoOptimizer finds the rig again from those points and a deliberately wrong
 * starting field of view. Each rig comes from a small factory function, and one parameterised test
 * runs them all. The images must be loaded and linked into groups before optimize() runs.
 */
#include "PanoOptimizer.h"
#include "RigControlPoints.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

using namespace rigtest;

namespace
{

// The true cameras, plus what the optimiser is told. pairs holds indices into cameras, and each
// pair gets perPair control points.
struct RigCase
{
    const char* name;
    std::vector<RigCamera> cameras;
    uint32_t imageType;
    float startHfov;
    std::vector<std::array<int, 2>> pairs;
    int perPair;
};

RigCamera fisheye(int width, int height, int lensCode, double hfov, double b, double yaw, double pitch,
                  double roll, bool circular)
{
    RigCamera camera;
    camera.image.width = width;
    camera.image.height = height;
    camera.image.lensCode = lensCode;
    camera.image.hfov = hfov;
    camera.image.b = b;
    camera.image.yaw = yaw;
    camera.image.pitch = pitch;
    camera.image.roll = roll;
    camera.circular = circular;
    return camera;
}

RigCase fourFullFrame()
{
    // Neighbours are 90 degrees apart with 150-degree lenses, so they share about 60 degrees. The
    // pair {3, 0} closes the ring. The start value of 135 is 15 degrees short of the truth.
    RigCase rig{"four full-frame fisheyes", {}, 1, 135.0f, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, 40};
    const double yaws[] = {0, 90, 180, 270};
    const double pitches[] = {5, -5, 5, -5};
    const double rolls[] = {3, -3, -3, 3};
    for (int i = 0; i < 4; ++i)
        rig.cameras.push_back(fisheye(1920, 1440, 3, 150, -0.02, yaws[i], pitches[i], rolls[i], false));
    return rig;
}

// The two lenses overlap only in a thin ring, where a common lens shift and the relative pitch
// nearly trade off; 210-degree lenses with 1920-pixel circles keep the noise's effect well
// below the tolerance.
RigCase twoCircular()
{
    // Back to back, two 210-degree lenses share a ring about 30 degrees wide.
    RigCase rig{"two back-to-back circular fisheyes", {}, 3, 190.0f, {{0, 1}}, 40};
    rig.cameras.push_back(fisheye(1920, 1920, 2, 210, -0.02, 0, 4, 2, true));
    rig.cameras.push_back(fisheye(1920, 1920, 2, 210, -0.02, 180, -3, -2, true));
    return rig;
}

RigCase sixFullFrame()
{
    RigCase rig{"six full-frame fisheyes", {}, 1, 110.0f, {}, 40};
    // Four around the horizon, one up, one down.
    const double yaws[] = {0, 90, 180, 270, 0, 0};
    const double pitches[] = {2, -3, 4, -2, 88, -89};
    const double rolls[] = {1, -2, 2, -1, 3, -4};
    for (int i = 0; i < 6; ++i)
        rig.cameras.push_back(fisheye(1920, 1440, 3, 120, -0.02, yaws[i], pitches[i], rolls[i], false));
    // The horizon ring, then the upper and the lower camera each tied to all four. Those two look
    // in opposite directions and share no view at 120 degrees, so they are not paired.
    rig.pairs = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 4},
                 {2, 4}, {3, 4}, {0, 5}, {1, 5}, {2, 5}, {3, 5}};
    return rig;
}

// The parameter is a function pointer, so a rig is built when its test runs.
class AlignmentOfKnownRigs : public ::testing::TestWithParam<RigCase (*)()>
{};

} // namespace

TEST_P(AlignmentOfKnownRigs, RecoversOrientationsAndLens)
{
    const RigCase rig = GetParam()();
    const CPointVector points = makeControlPoints(rig.cameras, rig.pairs, rig.perPair, 0.3, 42);
    // A pair short of points would leave the rig less constrained than intended; six cameras need
    // 12 * 40 = 480.
    ASSERT_EQ(points.size(), rig.pairs.size() * static_cast<std::size_t>(rig.perPair)) << rig.name;

    std::vector<std::string> names;
    std::vector<PanoRect> crops;
    for (std::size_t i = 0; i < rig.cameras.size(); ++i)
    {
        names.push_back("camera" + std::to_string(i));
        crops.push_back(PanoRect{0, 0, rig.cameras[i].image.width, rig.cameras[i].image.height});
    }

    // The program runs in the user's locale, which the optimiser must leave as it found it.
    const std::string testerLocale = std::setlocale(LC_ALL, nullptr);
    // German uses a decimal comma, which would upset number text that depends on the locale. If it
    // is not installed, setlocale returns null and changes nothing, and C.UTF-8 is tried.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        std::setlocale(LC_ALL, "C.UTF-8");
    // Read back because either locale may be active, and copied because later setlocale calls may
    // overwrite the returned string.
    const std::string localeBefore = std::setlocale(LC_ALL, nullptr);
    PanoOptimizer optimizer;
    optimizer.loadImages(names, crops, rig.startHfov, rig.imageType, points);
    optimizer.buildLinkedImageNames();
    // A single group means the control points connect every camera; separate groups would have no
    // defined orientation to each other.
    ASSERT_EQ(optimizer.getGroups().size(), 1u) << rig.name;
    optimizer.optimize();
    EXPECT_EQ(localeBefore, std::setlocale(LC_ALL, nullptr));
    std::setlocale(LC_ALL, testerLocale.c_str());

    const SrcPanoImg est0 = optimizer.panorama.getImage(0);
    for (std::size_t i = 0; i < rig.cameras.size(); ++i)
    {
        const SrcPanoImg est = optimizer.panorama.getImage(static_cast<unsigned>(i));
        // Control points fix only how cameras lie relative to each other, so orientations are
        // compared relative to camera 0. Near a pitch of 90 degrees yaw and roll also turn about
        // almost the same axis, so comparing single angles would mislead.
        EXPECT_LT(relativeOrientationError(rig.cameras[0].image, rig.cameras[i].image, est0, est), 0.1)
            << rig.name << ", camera " << i;
        // All cameras of a rig have the same lens, so camera 0 supplies the true value for each.
        EXPECT_NEAR(est.hfov, rig.cameras[0].image.hfov, 0.5) << rig.name << ", camera " << i;
    }
    EXPECT_LT(optimizer.meanError, 1.0) << rig.name;
}

INSTANTIATE_TEST_SUITE_P(Rigs, AlignmentOfKnownRigs,
                         ::testing::Values(&fourFullFrame, &twoCircular, &sixFullFrame));
