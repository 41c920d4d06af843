// Wall time of the synchronisations: the correlation of two signals of 60 s of sound (direct,
// of six window means per sound frame; through the spectra, of the sound's samples at 8 kHz), the
// whitening of four sounds of 30 s, the sound synchronisation of 4 videos over 30 s (the
// dialog's default range) and 120 s, beside the window-mean synchronisation it replaced, and the
// motion synchronisation of 4 videos over 30 s (25 fps; 48 kHz AAC sound; 240 x 180 frames of a
// turning rig for motion).

#include "AudioSync.h"
#include "MotionSync.h"
#include "SyncFixtures.h"

#include <benchmark/benchmark.h>

#include <QStringList>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

namespace
{

std::string benchDirectory()
{
    const std::string directory = std::string(SPH_BENCH_TMP) + "/sync";
    std::filesystem::create_directories(directory);
    av_log_set_level(AV_LOG_ERROR);
    return directory;
}

// The output of the synchronisations (and of the optimiser under motion) is not timed
// usefully on a terminal; it goes to /dev/null while a benchmark runs.
struct QuietStdout
{
    QuietStdout()
    {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
        {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    ~QuietStdout()
    {
        std::cout.flush();
        std::fflush(stdout);
        if (saved >= 0)
        {
            dup2(saved, STDOUT_FILENO);
            close(saved);
        }
    }
    int saved = -1;
};

typedef SyncResult (*Synchronisation)(const QStringList&, const QVector<qint64>&, int, QProgressDialog*);

// The sound synchronisation as it was, for reference: six window means per decoded sound
// frame, correlated directly, the voted signal samples turned into frames.
SyncResult syncByWindowMeans(const QStringList& videoPaths, const QVector<qint64>& startTimes, int range,
                             QProgressDialog* dialog)
{
    SyncResult result;
    const videosync::VideoSet videos = videosync::probeVideos(videoPaths, startTimes);
    int seconds = range;
    for (size_t i = 0; i < videos.paths.size() && videos.usable; i++)
        seconds = static_cast<int>(std::min<double>(
            seconds, std::floor((double(videos.minFrames) - videos.startFrames[i] - 1) / videos.fps[i])));
    std::vector<std::vector<float>> signals;
    if (!videos.usable || seconds < 1 || !audioSignal(videos.paths, seconds, startTimes, dialog, signals) ||
        signals[0].empty())
        return result;
    const float perFrame = static_cast<float>(
        static_cast<float>(static_cast<unsigned>(signals[0].size()) / static_cast<unsigned>(seconds)) /
        videos.fps[0]);
    bool reliable = false;
    result.offsets = voteSyncOffsets(dialog, signals, static_cast<int>(videos.paths.size()),
                                     static_cast<int>(signals[0].size()), videos.paths, videos.startFrames,
                                     perFrame, &reliable);
    result.reliable = reliable;
    return result;
}

// Times one synchronisation of the videos over `range` seconds from their start; "found" is 1
// when every video got its expected offset within a frame, "exact" when at its expected offset.
void timeSync(benchmark::State& state, Synchronisation synchronise, const std::vector<std::string>& paths,
              const std::vector<qint64>& expected, int range = 30)
{
    QStringList videos;
    for (const std::string& path : paths)
        videos << QString::fromStdString(path);
    for (auto _ : state)
    {
        SyncResult result;
        {
            QuietStdout quiet;
            result = synchronise(videos, QVector<qint64>(videos.size(), 0), range, nullptr);
        }
        if (result.offsets.size() != videos.size())
            state.SkipWithError("no offsets");
        bool found = true, exact = true;
        for (int i = 0; i < videos.size(); i++)
        {
            found = found && std::abs(result.offsets.value(videos[i], -100) - expected[i]) <= 1;
            exact = exact && result.offsets.value(videos[i], -100) == expected[i];
        }
        state.counters["found"] = found ? 1 : 0;
        state.counters["exact"] = exact ? 1 : 0;
    }
}

// Two signals of n values of white noise.
void noiseSignals(int n, std::vector<float>& a, std::vector<float>& b)
{
    std::mt19937 generator(1);
    std::normal_distribution<float> noise;
    a.resize(size_t(n));
    b.resize(size_t(n));
    for (int i = 0; i < n; i++)
    {
        a[size_t(i)] = noise(generator);
        b[size_t(i)] = noise(generator);
    }
}

void BM_CrossCorrelate60sOfSound(benchmark::State& state)
{
    // Six values per 1024-sample frame at 48 kHz: 281.25 values per second.
    const int n = 60 * 48000 / 1024 * 6;
    std::vector<float> a, b, curve;
    noiseSignals(n, a, b);
    for (auto _ : state)
    {
        crossCorrelate(a.data(), b.data(), n, curve);
        benchmark::DoNotOptimize(curve.data());
    }
    state.counters["values"] = n;
}
BENCHMARK(BM_CrossCorrelate60sOfSound)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpectrumCorrelate60sOfSound(benchmark::State& state)
{
    // Every sample at the sync's 8 kHz: the spectra of both signals and the curve of one pair.
    const int n = 60 * 8000;
    std::vector<float> a, b, curve;
    noiseSignals(n, a, b);
    for (auto _ : state)
    {
        SpectrumCorrelator correlator(n);
        correlator.add(a.data());
        correlator.add(b.data());
        correlator.correlate(0, 1, curve);
        benchmark::DoNotOptimize(curve.data());
    }
    state.counters["values"] = n;
}
BENCHMARK(BM_SpectrumCorrelate60sOfSound)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WhitenTogether4x30sOfSound(benchmark::State& state)
{
    // Four sounds of 30 s at the sync's 8 kHz, whitened together as the sound synchronisation
    // whitens them before it correlates them; each time from the same sounds, copied into the
    // buffers the sync would hold them in.
    std::vector<float> a, b, c, d;
    noiseSignals(30 * 8000, a, b);
    noiseSignals(30 * 8000, c, d);
    const std::vector<std::vector<float>> originals = {a, b, c, d};
    std::vector<std::vector<float>> sounds = originals;
    for (auto _ : state)
    {
        for (size_t i = 0; i < sounds.size(); i++)
            sounds[i].assign(originals[i].begin(), originals[i].end());
        whitenTogether(sounds, 64, 320);
        benchmark::DoNotOptimize(sounds[3].data());
    }
}
BENCHMARK(BM_WhitenTogether4x30sOfSound)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::vector<std::string>& soundVideos31s()
{
    static const std::vector<std::string> paths =
        syncfixtures::delayedSoundVideos(benchDirectory(), "sound", {0, 10.3, 20.7, 4}, 31);
    return paths;
}

const std::vector<std::string>& soundVideos121s()
{
    static const std::vector<std::string> paths =
        syncfixtures::delayedSoundVideos(benchDirectory(), "sound121s-", {0, 10.3, 20.7, 4}, 121);
    return paths;
}

void BM_SyncByAudio4Videos30s(benchmark::State& state)
{
    timeSync(state, syncVideosByAudio, soundVideos31s(), {0, 10, 21, 4});
}
BENCHMARK(BM_SyncByAudio4Videos30s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SyncByAudioWindowMeans4Videos30s(benchmark::State& state)
{
    timeSync(state, syncByWindowMeans, soundVideos31s(), {0, 10, 21, 4});
}
BENCHMARK(BM_SyncByAudioWindowMeans4Videos30s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SyncByAudio4Videos120s(benchmark::State& state)
{
    timeSync(state, syncVideosByAudio, soundVideos121s(), {0, 10, 21, 4}, 120);
}
BENCHMARK(BM_SyncByAudio4Videos120s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SyncByAudioWindowMeans4Videos120s(benchmark::State& state)
{
    timeSync(state, syncByWindowMeans, soundVideos121s(), {0, 10, 21, 4}, 120);
}
BENCHMARK(BM_SyncByAudioWindowMeans4Videos120s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SyncByMotion4Videos30s(benchmark::State& state)
{
    static const std::vector<std::string> paths = [] {
        const syncfixtures::RigMotion motion(5);
        std::vector<std::string> result;
        const int delays[] = {0, 8, 14, 3};
        for (int i = 0; i < 4; i++)
            result.push_back(syncfixtures::rigCameraVideo(
                benchDirectory() + "/rig" + std::to_string(i) + ".mp4", syncfixtures::fisheye(90.0 * i),
                motion, delays[i], 31 * syncfixtures::kRigFps));
        return result;
    }();
    timeSync(state, syncVideosByMotion, paths, {0, 8, 14, 3});
}
BENCHMARK(BM_SyncByMotion4Videos30s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
