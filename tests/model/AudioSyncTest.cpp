#include "AudioSync.h"

#include "AudioVideoReader.h"
#include "GuiApplication.h"
#include "SyncFixtures.h"
#include "TestVideo.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QVector>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <locale>
#include <random>
#include <sstream>

namespace
{

template <typename Sample> void store(std::vector<unsigned char>& buffer, size_t offset, double value)
{
    const Sample sample = static_cast<Sample>(value);
    std::memcpy(buffer.data() + offset, &sample, sizeof(Sample));
}

// A sound frame of `channels` channels in any packed or planar sample type, with
// channel c at sample t holding value(c, t). Planar planes are `padding` bytes longer than their
// samples, as decoders align them.
struct SoundFrame
{
    std::vector<unsigned char> buffer;
    avp::PlainAudioVideoFrame frame;

    template <typename Value>
    SoundFrame(int sampleType, int channels, int samples, Value value, int padding = 16)
    {
        const AVSampleFormat format = static_cast<AVSampleFormat>(sampleType);
        const bool planar = av_sample_fmt_is_planar(format);
        const int bytes = av_get_bytes_per_sample(format);
        const int lineSize = planar ? samples * bytes + padding : samples * bytes * channels;
        buffer.assign(static_cast<size_t>(lineSize) * (planar ? channels : 1), 0xAB);
        for (int c = 0; c < channels; c++)
        {
            for (int t = 0; t < samples; t++)
            {
                const size_t at = planar ? static_cast<size_t>(c) * lineSize + size_t(t) * bytes
                                         : (size_t(t) * channels + c) * bytes;
                const double v = value(c, t);
                switch (av_get_packed_sample_fmt(format))
                {
                case AV_SAMPLE_FMT_U8:
                    store<uint8_t>(buffer, at, v);
                    break;
                case AV_SAMPLE_FMT_S16:
                    store<int16_t>(buffer, at, v);
                    break;
                case AV_SAMPLE_FMT_S32:
                    store<int32_t>(buffer, at, v);
                    break;
                case AV_SAMPLE_FMT_FLT:
                    store<float>(buffer, at, v);
                    break;
                case AV_SAMPLE_FMT_DBL:
                    store<double>(buffer, at, v);
                    break;
                default:
                    break;
                }
            }
        }
        frame.data = buffer.data();
        frame.step = lineSize;
        frame.mediaType = 0;
        frame.sampleType = sampleType;
        frame.numChannels = channels;
        frame.numSamples = samples;
    }
};

std::string fixtureDirectory()
{
    const std::string directory = std::string(SPH_TEST_TMP) + "/audiosync";
    std::filesystem::create_directories(directory);
    return directory;
}

// Barcode videos of 4 s whose sound is one click track delayed by the given frames.
QStringList delayedSoundVideos(const std::string& name, const std::vector<double>& delayFrames)
{
    std::string error;
    QStringList paths;
    for (const std::string& path :
         syncfixtures::delayedSoundVideos(fixtureDirectory(), name, delayFrames, 4, &error))
    {
        EXPECT_FALSE(path.empty()) << error;
        paths << QString::fromStdString(path);
    }
    return paths;
}

// Six 10 s videos at 30 fps (<directory>/<prefix><i>.mp4) whose 48 kHz stereo sound is `track`
// delayed by delays[i] frames, through camera i's gain, plus camera i's own sound own(i, t).
QStringList sixCameraVideos(const std::string& directory, const std::string& prefix, const std::vector<float>& track,
                            const std::vector<int>& delays, const double* gainsDb,
                            const std::function<double(size_t, size_t)>& own)
{
    std::filesystem::create_directories(directory);
    testsupport::TestVideoSpec spec;
    spec.width = 64;
    spec.height = 48;
    spec.fpsNum = 30;
    spec.frameCount = 300;
    spec.gop = 30;
    spec.sampleRate = 48000;
    spec.audioChannels = 2;
    QStringList paths;
    for (size_t i = 0; i < delays.size(); i++)
    {
        const double gain = std::pow(10.0, gainsDb[i] / 20.0);
        const size_t delay = static_cast<size_t>(delays[i]) * spec.sampleRate / spec.fpsNum;
        spec.audio.assign(track.size(), 0.0f);
        for (size_t t = 0; t < track.size(); t++)
            spec.audio[t] = static_cast<float>((t >= delay ? gain * track[t - delay] : 0.0) + own(i, t));
        spec.camera = static_cast<int>(i);
        const std::string path = directory + "/" + prefix + std::to_string(i) + ".mp4";
        std::string error;
        EXPECT_TRUE(testsupport::writeBarcodeVideo(path, spec, &error)) << error;
        paths << QString::fromStdString(path);
    }
    return paths;
}

} // namespace

TEST(AppendAudioWindowMeans, EverySampleTypePackedAndPlanar)
{
    // Channel 0 holds 100 + t, channel 1 holds 3t; 13 samples make windows of 2 and sample 12
    // is left out. Window k sums (100 + 4t) over t = 2k, 2k + 1: mean 102 + 8k.
    for (int type = AV_SAMPLE_FMT_U8; type <= AV_SAMPLE_FMT_DBLP; type++)
    {
        SoundFrame sound(type, 2, 13, [](int c, int t) { return c == 0 ? 100.0 + t : 3.0 * t; });
        std::vector<float> signal = {-1.0f};
        ASSERT_TRUE(appendAudioWindowMeans(sound.frame, signal))
            << av_get_sample_fmt_name(AVSampleFormat(type));
        ASSERT_EQ(signal.size(), 7u);
        for (int k = 0; k < 6; k++)
            EXPECT_FLOAT_EQ(signal[1 + k], 102.0f + 8.0f * k) << av_get_sample_fmt_name(AVSampleFormat(type));
    }
}

TEST(AppendAudioWindowMeans, ValuesAsStoredChannelsSummedTailUnused)
{
    struct Case
    {
        const char* name;
        int sampleType;
        int channels;
        int samples;
        double (*value)(int, int);
        float expected;
    };
    const Case cases[] = {
        {"stereo 16-bit, left 100 and right -40", AV_SAMPLE_FMT_S16, 2, 1024,
         [](int c, int) { return c == 0 ? 100.0 : -40.0; }, 60.0f},
        {"8-bit silence keeps its offset", AV_SAMPLE_FMT_U8, 1, 1024, [](int, int) { return 128.0; }, 128.0f},
        // 1024 samples: windows of 170, samples 1020 to 1023 unused.
        {"tail after six windows unused", AV_SAMPLE_FMT_FLTP, 1, 1024,
         [](int, int t) { return t >= 1020 ? 1e6 : 2.0; }, 2.0f},
        {"stereo planar doubles", AV_SAMPLE_FMT_DBLP, 2, 600, [](int c, int) { return c == 0 ? 0.25 : 0.5; },
         0.75f},
    };
    for (const Case& c : cases)
    {
        SoundFrame sound(c.sampleType, c.channels, c.samples, c.value);
        std::vector<float> signal;
        ASSERT_TRUE(appendAudioWindowMeans(sound.frame, signal)) << c.name;
        ASSERT_EQ(signal.size(), 6u) << c.name;
        for (float x : signal)
            EXPECT_FLOAT_EQ(x, c.expected) << c.name;
    }
}

TEST(AppendAudioWindowMeans, UnfitFramesAppendNothingOrZeros)
{
    std::vector<float> signal;
    SoundFrame tiny(AV_SAMPLE_FMT_S16, 1, 5, [](int, int) { return 1000.0; });
    EXPECT_TRUE(appendAudioWindowMeans(tiny.frame, signal));
    EXPECT_EQ(signal, std::vector<float>(6, 0.0f));

    SoundFrame sound(AV_SAMPLE_FMT_S16, 1, 60, [](int, int) { return 1.0; });
    signal.clear();
    avp::PlainAudioVideoFrame video = sound.frame;
    video.mediaType = 1;
    EXPECT_FALSE(appendAudioWindowMeans(video, signal));
    avp::PlainAudioVideoFrame wide = sound.frame;
    wide.sampleType = AV_SAMPLE_FMT_S64;
    EXPECT_FALSE(appendAudioWindowMeans(wide, signal));
    avp::PlainAudioVideoFrame empty = sound.frame;
    empty.data = nullptr;
    EXPECT_FALSE(appendAudioWindowMeans(empty, signal));
    avp::PlainAudioVideoFrame noChannels = sound.frame;
    noChannels.numChannels = 0;
    EXPECT_FALSE(appendAudioWindowMeans(noChannels, signal));
    EXPECT_TRUE(signal.empty());
}

TEST(AppendAudioSamples, ChannelsSummedFromTheSkippedSampleOn)
{
    SoundFrame sound(AV_SAMPLE_FMT_S16P, 2, 10, [](int c, int t) { return c == 0 ? 100.0 + t : -t; });
    std::vector<float> signal = {-1.0f};
    ASSERT_TRUE(appendAudioSamples(sound.frame, signal, 4));
    EXPECT_EQ(signal, std::vector<float>({-1.0f, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f}));
    ASSERT_TRUE(appendAudioSamples(sound.frame, signal, 10));
    EXPECT_EQ(signal.size(), 7u);
    avp::PlainAudioVideoFrame video = sound.frame;
    video.mediaType = 1;
    EXPECT_FALSE(appendAudioSamples(video, signal));
    EXPECT_EQ(signal.size(), 7u);
}

// Every pair's curve, or the lags within a reach of 0 (the others 0) from shorter transforms:
// a reach too short for its transform would wrap the far lags onto the near ones.
TEST(SpectrumCorrelator, GivesTheDirectCorrelationOfEveryPair)
{
    std::mt19937 generator(5);
    std::normal_distribution<float> noise;
    for (int n : {1, 2, 7, 250, 4099})
    {
        std::vector<std::vector<float>> noises(3, std::vector<float>(size_t(n)));
        for (auto& signal : noises)
            for (float& x : signal)
                x = noise(generator);
        for (int reach : {-1, n - (n + 1) / 2, n / 7})
        {
            SpectrumCorrelator correlator(n, reach);
            for (const auto& signal : noises)
                correlator.add(signal.data());
            for (int a = 0; a < 3; a++)
            {
                for (int b = 0; b < 3; b++)
                {
                    std::vector<float> direct, spectral;
                    crossCorrelate(noises[size_t(a)].data(), noises[size_t(b)].data(), n, direct);
                    correlator.correlate(a, b, spectral);
                    ASSERT_EQ(spectral.size(), direct.size()) << n;
                    // Rounding of either sum grows with the energies, not with one lag's value.
                    const double tolerance = 1e-5 * n + 1e-5;
                    for (size_t k = 0; k < direct.size(); k++)
                    {
                        const bool given = reach < 0 || std::abs(n - 1 - int(k)) <= reach;
                        ASSERT_NEAR(spectral[k], given ? direct[k] : 0.0f, tolerance)
                            << "n " << n << " reach " << reach << " pair " << a << b << " lag " << k;
                    }
                }
            }
        }
    }
}

// The competitor of a peak leaves out its echoes: lags where both stretches of sound repeat
// themselves by half or more, with the sign the repeat gives. A lag where only one repeats, where
// the curve has the other sign, or where the sound does not repeat at all, is another alignment.
TEST(NextPeakBeyondEchoes, LeavesOutOnlyWhatBothSoundsRepeat)
{
    const int m = 50;
    // Shift d from the peak at index m - 1 - d; the peak sits at curve index 20.
    auto own = [&](std::vector<std::pair<int, float>> at) {
        std::vector<float> values(2 * m - 1, 0.05f);
        values[m - 1] = 1.0f;
        for (const auto& [d, value] : at)
            values[size_t(m - 1 - d)] = values[size_t(m - 1 + d)] = value;
        return values;
    };
    std::vector<float> curve(41, 0.0f);
    curve[20] = 0.9f;
    curve[10] = 0.85f; // 10 lags from the peak
    curve[33] = 0.4f;  // 13 lags the other way
    const std::vector<float> repeatsAt10 = own({{10, 0.8f}}), notAt10 = own({{10, 0.3f}}),
                             againstAt10 = own({{10, -0.8f}});
    EXPECT_FLOAT_EQ(nextPeakBeyondEchoes(curve, 20, 2, nullptr, repeatsAt10, repeatsAt10), 0.4f);
    EXPECT_FLOAT_EQ(nextPeakBeyondEchoes(curve, 20, 2, nullptr, repeatsAt10, notAt10), 0.85f);
    EXPECT_FLOAT_EQ(nextPeakBeyondEchoes(curve, 20, 2, nullptr, againstAt10, againstAt10), 0.85f);
    EXPECT_FLOAT_EQ(nextPeakBeyondEchoes(curve, 20, 2, nullptr, own({}), own({})), 0.85f);
    // A repeat of the other sign predicts a curve of the other sign there.
    curve[10] = -0.85f;
    EXPECT_FLOAT_EQ(nextPeakBeyondEchoes(curve, 20, 2, nullptr, againstAt10, againstAt10), 0.4f);
    EXPECT_FLOAT_EQ(nextPeakBeyondEchoes(curve, 20, 2, nullptr, repeatsAt10, repeatsAt10), 0.85f);
    // Only measured lags beyond the separation count.
    std::vector<unsigned char> measured(curve.size(), 1);
    measured[33] = 0;
    EXPECT_FLOAT_EQ(nextPeakBeyondEchoes(curve, 20, 2, measured.data(), againstAt10, againstAt10), 0.0f);
    EXPECT_FLOAT_EQ(nextPeakBeyondEchoes(curve, 20, 12, nullptr, repeatsAt10, repeatsAt10), 0.4f);
}

// A tone repeats itself at every period, a click at none: the self-similarity of a stretch of
// sound, normalised at each shift.
TEST(NextPeakBeyondEchoes, SelfSimilarityOfAToneAndOfNoise)
{
    const int m = 800;
    std::vector<float> tone(m), noise(m);
    std::mt19937 generator(3);
    std::normal_distribution<float> normal;
    for (int t = 0; t < m; t++)
    {
        tone[size_t(t)] = float(std::sin(2 * 3.14159265358979 * t / 40.0));
        noise[size_t(t)] = normal(generator);
    }
    const std::vector<float> ofTone = selfSimilarity(tone.data(), m), ofNoise = selfSimilarity(noise.data(), m);
    ASSERT_EQ(ofTone.size(), size_t(2 * m - 1));
    EXPECT_NEAR(ofTone[m - 1], 1.0f, 1e-4);
    EXPECT_NEAR(ofTone[m - 1 - 40], 1.0f, 1e-3);  // a period
    EXPECT_NEAR(ofTone[m - 1 + 20], -1.0f, 1e-3); // half a period
    EXPECT_EQ(ofTone[0], 0.0f);                   // overlaps less than half
    for (int d = 5; d < m / 2; d++)
        EXPECT_LT(std::fabs(ofNoise[size_t(m - 1 - d)]), 0.2f) << d;
}

// One filter for the whole rig takes a steady hum out of every sound alike and leaves a clap:
// over a hum of 0.1 and hiss of 0.005 the clap's 12 ms stand 20 dB and more above as many of
// hum alone, where before the hum they stood within 10 dB of it. A camera that heard it all
// twice as loud, through its own hiss, keeps the same clap.
TEST(WhitenTogether, TakesAHumOutOfEverySoundAlikeAndKeepsAClap)
{
    const int rate = 8000;
    std::mt19937 generator(3);
    std::normal_distribution<float> hiss(0.0f, 0.005f);
    std::vector<std::vector<float>> sounds(2, std::vector<float>(size_t(3 * rate), 0.0f));
    for (size_t i = 0; i < sounds.size(); i++)
    {
        syncfixtures::addHum(sounds[i], rate, 0.0, 0.1 * (1.0 + double(i)));
        syncfixtures::addClap(sounds[i], rate, 2.0, 0.8 * (1.0 + double(i)), 1);
        for (float& x : sounds[i])
            x += hiss(generator);
    }
    auto energy = [&](const std::vector<float>& sound, double from) {
        double sum = 0.0;
        for (int t = int(from * rate); t < int(from * rate) + rate * 12 / 1000; t++)
            sum += double(sound[size_t(t)]) * sound[size_t(t)];
        return sum;
    };
    const double before = energy(sounds[0], 2.0) / energy(sounds[0], 1.0);
    whitenTogether(sounds, 64, 320);
    const double after = energy(sounds[0], 2.0) / energy(sounds[0], 1.0);
    EXPECT_LT(before, 10.0);
    EXPECT_GT(after, 100.0) << before;
    // The second camera heard the same twice as loud: its whitened clap is the first's.
    double product = 0.0, first = 0.0, second = 0.0;
    for (size_t t = 2 * rate; t < size_t(2 * rate + rate * 12 / 1000); t++)
    {
        product += double(sounds[0][t]) * sounds[1][t];
        first += double(sounds[0][t]) * sounds[0][t];
        second += double(sounds[1][t]) * sounds[1][t];
    }
    EXPECT_GT(product / std::sqrt(first * second), 0.95);
}

// Where a sound starts, and where it resumes after silence the placement put in (8 or more
// exact zeros), the filter's reach and the onset given are left out: a decoder's start and an
// abrupt start would stand at one place in every camera. Fewer zeros are a sound crossing zero;
// silence stays silence.
TEST(WhitenTogether, LeavesOutWhereASoundStartsOrResumes)
{
    std::mt19937 generator(8);
    std::normal_distribution<float> noise;
    std::vector<float> sound(2000);
    for (float& x : sound)
        x = noise(generator);
    std::fill(sound.begin() + 700, sound.begin() + 708, 0.0f);   // silence: resumes at 708
    std::fill(sound.begin() + 1500, sound.begin() + 1507, 0.0f); // seven zeros: no silence
    std::vector<std::vector<float>> sounds = {sound, std::vector<float>(2000, 0.0f)};
    whitenTogether(sounds, 16, 100);
    auto zeros = [&](int from, int to) {
        int count = 0;
        for (int t = from; t < to; t++)
            count += sounds[0][size_t(t)] == 0.0f;
        return count;
    };
    EXPECT_EQ(zeros(0, 116), 116);
    EXPECT_EQ(zeros(116, 700), 0);
    EXPECT_EQ(zeros(700, 708 + 116), 8 + 116);
    EXPECT_EQ(zeros(708 + 116, 2000), 0);
    EXPECT_EQ(std::count(sounds[1].begin(), sounds[1].end(), 0.0f), 2000);
}

TEST(SyncVideosByAudio, FindsFractionalAndWholeFrameDelays)
{
    struct Case
    {
        const char* name;
        std::vector<double> delays;
        std::vector<qint64> expected;
    };
    const Case cases[] = {
        {"fraction", {0, 10.3, 20.7}, {0, 10, 21}},
        {"whole", {0, 7, 13, 3}, {0, 7, 13, 3}},
    };
    for (const Case& c : cases)
    {
        const QStringList paths = delayedSoundVideos(c.name, c.delays);
        const QVector<qint64> starts(paths.size(), 0);
        const SyncResult result = syncVideosByAudio(paths, starts, 3, nullptr);
        ASSERT_EQ(result.offsets.size(), paths.size()) << c.name;
        for (int i = 0; i < paths.size(); i++)
            EXPECT_EQ(result.offsets.value(paths[i]), c.expected[i]) << c.name << " video " << i;
        EXPECT_TRUE(result.reliable) << c.name;

        // From second 1 on: two seconds are left of every video.
        const SyncResult later = syncVideosByAudio(paths, QVector<qint64>(paths.size(), 1), 3, nullptr);
        ASSERT_EQ(later.offsets.size(), paths.size()) << c.name;
        for (int i = 0; i < paths.size(); i++)
            EXPECT_EQ(later.offsets.value(paths[i]), c.expected[i])
                << c.name << " from second 1, video " << i;
    }
}

TEST(SyncVideosByAudio, SixCamerasOfTheirOwnGainsAndNoiseComeBackExact)
{
    // Six cameras 30 fps, 10 s: gains 12 dB apart, noise floors at -50 dBFS, sound delayed by
    // whole frames; three click tracks.
    const std::vector<int> delays = {0, 14, 7, 11, 3, 15};
    const double gainsDb[] = {0, -12, -6, 0, -9, -3};
    for (unsigned seed : {1u, 2u, 3u})
    {
        const std::vector<float> track = syncfixtures::randomClicks(48000, 10.0, seed);
        std::vector<std::mt19937> random;
        for (unsigned i = 0; i < delays.size(); i++)
            random.emplace_back(seed * 100 + i);
        std::normal_distribution<double> noise(0.0, std::pow(10.0, -50.0 / 20.0));
        const QStringList paths =
            sixCameraVideos(std::string(SPH_TEST_TMP) + "/soundrig", "s" + std::to_string(seed) + "-", track, delays,
                            gainsDb, [&](size_t i, size_t) { return noise(random[i]); });
        testing::internal::CaptureStdout();
        const SyncResult result = syncVideosByAudio(paths, QVector<qint64>(paths.size(), 0), 10, nullptr);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(result.offsets.size(), paths.size()) << "seed " << seed;
        for (int i = 0; i < paths.size(); i++)
            EXPECT_EQ(result.offsets.value(paths[i]), delays[i]) << "seed " << seed << " video " << i;
        EXPECT_TRUE(result.reliable) << "seed " << seed;
    }
}

// Six cameras of a hand-held rig that turns: every microphone hears the same claps and the rig's
// own handling rumble and footsteps, each through its own gain (spread over 12 dB), its own hiss
// (noise floors from -60 to -36 dBFS) and the hum of its own electronics; the sound is delayed
// by whole frames.
TEST(SyncVideosByAudio, SixCamerasOfATurningRigComeBackExact)
{
    const std::vector<int> delays = {0, 14, 7, 11, 3, 15};
    const double gainsDb[] = {0, -12, -5, -1, -9, -3};
    const double floorsDb[] = {-60, -36, -48, -42, -54, -39};
    const double humHz[] = {50, 60, 100, 120, 75, 90};
    const int rate = 48000;
    const double pi = 3.14159265358979323846;
    for (unsigned seed : {1u, 2u, 3u})
    {
        // What the rig hears: claps, a rumble (low-passed noise) and footsteps every 0.5-0.7 s.
        std::vector<float> track = syncfixtures::randomClicks(rate, 10.0, seed);
        std::mt19937 rigRandom(seed + 1000);
        std::normal_distribution<double> white(0.0, 1.0);
        double rumble = 0;
        for (float& sample : track)
        {
            rumble = 0.999 * rumble + 0.02 * white(rigRandom);
            sample += static_cast<float>(rumble);
        }
        std::uniform_real_distribution<double> step(0.5, 0.7);
        const double stepSigma = 0.02 * rate;
        for (double at = step(rigRandom); at < 10.0; at += step(rigRandom))
        {
            const double centre = at * rate;
            for (int t = static_cast<int>(centre - 4 * stepSigma); t <= static_cast<int>(centre + 4 * stepSigma); t++)
                if (t >= 0 && t < static_cast<int>(track.size()))
                    track[size_t(t)] += static_cast<float>(0.25 * std::exp(-0.5 * std::pow((t - centre) / stepSigma, 2)));
        }
        // Each camera's hiss and the hum of its electronics.
        std::vector<std::mt19937> random;
        std::vector<std::normal_distribution<double>> hiss;
        for (unsigned i = 0; i < delays.size(); i++)
        {
            random.emplace_back(seed * 100 + i);
            hiss.emplace_back(0.0, std::pow(10.0, floorsDb[i] / 20.0));
        }
        const double hum = std::pow(10.0, -34.0 / 20.0);
        const QStringList paths = sixCameraVideos(
            std::string(SPH_TEST_TMP) + "/turningrig", "s" + std::to_string(seed) + "-", track, delays, gainsDb,
            [&](size_t i, size_t t) { return hiss[i](random[i]) + hum * std::sin(2 * pi * humHz[i] * t / rate); });
        testing::internal::CaptureStdout();
        const SyncResult result = syncVideosByAudio(paths, QVector<qint64>(paths.size(), 0), 10, nullptr);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_EQ(result.offsets.size(), paths.size()) << "seed " << seed;
        for (int i = 0; i < paths.size(); i++)
            EXPECT_EQ(result.offsets.value(paths[i]), delays[i]) << "seed " << seed << " video " << i << "\n" << printed;
        EXPECT_TRUE(result.reliable) << "seed " << seed;
    }
}

// Six real-world-like sound tracks (AAC, 48 kHz stereo, each camera with its own gain and noise)
// whose pairs cross-correlate at exactly the true lags; the README beside them gives the offsets.
// Several pair estimates of the last camera drift by a few signal samples, which must not carry
// its offset into the next frame.
TEST(SyncVideosByAudio, SixCamerasOfTheFixtureComeBackExact)
{
    const std::string directory = std::string(SPH_MODEL_TEST_DATA) + "/six-camera-sound/";
    QStringList paths;
    for (int i = 0; i < 6; i++)
        paths << QString::fromStdString(directory + "cam" + std::to_string(i) + ".mp4");
    const std::vector<qint64> truth = {0, 5, 11, 2, 8, 14};
    testing::internal::CaptureStdout();
    const SyncResult result = syncVideosByAudio(paths, QVector<qint64>(paths.size(), 0), 10, nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(result.offsets.size(), paths.size()) << printed;
    for (int i = 0; i < paths.size(); i++)
        EXPECT_EQ(result.offsets.value(paths[i]), truth[i]) << "cam" << i << "\n" << printed;
    EXPECT_TRUE(result.reliable) << printed;
}

TEST(SyncVideosByAudio, VideoWithoutSoundGivesNoVote)
{
    QStringList paths = delayedSoundVideos("silentset", {0, 4, 9});
    testsupport::TestVideoSpec spec;
    spec.fpsNum = 25;
    spec.frameCount = 100;
    spec.audioCodec.clear();
    const std::string silent = fixtureDirectory() + "/silent.mp4";
    ASSERT_TRUE(testsupport::writeBarcodeVideo(silent, spec));
    paths << QString::fromStdString(silent);

    const SyncResult result = syncVideosByAudio(paths, QVector<qint64>(paths.size(), 0), 3, nullptr);
    EXPECT_TRUE(result.offsets.isEmpty());
    EXPECT_FALSE(result.reliable);
}

TEST(SyncVideosByAudio, RangeOrVideosTooShortOrMissingGiveNoVote)
{
    const QStringList paths = delayedSoundVideos("shortset", {0, 2});
    struct Case
    {
        const char* name;
        QStringList paths;
        QVector<qint64> starts;
        int range;
    };
    const Case cases[] = {
        {"zero range", paths, {0, 0}, 0},
        // 100 frames at 25 fps: from second 3 less than one second is left.
        {"start near the end", paths, {3, 3}, 3},
        {"missing file", QStringList{paths[0], "/nonexistent/video.mp4"}, {0, 0}, 2},
        {"no start times", paths, {}, 2},
    };
    for (const Case& c : cases)
    {
        const SyncResult result = syncVideosByAudio(c.paths, c.starts, c.range, nullptr);
        EXPECT_TRUE(result.offsets.isEmpty()) << c.name;
        EXPECT_FALSE(result.reliable) << c.name;
    }
}

TEST(SyncVideosByAudio, CancelWhileReadingOrVotingGivesAnEmptyMap)
{
    guiApplication();
    const QStringList paths = delayedSoundVideos("cancelset", {0, 5});
    for (int cancelFrom : {1, 91})
    {
        QProgressDialog dialog("Synchronising", "Cancel", 0, 100);
        cancelWhen(dialog, [cancelFrom](int value) { return value >= cancelFrom; });
        const SyncResult result = syncVideosByAudio(paths, {0, 0}, 3, &dialog);
        EXPECT_TRUE(result.offsets.isEmpty()) << cancelFrom;
    }
    QProgressDialog dialog("Synchronising", "Cancel", 0, 100);
    const SyncResult result = syncVideosByAudio(paths, {0, 0}, 3, &dialog);
    EXPECT_EQ(result.offsets.value(paths[1]), 5);
    EXPECT_EQ(dialog.value(), -1); // reached 100 and reset
}

// Rigs whose cameras started seconds apart, as people start a rig's cameras by hand, heard
// through every rate, codec and container cameras write, with a camera whose video stalls or
// that lost frames: the offsets are the delays in frames of the first video, to the frame.
TEST(SyncVideosByAudio, CamerasStartedSecondsApartComeBackExact)
{
    struct Case
    {
        const char* name;
        int fpsNum, fpsDen;
        std::vector<int> sampleRates; // per camera
        const char* codec;
        const char* extension;        // "avi" and "ts" are remuxed from MP4
        std::vector<double> delays;   // seconds
        int seconds;                  // of every video
        int range;
        qint64 start;
        int stalled;                  // a camera whose video stalls 3 s from second 2, or -1
        int lost;                     // a phone camera that lost frames, or -1
        // A phone camera that records 60 fps for 2 s, then 30 (its stamps fit no grid; its sound
        // whole), or -1: its offset counts from its first frame, as the render places it.
        int dropping = -1;
    };
    const Case cases[] = {
        {"started apart", 30, 1, {48000}, "aac", "mp4", {0, 1.33, 1.93, 0.93}, 6, 5, 0, -1, -1},
        {"a camera stalls", 30, 1, {48000}, "aac", "mp4", {0, 1.33, 3.0, 0.83}, 8, 7, 0, 2, -1},
        {"the first started last", 30, 1, {48000}, "aac", "mp4", {1.9, 3.13, 1.33, 0}, 8, 7, 0, -1, -1},
        {"PCM in MOV at 29.97", 30000, 1001, {44100}, "pcm_s16le", "mov", {0, 1.33, 1.93, 0.93}, 6, 5, 0, -1, -1},
        {"MP3 in AVI at 25", 25, 1, {44100, 48000}, "mp3", "avi", {0.52, 0, 1.71}, 5, 4, 0, -1, -1},
        {"AAC in MPEG-TS", 30, 1, {48000}, "aac", "ts", {0, 1.57, 0.4}, 5, 4, 0, -1, -1},
        {"rates differ, from second 1", 25, 1, {48000, 44100, 32000}, "aac", "mp4", {0, 1.23, 0.61}, 6, 4, 1, -1, -1},
        {"a phone camera lost frames", 30, 1, {48000}, "aac", "mp4", {0, 1.43, 0.77}, 5, 4, 0, -1, 1},
        {"a phone drops from 60 to 30 fps", 30, 1, {48000}, "aac", "mp4", {0, 1.43, 0.77}, 8, 6, 0, -1, -1, 1},
    };
    const unsigned kSeed = 3;
    const std::string directory = fixtureDirectory();
    for (const Case& c : cases)
    {
        std::vector<testsupport::TestVideoSpec> specs;
        for (size_t i = 0; i < c.delays.size(); i++)
        {
            testsupport::TestVideoSpec spec;
            spec.width = 64;
            spec.height = 48;
            spec.fpsNum = c.fpsNum;
            spec.fpsDen = c.fpsDen;
            spec.frameCount = static_cast<int>(std::lround(double(c.seconds) * c.fpsNum / c.fpsDen));
            spec.gop = 30;
            spec.audioCodec = c.codec;
            spec.sampleRate = c.sampleRates[i % c.sampleRates.size()];
            if (int(i) == c.stalled)
            {
                // Frames 60 on are stamped 3 s late; the file ends where the others end.
                spec.timeScale = 90000;
                const long long period = 90000LL * c.fpsDen / c.fpsNum;
                const int stall = 3 * c.fpsNum / c.fpsDen;
                for (int f = 0; f + stall < spec.frameCount; f++)
                    spec.stamps.push_back((f < 60 ? f : f + stall) * period);
                spec.frameCount -= stall;
            }
            if (int(i) == c.dropping)
            {
                spec.timeScale = 90000;
                spec.frameCount = 2 * 60 + (c.seconds - 2) * 30;
                for (int f = 0; f < spec.frameCount; f++)
                    spec.stamps.push_back(f < 120 ? 1500LL * f : 180000LL + 3000LL * (f - 120));
            }
            specs.push_back(spec);
        }
        syncfixtures::hearRigStartedApart(specs, c.delays, kSeed);

        QStringList paths;
        std::vector<qint64> expected;
        for (size_t i = 0; i < specs.size(); i++)
        {
            std::string error;
            const std::string name = std::string("apart-") + c.codec + "-" + std::to_string(c.fpsNum) + "-" +
                                     std::to_string(specs[i].sampleRate) + "-" + std::to_string(i);
            std::string path;
            if (int(i) == c.lost)
            {
                // Made once: its name carries what it holds (a new rigSound needs a new "sound" tag).
                std::ostringstream id;
                id.imbue(std::locale::classic());
                id << "sound2-seed" << kSeed << "-" << c.delays[i] << "s-" << c.seconds << "s-" << name << ".mp4";
                path = testsupport::phoneStampedVideoFixture(directory, id.str(), specs[i], &error,
                                                             std::vector<int>{20, 21, 22, 75});
            }
            else
            {
                const bool remux = std::string(c.extension) == "avi" || std::string(c.extension) == "ts";
                const std::string written = directory + "/" + name + (remux ? ".mp4" : "." + std::string(c.extension));
                ASSERT_TRUE(testsupport::writeBarcodeVideo(written, specs[i], &error)) << c.name << ": " << error;
                path = written;
                if (remux)
                {
                    // The copy is made once beside its source, which was just written anew.
                    const std::string copy = std::filesystem::path(written).replace_extension(c.extension).string();
                    std::filesystem::remove(copy);
                    path = testsupport::remuxedVideoFixture(written, std::string(".") + c.extension, &error);
                }
            }
            ASSERT_FALSE(path.empty()) << c.name << ": " << error;
            paths << QString::fromStdString(path);
            expected.push_back(std::lround(c.delays[i] * c.fpsNum / c.fpsDen));
        }
        const qint64 earliest = *std::min_element(expected.begin(), expected.end());
        testing::internal::CaptureStdout();
        const SyncResult result = syncVideosByAudio(paths, QVector<qint64>(paths.size(), c.start), c.range, nullptr);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_EQ(result.offsets.size(), paths.size()) << c.name << "\n" << printed;
        for (int i = 0; i < paths.size(); i++)
            EXPECT_EQ(result.offsets.value(paths[i]), expected[size_t(i)] - earliest)
                << c.name << ", video " << i << "\n" << printed;
        EXPECT_TRUE(result.reliable) << c.name << "\n" << printed;
    }
}
