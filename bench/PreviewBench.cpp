// The preview task at the main window's working size (1024 x 512) over four 1920 x 1080 H.264
// videos (GOP 30, 25 fps): the latency of a timeline seek (seek + stitch) at random positions, and
// the stitch rate of playback with frame steps 1 and 10. Playback asks for a frame every 10 ms;
// "realtime" is the video time covered per second of stitching (1 keeps up with the source).

#include "BenchVideos.h"
#include "PanoramaPreviewTask.h"
#include "PhotoParam.h"
#include "PhotoParamFile.h"
#include "TaskMessage.h"
#include "TestVideo.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace
{

const int NumVideos = 4;
const int NumFrames = 150;
const double Fps = 25;
const std::vector<int> Offsets = {0, 3, 6, 9};

// One camera's video: a drifting, blurred noise texture of its own seed, detailed like footage.
std::string writeCameraVideo(int camera)
{
    testsupport::TestVideoSpec spec;
    spec.width = 1920;
    spec.height = 1080;
    spec.frameCount = NumFrames;
    spec.gop = 30;
    spec.audioCodec.clear();
    cv::Mat texture; // made only when the video is
    return benchVideo("preview-1080p-cam" + std::to_string(camera) + ".mp4", spec, [&](int i) {
        if (texture.empty())
        {
            texture.create(spec.height + 64, spec.width + 2 * NumFrames, CV_8UC3);
            cv::RNG random(100 + camera);
            random.fill(texture, cv::RNG::UNIFORM, 0, 255);
            cv::GaussianBlur(texture, texture, cv::Size(7, 7), 2.0);
        }
        return texture(cv::Rect(2 * i, i % 64, spec.width, spec.height)).clone();
    });
}

struct Rig
{
    std::vector<std::string> videos;
    std::string paramFile;
};

const Rig& rig()
{
    static const Rig made = [] {
        av_log_set_level(AV_LOG_ERROR);
        setTaskMessageCallback(nullptr);
        Rig r;
        for (int i = 0; i < NumVideos; i++)
        {
            r.videos.push_back(writeCameraVideo(i));
            if (r.videos.back().empty())
                return Rig();
        }
        std::vector<PhotoParam> params(NumVideos);
        for (int i = 0; i < NumVideos; i++)
        {
            params[i].cropWidth = 1920;
            params[i].cropHeight = 1080;
            params[i].hfov = 100;
            params[i].vfov = 2 * std::atan(std::tan(50 * M_PI / 180) * 1080 / 1920) * 180 / M_PI;
            params[i].yaw = i < 2 ? 90.0 * i : 90.0 * i - 360;
        }
        r.paramFile = std::string(SPH_BENCH_TMP) + "/preview-param.xml";
        if (!savePhotoParams(r.paramFile, params))
            return Rig();
        return r;
    }();
    return made;
}

bool initTask(benchmark::State& state, CPUPanoramaPreviewTask& task)
{
    const Rig& r = rig();
    if (r.videos.empty())
    {
        state.SkipWithError("could not write the 1080p fixtures");
        return false;
    }
    if (!task.init(r.videos, r.paramFile, 1024, 512))
    {
        state.SkipWithError("init failed");
        return false;
    }
    return true;
}

std::vector<int> shifted(int k)
{
    std::vector<int> indexes;
    for (int offset : Offsets)
        indexes.push_back(k + offset);
    return indexes;
}

// A timeline click: seek every video to a random position, then stitch that frame set.
void BM_SeekAndStitch(benchmark::State& state)
{
    CPUPanoramaPreviewTask task;
    if (!initTask(state, task))
        return;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> position(0, NumFrames - 1 - Offsets.back());
    std::vector<double> latencies;
    std::vector<cv::Mat> images;
    std::vector<int> indexes;
    cv::Mat panorama;
    for (auto _ : state)
    {
        const std::vector<int> target = shifted(position(random));
        const auto start = std::chrono::steady_clock::now();
        if (!task.seek(target) || !task.stitch(images, indexes, panorama))
        {
            state.SkipWithError("seek or stitch failed");
            return;
        }
        latencies.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(latencies.begin(), latencies.end());
    const auto percentile = [&](double p) {
        return latencies[std::min(latencies.size() - 1, static_cast<size_t>(p * latencies.size()))];
    };
    state.counters["p50_ms"] = percentile(0.50);
    state.counters["p95_ms"] = percentile(0.95);
}
BENCHMARK(BM_SeekAndStitch)->Unit(benchmark::kMillisecond)->Iterations(40);

// Playback: stitch after stitch with the given frame step, rewinding at the end of the videos.
void BM_PlaybackStitch(benchmark::State& state)
{
    const int step = static_cast<int>(state.range(0));
    CPUPanoramaPreviewTask task;
    if (!initTask(state, task))
        return;
    std::vector<cv::Mat> images;
    std::vector<int> indexes;
    cv::Mat panorama;
    int position = 0;
    task.seek(shifted(0));
    for (auto _ : state)
    {
        if (position + step > NumFrames - Offsets.back())
        {
            state.PauseTiming();
            task.seek(shifted(0));
            position = 0;
            state.ResumeTiming();
        }
        if (!task.stitch(images, indexes, panorama, step))
        {
            state.SkipWithError("stitch failed");
            return;
        }
        position += step;
    }
    state.counters["stitches_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * step / Fps, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlaybackStitch)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace
