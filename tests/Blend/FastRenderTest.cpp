// The frame renderer's fused blends, its shared geometry and the seam masks taken on all cores
// against the plain path (reference::PanoramaRender) on the synthetic rigs: the panoramas must be
// the same to the last bit.

#include "CPUPanoramaRender.h"
#include "Mask.h"
#include "PhotoParamFile.h"
#include "ReferenceRender.h"
#include "RenderGeometry.h"
#include "SyntheticRig.h"
#include "TaskMessage.h"

#include "BlendTestUtil.h"
#include "InstructionSets.h"

#include <opencv2/imgproc.hpp>

#include <filesystem>

namespace
{

class FastRenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(SPH_TEST_TMP);
        previous = setTaskMessageCallback([](const char*, va_list) {});
    }
    void TearDown() override
    {
        setTaskMessageCallback(previous);
        setParallelBlend(false);
    }
    std::string writeParams(const std::string& name, const std::vector<PhotoParam>& params)
    {
        const std::string path = std::string(SPH_TEST_TMP) + "/fast-" + name + ".xml";
        EXPECT_TRUE(savePhotoParams(path, params));
        return path;
    }

    TaskMessageCallbackFunction previous = nullptr;
};

struct RigCase
{
    const char* name;
    synth::Rig rig;
};

std::vector<RigCase> rigCases()
{
    synth::Rig partial = synth::sixFullFrameFisheyes(0.5);
    partial.cameras.pop_back(); // without the downward camera the bottom pole stays uncovered
    return {
        {"four circular fisheyes", synth::fourCircularFisheyes(0.5)},
        {"six full-frame fisheyes", synth::sixFullFrameFisheyes(0.5)},
        {"five full-frame fisheyes, pole uncovered", partial},
        {"four portrait full-frame fisheyes", synth::fourFullFrameFisheyes(0.5)},
        {"two back-to-back fisheyes", synth::twoBackToBackFisheyes(0.5)},
    };
}

// The rig's frames of the scene, or noise of the frames' size: the noise makes large band-pass
// values of both signs at every level and 8-bit results that saturate.
std::vector<cv::Mat> framesOf(const synth::Rig& rig, bool noise)
{
    std::vector<cv::Mat> frames = synth::renderRig(rig, 0.3, 1);
    if (!noise)
        return frames;
    cv::RNG random(17);
    for (cv::Mat& frame : frames)
        random.fill(frame, cv::RNG::UNIFORM, 0, 256);
    return frames;
}

// Under every instruction set the processor has, which the reprojection and the blend's row loops
// follow.
TEST_F(FastRenderTest, RendererGivesThePlainPathsPanoramas)
{
    // 200 x 100 makes odd level sizes (25, 13, 7) on the way down; 512 x 256 even ones, and
    // stripes of rows; 8 x 4 has a single level beyond the panorama's own, 4 x 2 none.
    const cv::Size panoramas[] = {cv::Size(512, 256), cv::Size(200, 100), cv::Size(8, 4), cv::Size(4, 2)};
    forEachInstructionSet([&](const char* set) {
        for (const RigCase& c : rigCases())
        {
            const cv::Size frameSize(c.rig.frameWidth, c.rig.frameHeight);
            const std::string path = writeParams("paths", c.rig.cameras);
            for (const cv::Size& pano : panoramas)
                for (int blendType : {0, 1})
                    for (bool parallel : {false, true})
                    {
                        setParallelBlend(parallel);
                        reference::PanoramaRender plain;
                        ASSERT_TRUE(plain.prepare(c.rig.cameras, blendType, frameSize, pano));
                        CPUPanoramaRender render;
                        ASSERT_TRUE(render.prepare(path, blendType, frameSize, pano));
                        for (bool noise : {false, true})
                        {
                            const std::vector<cv::Mat> frames = framesOf(c.rig, noise);
                            cv::Mat expected, actual;
                            plain.render(frames, expected);
                            ASSERT_TRUE(render.render(frames, actual));
                            EXPECT_TRUE(sameMat(expected, actual))
                                << set << ", " << c.name << ", " << pano << ", blend type " << blendType
                                << ", parallel " << parallel << (noise ? ", noise" : ", scene")
                                << ": largest difference " << cv::norm(expected, actual, cv::NORM_INF);
                        }
                    }
        }
    });
}

TEST_F(FastRenderTest, SecondRendererOfTheSameRecordsSharesTheGeometry)
{
    const synth::Rig rig = synth::fourCircularFisheyes(0.5);
    const cv::Size frameSize(rig.frameWidth, rig.frameHeight), pano(256, 128);
    clearRenderGeometryCache();
    const auto first = getMultibandGeometry(rig.cameras, frameSize, pano, 20, 2);
    EXPECT_EQ(getMultibandGeometry(rig.cameras, frameSize, pano, 20, 2), first);
    EXPECT_EQ(renderGeometryCacheSize(), 1);

    // Any other record, size or setting is another geometry.
    std::vector<PhotoParam> turned = rig.cameras;
    turned[3].roll += 1e-9;
    EXPECT_NE(getMultibandGeometry(turned, frameSize, pano, 20, 2), first);
    EXPECT_NE(getMultibandGeometry(rig.cameras, frameSize, pano, 16, 2), first);
    EXPECT_NE(getMultibandGeometry(rig.cameras, frameSize, cv::Size(128, 64), 20, 2), first);
    EXPECT_NE(getFeatherGeometry(rig.cameras, frameSize, pano, 50), first);
    EXPECT_EQ(renderGeometryCacheSize(), 2); // the last two are kept

    // Renderers of the same records, one after the other, make the same panoramas.
    const std::string path = writeParams("shared", rig.cameras);
    const std::vector<cv::Mat> frames = synth::renderRig(rig, 0.0, 1);
    cv::Mat results[2];
    for (cv::Mat& result : results)
    {
        CPUPanoramaRender render;
        ASSERT_TRUE(render.prepare(path, 1, frameSize, pano));
        ASSERT_TRUE(render.render(frames, result));
    }
    EXPECT_TRUE(sameMat(results[0], results[1]));
    clearRenderGeometryCache();
    EXPECT_EQ(renderGeometryCacheSize(), 0);
}

// The owner runs, found in bands of rows side by side and joined, painted back: every pixel the
// last mask that holds it, -1 where none does.
TEST_F(FastRenderTest, SeamOwnerRunsPaintTheLastOwner)
{
    cv::RNG random(12);
    std::vector<cv::Mat> masks(3);
    for (cv::Mat& m : masks)
    {
        m = cv::Mat(131, 77, CV_8UC1);
        random.fill(m, cv::RNG::UNIFORM, 0, 2);
    }
    SeamOwnerRuns owners;
    getSeamOwnerRuns(masks, owners);
    ASSERT_EQ(owners.rowStart.size(), 132u);
    cv::Mat painted(131, 77, CV_32SC1, cv::Scalar(-1)), expected(131, 77, CV_32SC1, cv::Scalar(-1));
    for (int r = 0; r < 131; ++r)
        for (int k = owners.rowStart[r]; k < owners.rowStart[r + 1]; ++k)
            painted.row(r).colRange(owners.runs[k].start, owners.runs[k].end).setTo(owners.runs[k].camera);
    for (int i = 0; i < 3; ++i)
        expected.setTo(i, masks[i]);
    EXPECT_TRUE(sameMat(painted, expected));
}

TEST_F(FastRenderTest, SeamMasksEqualThoseMadeOneAfterTheOther)
{
    for (const RigCase& c : rigCases())
    {
        std::vector<cv::Mat> maps, masks, seams;
        getReprojectMapsAndMasks(c.rig.cameras, cv::Size(c.rig.frameWidth, c.rig.frameHeight),
                                 cv::Size(400, 200), maps, masks);
        getNonIntersectingMasks(masks, seams);
        const std::vector<cv::Mat> expected = paddedTransformSeamMasks(masks);
        ASSERT_EQ(seams.size(), expected.size());
        for (size_t i = 0; i < seams.size(); ++i)
            EXPECT_TRUE(sameMat(seams[i], expected[i])) << c.name << ", mask " << i;
    }
}

} // namespace
