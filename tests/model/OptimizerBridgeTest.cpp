/*
 * Checks the layer that turns a PanoramaImage into the optimiser library's AlignInfo, runs the
 * library and copies the result back. The tests follow that path: flag word to variable names,
 * names and image data to AlignInfo, then whole runs through optimizePanorama, refused or
 * successful. The helpers build either plain images for inspecting the translation or a rig with
 * known orientations, so that a run has a true answer to be measured against. Tests that run the
 * optimiser capture its console output around the call, and those that fill an AlignInfo
 * themselves pass it to freeAlignInfo after the last read.
 */
#include "OptimizerBridge.h"
#include "Pano13Bridge.h"
#include "RigControlPoints.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <thread>

using namespace rigtest;

namespace
{

// The cameras stand 90 degrees apart with a field of view of 150, so neighbours share about 60
// degrees, including the pair 3 and 0 that closes the circle. Pitch and roll alternate, which
// gives the orientations something to recover besides yaw: camera 0 has pitch -2 and roll 2,
// camera 1 has pitch 3 and roll -1.
std::vector<RigCamera> fourCameraRig()
{
    std::vector<RigCamera> rig;
    const double yaws[] = {0, 90, 180, 270};
    for (int i = 0; i < 4; ++i)
    {
        RigCamera camera;
        camera.image.fileName = "cam" + std::to_string(i);
        camera.image.width = 640;
        camera.image.height = 480;
        camera.image.lensCode = 3;
        camera.image.hfov = 150;
        camera.image.yaw = yaws[i];
        camera.image.pitch = i % 2 ? 3 : -2;
        camera.image.roll = i % 2 ? -1 : 2;
        rig.push_back(camera);
    }
    return rig;
}

// The rig with its orientations off by a few degrees, ready for one optimisation.
PanoramaImage perturbedRig(const std::vector<RigCamera>& rig, const CPointVector& points)
{
    PanoramaImage pano;
    for (std::size_t i = 0; i < rig.size(); ++i)
    {
        SrcPanoImg image = rig[i].image;
        // Image 0 keeps its true pose because buildOptimizeVariables frees no orientation for it;
        // an offset here could not be optimised away. Image 1 of the four-camera rig, for example,
        // starts at yaw 92, pitch 1.5, roll 0 instead of 90, 3, -1.
        if (i > 0)
        {
            image.yaw += 2;
            image.pitch -= 1.5;
            image.roll += 1;
        }
        pano.addImage(image);
    }
    pano.setControlPoints(points);
    PanoOptions options;
    options.setWidth(2000, true);
    pano.setOptions(options);
    return pano;
}

PanoramaImage imagesOnly(int count)
{
    PanoramaImage pano;
    for (int i = 0; i < count; ++i)
    {
        SrcPanoImg image;
        image.fileName = "image" + std::to_string(i);
        image.width = 400;
        image.height = 300;
        image.hfov = 120;
        pano.addImage(image);
    }
    return pano;
}

} // namespace

TEST(OptimizerBridge, FlagWordGivesVariableNames)
{
    const PanoramaImage pano = imagesOnly(3);
    const OptimizeVector orientation = buildOptimizeVariables(pano, 0x1);
    ASSERT_EQ(orientation.size(), 3u);
    EXPECT_TRUE(orientation[0].empty());
    EXPECT_EQ(orientation[1], (OptimizeVariableSet{"p", "r", "y"}));
    EXPECT_EQ(orientation[2], (OptimizeVariableSet{"p", "r", "y"}));

    // 0x11F contains the orientation bit 0x1 again. Lens letters appear for every image, while
    // "Eev", like the orientation, is left out for image 0, the one the others are measured
    // against.
    const OptimizeVector lens = buildOptimizeVariables(pano, 0x11F);
    EXPECT_EQ(lens[0], (OptimizeVariableSet{"a", "b", "c", "d", "e", "v"}));
    EXPECT_EQ(lens[2], (OptimizeVariableSet{"a", "b", "c", "d", "e", "v", "Eev", "p", "r", "y"}));

    const OptimizeVector photometric = buildOptimizeVariables(pano, 0x6E0);
    EXPECT_EQ(photometric[0],
              (OptimizeVariableSet{"g", "t", "Vb", "Vc", "Vd", "Vx", "Vy", "Ra", "Rb", "Rc", "Rd", "Re"}));
    EXPECT_EQ(photometric[1].count("Er"), 1u);
    EXPECT_EQ(photometric[1].count("Eb"), 1u);

    // With no images there is no entry to fill, whatever bits are set.
    EXPECT_TRUE(buildOptimizeVariables(PanoramaImage(), 0x7FF).empty());
}

TEST(OptimizerBridge, FillDescribesTheRigAsOneLens)
{
    PanoramaImage pano = imagesOnly(3);
    SrcPanoImg first = pano.getImage(0);
    first.a = 0.01;
    first.b = 0.2;
    first.c = 0.03;
    first.d = 4;
    first.e = -5;
    pano.setImage(0, first);
    SrcPanoImg second = pano.getImage(1);
    second.hfov = 33; // replaced by the link to image 0
    second.yaw = 90;
    pano.setImage(1, second);
    ControlPoint inside;
    inside.firstImage = 0;
    inside.secondImage = 1;
    inside.x1 = 10;
    inside.y1 = 20;
    inside.x2 = 30;
    inside.y2 = 40;
    inside.mode = 1;
    ControlPoint outside = inside;
    outside.secondImage = 2;
    // The point to be dropped comes first, so the surviving one has index 1 in the panorama but 0
    // in info.cpt. That tells apart whether `passed` holds panorama indices or positions in the
    // filtered list.
    pano.setControlPoints({outside, inside});

    AlignInfo info;
    std::vector<std::size_t> passed;
    const OptimizeVector variables = buildOptimizeVariables(pano, 0x11F);
    // The set {0, 1} filters the control points only: image 2 is still described, and its three
    // orientation angles still count in numParam.
    ASSERT_TRUE(fillAlignInfo(pano, info, variables, {0, 1}, &passed));

    EXPECT_EQ(info.numIm, 3);
    EXPECT_EQ(info.numParam, 6 + 3 + 3); // "Eev" and the lens letters of further images do not count
    ASSERT_EQ(info.numPts, 1);
    EXPECT_EQ(passed, std::vector<std::size_t>{1});
    EXPECT_EQ(info.cpt[0].num[1], 1);
    EXPECT_EQ(info.cpt[0].x[1], 30);
    EXPECT_EQ(info.cpt[0].y[1], 40);
    EXPECT_EQ(info.cpt[0].type, 1);

    // In the library's notation 0 means fixed, 1 means optimised, and 2 or more means linked to
    // the image numbered that value minus 2. So 2 ties image 1's field of view to image 0.
    EXPECT_EQ(info.opt[0].hfov, 1);
    EXPECT_EQ(info.opt[0].yaw, 0);
    EXPECT_EQ(info.opt[1].hfov, 2);
    EXPECT_EQ(info.opt[1].yaw, 1);
    EXPECT_EQ(info.im[0].cP.radial_params[0][2], 0.00001); // b always starts from 0.00001
    EXPECT_EQ(info.im[0].cP.radial_params[0][3], 0.01);
    // The constant term makes the radial polynomial equal 1 at radius 1: here 1 - 0.04001 =
    // 0.95999. It has to use the replaced b, not the 0.2 set above.
    EXPECT_DOUBLE_EQ(info.im[0].cP.radial_params[0][0], 1 - (0.01 + 0.00001 + 0.03));
    EXPECT_EQ(info.im[1].hfov, 120); // linked to image 0
    EXPECT_EQ(info.im[1].cP.horizontal_params[2], 4);
    EXPECT_EQ(info.im[1].cP.vertical_params[1], -5);
    EXPECT_EQ(info.im[1].yaw, 90);
    EXPECT_STREQ(info.im[1].name, "image1");
    EXPECT_EQ(info.im[2].format, 3);
    EXPECT_EQ(info.cim[2].num, 2);
    EXPECT_EQ(info.cim[2].x[0], 2);

    // No options were set on this panorama, so the values below pin the defaults.
    EXPECT_EQ(info.pano.width, 4000u);
    EXPECT_EQ(info.pano.format, 4); // equirectangular
    EXPECT_STREQ(info.pano.name, "TIFF_m c:LZW r:CROP");
    EXPECT_STREQ(info.st.srcName, "buf");
    EXPECT_EQ(info.st.feather, 10);
    EXPECT_EQ(info.sP.fastStep, FAST_TRANSFORM_STEP_NORMAL);
    freeAlignInfo(info);
}

TEST(OptimizerBridge, OutputDescriptionAndLongNames)
{
    PanoramaImage pano = imagesOnly(1);
    PanoOptions options;
    options.outputFormat = 0;
    options.quality = 85;
    pano.setOptions(options);
    SrcPanoImg image = pano.getImage(0);
    image.fileName = std::string(2000, 'x'); // longer than the library's name buffer
    pano.setImage(0, image);

    AlignInfo info;
    ASSERT_TRUE(fillAlignInfo(pano, info, pano.getOptimizeVariables(), {0}));
    EXPECT_STREQ(info.pano.name, "JPEG q85");
    // The name is cut to leave room for the terminating null.
    EXPECT_EQ(std::strlen(info.im[0].name), sizeof(info.im[0].name) - 1);
    freeAlignInfo(info);
}

TEST(OptimizerBridge, RefusedParametersLeaveThePanoramaUnchanged)
{
    struct Case
    {
        int32_t projection;
        double hfov;
        int32_t lensCode;
        const char* message;
    };
    // Each row breaks one thing. The second shows that the limit is exclusive, as exactly 180
    // degrees is refused too; the last has an accepted projection, so its lens code alone causes
    // the refusal.
    const Case cases[] = {
        {6, 200, 3, "Destination image must have HFOV < 180"},
        {0, 180, 3, "Destination image must have HFOV < 180"},
        {25, 360, 3, "Unknown panorama projection: 25"},
        {2, 360, 5, "Syntax error in script: Line 0"},
    };
    for (const Case& c : cases)
    {
        PanoramaImage pano = imagesOnly(2);
        SrcPanoImg image = pano.getImage(1);
        image.lensCode = c.lensCode;
        image.yaw = 12;
        pano.setImage(1, image);
        PanoOptions options;
        options.projection = c.projection;
        options.hfov = c.hfov;
        pano.setOptions(options);
        // Orientation, "v" and "b" are all freed, so the unchanged yaw and field of view below are
        // not explained by their being fixed.
        pano.setOptimizeVariables(buildOptimizeVariables(pano, 0x13));

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(optimizePanorama(pano), 2);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_NE(err.find("Bad params"), std::string::npos);
        EXPECT_EQ(pano.getImage(1).yaw, 12);
        EXPECT_EQ(pano.getImage(1).hfov, 120);
    }
}

TEST(OptimizerBridge, RunWritesValuesAndErrorsBack)
{
    const std::vector<RigCamera> rig = fourCameraRig();
    const CPointVector points = makeControlPoints(rig, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, 15, 0.0, 7);
    PanoramaImage pano = perturbedRig(rig, points);
    SrcPanoImg first = pano.getImage(0);
    // A value the run must overwrite although only orientations are optimised: the starting b is
    // written back, and through the lens link it reaches all four images.
    first.b = 0.2;
    pano.setImage(0, first);
    pano.setOptimizeVariables(buildOptimizeVariables(pano, OptimizeOrientation));

    // Copied into a string because setlocale returns a pointer to storage that a later call may
    // overwrite.
    const std::string localeBefore = std::setlocale(LC_ALL, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(optimizePanorama(pano), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(localeBefore, std::setlocale(LC_ALL, nullptr));

    for (unsigned i = 0; i < 4; ++i)
    {
        const SrcPanoImg image = pano.getImage(i);
        EXPECT_EQ(image.b, 0.00001) << i; // "b" was not among the variables
        EXPECT_EQ(image.hfov, 150) << i;
        // Compared relative to image 0, so a turn common to the whole rig does not count as an
        // error.
        EXPECT_LT(relativeOrientationError(rig[0].image, rig[i].image, pano.getImage(0), image), 0.01) << i;
    }
    for (const ControlPoint& p : pano.getControlPoints())
        EXPECT_LT(p.error, 0.05);
    EXPECT_EQ(pano.getChangedImages(), (std::set<unsigned>{0, 1, 2, 3}));
}

TEST(OptimizerBridge, ConcurrentRunsAreSerialised)
{
    const std::vector<RigCamera> rig = fourCameraRig();
    const CPointVector points = makeControlPoints(rig, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, 10, 0.2, 11);
    PanoramaImage reference = perturbedRig(rig, points);
    reference.setOptimizeVariables(buildOptimizeVariables(reference, 0x13));
    // Standard output is captured once per process, so a single capture spans the reference run
    // and all the threads. It is ended only after the joins, when no run can still print.
    testing::internal::CaptureStdout();
    optimizePanorama(reference);

    // Filled completely before any thread starts: the threads hold references to the elements, and
    // a later push_back could reallocate the vector under them.
    std::vector<PanoramaImage> panoramas;
    for (int i = 0; i < 4; ++i)
    {
        panoramas.push_back(perturbedRig(rig, points));
        panoramas.back().setOptimizeVariables(buildOptimizeVariables(panoramas.back(), 0x13));
    }
    std::vector<std::thread> threads;
    for (PanoramaImage& pano : panoramas)
        threads.emplace_back([&pano] { optimizePanorama(pano); });
    for (std::thread& thread : threads)
        thread.join();
    testing::internal::GetCapturedStdout();

    for (const PanoramaImage& pano : panoramas)
        for (unsigned i = 0; i < 4; ++i)
        {
            // Exact equality is intended. Every panorama starts from the same data as the
            // reference, so even a last-digit difference would mean that the runs had disturbed
            // each other.
            EXPECT_EQ(pano.getImage(i).yaw, reference.getImage(i).yaw);
            EXPECT_EQ(pano.getImage(i).hfov, reference.getImage(i).hfov);
        }
}
