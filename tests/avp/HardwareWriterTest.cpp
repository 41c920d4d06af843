/*
 * Checks the Quick Sync and NVENC output paths on a machine that has neither, by refusal first and
 * then with fake encoders. Pure settings functions are checked through tables of input and
 * expected fields. The end-to-end tests put a fake in place, let writeVideo push stamped frames
 * through AudioVideoWriter3 into an mp4, and then probe that file with expectSoundVideo. A fake
 * must exist before the writer or encoder opens and outlive it. Its script both sets the faults to
 * play and counts what was left open, so tests change it before a run and read it afterwards.
 */
#include "AudioVideoWriter.h"
#include "FakeHardwareEncoders.h"
#include "HardwareVideoStreamWriter.h"
#include "MediaCheck.h"
#include "MessageCapture.h"
#include "WriterTestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using avp::AudioVideoFrame;
using avp::AudioVideoWriter3;

namespace
{

class HardwareWriter : public writertest::QuietFFmpeg
{};

// A small NV12 frame whose grey level and moving bar change with its index.
AudioVideoFrame nv12Frame(int width, int height, int index, long long timeStamp)
{
    // The grey level stays between 40 and 199 and starts over: index 22 gives 194, index 23 gives
    // 41.
    cv::Mat bgr(height, width, CV_8UC3, cv::Scalar::all(40 + (index * 7) % 160));
    // The modulo keeps the 8 pixel bar inside the picture, which needs a width above 8. At width
    // 96 the bar starts at 87 for index 29 and at 2 for index 30.
    bgr(cv::Rect((index * 3) % (width - 8), 0, 8, height)).setTo(cv::Scalar(0, 0, 255));
    return writertest::videoFrame(bgr, avp::PixelTypeNV12, timeStamp);
}

// Writes count frames at 25 fps with external stamps; the frame at gapAt comes three frame
// durations after the one before it.
bool writeVideo(const std::string& path, const std::string& encoder, int count, int gapAt,
                const std::vector<avp::Option>& options = {}, int pixelType = avp::PixelTypeNV12)
{
    AudioVideoWriter3 writer;
    if (!writer.open(path, "", true, false, "", -1, 0, 0, 0, true, encoder, pixelType, 96, 64, 25, 800000,
                     options))
        return false;
    // Stamps are in microseconds, so one frame at 25 fps is 40000.
    long long stamp = 0;
    for (int i = 0; i < count; i++)
    {
        // With gapAt 100, frame 99 is stamped 3960000 and frame 100 is stamped 4080000, which is
        // frame time 102. A run of 250 frames therefore covers 252 frame times. A gapAt of -1
        // matches no index and gives an even run; 0 has no effect, because the first frame stays
        // at 0.
        stamp += i == 0 ? 0 : (i == gapAt ? 3 : 1) * 40000;
        AudioVideoFrame frame = nv12Frame(96, 64, i, stamp);
        // For another pixel type the NV12 frame is replaced by a plain grey one with the same
        // stamp, so the writer has to convert it.
        if (pixelType != avp::PixelTypeNV12)
            frame =
                writertest::videoFrame(cv::Mat(64, 96, CV_8UC3, cv::Scalar::all(i % 200)), pixelType, stamp);
        if (!writer.write(frame))
            return false;
    }
    // Closing before the return lets the caller probe a finished file.
    writer.close();
    return true;
}

// The video stream's extradata opens a decoder that decodes the first packet.
bool extradataDecodes(const std::string& path)
{
    AVFormatContext* input = nullptr;
    // FFmpeg frees the context itself when opening fails, so this early return has nothing to
    // close.
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0)
        return false;
    bool decoded = false;
    if (avformat_find_stream_info(input, nullptr) >= 0 && input->nb_streams > 0)
    {
        // Stream 0 is taken as the video, which holds because writeVideo opens its output without
        // sound.
        const AVCodecParameters* parameters = input->streams[0]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        AVCodecContext* decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder, parameters);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        // An mp4 keeps the H.264 parameter sets in the extradata. Without any the result stays
        // false, even if the packets themselves could be decoded.
        if (parameters->extradata_size > 0 && avcodec_open2(decoder, codec, nullptr) >= 0)
        {
            // Reading goes on past the first packet until a frame comes out, since a decoder may
            // hold back its first pictures. Reaching the end of the file without a frame leaves
            // the result false.
            while (!decoded && av_read_frame(input, packet) >= 0)
            {
                avcodec_send_packet(decoder, packet);
                // The packet is reused by the next av_read_frame, so its data has to be released
                // in each round; the decoder keeps its own reference.
                av_packet_unref(packet);
                decoded = avcodec_receive_frame(decoder, frame) >= 0;
            }
        }
        // These run whether or not the decoder opened; the FFmpeg free functions take the address
        // and reset the pointer.
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
    }
    avformat_close_input(&input);
    return decoded;
}

// Checks the packet count, the spacing of key frames, rising decode times and the extradata. The
// function returns void because ASSERT_EQ needs that, and a failed assertion leaves this function
// only: the calling test goes on.
void expectSoundVideo(const std::string& path, int frames, int maxKeyDistance)
{
    const std::vector<testsupport::ProbedPacket> packets = testsupport::probePackets(path);
    // Stopping here on a wrong count also keeps packets.front() below from being called on an
    // empty list.
    ASSERT_EQ(static_cast<int>(packets.size()), frames);
    int sinceKey = 0;
    int largestDistance = 0;
    for (size_t i = 0; i < packets.size(); i++)
    {
        // The distance counts the key frame itself. With keys at packets 0 and 25, packet 24 has
        // sinceKey 24 and so distance 25, which just passes a limit of 25; a key one packet later
        // would give 26.
        sinceKey = packets[i].key ? 0 : sinceKey + 1;
        largestDistance = std::max(largestDistance, sinceKey + 1);
        if (i > 0)
        {
            // Decode times are compared, not presentation times, because with B frames the
            // presentation times go back and forth in file order.
            EXPECT_GT(packets[i].dts, packets[i - 1].dts) << "packet " << i;
        }
    }
    EXPECT_TRUE(packets.front().key);
    EXPECT_LE(largestDistance, maxKeyDistance);
    EXPECT_TRUE(extradataDecodes(path));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Without Intel or NVIDIA hardware every path refuses cleanly (bench_encoder_probes times it).

TEST_F(HardwareWriter, ProbesAndOpensFailCleanlyWithoutHardware)
{
    // No fake is alive in this test, so the calls meet the real machine; it passes only where
    // neither kind of hardware is usable.
    MessageCapture messages;
    EXPECT_FALSE(avp::isQsvSupported());
    EXPECT_FALSE(avp::isNvencSupported());
    // Number 3 goes with NVENC and 4 with Quick Sync: the tests with fakes below expect true for
    // each under its own fake.
    EXPECT_FALSE(avp::isEncoderSupported(3));
    EXPECT_FALSE(avp::isEncoderSupported(4));

    const struct
    {
        const char* encoder;
        const char* message;
    } cases[] = {{"h264_qsv", "Error in avp::QsvVideoStreamWriter::open, failed to init pipeline."},
                 {"mpeg2_qsv", "Error in avp::QsvVideoStreamWriter::open, failed to init pipeline."},
                 {"nvenc_h264", "Error in avp::NvVideoStreamWriter::open, failed to init nv encoder"},
                 {"nvenc_hevc", "Error in avp::NvVideoStreamWriter::open, failed to init nv encoder"}};
    for (const auto& c : cases)
    {
        // Both Quick Sync cases expect the same text, so a message left from the first would let
        // the second pass wrongly.
        messages.clear();
        const std::string path = writertest::testDir("hardware") + "/none.mp4";
        // One frame is enough, as the opening itself has to fail.
        EXPECT_FALSE(writeVideo(path, c.encoder, 1, -1)) << c.encoder;
        EXPECT_TRUE(messages.contains(c.message)) << messages.messages();
    }
}

// ---------------------------------------------------------------------------------------------
// Quick Sync settings.

TEST(QsvInputParams, OptionsRatesAndLargeBitRates)
{
    // The refDist column is bf plus one: bf 0 gives 1 and bf 2 gives 3, while a missing or
    // negative bf gives 0. An unknown preset such as placebo gives usage 4, the same as no preset.
    // The profile name is read per codec, so baseline becomes the simple profile for MPEG-2.
    const struct
    {
        std::vector<avp::Option> options;
        mfxU32 codec;
        mfxU16 targetUsage, refDist, profile;
    } cases[] = {
        {{{"preset", "slow"}, {"bf", "0"}}, MFX_CODEC_AVC, 3, 1, 0},
        {{{"preset", "placebo"}}, MFX_CODEC_AVC, 4, 0, 0},
        {{{"preset", "ultrafast"}, {"bf", "-2"}}, MFX_CODEC_AVC, 7, 0, 0},
        {{{"preset", "veryslow"}, {"bf", "2"}, {"profile", "main"}},
         MFX_CODEC_AVC,
         1,
         3,
         MFX_PROFILE_AVC_MAIN},
        {{{"profile", "high"}, {"PRESET", "fast"}}, MFX_CODEC_AVC, 4, 0, MFX_PROFILE_AVC_HIGH},
        {{{"profile", "baseline"}}, MFX_CODEC_MPEG2, 4, 0, MFX_PROFILE_MPEG2_SIMPLE},
        {{{"profile", "high"}}, MFX_CODEC_MPEG2, 4, 0, MFX_PROFILE_MPEG2_HIGH},
    };
    for (const auto& c : cases)
    {
        // A fresh object for each row keeps a value set by one row from showing up in the next.
        qsv::QsvInputParams params;
        ASSERT_TRUE(avp::setInputParams(params, c.codec, 1920, 960, 25, 8000, c.options));
        EXPECT_EQ(params.targetUsage, c.targetUsage);
        EXPECT_EQ(params.refDist, c.refDist);
        EXPECT_EQ(params.codecProfile, c.profile);
        EXPECT_EQ(params.colorFormat, mfxU32(MFX_FOURCC_YV12));
        EXPECT_EQ(params.picStruct, MFX_PICSTRUCT_PROGRESSIVE);
        EXPECT_EQ(params.asyncDepth, 4);
        EXPECT_EQ(params.rateControl, MFX_RATECONTROL_CBR);
        EXPECT_TRUE(params.hardware);
    }

    // The rate fields are 16-bit: 100 Mbit/s goes through the multiplier.
    qsv::QsvInputParams params;
    // 100000 kbit/s does not fit below 65536, so it is stored as 50000 times 2.
    ASSERT_TRUE(avp::setInputParams(params, MFX_CODEC_AVC, 3840, 1920, 30, 100000, {}));
    EXPECT_EQ(params.bitRate, 50000);
    EXPECT_EQ(params.bitRateMultiplier, 2);
    // 65535 is the largest rate that still fits with a multiplier of 1.
    ASSERT_TRUE(avp::setInputParams(params, MFX_CODEC_AVC, 3840, 1920, 30, 65535, {}));
    EXPECT_EQ(params.bitRate, 65535);
    EXPECT_EQ(params.bitRateMultiplier, 1);
    // A rate of 0 is accepted and must still end above 0, unlike a size or frame rate of 0, which
    // is refused below.
    ASSERT_TRUE(avp::setInputParams(params, MFX_CODEC_AVC, 1920, 960, 30, 0, {}));
    EXPECT_GT(params.bitRate, 0);

    MessageCapture messages;
    EXPECT_FALSE(avp::setInputParams(params, MFX_CODEC_AVC, 0, 960, 30, 8000, {}));
    EXPECT_TRUE(messages.contains("Error in setInputParams, width and height not set"));
    EXPECT_FALSE(avp::setInputParams(params, MFX_CODEC_AVC, 1920, 960, 0, 8000, {}));
    EXPECT_TRUE(messages.contains("Error in setInputParams, frame rate not set"));

    // Rates near an NTSC one become the exact fraction: 29.97 turns into 30000/1001. Others are
    // scaled by 10000 and not reduced, so 12.5 gives 125000/10000.
    const struct
    {
        double rate;
        mfxU32 num, den;
    } rates[] = {{25, 25, 1}, {29.97, 30000, 1001}, {59.94, 60000, 1001}, {12.5, 125000, 10000}};
    for (const auto& r : rates)
    {
        mfxU32 num = 0, den = 0;
        qsv::frameRateToMfx(r.rate, num, den);
        EXPECT_EQ(num, r.num) << r.rate;
        EXPECT_EQ(den, r.den) << r.rate;
    }
}

TEST(QsvTaskPool, FreeTasksAndTheStartIndexFollowTheRing)
{
    qsv::EncodeTaskPool pool;
    pool.init(4, 64);
    EXPECT_EQ(pool.freeTask(), 0);
    int token = 0;
    // A task counts as pending while its sync point is not null. The address of a local serves as
    // such a mark; nothing here reads through it.
    auto sync = reinterpret_cast<mfxSyncPoint>(&token);
    // Tasks 0 and 1 pending: the first free one is 2.
    pool.task(0).syncPoint = sync;
    pool.task(1).syncPoint = sync;
    EXPECT_EQ(pool.freeTask(), 2);
    pool.task(0).bitstream.DataLength = 10;
    // Releasing clears the sync point and the data length of the task at the start, then moves the
    // start on to the next pending task, here 1.
    pool.releaseOldest();
    EXPECT_EQ(pool.start(), 1);
    EXPECT_EQ(pool.task(0).syncPoint, nullptr);
    EXPECT_EQ(pool.task(0).bitstream.DataLength, 0u);
    // Task 0 is free again, yet 2 is returned: the search begins at the start, 1, and meets 2
    // before it wraps round to 0.
    EXPECT_EQ(pool.freeTask(), 2);
    // The last pending task released: the start goes once round and lands back on it.
    pool.releaseOldest();
    EXPECT_EQ(pool.start(), 1);
    // Nothing is pending now, so the start itself is the first free task.
    EXPECT_EQ(pool.freeTask(), 1);
    // A pending task behind the start wraps round: 3 and 0 pending, start at 3.
    pool.task(3).syncPoint = sync;
    pool.task(0).syncPoint = sync;
    pool.releaseOldest(); // start 1 had none: moves to the next pending one, 3
    EXPECT_EQ(pool.start(), 3);
    pool.releaseOldest();
    EXPECT_EQ(pool.start(), 0);
    for (int i = 0; i < 3; i++)
        pool.task(i).syncPoint = sync;
    pool.task(3).syncPoint = sync;
    // With all four pending the result is the pool size, one past the last index, so a caller has
    // to compare it before using it as an index.
    EXPECT_EQ(pool.freeTask(), pool.size());
}

// ---------------------------------------------------------------------------------------------
// NVENC settings.

TEST(NvInputParams, OptionsPresetsAndBufferCounts)
{
    // When an option is given twice the last one counts: hq followed by medium ends as medium,
    // which has an empty name here. Unknown presets give the empty name too, and an unknown H.264
    // profile gives 3. For HEVC the profile is 5 even when baseline is asked for.
    const struct
    {
        std::vector<avp::Option> options;
        bool h264;
        const char* presetName;
        int profile, numB;
    } cases[] = {
        {{{"preset", "slow"}}, true, "hq", 3, 0},
        {{{"preset", "hq"}, {"preset", "medium"}}, true, "", 3, 0},
        {{{"preset", "llhp"}, {"bf", "0"}}, true, "lowLatencyHP", 3, 0},
        {{{"preset", "llhq"}, {"profile", "baseline"}}, true, "lowLatencyHQ", 1, 0},
        {{{"preset", "ultrafast"}, {"profile", "main"}, {"bf", "2"}}, true, "hp", 2, 2},
        {{{"preset", "placebo"}, {"profile", "other"}}, true, "", 3, 0},
        {{{"profile", "baseline"}}, false, "", 5, 0},
    };
    for (const auto& c : cases)
    {
        nvenc::EncodeConfig config;
        avp::setNvInputParams(config, c.h264, 1920, 960, 30000, 1001, 20000000, true, c.options);
        EXPECT_EQ(config.presetName, c.presetName);
        EXPECT_EQ(config.profile, c.profile);
        EXPECT_EQ(config.numB, c.numB);
        EXPECT_EQ(config.codec, c.h264 ? 0 : 1);
        // The key distance is one second in whole frames: 30000/1001 is about 29.97 and becomes
        // 30.
        EXPECT_EQ(config.gopLength, 30);
        EXPECT_EQ(config.rcMode, 2);
        EXPECT_EQ(config.qp, 28);
        // This is the largest 32-bit signed value, so in practice the frame index sets no end.
        EXPECT_EQ(config.endFrameIdx, 2147483647);
        EXPECT_EQ(config.spsPpsOnce, 1);
    }

    const struct
    {
        const char* name;
        GUID preset;
        NV_ENC_TUNING_INFO tuning;
    } presets[] = {{"", NV_ENC_PRESET_P4_GUID, NV_ENC_TUNING_INFO_HIGH_QUALITY},
                   {"hp", NV_ENC_PRESET_P1_GUID, NV_ENC_TUNING_INFO_HIGH_QUALITY},
                   {"hq", NV_ENC_PRESET_P7_GUID, NV_ENC_TUNING_INFO_HIGH_QUALITY},
                   {"lowLatencyHP", NV_ENC_PRESET_P1_GUID, NV_ENC_TUNING_INFO_LOW_LATENCY},
                   {"lowLatencyHQ", NV_ENC_PRESET_P7_GUID, NV_ENC_TUNING_INFO_LOW_LATENCY}};
    for (const auto& p : presets)
    {
        // Neither variable has a value before the call, so presetFor has to fill both for each
        // name, the empty one included.
        GUID preset;
        NV_ENC_TUNING_INFO tuning;
        nvenc::presetFor(p.name, preset, tuning);
        // GUID is a plain C struct without a comparison operator; it has no padding, so comparing
        // its bytes is exact.
        EXPECT_EQ(std::memcmp(&preset, &p.preset, sizeof(GUID)), 0) << p.name;
        EXPECT_EQ(tuning, p.tuning) << p.name;
    }

    // A macroblock is 16 by 16 pixels, so 1920x960 is 120 times 60. Larger pictures get fewer
    // buffers, and 8192 and 32768 already belong to the smaller count. With 2 B frames the count
    // is 6, here and also for the 96x64 encoder below.
    EXPECT_EQ(nvenc::bufferCountFor(0, 1920, 960), 32);  // 7200 macroblocks
    EXPECT_EQ(nvenc::bufferCountFor(0, 2048, 1024), 16); // 8192
    EXPECT_EQ(nvenc::bufferCountFor(0, 3840, 1920), 8);  // 28800
    EXPECT_EQ(nvenc::bufferCountFor(0, 4096, 2048), 4);  // 32768
    EXPECT_EQ(nvenc::bufferCountFor(2, 1920, 960), 6);

    // Late joiners of a stream need the parameter sets before every IDR picture.
    const struct
    {
        const char* url;
        bool once;
    } urls[] = {{"rtsp://127.0.0.1/live", false},
                {"rtmp://127.0.0.1/live", false},
                {"RTSP://127.0.0.1/a", false},
                {"/tmp/out.mp4", true},
                {"rtsp", true},
                {"rtspx", false}};
    // Upper case matches as well. The last two rows mark the edge: the bare word rtsp counts as a
    // file, but one more character makes it a stream, with no look for the colon.
    for (const auto& u : urls)
        EXPECT_EQ(avp::spsPpsOnceFor(u.url), u.once) << u.url;
}

// ---------------------------------------------------------------------------------------------
// The writers over encoders that behave like the hardware.

TEST_F(HardwareWriter, QuickSyncWritesEveryPlannedFrame)
{
    // Declared before the code that opens the encoder, so it is also destroyed after it.
    fakehw::QsvFake fake;
    const std::string path = writertest::testDir("hardware") + "/qsv.mp4";
    MessageCapture messages;
    ASSERT_TRUE(writeVideo(path, "h264_qsv", 250, 100)) << messages.messages();
    EXPECT_TRUE(messages.contains("Warning in avp::QsvVideoStreamWriter::writeFrame, current frame should "
                                  "encode 3 times"));
    // 249 frames are encoded once and the one after the gap three times, which makes 252. The
    // limit of 25 is one second at 25 fps.
    expectSoundVideo(path, 252, 25);
    const auto streams = testsupport::probeStreams(path);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].get("codec_name"), "h264");
    // The copies fill the gap, so the file keeps an even 25 fps.
    EXPECT_EQ(streams[0].get("r_frame_rate"), "25/1");
    // The writer inside writeVideo is gone by now, so a session still open would be a leak.
    EXPECT_EQ(fake.script().openSessions, 0);
    const mfxVideoParam& init = fake.script().initParams;
    EXPECT_EQ(init.mfx.FrameInfo.Width, 96);
    EXPECT_EQ(init.mfx.FrameInfo.Height, 64);
    EXPECT_EQ(init.mfx.GopPicSize, 25);
    EXPECT_EQ(init.IOPattern, MFX_IOPATTERN_IN_SYSTEM_MEMORY);
}

TEST_F(HardwareWriter, NvencWritesEveryPlannedFrameWithBFrames)
{
    fakehw::NvencFake fake;
    for (const char* bf : {"0", "2"})
    {
        const std::string path = writertest::testDir("hardware") + "/nvenc-bf" + bf + ".mp4";
        MessageCapture messages;
        ASSERT_TRUE(writeVideo(path, "nvenc_h264", 250, 100, {{"bf", bf}})) << messages.messages();
        EXPECT_TRUE(messages.contains("current frame should encode 3 times"));
        EXPECT_FALSE(messages.contains("decode time stamp is incorrect")) << messages.messages();
        expectSoundVideo(path, 252, 25);
        // The end of stream makes the encoder hand out the pictures it still holds for reordering.
        // It must be sent once per file, and the count is reset below because both rounds share
        // one fake.
        EXPECT_EQ(fake.script().eosCount, 1);
        fake.script().eosCount = 0;
        EXPECT_EQ(fake.script().contexts, 0);
        EXPECT_EQ(fake.script().liveBuffers, 0);
        // The interval counts from one P frame to the next: 1 without B frames, 3 with two of them
        // between.
        EXPECT_EQ(fake.script().initConfig.frameIntervalP, std::atoi(bf) + 1u);
        // The path is a file, so the parameter sets are not repeated before each IDR picture.
        EXPECT_EQ(fake.script().initConfig.encodeCodecConfig.h264Config.repeatSPSPPS, 0u);
    }
}

TEST_F(HardwareWriter, ConvertedInputAndDecodeTimes)
{
    // BGR24 input is converted once into the encoder's NV12.
    {
        // The inner scope removes this fake before the NVENC part begins.
        fakehw::QsvFake fake;
        const std::string path = writertest::testDir("hardware") + "/qsv-bgr.mp4";
        ASSERT_TRUE(writeVideo(path, "h264_qsv", 30, -1, {}, avp::PixelTypeBGR24));
        expectSoundVideo(path, 30, 25);
    }
    // NVENC's decode times trail the presentation times by the decode delay: B frames + 1.
    fakehw::NvencFake fake;
    nvenc::EncodeConfig config;
    avp::setNvInputParams(config, true, 96, 64, 25, 1, 800000, true, {{"bf", "2"}});
    nvenc::CNvEncoder encoder;
    ASSERT_EQ(encoder.Init(config, nullptr, nullptr), 0);
    EXPECT_EQ(encoder.decodeDelay(), 3);
    EXPECT_EQ(encoder.bufferCount(), 6);
    std::vector<long long> dts;
    std::vector<unsigned char> packet;
    // Each round is a pair of calls: the first step may return a finished packet and gives the
    // planes of an input buffer, the caller fills them, and the second step submits the picture
    // with its time.
    for (int i = 0; i < 12; i++)
    {
        bool hasPacket = false, key = false;
        long long pts = 0, decodeTime = 0;
        unsigned char* planes[2];
        int steps[2];
        ASSERT_EQ(
            encoder.EncodeFrameNV12FirstStep(false, hasPacket, packet, pts, decodeTime, key, planes, steps),
            NV_ENC_SUCCESS);
        if (hasPacket)
            dts.push_back(decodeTime);
        // NV12 takes one and a half times the luma size. The row step is used and not the width of
        // 96, because a buffer's rows may be padded.
        std::memset(planes[0], i * 10, size_t(steps[0]) * 64 * 3 / 2);
        ASSERT_EQ(encoder.EncodeFrameSecondStep(i), NV_ENC_SUCCESS);
    }
    // Pictures still inside the encoder are not drained here, so fewer than 12 packets are
    // expected and the count is left open.
    ASSERT_FALSE(dts.empty());
    // Decode times run -3, -2, -1, 0 and so on. Starting below 0 leaves room for reordering: a
    // picture shown at 1 but coded third has decode time -1, still ahead of its display.
    for (size_t i = 0; i < dts.size(); i++)
        EXPECT_EQ(dts[i], static_cast<long long>(i) - 3);
}

// A packet that cannot be written on the way to the next input buffer fails that frame; the
// buffer, never filled, goes back unsubmitted.
TEST_F(HardwareWriter, NvencSubmitsNoEmptyBufferAfterAFailedWrite)
{
    fakehw::NvencFake fake;
    nvenc::EncodeConfig config;
    avp::setNvInputParams(config, true, 96, 64, 25, 1, 800000, true, {{"bf", "0"}});
    nvenc::CNvEncoder encoder;
    ASSERT_EQ(encoder.Init(config, nullptr, nullptr), 0);
    // The packet names a stream the output does not have, so writing it fails.
    AVFormatContext* output = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&output, nullptr, "h264", nullptr), 0);
    AVFormatContext* other = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&other, nullptr, "h264", nullptr), 0);
    AVStream* stream = avformat_new_stream(other, nullptr);
    ASSERT_NE(stream, nullptr);
    std::vector<unsigned char> packet;
    MessageCapture messages;
    int failedAt = -1;
    // The loop allows one frame more than there are buffers. With 32 buffers, frames 0 to 31 each
    // find a free one; frame 32 must first take out a packet and write it, and that write fails.
    for (int i = 0; i <= encoder.bufferCount() && failedAt < 0; i++)
    {
        const AudioVideoFrame frame = nv12Frame(96, 64, i, i * 40000LL);
        if (avp::nvWriteVideoFrame(&frame, i, 1, 25, output, stream, nullptr, encoder, packet) != 0)
            failedAt = i;
    }
    EXPECT_EQ(failedAt, encoder.bufferCount()); // the first frame that takes a packet out
    EXPECT_TRUE(messages.contains("could not write encoded frame")) << messages.messages();
    // The failing frame adds no picture to the count, and its input buffer is unlocked again.
    EXPECT_EQ(fake.script().pictures, encoder.bufferCount());
    EXPECT_EQ(fake.script().lockedInputs, 0);
    encoder.Deinitialize();
    // The stream belongs to this context and is freed with it, so the context has to last until
    // the writing is over.
    avformat_free_context(other);
    avformat_free_context(output);
}

TEST_F(HardwareWriter, PresentationTimesFromExternalStamps)
{
    fakehw::QsvFake fake;
    AudioVideoWriter3 writer;
    const std::string path = writertest::testDir("hardware") + "/stamps.mp4";
    ASSERT_TRUE(writer.open(path, "", true, false, "", -1, 0, 0, 0, true, "h264_qsv", avp::PixelTypeNV12, 96,
                            64, 25, 800000));
    MessageCapture messages;
    // Stamps 0, 40000 and 160000 µs: presentation times 0, 1 and then 2, 3, 4 for the third frame.
    for (long long stamp : {0LL, 40000LL, 160000LL})
        ASSERT_TRUE(writer.write(nv12Frame(96, 64, int(stamp / 40000), stamp)));
    EXPECT_TRUE(messages.contains("current frame should encode 3 times"));
    // A repeated stamp is skipped with the warning; one going back is not encoded.
    messages.clear();
    // Skipping a frame still returns true: for the caller it is not a failed write.
    EXPECT_TRUE(writer.write(nv12Frame(96, 64, 4, 160000)));
    EXPECT_TRUE(messages.contains("incoming video frame pts equals last frame pts (4)"));
    EXPECT_TRUE(writer.write(nv12Frame(96, 64, 4, 80000)));
    writer.close();
    const auto packets = testsupport::probePackets(path);
    // Times 0 to 4 make five packets, so neither of the last two writes added one. The last is at
    // 4 times 0.04 s.
    ASSERT_EQ(packets.size(), 5u);
    EXPECT_NEAR(packets.back().ptsTime, 0.16, 1e-6);

    // A jump of an hour is filled with one second of copies (25 here), not 90000; the frame keeps
    // its own time.
    {
        const std::string jumped = writertest::testDir("hardware") + "/jump.mp4";
        AudioVideoWriter3 jumpWriter;
        ASSERT_TRUE(jumpWriter.open(jumped, "", true, false, "", -1, 0, 0, 0, true, "h264_qsv",
                                    avp::PixelTypeNV12, 96, 64, 25, 800000));
        messages.clear();
        const long long hour = 3600LL * 1000000;
        for (long long stamp : {0LL, 40000LL, 40000LL + hour})
            ASSERT_TRUE(jumpWriter.write(nv12Frame(96, 64, int(stamp / 40000 % 1000), stamp)));
        jumpWriter.close();
        // The stamp is frame time 90001 and the last one encoded was 1, a difference of 90000.
        // Taking off the 25 copies leaves 89975.
        EXPECT_TRUE(messages.contains("89975 frame times skipped, frame encoded 25 times")) << messages.messages();
        const auto jumpPackets = testsupport::probePackets(jumped);
        // Two frames plus 25 copies make 27 packets, and the last keeps time 90001 times 0.04 s,
        // which is 3600.04 s.
        ASSERT_EQ(jumpPackets.size(), 27u);
        EXPECT_NEAR(jumpPackets.back().ptsTime, 3600.04, 1e-6);
    }

    // The plan is the number of frame times since the last one: from 0 to 3 it is 3, covering
    // times 1, 2 and 3. A time that goes back gives 0 and does not move last().
    avp::FrameTimePlanner planner;
    EXPECT_EQ(planner.plan(0), 1);
    EXPECT_EQ(planner.plan(0), 0); // a repeat at time 0 is encoded 0 times
    EXPECT_EQ(planner.plan(3), 3);
    EXPECT_EQ(planner.plan(2), 0);
    EXPECT_EQ(planner.last(), 3);
}

TEST_F(HardwareWriter, QuickSyncStatusesOfTheDevice)
{
    const std::string dir = writertest::testDir("hardware");
    {
        // Not enough room: the bitstream grows to what the encoder asks, the frame is offered
        // again and nothing is lost.
        fakehw::QsvFake fake;
        fake.script().notEnoughBufferCalls = 1;
        // The size is counted in units of 1000 bytes, so 60000 must lead to a bitstream of
        // 60000000 bytes.
        fake.script().bufferSizeInKB = 60000;
        ASSERT_TRUE(writeVideo(dir + "/grow.mp4", "h264_qsv", 20, -1));
        expectSoundVideo(dir + "/grow.mp4", 20, 25);
        EXPECT_EQ(fake.script().largestBitstream, 60000000u);
    }
    {
        // A busy device is asked again.
        fakehw::QsvFake fake;
        fake.script().busyCalls = 5;
        ASSERT_TRUE(writeVideo(dir + "/busy.mp4", "h264_qsv", 20, -1));
        expectSoundVideo(dir + "/busy.mp4", 20, 25);
    }
    {
        // An encoder that would fall back to software is refused.
        fakehw::QsvFake fake;
        // This status is a warning with a positive value, so a check for negative statuses alone
        // would let it through.
        fake.script().encodeInitStatus = MFX_WRN_PARTIAL_ACCELERATION;
        MessageCapture messages;
        EXPECT_FALSE(writeVideo(dir + "/partial.mp4", "h264_qsv", 1, -1));
        EXPECT_TRUE(messages.contains(
            "Error in CEncodingPipeline::ResetMFXComponents: hardware acceleration not supported, return"));
        EXPECT_TRUE(messages.contains("failed to init pipeline."));
        // The probe has to agree with the opening, or a caller would be offered an encoder that
        // then refuses.
        EXPECT_FALSE(avp::isQsvSupported());
        EXPECT_EQ(fake.script().openSessions, 0);
    }
    {
        // A status the pipeline does not know fails that frame with a message.
        fakehw::QsvFake fake;
        fake.script().failAtCall = 5;
        MessageCapture messages;
        EXPECT_FALSE(writeVideo(dir + "/lost.mp4", "h264_qsv", 20, -1));
        EXPECT_TRUE(messages.contains("Error in qsvWriteVideoFrame, encoder refused the frame, status -13"))
            << messages.messages();
        EXPECT_TRUE(messages.contains("could not write video frame, frameCount = 5")) << messages.messages();
    }
    {
        // The hardware's width limit.
        fakehw::QsvFake fake;
        AudioVideoWriter3 writer;
        EXPECT_FALSE(writer.open(dir + "/wide.mp4", "", false, false, "", -1, 0, 0, 0, true, "h264_qsv",
                                 avp::PixelTypeNV12, 6144, 3072, 30, 100000000));
        fakehw::QsvFake working;
        EXPECT_TRUE(avp::isQsvSupported());
        EXPECT_TRUE(avp::isEncoderSupported(4));
    }
}

TEST_F(HardwareWriter, NvencRefusals)
{
    const std::string dir = writertest::testDir("hardware");
    // One fake serves the whole test and its script keeps its settings from step to step, so each
    // fault has to be undone before the next is tried.
    fakehw::NvencFake fake;
    EXPECT_TRUE(avp::isNvencSupported());
    EXPECT_TRUE(avp::isEncoderSupported(3));
    // Probing must give back the context it created.
    EXPECT_EQ(fake.script().contexts, 0);

    MessageCapture messages;
    fake.script().major = 2;
    fake.script().minor = 1;
    EXPECT_FALSE(avp::isNvencSupported());
    EXPECT_FALSE(writeVideo(dir + "/old.mp4", "nvenc_h264", 1, -1));
    EXPECT_TRUE(
        messages.contains("Error in CNvEncoder::InitCuda, GPU 0 does not have NVENC capabilities exiting"));
    EXPECT_EQ(fake.script().contexts, 0);

    messages.clear();
    // With the version raised again, the next refusal can come from the device count alone.
    fake.script().major = 7;
    fake.script().deviceCount = 0;
    EXPECT_FALSE(avp::isNvencSupported());
    EXPECT_TRUE(messages.contains("Error in CNvEncoder::InitCuda, invalid Device Id = 0"));

    messages.clear();
    // A device is present again, so the opening gets as far as creating the encoder and fails
    // there on the size.
    fake.script().deviceCount = 1;
    AudioVideoWriter3 writer;
    EXPECT_FALSE(writer.open(dir + "/wide.mp4", "", false, false, "", -1, 0, 0, 0, true, "nvenc_h264",
                             avp::PixelTypeNV12, 6144, 3072, 30, 100000000));
    EXPECT_TRUE(messages.contains("Error in CNvEncoder::Init, hardware encoder create failed"));
    // An opening that fails halfway has to release the context and the buffers it had already
    // made.
    EXPECT_EQ(fake.script().contexts, 0);
    EXPECT_EQ(fake.script().liveBuffers, 0);
}
