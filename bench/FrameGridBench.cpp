// What fitting the frame grid costs at a video's first open, beside its reference, sorting the
// same stamps (which every fit does first): the stamp tables of phone MP4s (30 fps in 1/90000 s,
// stamps scattered by up to 12 ms, a frame lost in a thousand) of 10 minutes and an hour, and of
// 10-minute slow-motion clips in milliseconds (120 and 240 fps, a frame lost in a thousand), as
// Matroska and FLV stamp them, and of a 10-minute clip at a camera's own rate (12.5 fps); and the
// rate of 10 minutes of a phone's stamps that fit no grid (30 and 20 fps by turns).

#include "FrameGrid.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{

// Stamps of the given length in the time base, stamps moved by up to `spread` seconds.
std::vector<int64_t> stampTable(double rate, double seconds, int timeScale, double spread)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> moved(-spread, spread);
    std::uniform_real_distribution<double> share(0, 1);
    std::vector<int64_t> stamps;
    const int count = static_cast<int>(rate * seconds);
    for (int k = 0; k < count; k++)
    {
        if (k > 0 && share(random) < 0.001)
            continue;
        int64_t stamp = std::llround((k / rate + (k > 0 ? moved(random) : 0)) * timeScale);
        if (!stamps.empty())
            stamp = std::max(stamp, stamps.back() + 1);
        stamps.push_back(stamp);
    }
    return stamps;
}

void fit(benchmark::State& state, double rate, double seconds, int timeScale, double spread)
{
    const std::vector<int64_t> stamps = stampTable(rate, seconds, timeScale, spread);
    for (auto _ : state)
    {
        avp::FrameGrid grid;
        benchmark::DoNotOptimize(
            avp::findFrameGrid(stamps, AVRational{1, timeScale}, stamps.front(), 0, grid));
    }
    state.counters["frames"] = static_cast<double>(stamps.size());
}

// 10 minutes of a phone that takes 5 s at 30 fps and 5 s at 20 fps by turns, stamps moved by up
// to 2 ms.
std::vector<int64_t> changingRateTable()
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> moved(-0.002, 0.002);
    std::vector<int64_t> stamps;
    for (double start = 0; start < 600; start += 5)
    {
        const double rate = std::fmod(start, 10) < 5 ? 30 : 20;
        for (int k = 0; k < 5 * rate; k++)
            stamps.push_back(std::llround((start + k / rate + (stamps.empty() ? 0 : moved(random))) * 90000));
    }
    return stamps;
}

void noGridRate(benchmark::State& state)
{
    const std::vector<int64_t> stamps = changingRateTable();
    for (auto _ : state)
        benchmark::DoNotOptimize(avp::fallbackFrameRate(stamps, AVRational{1, 90000}, 0));
    state.counters["frames"] = static_cast<double>(stamps.size());
}

void sortStamps(benchmark::State& state, double rate, double seconds, int timeScale, double spread)
{
    std::vector<int64_t> stamps = stampTable(rate, seconds, timeScale, spread);
    std::mt19937 random(3);
    std::shuffle(stamps.begin(), stamps.end(), random);
    for (auto _ : state)
    {
        std::vector<int64_t> sorted = stamps;
        std::sort(sorted.begin(), sorted.end());
        benchmark::DoNotOptimize(sorted.data());
    }
}

} // namespace

BENCHMARK_CAPTURE(sortStamps, phone10min, 30.0, 600.0, 90000, 0.012)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fit, phone10min, 30.0, 600.0, 90000, 0.012)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sortStamps, phone1hour, 30.0, 3600.0, 90000, 0.012)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fit, phone1hour, 30.0, 3600.0, 90000, 0.012)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fit, ms120fps10min, 120.0, 600.0, 1000, 0.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fit, ms240fps10min, 240.0, 600.0, 1000, 0.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fit, ms30fps10min, 30.0, 600.0, 1000, 0.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fit, rate12p5fps10min, 12.5, 600.0, 90000, 0.012)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sortStamps, changing10min, 25.0, 600.0, 90000, 0.002)->Unit(benchmark::kMillisecond);
BENCHMARK(noGridRate)->Unit(benchmark::kMillisecond);
