/*
 * Runs the CPU renderer end to end on synthetic camera rigs: a known scene is turned into camera
 * frames, blended back into a panorama, and compared with the scene or with a second computation.
 * A case saves its cameras to an XML file, gives the path to prepare, then passes render one frame
 * per camera; blend type 0 is the feather blend, 1 the multiband one. The fixture redirects the
 * task channel into a shared list, so a case can check the text of a failure along with the false
 * result. A peak memory meter serves the check of the memory estimate.
 */
#include "CPUPanoramaRender.h"
#include "Mask.h"
#include "PhotoParamFile.h"
#include "SyntheticRig.h"
#include "TaskMessage.h"
#include "ZReproject.h"

#include "BlendTestUtil.h"

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator interface (GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocate)(const volatile void*, size_t),
                                                          void (*onFree)(const volatile void*));
// The free hook receives just a pointer, so the size to subtract has to be asked for here.
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#define SPH_HEAP_HOOKS 1
#endif

namespace
{

// Messages of the task channel, captured for the checks.
std::mutex messagesMutex;
// Appending takes messagesMutex, but the fixture reads and clears without it, so look at the list
// only while no prepare or render is running.
std::vector<std::string> messages;

// vsnprintf cuts a text longer than 1023 characters and still terminates it. The buffer is local
// to the call, so the lock is needed for the list alone.
void captureMessage(const char* format, va_list args)
{
    char line[1024];
    std::vsnprintf(line, sizeof(line), format, args);
    std::lock_guard<std::mutex> lock(messagesMutex);
    messages.push_back(line);
}

// Callback and parallel switch are global to the process; the fixture puts both back after each
// case, so that one case cannot change the outcome of the next.
class CPUPanoramaRenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(SPH_TEST_TMP);
        // Emptied before the callback goes in, so that lastMessage cannot return a text from an
        // earlier case.
        messages.clear();
        previous = setTaskMessageCallback(captureMessage);
    }
    void TearDown() override
    {
        setTaskMessageCallback(previous);
        // TearDown also runs when a failed ASSERT leaves the test body early, so the switch is
        // reset even then.
        setParallelBlend(false);
    }
    // Gives an empty string when nothing was reported, so it can be streamed into an assertion
    // whatever happened before.
    std::string lastMessage() const { return messages.empty() ? std::string() : messages.back(); }
    // The path depends on the name alone: two calls with the same name in a case refer to the same
    // file, so prepare has to read it before the next call.
    std::string writeParams(const std::string& name, const std::vector<PhotoParam>& params)
    {
        const std::string path = std::string(SPH_TEST_TMP) + "/" + name + ".xml";
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and do not
        // compile in a function that returns a string.
        EXPECT_TRUE(savePhotoParams(path, params));
        return path;
    }

    TaskMessageCallbackFunction previous = nullptr;
};

double psnr(const cv::Mat& a, const cv::Mat& b)
{
    // In decibels against a peak of 255: the higher the value, the closer the images.
    return cv::PSNR(a, b);
}

// Per pair of neighbouring columns (x, x + 1), the 0/360 wrap included, the largest step over
// the rows.
std::vector<int> columnSteps(const cv::Mat& image)
{
    std::vector<int> steps(image.cols, 0);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
        {
            // The modulo closes the circle: with 2048 columns, x = 2047 is compared with column
            // 2048 % 2048 = 0. Channels are compared one by one, so (10, 20, 30) next to (12, 15,
            // 30) counts as a step of 5.
            const cv::Vec3b a = image.at<cv::Vec3b>(y, x), b = image.at<cv::Vec3b>(y, (x + 1) % image.cols);
            for (int c = 0; c < 3; ++c)
                steps[x] = std::max(steps[x], std::abs(int(a[c]) - int(b[c])));
        }
    return steps;
}

const cv::Size kPano(512, 256);

// The peak of the memory a piece of code holds. Under the sanitizers, the heap bytes in use (their
// allocator keeps freed blocks for a while, so the resident size says little); otherwise the peak
// resident size, which the kernel's out-of-memory killer goes by.
class PeakMemory
{
public:
    // The counters under the sanitizers are static, so measure with one object at a time; a second
    // one would reset the first.
    PeakMemory()
    {
#ifdef SPH_HEAP_HOOKS
        // The static local installs the hooks once per process. Installing them again for each
        // object would count an allocation several times.
        static const bool installed = [] {
            __sanitizer_install_malloc_and_free_hooks(onAllocate, onFree);
            return true;
        }();
        (void)installed;
        live = 0;
        peak = 0;
        // Switched on last, so that the hooks do not touch the counters while they are being
        // reset.
        tracking = true;
#else
        std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak resident size
        // Read after the temporary stream above is destroyed, which flushes the reset to the
        // kernel first.
        baseline = statusField("VmRSS:");
#endif
    }
    // Bytes above the state at construction.
    long long bytes() const
    {
#ifdef SPH_HEAP_HOOKS
        // Ends the counting, so later calls return the same peak. The flag is static, which is why
        // a const method may change it.
        tracking = false;
        return peak;
#else
        return statusField("VmHWM:") - baseline;
#endif
    }

private:
#ifdef SPH_HEAP_HOOKS
    static void onAllocate(const volatile void*, size_t size)
    {
        if (!tracking)
            return;
        // The atomic addition yields the new total, so each thread compares the sum it produced
        // itself.
        const long long now = live += static_cast<long long>(size);
        long long before = peak;
        // A failed exchange reloads before with the current peak, so the loop ends once the peak
        // is at least now. With live at 100 and peak at 150, an allocation of 80 gives now = 180
        // and raises the peak to 180.
        while (now > before && !peak.compare_exchange_weak(before, now))
        {}
    }
    static void onFree(const volatile void* p)
    {
        // A block allocated before the reset but freed during tracking is subtracted too, so live
        // can drop below zero. That is intended arithmetic: the figures are relative to the state
        // at construction.
        if (tracking)
            live -= static_cast<long long>(__sanitizer_get_allocated_size(p));
    }
    // Static because the hooks are plain functions without an object, atomic because they run on
    // whichever thread allocates or frees.
    static inline std::atomic<long long> live{0}, peak{0};
    static inline std::atomic<bool> tracking{false};
#else
    // Reads the first word of each line as the key and skips the rest unless it matches. A line
    // "VmRSS: 1234 kB" yields 1234 * 1024 = 1263616 bytes; a missing field yields 0.
    static long long statusField(const std::string& name)
    {
        std::ifstream status("/proc/self/status");
        for (std::string key; status >> key;)
        {
            long long kilobytes = 0;
            // The number is extracted only after the key matches; trying it on a text field would
            // put the stream into a failed state and end the search.
            if (key == name && status >> kilobytes)
                return kilobytes * 1024;
            status.ignore(1 << 10, '\n');
        }
        return 0;
    }
    long long baseline = 0;
#endif
};

} // namespace

TEST_F(CPUPanoramaRenderTest, SyntheticRigsMatchTheScene)
{
    // Full size: the level count, hence the reach of the coarsest levels, depends on it.
    const cv::Size pano(2048, 1024);
    const cv::Mat scene = synth::renderEquirect(pano.width, pano.height, 0.0, 2);
    struct
    {
        synth::Rig rig;
        // Lower bounds in decibels, multiband first, as in the initialisers below. They lie 0.3 to
        // 0.4 dB under the measured values, so even a small loss of quality fails the test.
        double multibandMin, featherMin;
    } cases[] = {
        // Measured: 37.40 and 52.33 dB; 30.64 and 55.30 dB. The multiband blend loses at its
        // coarsest levels (9 reductions), where the seam weights reach far beyond each camera's
        // coverage and meet its extrapolated colours; the scene's strongest octaves are that coarse.
        // The same rules in double precision give 37.3 and 31.0 dB, 6 levels give 51.1 and 50.6.
        {synth::fourCircularFisheyes(2.0), 37.0, 52.0},
        {synth::sixFullFrameFisheyes(2.0), 30.3, 55.0},
    };
    for (auto& c : cases)
    {
        const std::vector<cv::Mat> frames = synth::renderRig(c.rig, 0.0, 2);
        const std::string path = writeParams("rig", c.rig.cameras);
        const cv::Size frameSize(c.rig.frameWidth, c.rig.frameHeight);
        for (int blendType : {0, 1})
        {
            // A new renderer for each blend type, so that nothing prepared for one can carry over
            // to the other.
            CPUPanoramaRender render;
            ASSERT_TRUE(render.prepare(path, blendType, frameSize, pano)) << lastMessage();
            cv::Mat out;
            ASSERT_TRUE(render.render(frames, out)) << lastMessage();
            ASSERT_EQ(out.type(), CV_8UC3);
            ASSERT_EQ(out.size(), pano);
            const double value = psnr(out, scene);
            std::printf("%s, blend type %d: %.2f dB\n", c.rig.name.c_str(), blendType, value);
            EXPECT_GE(value, blendType == 0 ? c.featherMin : c.multibandMin)
                << c.rig.name << " " << blendType;
        }
    }
}

TEST_F(CPUPanoramaRenderTest, FeatherWeightsOfARigSumToOne)
{
    for (const synth::Rig& rig : {synth::fourCircularFisheyes(0.6), synth::sixFullFrameFisheyes(0.6)})
    {
        std::vector<cv::Mat> maps, masks, weights;
        getReprojectMapsAndMasks(rig.cameras, cv::Size(rig.frameWidth, rig.frameHeight), kPano, maps, masks);
        getLinearBlendWeights(masks, 50, weights);
        // The sum of the weights and the union of the masks, both built up camera by camera.
        cv::Mat sum = cv::Mat::zeros(kPano, CV_32FC1), covered = cv::Mat::zeros(kPano, CV_8UC1);
        for (size_t i = 0; i < weights.size(); ++i)
        {
            sum += weights[i];
            covered |= masks[i];
            // A camera must have no weight where its own mask is empty, since its reprojection has
            // no valid colour there.
            EXPECT_EQ(cv::countNonZero((weights[i] != 0) & (masks[i] == 0)), 0);
        }
        cv::Mat deviation = cv::abs(sum - 1.0f);
        double worst;
        // The search is limited to covered pixels: elsewhere the sum is 0, hence the deviation 1,
        // which would hide the real worst case.
        cv::minMaxLoc(deviation, nullptr, &worst, nullptr, nullptr, covered);
        EXPECT_LE(worst, 1e-6) << rig.name;
        EXPECT_EQ(cv::countNonZero((sum != 0) & (covered == 0)), 0) << rig.name;
    }
}

// One camera is made 30 levels brighter, which a hard seam would show as a step of about that
// height. The blend has to spread it so that no pair of columns exceeds the scene's own step by
// more than 6.
TEST_F(CPUPanoramaRenderTest, BrighterCameraLeavesNoStep)
{
    // Full size: the feather radius is 50 pixels whatever the panorama size, and the overlaps of
    // a smaller panorama are narrower than the feather.
    const cv::Size pano(2048, 1024);
    const synth::Rig rig = synth::fourCircularFisheyes(1.0);
    const cv::Mat scene = synth::renderEquirect(pano.width, pano.height, 0.0, 2);
    const std::vector<int> sceneSteps = columnSteps(scene);
    const std::string path = writeParams("bright", rig.cameras);
    // Camera 2 looks backwards and spans the 0/360 column, camera 1 does not.
    for (int brighter : {1, 2})
    {
        // Rendered anew for each camera, because the brightening below changes the frames in place
        // and would otherwise add up.
        std::vector<cv::Mat> frames = synth::renderRig(rig, 0.0, 2);
        // Scalar::all is needed to raise the three channels; a plain Scalar(30) would change just
        // the first. The addition saturates at 255.
        frames[brighter] += cv::Scalar::all(30);
        for (int blendType : {0, 1})
        {
            CPUPanoramaRender render;
            ASSERT_TRUE(render.prepare(path, blendType, cv::Size(rig.frameWidth, rig.frameHeight), pano));
            cv::Mat result;
            ASSERT_TRUE(render.render(frames, result));
            const std::vector<int> steps = columnSteps(result);
            // -255 is the lowest difference two steps can have (0 - 255), so a negative excess is
            // still reported with its column.
            int worst = -255, worstColumn = 0;
            for (int x = 0; x < pano.width; ++x)
                if (steps[x] - sceneSteps[x] > worst)
                {
                    worst = steps[x] - sceneSteps[x];
                    worstColumn = x;
                }
            std::printf(
                "camera %d brighter, blend type %d: worst excess step %d at column %d, wrap %d vs %d\n",
                brighter, blendType, worst, worstColumn, steps[pano.width - 1], sceneSteps[pano.width - 1]);
            EXPECT_LE(worst, 6) << "camera " << brighter << " blend type " << blendType << " column "
                                << worstColumn;
        }
    }
}

TEST_F(CPUPanoramaRenderTest, ParallelAndSingleThreadBlendersAgree)
{
    const cv::Size pano(256, 128);
    // Six full-frame fisheyes without the downward camera: the bottom pole stays uncovered.
    synth::Rig rig = synth::sixFullFrameFisheyes(0.5);
    const std::vector<cv::Mat> allFrames = synth::renderRig(rig, 0.0, 1);
    for (int partial = 0; partial < 2; ++partial)
    {
        // Copies, so that dropping the last camera leaves the rig and the full frame list as they
        // were. Cameras and frames must be shortened together, since render wants one frame per
        // camera.
        std::vector<PhotoParam> cams = rig.cameras;
        std::vector<cv::Mat> frames = allFrames;
        if (partial)
        {
            cams.pop_back();
            frames.pop_back();
        }
        const std::string path = writeParams("agree", cams);
        // Filled with 1 instead of 0, so that a pixel the blender fails to write cannot pass for
        // black at the uncovered pole.
        cv::Mat results[2] = {cv::Mat(pano, CV_8UC3, cv::Scalar::all(1)),
                              cv::Mat(pano, CV_8UC3, cv::Scalar::all(1))};
        for (int parallel = 0; parallel < 2; ++parallel)
        {
            // Set before prepare, where the class of the blender is chosen.
            setParallelBlend(parallel != 0);
            CPUPanoramaRender render;
            ASSERT_TRUE(render.prepare(path, 1, cv::Size(rig.frameWidth, rig.frameHeight), pano));
            // Makes sure the two passes really use different classes; otherwise the comparison of
            // the results would prove nothing.
            EXPECT_EQ(dynamic_cast<const TilingMultibandBlendFastParallel*>(render.getBlender()) != nullptr,
                      parallel != 0);
            const uchar* buffer = results[parallel].data;
            ASSERT_TRUE(render.render(frames, results[parallel]));
            EXPECT_EQ(results[parallel].data, buffer); // the caller's matrix keeps its buffer
        }
        EXPECT_TRUE(sameMat(results[0], results[1])) << "partial " << partial;
        if (partial)
        {
            cv::Mat gray;
            cv::cvtColor(results[0], gray, cv::COLOR_BGR2GRAY);
            EXPECT_EQ(cv::countNonZero(gray.row(pano.height - 1)), 0); // the uncovered pole is black
        }
    }
}

// With one camera the normalised weight is one wherever its mask is set, so feathering has to
// return the plain reprojection.
TEST_F(CPUPanoramaRenderTest, OneCameraFeatheredIsItsReprojection)
{
    PhotoParam p;
    p.imageType = 1;
    p.hfov = 150;
    p.yaw = 30;
    const cv::Size frameSize(120, 90), pano(128, 64);
    const std::string path = writeParams("one", {p});
    cv::Mat frame(frameSize, CV_8UC3);
    // A fixed seed makes the noise repeatable, and the exclusive bound 256 gives values 0 to 255.
    // Noise, unlike a flat colour, reveals a shift of a single pixel.
    cv::RNG(8).fill(frame, cv::RNG::UNIFORM, 0, 256);
    CPUPanoramaRender render;
    ASSERT_TRUE(render.prepare(path, 0, frameSize, pano));
    // The fill of 1 exposes pixels outside the camera's view that render leaves untouched.
    cv::Mat result(pano, CV_8UC3, cv::Scalar::all(1));
    const uchar* buffer = result.data;
    ASSERT_TRUE(render.render({frame}, result));
    EXPECT_EQ(result.data, buffer); // the caller's matrix keeps its buffer
    cv::Mat map, mask, expected;
    // Uses the parameters from memory, whereas the renderer read them from the file, so a value
    // lost in saving or loading shows up as well.
    getReprojectMapAndMask(p, frameSize, pano, map, mask);
    reprojectParallel(frame, expected, map);
    EXPECT_TRUE(sameMat(result, expected));
}

// One renderer goes through the whole sequence, so the order counts: render before a prepare,
// failing prepares, a good one with bad frames, then a failure after success.
TEST_F(CPUPanoramaRenderTest, MessagesOfBadCalls)
{
    PhotoParam p;
    p.imageType = 1;
    p.hfov = 150;
    const std::string three = writeParams("three", {p, p, p});
    const std::string empty = std::string(SPH_TEST_TMP) + "/empty.xml";
    {
        // Well-formed XML without a camera; the missing file below must give the same message.
        std::FILE* f = std::fopen(empty.c_str(), "w");
        std::fputs("<Root></Root>\n", f);
        std::fclose(f);
    }
    const std::string missing = std::string(SPH_TEST_TMP) + "/missing.xml";

    CPUPanoramaRender render;
    cv::Mat out;
    EXPECT_FALSE(render.render({}, out));
    EXPECT_EQ(lastMessage(),
              "Error in CPUPanoramaRender::render, have not prepared or prepare failed before\n");

    const cv::Size frameSize(1920, 1080);
    // The first three are not twice as wide as high. The last one satisfies 0 = 2 * 0, so it needs
    // a check for emptiness of its own.
    for (cv::Size bad : {cv::Size(256, 129), cv::Size(255, 128), cv::Size(256, 64), cv::Size(0, 0)})
    {
        EXPECT_FALSE(render.prepare(three, 1, frameSize, bad));
        EXPECT_EQ(lastMessage(), "Error in CPUPanoramaRender::prepare, dstSize not qualified\n");
    }
    for (const std::string& path : {empty, missing})
    {
        EXPECT_FALSE(render.prepare(path, 1, frameSize, cv::Size(256, 128)));
        EXPECT_EQ(lastMessage(), "Error in CPUPanoramaRender::prepare, load photo params failed\n");
    }
    // The failed prepares must leave the renderer unprepared.
    EXPECT_FALSE(render.render({}, out));
    EXPECT_EQ(lastMessage(),
              "Error in CPUPanoramaRender::render, have not prepared or prepare failed before\n");

    ASSERT_TRUE(render.prepare(three, 1, frameSize, cv::Size(128, 64)));
    const cv::Mat good(frameSize, CV_8UC3, cv::Scalar::all(50));
    EXPECT_FALSE(render.render({good, good}, out));
    EXPECT_EQ(lastMessage(), "Error in CPUPanoramaRender::render, size not equal\n");
    // Mat takes rows before columns, while the message prints width before height: 720 rows by
    // 1280 columns appear as (1280, 720).
    EXPECT_FALSE(render.render({good, cv::Mat(720, 1280, CV_8UC3), good}, out));
    EXPECT_EQ(lastMessage(),
              "Error in CPUPanoramaRender::render, src[1] size (1280, 720), not equal to (1920, 1080)\n");
    // OpenCV computes the type as depth + (channels - 1) * 8, so with 8-bit depth four channels
    // give 24 and three give 16.
    EXPECT_FALSE(render.render({good, good, cv::Mat(frameSize, CV_8UC4)}, out));
    EXPECT_EQ(lastMessage(), "Error in CPUPanoramaRender::render, type 24 not equal to 16\n");
    // Rejected frames must not undo the prepare: the same renderer still accepts a correct set.
    EXPECT_TRUE(render.render({good, good, good}, out));

    // A record the transform cannot use: the exception stops at the renderer.
    PhotoParam unusable = p;
    unusable.hfov = 0;
    const std::string bad = writeParams("bad", {unusable});
    // Without this an older message could be mistaken for the one expected from the next prepare.
    messages.clear();
    EXPECT_FALSE(render.prepare(bad, 0, frameSize, cv::Size(128, 64)));
    // rfind from position 0 can match just at the start, so this tests the prefix. The rest is the
    // exception's own text and is left open.
    EXPECT_EQ(lastMessage().rfind("Error in CPUPanoramaRender::prepare, exception caught: ", 0), 0u)
        << lastMessage();
    // The failed prepare has also discarded the earlier successful one.
    EXPECT_FALSE(render.render({good}, out));

    // clear keeps the blender; the switch changes the blender class on the next prepare only.
    ASSERT_TRUE(render.prepare(three, 1, frameSize, cv::Size(128, 64)));
    const MultibandBlendBase* first = render.getBlender();
    EXPECT_NE(dynamic_cast<const TilingMultibandBlendFast*>(first), nullptr);
    setParallelBlend(true);
    render.clear();
    EXPECT_EQ(render.getBlender(), first);
    ASSERT_TRUE(render.prepare(three, 1, frameSize, cv::Size(128, 64)));
    EXPECT_NE(dynamic_cast<const TilingMultibandBlendFastParallel*>(render.getBlender()), nullptr);
}

TEST_F(CPUPanoramaRenderTest, MemoryEstimateMatchesTheMeasuredPeak)
{
#ifndef SPH_HEAP_HOOKS
    // Without the sanitizer's allocation hooks the peak is read from the resident size, which
    // memory the allocator kept from earlier cases hides.
    GTEST_SKIP() << "the peak is measured through the sanitizer's allocation hooks";
#endif
    struct
    {
        synth::Rig rig;
        cv::Size pano;
    } cases[] = {
        {synth::fourCircularFisheyes(), cv::Size(1024, 512)},
        {synth::fourCircularFisheyes(), cv::Size(2048, 1024)},
        {synth::sixFullFrameFisheyes(), cv::Size(2048, 1024)},
        {synth::twoBackToBackFisheyes(), cv::Size(2048, 1024)},
    };
    for (auto& c : cases)
    {
        const std::string path = writeParams("memory", c.rig.cameras);
        const cv::Size frameSize(c.rig.frameWidth, c.rig.frameHeight);
        for (int blendType : {0, 1})
        {
            // The estimate knows the camera count, blend type and panorama size, but not the frame
            // size.
            const long long estimate =
                estimatePrepareMemory(static_cast<int>(c.rig.cameras.size()), blendType, c.pano);
            long long measured = 0;
            {
                CPUPanoramaRender render;
                // Declared after the renderer and read right after prepare, so the figure covers
                // prepare alone, without the renderer's construction or destruction.
                PeakMemory peak;
                ASSERT_TRUE(render.prepare(path, blendType, frameSize, c.pano)) << lastMessage();
                measured = peak.bytes();
            }
            std::printf("%s at %d x %d, blend type %d: estimate %.1f MB, measured %.1f MB\n",
                        c.rig.name.c_str(), c.pano.width, c.pano.height, blendType, estimate / 1048576.0,
                        measured / 1048576.0);
            // The cast avoids an integer division. For a measured 100 MB the estimate may lie
            // between 80 and 120 MB.
            EXPECT_NEAR(double(estimate) / measured, 1.0, 0.2) << c.rig.name << " " << blendType;
        }
    }
}

TEST_F(CPUPanoramaRenderTest, PanoramaBeyondTheAvailableMemoryIsRefused)
{
    const synth::Rig rig = synth::sixFullFrameFisheyes();
    const std::string path = writeParams("huge", rig.cameras);
    // Twice as wide as high, so the size check lets it through and the memory check has to refuse
    // it. At 800 million pixels, a single three-channel 8-bit image takes 2.4 GB.
    const cv::Size pano(40000, 20000);
    CPUPanoramaRender render;
    // A small panorama is prepared first, so that the end of the case can show the refusal drops
    // it.
    ASSERT_TRUE(render.prepare(path, 1, cv::Size(rig.frameWidth, rig.frameHeight), cv::Size(256, 128)));
    EXPECT_FALSE(render.prepare(path, 1, cv::Size(rig.frameWidth, rig.frameHeight), pano));
    // The shift converts bytes to MB and rounds down: 5000000000 bytes become 4768.
    const long long needed = estimatePrepareMemory(6, 1, pano) >> 20;
    // The available memory differs from machine to machine, so the comparison stops just before
    // that number.
    EXPECT_EQ(lastMessage().rfind("Error in CPUPanoramaRender::prepare, a panorama of 40000 x 20000 from 6 "
                                  "cameras needs about " +
                                      std::to_string(needed) + " MB of memory, only ",
                                  0),
              0u)
        << lastMessage();
    cv::Mat out;
    // Six empty matrices match the camera count, yet the expected message is the one about
    // prepare, so that state has to be checked before the frames.
    EXPECT_FALSE(render.render(std::vector<cv::Mat>(6), out)); // the earlier prepare is gone
    EXPECT_EQ(lastMessage(), "Error in CPUPanoramaRender::render, have not prepared or prepare failed before\n");
}
