/*
 * Checks the GPU panorama renderer on an emulated device, from camera records saved to XML,
 * through prepare, to the BGRA panorama that render leaves on the device. Results are held against
 * the synthetic scene, against a sample taken directly with the reprojection kernel, and against
 * the renderer's own output without look up tables. Refused calls are checked by return value and
 * by the text that reaches the message log. The log's lines pile up across calls, so a test that
 * has provoked messages clears them before it counts them or expects none.
 */
#include "CudaGainAdjust.h"
#include "CudaPanoramaRender2.h"
#include "CudaReproject.h"
#include "EmulatedDevice.h"
#include "PhotoParamFile.h"
#include "SyntheticRig.h"
#include "TaskMessageLog.h"
#include "ZReproject.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>

using zcuda::GpuMat;

namespace
{

class CudaPanoramaRender2Test : public EmulatedDevice
{
protected:
    void SetUp() override
    {
        EmulatedDevice::SetUp();
        std::filesystem::create_directories(SPH_TEST_TMP);
        log = std::make_unique<TaskMessageLog>();
    }
    void TearDown() override
    {
        log.reset();
        EmulatedDevice::TearDown();
    }
    std::string lastMessage() const { return TaskMessageLog::last(); }
    std::string writeParams(const std::string& name, const std::vector<PhotoParam>& params)
    {
        // Prefixed: the CPU renderer's tests write their files into the same folder at the same time.
        const std::string path = std::string(SPH_TEST_TMP) + "/gpu_" + name + ".xml";
        EXPECT_TRUE(savePhotoParams(path, params));
        return path;
    }

    std::unique_ptr<TaskMessageLog> log;
    // A reference to the list the log hands out, not a copy: messages sent later show up here, and
    // clear() empties the list itself.
    std::vector<std::string>& messages = TaskMessageLog::lines();
};

// The renderer takes four-channel frames. The conversion sets channel 3 to 255, so a 0 there in a
// panorama is the renderer's work and not passed through from the input.
std::vector<cv::Mat> toBGRA(const std::vector<cv::Mat>& frames)
{
    std::vector<cv::Mat> out(frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        cv::cvtColor(frames[i], out[i], cv::COLOR_BGR2BGRA);
    return out;
}

std::vector<unsigned char> identityTable()
{
    std::vector<unsigned char> t(256);
    for (int v = 0; v < 256; ++v)
        t[v] = static_cast<unsigned char>(v);
    return t;
}

} // namespace

TEST_F(CudaPanoramaRender2Test, SyntheticRigMatchesTheScene)
{
    const cv::Size pano(1024, 512);
    const synth::Rig rig = synth::fourCircularFisheyes(2.0);
    const cv::Mat scene = synth::renderEquirect(pano.width, pano.height, 0.0, 2);
    const std::vector<cv::Mat> frames = toBGRA(synth::renderRig(rig, 0.0, 2));
    const std::string path = writeParams("rig", rig.cameras);
    for (int blendType : {0, 1})
    {
        CudaPanoramaRender2 render;
        ASSERT_TRUE(render.prepare(path, blendType, cv::Size(rig.frameWidth, rig.frameHeight), pano))
            << lastMessage();
        GpuMat dst;
        ASSERT_TRUE(render.render(frames, dst, {})) << lastMessage();
        ASSERT_EQ(dst.type(), CV_8UC4);
        ASSERT_EQ(dst.size(), pano);
        const cv::Mat out = download(dst);
        EXPECT_EQ(cv::countNonZero(channelOf(out, 3)), 0);
        cv::Mat bgr;
        cv::cvtColor(out, bgr, cv::COLOR_BGRA2BGR);
        const double value = cv::PSNR(bgr, scene);
        std::printf("blend type %d: %.2f dB\n", blendType, value);
        // Measured: 50.40 dB feathered, 37.84 dB multiband (its coarsest levels lose, as on the CPU).
        EXPECT_GE(value, blendType == 0 ? 50.0 : 37.5);
        EXPECT_TRUE(messages.empty()) << lastMessage();
    }
}

// With one camera the feather weights have nothing to mix, so the panorama must equal the camera's
// own sample to the last bit. The expected image is built without the renderer: maps from
// getReprojectXYMapsAndMask, then the 16-bit sampling kernel, then conversion to 8 bits.
TEST_F(CudaPanoramaRender2Test, OneCameraFeatheredIsItsCubicSample)
{
    PhotoParam p;
    p.imageType = 1;
    p.hfov = 150;
    p.yaw = 30;
    const cv::Size frameSize(120, 90), pano(128, 64);
    const std::string path = writeParams("one", {p});
    cv::Mat frame(frameSize, CV_8UC4);
    cv::RNG(8).fill(frame, cv::RNG::UNIFORM, 0, 256);
    CudaPanoramaRender2 render;
    ASSERT_TRUE(render.prepare(path, 0, frameSize, pano));
    // Allocated beforehand at the panorama's size and type, so the pointer check after render
    // shows that a fitting destination is written in place and not replaced.
    GpuMat dst(pano, CV_8UC4);
    const unsigned char* buffer = dst.data;
    ASSERT_TRUE(render.render({frame}, dst, {}));
    EXPECT_EQ(dst.data, buffer);

    cv::Mat xmap, ymap, mask;
    getReprojectXYMapsAndMask(p, frameSize, pano, xmap, ymap, mask);
    GpuMat sample;
    cudaReprojectTo16S(upload(frame), sample, upload(xmap), upload(ymap));
    cv::Mat expected;
    // convertTo saturates: a sample of 270 becomes 255 and one of -12 becomes 0. On noise the
    // cubic filter can overshoot like that, and a narrowing cast would wrap.
    download(sample).convertTo(expected, CV_8U);
    EXPECT_EQ(cv::norm(download(dst), expected, cv::NORM_INF), 0);
    EXPECT_GT(cv::countNonZero(mask == 0), 0); // the uncovered part is 0 in both
}

TEST_F(CudaPanoramaRender2Test, LookUpTables)
{
    const synth::Rig rig = synth::fourCircularFisheyes(0.5);
    const std::vector<cv::Mat> frames = toBGRA(synth::renderRig(rig, 0.0, 1));
    const std::string path = writeParams("luts", rig.cameras);
    const cv::Size frameSize(rig.frameWidth, rig.frameHeight), pano(256, 128);
    const std::vector<unsigned char> identity = identityTable();
    std::vector<unsigned char> darker(256);
    for (int v = 0; v < 256; ++v)
        darker[v] = static_cast<unsigned char>(v / 2);
    for (int blendType : {0, 1})
    {
        CudaPanoramaRender2 render;
        ASSERT_TRUE(render.prepare(path, blendType, frameSize, pano));
        GpuMat plain, same, dark;
        ASSERT_TRUE(render.render(frames, plain, {}));
        EXPECT_TRUE(messages.empty());
        ASSERT_TRUE(render.render(frames, same, std::vector<std::vector<unsigned char>>(4, identity)));
        EXPECT_EQ(cv::norm(download(plain), download(same), cv::NORM_INF), 0);
        ASSERT_TRUE(render.render(frames, dark, std::vector<std::vector<unsigned char>>(4, darker)));
        // Halving truncates, for example 101 to 50, so the mean should fall to about half; 0.6
        // leaves some room and still fails if the tables are ignored.
        EXPECT_LT(cv::mean(download(dark))[1], 0.6 * cv::mean(download(plain))[1]);
        EXPECT_TRUE(messages.empty());

        // One table too few, or one of 255 entries: a warning per render, no correction.
        const std::vector<unsigned char> shortTable(255, 0);
        // Both lists hold tables that would darken the picture, so equality with plain shows that
        // one bad entry switches the correction off for all cameras, not just for its own.
        for (const auto& bad : {std::vector<std::vector<unsigned char>>(3, darker),
                                std::vector<std::vector<unsigned char>>{darker, darker, shortTable, darker}})
        {
            messages.clear();
            GpuMat out;
            ASSERT_TRUE(render.render(frames, out, bad));
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0], "Warning in CudaPanoramaRender2::render, the non-empty look up tables not "
                                   "satisfied, skip correction\n");
            EXPECT_EQ(cv::norm(download(plain), download(out), cv::NORM_INF), 0);
        }
        // The warning of the last bad list is still in the log and would fail the next blend
        // type's check for an empty one.
        messages.clear();
    }
}

TEST_F(CudaPanoramaRender2Test, ColourTableKernel)
{
    cv::Mat frame(5, 7, CV_8UC4);
    cv::RNG(4).fill(frame, cv::RNG::UNIFORM, 0, 256);
    GpuMat g = upload(frame);
    cudaTransform(g, g, identityTable()); // in place
    cv::Mat want = frame.clone();
    // Even the identity table does not make a plain copy: the kernel writes 0 to channel 3,
    // whatever the frame held there.
    cv::Mat zero = cv::Mat::zeros(frame.size(), CV_8UC1);
    cv::insertChannel(zero, want, 3);
    EXPECT_EQ(cv::norm(download(g), want, cv::NORM_INF), 0);

    std::vector<unsigned char> inverse(256);
    for (int v = 0; v < 256; ++v)
        inverse[v] = static_cast<unsigned char>(255 - v);
    GpuMat out;
    cudaTransform(upload(frame), out, inverse);
    const cv::Vec4b p = frame.at<cv::Vec4b>(2, 3), q = download(out).at<cv::Vec4b>(2, 3);
    // The three colours go through the table, for example (10, 200, 0) to (245, 55, 255), while
    // channel 3 becomes 0 and not 255 - p[3].
    EXPECT_EQ(q, cv::Vec4b(255 - p[0], 255 - p[1], 255 - p[2], 0));

    try
    {
        cudaTransform(upload(frame), out, std::vector<unsigned char>(255));
        ADD_FAILURE() << "no error";
    }
    catch (const cv::Exception& e)
    {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        EXPECT_EQ(e.err, "src.data && src.type() == CV_8UC4 && lut.size() == 256");
        EXPECT_EQ(e.func, "cudaTransform");
    }
}

// One renderer goes through the whole sequence, since its state is under test as well: unprepared,
// refused prepares, prepared, refused renders, released. The expected messages depend on this
// order of calls.
TEST_F(CudaPanoramaRender2Test, MessagesOfBadCalls)
{
    PhotoParam p;
    p.imageType = 1;
    p.hfov = 150;
    const std::string three = writeParams("three", {p, p, p});
    const std::string empty = std::string(SPH_TEST_TMP) + "/gpu_empty.xml";
    {
        std::FILE* f = std::fopen(empty.c_str(), "w");
        std::fputs("<Root></Root>\n", f);
        std::fclose(f);
    }
    const std::string missing = std::string(SPH_TEST_TMP) + "/gpu_missing.xml";

    CudaPanoramaRender2 render;
    GpuMat out;
    EXPECT_FALSE(render.render({}, out, {}));
    EXPECT_EQ(lastMessage(), "Error in CudaPanoramaRender2::render, have not prepared or prepare failed before\n");

    const cv::Size frameSize(1920, 1080);
    // The panorama must be twice as wide as high. The first three sizes miss that by a row, by a
    // column and by half the height; 0 x 0 meets 0 = 2 * 0 and must be refused all the same.
    for (cv::Size bad : {cv::Size(4096, 2049), cv::Size(4095, 2048), cv::Size(4096, 1024), cv::Size(0, 0)})
    {
        EXPECT_FALSE(render.prepare(three, 1, frameSize, bad));
        EXPECT_EQ(lastMessage(), "Error in CudaPanoramaRender2::prepare, dstSize not qualified\n");
    }
    for (const std::string& path : {empty, missing})
    {
        EXPECT_FALSE(render.prepare(path, 1, frameSize, cv::Size(256, 128)));
        EXPECT_EQ(lastMessage(), "Error in CudaPanoramaRender2::prepare, load photo params failed\n");
    }
    EXPECT_FALSE(render.render({}, out, {}));
    EXPECT_EQ(lastMessage(), "Error in CudaPanoramaRender2::render, have not prepared or prepare failed before\n");

    ASSERT_TRUE(render.prepare(three, 1, frameSize, cv::Size(128, 64)));
    const cv::Mat good(frameSize, CV_8UC4, cv::Scalar::all(50));
    EXPECT_FALSE(render.render({good, good}, out, {}));
    EXPECT_EQ(lastMessage(), "Error in CudaPanoramaRender2::render, size not equal\n");
    EXPECT_FALSE(render.render({good, cv::Mat(720, 1280, CV_8UC4), good}, out, {}));
    EXPECT_EQ(lastMessage(),
              "Error in CudaPanoramaRender2::render, src[1] size (1280, 720), not equal to (1920, 1080)\n");
    EXPECT_FALSE(render.render({good, good, cv::Mat(frameSize, CV_8UC3)}, out, {}));
    // OpenCV's type codes for 8-bit images are 8 * (channels - 1): 16 for three channels, 24 for
    // four.
    EXPECT_EQ(lastMessage(), "Error in CudaPanoramaRender2::render, type 16 not equal to 24\n");
    messages.clear();
    // A refused render leaves the preparation intact: three good frames still go through without
    // another prepare.
    EXPECT_TRUE(render.render({good, good, good}, out, {}));
    EXPECT_TRUE(messages.empty());

    render.release();
    EXPECT_FALSE(render.render({good, good, good}, out, {}));
    EXPECT_EQ(lastMessage(), "Error in CudaPanoramaRender2::render, have not prepared or prepare failed before\n");

    // A record the transform cannot use: the exception stops at the renderer.
    PhotoParam unusable = p;
    unusable.hfov = 0;
    const std::string bad = writeParams("bad", {unusable});
    messages.clear();
    EXPECT_FALSE(render.prepare(bad, 0, frameSize, cv::Size(128, 64)));
    EXPECT_EQ(lastMessage().rfind("Error in CudaPanoramaRender2::prepare, exception caught: ", 0), 0u)
        << lastMessage();

    // More cameras than the GPU blender takes: a silent failure of the multiband prepare.
    const std::string many = writeParams("many", std::vector<PhotoParam>(256, p));
    messages.clear();
    EXPECT_FALSE(render.prepare(many, 1, cv::Size(32, 24), cv::Size(16, 8)));
    EXPECT_TRUE(messages.empty()) << lastMessage();
    // The same 256 records pass with blend type 0, so the limit belongs to the multiband path and
    // the records themselves are usable.
    EXPECT_TRUE(render.prepare(many, 0, cv::Size(32, 24), cv::Size(16, 8))) << lastMessage();
}
