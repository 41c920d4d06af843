#include "OptimizerBridge.h"
#include "PanoOptimizer.h"
#include "RigControlPoints.h"
#include "SyntheticRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>

using namespace rigtest;

namespace
{

ControlPoint link(int32_t first, int32_t second, int32_t mode = 0)
{
    ControlPoint p;
    p.firstImage = first;
    p.secondImage = second;
    p.x1 = p.x2 = 50;
    p.y1 = p.y2 = 40;
    p.mode = mode;
    return p;
}

// Two points of a pair, one at the centre of the 100 x 80 crops and one half a half-height off
// it: spread enough for "b".
CPointVector lensLinks(int32_t first, int32_t second)
{
    ControlPoint off = link(first, second);
    off.x1 = off.x2 = 70;
    return {link(first, second), off};
}

std::vector<std::string> names(int count)
{
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i)
        result.push_back("image" + std::to_string(i));
    return result;
}

std::vector<PanoRect> crops(int count)
{
    return std::vector<PanoRect>(static_cast<std::size_t>(count), PanoRect{10, 20, 100, 80});
}

// Records every optimisation the passes ask for instead of running the library.
struct RecordedRun
{
    std::vector<std::string> imageNames;
    OptimizeVector variables;
};

void record(std::vector<RecordedRun>& runs, const PanoramaImage& pano)
{
    RecordedRun run;
    for (unsigned i = 0; i < pano.getImageCount(); ++i)
        run.imageNames.push_back(pano.getImage(i).fileName);
    run.variables = pano.getOptimizeVariables();
    runs.push_back(run);
}

} // namespace

TEST(PanoOptimizer, LoadImagesTranslatesImageTypes)
{
    struct Case
    {
        uint32_t imageType;
        int32_t lensCode;
        bool cropped;
    };
    const Case cases[] = {{0, 0, true}, {1, 3, true}, {2, 2, true}, {3, 2, true}, {7, 3, false}};
    for (const Case& c : cases)
    {
        PanoOptimizer optimizer;
        optimizer.loadImages(names(2), crops(2), 135.0f, c.imageType, {link(0, 1)});
        ASSERT_EQ(optimizer.panorama.getImageCount(), 2u);
        const SrcPanoImg image = optimizer.panorama.getImage(1);
        EXPECT_EQ(image.fileName, "image1");
        EXPECT_EQ(image.lensCode, c.lensCode);
        EXPECT_EQ(image.hfov, 135.0);
        EXPECT_EQ(image.imageType, static_cast<int32_t>(c.imageType));
        EXPECT_EQ(image.width, 100);
        EXPECT_EQ(image.height, 80);
        EXPECT_EQ(image.cropEnabled, 1);
        EXPECT_EQ(image.cropX, c.cropped ? 10 : 0);
        EXPECT_EQ(image.cropHeight, c.cropped ? 80 : 0);
        EXPECT_EQ(optimizer.panorama.getControlPoints().size(), 1u);
    }
}

TEST(PanoOptimizer, LoadImagesDropsPointsOnMissingImages)
{
    PanoOptimizer optimizer;
    testing::internal::CaptureStdout();
    optimizer.loadImages(names(2), crops(2), 120.0f, 1, {link(0, 1), link(0, 2), link(-1, 1), link(1, 0)});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("2 control points"), std::string::npos) << out;
    ASSERT_EQ(optimizer.panorama.getControlPoints().size(), 2u);
    EXPECT_EQ(optimizer.panorama.getControlPoints()[1].firstImage, 1);

    PanoOptimizer tooFewRects;
    testing::internal::CaptureStdout();
    tooFewRects.loadImages(names(3), crops(2), 120.0f, 1, {});
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[Error]"), std::string::npos);
    EXPECT_EQ(tooFewRects.panorama.getImageCount(), 0u);
}

TEST(PanoOptimizer, LinkedNamesAndGroups)
{
    PanoOptimizer chain;
    chain.loadImages(names(4), crops(4), 120.0f, 1, {link(0, 1), link(1, 0), link(1, 2)});
    chain.buildLinkedImageNames();
    EXPECT_EQ(boost::num_edges(buildLinkGraph(chain.panorama)), 2u);
    ASSERT_EQ(chain.linkedImageNames.size(), 4u);
    EXPECT_EQ(chain.linkedImageNames[1], (std::vector<std::string>{"image1", "image0", "image2"}));
    EXPECT_EQ(chain.linkedImageNames[3], (std::vector<std::string>{"image3"}));
    EXPECT_EQ(chain.getGroups(), (std::vector<std::set<unsigned>>{{0, 1, 2}, {3}}));
    chain.buildLinkedImageNames();
    EXPECT_EQ(chain.linkedImageNames.size(), 8u); // a second call appends

    PanoOptimizer apart;
    apart.loadImages(names(2), crops(2), 120.0f, 1, {});
    apart.buildLinkedImageNames();
    EXPECT_EQ(apart.getGroups(), (std::vector<std::set<unsigned>>{{0}, {1}}));
    EXPECT_EQ(apart.linkedImageNames[0], (std::vector<std::string>{"image0"}));

    PanoOptimizer empty;
    empty.buildLinkedImageNames();
    EXPECT_EQ(empty.getGroups(), (std::vector<std::set<unsigned>>{{}}));
}

TEST(PanoOptimizer, RemoveImages)
{
    PanoOptimizer optimizer;
    optimizer.loadImages(names(3), crops(3), 120.0f, 1, {link(0, 1), link(1, 2)});
    PanoOptions options = optimizer.panorama.getOptions();
    options.referenceImage = 2;
    optimizer.panorama.setOptions(options);
    optimizer.removeImages(names(3));
    EXPECT_EQ(optimizer.panorama.getImageCount(), 0u);
    EXPECT_TRUE(optimizer.panorama.getControlPoints().empty());
    EXPECT_EQ(optimizer.panorama.getOptions().referenceImage, 0);

    PanoOptimizer small;
    small.loadImages(names(1), crops(1), 120.0f, 1, {});
    testing::internal::CaptureStdout();
    small.removeImages(names(2));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Error]:image index exceed\n");
    EXPECT_EQ(small.panorama.getImageCount(), 0u);
}

TEST(PanoOptimizer, LensFlagsFollowFieldOfViewAndPointSpread)
{
    EXPECT_EQ(chooseLensFlags(90, 0.2, 1.3), 0x1F); // v, a, b, c, d, e and orientations
    EXPECT_EQ(chooseLensFlags(90, 0.2, 1.2), 0x1B);
    EXPECT_EQ(chooseLensFlags(60, 0.2, 1.3), 0x17);
    EXPECT_EQ(chooseLensFlags(50, 0.5, 0.8), 0x13);
    EXPECT_EQ(chooseLensFlags(50, 0.25, 0.5), 0x13);
    // Points on one narrow ring cannot tell "b" from the field of view.
    EXPECT_EQ(chooseLensFlags(50, 0.5, 0.6), 0x11);
    EXPECT_EQ(chooseLensFlags(208, 0.85, 0.88), 0x19);
}

TEST(PanoOptimizer, HoldingTheLensShiftKeepsOnlyDAndEFixed)
{
    for (const bool hold : {false, true})
    {
        PanoOptimizer optimizer;
        optimizer.holdLensShift = hold;
        optimizer.loadImages(names(2), crops(2), 200.0f, 3, lensLinks(0, 1));
        std::vector<RecordedRun> runs;
        optimizer.setOptimizeStep([&runs](PanoramaImage& pano) {
            record(runs, pano);
            // The lens run moves the shifts wherever it may.
            for (unsigned i = 0; i < pano.getImageCount(); ++i)
            {
                SrcPanoImg image = pano.getImage(i);
                if (pano.getOptimizeVariables()[i].count("d"))
                    image.d = image.e = 7;
                pano.setImage(i, image);
            }
            return 0;
        });
        testing::internal::CaptureStdout();
        optimizer.optimize();
        testing::internal::GetCapturedStdout();

        ASSERT_EQ(runs.size(), 3u) << "hold " << hold;
        EXPECT_EQ(runs[1].variables, (OptimizeVector{{}, {"p", "r", "y"}}));
        if (hold)
        {
            EXPECT_EQ(runs[2].variables[0], (OptimizeVariableSet{"b", "v"}));
            EXPECT_EQ(runs[2].variables[1], (OptimizeVariableSet{"b", "p", "r", "v", "y"}));
        }
        else
        {
            EXPECT_EQ(runs[2].variables[0], (OptimizeVariableSet{"b", "d", "e", "v"}));
        }
        EXPECT_EQ(optimizer.panorama.getImage(0).d, hold ? 0.0 : 7.0);
        EXPECT_EQ(optimizer.panorama.getImage(1).e, hold ? 0.0 : 7.0);
    }
}

TEST(PanoOptimizer, PassesRetryWithoutBadLensValues)
{
    PanoOptimizer optimizer;
    optimizer.loadImages(names(2), crops(2), 90.0f, 0, lensLinks(0, 1));
    std::vector<RecordedRun> runs;
    optimizer.setOptimizeStep([&runs](PanoramaImage& pano) {
        record(runs, pano);
        // Every lens run with "b" drives it out of range.
        if (pano.getOptimizeVariables()[0].count("b"))
            for (unsigned i = 0; i < pano.getImageCount(); ++i)
            {
                SrcPanoImg image = pano.getImage(i);
                image.b = 0.9;
                pano.setImage(i, image);
            }
        return 0;
    });
    testing::internal::CaptureStdout();
    optimizer.optimize();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "set optimization error\n");

    // Group pass (image 1 against image 0), whole rig orientation, lens, lens without "a" and "c",
    // lens without "b".
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs[0].variables, (OptimizeVector{{}, {"p", "r", "y"}}));
    EXPECT_EQ(runs[1].variables, (OptimizeVector{{}, {"p", "r", "y"}}));
    EXPECT_EQ(runs[2].variables[0], (OptimizeVariableSet{"b", "d", "e", "v"}));
    EXPECT_EQ(runs[3].variables[0], (OptimizeVariableSet{"b", "d", "e", "v"}));
    EXPECT_EQ(runs[4].variables[0], (OptimizeVariableSet{"d", "e", "v"}));
    EXPECT_EQ(runs[4].variables[1], (OptimizeVariableSet{"d", "e", "p", "r", "v", "y"}));
    EXPECT_EQ(optimizer.panorama.getImage(0).b, 0.0); // the saved copies were put back
}

TEST(PanoOptimizer, AFalsePlacementIsTriedAgainFromTurnedStarts)
{
    // A stand-in optimiser with two minima for image 1: started looking backwards it settles
    // there (the first time in the pose of the case, later where it is) with small errors,
    // otherwise in a false minimum, turned and rolled sideways, with large ones. The second
    // backwards pose is the first told upside down: pitched and rolled by half a turn.
    struct Case
    {
        double falseError; // of the false minimum, pixels
        int runs;
        double backYaw, backPitch, backRoll;
        double yaw; // image 1's at the end; its pitch and roll end at 0 when it looks backwards
    };
    const Case cases[] = {{800.0, 6, 180.0, 0.0, 0.0, 180.0},
                          {800.0, 6, 0.0, -180.0, 180.0, 180.0},
                          {15.0, 3, 180.0, 0.0, 0.0, 10.0}};
    for (const Case& c : cases)
    {
        PanoOptimizer optimizer;
        optimizer.loadImages(names(2), crops(2), 180.0f, 3, {link(0, 1)});
        std::vector<RecordedRun> runs;
        std::vector<double> startYaws;
        bool settled = false;
        optimizer.setOptimizeStep([&](PanoramaImage& pano) {
            record(runs, pano);
            SrcPanoImg image = pano.getImage(1);
            startYaws.push_back(image.yaw);
            const double toRadians = M_PI / 180.0;
            const bool backwards = std::cos(image.yaw * toRadians) * std::cos(image.pitch * toRadians) < -1e-9;
            if (backwards && !settled)
            {
                image.yaw = c.backYaw;
                image.pitch = c.backPitch;
                image.roll = c.backRoll;
                settled = true;
            }
            else if (!backwards)
            {
                image.yaw = 10.0;
                image.roll = 45.0;
            }
            pano.setImage(1, image);
            CPointVector points = pano.getControlPoints();
            for (ControlPoint& p : points)
                p.error = backwards ? 0.5 : c.falseError;
            pano.setControlPoints(points);
            return 0;
        });
        testing::internal::CaptureStdout();
        optimizer.optimize();
        testing::internal::GetCapturedStdout();

        // The placement from the start, then (only after a false one) from half a turn and a
        // quarter either way; the whole rig's orientation and the lens follow (one point is too
        // few to try "b" as well).
        ASSERT_EQ(static_cast<int>(runs.size()), c.runs) << c.falseError;
        if (c.runs == 6)
        {
            EXPECT_EQ(std::vector<double>(startYaws.begin(), startYaws.begin() + 4),
                      (std::vector<double>{0, 180, 90, -90}));
            EXPECT_NEAR(optimizer.panorama.getImage(1).pitch, 0.0, 1e-9) << c.backPitch;
            EXPECT_NEAR(optimizer.panorama.getImage(1).roll, 0.0, 1e-9) << c.backPitch;
        }
        EXPECT_NEAR(optimizer.panorama.getImage(1).yaw, c.yaw, 1e-9) << c.falseError << " " << c.backPitch;
        EXPECT_EQ(optimizer.panorama.getImage(0).yaw, 0.0);
    }
}

TEST(PanoOptimizer, GroupPassWalksFromTheReferenceImage)
{
    PanoOptimizer optimizer;
    optimizer.loadImages(names(4), crops(4), 90.0f, 1, {link(0, 1), link(2, 1), link(1, 2, 4)});
    PanoOptions options = optimizer.panorama.getOptions();
    options.referenceImage = 2;
    optimizer.panorama.setOptions(options);

    std::vector<RecordedRun> runs;
    optimizer.setOptimizeStep([&runs](PanoramaImage& pano) {
        record(runs, pano);
        return 0;
    });
    optimizer.optimizeOrientation();

    // Image 1 is placed against image 2, then image 0 against image 1; image 3 is in no group
    // of image 2 and is never visited; the line point is gone afterwards.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].imageNames, (std::vector<std::string>{"image1", "image2"}));
    EXPECT_EQ(runs[0].variables, (OptimizeVector{{"p", "r", "y"}, {}}));
    EXPECT_EQ(runs[1].imageNames, (std::vector<std::string>{"image0", "image1"}));
    EXPECT_EQ(runs[1].variables, (OptimizeVector{{"p", "r", "y"}, {}}));
    EXPECT_EQ(optimizer.panorama.getControlPoints().size(), 2u);
}

TEST(PanoOptimizer, WorkingPanoramaFollowsTheImageScale)
{
    // 960 pixels over 90 degrees: 0.128 source pixels per pixel of a 30000-wide panorama.
    PanoOptimizer optimizer;
    optimizer.loadImages(names(1), std::vector<PanoRect>{PanoRect{0, 0, 960, 720}}, 90.0f, 1, {});
    optimizer.setOptimizeStep([](PanoramaImage&) { return 0; });
    testing::internal::CaptureStdout();
    optimizer.optimize();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(optimizer.panorama.getOptions().width, 3840u);
    EXPECT_EQ(optimizer.panorama.getOptions().height, 1920);
    EXPECT_EQ(optimizer.panorama.getOptions().projection, 2);
}

TEST(PanoOptimizer, EmptyPanoramaDoesNotOptimize)
{
    PanoOptimizer optimizer;
    testing::internal::CaptureStdout();
    optimizer.optimize();
    optimizer.optimizeOrientation();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(optimizer.maxError, 0);
    EXPECT_EQ(optimizer.errorVariance, 0);
}

TEST(PanoOptimizer, ReferenceImageKeepsItsOrientationInARealRun)
{
    std::vector<RigCamera> rig;
    for (int i = 0; i < 3; ++i)
    {
        RigCamera camera;
        camera.image.width = 640;
        camera.image.height = 480;
        camera.image.lensCode = 3;
        camera.image.hfov = 150;
        camera.image.yaw = i * 80.0;
        rig.push_back(camera);
    }
    const CPointVector points = makeControlPoints(rig, {{0, 1}, {1, 2}}, 20, 0.0, 3);
    PanoOptimizer optimizer;
    optimizer.loadImages(names(3), std::vector<PanoRect>(3, PanoRect{0, 0, 640, 480}), 150.0f, 1, points);
    SrcPanoImg anchor = optimizer.panorama.getImage(2);
    anchor.yaw = 160;
    optimizer.panorama.setImage(2, anchor);
    PanoOptions options = optimizer.panorama.getOptions();
    options.referenceImage = 2;
    optimizer.panorama.setOptions(options);

    testing::internal::CaptureStdout();
    optimizer.optimizeOrientation();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(optimizer.panorama.getImage(2).yaw, 160);
    EXPECT_NEAR(optimizer.panorama.getImage(1).yaw, 80, 0.05);
    EXPECT_NEAR(optimizer.panorama.getImage(0).yaw, 0, 0.05);
    EXPECT_LT(optimizer.meanError, 0.01);
}

namespace
{

// A back-to-back pair of circular fisheyes whose lens bends like a real one, 1920 x 1920 frames
// with the lens circle set inside the whole-frame crop.
synth::Rig bendingFisheyePair()
{
    synth::Rig rig;
    rig.name = "two bending back-to-back fisheyes";
    rig.frameWidth = rig.frameHeight = 1920;
    const double turns[2][3] = {{0, 1.5, -1}, {181, -2, 2}};
    for (const auto& turn : turns)
    {
        PhotoParam p = synth::cameraParam(3, 208.934, turn[0], turn[1], turn[2]);
        p.beta = -0.06;
        p.gamma = 0.05;
        p.cropWidth = p.cropHeight = 1920;
        p.circleX = p.circleY = 960;
        p.circleR = 917;
        rig.cameras.push_back(p);
    }
    return rig;
}

// `count` points seen by both lenses, `fromAngle` to `toAngle` degrees off the first lens's axis,
// placed by the independent renderer, with a little pixel noise.
CPointVector ringPoints(const synth::Rig& rig, double fromAngle, double toAngle, int count,
                        double noiseDeviation = 0.3)
{
    std::mt19937 random(17);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::normal_distribution<double> noise(0.0, noiseDeviation);
    const cv::Vec3d axis = synth::direction(rig.cameras[0].yaw * M_PI / 180, rig.cameras[0].pitch * M_PI / 180);
    CPointVector points;
    while (static_cast<int>(points.size()) < count)
    {
        const cv::Vec3d dir = synth::direction(uniform(random) * M_PI, std::asin(uniform(random)));
        const double angle = std::acos(std::clamp(dir.dot(axis), -1.0, 1.0)) * 180 / M_PI;
        ControlPoint p;
        if (angle < fromAngle || angle > toAngle ||
            !synth::projectToCamera(rig.cameras[0], rig.frameWidth, rig.frameHeight, dir, p.x1, p.y1) ||
            !synth::projectToCamera(rig.cameras[1], rig.frameWidth, rig.frameHeight, dir, p.x2, p.y2))
            continue;
        p.firstImage = 0;
        p.secondImage = 1;
        if (noiseDeviation > 0)
        {
            p.x1 += noise(random);
            p.y1 += noise(random);
            p.x2 += noise(random);
            p.y2 += noise(random);
        }
        points.push_back(p);
    }
    return points;
}

struct RingFit
{
    std::vector<PhotoParam> records; // the rig's cameras with the fitted lens and orientations
    double meanError = 0;            // of the points
};

// Fits the pair to `points` as the video calculation fits a circular fisheye rig whose circles
// are set, from a lens whose "c" starts at `startC` (which the lens pass keeps).
RingFit fitRing(const synth::Rig& rig, const CPointVector& points, double startC = 0)
{
    PanoOptimizer optimizer;
    optimizer.holdLensShift = true;
    optimizer.loadImages(names(2), std::vector<PanoRect>(2, PanoRect{0, 0, 1920, 1920}), 180.0f, 3, points);
    if (startC != 0)
    {
        for (unsigned i = 0; i < 2; ++i)
        {
            SrcPanoImg image = optimizer.panorama.getImage(i);
            image.c = startC;
            optimizer.panorama.setImage(i, image);
        }
    }
    optimizer.buildLinkedImageNames();
    testing::internal::CaptureStdout();
    optimizer.optimize();
    testing::internal::GetCapturedStdout();

    RingFit fit;
    for (unsigned i = 0; i < 2; ++i)
    {
        PhotoParam p = rig.cameras[i];
        setLensAndPose(p, optimizer.panorama.getImage(0), optimizer.panorama.getImage(i));
        fit.records.push_back(p);
    }
    fit.meanError = optimizer.meanError;
    return fit;
}

} // namespace

// The points two back-to-back fisheyes share lie on one ring, too narrow for the lens flags to
// free "b". Where they cover the ring's width they still show the lens's curvature, which is then
// fitted; where they crowd onto one line of it, "b" could take any value with another field of
// view, and the lens keeps its coefficients.
TEST(PanoOptimizer, TwoFisheyeRingFitsTheCurvatureItShows)
{
    const synth::Rig rig = bendingFisheyePair();
    struct Case
    {
        const char* name;
        double fromAngle, toAngle;
        bool curvatureFitted;
        double fovTolerance; // degrees
    };
    const Case cases[] = {
        {"points across the ring", 81, 99, true, 1.0},
        {"points on one line of the ring", 89.5, 90.5, false, 2.5},
    };
    for (const Case& c : cases)
    {
        const RingFit fit = fitRing(rig, ringPoints(rig, c.fromAngle, c.toAngle, 40));
        const std::vector<PhotoParam>& records = fit.records;
        const double rayError = synth::meanRayError(rig, records, 3840);
        std::printf("%s: field of view %.4f, b %.5f, mean error %.3f, mean ray error %.3f px\n", c.name,
                    records[0].hfov, records[0].beta, fit.meanError, rayError);
        EXPECT_NEAR(records[0].hfov, rig.cameras[0].hfov, c.fovTolerance) << c.name;
        if (c.curvatureFitted)
            EXPECT_LT(records[0].beta, -0.01) << c.name;
        else
            EXPECT_LT(std::fabs(records[0].beta), 1e-4) << c.name;
        EXPECT_LT(fit.meanError, 1.0) << c.name;
    }
}

// Measurement, not a check: what the ring two back-to-back fisheyes share can tell of their lens.
// Exact points over the whole ring (81 to 99 degrees off the axis) are fitted from lenses that
// start with other values of "c", which the lens pass keeps. Every start fits the points exactly,
// with another field of view and "b", and a lens that bends otherwise inside the ring, where no
// point lies: the mean ray error against the true lens is the price of the "c" assumed.
TEST(PanoOptimizer, DISABLED_TheSharedRingFitsOneLensPerCurvatureAssumed)
{
    const synth::Rig rig = bendingFisheyePair();
    for (const double assumed : {-0.05, 0.0, 0.025, 0.05, 0.075, 0.1})
    {
        const RingFit fit = fitRing(rig, ringPoints(rig, 81, 99, 200, 0.0), assumed);
        const std::vector<PhotoParam>& records = fit.records;
        std::printf("c %+.3f: field of view %.4f (true %.4f), b %+.5f, mean point error %.4f, mean ray error "
                    "%.3f px\n",
                    records[0].gamma, records[0].hfov, rig.cameras[0].hfov, records[0].beta, fit.meanError,
                    synth::meanRayError(rig, records, 3840));
    }
}

// A trial of "b" that is turned down leaves the lens of the pass without it, and the points keep
// the errors of that pass: the calculation reports, saves and compares its attempts by them.
TEST(PanoOptimizer, ARejectedCurvatureTrialLeavesThePointsTheErrorsOfTheLensKept)
{
    // Twenty points on a ring half a half-height around the centres of 1000 x 1000 images: too
    // narrow a spread to free "b", so "b" is only tried.
    CPointVector points;
    for (int k = 0; k < 20; ++k)
    {
        ControlPoint p = link(0, 1);
        p.x1 = p.x2 = 500 + 250 * std::cos(k * 2 * M_PI / 20);
        p.y1 = p.y2 = 500 + 250 * std::sin(k * 2 * M_PI / 20);
        points.push_back(p);
    }
    PanoOptimizer optimizer;
    optimizer.holdLensShift = true;
    optimizer.loadImages(names(2), std::vector<PanoRect>(2, PanoRect{0, 0, 1000, 1000}), 120.0f, 0, points);
    // A stand-in optimiser: a run with "b" fits the points far better with a lens out of bounds
    // (so the trial is turned down); every other run leaves each point 2 px off.
    optimizer.setOptimizeStep([](PanoramaImage& pano) {
        const bool withB = pano.getOptimizeVariables()[0].count("b") > 0;
        for (std::size_t i = 0; i < pano.getControlPoints().size(); ++i)
            pano.setControlPointError(i, withB ? 0.1 : 2.0);
        if (withB)
        {
            SrcPanoImg image = pano.getImage(0);
            image.b = 0.5;
            pano.setImage(0, image);
        }
        return 0;
    });
    testing::internal::CaptureStdout();
    optimizer.optimize();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(optimizer.panorama.getImage(0).b, 0.0);
    EXPECT_DOUBLE_EQ(optimizer.meanError, 2.0);
    for (const ControlPoint& p : optimizer.panorama.getControlPoints())
        EXPECT_EQ(p.error, 2.0);
}

// Four circular fisheyes around the horizon whose lenses do not bend, with a few noisy points
// in the middle of each overlap (about 45 degrees off both axes): too narrow a spread to free
// "b", so it is tried. A trial that fits a few points closely must not pass for curvature: six
// points had "b" taken at 0.03 and 0.05 with the field of view 5 and 7 degrees off.
TEST(PanoOptimizer, ASparseRigWhoseLensesDoNotBendKeepsThemStraight)
{
    synth::Rig rig;
    rig.frameWidth = rig.frameHeight = 1920;
    const double turns[4][3] = {{0, 1.5, 0.8}, {90, -2.0, -1.2}, {180, 0.5, 2.0}, {-90, -1.0, -0.5}};
    for (const auto& turn : turns)
    {
        PhotoParam p = synth::cameraParam(3, 200.0, turn[0], turn[1], turn[2]);
        p.cropWidth = p.cropHeight = 1920;
        p.circleX = p.circleY = 960;
        p.circleR = 917;
        rig.cameras.push_back(p);
    }
    // Points of the four pairs.
    const std::vector<std::array<int, 4>> spreads = {{1, 1, 2, 2}, {2, 1, 2, 2}, {2, 2, 2, 2}, {3, 3, 3, 3}};
    for (const auto& perPair : spreads)
    {
        for (unsigned seed = 1; seed <= 12; ++seed)
        {
            std::mt19937 random(seed);
            std::uniform_real_distribution<double> yawOff(40.0, 50.0), pitch(-15.0, 15.0);
            std::normal_distribution<double> noise(0.0, 0.4);
            CPointVector points;
            for (int pair = 0; pair < 4; ++pair)
            {
                const int a = pair, b = (pair + 1) % 4;
                for (int made = 0, attempt = 0; made < perPair[pair] && attempt < 10000; ++attempt)
                {
                    const cv::Vec3d dir = synth::direction((rig.cameras[a].yaw + yawOff(random)) * M_PI / 180,
                                                           pitch(random) * M_PI / 180);
                    ControlPoint p;
                    if (!synth::projectToCamera(rig.cameras[a], rig.frameWidth, rig.frameHeight, dir, p.x1, p.y1) ||
                        !synth::projectToCamera(rig.cameras[b], rig.frameWidth, rig.frameHeight, dir, p.x2, p.y2))
                        continue;
                    p.firstImage = a;
                    p.secondImage = b;
                    p.x1 += noise(random);
                    p.y1 += noise(random);
                    p.x2 += noise(random);
                    p.y2 += noise(random);
                    points.push_back(p);
                    made++;
                }
            }
            const std::string name = std::to_string(points.size()) + " points, seed " + std::to_string(seed);
            ASSERT_EQ(points.size(), static_cast<std::size_t>(perPair[0] + perPair[1] + perPair[2] + perPair[3]));
            PanoOptimizer optimizer;
            optimizer.holdLensShift = true;
            optimizer.loadImages(names(4), std::vector<PanoRect>(4, PanoRect{0, 0, 1920, 1920}), 180.0f, 3, points);
            optimizer.buildLinkedImageNames();
            testing::internal::CaptureStdout();
            optimizer.optimize();
            testing::internal::GetCapturedStdout();
            const SrcPanoImg lens = optimizer.panorama.getImage(0);
            std::printf("%s: field of view %.3f, b %+.5f, mean error %.3f\n", name.c_str(), lens.hfov, lens.b,
                        optimizer.meanError);
            EXPECT_LT(std::fabs(lens.b), 1e-4) << name;
            // Where the cameras found their places (a pair of one point can leave them off).
            if (optimizer.meanError < 5)
            {
                EXPECT_NEAR(lens.hfov, 200.0, 2.0) << name;
            }
        }
    }
}
