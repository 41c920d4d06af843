// The stamps of a video read once a run and kept, what they tell of files whose container
// miscounts its frames (an AVI cut short or without its index), and seeks in streams whose decoder
// returns broken pictures from a start between key frames (HEVC in MPEG-TS).

#include "AudioVideoReader.h"
#include "MessageCapture.h"
#include "ReaderTestUtil.h"
#include "StreamReader.h"
#include "TestVideo.h"
#include "VideoStamps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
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

namespace fs = std::filesystem;

const std::string TestDir = SPH_TEST_TMP "/stamps";

// A numbered 30 fps H.264 clip of the size and frame count (no sound), made once.
std::string numberedClip(int width, int height, int frames, int bFrames = 0)
{
    TestVideoSpec spec;
    spec.width = width;
    spec.height = height;
    spec.fpsNum = 30;
    spec.frameCount = frames;
    spec.gop = 30;
    spec.bFrames = bFrames;
    spec.audioCodec = "";
    std::string error;
    const std::string name = std::to_string(width) + "x" + std::to_string(height) + "-f30-" +
                             std::to_string(frames) + "f-b" + std::to_string(bFrames) + ".mp4";
    const std::string path = testsupport::barcodeVideoFixture(TestDir, name, spec, &error);
    EXPECT_FALSE(path.empty()) << error;
    return path;
}

// The file made by the ffmpeg program from the source with the arguments (between input and
// output), made once; empty on failure.
std::string made(const std::string& source, const std::string& arguments, const std::string& name)
{
    const std::string target = TestDir + "/" + name;
    std::error_code ignored;
    if (source.empty() || fs::exists(target, ignored))
        return source.empty() ? std::string() : target;
    const std::string partial = TestDir + "/partial-" + std::to_string(getpid()) + "-" + name;
    std::error_code renamed;
    if (std::system(("ffmpeg -v error -nostdin -y -i '" + source + "' " + arguments + " '" + partial + "'").c_str()) !=
            0 ||
        (fs::rename(partial, target, renamed), renamed))
    {
        fs::remove(partial, ignored);
        return std::string();
    }
    return target;
}

// A copy of the file with its first bytes only, or with its AVI index chunk renamed into junk.
std::string changedCopy(const std::string& source, const std::string& name, double keptShare, bool dropIndex)
{
    std::ifstream in(source, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty())
        return std::string();
    bytes.resize(static_cast<size_t>(bytes.size() * keptShare));
    if (dropIndex)
    {
        const size_t at = bytes.rfind("idx1");
        if (at == std::string::npos)
            return std::string();
        bytes.replace(at, 4, "JUNK");
    }
    const std::string target = TestDir + "/" + name;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out ? target : std::string();
}

// Opens the numbered 30 fps clip: it reads at 30 fps on a grid.
void openAt30OnAGrid(AudioVideoReader3& reader, const std::string& path)
{
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(reader.open(path, false, -1, true, avp::PixelTypeBGR24));
    EXPECT_EQ(reader.getVideoFps(), 30);
    long long int origin = 0;
    EXPECT_TRUE(reader.getVideoFrameGrid(origin));
}

class VideoStampsTest : public testing::Test
{
protected:
    void SetUp() override { av_log_set_level(AV_LOG_FATAL); }
    void TearDown() override { av_log_set_level(AV_LOG_ERROR); }
};

} // namespace

// An AVI that lost its end (a camera that lost power writes no index) or its index: FFmpeg's probe
// indexed the first 41 frames, and the reader counted those. It counts the frames the file holds
// from their stamps and reads every one, and the import's check names the cut file as cut short,
// with the 300 frames it was meant to hold (its header, remuxed from MP4 by the ffmpeg program,
// counts 600 ticks, every other one an empty place holder).
TEST_F(VideoStampsTest, AnAviCutShortOrWithoutItsIndexCountsTheFramesItHolds)
{
    const std::string whole = made(numberedClip(160, 120, 300), "-c copy", "160x120-f30-300f.avi");
    ASSERT_FALSE(whole.empty());
    const struct
    {
        const char* name;
        double kept;
        bool dropIndex;
        bool cut;
    } cases[] = {
        {"whole.avi", 1.0, false, false},
        {"no-index.avi", 1.0, true, false},
        {"cut40.avi", 0.4, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = changedCopy(whole, c.name, c.kept, c.dropIndex);
        AudioVideoReader3 reader;
        ASSERT_NO_FATAL_FAILURE(openAt30OnAGrid(reader, path));
        const int counted = reader.getVideoNumFrames();
        AudioVideoFrame frame;
        int read = 0, misread = 0;
        while (nextVideo(reader, frame))
        {
            misread += barcodeOf(frame) != read || frame.frameIndex != read;
            read++;
        }
        EXPECT_EQ(misread, 0);
        EXPECT_EQ(counted, read);
        if (c.cut)
        {
            EXPECT_GT(read, 100);
            EXPECT_LT(read, 150);
        }
        else
        {
            EXPECT_EQ(read, 300);
        }
        ASSERT_TRUE(reader.seekByIndex(read - 1));
        ASSERT_TRUE(nextVideo(reader, frame));
        EXPECT_EQ(barcodeOf(frame), read - 1);

        // What the import asks of the file.
        AVFormatContext* input = nullptr;
        ASSERT_GE(avformat_open_input(&input, path.c_str(), nullptr, nullptr), 0);
        ASSERT_GE(avformat_find_stream_info(input, nullptr), 0);
        const int stream = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        bool cutShort = false;
        int listed = 0;
        const int held = avp::framesHeldByIndex(input, input->streams[stream], &cutShort, &listed);
        EXPECT_EQ(cutShort, c.cut);
        if (c.cut)
        {
            EXPECT_EQ(held, read);
            EXPECT_EQ(listed, 300);
        }
        avformat_close_input(&input);
    }
}

// A numbered 30 fps HEVC MPEG-TS clip (key frames 250 apart, open GOP, as x265 makes them): a
// seek landed between key frames, the decoder made pictures of references it never read, and the
// seek took them (62 of 63 seeks landed on another frame, every one after the first returned
// the same picture). Each seek now delivers the whole picture of its own frame, as a straight
// decode gives it; so does the same stream remuxed into MP4 and Matroska.
TEST_F(VideoStampsTest, SeeksInHevcDeliverTheWholeFrameAskedFor)
{
    const std::string ts = made(numberedClip(320, 240, 300, 2),
                                "-c:v libx265 -preset ultrafast -x265-params log-level=error", "hevc-320x240-300f.ts");
    ASSERT_FALSE(ts.empty());
    for (const std::string& path : {ts, made(ts, "-c copy", "hevc-320x240-300f.mp4"),
                                    made(ts, "-c copy", "hevc-320x240-300f.mkv")})
    {
        SCOPED_TRACE(path);
        AudioVideoReader3 reader;
        ASSERT_NO_FATAL_FAILURE(openAt30OnAGrid(reader, path));
        std::vector<std::vector<unsigned char>> pictures;
        AudioVideoFrame frame;
        while (nextVideo(reader, frame))
        {
            ASSERT_EQ(barcodeOf(frame), static_cast<int>(pictures.size())) << "the clip no longer holds its frames";
            ASSERT_EQ(frame.frameIndex, static_cast<int>(pictures.size()));
            pictures.push_back(picturePixels(frame));
        }
        ASSERT_EQ(pictures.size(), 300u);
        EXPECT_EQ(reader.getVideoNumFrames(), 300);
        for (int target : {0, 1, 2, 29, 30, 31, 100, 249, 250, 251, 299, 100, 2})
        {
            SCOPED_TRACE(target);
            ASSERT_TRUE(reader.seekByIndex(target));
            ASSERT_TRUE(nextVideo(reader, frame));
            EXPECT_EQ(frame.frameIndex, target);
            EXPECT_EQ(barcodeOf(frame), target);
            EXPECT_TRUE(picturePixels(frame) == pictures[target]) << "not the picture a straight decode gives";
        }
    }
}

// The stamps of a file other than MP4 or MOV are read at most once a run while it stays the same:
// a later open reads what an open read before the stamp pass (each open read the whole file
// again). The window's pass tells its progress and can be cancelled; a changed file is read again.
TEST_F(VideoStampsTest, StampsAreReadOnceARunWhileTheFileStaysTheSame)
{
    const std::string source = made(numberedClip(160, 120, 1800), "-c copy", "160x120-f30-1800f.ts");
    ASSERT_FALSE(source.empty());
    // A copy of its own, so that no other test has read it.
    const std::string path = TestDir + "/once-" + std::to_string(getpid()) + ".ts";
    fs::copy_file(source, path, fs::copy_options::overwrite_existing);
    const long long size = static_cast<long long>(fs::file_size(path));
    EXPECT_FALSE(avp::videoStampsKnown(path));

    // Cancelled: nothing kept.
    std::vector<double> told;
    EXPECT_FALSE(avp::readVideoStamps(path, [&](double fraction) {
        told.push_back(fraction);
        return false;
    }));
    EXPECT_EQ(told.size(), 1u);
    EXPECT_FALSE(avp::videoStampsKnown(path));

    // Several at once: one reads, the others wait for it.
    told.clear();
    const long long before = bytesReadByProcess();
    std::vector<std::thread> threads;
    std::atomic<int> succeeded{0};
    std::mutex telling;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            if (avp::readVideoStamps(path, [&](double fraction) {
                    std::lock_guard<std::mutex> lock(telling);
                    told.push_back(fraction);
                    return true;
                }))
                succeeded++;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(succeeded, 4);
    const double passes = double(bytesReadByProcess() - before) / size;
    EXPECT_LT(passes, 1.5);
    EXPECT_TRUE(avp::videoStampsKnown(path));
    // FFmpeg's "file:" protocol names the same file: its stamps are the ones kept.
    EXPECT_TRUE(avp::videoStampsKnown("file:" + path));
    ASSERT_FALSE(told.empty());
    for (size_t i = 1; i < told.size(); i++)
        EXPECT_GE(told[i], told[i - 1]);
    EXPECT_EQ(told.back(), 1.0);

    // Opens find them kept.
    for (int open = 0; open < 3; open++)
    {
        const long long start = bytesReadByProcess();
        AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(path, false, -1, true, avp::PixelTypeBGR24));
        EXPECT_LT(double(bytesReadByProcess() - start) / size, 0.5) << "open " << open;
        EXPECT_EQ(reader.getVideoNumFrames(), 1800);
    }

    // Changed: read again, and what is kept is the new file's.
    fs::resize_file(path, static_cast<uintmax_t>(size / 2));
    EXPECT_FALSE(avp::videoStampsKnown(path));
    AudioVideoReader3 reader;
    ASSERT_TRUE(reader.open(path, false, -1, true, avp::PixelTypeBGR24));
    EXPECT_LT(reader.getVideoNumFrames(), 1000);
    EXPECT_TRUE(avp::videoStampsKnown(path));
    fs::remove(path);
    EXPECT_FALSE(avp::videoStampsKnown(path));
    EXPECT_FALSE(avp::readVideoStamps(path, nullptr));
}

// A damaged MP4 of 8 KB whose index lists 16.7 million samples beyond its end (found by fuzzing):
// the reader sorted and fitted the stamps of all of them, seconds where FFmpeg reads the file in
// a fraction of one. The stamps of an index are those of the frames whose data the file holds.
TEST_F(VideoStampsTest, AnIndexGivesTheStampsOfTheFramesTheFileHolds)
{
    const std::string path = SPH_AVP_TEST_DATA "/crafted-videos/slow-open-1.mp4";
    AVFormatContext* input = nullptr;
    ASSERT_GE(avformat_open_input(&input, path.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(input, nullptr), 0);
    const int stream = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(stream, 0);
    EXPECT_GT(avformat_index_get_entries_count(input->streams[stream]), 16000000);
    avp::VideoStamps stamps;
    ASSERT_TRUE(avp::indexedVideoStamps(input, stream, stamps));
    EXPECT_LE(stamps.stamps.size(), 8u);
    avformat_close_input(&input);
}

// Where each seek by index lands in the numbered HEVC MPEG-TS clip: the frame shown, its index and
// whether it is the picture a straight decode gives. Run with --gtest_also_run_disabled_tests.
TEST_F(VideoStampsTest, DISABLED_HevcSeekMeasurements)
{
    const std::string path = made(numberedClip(320, 240, 300, 2),
                                  "-c:v libx265 -preset ultrafast -x265-params log-level=error", "hevc-320x240-300f.ts");
    ASSERT_FALSE(path.empty());
    AudioVideoReader3 reader;
    ASSERT_TRUE(reader.open(path, false, -1, true, avp::PixelTypeBGR24));
    std::vector<std::vector<unsigned char>> pictures;
    AudioVideoFrame frame;
    while (nextVideo(reader, frame))
        pictures.push_back(picturePixels(frame));
    std::printf("rate %.3f, %d frames counted, %zu read\n%8s %8s %8s %8s\n", reader.getVideoFps(),
                reader.getVideoNumFrames(), pictures.size(), "target", "shows", "index", "whole");
    for (int target : {0, 1, 2, 29, 30, 31, 100, 299})
    {
        const bool sought = reader.seekByIndex(target) && nextVideo(reader, frame);
        std::printf("%8d %8d %8d %8s\n", target, sought ? barcodeOf(frame) : -1, sought ? frame.frameIndex : -1,
                    sought && size_t(target) < pictures.size() && picturePixels(frame) == pictures[target] ? "yes"
                                                                                                          : "no");
    }
}

namespace
{

// A numbered clip at the rate, with sound of the codec ("" none), encoded by the ffmpeg program
// with the video arguments into the container of the name's extension; made once.
std::string encodedClip(int fpsNum, int fpsDen, int frames, const std::string& audio, const std::string& arguments,
                        const std::string& name)
{
    TestVideoSpec spec;
    spec.fpsNum = fpsNum;
    spec.fpsDen = fpsDen;
    spec.frameCount = frames;
    spec.gop = 30;
    spec.audioCodec = audio.empty() ? "" : "pcm_s16le";
    std::string error;
    const std::string source = testsupport::barcodeVideoFixture(
        TestDir, "source-" + std::to_string(fpsNum) + "-" + std::to_string(fpsDen) + "-" + std::to_string(frames) +
                     (audio.empty() ? "" : "-pcm") + ".mov",
        spec, &error);
    EXPECT_FALSE(source.empty()) << error;
    return made(source, arguments + (audio.empty() ? "" : " -c:a " + audio), name);
}

// Numbered clips whose key frames are shown after frames that follow them in the file, as AVI
// (which keeps decoding stamps only) holds them, with the same streams in other containers and
// without B-frames beside them; targets: the frames to seek (empty: every frame counted).
struct SoughtClip
{
    std::string path;
    std::vector<int> targets;
    bool threaded = false; // also read by two decoder threads (frames come out later)
};

std::vector<SoughtClip> clipsShowingKeyFramesLate()
{
    // As Xvid-style tools write MPEG-4 part 2: a key frame every second, two B-frames.
    const std::string mpeg4 = "-c:v mpeg4 -q:v 2 -bf 2 -g 30";
    const std::string clip = encodedClip(30000, 1001, 63, "", mpeg4, "mpeg4-f2997-b2-63f.avi");
    const std::string hevc = made(numberedClip(320, 240, 300, 2),
                                  "-c:v libx265 -preset ultrafast -x265-params log-level=error", "hevc-320x240-300f.ts");
    return {
        {clip, {}, true},
        {encodedClip(25, 1, 63, "libmp3lame", mpeg4, "mpeg4-f25-b2-mp3-63f.avi"), {}},
        // A camera that lost power: the file ends within a B-frame.
        {changedCopy(clip, "mpeg4-f2997-b2-63f-cut80.avi", 0.8, false), {}},
        {encodedClip(30000, 1001, 63, "", "-c:v mpeg4 -q:v 2 -bf 0 -g 30", "mpeg4-f2997-b0-63f.avi"), {}},
        {encodedClip(30000, 1001, 63, "", mpeg4, "mpeg4-f2997-b2-63f.mp4"), {}},
        {encodedClip(30000, 1001, 63, "", mpeg4, "mpeg4-f2997-b2-63f.mkv"), {}},
        {encodedClip(30000, 1001, 63, "", "-c:v mpeg2video -q:v 2 -bf 2 -g 30", "mpeg2-f2997-b2-63f.avi"), {}},
        // x265's open GOP: the key frame at 250 is shown after the RASL frames that follow it.
        {made(hevc, "-c copy", "hevc-320x240-300f.avi"), {0, 1, 2, 248, 249, 250, 251, 252, 253, 298, 299, 250}, true},
        // The same stream remuxed from MP4: its units keep the length prefixes MP4 gave them.
        {made(made(hevc, "-c copy", "hevc-320x240-300f.mp4"), "-c copy", "hevc-320x240-300f-from-mp4.avi"),
         {0, 1, 2, 248, 249, 250, 251, 252, 253, 298, 299, 250}},
    };
}

} // namespace

// MPEG-4 part 2 with B-frames in AVI (as Xvid-style tools write it; also with MP3 sound at 25 fps,
// and cut short): after a seek the frames were numbered from the key frame's decoding stamp, and
// the two B-frames that follow a key frame in the file are shown before it, so 34 of 63 seeks
// showed the frame two after their own and the seeks to the last two frames gave nothing (also
// MPEG-2, and HEVC after the open-GOP key frame at 250). Every frame counted is read in order
// with its own number and sought by its index, also by several decoder threads (as the players
// read); the same streams in MP4 and Matroska, and AVI without B-frames, stay as they were.
TEST_F(VideoStampsTest, KeyFramesShownAfterTheFramesFollowingThemSeekByIndex)
{
    for (const SoughtClip& clip : clipsShowingKeyFramesLate())
    {
        ASSERT_FALSE(clip.path.empty());
        for (const char* threads : {"1", "2"})
        {
            if (threads[0] != '1' && !clip.threaded)
                continue;
            SCOPED_TRACE(clip.path + ", decoder threads " + threads);
            AudioVideoReader3 reader;
            ASSERT_TRUE(reader.open(clip.path, false, -1, true, avp::PixelTypeBGR24, std::string(),
                                    {{"threads", threads}}));
            const int counted = reader.getVideoNumFrames();
            ASSERT_GT(counted, 50);
            std::vector<std::vector<unsigned char>> pictures;
            AudioVideoFrame frame;
            for (int k = 0; k < counted && nextVideo(reader, frame); k++)
            {
                ASSERT_EQ(barcodeOf(frame), k) << "the clip no longer holds its frames";
                EXPECT_EQ(frame.frameIndex, k);
                pictures.push_back(picturePixels(frame));
            }
            ASSERT_EQ(static_cast<int>(pictures.size()), counted);
            std::vector<int> targets = clip.targets;
            for (int k = 0; clip.targets.empty() && k < counted; k++)
                targets.push_back(k);
            int elsewhere = 0;
            for (int target : targets)
            {
                const bool sought = reader.seekByIndex(target) && nextVideo(reader, frame);
                const bool right = sought && barcodeOf(frame) == target && frame.frameIndex == target &&
                                   picturePixels(frame) == pictures[target];
                EXPECT_TRUE(right) << "index " << target << " shows " << (sought ? barcodeOf(frame) : -1)
                                   << ", numbered " << (sought ? frame.frameIndex : -1);
                elsewhere += !right;
            }
            EXPECT_EQ(elsewhere, 0) << "of " << targets.size() << " seeks";
        }
    }
}

// Where each seek by index lands in the clips above: frames counted and read, frames read in order
// under another number, and seeks that show another frame than their own (or none), with the
// targets and what they showed. Run with --gtest_also_run_disabled_tests.
TEST_F(VideoStampsTest, DISABLED_KeyFramesShownLateSeekMeasurements)
{
    std::printf("%-30s %6s %6s %7s %6s %9s  %s\n", "clip", "count", "read", "misnum", "seeks", "elsewhere",
                "target->shown");
    for (const SoughtClip& clip : clipsShowingKeyFramesLate())
    {
        ASSERT_FALSE(clip.path.empty());
        AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(clip.path, false, -1, true, avp::PixelTypeBGR24));
        AudioVideoFrame frame;
        int read = 0, misnumbered = 0;
        while (nextVideo(reader, frame))
        {
            misnumbered += barcodeOf(frame) != read || frame.frameIndex != read;
            read++;
        }
        std::vector<int> targets = clip.targets;
        for (int k = 0; clip.targets.empty() && k < read; k++)
            targets.push_back(k);
        int elsewhere = 0;
        std::string landings;
        for (int target : targets)
        {
            const bool sought = reader.seekByIndex(target) && nextVideo(reader, frame);
            if (!sought || barcodeOf(frame) != target || frame.frameIndex != target)
            {
                elsewhere++;
                landings += " " + std::to_string(target) + "->" + (sought ? std::to_string(barcodeOf(frame)) : "none");
            }
        }
        std::printf("%-30s %6d %6d %7d %6zu %9d %s\n", fs::path(clip.path).filename().c_str(),
                    reader.getVideoNumFrames(), read, misnumbered, targets.size(), elsewhere, landings.c_str());
    }
}

namespace
{

uint32_t bigEndian32(const std::string& bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
}

void putBigEndian32(std::string& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        bytes[at + i] = char(value >> (24 - 8 * i));
}

struct Edit
{
    int fromMs, toMs; // of the media
};

// A copy of an MP4 or MOV of one video track, written by the ffmpeg program, whose edit list
// shows its media over the edits, one after the other, as phones and QuickTime-style editors trim
// and cut: the frames outside the edits stay in the file, flagged to be discarded (those before
// an edit still decode its first frame). The media time the ffmpeg program wrote (B-frames' delay)
// is kept. Empty when the file holds no single edit of version 0 or its index lies before its
// frames (the edit list would move them).
std::string trimmedCopy(const std::string& source, const std::string& name, const std::vector<Edit>& edits)
{
    const std::string target = TestDir + "/" + name;
    std::error_code ignored;
    if (fs::exists(target, ignored))
        return target;
    std::ifstream in(source, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t moov = bytes.find("moov");
    const size_t mvhd = bytes.find("mvhd", moov);
    const size_t mdhd = bytes.find("mdhd", moov);
    const size_t edts = bytes.find("edts", moov);
    const size_t elst = bytes.find("elst", moov);
    const size_t trak = bytes.rfind("trak", edts);
    const size_t mdat = bytes.find("mdat");
    if (moov == std::string::npos || mvhd == std::string::npos || mdhd == std::string::npos ||
        edts == std::string::npos || elst == std::string::npos || trak == std::string::npos ||
        trak < moov || mdat > moov || elst + 24 > bytes.size() || bytes[mvhd + 4] != 0 || bytes[mdhd + 4] != 0 ||
        bytes[elst + 4] != 0 || bigEndian32(bytes, elst + 8) != 1)
        return std::string();
    // Version 0 boxes: the time scale follows the creation and modification times.
    const uint64_t movieScale = bigEndian32(bytes, mvhd + 16);
    const uint64_t mediaScale = bigEndian32(bytes, mdhd + 16);
    const uint32_t mediaTime = bigEndian32(bytes, elst + 16);
    std::string entries(12 * edits.size(), '\0');
    for (size_t e = 0; e < edits.size(); e++)
    {
        putBigEndian32(entries, 12 * e, uint32_t(uint64_t(edits[e].toMs - edits[e].fromMs) * movieScale / 1000));
        putBigEndian32(entries, 12 * e + 4, uint32_t(mediaTime + uint64_t(edits[e].fromMs) * mediaScale / 1000));
        putBigEndian32(entries, 12 * e + 8, 0x10000); // rate 1
    }
    putBigEndian32(bytes, elst + 8, uint32_t(edits.size()));
    bytes.replace(elst + 12, 12, entries);
    // The boxes holding the edit list grow with it (each box's size comes 4 bytes before its type).
    const uint32_t growth = uint32_t(entries.size() - 12);
    for (size_t box : {moov, trak, edts, elst})
        putBigEndian32(bytes, box - 4, bigEndian32(bytes, box - 4) + growth);
    const std::string partial = TestDir + "/partial-" + std::to_string(getpid()) + "-" + name;
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            return std::string();
    }
    std::error_code renamed;
    fs::rename(partial, target, renamed);
    if (renamed)
    {
        fs::remove(partial, ignored);
        return std::string();
    }
    return target;
}

// A numbered 30 fps clip of 90 frames trimmed by an edit list, and the numbers of the frames it
// shows in order: those whose time lies from an edit's start to before its end.
struct TrimmedClip
{
    std::string path;
    std::vector<int> numbers;
};

// The numbered clip in x264 and HEVC, with and without B-frames, in MP4 and MOV, trimmed by the
// edit lists wanted (by the source's name, the list's place among them).
std::vector<TrimmedClip> trimmedClips(const std::vector<std::vector<Edit>>& editLists,
                                      const std::function<bool(const std::string&, size_t)>& wanted)
{
    const std::string x264 = numberedClip(160, 120, 90, 2);
    const std::string hevc = "-c:v libx265 -preset ultrafast -x265-params log-level=error";
    const struct
    {
        std::string source;
        const char* name;
    } sources[] = {
        {x264, "x264-b2"},
        {made(x264, hevc, "hevc-160x120-90f.mp4"), "hevc"},
        {made(x264, "-c copy", "160x120-f30-90f-b2.mov"), "x264-b2-mov"},
        {made(x264, hevc, "hevc-160x120-90f.mov"), "hevc-mov"},
        {numberedClip(160, 120, 90), "x264-b0"},
        {made(x264, hevc + ":bframes=0", "hevc-b0-160x120-90f.mp4"), "hevc-b0"},
        // Deeper reordering: three B-frames, some referenced by others.
        {made(x264, "-c:v libx264 -bf 3 -b_strategy 2 -b-pyramid normal -g 30", "x264-b3-160x120-90f.mp4"),
         "x264-b3"},
        {made(x264, "-c:v libx265 -preset medium -x265-params log-level=error", "hevc-medium-160x120-90f.mp4"),
         "hevc-medium"},
    };
    std::vector<TrimmedClip> clips;
    for (const auto& source : sources)
    {
        const std::string extension = fs::path(source.source).extension().string();
        for (size_t e = 0; e < editLists.size(); e++)
        {
            if (!wanted(source.name, e))
                continue;
            std::string name = std::string("trimmed-") + source.name;
            TrimmedClip clip;
            for (const Edit& edit : editLists[e])
            {
                name += (&edit == &editLists[e].front() ? "-" : "+") + std::to_string(edit.fromMs) + "-" +
                        std::to_string(edit.toMs);
                // Frame k lies at k / 30 s.
                for (int k = (edit.fromMs * 30 + 999) / 1000; k < (edit.toMs * 30 + 999) / 1000; k++)
                    clip.numbers.push_back(k);
            }
            if (editLists[e].empty())
            {
                name += "-no-edit-list";
                for (int k = 0; k < 90; k++)
                    clip.numbers.push_back(k);
            }
            if (!source.source.empty())
                clip.path = editLists[e].empty() ? made(source.source, "-c copy -use_editlist 0", name + extension)
                                                 : trimmedCopy(source.source, name + extension, editLists[e]);
            clips.push_back(clip);
        }
    }
    return clips;
}

// Edits that end before the last frames (between frames, and on one), that start late (on a key
// frame, and between key frames), or both; the whole clip as it was, and without an edit list
// (none: the first frame shown after B-frames' delay); two edits that cut the middle out.
const std::vector<std::vector<Edit>> TrimmingEdits = {
    {{0, 2890}}, {{500, 2890}}, {{0, 2500}}, {{0, 2450}}, {{1000, 3000}}, {{0, 3000}}, {}, {{0, 1000}, {2000, 3000}}};

// What a reader makes of a clip: frames counted, the last index read, frames read under another
// number than their place among those shown, and seeks by index that show another frame.
struct TrimmedReadOut
{
    int counted = 0, read = 0, lastIndex = -1, misnumbered = 0, seeksElsewhere = 0;
    std::string landings; // target->number of the frame shown, of the seeks elsewhere
};

TrimmedReadOut readTrimmed(const TrimmedClip& clip)
{
    TrimmedReadOut out;
    AudioVideoReader3 reader;
    if (!reader.open(clip.path, false, -1, true, avp::PixelTypeBGR24))
        return out;
    out.counted = reader.getVideoNumFrames();
    AudioVideoFrame frame;
    while (nextVideo(reader, frame))
    {
        out.misnumbered += out.read >= static_cast<int>(clip.numbers.size()) ||
                           barcodeOf(frame) != clip.numbers[out.read] || frame.frameIndex != out.read;
        out.lastIndex = frame.frameIndex;
        out.read++;
    }
    for (int target = 0; target < std::max(out.counted, out.read); target++)
    {
        const bool sought = reader.seekByIndex(target) && nextVideo(reader, frame);
        if (!sought || target >= static_cast<int>(clip.numbers.size()) || barcodeOf(frame) != clip.numbers[target] ||
            frame.frameIndex != target)
        {
            out.seeksElsewhere++;
            out.landings += " " + std::to_string(target) + "->" +
                            (sought ? std::to_string(barcodeOf(frame)) : "none");
        }
    }
    return out;
}

} // namespace

// B-frame MP4s and MOVs trimmed by an edit list that ends before the file's last frames (as phones
// and QuickTime-style editors trim; the frames after the edit stay in the file, flagged to be
// discarded): the index's decoding stamps of the discarded frames, which with B-frames stand for
// the presentations of frames shown, were left out, and the count ran a frame or two past the last
// frame shown (88 for 87 at 2.89 s, 89 with three B-frames), the seeks to the last frame or two
// showing the next one or none. Every frame shown is read in order under its own index, the count
// is the last index + 1, and a seek by index delivers the frame; also for edits that start late,
// without B-frames, untrimmed, and a clip whose middle two edits cut out.
TEST_F(VideoStampsTest, TrimmedClipsCountToTheirLastFrameShown)
{
    // Each edit in x264 and HEVC MP4, the first two in the other sources. Several edits are read
    // as before: right in x264, not in HEVC (seeks into the first edit land on its first frame).
    const auto wanted = [](const std::string& source, size_t edit) {
        if (TrimmingEdits[edit].size() > 1)
            return source == "x264-b2" || source == "x264-b0";
        return source == "x264-b2" || source == "hevc" || edit < 2;
    };
    for (const TrimmedClip& clip : trimmedClips(TrimmingEdits, wanted))
    {
        ASSERT_FALSE(clip.path.empty());
        SCOPED_TRACE(fs::path(clip.path).filename().string());
        const TrimmedReadOut out = readTrimmed(clip);
        EXPECT_EQ(out.read, static_cast<int>(clip.numbers.size()));
        EXPECT_EQ(out.misnumbered, 0);
        EXPECT_EQ(out.lastIndex, static_cast<int>(clip.numbers.size()) - 1);
        EXPECT_EQ(out.counted, out.lastIndex + 1);
        EXPECT_EQ(out.seeksElsewhere, 0) << out.landings;
    }
}

// The figures of the trimmed clips above, and of more edits: frames counted, read and shown, the
// last index read, frames read under another number and seeks that show another frame
// (target->number of the frame shown). Run with --gtest_also_run_disabled_tests.
TEST_F(VideoStampsTest, DISABLED_TrimmedClipMeasurements)
{
    std::printf("%-40s %6s %6s %6s %5s %7s %9s  %s\n", "clip", "count", "read", "shown", "last", "misnum",
                "elsewhere", "target->shown");
    std::vector<std::vector<Edit>> edits = TrimmingEdits;
    edits.insert(edits.end(), {{{0, 2010}}, {{500, 3000}}, {{0, 2950}}, {{0, 2960}}, {{0, 1000}, {1000, 2890}}});
    const auto every = [](const std::string&, size_t) { return true; };
    for (const TrimmedClip& clip : trimmedClips(edits, every))
    {
        ASSERT_FALSE(clip.path.empty());
        const TrimmedReadOut out = readTrimmed(clip);
        std::printf("%-40s %6d %6d %6zu %5d %7d %9d %s\n", fs::path(clip.path).filename().c_str(), out.counted,
                    out.read, clip.numbers.size(), out.lastIndex, out.misnumbered, out.seeksElsewhere, out.landings.c_str());
    }
}
