// Start-up of the video stitcher: a first start until its window is on the X server, beside a
// later start that finds the running one, hands it over and ends. The first start is the
// reference: a refused start loads the same libraries and should take a fraction of it
// (refused_share). Both run with a home and a temporary folder of their own, so that neither
// meets another program's instance. Needs an X server: run it under tests/support/xvfb_run.

#include "ChildProcess.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace
{

using Clock = std::chrono::steady_clock;

const std::string Title = "Zent-Sphaerion Software Pro(Marquell)";
const std::string Root = std::string(SPH_BENCH_TMP) + "/startup";
const auto Limit = std::chrono::seconds(120);

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The started programs get this process's environment: a home and a temporary folder of their own.
bool privateEnvironment()
{
    static const bool made = [] {
        std::filesystem::remove_all(Root);
        for (const char* folder : {"home", "config", "data", "cache", "tmp", "runtime"})
            std::filesystem::create_directories(Root + "/" + folder);
        std::filesystem::permissions(Root + "/runtime", std::filesystem::perms::owner_all);
        setenv("HOME", (Root + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (Root + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (Root + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (Root + "/cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (Root + "/runtime").c_str(), 1);
        setenv("TMPDIR", (Root + "/tmp").c_str(), 1);
        return std::getenv("DISPLAY") != nullptr;
    }();
    return made;
}

bool windowShown()
{
    FILE* tree = popen("xwininfo -root -tree 2>/dev/null", "r");
    if (!tree)
        return false;
    std::string text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), tree)) > 0;)
        text.append(buffer, n);
    pclose(tree);
    return text.find(Title) != std::string::npos;
}

// Starts the program and waits (bounded) for its window; the time it took, or -1.
double startUntilShown(writertest::ChildProcess*& program)
{
    const Clock::time_point start = Clock::now();
    program = new writertest::ChildProcess({SPH_SPHAERION}, Root + "/first.log");
    while (program->started() && Clock::now() - start < Limit)
    {
        if (windowShown())
            return msSince(start);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

double firstStartMs = 0;

void BM_FirstStart(benchmark::State& state)
{
    if (!privateEnvironment())
    {
        state.SkipWithError("no X server: run under xvfb_run");
        return;
    }
    double sum = 0;
    int runs = 0;
    for (auto _ : state)
    {
        writertest::ChildProcess* program = nullptr;
        const double ms = startUntilShown(program);
        delete program; // killed: the next start takes over what it leaves
        if (ms < 0)
        {
            state.SkipWithError("the window did not show within 120 s");
            return;
        }
        state.SetIterationTime(ms / 1000);
        sum += ms;
        runs++;
    }
    firstStartMs = sum / runs;
    state.counters["first_start_ms"] = firstStartMs;
}

void BM_RefusedStart(benchmark::State& state)
{
    if (!privateEnvironment())
    {
        state.SkipWithError("no X server: run under xvfb_run");
        return;
    }
    writertest::ChildProcess* first = nullptr;
    if (startUntilShown(first) < 0)
    {
        delete first;
        state.SkipWithError("the first instance did not show within 120 s");
        return;
    }
    double sum = 0;
    int runs = 0;
    for (auto _ : state)
    {
        const Clock::time_point start = Clock::now();
        writertest::ChildProcess later({SPH_SPHAERION}, Root + "/later.log");
        const int status = later.waitFor(Limit);
        const double ms = msSince(start);
        if (status != 0)
        {
            delete first;
            state.SkipWithError("the later start did not end with 0 within 120 s");
            return;
        }
        state.SetIterationTime(ms / 1000);
        sum += ms;
        runs++;
    }
    delete first;
    state.counters["refused_start_ms"] = sum / runs;
    if (firstStartMs > 0)
    {
        state.counters["first_start_ms"] = firstStartMs;
        state.counters["refused_share"] = sum / runs / firstStartMs;
    }
}

BENCHMARK(BM_FirstStart)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_RefusedStart)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

} // namespace
