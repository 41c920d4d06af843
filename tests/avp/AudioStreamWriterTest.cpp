#include "AudioVideoWriter.h"
#include "MediaCheck.h"
#include "MessageCapture.h"
#include "StreamWriter.h"
#include "WriterTestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using avp::AudioVideoFrame;
using writertest::audioFrame;
using writertest::OutputFile;

namespace
{

const int Stereo = AV_CH_LAYOUT_STEREO;
const int Mono = AV_CH_LAYOUT_MONO;

} // namespace

TEST(AudioSampleBuffer, CutsRunsIntoFramesAndStampsTheirFirstSample)
{
    const int rate = 48000, frameSize = 1024;
    std::vector<float> destination(frameSize * 2), source(1000 * 2);
    unsigned char* destinationPlanes[8] = {reinterpret_cast<unsigned char*>(destination.data())};
    unsigned char* sourcePlanes[8] = {reinterpret_cast<unsigned char*>(source.data())};

    avp::AudioSampleBuffer buffer;
    EXPECT_FALSE(buffer.init(destinationPlanes, rate, -1, 2, frameSize));
    ASSERT_TRUE(buffer.init(destinationPlanes, rate, AV_SAMPLE_FMT_FLT, 2, frameSize));

    // 1024 runs of 1000 samples make 1000 frames; each frame's stamp is the time of its first
    // sample, which may lie in an earlier run.
    int frames = 0;
    for (int run = 0; run < 1024; run++)
    {
        for (int i = 0; i < 1000; i++)
            source[2 * i] = source[2 * i + 1] = static_cast<float>(run * 1000 + i);
        const long long runStart = static_cast<long long>(run * 1000 * 1e6 / rate + 0.5);
        ASSERT_TRUE(buffer.setSource(sourcePlanes, rate, AV_SAMPLE_FMT_FLT, 2, 1000, runStart));
        while (buffer.fillFrame())
        {
            ASSERT_EQ(destination[0], static_cast<float>(frames * frameSize)) << frames;
            ASSERT_EQ(destination[2 * frameSize - 1], static_cast<float>(frames * frameSize + frameSize - 1));
            EXPECT_NEAR(buffer.frameTimeStamp(), frames * frameSize * 1e6 / rate, 1.0) << frames;
            frames++;
        }
    }
    EXPECT_EQ(frames, 1000);
    EXPECT_EQ(buffer.waitingSamples(), 0);

    // Another rate leaves no source to take from.
    EXPECT_FALSE(buffer.setSource(sourcePlanes, 44100, AV_SAMPLE_FMT_FLT, 2, 1000, 0));
    EXPECT_FALSE(buffer.fillFrame());
}

TEST(AudioSampleBuffer, CopiesPlanarChannelsApart)
{
    std::vector<int16_t> left(8), right(8), outLeft(4, -1), outRight(4, -1);
    for (int i = 0; i < 8; i++)
    {
        left[i] = static_cast<int16_t>(i);
        right[i] = static_cast<int16_t>(100 + i);
    }
    unsigned char* source[8] = {reinterpret_cast<unsigned char*>(left.data()),
                                reinterpret_cast<unsigned char*>(right.data())};
    unsigned char* destination[8] = {reinterpret_cast<unsigned char*>(outLeft.data()),
                                     reinterpret_cast<unsigned char*>(outRight.data())};
    avp::copyAudioSamples(source, 5, destination, 1, AV_SAMPLE_FMT_S16P, 2, 3);
    EXPECT_EQ(outLeft, (std::vector<int16_t>{-1, 5, 6, 7}));
    EXPECT_EQ(outRight, (std::vector<int16_t>{-1, 105, 106, 107}));
}

namespace
{

struct AudioCase
{
    const char* name;
    const char* file; // the extension picks the container
    int inputFrames;
    int samplesPerInput;
    bool externalTimeStamps;
    long long origin;     // first time stamp of the output, with external time stamps
    long long firstStamp; // time stamp of the first input frame
    int expectedRate;
    int expectedEncoderFrames;  // -1: not checked
    long long expectedFirstPts; // of the first encoder frame; -1: not checked
};

void PrintTo(const AudioCase& c, std::ostream* os)
{
    *os << c.name;
}

const AudioCase AudioCases[] = {
    {"whole encoder frames", "whole.mp4", 4, 1024, false, 0, 0, 48000, 4, 0},
    {"1000-sample inputs", "short-inputs.mp4", 1024, 1000, false, 0, 0, 48000, 1000, 0},
    {"flv asks for 44100 Hz", "rate.flv", 20, 1024, false, 0, 0, 44100, -1, -1},
    {"external stamps", "external.nut", 1, 1024, true, 1000000, 1500000, 48000, 1, 24000},
    {"short tail dropped", "tail.mp4", 1, 1500, false, 0, 0, 48000, 1, 0},
};

} // namespace

class AudioWriterCases : public writertest::QuietFFmpeg, public testing::WithParamInterface<AudioCase>
{};

TEST_P(AudioWriterCases, EncoderFramesRatesAndTimes)
{
    const AudioCase& c = GetParam();
    const std::string path = writertest::testDir("audio-writer") + "/" + c.file;
    long long origin = c.origin;
    {
        OutputFile output(path, nullptr);
        ASSERT_NE(output.context(), nullptr);
        // The packets keep the times the writer gave them (MP4 keeps the encoder's negative first
        // time, NUT takes none): a muxer that shifted a negative first time to 0 would also hide
        // sound that starts late.
        output.context()->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
        avp::AudioStreamWriter writer;
        ASSERT_TRUE(writer.open(output.context(), "aac", c.externalTimeStamps, &origin, AV_SAMPLE_FMT_FLTP,
                                Stereo, 48000, 128000));
        const AVStream* stream = output.context()->streams[0];
        EXPECT_EQ(stream->codecpar->sample_rate, c.expectedRate);
        EXPECT_EQ(stream->time_base.den, c.expectedRate);
        ASSERT_TRUE(output.begin());
        for (int i = 0; i < c.inputFrames; i++)
        {
            const long long first = static_cast<long long>(i) * c.samplesPerInput;
            const long long stamp = c.firstStamp + static_cast<long long>(first * 1e6 / 48000 + 0.5);
            ASSERT_TRUE(
                writer.writeFrame(audioFrame(AV_SAMPLE_FMT_FLTP, Stereo, 48000, c.samplesPerInput, stamp)));
        }
        writer.close();
        ASSERT_TRUE(output.end());
    }

    const auto streams = testsupport::probeStreams(path);
    const testsupport::ProbedStream* audio = testsupport::findStream(streams, "audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->get("codec_name"), "aac");
    EXPECT_EQ(audio->number("sample_rate"), c.expectedRate);
    const auto packets = testsupport::probePackets(path);
    ASSERT_FALSE(packets.empty());
    // The encoder hands out one packet more than it took frames, its priming frame, and stamps
    // each packet its priming delay (1024 samples) before the frame's own time.
    if (c.expectedEncoderFrames >= 0)
    {
        EXPECT_EQ(static_cast<int>(packets.size()) - 1, c.expectedEncoderFrames);
    }
    if (c.expectedFirstPts >= 0)
    {
        ASSERT_TRUE(packets[0].hasPts);
        EXPECT_EQ(packets[0].pts + 1024, c.expectedFirstPts);
    }
    for (size_t i = 1; i < packets.size(); i++)
        EXPECT_GT(packets[i].dts, packets[i - 1].dts);
}

INSTANTIATE_TEST_SUITE_P(AudioStreamWriter, AudioWriterCases, testing::ValuesIn(AudioCases));

class AudioWriter : public writertest::QuietFFmpeg
{};

TEST_F(AudioWriter, AudioStreamWriterRefusesFramesOfAnotherFormat)
{
    const std::string path = writertest::testDir("audio-writer") + "/refuse.nut";
    OutputFile output(path, nullptr);
    long long origin = 0;
    avp::AudioStreamWriter writer;
    EXPECT_FALSE(writer.writeFrame(audioFrame(AV_SAMPLE_FMT_FLTP, Stereo, 48000, 1024, 0))); // not open
    ASSERT_TRUE(
        writer.open(output.context(), "aac", false, &origin, AV_SAMPLE_FMT_FLTP, Stereo, 48000, 128000));
    ASSERT_TRUE(output.begin());

    MessageCapture messages;
    EXPECT_FALSE(writer.writeFrame(audioFrame(AV_SAMPLE_FMT_FLTP, Mono, 48000, 1024, 0)));
    EXPECT_TRUE(messages.contains("Error in avp::AudioStreamWriter::writeFrame, audio frame unmatched"));
    EXPECT_TRUE(messages.contains("channle layout 4, require 3"));
    messages.clear();
    EXPECT_FALSE(writer.writeFrame(audioFrame(AV_SAMPLE_FMT_S16, Stereo, 48000, 1024, 0)));
    EXPECT_TRUE(messages.contains("sample type 1, require 8"));
    EXPECT_FALSE(writer.writeFrame(AudioVideoFrame()));
    // The writer stays usable.
    EXPECT_TRUE(writer.writeFrame(audioFrame(AV_SAMPLE_FMT_FLTP, Stereo, 48000, 1024, 0)));
    writer.close();
    EXPECT_TRUE(output.end());
}

TEST_F(AudioWriter, ClicksAt96kHzWrittenAsMp3KeepTheirTime)
{
    // libmp3lame takes no 96 kHz: the writer asks for its first rate, 44100, and resamples.
    const std::string path = writertest::testDir("audio-writer") + "/clicks-96k.mp3";
    const int rate = 96000, perFrame = 4800, seconds = 3;
    avp::AudioVideoWriter3 writer;
    MessageCapture messages;
    ASSERT_TRUE(writer.open(path, "", false, true, "mp3", AV_SAMPLE_FMT_S16, Stereo, rate, 128000, false, "",
                            -1, 0, 0, 0, 0))
        << messages.messages();
    EXPECT_TRUE(messages.contains("requested sample rate 96000, actual sample rate 44100"));
    for (long long first = 0; first < seconds * rate; first += perFrame)
    {
        ASSERT_TRUE(writer.write(audioFrame(AV_SAMPLE_FMT_S16, Stereo, rate, perFrame,
                                            static_cast<long long>(first * 1e6 / rate), first, rate)));
    }
    writer.close();

    const auto streams = testsupport::probeStreams(path);
    const testsupport::ProbedStream* audio = testsupport::findStream(streams, "audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->get("codec_name"), "mp3");
    EXPECT_EQ(audio->number("sample_rate"), 44100);
    const std::vector<double> clicks = testsupport::clickTimes(path);
    ASSERT_EQ(clicks.size(), 1u);
    // FFmpeg starts an mp3 stream's time line after the encoder's priming samples, which the
    // decoder trims: the sound's own time counts from the stream's start.
    EXPECT_NEAR(clicks[0] - audio->number("start_time"), 1.0, 0.001);
}

TEST_F(AudioWriter, OutputsWhoseAudioCodecHasNoFrameSizeAreRefused)
{
    // A wav file's audio codec is PCM, which encodes any number of samples at once.
    const std::string path = writertest::testDir("audio-writer") + "/pcm.wav";
    avp::AudioVideoWriter3 writer;
    MessageCapture messages;
    EXPECT_FALSE(writer.open(path, "", false, true, "pcm", AV_SAMPLE_FMT_S16, Stereo, 48000, 128000, false,
                             "", -1, 0, 0, 0, 0));
    EXPECT_TRUE(
        messages.contains("Error in avp::AudioStreamWriter::open, audio encoder pcm_s16le has no fixed frame "
                          "size"));
    EXPECT_TRUE(
        messages.contains("Error in avp::AudioVideoWriter3::Impl::open, could not open audio stream"));
    EXPECT_FALSE(writer.write(audioFrame(AV_SAMPLE_FMT_S16, Stereo, 48000, 1024, 0)));
}
