/*
 * Checks prepareSrcVideos, which opens a set of videos as readers positioned at per-video offsets,
 * and alphaBlend, which mixes a four-channel overlay into an image in place. Fixture videos carry
 * a barcode in their frames, so reading one back tells which frame a reader really delivers. The
 * PrepareSrcVideos fixture builds three such videos and routes task messages into one shared
 * string, which the tests search for expected text. The blending tests need neither videos nor
 * messages and work on small constant matrices.
 */
#include "PanoramaTaskUtil.h"
#include "TaskMessage.h"
#include "TestVideo.h"

#include <gtest/gtest.h>

#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

using testsupport::TestVideoSpec;

namespace
{

// The macro has to expand to a string literal, because it is joined to the suffix by literal
// concatenation.
const std::string TestDir = SPH_TEST_TMP "/prepare";

// Shared by captureMessage and the tests; it grows until cleared, so a test that loops over cases
// clears it before a call whose messages it checks.
std::string captured;

// A plain function has no object to write to, so the text goes to the namespace-level string.
// vsnprintf keeps at most 511 characters of a message and cuts off the rest.
void captureMessage(const char* format, va_list args)
{
    char buffer[512];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    captured += buffer;
}

// Filled by position in braces, so changing the field order silently changes what the initialisers
// below mean. An empty audio string gives a silent video.
struct Video
{
    const char* name;
    int frames;
    int fpsNum, fpsDen;
    int width;
    const char* audio;
};

// Uses EXPECT rather than ASSERT because a fatal assertion can only return from a void function.
// On failure the test is marked failed, but the caller still goes on with an empty path.
std::string videoPath(const Video& v, int camera)
{
    TestVideoSpec spec;
    spec.frameCount = v.frames;
    spec.fpsNum = v.fpsNum;
    spec.fpsDen = v.fpsDen;
    spec.width = v.width;
    spec.audioCodec = v.audio;
    spec.gop = 10;
    spec.camera = camera;
    std::string error;
    const std::string path = testsupport::barcodeVideoFixture(TestDir, v.name, spec, &error);
    EXPECT_FALSE(path.empty()) << v.name << ": " << error;
    return path;
}

// Consumes frames up to and including the first video frame, so a second call would report a later
// one. Other media types are skipped, since a reader with audio opened can deliver audio first.
// The result -2 means the stream ended without a video frame and cannot match an expected offset,
// as those start at 0. The fixed 3 goes with readers opened as BGR24.
int nextBarcode(avp::AudioVideoReader3& reader)
{
    avp::AudioVideoFrame frame;
    while (reader.read(frame))
    {
        if (frame.mediaType == 1)
            return testsupport::readBarcode(frame.data[0], frame.steps[0], frame.width, frame.height, 3);
    }
    return -2;
}

class PrepareSrcVideos : public testing::Test
{
protected:
    void SetUp() override
    {
        av_log_set_level(AV_LOG_QUIET);
        captured.clear();
        // The earlier callback is kept so that TearDown can put it back and later tests don't
        // write into the captured string.
        previous = setTaskMessageCallback(captureMessage);
        // The lengths 30, 36 and 27 all differ, so the expected minimum shows which video limited
        // it. Only the middle video lacks audio, which lets the tests tell a silent choice from an
        // invalid index.
        rig = {videoPath({"cam0-30.mp4", 30, 25, 1, 160, "aac"}, 0),
               videoPath({"cam1-36-silent.mp4", 36, 25, 1, 160, ""}, 1),
               videoPath({"cam2-27.mp4", 27, 25, 1, 160, "aac"}, 2)};
    }
    void TearDown() override { setTaskMessageCallback(previous); }

    TaskMessageCallbackFunction previous = nullptr;
    std::vector<std::string> rig;
    std::vector<avp::AudioVideoReader3> readers;
    // Starts at 99, as does valid, a value no test expects, so a first call that left the output
    // unwritten would fail the check.
    int audioOpened = 99;
    cv::Size size;
    int valid = 99;
};

} // namespace

TEST_F(PrepareSrcVideos, PositionsEveryReaderAtItsOffset)
{
    ASSERT_TRUE(prepareSrcVideos(rig, avp::PixelTypeBGR24, {10, 0, 5}, 0, readers, audioOpened, size, valid));
    ASSERT_EQ(readers.size(), 3u);
    EXPECT_EQ(audioOpened, 0);
    EXPECT_EQ(size, cv::Size(160, 96));
    EXPECT_EQ(valid, 20); // min(30 - 10, 36 - 0, 27 - 5)
    EXPECT_EQ(nextBarcode(readers[0]), 10);
    EXPECT_EQ(nextBarcode(readers[1]), 0);
    EXPECT_EQ(nextBarcode(readers[2]), 5);
    EXPECT_EQ(readers[0].getAudioSampleRate(), 44100);
    // The third video does have an audio track, but index 0 was requested, so its reader must
    // report no sample rate.
    EXPECT_EQ(readers[2].getAudioSampleRate(), 0);
}

TEST_F(PrepareSrcVideos, AcceptsCamcorderTransportStreams)
{
    // MPEG-TS with B-frames, key frames every 12 frames and, silent, a single key frame.
    std::vector<std::string> paths;
    for (int camera = 0; camera < 2; camera++)
    {
        TestVideoSpec spec;
        spec.frameCount = 40;
        spec.gop = camera == 0 ? 12 : 40;
        spec.bFrames = 3;
        spec.audioCodec = camera == 0 ? "aac" : "";
        spec.camera = camera;
        std::string error;
        paths.push_back(testsupport::barcodeVideoFixture(
            TestDir, camera == 0 ? "cam0-40-g12-b3.ts" : "cam1-40-g40-b3-silent.m2ts", spec, &error));
        ASSERT_FALSE(paths.back().empty()) << error;
    }
    // With key frames every 12 frames, offset 13 lies just past one, and 39 is the last of 40
    // frames. Offset 25 in the second video has only the key frame at the start to decode from.
    for (const std::vector<int>& offsets : {std::vector<int>{0, 0}, {13, 2}, {1, 25}, {39, 0}})
    {
        readers.clear();
        ASSERT_TRUE(prepareSrcVideos(paths, avp::PixelTypeBGR24, offsets, 0, readers, audioOpened, size, valid))
            << offsets[0] << " " << offsets[1] << ": " << captured;
        EXPECT_EQ(audioOpened, 0);
        EXPECT_EQ(nextBarcode(readers[0]), offsets[0]);
        EXPECT_EQ(nextBarcode(readers[1]), offsets[1]);
    }
}

TEST_F(PrepareSrcVideos, EmptyOffsetsSeekNothing)
{
    ASSERT_TRUE(prepareSrcVideos(rig, avp::PixelTypeBGR0, {}, -1, readers, audioOpened, size, valid));
    // Without offsets the whole length counts: min(30, 36, 27) = 27.
    EXPECT_EQ(valid, 27);
    EXPECT_EQ(audioOpened, -1);
    EXPECT_NE(captured.find("Info in prepareSrcVideos, no audio will be opened"), std::string::npos);
    for (auto& reader : readers)
    {
        EXPECT_EQ(reader.getVideoPixelType(), avp::PixelTypeBGR0);
        avp::AudioVideoFrame frame;
        ASSERT_TRUE(reader.read(frame));
        EXPECT_EQ(frame.frameIndex, 0);
    }
}

TEST_F(PrepareSrcVideos, AudioChoices)
{
    // Index 5 is out of range and is treated like -1, with the message. Index 1 exists but is
    // silent, so nothing is opened and no message appears.
    struct Case
    {
        int audioIndex;
        int opened;
        bool noAudioMessage;
    } cases[] = {{5, -1, true}, {-1, -1, true}, {1, -1, false}, {2, 2, false}};
    for (const Case& c : cases)
    {
        captured.clear();
        ASSERT_TRUE(prepareSrcVideos(rig, avp::PixelTypeBGR24, {0, 0, 0}, c.audioIndex, readers, audioOpened,
                                     size, valid))
            << c.audioIndex;
        EXPECT_EQ(audioOpened, c.opened) << c.audioIndex;
        EXPECT_EQ(captured.find("no audio will be opened") != std::string::npos, c.noAudioMessage);
        // The same vector is passed in each round, so a size of 3 shows that the call replaces
        // earlier readers instead of appending.
        EXPECT_EQ(readers.size(), 3u);
    }
}

TEST_F(PrepareSrcVideos, Refusals)
{
    const std::string wide = videoPath({"wide.mp4", 10, 25, 1, 192, ""}, 3);
    const std::string f2997 = videoPath({"f2997.mp4", 10, 30000, 1001, 160, ""}, 0);
    const std::string f3002 = videoPath({"f3002.mp4", 10, 3002, 100, 160, ""}, 1);
    const std::string f3010 = videoPath({"f3010.mp4", 10, 301, 10, 160, ""}, 2);

    // Small rate differences are accepted: 30000/1001 is about 29.97 and 3002/100 is 30.02, some
    // 0.05 apart. The 30.1 fps video below is about 0.13 away and is refused.
    EXPECT_TRUE(prepareSrcVideos({f2997, f2997, f3002}, avp::PixelTypeBGR24, {}, -1, readers, audioOpened,
                                 size, valid));

    // Two offsets for three videos are refused, whereas an empty offset list is valid. Offset 27
    // in a 27-frame video is one past the last index, 26.
    struct Case
    {
        std::vector<std::string> files;
        std::vector<int> offsets;
        int audioIndex;
        std::string message; // empty: refused silently
    } cases[] = {
        {{}, {}, 0, ""},
        {rig, {1, 2}, 0, ""},
        {{rig[0], wide}, {}, 0, "Error in prepareSrcVideos, video size unmatch\n"},
        {{f2997, f3010},
         {},
         -1,
         "Error in prepareSrcVideos, video fps not consistent, video at index 1 (" + f3010 +
             ") runs at 30.1 fps, video at index 0 (" + f2997 + ") at 29.97 fps\n"},
        {rig,
         {0, 0, 27},
         0,
         "Error in prepareSrcVideos, video at index 2 has only 27 frames, should be saught to "
         "frame indexed 27, video not long enough\n"},
        // The reader reports its own open failure on the media layer's channel.
        {{rig[0], TestDir + "/missing.mp4"}, {}, 0, ""},
    };
    for (const Case& c : cases)
    {
        captured.clear();
        // Puts readers into the vector before each call, so finding it empty afterwards proves
        // that a refusal clears it.
        readers.resize(2);
        EXPECT_FALSE(prepareSrcVideos(c.files, avp::PixelTypeBGR24, c.offsets, c.audioIndex, readers,
                                      audioOpened, size, valid));
        EXPECT_TRUE(readers.empty());
        EXPECT_EQ(audioOpened, -1);
        EXPECT_EQ(size, cv::Size(0, 0));
        EXPECT_EQ(valid, 0);
        if (!c.message.empty())
        {
            EXPECT_NE(captured.find(c.message), std::string::npos) << captured;
        }
        else
        {
            EXPECT_EQ(captured.find("Error"), std::string::npos) << captured;
        }
    }
}

// Matroska lists no frame count: its frames are counted from the stamps read when it opens.
TEST_F(PrepareSrcVideos, AVideoWithoutAFrameCountIsCountedFromItsStamps)
{
    const std::string mkv = videoPath({"cam1-20.mkv", 20, 25, 1, 160, ""}, 1);
    ASSERT_TRUE(prepareSrcVideos({rig[0], mkv, rig[2]}, avp::PixelTypeBGR24, {3, 4, 5}, -1, readers,
                                 audioOpened, size, valid));
    // The counted video sets the limit here: min(30 - 3, 20 - 4, 27 - 5) = 16.
    EXPECT_EQ(valid, 20 - 4);
    EXPECT_EQ(nextBarcode(readers[1]), 4);
}

// The expected bytes follow (image * (255 - alpha) + overlay * alpha + 254) / 255 in integer
// division. For image 255, overlay 0 and alpha 1 that is 65024 / 255, cut down to 254.
TEST(AlphaBlend, Table)
{
    struct Case
    {
        int imageByte;
        int overlayByte;
        int alpha;
        int expected;
    } cases[] = {
        {10, 200, 255, 200},  // opaque: the overlay's colour
        {0, 255, 128, 128},   // (0 + 32640 + 254) / 255
        {77, 255, 0, 77},     // transparent: unchanged
        {255, 0, 1, 254},     // (65025 - 255 + 254) / 255 = 254
        {100, 100, 200, 100}, // equal bytes stay
    };
    for (const Case& c : cases)
    {
        for (int type : {CV_8UC3, CV_8UC4})
        {
            // Rebuilt for each type because the blend overwrites it. Scalar::all also fills the
            // fourth channel with imageByte, which is the value expected back there.
            cv::Mat image(2, 3, type, cv::Scalar::all(c.imageByte));
            const cv::Mat logo(2, 3, CV_8UC4,
                               cv::Scalar(c.overlayByte, c.overlayByte, c.overlayByte, c.alpha));
            alphaBlend(image, logo);
            for (int ch = 0; ch < image.channels(); ch++)
            {
                const int expected = ch < 3 ? c.expected : c.imageByte; // 4th channel untouched
                // Reads the pixel in the second row and second column, so a blend that handled
                // only the first row or pixel would fail.
                EXPECT_EQ(image.ptr<unsigned char>(1)[image.channels() + ch], expected)
                    << c.imageByte << " " << c.overlayByte << " " << c.alpha << " ch " << ch;
            }
        }
    }
}

TEST(AlphaBlend, RefusesWrongTypesAndSizes)
{
    const cv::Mat logo(4, 4, CV_8UC4, cv::Scalar::all(9));
    cv::Mat gray(4, 4, CV_8UC1, cv::Scalar::all(0));
    cv::Mat small(3, 4, CV_8UC3, cv::Scalar::all(0));
    cv::Mat bgr(4, 4, CV_8UC3, cv::Scalar::all(0));
    cv::Mat empty;
    const cv::Mat threeChannelLogo(4, 4, CV_8UC3, cv::Scalar::all(0));
    // The cases cover a one-channel image, one with 3 rows against 4, one without data, and an
    // overlay lacking the alpha channel.
    const struct
    {
        cv::Mat* image;
        const cv::Mat* overlay;
    } cases[] = {{&gray, &logo}, {&small, &logo}, {&empty, &logo}, {&bgr, &threeChannelLogo}};
    for (const auto& c : cases)
    {
        try
        {
            alphaBlend(*c.image, *c.overlay);
            ADD_FAILURE() << "no exception";
        }
        catch (const cv::Exception& e)
        {
            EXPECT_EQ(e.code, cv::Error::StsAssert);
            EXPECT_EQ(e.func, "alphaBlend");
            // The exception carries the text of the failed condition, so rewording or reordering
            // that assertion in alphaBlend means updating this string too.
            EXPECT_NE(e.err.find("image.data && (image.type() == CV_8UC3 || image.type() == "
                                 "CV_8UC4) && logo.data && logo.type() == CV_8UC4 && "
                                 "image.size() == logo.size()"),
                      std::string::npos)
                << e.err;
        }
    }
}
