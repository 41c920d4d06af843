// Wall time of the synchronisations: the direct correlation of two signals of 60 s of sound,
// and the sound and the motion synchronisation of 4 videos of 30 s (25 fps; 48 kHz AAC sound;
// 240 x 180 frames of a turning rig for motion).

#include "AudioSync.h"
#include "MotionSync.h"
#include "SyncFixtures.h"

#include <benchmark/benchmark.h>

#include <QStringList>
#include <QVector>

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

// Times one synchronisation of the videos over 30 s from their start; "found" is 1 when every
// video got its expected offset within a frame.
void timeSync(benchmark::State& state, Synchronisation synchronise, const std::vector<std::string>& paths,
              const std::vector<qint64>& expected)
{
    QStringList videos;
    for (const std::string& path : paths)
        videos << QString::fromStdString(path);
    for (auto _ : state)
    {
        SyncResult result;
        {
            QuietStdout quiet;
            result = synchronise(videos, QVector<qint64>(videos.size(), 0), 30, nullptr);
        }
        if (result.offsets.size() != videos.size())
            state.SkipWithError("no offsets");
        bool found = true;
        for (int i = 0; i < videos.size(); i++)
            found = found && std::abs(result.offsets.value(videos[i], -100) - expected[i]) <= 1;
        state.counters["found"] = found ? 1 : 0;
    }
}

void BM_CrossCorrelate60sOfSound(benchmark::State& state)
{
    // Six values per 1024-sample frame at 48 kHz: 281.25 values per second.
    const int n = 60 * 48000 / 1024 * 6;
    std::mt19937 generator(1);
    std::normal_distribution<float> noise;
    std::vector<float> a(n), b(n), curve;
    for (int i = 0; i < n; i++)
    {
        a[i] = noise(generator);
        b[i] = noise(generator);
    }
    for (auto _ : state)
    {
        crossCorrelate(a.data(), b.data(), n, curve);
        benchmark::DoNotOptimize(curve.data());
    }
    state.counters["values"] = n;
}
BENCHMARK(BM_CrossCorrelate60sOfSound)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SyncByAudio4Videos30s(benchmark::State& state)
{
    static const std::vector<std::string> paths =
        syncfixtures::delayedSoundVideos(benchDirectory(), "sound", {0, 10.3, 20.7, 4}, 31);
    timeSync(state, syncVideosByAudio, paths, {0, 10, 21, 4});
}
BENCHMARK(BM_SyncByAudio4Videos30s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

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
