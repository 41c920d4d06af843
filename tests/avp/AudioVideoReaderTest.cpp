#include "AudioVideoReader.h"
#include "AudioVideoWriter.h"
#include "MediaCheck.h"
#include "MessageCapture.h"
#include "ReaderTestUtil.h"
#include "StreamReader.h"
#include "TestVideo.h"
#include "VideoSeek.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <chrono>
#include <random>

#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

using avp::AudioVideoFrame;
using avp::AudioVideoReader3;
using readertest::barcodeOf;
using readertest::bytesReadByProcess;
using readertest::nextVideo;
using readertest::picturePixels;
using testsupport::TestVideoSpec;

namespace
{

const std::string TestDir = SPH_TEST_TMP "/reader";

struct Fixture
{
    const char* name; // the extension picks the container
    int fpsNum, fpsDen;
    int frames;
    int gop;
    int bFrames;
    double offset;
    const char* audio;
    int width = 160, height = 96;
    // Encoded again by the ffmpeg program with x264, as cameras and users encode (key frames
    // every gop frames, bFrames B-frames at most), from the MP4 fixture of the same name.
    bool byX264 = false;
};

void PrintTo(const Fixture& f, std::ostream* os)
{
    *os << f.name;
}

std::string caseNameOf(const testing::TestParamInfo<Fixture>& info)
{
    std::string name = info.param.name;
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

TestVideoSpec specOf(const Fixture& f)
{
    TestVideoSpec spec;
    spec.fpsNum = f.fpsNum;
    spec.fpsDen = f.fpsDen;
    spec.frameCount = f.frames;
    spec.gop = f.gop;
    spec.bFrames = f.bFrames;
    spec.startOffset = f.offset;
    spec.audioCodec = f.audio;
    spec.width = f.width;
    spec.height = f.height;
    return spec;
}

// A copy of the video in another container made by the ffmpeg program with the given arguments
// (by default the packets as they are), made once like the fixtures; empty on failure.
std::string remuxed(const std::string& path, const std::string& extension, const std::string& arguments = "-c copy")
{
    namespace fs = std::filesystem;
    const fs::path target = fs::path(path).replace_extension(extension);
    std::error_code ignored;
    if (fs::exists(target, ignored))
        return target.string();
    const fs::path partial =
        target.parent_path() / ("partial-" + std::to_string(getpid()) + "-" + target.filename().string());
    const std::string command =
        "ffmpeg -v error -nostdin -y -i '" + path + "' " + arguments + " '" + partial.string() + "'";
    std::error_code renamed;
    if (std::system(command.c_str()) != 0 || (fs::rename(partial, target, renamed), renamed))
    {
        fs::remove(partial, ignored);
        return std::string();
    }
    return target.string();
}

bool hasExtension(const std::string& name, const std::string& extension)
{
    return name.size() > extension.size() &&
           name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
}

// AVI and FLV fixtures are the MP4 fixture of the same name remuxed by the ffmpeg program, as
// users make them ("ffmpeg -i cam.mp4 -c copy cam.avi").
bool madeByRemuxing(const Fixture& f)
{
    return hasExtension(f.name, ".avi") || hasExtension(f.name, ".flv");
}

bool madeFromMp4(const Fixture& f)
{
    return madeByRemuxing(f) || f.byX264;
}

std::string x264Arguments(const Fixture& f)
{
    const std::string gop = std::to_string(f.gop);
    return "-c:v libx264 -g " + gop + " -keyint_min " + gop + " -sc_threshold 0 -bf " + std::to_string(f.bFrames) +
           (f.audio[0] != '\0' ? std::string(" -c:a ") + f.audio : std::string(" -an"));
}

std::string fixturePath(const Fixture& f)
{
    std::string error;
    const std::string target = f.name;
    const std::string extension = target.substr(target.rfind('.'));
    const std::string name = madeFromMp4(f) ? target.substr(0, target.size() - extension.size()) + ".mp4" : target;
    std::string path = testsupport::barcodeVideoFixture(TestDir, name, specOf(f), &error);
    EXPECT_FALSE(path.empty()) << f.name << ": " << error;
    if (!path.empty() && madeFromMp4(f))
    {
        path = f.byX264 ? remuxed(path, extension, x264Arguments(f)) : remuxed(path, extension);
        EXPECT_FALSE(path.empty()) << f.name << ": the ffmpeg program could not make it";
    }
    return path;
}

const Fixture Fixtures[] = {
    {"f25-g12-b0-aac.mp4", 25, 1, 40, 12, 0, 0.0, "aac"},
    {"f25-g12-b3-aac.mp4", 25, 1, 40, 12, 3, 0.0, "aac"},
    {"f2997-g12-b0-mp3.mp4", 30000, 1001, 40, 12, 0, 0.0, "mp3"},
    {"f2997-g12-b3-aac.mp4", 30000, 1001, 40, 12, 3, 0.0, "aac"},
    {"f25-g10-b3-pcm-o15.mov", 25, 1, 30, 10, 3, 1.5, "pcm_s16le"},
    {"f2997-g10-b0-mp3-o15.mkv", 30000, 1001, 30, 10, 0, 1.5, "mp3"},
    {"f25-g10-b3-none-o15.mp4", 25, 1, 30, 10, 3, 1.5, ""},
    // MPEG-TS, as camcorders write it: the muxer moves the start, and seeking searches decoding
    // times without knowing key frames.
    {"f25-g12-b3-aac.ts", 25, 1, 40, 12, 3, 0.0, "aac"},
    {"f25-g40-b3-aac.m2ts", 25, 1, 40, 40, 3, 0.0, "aac"}, // one key frame
    {"f25-g12-b3-none.m2ts", 25, 1, 40, 12, 3, 0.0, ""},
    {"f2997-g40-b0-none.ts", 30000, 1001, 40, 40, 0, 0.0, ""},
    // Remuxed into AVI and FLV, whose seeks go through FFmpeg's generic index. FLV stamps in
    // milliseconds (uneven at 29.97 fps) and, without an edit list, starts B-frame video late.
    {"f25-g12-b0-none.avi", 25, 1, 40, 12, 0, 0.0, ""},
    {"f2997-g12-b0-none.avi", 30000, 1001, 40, 12, 0, 0.0, ""},
    {"f25-g12-b3-aac.flv", 25, 1, 40, 12, 3, 0.0, "aac"},
    {"f2997-g12-b0-mp3.flv", 30000, 1001, 40, 12, 0, 0.0, "mp3"},
};

// MPEG-TS files start where the muxer puts them, not at the offset asked for; FLV, which keeps no
// edit list, where the first frame's presentation lies after the first decoding.
bool startsWhereTheMuxerPutsIt(const Fixture& f)
{
    return hasExtension(f.name, ".ts") || hasExtension(f.name, ".m2ts") || hasExtension(f.name, ".flv");
}

class QuietFFmpeg : public testing::Test
{
protected:
    void SetUp() override { av_log_set_level(AV_LOG_ERROR); }
};

} // namespace

class ReaderFixtures : public QuietFFmpeg, public testing::WithParamInterface<Fixture>
{};

TEST_P(ReaderFixtures, ReadsEveryFrameInOrderWithStampsAndIndexes)
{
    const Fixture& f = GetParam();
    const std::string path = fixturePath(f);
    ASSERT_FALSE(path.empty());
    const bool withAudio = f.audio[0] != '\0';

    AudioVideoReader3 reader;
    ASSERT_TRUE(reader.open(path, withAudio, -1, true, avp::PixelTypeBGR24));
    EXPECT_EQ(reader.getVideoWidth(), 160);
    EXPECT_EQ(reader.getVideoHeight(), 96);
    EXPECT_NEAR(reader.getVideoFps(), double(f.fpsNum) / f.fpsDen, 1e-6);
    EXPECT_EQ(reader.getVideoPixelType(), avp::PixelTypeBGR24);
    if (withAudio)
    {
        EXPECT_EQ(reader.getAudioSampleRate(), 44100);
        EXPECT_EQ(reader.getAudioNumChannels(), 2);
        EXPECT_EQ(reader.getAudioChannelLayout(), 3); // front left | front right
    }

    const double period = 1e6 * f.fpsDen / f.fpsNum;
    long long offset = static_cast<long long>(f.offset * 1e6);
    AudioVideoFrame frame;
    int videoFrames = 0;
    long long audioSamples = 0;
    long long lastVideoStamp = -1, lastAudioStamp = -1;
    int lastMediaType = -1;
    while (reader.read(frame))
    {
        lastMediaType = frame.mediaType;
        if (frame.mediaType == 1)
        {
            ASSERT_EQ(frame.pixelType, avp::PixelTypeBGR24);
            EXPECT_EQ(frame.frameIndex, videoFrames);
            EXPECT_EQ(barcodeOf(frame), videoFrames);
            // The fixtures hold a key frame exactly every gop frames and no other intra picture.
            EXPECT_EQ(frame.keyFrame, videoFrames % f.gop == 0) << videoFrames;
            EXPECT_GT(frame.timeStamp, lastVideoStamp);
            if (videoFrames == 0 && startsWhereTheMuxerPutsIt(f))
                offset = frame.timeStamp;
            EXPECT_NEAR(frame.timeStamp, offset + videoFrames * period, 1000) << videoFrames;
            if (videoFrames == 0)
            {
                EXPECT_EQ(frame.timeStamp, offset);
            }
            lastVideoStamp = frame.timeStamp;
            videoFrames++;
        }
        else
        {
            ASSERT_EQ(frame.mediaType, 0);
            EXPECT_GT(frame.timeStamp, lastAudioStamp);
            if (!startsWhereTheMuxerPutsIt(f))
            {
                EXPECT_GE(frame.timeStamp, offset - 100000);
            }
            lastAudioStamp = frame.timeStamp;
            audioSamples += frame.numSamples;
        }
    }
    EXPECT_EQ(videoFrames, f.frames);
    EXPECT_EQ(videoFrames, testsupport::countFramesWithFFprobe(path));
    // With B-frames the video decoder holds the last frames; at the end of the input the sound
    // decoder is drained first, so those video frames come last.
    if (f.bFrames > 0)
    {
        EXPECT_EQ(lastMediaType, 1);
    }
    if (withAudio)
    {
        const double seconds = f.frames * period / 1e6;
        EXPECT_GE(audioSamples, static_cast<long long>(seconds * 44100) - 1152);
    }
    EXPECT_FALSE(reader.read(frame)); // stays at the end
}

TEST_P(ReaderFixtures, SeekByIndexAndSeekByTimeDeliverTheTargetNext)
{
    const Fixture& f = GetParam();
    const std::string path = fixturePath(f);
    ASSERT_FALSE(path.empty());
    const bool withAudio = f.audio[0] != '\0';

    // The stamps of every frame, for seeking by time, and the pictures read one after the other:
    // a seek delivers the very same picture.
    std::vector<long long> stamps;
    std::vector<std::vector<unsigned char>> pictures;
    {
        AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(path, false, -1, true, avp::PixelTypeBGR24));
        AudioVideoFrame frame;
        while (nextVideo(reader, frame))
        {
            stamps.push_back(frame.timeStamp);
            pictures.push_back(picturePixels(frame));
        }
        ASSERT_EQ(static_cast<int>(stamps.size()), f.frames);
    }

    AudioVideoReader3 reader;
    ASSERT_TRUE(reader.open(path, withAudio, -1, true, avp::PixelTypeBGR24));
    const int g = std::min(f.gop, f.frames - 3), last = f.frames - 1;
    const int targets[] = {0, 1, g - 1, g, g + 1, f.frames / 2, last, std::min(2 * g - 1, last), 3, 0, last};
    AudioVideoFrame frame;
    for (int k : targets)
    {
        ASSERT_TRUE(reader.seekByIndex(k)) << "index " << k;
        ASSERT_TRUE(nextVideo(reader, frame)) << "index " << k;
        EXPECT_EQ(barcodeOf(frame), k);
        EXPECT_EQ(frame.frameIndex, k);
        EXPECT_TRUE(picturePixels(frame) == pictures[k]) << "index " << k;

        ASSERT_TRUE(reader.seek(stamps[k], 1)) << "time of " << k;
        ASSERT_TRUE(nextVideo(reader, frame)) << "time of " << k;
        EXPECT_EQ(barcodeOf(frame), k) << "time of " << k;
        EXPECT_TRUE(picturePixels(frame) == pictures[k]) << "time of " << k;
    }
    // Reading on after a seek goes through the following frames in order.
    ASSERT_TRUE(reader.seekByIndex(g - 2));
    for (int k = g - 2; k < g + 3; k++)
    {
        ASSERT_TRUE(nextVideo(reader, frame));
        EXPECT_EQ(barcodeOf(frame), k);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReaderFixtures, testing::ValuesIn(Fixtures),
                         caseNameOf);

// A user scrubbing the timeline: a click at a key frame k, then at a frame before it, then at k
// again (for every frame of the group before k); a drag from k back to the key frame before it and
// a click at k; a drag from the last frame back to the first. Every seek by index lands on the
// frame asked whatever seeks came before it, in every container the import takes, with B-frames
// and without. Small pictures and a key frame every 30 frames, as cameras write.
class ReaderScrubs : public QuietFFmpeg, public testing::WithParamInterface<Fixture>
{};

namespace
{

// A scrub over a clip of f's frames and key frame spacing: around each key frame k, k - j and k
// for j = 1 to the spacing, then every frame from the last back to the first.
std::vector<int> scrubTargets(const Fixture& f)
{
    std::vector<int> targets;
    for (int k = f.gop; k < f.frames; k += f.gop)
    {
        targets.push_back(k);
        for (int j = 1; j <= f.gop; j++)
            targets.insert(targets.end(), {k - j, k});
        for (int j = 1; j <= f.gop; j++)
            targets.push_back(k - j);
        targets.push_back(k);
    }
    for (int k = f.frames - 1; k >= 0; k--)
        targets.push_back(k);
    return targets;
}

// Seeks by index to each target in turn: the next video frame read must show that number and
// carry that index.
void expectEverySeekLands(AudioVideoReader3& reader, const std::vector<int>& targets)
{
    AudioVideoFrame frame;
    int wrong = 0;
    std::string firstWrong;
    for (size_t s = 0; s < targets.size(); s++)
    {
        const int k = targets[s];
        const bool landed = reader.seekByIndex(k) && nextVideo(reader, frame);
        if (landed && barcodeOf(frame) == k && frame.frameIndex == k)
            continue;
        if (wrong++ < 8)
        {
            firstWrong += " [seek " + std::to_string(s) + " after " + (s ? std::to_string(targets[s - 1]) : "none") +
                          ": asked " + std::to_string(k) + ", got " +
                          (landed ? std::to_string(barcodeOf(frame)) + " index " + std::to_string(frame.frameIndex)
                                  : "nothing") +
                          "]";
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << targets.size() << " seeks:" << firstWrong;
}

} // namespace

TEST_P(ReaderScrubs, EverySeekLandsOnTheFrameAsked)
{
    const Fixture& f = GetParam();
    const std::string path = fixturePath(f);
    ASSERT_FALSE(path.empty());
    AudioVideoReader3 reader;
    ASSERT_TRUE(reader.open(path, f.audio[0] != '\0', -1, true, avp::PixelTypeBGR24));
    expectEverySeekLands(reader, scrubTargets(f));
}

// MPEG-TS from x264 with B-frames at every common rate (its seek searches the file by time, and
// where a search lands depends on the searches before it), then every other container.
INSTANTIATE_TEST_SUITE_P(
    Containers, ReaderScrubs,
    testing::Values(Fixture{"scrub-x264-f25-b3-aac.ts", 25, 1, 75, 30, 3, 0.0, "aac", 128, 32, true},
                    Fixture{"scrub-x264-f2997-b3-aac.ts", 30000, 1001, 75, 30, 3, 0.0, "aac", 128, 32, true},
                    Fixture{"scrub-x264-f30-b3-aac.ts", 30, 1, 75, 30, 3, 0.0, "aac", 128, 32, true},
                    Fixture{"scrub-x264-f50-b3-aac.ts", 50, 1, 75, 30, 3, 0.0, "aac", 128, 32, true},
                    Fixture{"scrub-x264-f5994-b3-aac.ts", 60000, 1001, 75, 30, 3, 0.0, "aac", 128, 32, true},
                    Fixture{"scrub-x264-f60-b3-aac.ts", 60, 1, 75, 30, 3, 0.0, "aac", 128, 32, true},
                    Fixture{"scrub-x264-f30-b0-none.ts", 30, 1, 75, 30, 0, 0.0, "", 128, 32, true},
                    Fixture{"scrub-x264-f2997-b3-aac.m2ts", 30000, 1001, 75, 30, 3, 0.0, "aac", 128, 32, true},
                    Fixture{"scrub-f5994-g30-b0-aac.m2ts", 60000, 1001, 75, 30, 0, 0.0, "aac", 128, 32},
                    Fixture{"scrub-f30-g30-b0-aac.mp4", 30, 1, 75, 30, 0, 0.0, "aac", 128, 32},
                    Fixture{"scrub-f2997-g30-b3-none.mp4", 30000, 1001, 75, 30, 3, 0.0, "", 128, 32},
                    Fixture{"scrub-f25-g30-b0-none.mkv", 25, 1, 75, 30, 0, 0.0, "", 128, 32},
                    Fixture{"scrub-f60-g30-b3-aac.mkv", 60, 1, 75, 30, 3, 0.0, "aac", 128, 32},
                    Fixture{"scrub-f30-g30-b0-aac.flv", 30, 1, 75, 30, 0, 0.0, "aac", 128, 32},
                    Fixture{"scrub-f2997-g30-b3-none.flv", 30000, 1001, 75, 30, 3, 0.0, "", 128, 32},
                    Fixture{"scrub-f25-g30-b0-aac.avi", 25, 1, 75, 30, 0, 0.0, "aac", 128, 32},
                    Fixture{"scrub-f30-g30-b3-none.avi", 30, 1, 75, 30, 3, 0.0, "", 128, 32}),
    caseNameOf);

// Broadcast and IPTV recordings, and recorders that start their clock high: the 33-bit clock of
// an MPEG-TS wraps inside the file, and FFmpeg unwraps it, so the frames before the wrap carry
// negative stamps. A file whose clock starts just below the wrap reads as starting before 0
// ("-output_ts_offset" moves the muxer's own start of 1.4 s; 2^33 ticks of 90 kHz are 95443.7 s).
// Negative stamps are stamps like any other: the frames read in order carry their indexes, and
// every seek by index, and by time in the older reader, lands on the frame asked.
TEST_F(QuietFFmpeg, ClocksThatWrapOrStartBeforeZeroSeekToEveryFrame)
{
    struct Case
    {
        Fixture clip;
        const char* remux;
        const char* name;
    };
    const Case cases[] = {
        {Fixture{"scrub-x264-f30-b3-aac.ts", 30, 1, 75, 30, 3, 0.0, "aac", 128, 32, true},
         "-c copy -output_ts_offset 95441.1", ".wrap-at-1s.ts"},
        {Fixture{"scrub-x264-f2997-b3-aac.ts", 30000, 1001, 75, 30, 3, 0.0, "aac", 128, 32, true},
         "-c copy -output_ts_offset 95440.3", ".wrap-at-2s.ts"},
        {Fixture{"scrub-x264-f30-b0-none.ts", 30, 1, 75, 30, 0, 0.0, "", 128, 32, true},
         "-c copy -output_ts_offset -4 -avoid_negative_ts disabled", ".before-zero.ts"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.clip.name) + c.name);
        const std::string source = fixturePath(c.clip);
        ASSERT_FALSE(source.empty());
        const std::string path = remuxed(source, c.name, c.remux);
        ASSERT_FALSE(path.empty()) << "the ffmpeg program could not make it";
        const bool withAudio = c.clip.audio[0] != '\0';

        AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(path, withAudio, -1, true, avp::PixelTypeBGR24));
        EXPECT_EQ(reader.getVideoNumFrames(), c.clip.frames);
        AudioVideoFrame frame;
        int k = 0;
        long long int first = 0;
        for (; nextVideo(reader, frame); k++)
        {
            ASSERT_LT(k, c.clip.frames);
            EXPECT_EQ(frame.frameIndex, k);
            EXPECT_EQ(barcodeOf(frame), k);
            if (k == 0)
                first = frame.timeStamp;
        }
        EXPECT_EQ(k, c.clip.frames);
        ASSERT_LT(first, -100000) << "the clip starts at 0 or later: not the case asked for";
        // A whole scrub on the first clip; on the others every frame from the last to the first.
        std::vector<int> targets = scrubTargets(c.clip);
        if (&c != &cases[0])
            targets.erase(targets.begin(), targets.end() - c.clip.frames);
        expectEverySeekLands(reader, targets);

        // The older reader, by time, to the stamps read in order.
        std::vector<long long int> stamps;
        ASSERT_TRUE(reader.seekByIndex(0));
        while (nextVideo(reader, frame))
            stamps.push_back(frame.timeStamp);
        ASSERT_EQ(static_cast<int>(stamps.size()), c.clip.frames);
        avp::AudioVideoReader older;
        ASSERT_TRUE(older.open(path, false, true, avp::PixelTypeBGR24));
        int wrong = 0;
        for (int target : {c.clip.frames - 1, 0, c.clip.frames / 2, 1, 40, 39, 10})
        {
            avp::PlainAudioVideoFrame plain;
            const bool landed = older.seek(stamps[target], 1) && older.read(plain) && plain.mediaType == 1;
            if (!landed || plain.timeStamp != stamps[target])
                wrong++;
        }
        EXPECT_EQ(wrong, 0) << "seeks by time of the older reader that missed";
    }
}

namespace
{

// Reads the AVI against the MP4 it was remuxed from: frame k is picture k, read in order and
// after a seek to index k (of the targets within the clip; -1 the last frame, -2 the one before),
// and it counts as many frames. Barcode clips also show their number.
void expectReadsAsItsMp4(const std::string& mp4, const std::string& avi, bool withAudio, bool barcodes,
                         std::vector<int> targets)
{
    std::vector<std::vector<unsigned char>> pictures;
    int mp4Count = 0;
    double mp4Rate = 0;
    {
        AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(mp4, false, -1, true, avp::PixelTypeBGR24));
        mp4Count = reader.getVideoNumFrames();
        mp4Rate = reader.getVideoFps();
        AudioVideoFrame frame;
        while (nextVideo(reader, frame))
            pictures.push_back(picturePixels(frame));
        ASSERT_EQ(static_cast<int>(pictures.size()), mp4Count);
    }
    const int frames = static_cast<int>(pictures.size());

    AudioVideoReader3 reader;
    ASSERT_TRUE(reader.open(avi, withAudio, -1, true, avp::PixelTypeBGR24));
    EXPECT_EQ(reader.getVideoNumFrames(), mp4Count);
    EXPECT_NEAR(reader.getVideoFps(), mp4Rate, 1e-6);
    AudioVideoFrame frame;
    int k = 0;
    for (; nextVideo(reader, frame); k++)
    {
        ASSERT_LT(k, frames);
        EXPECT_EQ(frame.frameIndex, k);
        if (barcodes)
        {
            EXPECT_EQ(barcodeOf(frame), k);
        }
        EXPECT_TRUE(picturePixels(frame) == pictures[k]) << "frame " << k;
    }
    EXPECT_EQ(k, frames);
    for (int target : targets)
    {
        if (target < 0)
            target += frames;
        if (target < 0 || target >= frames)
            continue;
        ASSERT_TRUE(reader.seekByIndex(target)) << "index " << target;
        ASSERT_TRUE(nextVideo(reader, frame)) << "index " << target;
        EXPECT_EQ(frame.frameIndex, target);
        EXPECT_TRUE(picturePixels(frame) == pictures[target]) << "index " << target;
    }
}

} // namespace

// A camera's MP4 remuxed into AVI ("ffmpeg -i cam.mp4 -c copy cam.avi") reads as the MP4 it came
// from, with and without sound and B-frames. AVI keeps only decoding stamps: with sound the remux
// moves the video by the sound's priming and writes its first frame at the first tick all the
// same, with B-frames the decoder hands out its frames in presentation order under decoding
// stamps, and after a seek to a later key frame FFmpeg can stamp the packets a tick off.
TEST_F(QuietFFmpeg, AnAviRemuxedFromMp4ReadsAsTheMp4)
{
    const Fixture cases[] = {
        {"avi-f30-g12-b0-aac.mp4", 30, 1, 40, 12, 0, 0.0, "aac"},
        {"avi-f30-g12-b2-aac.mp4", 30, 1, 40, 12, 2, 0.0, "aac"},
        {"avi-f2997-g12-b3-aac.mp4", 30000, 1001, 40, 12, 3, 0.0, "aac"},
        {"avi-f25-g12-b0-mp3.mp4", 25, 1, 40, 12, 0, 0.0, "mp3"},
        {"avi-f30-g12-b3-none.mp4", 30, 1, 40, 12, 3, 0.0, ""},
    };
    for (const Fixture& f : cases)
    {
        SCOPED_TRACE(f.name);
        std::string error;
        const std::string mp4 = testsupport::barcodeVideoFixture(TestDir, f.name, specOf(f), &error);
        ASSERT_FALSE(mp4.empty()) << error;
        const std::string avi = remuxed(mp4, ".avi");
        ASSERT_FALSE(avi.empty());
        expectReadsAsItsMp4(mp4, avi, f.audio[0] != '\0', true, {0, 1, 2, 11, 12, 13, 25, 38, -1, 3, 0});
    }
    // As cameras and the ffmpeg program encode (x264's own key frames and B-frames).
    const struct
    {
        const char* name;
        const char* source;
    } encoded[] = {
        {"avi-x264-r60-aac.mp4", "-f lavfi -i testsrc2=s=160x96:r=60:d=5 -f lavfi -i sine=d=5 -c:a aac"},
        {"avi-x264-r30-bf0-aac.mp4", "-f lavfi -i testsrc2=s=160x96:r=30:d=3 -f lavfi -i sine=d=3 -c:a aac -bf 0"},
    };
    for (const auto& e : encoded)
    {
        SCOPED_TRACE(e.name);
        const std::string mp4 = TestDir + "/" + e.name;
        const std::string partial = TestDir + "/partial-" + std::to_string(getpid()) + "-" + e.name;
        std::error_code ignored;
        if (!std::filesystem::exists(mp4, ignored))
        {
            std::filesystem::create_directories(TestDir, ignored);
            const std::string command = std::string("ffmpeg -v error -nostdin -y ") + e.source +
                                        " -c:v libx264 -pix_fmt yuv420p -shortest '" + partial + "'";
            ASSERT_EQ(std::system(command.c_str()), 0);
            std::filesystem::rename(partial, mp4, ignored);
        }
        const std::string avi = remuxed(mp4, ".avi");
        ASSERT_FALSE(avi.empty());
        expectReadsAsItsMp4(mp4, avi, true, false, {0, 1, 2, 29, 30, 31, 249, 250, 251, -2, -1, 0});
    }
}

TEST_F(QuietFFmpeg, SeekPastTheEndFailsAndTheReaderStaysUsable)
{
    const std::string path = fixturePath(Fixtures[0]);
    AudioVideoReader3 reader;
    ASSERT_TRUE(reader.open(path, true, -1, true, avp::PixelTypeBGR24));
    MessageCapture messages;
    EXPECT_FALSE(reader.seekByIndex(Fixtures[0].frames + 5));
    EXPECT_TRUE(messages.contains("Error in avp::AudioVideoReader3::Impl::seek, seeking in video "
                                  "stream failed, maybe cannot find target frame when file end "
                                  "met"))
        << messages.messages();
    AudioVideoFrame frame;
    EXPECT_FALSE(reader.read(frame)); // left at the end
    ASSERT_TRUE(reader.seekByIndex(7));
    ASSERT_TRUE(nextVideo(reader, frame));
    EXPECT_EQ(barcodeOf(frame), 7);

    // Targets before the first frame stand before the first frame.
    ASSERT_TRUE(reader.seekByIndex(-3));
    ASSERT_TRUE(nextVideo(reader, frame));
    EXPECT_EQ(barcodeOf(frame), 0);
}

// Times at the ends of 64 bits (a caller's arithmetic gone wrong, a crafted stamp) end the seek:
// before the first frame the reader stands at it, beyond the last the seek fails.
TEST_F(QuietFFmpeg, SeeksToTheEndsOf64BitsEnd)
{
    const std::string path = fixturePath(Fixtures[1]);
    AudioVideoReader3 reader;
    ASSERT_TRUE(reader.open(path, true, -1, true, avp::PixelTypeBGR24));
    AudioVideoFrame frame;
    MessageCapture messages;
    for (long long int time : {std::numeric_limits<long long int>::min(), -1000000000000000000LL})
    {
        ASSERT_TRUE(reader.seek(time, 1)) << time;
        ASSERT_TRUE(nextVideo(reader, frame)) << time;
        EXPECT_EQ(barcodeOf(frame), 0) << time;
    }
    ASSERT_TRUE(reader.seekByIndex(std::numeric_limits<int>::min()));
    ASSERT_TRUE(nextVideo(reader, frame));
    EXPECT_EQ(barcodeOf(frame), 0);
    EXPECT_EQ(messages.messages(), "");

    for (long long int time : {std::numeric_limits<long long int>::max(), 1000000000000000000LL})
    {
        messages.clear();
        EXPECT_FALSE(reader.seek(time, 1)) << time;
        EXPECT_TRUE(messages.contains("maybe cannot find target frame when file end met")) << messages.messages();
    }
    EXPECT_FALSE(reader.seekByIndex(std::numeric_limits<int>::max()));
    ASSERT_TRUE(reader.seekByIndex(7));
    ASSERT_TRUE(nextVideo(reader, frame));
    EXPECT_EQ(barcodeOf(frame), 7);
}

// Matroska does not count its frames: the reader counts those its stamps hold, whatever its header
// says; the estimate comes from the duration in its header, and a crafted duration that suggests
// more frames than an int counts is as good as unknown.
TEST_F(QuietFFmpeg, FrameCountEstimateFromTheDuration)
{
    TestVideoSpec spec;
    spec.frameCount = 40;
    spec.audioCodec = "";
    const std::string made = testsupport::barcodeVideoFixture(TestDir, "estimate-25.mkv", spec);
    ASSERT_FALSE(made.empty());
    std::vector<char> bytes;
    {
        std::ifstream in(made, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The segment's duration: element 0x4489, an 8-byte big-endian double of milliseconds.
    const std::string tag = "\x44\x89\x88";
    const auto at = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
    ASSERT_NE(at, bytes.end());
    const size_t value = static_cast<size_t>(at - bytes.begin()) + tag.size();

    const struct
    {
        double milliseconds;
        int estimate;
    } cases[] = {{1600, 40}, {80000, 2000}, {1e15, 0}, {-5, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.milliseconds);
        uint64_t bits = 0;
        std::memcpy(&bits, &c.milliseconds, sizeof(bits));
        for (int i = 0; i < 8; i++)
            bytes[value + i] = static_cast<char>(bits >> (56 - 8 * i));
        const std::string path = TestDir + "/estimate-patched.mkv";
        std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
        AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(path, false, -1, true, avp::PixelTypeBGR24));
        EXPECT_EQ(reader.getVideoNumFrames(), 40);
        EXPECT_EQ(reader.getVideoNumFramesEstimate(), c.estimate);
    }
}

TEST_F(QuietFFmpeg, SeekRefusals)
{
    const std::string path = fixturePath(Fixtures[0]);
    AudioVideoReader3 videoOnly;
    ASSERT_TRUE(videoOnly.open(path, false, -1, true, avp::PixelTypeBGR24));
    MessageCapture messages;
    EXPECT_FALSE(videoOnly.seek(0, 2));
    EXPECT_EQ(messages.messages(), "");
    EXPECT_FALSE(videoOnly.seek(0, 0));
    EXPECT_TRUE(messages.contains("failed to seek in audio stream, audio stream not opened"));

    AudioVideoReader3 audioOnly;
    ASSERT_TRUE(audioOnly.open(path, true, -1, false, -1));
    messages.clear();
    EXPECT_FALSE(audioOnly.seekByIndex(3));
    EXPECT_TRUE(messages.contains("Error in avp::AudioVideoReader3::Impl::seekByIndex, failed to "
                                  "seek in video stream, video stream not opened"));
    EXPECT_TRUE(audioOnly.seek(1000000, 0));
    AudioVideoFrame frame;
    ASSERT_TRUE(audioOnly.read(frame));
    EXPECT_EQ(frame.mediaType, 0);
    EXPECT_LE(frame.timeStamp, 1000000);
    EXPECT_GT(frame.timeStamp, 1000000 - 2 * 1024 * 1000000LL / 44100);

    AudioVideoReader3 closed;
    messages.clear();
    EXPECT_FALSE(closed.seek(0, 1));
    EXPECT_TRUE(messages.contains("failed to seek in video stream, video stream not opened"));
    EXPECT_FALSE(closed.seekByIndex(0));
    EXPECT_FALSE(closed.read(frame));
}

namespace
{

// The video stream of a file as the seek sees a reader, whose seeks of the input (to a point or
// back to the start) succeed a given number of times and then fail, as they do on a file that
// became unreadable or a demuxer that refuses a second search.
class FailingSeekHost : public avp::SeekHost
{
public:
    ~FailingSeekHost() override
    {
        av_packet_free(&packet_);
        video.close();
        avformat_close_input(&input_);
    }
    bool open(const std::string& path)
    {
        packet_ = av_packet_alloc();
        if (!packet_ || avformat_open_input(&input_, path.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(input_, nullptr) < 0)
            return false;
        videoIndex = av_find_best_stream(input_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        return videoIndex >= 0 && video.open(input_, videoIndex, avp::PixelTypeBGR24);
    }
    int readNext(avp::FrameStamp& stamp) override
    {
        for (;;)
        {
            if (readAhead.read(input_, packet_) < 0)
            {
                av_packet_unref(packet_); // asks for what the decoder still holds
                return video.skipFrame(packet_, stamp.value, stamp.known) ? 1 : avp::ReadEnded;
            }
            if (packet_->stream_index != videoIndex)
            {
                av_packet_unref(packet_);
                continue;
            }
            if (!seekReading.admit(packet_))
            {
                av_packet_unref(packet_);
                return seekReading.takeStop() ? avp::ReadStopped : avp::ReadEnded;
            }
            if (video.skipFrame(packet_, stamp.value, stamp.known))
                return 1;
        }
    }
    void flushDecoders() override { video.flush(); }
    AVFormatContext* input() override { return input_; }
    bool returnToStart(int streamIndex) override
    {
        if (!allowSeek())
            return false;
        readAhead.clear();
        const bool back = avp::seekToBeginning(input_, streamIndex);
        flushDecoders();
        return back;
    }
    bool seekInput(int streamIndex, int64_t target) override
    {
        return allowSeek() && avp::SeekHost::seekInput(streamIndex, target);
    }

    int videoIndex = -1;
    avp::VideoStreamReader video;
    int seeksAllowed = std::numeric_limits<int>::max();
    int seeksMade = 0;

private:
    bool allowSeek() { return seeksMade++ < seeksAllowed; }
    AVFormatContext* input_ = nullptr;
    AVPacket* packet_ = nullptr;
};

} // namespace

// A seek that lands says so, and one that did not land says so too: when seeking again to stand
// the reader before the frame it found fails (and does not land elsewhere), the seek fails with
// its message rather than report a landing. Whatever number of the input's seeks succeed, a seek
// that returns true has the frame asked for next.
TEST_F(QuietFFmpeg, ASeekThatDidNotLandSaysSo)
{
    av_log_set_level(AV_LOG_FATAL); // decoding from where a failed seek left the input
    const Fixture clips[] = {Fixtures[1], Fixture{"f25-g12-b3-aac.ts", 25, 1, 40, 12, 3, 0.0, "aac"}};
    for (const Fixture& f : clips)
    {
        SCOPED_TRACE(f.name);
        const std::string path = fixturePath(f);
        ASSERT_FALSE(path.empty());
        std::vector<long long int> stamps;
        {
            FailingSeekHost host;
            ASSERT_TRUE(host.open(path));
            avp::FrameStamp stamp;
            while (host.readNext(stamp) == 1)
            {
                ASSERT_TRUE(stamp.known);
                stamps.push_back(stamp.value);
            }
            std::sort(stamps.begin(), stamps.end());
            ASSERT_EQ(static_cast<int>(stamps.size()), f.frames);
        }
        const double fps = double(f.fpsNum) / f.fpsDen;
        for (int target : {0, 1, f.gop, f.gop + 5, f.frames - 1})
        {
            for (int allowed = 0; allowed <= 6; allowed++)
            {
                SCOPED_TRACE("frame " + std::to_string(target) + ", input seeks allowed " + std::to_string(allowed));
                FailingSeekHost host;
                ASSERT_TRUE(host.open(path));
                // Read a little first, as a reader stands anywhere when asked to seek.
                avp::FrameStamp stamp;
                for (int i = 0; i < 7; i++)
                    host.readNext(stamp);
                host.seeksAllowed = allowed;
                MessageCapture messages;
                const bool landed =
                    avp::seekVideo(host, host.videoIndex, fps, stamps[target], avp::Reader3SeekTexts);
                if (!landed)
                {
                    EXPECT_NE(messages.messages(), "") << "a failed seek says nothing";
                    continue;
                }
                ASSERT_EQ(host.readNext(stamp), 1) << "the seek said it landed";
                EXPECT_EQ(stamp.value, stamps[target]) << "the seek said it landed";
            }
        }
        // The case that was reported as landed: the frame at the start of the file is found
        // from there, and going back there again fails.
        FailingSeekHost host;
        ASSERT_TRUE(host.open(path));
        host.seeksAllowed = 1;
        MessageCapture messages;
        EXPECT_FALSE(avp::seekVideo(host, host.videoIndex, fps, stamps[0], avp::Reader3SeekTexts));
        EXPECT_EQ(host.seeksMade, 2);
        EXPECT_TRUE(messages.contains("Error in avp::AudioVideoReader3::Impl::seek, seeking in video stream failed"))
            << messages.messages();
    }
}

TEST_F(QuietFFmpeg, OpenRefusalsAndBrokenFiles)
{
    std::filesystem::create_directories(TestDir);
    const std::string good = fixturePath(Fixtures[0]);
    const std::string silent = fixturePath(Fixtures[6]);

    const std::string empty = TestDir + "/empty.mp4";
    std::ofstream(empty, std::ios::binary).close();
    const std::string garbage = TestDir + "/garbage.mp4";
    {
        std::mt19937 random(7);
        std::ofstream out(garbage, std::ios::binary);
        for (int i = 0; i < 20000; i++)
            out.put(static_cast<char>(random()));
    }
    // An mp4 cut in half has lost its index (Matroska and MPEG-TS halves are read below).
    std::vector<char> bytes;
    const std::string truncatedMp4 = TestDir + "/truncated.mp4";
    std::ofstream(truncatedMp4, std::ios::binary).write(bytes.data(), bytes.size() / 2);
    // Flip bytes in the middle of the coded pictures: decoding reports errors, nothing crashes.
    const std::string damaged = TestDir + "/damaged.mp4";
    {
        std::mt19937 random(11);
        std::vector<char> copy = bytes;
        for (size_t i = copy.size() / 4; i < copy.size() * 3 / 4; i += 97)
            copy[i] = static_cast<char>(random());
        std::ofstream(damaged, std::ios::binary).write(copy.data(), copy.size());
    }

    MessageCapture messages;
    AudioVideoReader3 reader;
    const std::string openOp = "Error in avp::AudioVideoReader3::Impl::open, ";
    EXPECT_FALSE(reader.open(good, false, -1, false, -1));
    EXPECT_TRUE(messages.contains(openOp + "at least audio or video should be opened"));

    messages.clear();
    EXPECT_FALSE(reader.open(silent, true, -1, true, avp::PixelTypeBGR24));
    EXPECT_TRUE(messages.contains(openOp + "could not find audio stream")) << messages.messages();
    // The older reader finds its streams through openCodecContext.
    messages.clear();
    avp::AudioVideoReader older;
    EXPECT_FALSE(older.open(silent, true, false, avp::PixelTypeBGR24));
    EXPECT_TRUE(messages.contains("Error in openCodecContext, could not find audio stream in input file '" + silent +
                                  "'"))
        << messages.messages();
    AudioVideoFrame frame;
    EXPECT_FALSE(reader.read(frame));

    for (const std::string& path : {empty, garbage, TestDir + "/missing.mp4", truncatedMp4})
    {
        messages.clear();
        EXPECT_FALSE(reader.open(path, false, -1, true, avp::PixelTypeBGR24)) << path;
        EXPECT_TRUE(messages.contains(openOp)) << path << ": " << messages.messages();
        EXPECT_FALSE(reader.read(frame));
    }

    messages.clear();
    if (reader.open(damaged, true, -1, true, avp::PixelTypeBGR24)) // refusing at open is as good
    {
        int count = 0;
        while (reader.read(frame) && count < 10000)
            count++;
        EXPECT_LT(count, 10000);
        EXPECT_FALSE(reader.read(frame));
    }
}

TEST_F(QuietFFmpeg, HalfAFileReadsAsAnInOrderPrefix)
{
    for (const Fixture& f : {Fixtures[5], Fixtures[7]}) // Matroska, MPEG-TS
    {
        std::vector<char> bytes;
        {
            std::ifstream in(fixturePath(f), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        ASSERT_FALSE(bytes.empty()) << f.name;
        const std::string half = TestDir + "/half-" + f.name;
        std::ofstream(half, std::ios::binary).write(bytes.data(), bytes.size() / 2);

        AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(half, false, -1, true, avp::PixelTypeBGR24)) << f.name;
        AudioVideoFrame frame;
        std::vector<int> codes, indexes;
        while (nextVideo(reader, frame) && codes.size() < 1000)
        {
            codes.push_back(barcodeOf(frame));
            indexes.push_back(frame.frameIndex);
        }
        EXPECT_FALSE(reader.read(frame));
        EXPECT_GE(codes.size(), size_t(f.frames / 4)) << f.name;
        EXPECT_LT(codes.size(), size_t(f.frames)) << f.name;
        for (size_t i = 0; i + 1 < codes.size(); i++)
        {
            EXPECT_EQ(codes[i], int(i)) << f.name;
            EXPECT_EQ(indexes[i], int(i)) << f.name;
        }
        // The last picture may be the one cut in two (damaged), or one whose B-frames, shown
        // before it but stored after it, were cut off.
        const size_t last = codes.size() - 1;
        if (codes[last] != -1)
        {
            EXPECT_GE(codes[last], int(last)) << f.name;
            EXPECT_EQ(indexes[last], codes[last]) << f.name;
        }
    }
}

TEST_F(QuietFFmpeg, UnknownDecoderFormatIsRefusedAtOpen)
{
    // Zeroing the body of the sequence parameter set stored with the mp4's H.264 stream leaves
    // the decoder's pixel format unknown; the conversion to BGR must refuse it, not abort.
    std::vector<char> bytes;
    {
        std::ifstream in(fixturePath(Fixtures[0]), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string tag = "avcC";
    const auto at = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
    ASSERT_NE(at, bytes.end());
    const size_t sps = static_cast<size_t>(at - bytes.begin()) + 4 + 8;
    const size_t spsLength =
        (static_cast<unsigned char>(bytes[sps - 2]) << 8) | static_cast<unsigned char>(bytes[sps - 1]);
    ASSERT_LT(sps + spsLength, bytes.size());
    std::fill(bytes.begin() + sps + 1, bytes.begin() + sps + spsLength, 0);
    const std::string path = TestDir + "/no-parameter-set.mp4";
    std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());

    MessageCapture messages;
    AudioVideoReader3 reader;
    EXPECT_FALSE(reader.open(path, true, -1, true, avp::PixelTypeBGR24));
    EXPECT_TRUE(messages.contains("Error in avp::VideoStreamReader::open, could not allocate scale context"))
        << messages.messages();
    AudioVideoFrame frame;
    EXPECT_FALSE(reader.read(frame));
    // Keeping the decoder's format opens; every picture then fails to decode or mismatches.
    if (reader.open(path, true, -1, true, -1))
    {
        int count = 0;
        while (reader.read(frame) && count < 10000)
            count++;
        EXPECT_LT(count, 10000);
    }

    avp::AudioVideoReader older;
    messages.clear();
    EXPECT_FALSE(older.open(path, false, true, avp::PixelTypeBGR24));
    EXPECT_TRUE(messages.contains("Could not allocate scale context")) << messages.messages();
}

TEST(DecodedFrameChecks, ReportAFormatChangeInTheHelpersWords)
{
    AVFrame* frame = av_frame_alloc();
    ASSERT_NE(frame, nullptr);
    frame->width = 160;
    frame->height = 96;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->sample_rate = 44100;
    av_channel_layout_default(&frame->ch_layout, 2);

    MessageCapture messages;
    EXPECT_TRUE(avp::checkVideoFrameFormat(frame, 160, 96, AV_PIX_FMT_YUV420P));
    EXPECT_EQ(messages.messages(), "");
    EXPECT_FALSE(avp::checkVideoFrameFormat(frame, 160, 90, AV_PIX_FMT_YUV420P));
    EXPECT_EQ(messages.messages(),
              "Error in decodeVideoPacket, Width, height and pixel format have to be constant, "
              "but the width, height or pixel format of the input video changed:\nold: width = "
              "160, height = 90, format = yuv420p\nnew: width = 160, height = 96, format = "
              "yuv420p\n");

    frame->format = AV_SAMPLE_FMT_FLTP;
    messages.clear();
    EXPECT_TRUE(avp::checkAudioFrameFormat(frame, 44100, AV_SAMPLE_FMT_FLTP, 2, false));
    EXPECT_EQ(messages.messages(), "");
    const std::string rest =
        " Sample rate, sample format and number of channels have to be Constant in the whole "
        "media file:\nold sample rate = 48000, sample format = fltp, number of channels = "
        "2\n,new sample rate = 44100, sample format = fltp, number of channels = 2\n";
    EXPECT_FALSE(avp::checkAudioFrameFormat(frame, 48000, AV_SAMPLE_FMT_FLTP, 2, false));
    EXPECT_EQ(messages.messages(), "Error in decodeAudioPacket," + rest);
    messages.clear();
    // The older reader's contiguous-buffer decoding has two blanks after the comma.
    EXPECT_FALSE(avp::checkAudioFrameFormat(frame, 48000, AV_SAMPLE_FMT_FLTP, 2, true));
    EXPECT_EQ(messages.messages(), "Error in decodeAudioPacket, " + rest);

    messages.clear();
    avp::reportDecodeError(0, AVERROR_INVALIDDATA);
    avp::reportDecodeError(1, AVERROR_EOF);
    EXPECT_EQ(messages.messages(),
              "Error in decodeAudioPacket when decoding audio frame (Invalid data found when "
              "processing input)\nError in decodeVideoPacket when decoding video frame (End of "
              "file)\n");
    av_frame_free(&frame);
}

TEST_F(QuietFFmpeg, ForcedInputFormat)
{
    const std::string path = fixturePath(Fixtures[0]);
    MessageCapture messages;
    AudioVideoReader3 reader;
    ASSERT_TRUE(reader.open(path, false, -1, true, avp::PixelTypeBGR24, "mp4"));
    EXPECT_EQ(messages.messages(), "Info in avp::AudioVideoReader3::Impl::open, input format mp4 "
                                   "found, used to open file " +
                                       path + "\n");
    messages.clear();
    ASSERT_TRUE(reader.open(path, false, -1, true, avp::PixelTypeBGR24, "no-such-format"));
    EXPECT_EQ(messages.messages(), ""); // unknown names let FFmpeg detect the format

    avp::AudioVideoReader older;
    ASSERT_TRUE(older.open(path, true, false, avp::PixelTypeBGR24, "mp4"));
    EXPECT_EQ(messages.messages(), "Input format mp4 found, used to open file " + path + "\n");
}

TEST_F(QuietFFmpeg, OutputFormatsOfTheStreamReaders)
{
    const std::string path = fixturePath(Fixtures[0]);
    struct Case
    {
        int requested;
        int delivered;
        int planes;
    } cases[] = {
        {avp::PixelTypeYUV420P, avp::PixelTypeYUV420P, 3},
        {avp::PixelTypeNV12, avp::PixelTypeNV12, 2},
        {avp::PixelTypeBGR0, avp::PixelTypeBGR0, 1},
        {AV_PIX_FMT_RGB24, avp::PixelTypeYUV420P, 3}, // unsupported request: decoder's format
        {-1, avp::PixelTypeYUV420P, 3},
    };
    for (const Case& c : cases)
    {
        AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(path, false, -1, true, c.requested)) << c.requested;
        EXPECT_EQ(reader.getVideoPixelType(), c.delivered);
        AudioVideoFrame frame;
        for (int i = 0; i < 3; i++)
        {
            ASSERT_TRUE(nextVideo(reader, frame));
            EXPECT_EQ(frame.pixelType, c.delivered);
            EXPECT_FALSE(frame.sdata); // a view over the reader's memory
            for (int p = 0; p < 4; p++)
                EXPECT_EQ(frame.data[p] != nullptr, p < c.planes) << c.requested << " " << p;
            EXPECT_EQ(barcodeOf(frame), i);
        }
    }

    struct AudioCase
    {
        int requested;
        int delivered;
    } audioCases[] = {
        {-1, AV_SAMPLE_FMT_FLTP},
        {10, AV_SAMPLE_FMT_FLTP},
        {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16},
        {AV_SAMPLE_FMT_DBLP, AV_SAMPLE_FMT_DBLP},
    };
    for (const AudioCase& c : audioCases)
    {
        AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(path, true, c.requested, false, -1));
        EXPECT_EQ(reader.getAudioSampleType(), c.delivered);
        EXPECT_EQ(reader.getAudioNumSamples(), 1024);
        AudioVideoFrame frame;
        float peak = 0;
        while (reader.read(frame))
        {
            ASSERT_EQ(frame.sampleType, c.delivered);
            const bool planar = c.delivered >= AV_SAMPLE_FMT_U8P;
            EXPECT_EQ(frame.data[1] != nullptr, planar);
            // The clicks reach about 0.8 of full scale.
            for (int i = 0; i < frame.numSamples; i++)
            {
                float v = 0;
                if (c.delivered == AV_SAMPLE_FMT_FLTP)
                    v = reinterpret_cast<const float*>(frame.data[1])[i];
                else if (c.delivered == AV_SAMPLE_FMT_S16)
                    v = reinterpret_cast<const int16_t*>(frame.data[0])[2 * i + 1] / 32768.0f;
                else
                    v = static_cast<float>(reinterpret_cast<const double*>(frame.data[1])[i]);
                peak = std::max(peak, std::abs(v));
            }
        }
        EXPECT_GT(peak, 0.5f) << c.requested;
    }
}

TEST_F(QuietFFmpeg, ReadIntoCallerFramesLosesNoSound)
{
    for (const Fixture& f : {Fixtures[1], Fixtures[2], Fixtures[4]})
    {
        SCOPED_TRACE(f.name);
        const std::string path = fixturePath(f);
        long long viewSamples = 0;
        {
            AudioVideoReader3 reader;
            ASSERT_TRUE(reader.open(path, true, AV_SAMPLE_FMT_S16, false, -1));
            AudioVideoFrame frame;
            while (reader.read(frame))
                viewSamples += frame.numSamples;
        }

        AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(path, true, AV_SAMPLE_FMT_S16, true, avp::PixelTypeBGR24));
        AudioVideoFrame audio, video;
        ASSERT_TRUE(audio.create(reader.getAudioSampleType(), reader.getAudioNumChannels(),
                                 reader.getAudioChannelLayout(), std::max(1, reader.getAudioNumSamples())));
        ASSERT_TRUE(
            video.create(reader.getVideoPixelType(), reader.getVideoWidth(), reader.getVideoHeight()));
        unsigned char* videoBlock = video.data[0];
        int mediaType = -1, videoFrames = 0;
        long long samples = 0;
        while (reader.read(audio, video, mediaType))
        {
            if (mediaType == 1)
            {
                EXPECT_EQ(barcodeOf(video), videoFrames);
                EXPECT_EQ(video.frameIndex, videoFrames);
                EXPECT_EQ(video.data[0], videoBlock); // decoded straight into the caller's frame
                videoFrames++;
            }
            else
            {
                ASSERT_EQ(mediaType, 0);
                samples += audio.numSamples;
            }
        }
        EXPECT_EQ(videoFrames, f.frames);
        EXPECT_EQ(samples, viewSamples);
    }
}

TEST_F(QuietFFmpeg, ReadIntoAFrameOfAnotherFormatIsRefused)
{
    const std::string path = fixturePath(Fixtures[0]);
    AudioVideoReader3 reader;
    ASSERT_TRUE(reader.open(path, false, -1, true, avp::PixelTypeBGR24));
    AudioVideoFrame audio, video;
    ASSERT_TRUE(video.create(avp::PixelTypeBGR24, 80, 48));
    MessageCapture messages;
    int mediaType = -1;
    EXPECT_FALSE(reader.read(audio, video, mediaType));
    EXPECT_TRUE(messages.contains("Error in avp::VideoStreamReader::readTo, buffer not satisfied"));
}

TEST_F(QuietFFmpeg, DecoderThreadsKeepOrderAndStamps)
{
    const Fixture& f = Fixtures[3]; // B-frames: reordering inside the decoder
    const std::string path = fixturePath(f);
    AudioVideoReader3 reader;
    ASSERT_TRUE(reader.open(path, true, -1, true, avp::PixelTypeBGR24, "", {{"threads", "0"}}));
    AudioVideoFrame frame;
    int count = 0;
    while (nextVideo(reader, frame))
    {
        EXPECT_EQ(barcodeOf(frame), count);
        EXPECT_EQ(frame.frameIndex, count);
        count++;
    }
    EXPECT_EQ(count, f.frames);
    ASSERT_TRUE(reader.seekByIndex(f.gop - 1));
    ASSERT_TRUE(nextVideo(reader, frame));
    EXPECT_EQ(barcodeOf(frame), f.gop - 1);
}

TEST_F(QuietFFmpeg, CopiesShareOneInputAndCloseEndsIt)
{
    const std::string path = fixturePath(Fixtures[0]);
    AudioVideoReader3 reader;
    ASSERT_TRUE(reader.open(path, false, -1, true, avp::PixelTypeBGR24));
    AudioVideoReader3 copy = reader;
    AudioVideoFrame frame;
    ASSERT_TRUE(nextVideo(reader, frame));
    EXPECT_EQ(barcodeOf(frame), 0);
    ASSERT_TRUE(nextVideo(copy, frame));
    EXPECT_EQ(barcodeOf(frame), 1);
    copy.close();
    EXPECT_FALSE(reader.read(frame));
    EXPECT_EQ(reader.getVideoWidth(), 0);
    ASSERT_TRUE(reader.open(path, false, -1, true, avp::PixelTypeBGR24)); // reopens
    EXPECT_TRUE(nextVideo(reader, frame));
}

TEST_F(QuietFFmpeg, OlderReaderDeliversSoundInTheDecodersFormat)
{
    const std::string path = fixturePath(Fixtures[0]);
    avp::AudioVideoReader reader;
    MessageCapture messages;
    EXPECT_FALSE(reader.open(path, false, false, avp::PixelTypeBGR24));
    EXPECT_FALSE(reader.open(path, false, true, avp::PixelTypeYUV420P));
    EXPECT_EQ(messages.messages(), ""); // refused without a message
    avp::PlainAudioVideoFrame frame;
    EXPECT_FALSE(reader.read(frame));
    EXPECT_EQ(reader.getAudioSampleRate(), 0);

    ASSERT_TRUE(reader.open(path, true, false, avp::PixelTypeBGR24));
    EXPECT_EQ(reader.getAudioSampleRate(), 44100);
    long long samples = 0;
    int frames = 0;
    float peak = 0;
    while (reader.read(frame))
    {
        ASSERT_EQ(frame.mediaType, 0);
        EXPECT_EQ(frame.sampleType, AV_SAMPLE_FMT_FLTP);
        EXPECT_EQ(frame.numChannels, 2);
        EXPECT_EQ(frame.pixelType, -1);
        EXPECT_EQ(frame.frameIndex, frames);
        // Planar: the second channel starts one line size after the first.
        const float* right = reinterpret_cast<const float*>(frame.data + frame.step);
        for (int i = 0; i < frame.numSamples; i++)
            peak = std::max(peak, std::abs(right[i]));
        samples += frame.numSamples;
        frames++;
    }
    EXPECT_GT(peak, 0.5f);
    EXPECT_GE(samples, 44100LL * 40 / 25 - 1024);

    // Seek to 1 s: the next sound frame holds that time.
    ASSERT_TRUE(reader.seek(1000000, 0));
    ASSERT_TRUE(reader.read(frame));
    EXPECT_LE(frame.timeStamp, 1000000);
    EXPECT_GT(frame.timeStamp, 1000000 - 2 * 1024 * 1000000LL / 44100);
    messages.clear();
    EXPECT_FALSE(reader.seek(0, 1));
    EXPECT_EQ(messages.messages(), "Error in seeking in video stream, video stream not opened\n");

    // Video through the older reader, converted to BGR24 in its own buffer.
    ASSERT_TRUE(reader.open(path, false, true, avp::PixelTypeBGR24));
    for (int i = 0; i < 5; i++)
    {
        ASSERT_TRUE(reader.read(frame));
        ASSERT_EQ(frame.mediaType, 1);
        EXPECT_EQ(testsupport::readBarcode(frame.data, frame.step, frame.width, frame.height, 3), i);
        EXPECT_EQ(frame.frameIndex, i);
    }
    ASSERT_TRUE(reader.seek(12 * 40000 + 499, 1));
    ASSERT_TRUE(reader.read(frame));
    EXPECT_EQ(testsupport::readBarcode(frame.data, frame.step, frame.width, frame.height, 3), 12);

    messages.clear();
    EXPECT_FALSE(reader.open(TestDir + "/missing.mp4", true, false, avp::PixelTypeBGR24));
    EXPECT_TRUE(messages.contains("Could not open source file")) << messages.messages();
}

// Phones and action cameras stamp frames unevenly: FFmpeg then guesses the real base rate as the
// time base's own rate (90000), far above the average rate the frames come at.
TEST_F(QuietFFmpeg, JitteredStampsReadAtTheAverageRate)
{
    TestVideoSpec spec;
    spec.fpsNum = 30;
    spec.frameCount = 300;
    spec.gop = 30;
    spec.audioCodec = "";
    spec.timeScale = 90000;
    spec.jitter = 0.3;
    spec.jitterSeed = 7;
    std::string error;
    const std::string path = testsupport::barcodeVideoFixture(TestDir, "f30-jitter30-s7.mp4", spec, &error);
    ASSERT_FALSE(path.empty()) << error;

    {
        AVFormatContext* input = nullptr;
        ASSERT_EQ(avformat_open_input(&input, path.c_str(), nullptr, nullptr), 0);
        ASSERT_GE(avformat_find_stream_info(input, nullptr), 0);
        const AVStream* stream = input->streams[0];
        EXPECT_GT(av_q2d(stream->r_frame_rate), 1000.0) << "the fixture no longer shows the fault";
        EXPECT_NEAR(avp::frameRateOf(stream), 30.0, 0.3);
        avformat_close_input(&input);
    }

    AudioVideoReader3 reader;
    ASSERT_TRUE(reader.open(path, false, -1, true, avp::PixelTypeBGR24));
    EXPECT_NEAR(reader.getVideoFps(), 30.0, 0.3);
    AudioVideoFrame frame;
    std::vector<int> indexes, barcodes;
    while (nextVideo(reader, frame))
    {
        indexes.push_back(frame.frameIndex);
        barcodes.push_back(barcodeOf(frame));
    }
    ASSERT_EQ(indexes.size(), 300u);
    for (int k = 0; k < 300; k++)
    {
        EXPECT_EQ(indexes[k], k);
        EXPECT_EQ(barcodes[k], k);
    }
    for (int k : {0, 1, 29, 30, 31, 150, 151, 298, 299, 7})
    {
        ASSERT_TRUE(reader.seekByIndex(k)) << k;
        ASSERT_TRUE(nextVideo(reader, frame)) << k;
        EXPECT_EQ(barcodeOf(frame), k);
        EXPECT_EQ(frame.frameIndex, k);
    }
}

// Phone footage: frames stamped up to 12 ms off their places, the first as much as any, reading
// at an average rate near 29.9. Frames count at the standard rate from the grid the stamps
// scatter around: every frame gets its own index, and a seek by index delivers that frame, never
// a neighbour (counted from the first frame's own stamp at the average rate, about one in ten
// came out one off).
TEST_F(QuietFFmpeg, PhoneStampedFramesKeepTheirOwnIndexes)
{
    TestVideoSpec spec;
    spec.fpsNum = 30000;
    spec.fpsDen = 1001;
    spec.frameCount = 240;
    spec.gop = 30;
    spec.audioCodec = "";
    spec.startOffset = 0.5;
    std::string error;
    const std::string path =
        testsupport::phoneStampedVideoFixture(TestDir, "160x96-240f-start500ms.mp4", spec, &error);
    ASSERT_FALSE(path.empty()) << error;
    const testsupport::ProbedStream* probed = nullptr;
    const std::vector<testsupport::ProbedStream> streams = testsupport::probeStreams(path);
    probed = testsupport::findStream(streams, "video");
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->get("r_frame_rate"), "90000/1") << "the fixture no longer shows the fault";
    EXPECT_NE(probed->get("avg_frame_rate"), "30000/1001") << "the fixture no longer shows the fault";

    AudioVideoReader3 reader;
    ASSERT_TRUE(reader.open(path, false, -1, true, avp::PixelTypeBGR24));
    EXPECT_DOUBLE_EQ(reader.getVideoFps(), 30000 / 1001.0);
    AudioVideoFrame frame;
    int n = 0, misplaced = 0;
    while (nextVideo(reader, frame))
    {
        EXPECT_EQ(barcodeOf(frame), n);
        misplaced += frame.frameIndex != n;
        EXPECT_EQ(frame.frameIndex, n) << "time stamp " << frame.timeStamp;
        n++;
    }
    EXPECT_EQ(n, spec.frameCount);
    EXPECT_EQ(misplaced, 0);
    misplaced = 0;
    for (int k = 0; k < spec.frameCount; k += 7)
    {
        ASSERT_TRUE(reader.seekByIndex(k)) << k;
        ASSERT_TRUE(nextVideo(reader, frame)) << k;
        misplaced += barcodeOf(frame) != k;
        EXPECT_EQ(barcodeOf(frame), k);
        EXPECT_EQ(frame.frameIndex, k);
    }
    EXPECT_EQ(misplaced, 0);
}

// A crafted or damaged stream can stamp a frame far beyond any index an int counts (1.8e11 frames
// in), or so far from the stream's start that the difference leaves 64 bits: its index is
// unknown, as for a frame without a stamp, and its time stamp is kept where microseconds hold it.
TEST(StreamStamps, IndexesBeyondAnIntAreUnknown)
{
    AVFormatContext* context = avformat_alloc_context();
    ASSERT_TRUE(context);
    AVStream* stream = avformat_new_stream(context, nullptr);
    ASSERT_TRUE(stream);
    stream->time_base = AVRational{1, 90000};
    AVFrame* frame = av_frame_alloc();
    ASSERT_TRUE(frame);
    const struct
    {
        const char* what;
        int64_t start, stamp;
        long long int timeStamp;
        int frameIndex;
    } cases[] = {
        {"an ordinary frame", 0, 3003 * 25, 834167, 25},
        {"1.8e11 frames in", 0, 540000000000000LL, 6000000000000000LL, -1},
        {"1.8e11 frames before the start", 540000000000000LL, 0, 0, -1},
        {"beyond 64 bits from the start", -9200000000000000000LL, 9000000000000000LL, 100000000000000000LL, -1},
        {"beyond 64 bits of microseconds", 0, 9000000000000000000LL, -1, -1},
        {"no stamp", 0, AV_NOPTS_VALUE, -1, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        stream->start_time = c.start;
        frame->best_effort_timestamp = c.stamp;
        long long int timeStamp = 7;
        int frameIndex = 7;
        avp::stampOf(frame, stream, 30000 / 1001.0, timeStamp, frameIndex);
        EXPECT_EQ(timeStamp, c.timeStamp);
        EXPECT_EQ(frameIndex, c.frameIndex);
    }
    av_frame_free(&frame);
    avformat_free_context(context);
}

// A container's frame count beyond an int (a crafted index) is unknown, like a missing one.
TEST(StreamStamps, FrameCountsBeyondAnIntAreUnknown)
{
    AVFormatContext* context = avformat_alloc_context();
    ASSERT_TRUE(context);
    AVStream* stream = avformat_new_stream(context, nullptr);
    ASSERT_TRUE(stream);
    const struct
    {
        int64_t nbFrames;
        int frameCount;
    } cases[] = {{40, 40}, {0, 0}, {-3, 0}, {2147483647, 2147483647}, {2147483648LL, 0}, {3000000000LL, 0},
                 {std::numeric_limits<int64_t>::max(), 0}};
    for (const auto& c : cases)
    {
        stream->nb_frames = c.nbFrames;
        EXPECT_EQ(avp::frameCountOf(stream), c.frameCount) << c.nbFrames;
    }
    avformat_free_context(context);
}

TEST_F(QuietFFmpeg, MidStreamSizeChangeIsReportedOncePerRun)
{
    // Two MPEG-TS files of different picture sizes, one after the other, as a camera that
    // changed its mode mid-recording writes them.
    TestVideoSpec first, second;
    first.frameCount = 15;
    first.audioCodec = "";
    second = first;
    second.frameCount = 25;
    second.width = 128;
    const std::string a = testsupport::barcodeVideoFixture(TestDir, "size-160x96-15.ts", first);
    const std::string b = testsupport::barcodeVideoFixture(TestDir, "size-128x96-25.ts", second);
    ASSERT_FALSE(a.empty() || b.empty());
    const std::string joined = TestDir + "/size-change.ts";
    {
        std::ofstream out(joined, std::ios::binary);
        for (const std::string& part : {a, b})
        {
            std::ifstream in(part, std::ios::binary);
            out << in.rdbuf();
        }
    }

    MessageCapture messages;
    AudioVideoReader3 reader;
    ASSERT_TRUE(reader.open(joined, false, -1, true, avp::PixelTypeBGR24));
    AudioVideoFrame frame;
    int count = 0;
    while (nextVideo(reader, frame))
    {
        EXPECT_EQ(barcodeOf(frame), count);
        count++;
    }
    reader.close();
    EXPECT_EQ(count, 15);
    const std::string& text = messages.messages();
    EXPECT_EQ(text,
              "Error in decodeVideoPacket, Width, height and pixel format have to be constant, but the "
              "width, height or pixel format of the input video changed:\nold: width = 160, height = 96, "
              "format = yuv420p\nnew: width = 128, height = 96, format = yuv420p\n25 video frames of the "
              "new format skipped\n");
}

// Phone footage made as phones stamp it (every stamp but the first moved by up to 12 ms), some of
// it from a camera that lost one frame: the reader takes the rate and the grid from every frame's
// stamp. It reads at the standard rate the footage was shot at, not the one nearest its average
// (a 30 fps clip whose average reads 29.98 was read at 29.97, and from about 15 s on its frames
// took a neighbour's index); every frame keeps its own index, also after a lost frame, whose index
// stays empty (a frame lost in the first two seconds moved the whole camera by one); and a seek by
// index delivers that frame. Matroska and FLV keep no index of stamps: their packets are read
// through once, and the reader goes back to the start (FLV's seek refused to: its files opened
// and gave no frame).
TEST_F(QuietFFmpeg, PhoneFootageIndexesEveryFrameFromAllItsStamps)
{
    const struct
    {
        int fpsNum, fpsDen, frames, lost;
        const char* container;
    } cases[] = {
        {30, 1, 300, -1, "mp4"},   {30, 1, 300, 5, "mp4"},         {30, 1, 300, 20, "mp4"},
        {30, 1, 300, 150, "mp4"},  {30000, 1001, 300, 20, "mp4"}, {25, 1, 250, 20, "mp4"},
        {24, 1, 240, 150, "mp4"},  {30, 1, 300, 20, "mkv"},          {30, 1, 300, 20, "flv"},
    };
    for (const auto& c : cases)
    {
        const double rate = double(c.fpsNum) / c.fpsDen;
        SCOPED_TRACE(testing::Message() << rate << " fps, frame " << c.lost << " lost, " << c.container);
        TestVideoSpec spec;
        spec.width = 160;
        spec.height = 120;
        spec.fpsNum = c.fpsNum;
        spec.fpsDen = c.fpsDen;
        spec.frameCount = c.frames;
        spec.gop = 30;
        spec.audioCodec = "";
        std::string error;
        std::string path = testsupport::phoneStampedVideoFixture(
            TestDir,
            "160x120-f" + std::to_string(c.fpsNum) + "-" + std::to_string(c.fpsDen) + "-" +
                std::to_string(c.frames) + "f.mp4",
            spec, &error, c.lost);
        ASSERT_FALSE(path.empty()) << error;
        if (std::string(c.container) != "mp4")
        {
            path = remuxed(path, std::string(".") + c.container);
            ASSERT_FALSE(path.empty());
        }

        AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(path, false, -1, true, avp::PixelTypeBGR24));
        EXPECT_DOUBLE_EQ(reader.getVideoFps(), rate);
        AudioVideoFrame frame;
        int n = 0, misplaced = 0;
        long long int firstStamp = -1;
        while (nextVideo(reader, frame))
        {
            if (n == 0)
                firstStamp = frame.timeStamp;
            const int source = c.lost >= 0 && n >= c.lost ? n + 1 : n;
            EXPECT_EQ(barcodeOf(frame), source) << "the fixture no longer holds the frames it was made from";
            misplaced += frame.frameIndex != source;
            n++;
        }
        EXPECT_EQ(n, c.lost >= 0 ? c.frames - 1 : c.frames);
        EXPECT_EQ(misplaced, 0);
        if (std::string(c.container) != "flv") // no edit list: B-frame video starts late
        {
            EXPECT_EQ(firstStamp, 0);
        }

        misplaced = 0;
        for (int k = 1; k < c.frames; k += 7)
        {
            if (k == c.lost)
                continue;
            ASSERT_TRUE(reader.seekByIndex(k)) << k;
            ASSERT_TRUE(nextVideo(reader, frame)) << k;
            misplaced += barcodeOf(frame) != k || frame.frameIndex != k;
        }
        EXPECT_EQ(misplaced, 0);
    }
}

namespace
{

} // namespace

// A seek in an MPEG-TS file whose last 90 % are random bytes: every attempt of the seek found no
// picture before the end, and each went back a little further and read the rest again, with
// FFmpeg's search by time through the damage at every attempt: 94 to 142 times the file per seek.
// An attempt now stops where an earlier one landed, and the next one goes straight before that
// place. (What is left is mostly FFmpeg's own search, a few times the file per seek.)
TEST_F(QuietFFmpeg, ASeekInADamagedFileReadsItAFewTimesAtMost)
{
    TestVideoSpec spec;
    spec.width = 640;
    spec.height = 480;
    spec.fpsNum = 30;
    spec.frameCount = 300;
    spec.gop = 30;
    std::string error;
    const std::string path = testsupport::barcodeVideoFixture(TestDir, "640x480-f30-300f.ts", spec, &error);
    ASSERT_FALSE(path.empty()) << error;
    std::vector<char> bytes(std::filesystem::file_size(path));
    {
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())));
    }
    std::mt19937 random(5);
    for (size_t k = bytes.size() / 10; k < bytes.size(); k++)
        bytes[k] = static_cast<char>(random());
    const std::string damaged = TestDir + "/damaged-10-100-640x480-f30-300f.ts";
    {
        std::ofstream out(damaged, std::ios::binary);
        ASSERT_TRUE(out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())));
    }

    AudioVideoReader3 reader;
    ASSERT_TRUE(reader.open(damaged, true, -1, true, avp::PixelTypeBGR24));
    for (int target : {150, 250, 50})
    {
        const long long before = bytesReadByProcess();
        ASSERT_GE(before, 0);
        EXPECT_FALSE(reader.seek(target * 1000000LL / 30, 1)) << target;
        const double passes = double(bytesReadByProcess() - before) / bytes.size();
        EXPECT_LT(passes, 40) << "frame " << target;
    }
    // The undamaged start is still there.
    AudioVideoFrame frame;
    ASSERT_TRUE(reader.seekByIndex(2));
    ASSERT_TRUE(nextVideo(reader, frame));
    EXPECT_EQ(barcodeOf(frame), 2);
}

// A camera file cut short (copied to 40 % of its bytes), its index in front: the index still
// lists all 300 frames. The reader counts the frames whose data the file holds, every one of which
// it reads (it counted 300, and a render of its range ran into the cut).
TEST_F(QuietFFmpeg, AFileCutShortCountsTheFramesItHolds)
{
    TestVideoSpec spec;
    spec.width = 160;
    spec.height = 120;
    spec.fpsNum = 30;
    spec.frameCount = 300;
    spec.gop = 30;
    std::string error;
    const std::string whole = testsupport::barcodeVideoFixture(TestDir, "160x120-f30-300f.mp4", spec, &error);
    ASSERT_FALSE(whole.empty()) << error;
    const std::string faststart = TestDir + "/faststart-160x120-f30-300f.mp4";
    ASSERT_EQ(std::system(("ffmpeg -v error -nostdin -y -i '" + whole + "' -c copy -movflags +faststart '" +
                           faststart + "'")
                              .c_str()),
              0);
    const std::string cut = TestDir + "/cut40-160x120-f30-300f.mp4";
    std::filesystem::copy_file(faststart, cut, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(cut, std::filesystem::file_size(faststart) * 4 / 10);

    for (const std::string& path : {faststart, cut})
    {
        SCOPED_TRACE(path);
        AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(path, true, -1, true, avp::PixelTypeBGR24));
        const int counted = reader.getVideoNumFrames();
        AudioVideoFrame frame;
        int read = 0;
        while (nextVideo(reader, frame))
            EXPECT_EQ(barcodeOf(frame), read++);
        EXPECT_EQ(counted, read);
        if (path == faststart)
        {
            EXPECT_EQ(read, 300);
            continue;
        }
        EXPECT_GT(read, 20);
        EXPECT_LT(read, 150);
        ASSERT_TRUE(reader.seekByIndex(read - 1));
        ASSERT_TRUE(nextVideo(reader, frame));
        EXPECT_EQ(barcodeOf(frame), read - 1);
        MessageCapture messages;
        EXPECT_FALSE(reader.seekByIndex(read + 20));
    }
}
