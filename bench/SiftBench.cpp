// Keypoint detection and matching on frames of the size the parameter calculation uses.

#include <benchmark/benchmark.h>

#include "KeyPointMatcher.h"
#include "Sift.h"
#include "SiftFixtures.h"

namespace
{

// Argument 0 searches the frame on the calling thread alone, 1 on one thread per core; CPU time
// is the whole process's.
void BM_DetectKeyPoints1024(benchmark::State& state)
{
    const QImage frame = fixtures::toQImage(fixtures::texture(1024, 1024, 1));
    const bool parallel = state.range(0) != 0;
    size_t count = 0;
    for (auto _ : state)
    {
        const libsift::KeyPointVector kps = libsift::detectKeyPoints(0, frame, 0, 20, nullptr, parallel);
        count = kps.size();
        benchmark::DoNotOptimize(kps.data());
    }
    state.counters["keypoints"] = static_cast<double>(count);
}
BENCHMARK(BM_DetectKeyPoints1024)
    ->ArgName("parallel")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// Four cameras looking at overlapping parts of one scene.
void BM_MatchKeyPointsFourFrames(benchmark::State& state)
{
    const cv::Mat scene = fixtures::texture(2048, 1024, 3);
    libsift::KeyPointVector all;
    std::vector<std::string> names;
    for (int cam = 0; cam < 4; ++cam)
    {
        const cv::Matx33d h = fixtures::similarity(2048, 1024, 3.0 * cam, 1.0, -300.0 * cam + 450.0, 0.0);
        cv::Mat view = fixtures::warp(scene, h, 2.0, 10 + cam)(cv::Rect(512, 0, 1024, 1024)).clone();
        libsift::KeyPointVector kps = libsift::detectKeyPoints(cam, fixtures::toQImage(view), 0, 20, nullptr);
        all.insert(all.end(), kps.begin(), kps.end());
        names.resize(all.size(), "cam" + std::to_string(cam) + ".jpg");
    }
    size_t points = 0;
    for (auto _ : state)
    {
        CPointVector cps;
        matchKeyPoints(names, 4, all, FrameDescription{0, 1024, 1024, 68.0, 1.0}, 40, 80, nullptr, cps, 1u);
        points = cps.size();
    }
    state.counters["keypoints"] = static_cast<double>(all.size());
    state.counters["controlPoints"] = static_cast<double>(points);
}
BENCHMARK(BM_MatchKeyPointsFourFrames)->Unit(benchmark::kMillisecond);

} // namespace
