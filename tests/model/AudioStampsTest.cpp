// Sound synchronisation of cameras whose sound the stamps place apart from their picture: a
// sound that starts after its picture, a recorder that stalled and lost picture and sound
// together, MPEG-TS clocks that start apart, and one camera in each container. The rigs hear
// generated voices and tones (SyncFixtures.h); each camera's file is written with FFmpeg's
// libraries and its packets copied into the container its case needs, with the stamps a recorder
// would have written.

#include "AudioSync.h"

#include "SyncFixtures.h"
#include "TestVideo.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QVector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace
{

constexpr int kFps = 30;

std::string fixtureDirectory()
{
    const std::string directory = std::string(SPH_TEST_TMP) + "/audiostamps";
    std::filesystem::create_directories(directory);
    return directory;
}

// A camera's recording as its packets are copied: those stamped within [dropFrom, dropTo)
// seconds are lost (picture and sound together), and every stamp of the picture and of the
// sound moves by its shift (seconds).
struct Copy
{
    double videoShift = 0.0;
    double audioShift = 0.0;
    double dropFrom = 0.0;
    double dropTo = 0.0;
};

// Copies the packets of `source` into `target` (its container chosen by the extension) as `copy`
// says; false, with the reason in `error`, when it cannot.
bool copyPackets(const std::string& source, const std::string& target, const Copy& copy, std::string& error)
{
    AVFormatContext* input = nullptr;
    AVFormatContext* output = nullptr;
    AVPacket* packet = av_packet_alloc();
    bool ok = false;
    std::vector<int> outputIndex;
    if (avformat_open_input(&input, source.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(input, nullptr) < 0)
        error = "cannot read " + source;
    else if (avformat_alloc_output_context2(&output, nullptr, nullptr, target.c_str()) < 0 || !output)
        error = "no container for " + target;
    else
    {
        ok = true;
        for (unsigned s = 0; s < input->nb_streams && ok; s++)
        {
            AVStream* stream = avformat_new_stream(output, nullptr);
            ok = stream && avcodec_parameters_copy(stream->codecpar, input->streams[s]->codecpar) >= 0;
            if (ok)
            {
                stream->codecpar->codec_tag = 0;
                stream->time_base = input->streams[s]->time_base;
            }
        }
        ok = ok && avio_open(&output->pb, target.c_str(), AVIO_FLAG_WRITE) >= 0 &&
             avformat_write_header(output, nullptr) >= 0;
        if (!ok)
            error = "cannot start " + target;
        while (ok && av_read_frame(input, packet) >= 0)
        {
            const AVStream* from = input->streams[packet->stream_index];
            const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            const double seconds = stamp == AV_NOPTS_VALUE ? -1.0 : stamp * av_q2d(from->time_base);
            if (seconds >= copy.dropFrom && seconds < copy.dropTo)
            {
                av_packet_unref(packet);
                continue;
            }
            const double shift =
                from->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? copy.videoShift : copy.audioShift;
            const int64_t moved = std::llround(shift / av_q2d(from->time_base));
            if (packet->pts != AV_NOPTS_VALUE)
                packet->pts += moved;
            if (packet->dts != AV_NOPTS_VALUE)
                packet->dts += moved;
            AVStream* to = output->streams[packet->stream_index];
            av_packet_rescale_ts(packet, from->time_base, to->time_base);
            packet->pos = -1;
            ok = av_interleaved_write_frame(output, packet) >= 0;
            if (!ok)
                error = "cannot write " + target;
        }
        ok = ok && av_write_trailer(output) >= 0;
    }
    if (output && output->pb)
        avio_closep(&output->pb);
    avformat_free_context(output);
    avformat_close_input(&input);
    av_packet_free(&packet);
    return ok;
}

// One camera of a rig whose cameras started apart: camera `camera` started `delay` seconds
// after the first, its file `name` (the extension picks the container). Its sound is recorded
// from `soundLate` seconds after its picture on (the stamps say so), and the copy loses or moves
// packets as `copy` says.
struct Camera
{
    Camera(std::string name, double delay, std::string codec = "aac", int sampleRate = 48000)
        : name(std::move(name)), delay(delay), codec(std::move(codec)), sampleRate(sampleRate)
    {
    }
    std::string name;
    double delay;
    std::string codec;
    int sampleRate;
    double soundLate = 0.0;
    Copy copy;
};

// The rig's files, written anew: each camera's barcode video of `seconds` at 30 fps hearing the
// rig's sound from its start (or soundLate after it), then its packets copied into the file named.
QStringList recordRig(const std::vector<Camera>& cameras, int seconds, unsigned seed)
{
    double latest = 0.0;
    for (const Camera& camera : cameras)
        latest = std::max(latest, camera.delay);
    QStringList paths;
    for (size_t i = 0; i < cameras.size(); i++)
    {
        const Camera& camera = cameras[i];
        testsupport::TestVideoSpec spec;
        spec.width = 64;
        spec.height = 48;
        spec.fpsNum = kFps;
        spec.frameCount = seconds * kFps;
        spec.gop = kFps;
        spec.audioCodec = camera.codec;
        spec.sampleRate = camera.sampleRate;
        spec.camera = static_cast<int>(i);
        // Frame f shows the rig at f / fps - delay; so does the sound at the same time.
        spec.audio = syncfixtures::rigSound(spec.sampleRate, latest - camera.delay + camera.soundLate,
                                            seconds - camera.soundLate, seed);
        const std::string target = fixtureDirectory() + "/" + camera.name;
        const std::string written =
            std::filesystem::path(target).replace_extension(camera.codec == "pcm_s16le" ? ".written.mov"
                                                                                        : ".written.mp4");
        std::string error;
        EXPECT_TRUE(testsupport::writeBarcodeVideo(written, spec, &error)) << camera.name << ": " << error;
        Copy copy = camera.copy;
        copy.audioShift += camera.soundLate;
        std::string path = target;
        if (std::filesystem::path(target).extension() == ".avi")
        {
            // As users make AVI copies: FFmpeg's "-c copy" (the priming's negative stamps moved
            // to 0), made anew beside its source.
            const std::string avi = std::filesystem::path(written).replace_extension(".avi");
            std::filesystem::remove(avi);
            path = testsupport::remuxedVideoFixture(written, ".avi", &error);
            EXPECT_FALSE(path.empty()) << camera.name << ": " << error;
        }
        else
        {
            EXPECT_TRUE(copyPackets(written, target, copy, error)) << camera.name << ": " << error;
        }
        paths << QString::fromStdString(path);
    }
    return paths;
}

// The offsets a rig of these cameras should get: each delay in frames, the earliest 0.
std::vector<qint64> expectedOffsets(const std::vector<Camera>& cameras)
{
    std::vector<qint64> frames;
    for (const Camera& camera : cameras)
        frames.push_back(std::lround(camera.delay * kFps));
    const qint64 earliest = *std::min_element(frames.begin(), frames.end());
    for (qint64& f : frames)
        f -= earliest;
    return frames;
}

void expectExact(const std::vector<Camera>& cameras, const QStringList& paths, qint64 start, int range)
{
    testing::internal::CaptureStdout();
    const SyncResult result = syncVideosByAudio(paths, QVector<qint64>(paths.size(), start), range, nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::vector<qint64> expected = expectedOffsets(cameras);
    ASSERT_EQ(result.offsets.size(), paths.size()) << printed;
    for (int i = 0; i < paths.size(); i++)
        EXPECT_EQ(result.offsets.value(paths[i], -1000), expected[size_t(i)])
            << cameras[size_t(i)].name << "\n"
            << printed;
    EXPECT_TRUE(result.reliable) << printed;
}

// The first stamp of the file's stream of that type, in seconds (NaN when there is none): what
// the copy wrote, checked before the rig is synchronised.
double firstStamp(const std::string& path, AVMediaType type)
{
    AVFormatContext* input = nullptr;
    double seconds = std::nan("");
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) >= 0 &&
        avformat_find_stream_info(input, nullptr) >= 0)
    {
        const int index = av_find_best_stream(input, type, -1, -1, nullptr, 0);
        if (index >= 0 && input->streams[index]->start_time != AV_NOPTS_VALUE)
            seconds = input->streams[index]->start_time * av_q2d(input->streams[index]->time_base);
    }
    avformat_close_input(&input);
    return seconds;
}

} // namespace

// The sound of the second camera starts 0.278 s after its picture, as its stamps say (a camera
// whose sound starts late, or a file cut so): the sound is placed there, not at the picture's
// first frame.
TEST(AudioStamps, SoundStartingAfterItsPictureIsPlacedByItsStamps)
{
    std::vector<Camera> cameras = {{"late0.mp4", 0.0}, {"late1.mp4", 1.33}, {"late2.mp4", 0.77}};
    cameras[1].soundLate = 0.278;
    const QStringList paths = recordRig(cameras, 6, 5);
    ASSERT_NEAR(firstStamp(paths[1].toStdString(), AVMEDIA_TYPE_AUDIO) -
                    firstStamp(paths[1].toStdString(), AVMEDIA_TYPE_VIDEO),
                0.278 - 1024.0 / 48000, 0.002); // the stamp of the encoder's priming
    expectExact(cameras, paths, 0, 5);
}

// A recorder that stalled lost a second of picture and sound together; its MPEG-TS stamps keep
// the gap. The sound after it stays a second after what came before it, as the frames do.
TEST(AudioStamps, GapInPictureAndSoundIsKept)
{
    std::vector<Camera> cameras = {{"gap0.ts", 0.0}, {"gap1.ts", 1.43}, {"gap2.ts", 0.6}};
    for (Camera& camera : cameras)
        camera.copy.videoShift = camera.copy.audioShift = 1.4;
    cameras[1].copy.dropFrom = 2.0;
    cameras[1].copy.dropTo = 3.0;
    const QStringList paths = recordRig(cameras, 12, 7);
    expectExact(cameras, paths, 0, 10);
}

// MPEG-TS cameras whose clocks started at different times: a start time of 2 s counts from each
// file's own first frame, not from 2 s of its clock.
TEST(AudioStamps, StartTimeCountsFromEachFilesOwnStart)
{
    std::vector<Camera> cameras = {{"clock0.ts", 0.0}, {"clock1.ts", 1.23}, {"clock2.ts", 0.5}};
    const double clocks[] = {1.4, 101.4, 1.4};
    for (size_t i = 0; i < cameras.size(); i++)
        cameras[i].copy.videoShift = cameras[i].copy.audioShift = clocks[i];
    const QStringList paths = recordRig(cameras, 7, 9);
    ASSERT_NEAR(firstStamp(paths[1].toStdString(), AVMEDIA_TYPE_VIDEO), 101.4, 0.001);
    expectExact(cameras, paths, 2, 4);
}

// One camera in each container cameras write: the stamps of AAC in MPEG-TS start with the
// encoder's priming, 21 ms before the picture, and place it. The AVI copy of an MP3 sound moved
// its picture after the priming (some 25 ms), but only to the tick of its 1/60 s time base: by
// its stamps its picture starts 8 ms (a quarter of a frame) late, so its delay keeps clear of
// the rounding edge.
TEST(AudioStamps, CamerasInEveryContainerComeBackExact)
{
    std::vector<Camera> cameras = {{"mixed0.mp4", 0.0},
                                   {"mixed1.mov", 1.14, "pcm_s16le", 44100},
                                   {"mixed2.avi", 0.54, "mp3", 44100},
                                   {"mixed3.ts", 1.913}};
    cameras[3].copy.videoShift = cameras[3].copy.audioShift = 1.4;
    const QStringList paths = recordRig(cameras, 6, 11);
    ASSERT_NEAR(firstStamp(paths[3].toStdString(), AVMEDIA_TYPE_AUDIO) -
                    firstStamp(paths[3].toStdString(), AVMEDIA_TYPE_VIDEO),
                -1024.0 / 48000, 0.001);
    expectExact(cameras, paths, 0, 5);
}
