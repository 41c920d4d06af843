// How quickly a render stops when it is cancelled: the whole-video task over the sample rig (four
// 480 x 480 videos) to a 1024 x 512 and a 2048 x 1024 panorama with the parallel multiband
// blender, cancelled once its progress reaches 20 or 80 percent. The time from the cancel until
// the task has ended (its threads joined, the file closed) is reported beside its reference, the
// time one frame took before the cancel. The threads stop after the frame in hand, and the encoder
// then encodes the frames handed to it before the press: at the preset "ultrafast" x264 holds
// none, at "fast", "medium" and "slow" tens in its look-ahead, which the file keeps as far as
// about a second of encoding goes (at 3840 x 1920 that look-ahead takes seconds).

#include "CPUPanoramaLocalDiskTask.h"
#include "CPUPanoramaRender.h"
#include "PhotoParamFile.h"
#include "SampleRig.h"
#include "TaskMessage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace
{

using Clock = std::chrono::steady_clock;

const std::string Folder = std::string(SPH_BENCH_TMP) + "/cancel";

struct Rig
{
    std::vector<std::string> videos;
    std::string paramFile;
    int frames = 0; // frame sets a full run writes
};

const Rig& rig()
{
    static const Rig made = [] {
        av_log_set_level(AV_LOG_ERROR);
        Rig r;
        const samplerig::Sample sample = samplerig::makeSample(Folder);
        if (sample.project.empty())
            return r;
        r.paramFile = Folder + "/param.xml";
        if (!savePhotoParams(r.paramFile, samplerig::cameras()))
            return r;
        r.videos = sample.videos;
        r.frames = samplerig::kFrames -
                   *std::max_element(samplerig::kSampleDelays.begin(), samplerig::kSampleDelays.end());
        return r;
    }();
    return made;
}

void quiet(const char*, va_list) {}

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void BM_Cancel(benchmark::State& state, const char* preset, int width, int cancelAt)
{
    const Rig& r = rig();
    if (r.videos.empty())
    {
        state.SkipWithError("could not write the sample rig");
        return;
    }
    setParallelBlend(true);
    const TaskMessageCallbackFunction previous = setTaskMessageCallback(quiet);
    double cancelSum = 0, frameSum = 0;
    int runs = 0;
    for (auto _ : state)
    {
        CPUPanoramaLocalDiskTask task;
        if (!task.init(r.videos, samplerig::kSampleDelays, -1, r.paramFile, "", "", 0, 1, Folder + "/cancelled.mp4",
                       width, width / 2, 2000000, "h264", preset, 0) ||
            !task.start())
        {
            state.SkipWithError("the task could not start");
            break;
        }
        const Clock::time_point start = Clock::now();
        int progress = 0;
        while ((progress = task.getProgress()) < cancelAt)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const Clock::time_point cancelled = Clock::now();
        task.cancel();
        task.waitForCompletion();
        const double cancelMs = msBetween(cancelled, Clock::now());
        state.SetIterationTime(cancelMs / 1000);
        cancelSum += cancelMs;
        frameSum += msBetween(start, cancelled) / std::max(1, progress * r.frames / 100);
        runs++;
    }
    setTaskMessageCallback(previous);
    setParallelBlend(false);
    if (runs == 0)
        return;
    state.counters["cancel_ms"] = cancelSum / runs;
    state.counters["frame_ms"] = frameSum / runs;
    state.counters["cancel_in_frames"] = cancelSum / frameSum;
}

// Preset, panorama width, progress at the cancel, runs.
const struct
{
    const char* name;
    const char* preset;
    int width, cancelAt, iterations;
} Cases[] = {{"ultrafast_1024_at20", "ultrafast", 1024, 20, 5}, {"medium_1024_at20", "medium", 1024, 20, 5},
             {"ultrafast_2048_at20", "ultrafast", 2048, 20, 3}, {"medium_2048_at20", "medium", 2048, 20, 3},
             {"medium_2048_at80", "medium", 2048, 80, 3},       {"slow_2048_at80", "slow", 2048, 80, 3},
             {"fast_3840_at20", "fast", 3840, 20, 2},           {"medium_3840_at20", "medium", 3840, 20, 2}};

const bool Registered = [] {
    for (const auto& c : Cases)
        benchmark::RegisterBenchmark((std::string("BM_Cancel/") + c.name).c_str(), BM_Cancel, c.preset, c.width,
                                     c.cancelAt)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(c.iterations)
            ->UseManualTime();
    return true;
}();

} // namespace
