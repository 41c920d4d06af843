#include "AudioVideoReader.h"
#include "CPUPanoramaRender.h"
#include "CustomMask.h"
#include "PanoramaPreviewTask.h"
#include "PreviewFixture.h"
#include "RenderTaskFixture.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

using previewfixture::TaskMessageCapture;

namespace
{

const std::string TestDir = SPH_TEST_TMP "/preview";
const cv::Size SrcSize(320, 240);
const cv::Size PanoSize(1024, 512);
const int NumFrames = 40;
const long long int FramePeriod = 40000; // microseconds at 25 fps
const std::vector<int> Offsets = {0, 3, 6, 9};

bool identical(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

std::vector<int> shifted(int k)
{
    std::vector<int> indexes;
    for (int offset : Offsets)
        indexes.push_back(k + offset);
    return indexes;
}

std::vector<int> barcodes(const std::vector<cv::Mat>& images)
{
    std::vector<int> values;
    for (const cv::Mat& image : images)
        values.push_back(testsupport::readBarcode(image));
    return values;
}

// How camera i's video of the rig is made: its size, rate, length and barcode.
testsupport::TestVideoSpec cameraSpec(int camera)
{
    testsupport::TestVideoSpec spec;
    spec.width = SrcSize.width;
    spec.height = SrcSize.height;
    spec.frameCount = NumFrames;
    spec.gop = 10;
    spec.audioCodec.clear();
    spec.camera = camera;
    return spec;
}

// Camera i's barcode video of `length` places with phone stamps (up to 12 ms off their places), as
// a camera that lost the places in `lost`: each frame shows its place's barcode. Empty on failure.
std::string lossyPhoneVideo(int camera, int length, const std::vector<int>& lost, const std::string& name,
                            std::string* error)
{
    testsupport::TestVideoSpec spec = cameraSpec(camera);
    spec.timeScale = 90000;
    const int moves[] = {0, 1000, -700, 400, -1080, 900, -300};
    std::vector<int> places;
    for (int place = 0; place < length; place++)
    {
        if (std::find(lost.begin(), lost.end(), place) != lost.end())
            continue;
        places.push_back(place);
        spec.stamps.push_back(place * 3600LL + (place ? moves[place % 7] : 0));
    }
    return renderfixture::placedBarcodeVideo(TestDir + "/" + name, spec, places, error);
}

std::vector<cv::Mat> deepCopy(const std::vector<cv::Mat>& images)
{
    std::vector<cv::Mat> copies;
    for (const cv::Mat& image : images)
        copies.push_back(image.clone());
    return copies;
}

class PreviewTask : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        av_log_set_level(AV_LOG_QUIET);
        std::filesystem::create_directories(TestDir);
        std::string error;
        videos = previewfixture::rigVideos(&error);
        for (const std::string& path : videos)
            ASSERT_FALSE(path.empty()) << error;
        ASSERT_TRUE(
            savePhotoParams(paramFile(4), previewfixture::rectilinearRig(4, SrcSize.width, SrcSize.height)));
        ASSERT_TRUE(
            savePhotoParams(paramFile(3), previewfixture::rectilinearRig(3, SrcSize.width, SrcSize.height)));
        ASSERT_TRUE(
            savePhotoParams(paramFile(5), previewfixture::rectilinearRig(5, SrcSize.width, SrcSize.height)));
        ASSERT_TRUE(savePhotoParams(
            turnedParamFile(), previewfixture::rectilinearRig(4, SrcSize.width, SrcSize.height, 110, 20)));
        // A camera record as the main window makes it before the parameters are computed.
        ASSERT_TRUE(savePhotoParams(zeroFovParamFile(), std::vector<PhotoParam>(4)));
    }

    static std::string paramFile(int numCameras)
    {
        return TestDir + "/param" + std::to_string(numCameras) + ".xml";
    }
    static std::string turnedParamFile() { return TestDir + "/param-turned.xml"; }
    static std::string zeroFovParamFile() { return TestDir + "/param-hfov0.xml"; }

    // The multiband panorama of CPUPanoramaRender (single-thread blender) of the given frames.
    static cv::Mat renderReference(const std::string& param, const std::vector<cv::Mat>& frames)
    {
        CPUPanoramaRender render;
        cv::Mat panorama;
        EXPECT_TRUE(render.prepare(param, 1, SrcSize, PanoSize));
        EXPECT_TRUE(render.render(deepCopy(frames), panorama));
        return panorama;
    }

    static std::vector<std::string> videos;
};

std::vector<std::string> PreviewTask::videos;

TEST_F(PreviewTask, StitchHandsOutTheSoughtFramesAndTheRendererPanorama)
{
    CPUPanoramaPreviewTask task;
    ASSERT_TRUE(task.init(videos, paramFile(4), PanoSize.width, PanoSize.height));
    EXPECT_EQ(task.getNumVideos(), 4);

    for (int k : {0, 17, 4})
    {
        SCOPED_TRACE(k);
        std::vector<cv::Mat> images;
        std::vector<int> indexes;
        cv::Mat panorama;
        ASSERT_TRUE(task.seek(shifted(k)));
        ASSERT_TRUE(task.stitch(images, indexes, panorama));
        EXPECT_EQ(barcodes(images), shifted(k));
        EXPECT_EQ(indexes, shifted(k));
        ASSERT_EQ(panorama.size(), PanoSize);
        ASSERT_EQ(panorama.type(), CV_8UC3);
        EXPECT_TRUE(identical(panorama, renderReference(paramFile(4), images)));
    }

    // The time-stamp forms: stamp 0 is index 0; stitch stamps are index times the frame period.
    std::vector<cv::Mat> images;
    std::vector<long long int> stamps;
    cv::Mat panorama;
    ASSERT_TRUE(task.seek(std::vector<long long int>(4, 0)));
    ASSERT_TRUE(task.stitch(images, stamps, panorama));
    EXPECT_EQ(barcodes(images), std::vector<int>(4, 0));
    EXPECT_EQ(stamps, std::vector<long long int>(4, 0));
    ASSERT_TRUE(task.seek(std::vector<long long int>{5 * FramePeriod, 6 * FramePeriod - FramePeriod / 3,
                                                     7 * FramePeriod + FramePeriod / 3, 0}));
    ASSERT_TRUE(task.stitch(images, stamps, panorama));
    EXPECT_EQ(barcodes(images), (std::vector<int>{5, 6, 7, 0}));
    EXPECT_EQ(stamps, (std::vector<long long int>{5 * FramePeriod, 6 * FramePeriod, 7 * FramePeriod, 0}));
}

TEST_F(PreviewTask, FrameStepsReadOneFrameOutsideOneToTen)
{
    CPUPanoramaPreviewTask task;
    ASSERT_TRUE(task.init(videos, paramFile(4), PanoSize.width, PanoSize.height));
    const struct
    {
        int step, advance;
    } cases[] = {{1, 1}, {0, 1}, {-1, 1}, {11, 1}, {3, 3}, {10, 10}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.step);
        std::vector<cv::Mat> images;
        std::vector<int> indexes;
        cv::Mat panorama;
        ASSERT_TRUE(task.seek(shifted(2)));
        ASSERT_TRUE(task.stitch(images, indexes, panorama, c.step));
        EXPECT_EQ(barcodes(images), shifted(2 + c.advance - 1));
        EXPECT_EQ(indexes, shifted(2 + c.advance - 1));
        // Stepping on continues from there.
        ASSERT_TRUE(task.stitch(images, indexes, panorama));
        EXPECT_EQ(indexes, shifted(2 + c.advance));
    }
}

TEST_F(PreviewTask, SingleVideosStepForwardAndBack)
{
    CPUPanoramaPreviewTask task;
    ASSERT_TRUE(task.init(videos, paramFile(4), PanoSize.width, PanoSize.height));
    std::vector<cv::Mat> images, reprojected;
    std::vector<int> indexes;
    cv::Mat panorama;
    ASSERT_TRUE(task.seek(shifted(10)));
    ASSERT_TRUE(task.stitch(images, indexes, panorama));
    ASSERT_TRUE(task.getCurrReprojectForAll(reprojected, indexes));
    EXPECT_EQ(indexes, shifted(10));
    ASSERT_EQ(reprojected.size(), 4u);
    const cv::Mat atTen = reprojected[1].clone();

    cv::Mat image;
    long long int stamp = -1;
    ASSERT_TRUE(task.readNextAndReprojectForOne(1, image, stamp));
    EXPECT_EQ(stamp, (10 + Offsets[1] + 1) * FramePeriod);
    EXPECT_FALSE(identical(image, atTen));
    ASSERT_TRUE(task.getCurrReprojectForAll(reprojected, indexes));
    EXPECT_EQ(indexes, (std::vector<int>{10, 14, 16, 19}));

    ASSERT_TRUE(task.readPrevAndReprojectForOne(1, image, stamp));
    EXPECT_EQ(stamp, (10 + Offsets[1]) * FramePeriod);
    EXPECT_TRUE(identical(image, atTen));
    ASSERT_TRUE(task.readPrevAndReprojectForOne(1, image, stamp));
    EXPECT_EQ(stamp, (10 + Offsets[1] - 1) * FramePeriod);

    // Reading all advances every video by one; nothing is blended.
    ASSERT_TRUE(task.readNextAndReprojectForAll(reprojected, indexes));
    EXPECT_EQ(indexes, (std::vector<int>{11, 13, 17, 20}));
    ASSERT_TRUE(task.stitch(images, indexes, panorama));
    EXPECT_EQ(barcodes(images), (std::vector<int>{12, 14, 18, 21}));
}

// Every frame of every rig video as a plain reader gives it, one after the other.
std::vector<std::vector<cv::Mat>> plainFrames(const std::vector<std::string>& paths)
{
    std::vector<std::vector<cv::Mat>> all;
    for (const std::string& path : paths)
    {
        avp::AudioVideoReader3 reader;
        EXPECT_TRUE(reader.open(path, false, -1, true, avp::PixelTypeBGR24));
        std::vector<cv::Mat> frames;
        avp::AudioVideoFrame frame;
        while (reader.read(frame))
            frames.push_back(cv::Mat(frame.height, frame.width, CV_8UC3, frame.data[0], frame.steps[0]).clone());
        EXPECT_EQ(static_cast<int>(frames.size()), NumFrames);
        all.push_back(frames);
    }
    return all;
}

// Playback reads the next frames ahead while the caller shows a panorama; whatever comes between
// two stitches (a step of one video, a new orientation, a seek), every stitch hands out the very
// pictures a plain reader gives at its indexes and the renderer's panorama of them.
TEST_F(PreviewTask, PlaybackHandsOutThePicturesOfAPlainRead)
{
    const std::vector<std::vector<cv::Mat>> plain = plainFrames(videos);
    ASSERT_EQ(plain.size(), 4u);
    CPUPanoramaPreviewTask task;
    ASSERT_TRUE(task.init(videos, paramFile(4), PanoSize.width, PanoSize.height));
    std::vector<cv::Mat> images;
    std::vector<int> indexes;
    cv::Mat panorama;
    std::string param = paramFile(4);
    auto stitchAndCheck = [&](const std::vector<int>& expected, bool checkPanorama) {
        ASSERT_TRUE(task.stitch(images, indexes, panorama));
        ASSERT_EQ(indexes, expected);
        for (int i = 0; i < 4; i++)
            EXPECT_TRUE(identical(images[i], plain[i][indexes[i]])) << "video " << i << " frame " << indexes[i];
        if (checkPanorama)
        {
            EXPECT_TRUE(identical(panorama, renderReference(param, images)));
        }
    };

    // Seeks land on the very frame: just before, on and after a key frame (every 10 frames), the
    // first frame and the last one (of the fourth video, 9 frames ahead).
    for (int k : {9, 10, 11, 0, NumFrames - 1 - Offsets[3], 1})
    {
        SCOPED_TRACE(k);
        ASSERT_TRUE(task.seek(shifted(k)));
        stitchAndCheck(shifted(k), false);
    }

    // Playback across a key frame of the first video.
    ASSERT_TRUE(task.seek(shifted(7)));
    for (int k = 7; k < 13; k++)
    {
        SCOPED_TRACE(k);
        stitchAndCheck(shifted(k), k == 7 || k == 12);
    }

    // One video stepped forward and back between two stitches of a playback.
    cv::Mat image;
    long long int stamp = -1;
    ASSERT_TRUE(task.readNextAndReprojectForOne(2, image, stamp));
    EXPECT_EQ(stamp, (13 + Offsets[2]) * FramePeriod);
    stitchAndCheck({13, 16, 20, 22}, false);
    stitchAndCheck({14, 17, 21, 23}, false);
    ASSERT_TRUE(task.readPrevAndReprojectForOne(1, image, stamp));
    EXPECT_EQ(stamp, 16 * FramePeriod);
    stitchAndCheck({15, 17, 22, 24}, false);
    stitchAndCheck({16, 18, 23, 25}, false);

    // A new orientation while the next frames are read ahead: they are reprojected with it.
    ASSERT_TRUE(task.reset(turnedParamFile()));
    param = turnedParamFile();
    stitchAndCheck({17, 19, 24, 26}, true);
    stitchAndCheck({18, 20, 25, 27}, true);

    // A seek drops what was read ahead; playback runs to the last frame of the video that ends
    // first, and past it fails until the next seek.
    ASSERT_TRUE(task.seek(shifted(27)));
    for (int k = 27; k <= NumFrames - 1 - Offsets[3]; k++)
    {
        SCOPED_TRACE(k);
        stitchAndCheck(shifted(k), false);
    }
    {
        TaskMessageCapture capture;
        EXPECT_FALSE(task.stitch(images, indexes, panorama));
        EXPECT_TRUE(capture.contains("read frame failed, perhaps went to the end of files")) << capture.messages();
    }
    ASSERT_TRUE(task.seek(shifted(0)));
    stitchAndCheck(shifted(0), true);
    stitchAndCheck(shifted(1), false);
    stitchAndCheck(shifted(2), false);
}

// A video cut off halfway (a copy stopped short): playback shows its frames up to the cut, then
// every stitch fails with the reason, whether its read was made ahead or not; a seek back plays
// again.
TEST_F(PreviewTask, PlaybackIntoACutVideoFailsWithItsReasonAndSeeksBack)
{
    const testsupport::TestVideoSpec spec = cameraSpec(2);
    std::string error;
    const std::string whole = testsupport::barcodeVideoFixture(TestDir, "rig-320x240-40f-cam2.ts", spec, &error);
    ASSERT_FALSE(whole.empty()) << error;
    std::vector<char> bytes;
    {
        std::ifstream in(whole, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_FALSE(bytes.empty());
    const std::string cut = TestDir + "/cut-cam2.ts";
    std::ofstream(cut, std::ios::binary).write(bytes.data(), bytes.size() / 2);

    std::vector<std::string> paths = videos;
    paths[2] = cut;
    CPUPanoramaPreviewTask task;
    ASSERT_TRUE(task.init(paths, paramFile(4), PanoSize.width, PanoSize.height));
    std::vector<cv::Mat> images;
    std::vector<int> indexes;
    cv::Mat panorama;
    ASSERT_TRUE(task.seek(std::vector<int>(4, 0)));
    int shown = 0;
    while (shown < NumFrames && task.stitch(images, indexes, panorama))
    {
        EXPECT_EQ(indexes, std::vector<int>(4, shown));
        EXPECT_EQ(barcodes(images)[0], shown);
        shown++;
    }
    EXPECT_GE(shown, NumFrames / 4);
    EXPECT_LT(shown, NumFrames);
    {
        TaskMessageCapture capture;
        EXPECT_FALSE(task.stitch(images, indexes, panorama));
        EXPECT_TRUE(capture.contains("read frame failed, perhaps went to the end of files")) << capture.messages();
    }
    ASSERT_TRUE(task.seek(std::vector<int>(4, 2)));
    ASSERT_TRUE(task.stitch(images, indexes, panorama));
    EXPECT_EQ(barcodes(images), std::vector<int>(4, 2));
    ASSERT_TRUE(task.stitch(images, indexes, panorama));
    ASSERT_TRUE(task.stitch(images, indexes, panorama));
    EXPECT_EQ(barcodes(images), std::vector<int>(4, 4));
}

// A camera file cut short (its index in front still lists every frame): a seek to a frame it
// does not hold fails naming the video and the frame, as does the stitch that reads past its last
// frame; a seek the video can reach names none.
TEST_F(PreviewTask, FramesACutVideoDoesNotHoldAreNamed)
{
    std::filesystem::create_directories(renderfixture::TestDir);
    const std::string cut = renderfixture::cutVideo(videos[2], 16, "preview-cam2-cut16");
    ASSERT_FALSE(cut.empty());
    std::vector<std::string> paths = videos;
    paths[2] = cut;
    CPUPanoramaPreviewTask task;
    ASSERT_TRUE(task.init(paths, paramFile(4), PanoSize.width, PanoSize.height));
    int video = 0, frame = 0;
    EXPECT_FALSE(task.getUnreachedFrame(video, frame));
    {
        TaskMessageCapture capture;
        EXPECT_FALSE(task.seek(shifted(20)));
        EXPECT_TRUE(capture.contains("Error in CPUPanoramaPreviewTask::Impl::seek, video at index 2 could not reach "
                                     "its frame 26"))
            << capture.messages();
    }
    ASSERT_TRUE(task.getUnreachedFrame(video, frame));
    EXPECT_EQ(video, 2);
    EXPECT_EQ(frame, 26);

    std::vector<cv::Mat> images;
    std::vector<int> indexes;
    cv::Mat panorama;
    ASSERT_TRUE(task.seek(shifted(5)));
    EXPECT_FALSE(task.getUnreachedFrame(video, frame));
    for (int k = 5; k < 10; k++)
    {
        ASSERT_TRUE(task.stitch(images, indexes, panorama)) << k;
        EXPECT_EQ(indexes, shifted(k));
        EXPECT_FALSE(task.getUnreachedFrame(video, frame));
    }
    TaskMessageCapture capture;
    EXPECT_FALSE(task.stitch(images, indexes, panorama));
    ASSERT_TRUE(task.getUnreachedFrame(video, frame));
    EXPECT_EQ(video, 2);
    EXPECT_EQ(frame, 16);
    EXPECT_TRUE(capture.contains("Error in CPUPanoramaPreviewTask::Impl::stitch, video at index 2 could not reach its "
                                 "frame 16"))
        << capture.messages();
}

// A camera that lost frames near its end (its places 30-33, phone stamps up to 12 ms off their
// places): the preview reaches its places up to its last index (43), beyond its count (40), and
// reading past its last frame names the place after that index, not its count.
TEST_F(PreviewTask, ACameraThatLostFramesEndsAtItsLastIndex)
{
    std::string error;
    const std::string lost =
        lossyPhoneVideo(2, NumFrames + 4, {30, 31, 32, 33}, "phone-320x240-lost30-33-cam2.mp4", &error);
    ASSERT_FALSE(lost.empty()) << error;
    std::vector<std::string> paths = videos;
    paths[2] = lost;
    CPUPanoramaPreviewTask task;
    ASSERT_TRUE(task.init(paths, paramFile(4), PanoSize.width, PanoSize.height));
    std::vector<cv::Mat> images;
    std::vector<int> indexes;
    cv::Mat panorama;
    int video = 0, frame = 0;
    ASSERT_TRUE(task.seek(std::vector<int>{30, 30, 42, 30}));
    for (int k = 0; k < 2; k++)
    {
        ASSERT_TRUE(task.stitch(images, indexes, panorama)) << k;
        EXPECT_EQ(indexes, (std::vector<int>{30 + k, 30 + k, 42 + k, 30 + k}));
        EXPECT_EQ(testsupport::readBarcode(images[2]), 42 + k);
        EXPECT_FALSE(task.getUnreachedFrame(video, frame));
    }
    {
        TaskMessageCapture capture;
        EXPECT_FALSE(task.stitch(images, indexes, panorama));
        EXPECT_TRUE(capture.contains("Error in CPUPanoramaPreviewTask::Impl::stitch, video at index 2 could not reach "
                                     "its frame 44"))
            << capture.messages();
    }
    ASSERT_TRUE(task.getUnreachedFrame(video, frame));
    EXPECT_EQ(video, 2);
    EXPECT_EQ(frame, 44);
    // Sought beyond its last frame, the seek or the stitch after it names the same place.
    const bool sought = task.seek(std::vector<int>{0, 0, 44, 0});
    EXPECT_FALSE(sought && task.stitch(images, indexes, panorama));
    ASSERT_TRUE(task.getUnreachedFrame(video, frame));
    EXPECT_EQ(video, 2);
    EXPECT_EQ(frame, 44);
}

// Cameras that lost places (phone stamps up to 12 ms off their places): camera 0, whose places
// the playhead follows, lost its place 25; camera 1 lost 20 and then 30 and 31 in a row. Played
// across them, each step and stitch step, every camera shows the frame of its place, its frame
// before where it lost that place, and the cameras stay in step after it.
TEST_F(PreviewTask, PlaybackAcrossLostPlacesKeepsEveryCameraAtItsPlace)
{
    const std::vector<std::vector<int>> lost = {{25}, {20, 30, 31}, {}, {}};
    std::vector<std::string> paths = videos;
    for (int i = 0; i < 2; i++)
    {
        std::string error;
        paths[i] = lossyPhoneVideo(i, NumFrames, lost[i], "phone-320x240-lost-places-cam" + std::to_string(i) + ".mp4",
                                   &error);
        ASSERT_FALSE(paths[i].empty()) << error;
    }
    // The frame camera i shows at playhead k: its place's, else its last one's before it.
    auto shown = [&](int k) {
        std::vector<int> frames = shifted(k);
        for (int i = 0; i < 4; i++)
            while (std::find(lost[i].begin(), lost[i].end(), frames[i]) != lost[i].end())
                frames[i]--;
        return frames;
    };
    CPUPanoramaPreviewTask task;
    ASSERT_TRUE(task.init(paths, paramFile(4), PanoSize.width, PanoSize.height));
    std::vector<cv::Mat> images;
    std::vector<int> indexes;
    cv::Mat panorama;
    int video = 0, frame = 0;
    for (int step : {1, 2, 3})
    {
        ASSERT_TRUE(task.seek(shifted(14)));
        for (int k = 14 + step - 1; k + Offsets[3] < NumFrames; k += step)
        {
            SCOPED_TRACE(testing::Message() << "step " << step << ", playhead " << k);
            ASSERT_TRUE(task.stitch(images, indexes, panorama, step));
            EXPECT_EQ(barcodes(images), shown(k));
            EXPECT_EQ(indexes, shown(k));
            EXPECT_FALSE(task.getUnreachedFrame(video, frame));
        }
    }
    // A seek onto a lost place lands on a frame after it (the reader's seek goes to the next frame
    // held): from the first place each camera holds, the cameras are in step again.
    ASSERT_TRUE(task.seek(std::vector<int>{25, 30, 25, 25}));
    ASSERT_TRUE(task.stitch(images, indexes, panorama));
    EXPECT_EQ(indexes[2], 25);
    for (int k = 1; k < 5; k++)
        ASSERT_TRUE(task.readNextAndReprojectForAll(images, indexes)) << k;
    EXPECT_EQ(indexes, (std::vector<int>{29, 34, 29, 29}));
}

// A phone that records 50 fps for 0.4 s, then 25 fps, beside cameras at 25 fps: its stamps fit no
// grid, and it is shown by them: at every playhead, after a seek and through playback in steps of
// one to three, it shows its frame stamped last at or before the place's time (its offset counting
// in the first camera's frames), passing over the frames that came faster; the others their own
// frame of the place. (Shown by count, one frame a place, it fell behind its stamps by as many
// frames as it recorded at 50 fps.)
TEST_F(PreviewTask, ACameraWhoseRateDropsShowsTheFrameOfThePlacesTime)
{
    testsupport::TestVideoSpec spec = cameraSpec(1);
    spec.timeScale = 90000;
    std::vector<int> numbers;
    for (int n = 0; n < 100; n++)
    {
        numbers.push_back(n);
        spec.stamps.push_back(n < 20 ? 1800LL * n : 36000LL + 3600LL * (n - 20));
    }
    std::string error;
    std::vector<std::string> paths = videos;
    paths[1] = renderfixture::placedBarcodeVideo(TestDir + "/dropping-50-25-320x240-100f-cam1.mp4", spec,
                                                 numbers, &error);
    ASSERT_FALSE(paths[1].empty()) << error;
    {
        avp::AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(paths[1], false, -1, true, avp::PixelTypeBGR24));
        long long int origin = 0;
        ASSERT_FALSE(reader.getVideoFrameGrid(origin)) << "the fixture no longer shows the case";
        ASSERT_EQ(reader.getVideoFps(), 25);
    }
    // Place p lies at p / 25 s: frame 2p before 0.4 s, p + 10 after.
    auto shown = [&](int k) {
        std::vector<int> frames = shifted(k);
        frames[1] = frames[1] < 10 ? 2 * frames[1] : frames[1] + 10;
        return frames;
    };
    CPUPanoramaPreviewTask task;
    ASSERT_TRUE(task.init(paths, paramFile(4), PanoSize.width, PanoSize.height));
    std::vector<cv::Mat> images;
    std::vector<int> indexes;
    cv::Mat panorama;
    for (int k : {0, 4, 7, 12, 25})
    {
        SCOPED_TRACE(testing::Message() << "seek to playhead " << k);
        ASSERT_TRUE(task.seek(shifted(k)));
        ASSERT_TRUE(task.stitch(images, indexes, panorama));
        EXPECT_EQ(barcodes(images), shown(k));
        EXPECT_EQ(indexes, shown(k));
    }
    for (int step : {1, 2, 3})
    {
        ASSERT_TRUE(task.seek(shifted(1)));
        for (int k = 1 + step - 1; k + Offsets[3] < NumFrames; k += step)
        {
            SCOPED_TRACE(testing::Message() << "step " << step << ", playhead " << k);
            ASSERT_TRUE(task.stitch(images, indexes, panorama, step));
            EXPECT_EQ(barcodes(images), shown(k));
        }
    }
}

TEST_F(PreviewTask, RefusalsReportTheirCause)
{
    TaskMessageCapture capture;
    CPUPanoramaPreviewTask task;
    std::vector<cv::Mat> images;
    std::vector<int> indexes;
    std::vector<cv::Mat> masks;
    cv::Mat panorama, image;
    long long int stamp = 0;

    const std::string missing = TestDir + "/no-such-video.mp4";
    const struct
    {
        std::vector<std::string> files;
        std::string param;
        const char* message;
    } initCases[] = {
        {{}, paramFile(4), "Error in CPUPanoramaPreviewTask::Impl::init, size of srcVideoFiles empty\n"},
        {videos, paramFile(3), "Error in CPUPanoramaPreviewTask::Impl::init, params.size() < numVideos\n"},
        {videos, TestDir + "/no-such-param.xml",
         "Error in CPUPanoramaPreviewTask::Impl::init, failed to load params\n"},
        {{videos[0], missing},
         paramFile(4),
         "Error in CPUPanoramaPreviewTask::Impl::init, could not open video file(s)\n"},
    };
    for (const auto& c : initCases)
    {
        capture.clear();
        EXPECT_FALSE(task.init(c.files, c.param, PanoSize.width, PanoSize.height));
        EXPECT_TRUE(capture.contains(c.message)) << capture.messages();
        EXPECT_EQ(task.getNumVideos(), 0);
    }

    // Not initialised: every operation refuses with its own message.
    const struct
    {
        std::function<bool()> call;
        const char* message;
    } uninitialised[] = {
        {[&] { return task.reset(paramFile(4)); }, "Impl::reset, init not success, could not reset"},
        {[&] { return task.seek(shifted(0)); }, "Impl::seek, init not success, could not seek"},
        {[&] { return task.stitch(images, indexes, panorama); },
         "Impl::stitch, init not success, could not stitch"},
        {[&] { return task.restitch(images, indexes, panorama); },
         "Impl::restitch, init not success, could not stitch"},
        {[&] { return task.getMasks(masks); }, "Impl::getMasks, init not success, could not get masks"},
        {[&] { return task.getUniqueMasks(masks); },
         "Impl::getUniqueMasks, init not success, could not get unique masks"},
        {[&] { return task.getCurrReprojectForAll(masks, indexes); },
         "Impl::getCurrReprojectForAll, init not success, could not run this function"},
        {[&] { return task.readNextAndReprojectForOne(0, image, stamp); },
         "Impl::readNextAndReprojectForOne, init not success, could not run this function"},
        {[&] { return task.setCustomMaskForOne(0, 0, 1, cv::Mat(PanoSize, CV_8UC1, cv::Scalar(255))); },
         "Impl::setCustomMaskForOne, init not success, could not run this function"},
    };
    for (const auto& c : uninitialised)
    {
        capture.clear();
        EXPECT_FALSE(c.call());
        EXPECT_TRUE(capture.contains(c.message)) << capture.messages();
    }

    ASSERT_TRUE(task.init(videos, paramFile(4), PanoSize.width, PanoSize.height));
    // Before any stitch: nothing to restitch, step or hand out.
    const struct
    {
        std::function<bool()> call;
        const char* message;
    } beforeStitch[] = {
        {[&] { return task.restitch(images, indexes, panorama); },
         "Error in CPUPanoramaPreviewTask::Impl::restitch, restitch can be called after stitch at least "
         "once\n"},
        {[&] { return task.getCurrReprojectForAll(masks, indexes); },
         "Error in CPUPanoramaPreviewTask::Impl::getCurrReprojectForAll, at least one of images, frames and "
         "reprojImages empty, stitch function had not been called."},
        {[&] { return task.readNextAndReprojectForOne(0, image, stamp); },
         "Error in CPUPanoramaPreviewTask::Impl::readNextAndReprojectForOne, at least one of images, frames "
         "and "
         "reprojImages empty, stitch function had not been called."},
        {[&] { return task.readPrevAndReprojectForOne(2, image, stamp); },
         "Error in CPUPanoramaPreviewTask::Impl::readPrevAndReprojectForOne, at least one of images, frames "
         "and "
         "reprojImages empty, stitch function had not been called."},
        {[&] { return task.readNextAndReprojectForOne(4, image, stamp); },
         "Error in CPUPanoramaPreviewTask::Impl::readNextAndReprojectForOne, index out of bound\n"},
        {[&] {
             return task.getCustomMasksIfHaveOrUniqueMasksForAll({1, 2}, masks);
         },
         "Error in CPUPanoramaPreviewTask::Impl::getCustomMasksIfHaveOrUniqueMasksForAll, indexes.size() = "
         "2, "
         "required = 4, unmatch\n"},
        {[&] { return task.setCustomMaskForOne(-1, 0, 1, cv::Mat(PanoSize, CV_8UC1, cv::Scalar(255))); },
         "Error in CPUPanoramaPreviewTask::Impl::setCustomMaskForOne, index out of bound\n"},
    };
    for (const auto& c : beforeStitch)
    {
        capture.clear();
        EXPECT_FALSE(c.call());
        EXPECT_TRUE(capture.contains(c.message)) << capture.messages();
    }

    // A seek with one index too few moves no video.
    ASSERT_TRUE(task.seek(shifted(3)));
    capture.clear();
    EXPECT_FALSE(task.seek(std::vector<int>{20, 20, 20}));
    EXPECT_TRUE(capture.contains("Error in CPUPanoramaPreviewTask::Impl::seek, indexes.size() = 3, require "
                                 "4, unmatched, could not seek\n"))
        << capture.messages();
    ASSERT_TRUE(task.stitch(images, indexes, panorama));
    EXPECT_EQ(barcodes(images), shifted(3));

    // Past the end of the longest-offset video; the earlier videos stay advanced.
    ASSERT_TRUE(task.seek(std::vector<int>{20, 20, 20, NumFrames - 1}));
    ASSERT_TRUE(task.stitch(images, indexes, panorama));
    const cv::Mat last = panorama.clone();
    capture.clear();
    cv::Mat unchanged;
    EXPECT_FALSE(task.stitch(images, indexes, unchanged));
    EXPECT_TRUE(capture.contains("Info in CPUPanoramaPreviewTask::Impl::stitch, read frame failed, perhaps "
                                 "went to the end of files\n"))
        << capture.messages();
    EXPECT_TRUE(identical(panorama, last));
    ASSERT_TRUE(task.seek(std::vector<int>{30, 30, 30, 30}));
    EXPECT_TRUE(task.stitch(images, indexes, panorama));
}

TEST_F(PreviewTask, MoreRecordsThanVideosWarnsAndStitchesWithTheFirst)
{
    TaskMessageCapture capture;
    CPUPanoramaPreviewTask task;
    ASSERT_TRUE(task.init(videos, paramFile(5), PanoSize.width, PanoSize.height));
    EXPECT_TRUE(
        capture.contains("Warning in CPUPanoramaPreviewTask::Impl::init, params.size() > numVideos\n"));
    std::vector<cv::Mat> masks;
    ASSERT_TRUE(task.getMasks(masks));
    EXPECT_EQ(masks.size(), 4u);
    ASSERT_TRUE(task.getUniqueMasks(masks));
    EXPECT_EQ(masks.size(), 4u);

    std::vector<cv::Mat> images;
    std::vector<int> indexes;
    cv::Mat panorama;
    ASSERT_TRUE(task.seek(shifted(1)));
    ASSERT_TRUE(task.stitch(images, indexes, panorama));
    EXPECT_TRUE(identical(panorama, renderReference(paramFile(4), images)));
}

TEST_F(PreviewTask, ResetKeepsFramesAndMasksAndRestitchesLikeAFreshTask)
{
    cv::Mat customMask(PanoSize, CV_8UC1, cv::Scalar(0));
    cv::rectangle(customMask, cv::Rect(100, 150, 300, 200), cv::Scalar(255), cv::FILLED);

    CPUPanoramaPreviewTask task;
    ASSERT_TRUE(task.init(videos, paramFile(4), PanoSize.width, PanoSize.height));
    ASSERT_TRUE(task.setCustomMaskForOne(0, 0, NumFrames, customMask));
    std::vector<cv::Mat> images;
    std::vector<int> indexes;
    cv::Mat panorama;
    ASSERT_TRUE(task.seek(shifted(8)));
    ASSERT_TRUE(task.stitch(images, indexes, panorama));
    const cv::Mat before = panorama.clone();

    ASSERT_TRUE(task.reset(turnedParamFile()));
    std::vector<int> begins, ends;
    std::vector<cv::Mat> masks;
    ASSERT_TRUE(task.getAllCustomMasksForOne(0, begins, ends, masks));
    EXPECT_EQ(begins, std::vector<int>{0});
    ASSERT_TRUE(task.restitch(images, indexes, panorama));
    EXPECT_EQ(indexes, shifted(8));
    EXPECT_FALSE(identical(panorama, before));

    CPUPanoramaPreviewTask fresh;
    ASSERT_TRUE(fresh.init(videos, turnedParamFile(), PanoSize.width, PanoSize.height));
    ASSERT_TRUE(fresh.setCustomMaskForOne(0, 0, NumFrames, customMask));
    std::vector<cv::Mat> freshImages;
    cv::Mat freshPanorama;
    ASSERT_TRUE(fresh.seek(shifted(8)));
    ASSERT_TRUE(fresh.stitch(freshImages, indexes, freshPanorama));
    EXPECT_TRUE(identical(panorama, freshPanorama));

    // A failed reset leaves the task initialised with its last parameters.
    TaskMessageCapture capture;
    EXPECT_FALSE(task.reset(TestDir + "/no-such-param.xml"));
    EXPECT_TRUE(capture.contains("Error in CPUPanoramaPreviewTask::Impl::reset, failed to load params\n"));
    ASSERT_TRUE(task.restitch(images, indexes, panorama));
    EXPECT_TRUE(identical(panorama, freshPanorama));
}

TEST_F(PreviewTask, LibraryErrorsAreReportedNotThrown)
{
    TaskMessageCapture capture;
    CPUPanoramaPreviewTask task;
    EXPECT_FALSE(task.init(videos, zeroFovParamFile(), PanoSize.width, PanoSize.height));
    EXPECT_TRUE(capture.contains("Error in CPUPanoramaPreviewTask::Impl::init, exception caught: "))
        << capture.messages();
    EXPECT_EQ(task.getNumVideos(), 0);

    ASSERT_TRUE(task.init(videos, paramFile(4), PanoSize.width, PanoSize.height));
    std::vector<cv::Mat> images;
    std::vector<int> indexes;
    cv::Mat panorama;
    ASSERT_TRUE(task.seek(shifted(0)));
    ASSERT_TRUE(task.stitch(images, indexes, panorama));
    const cv::Mat before = panorama.clone();
    capture.clear();
    EXPECT_FALSE(task.reset(zeroFovParamFile()));
    EXPECT_TRUE(capture.contains("Error in CPUPanoramaPreviewTask::Impl::reset, exception caught: "))
        << capture.messages();
    // The maps of the last good parameters stay.
    ASSERT_TRUE(task.restitch(images, indexes, panorama));
    EXPECT_TRUE(identical(panorama, before));
}

TEST_F(PreviewTask, CustomMaskChangesOnlyTheFramesOfItsRange)
{
    CPUPanoramaPreviewTask plain, masked;
    ASSERT_TRUE(plain.init(videos, paramFile(4), PanoSize.width, PanoSize.height));
    ASSERT_TRUE(masked.init(videos, paramFile(4), PanoSize.width, PanoSize.height));
    std::vector<cv::Mat> coverage, unique;
    ASSERT_TRUE(masked.getMasks(coverage));
    ASSERT_TRUE(masked.getUniqueMasks(unique));
    ASSERT_EQ(coverage.size(), 4u);
    ASSERT_FALSE(identical(coverage[0], unique[0]));
    // Video 0 blended with its whole coverage over frames [5, 8) of video 0.
    ASSERT_TRUE(masked.setCustomMaskForOne(0, 5, 8, coverage[0]));

    std::vector<int> start = {4, 4, 4, 4};
    ASSERT_TRUE(plain.seek(start));
    ASSERT_TRUE(masked.seek(start));
    for (int frame = 4; frame <= 8; frame++)
    {
        SCOPED_TRACE(frame);
        std::vector<cv::Mat> images;
        std::vector<int> indexes;
        cv::Mat a, b;
        ASSERT_TRUE(plain.stitch(images, indexes, a));
        ASSERT_TRUE(masked.stitch(images, indexes, b));
        ASSERT_EQ(indexes[0], frame);
        EXPECT_EQ(identical(a, b), frame < 5 || frame >= 8);

        std::vector<cv::Mat> chosen;
        ASSERT_TRUE(masked.getCustomMasksIfHaveOrUniqueMasksForAll(indexes, chosen));
        ASSERT_EQ(chosen.size(), 4u);
        EXPECT_TRUE(identical(chosen[0], frame >= 5 && frame < 8 ? coverage[0] : unique[0]));
        EXPECT_TRUE(identical(chosen[1], unique[1]));
    }

    masked.eraseAllMasksForOne(0);
    std::vector<int> begins, ends;
    std::vector<cv::Mat> masks;
    ASSERT_TRUE(masked.getAllCustomMasksForOne(0, begins, ends, masks));
    EXPECT_TRUE(begins.empty() && ends.empty() && masks.empty());
}

TEST(CustomMaskList, RangesSizesAndValidity)
{
    const cv::Mat first(512, 1024, CV_8UC1, cv::Scalar(1));
    const cv::Mat second(512, 1024, CV_8UC1, cv::Scalar(2));
    CustomMaskList list;
    cv::Mat mask;
    EXPECT_FALSE(list.add(0, 10, first)); // invalid before its first reset
    ASSERT_TRUE(list.reset(1024, 512));
    ASSERT_TRUE(list.add(0, 10, first));
    ASSERT_TRUE(list.add(5, 20, second));
    ASSERT_TRUE(list.add(30, 25, first)); // never covers a frame

    const struct
    {
        int frame;
        int value; // 0: no mask
    } lookups[] = {{-1, 0}, {0, 1}, {7, 1}, {9, 1}, {10, 2}, {19, 2}, {20, 0}, {27, 0}};
    for (const auto& c : lookups)
    {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(list.get(c.frame, mask), c.value != 0);
        if (c.value)
            EXPECT_EQ(mask.at<uchar>(100, 100), c.value);
        else
            EXPECT_TRUE(mask.empty());
    }

    // The entries own their pixels.
    cv::Mat source = first.clone();
    ASSERT_TRUE(list.add(40, 41, source));
    source.setTo(9);
    ASSERT_TRUE(list.get(40, mask));
    EXPECT_EQ(mask.at<uchar>(0, 0), 1);

    EXPECT_FALSE(list.add(0, 1, cv::Mat(256, 512, CV_8UC1, cv::Scalar(1))));
    EXPECT_FALSE(list.add(0, 1, cv::Mat(512, 1024, CV_8UC3, cv::Scalar(1, 1, 1))));
    EXPECT_FALSE(list.add(0, 1, cv::Mat()));

    EXPECT_FALSE(list.reset(-1, 512));
    EXPECT_FALSE(list.isValid());
    EXPECT_FALSE(list.get(0, mask));
    EXPECT_FALSE(list.add(0, 10, first));

    ASSERT_TRUE(list.reset(0, 0));
    EXPECT_FALSE(list.add(0, 10, first));
    EXPECT_FALSE(list.add(0, 10, cv::Mat()));
}

} // namespace
