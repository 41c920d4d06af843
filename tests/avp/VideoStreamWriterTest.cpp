/*
 * Checks how pictures become an H.264 stream: which frame rates and pixel types are accepted, what
 * presentation times the packets get, and whether the decoded picture still matches the input.
 * Some tests drive a stream writer directly on an OutputFile; there the writer is opened before
 * begin() writes the header, so that its stream is part of it, and closed before end() writes the
 * trailer. Others go through AudioVideoWriter3 and examine the finished file with a packet probe
 * or AudioVideoReader3. MessageCapture collects the library's messages, so refusals and skipped
 * frames are checked by their text too.
 */
#include "AudioVideoReader.h"
#include "AudioVideoWriter.h"
#include "MediaCheck.h"
#include "MessageCapture.h"
#include "StreamWriter.h"
#include "TestVideo.h"
#include "WriterTestUtil.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <set>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using avp::AudioVideoFrame;
using writertest::OutputFile;

namespace
{

class VideoWriter : public writertest::QuietFFmpeg
{};

// A smooth picture with some edges: what an encoder keeps well at a high quality.
cv::Mat testPicture(int width, int height)
{
    cv::Mat picture(height, width, CV_8UC3);
    for (int y = 0; y < height; y++)
    {
        // Blue rises with x and green with y, both staying below 255 because x < width and y <
        // height. Red swings between 28 and 228, so no cast to uchar overflows.
        for (int x = 0; x < width; x++)
            picture.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(255 * x / width), static_cast<uchar>(255 * y / height),
                          static_cast<uchar>(128 + 100 * std::sin(x * 0.05)));
    }
    // The shapes scale with the picture by integer division: at 64 x 48 the circle has centre (21,
    // 24) and radius 9.
    cv::circle(picture, cv::Point(width / 3, height / 2), height / 5, cv::Scalar(20, 220, 240), cv::FILLED);
    cv::rectangle(picture, cv::Rect(width / 2, height / 4, width / 4, height / 2), cv::Scalar(240, 30, 60),
                  cv::FILLED);
    return picture;
}

struct FrameRateCase
{
    double frameRate;
    int num, den; // 0 / 0: refused
};

} // namespace

TEST_F(VideoWriter, FrameRatesBecomeWholeOr1001BasedFractions)
{
    // 12.5 is neither whole nor 1001-based, so open must refuse it and name the fraction it tried,
    // 125000 / 10000.
    const FrameRateCase cases[] = {
        {25, 25, 1}, {29.97, 30000, 1001}, {23.976, 24000, 1001},
        {30, 30, 1}, {59.94, 60000, 1001}, {12.5, 0, 0},
    };
    const std::string dir = writertest::testDir("video-writer");
    for (const FrameRateCase& c : cases)
    {
        // Each case gets a fresh context, so streams[0] below is the stream this writer added. The
        // header is never written; only the stream's settings are examined.
        OutputFile output(dir + "/rate.nut", nullptr);
        long long origin = 0;
        avp::BuiltinCodecVideoStreamWriter writer;
        MessageCapture messages;
        const bool opened = writer.open(output.context(), "h264", false, &origin, avp::PixelTypeBGR24, 64, 48,
                                        c.frameRate, 500000, {});
        EXPECT_EQ(opened, c.num != 0) << c.frameRate;
        if (!opened)
        {
            EXPECT_TRUE(
                messages.contains("Error in avp::BuiltinCodecVideoStreamWriter::open, input fps converted to "
                                  "fractional 125000 / 10000, invalid"))
                << messages.messages();
            continue;
        }
        const AVStream* stream = output.context()->streams[0];
        EXPECT_EQ(stream->avg_frame_rate.num, c.num) << c.frameRate;
        EXPECT_EQ(stream->avg_frame_rate.den, c.den) << c.frameRate;
        // The time base is the inverse of the frame rate, 1001 / 30000 for 29.97, so one tick
        // lasts one frame.
        EXPECT_EQ(stream->time_base.num, c.den);
        EXPECT_EQ(stream->time_base.den, c.num);
        EXPECT_EQ(stream->codecpar->codec_id, AV_CODEC_ID_H264);
    }
}

TEST(VideoWriterRates, AverageRatesOfUnevenStampsSnapToTheNearestStandardRate)
{
    // A rate close to a standard one moves to the nearest: 29.99 is 0.01 from 30 but 0.02 from
    // 30000 / 1001, so it becomes 30. 25.12 still snaps to 25, while 25.2 is too far away and
    // stays. Zero and negative rates come back unchanged.
    const struct
    {
        double rate, expected;
    } cases[] = {
        {29.99, 30},           {30.02, 30},           {29.97, 30000.0 / 1001}, {29.968, 30000.0 / 1001},
        {59.9, 60000.0 / 1001}, {23.98, 24000.0 / 1001}, {25.12, 25},           {30, 30},
        {25.1, 25},            {25.2, 25.2},          {12.5, 12.5},            {0, 0},
        {-30, -30},
    };
    for (const auto& c : cases)
    {
        EXPECT_DOUBLE_EQ(avp::nearestStandardFrameRate(c.rate), c.expected) << c.rate;
        // What is snapped becomes a whole or 1001-based fraction.
        int num = 0, den = 0;
        MessageCapture quiet;
        const double snapped = avp::nearestStandardFrameRate(c.rate);
        // A rate that was moved must convert. Of those left unchanged only 30 is a valid rate;
        // 25.2, 12.5, 0 and -30 must be refused.
        EXPECT_EQ(avp::frameRateToFraction(snapped, num, den, "test"), snapped != c.rate || c.rate == 30) << c.rate;
    }
}

TEST_F(VideoWriter, StreamSetUpAndRefusals)
{
    const std::string dir = writertest::testDir("video-writer");
    {
        // The default bit rate: 0.15 bits per 4:2:0 sample per second.
        OutputFile output(dir + "/bitrate.mp4", nullptr);
        const AVStream* stream =
            avp::addVideoStream(output.context(), nullptr, AV_CODEC_ID_H264, nullptr, AV_PIX_FMT_YUV420P,
                                1920, 960, 30, 1, 0, 0, false, nullptr);
        ASSERT_NE(stream, nullptr);
        // 1920 * 960 pixels * 1.5 samples * 30 frames * 0.15 bits = 12441600.
        EXPECT_EQ(stream->codecpar->bit_rate, 12441600);
        EXPECT_EQ(stream->codecpar->width, 1920);
    }
    // "h264" is x264.
    const AVCodec* h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
    ASSERT_NE(h264, nullptr);
    EXPECT_STREQ(h264->name, "libx264");

    OutputFile output(dir + "/refusals.mp4", nullptr);
    long long origin = 0;
    avp::BuiltinCodecVideoStreamWriter writer;
    MessageCapture messages;
    // Pixel types are FFmpeg's AVPixelFormat numbers; 2 is RGB24. The same writer and context are
    // opened again below, so a refused open must leave both usable.
    EXPECT_FALSE(writer.open(output.context(), "h264", false, &origin, 2, 64, 48, 25, 500000, {}));
    EXPECT_TRUE(
        messages.contains("Error in avp::BuiltinCodecVideoStreamWriter::open, unsupported pixel type 2"));

    ASSERT_TRUE(
        writer.open(output.context(), "h264", false, &origin, avp::PixelTypeNV12, 64, 48, 25, 500000, {}));
    ASSERT_TRUE(output.begin());
    messages.clear();
    const cv::Mat picture = testPicture(64, 48);
    // Only the width differs from what was opened, so the refusal must come from the size check.
    EXPECT_FALSE(writer.writeFrame(writertest::videoFrame(testPicture(66, 48), avp::PixelTypeNV12, 0)));
    EXPECT_TRUE(
        messages.contains("Error in avp::BuiltinCodecVideoStreamWriter::writeFrame, video frame unmatched"));
    EXPECT_TRUE(messages.contains("width 66, require 64"));
    messages.clear();
    // Here the size fits and only the layout is wrong: YUV420P is 0.
    EXPECT_FALSE(writer.writeFrame(writertest::videoFrame(picture, avp::PixelTypeYUV420P, 0)));
    EXPECT_TRUE(messages.contains("pixel type 0, require " + std::to_string(avp::PixelTypeNV12)));
    // The refused frames also carried stamp 0. They must not count as the last frame written, or
    // this one would be skipped as a repeat; the frame count of 1 below confirms it.
    EXPECT_TRUE(writer.writeFrame(writertest::videoFrame(picture, avp::PixelTypeNV12, 0)));
    writer.close();
    EXPECT_TRUE(output.end());
    EXPECT_EQ(testsupport::countFramesWithFFprobe(dir + "/refusals.mp4"), 1);
}

namespace
{

// One run of incoming stamps and what the file must hold afterwards. At 25 frames per second a
// frame lasts 40000 microseconds, so a stamp of 160000 becomes presentation time 4.
struct StampCase
{
    const char* name;
    std::vector<long long> stamps; // microseconds, at 25 frames per second
    std::vector<long long> pts;    // presentation times written, in frames
    int skipped;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes, so it must stay in the namespace of StampCase.
void PrintTo(const StampCase& c, std::ostream* os)
{
    *os << c.name;
}

// A frame is skipped when its time does not pass the last one written: 10000 is a quarter of a
// frame and falls on 0 again, and 40000 after 80000 would go back from 2 to 1. A gap is not closed
// up, so later frames keep their distance.
const StampCase StampCases[] = {
    {"a repeated stamp", {0, 40000, 40000}, {0, 1}, 1},
    {"stamps within one frame", {0, 10000}, {0}, 1},
    {"a stamp going back", {0, 40000, 80000, 40000, 120000}, {0, 1, 2, 3}, 1},
    {"gaps are kept", {0, 40000, 160000, 200000}, {0, 1, 4, 5}, 0},
};

} // namespace

class VideoStamps : public VideoWriter, public testing::WithParamInterface<StampCase>
{};

TEST_P(VideoStamps, PresentationTimesFromExternalStamps)
{
    const StampCase& c = GetParam();
    // The name is built from both list lengths and the last stamp, which differ between the cases.
    // A new case that matches another in all three would overwrite its file.
    const std::string path = writertest::testDir("video-writer") + "/stamps-" +
                             std::to_string(c.stamps.size()) + "-" + std::to_string(c.pts.size()) + "-" +
                             std::to_string(c.stamps.back()) + ".mp4";
    const cv::Mat picture = testPicture(64, 48);
    MessageCapture messages;
    {
        avp::AudioVideoWriter3 writer;
        ASSERT_TRUE(writer.open(path, "", true, false, "", -1, 0, 0, 0, true, "h264", avp::PixelTypeBGR24, 64,
                                48, 25, 500000));
        // Skipping a frame is not a failure: write returns true for it as well, and only the
        // warning tells.
        for (long long stamp : c.stamps)
            EXPECT_TRUE(writer.write(writertest::videoFrame(picture, avp::PixelTypeBGR24, stamp)));
        writer.close();
    }
    size_t warnings = 0;
    // Counts the warnings by searching on from one character past each hit.
    for (size_t at = messages.messages().find("skip writing this frame"); at != std::string::npos;
         at = messages.messages().find("skip writing this frame", at + 1))
        warnings++;
    EXPECT_EQ(warnings, static_cast<size_t>(c.skipped));
    if (c.skipped)
    {
        EXPECT_TRUE(messages.contains(
            "Warning in avp::BuiltinCodecVideoStreamWriter::writeFrame, incoming video frame "
            "pts equals last frame pts"));
    }

    const auto packets = testsupport::probePackets(path);
    std::set<long long> pts;
    for (size_t i = 0; i < packets.size(); i++)
    {
        ASSERT_TRUE(packets[i].hasPts && packets[i].hasDts);
        // Packets are stored in decoding order, which may differ from presentation order when the
        // encoder reorders frames. Hence the times go into a set, while decoding times must rise
        // strictly from packet to packet. Seconds times 25 gives the frame number, 0.16 being
        // frame 4; rounding absorbs the floating-point error.
        pts.insert(std::llround(packets[i].ptsTime * 25));
        if (i > 0)
        {
            EXPECT_GT(packets[i].dts, packets[i - 1].dts);
        }
    }
    EXPECT_EQ(pts, std::set<long long>(c.pts.begin(), c.pts.end()));
}

INSTANTIATE_TEST_SUITE_P(BuiltinCodecVideoStreamWriter, VideoStamps, testing::ValuesIn(StampCases));

TEST_F(VideoWriter, EveryInputPixelTypeDecodesAlike)
{
    const int width = 320, height = 240;
    const cv::Mat picture = testPicture(width, height);
    const int types[] = {avp::PixelTypeYUV420P, avp::PixelTypeNV12, avp::PixelTypeBGR24, avp::PixelTypeBGR0};
    std::vector<cv::Mat> decoded;
    for (int type : types)
    {
        const std::string path =
            writertest::testDir("video-writer") + "/type-" + std::to_string(type) + ".mp4";
        {
            avp::AudioVideoWriter3 writer;
            // A low crf asks x264 for high quality, so that coding loss stays small beside the
            // limits checked below.
            ASSERT_TRUE(writer.open(path, "", false, false, "", -1, 0, 0, 0, true, "h264", type, width,
                                    height, 25, 4000000, {{"crf", "12"}}));
            for (int i = 0; i < 3; i++)
                ASSERT_TRUE(writer.write(writertest::videoFrame(picture, type, i * 40000)));
            writer.close();
        }
        avp::AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(path, false, -1, true, avp::PixelTypeBGR24));
        AudioVideoFrame frame;
        ASSERT_TRUE(reader.read(frame));
        ASSERT_EQ(frame.mediaType, 1);
        // The Mat only wraps the frame's memory, so clone() makes a copy that outlives the frame
        // and reader of this round.
        decoded.push_back(cv::Mat(height, width, CV_8UC3, frame.data[0], frame.steps[0]).clone());
    }
    for (size_t i = 0; i < decoded.size(); i++)
    {
        cv::Mat difference;
        // The first type, YUV420P, is the reference; its own difference is zero. Agreement alone
        // would miss an error common to all types, such as swapped colours, so each is also
        // compared with the source picture, with a wider limit for coding and chroma loss.
        cv::absdiff(decoded[i], decoded[0], difference);
        const cv::Scalar mean = cv::mean(difference);
        EXPECT_LT((mean[0] + mean[1] + mean[2]) / 3, 2.0) << "pixel type " << types[i];
        // And all look like the picture.
        cv::absdiff(decoded[i], picture, difference);
        const cv::Scalar error = cv::mean(difference);
        EXPECT_LT((error[0] + error[1] + error[2]) / 3, 4.0) << "pixel type " << types[i];
    }
}
