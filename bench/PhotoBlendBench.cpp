// The photo stitcher's serial blend of a 2048 x 1024 pair overlapping by 30 % of the width, for
// each seam and blend choice, beside OpenCV's GraphCutSeamFinder + MultiBandBlender on the same
// pair. Each of ours reports its time as a ratio to OpenCV's (measured once in the same run).

#include "SyntheticRig.h"
#include "ZBlend.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace
{

struct Pair
{
    cv::Mat tile1, mask1, tile2, mask2;
};

// Columns 0-1330 and 716-2047 of a rendered scene, the second 20 levels brighter.
const Pair& pair()
{
    static const Pair p = [] {
        Pair q;
        const cv::Mat scene = synth::renderEquirect(2048, 1024, 0.0, 1);
        q.mask1 = cv::Mat(scene.size(), CV_8UC1, cv::Scalar(0));
        q.mask2 = q.mask1.clone();
        q.mask1.colRange(0, 1331).setTo(255);
        q.mask2.colRange(716, 2048).setTo(255);
        q.tile1 = cv::Mat(scene.size(), CV_8UC3, cv::Scalar::all(0));
        q.tile2 = q.tile1.clone();
        scene.copyTo(q.tile1, q.mask1);
        cv::Mat bright;
        scene.convertTo(bright, CV_8U, 1.0, 20);
        bright.copyTo(q.tile2, q.mask2);
        return q;
    }();
    return p;
}

double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// OpenCV's seam and blend of the pair, as its stitching pipeline runs them.
void openCVSeamAndBlend(const Pair& p, cv::Mat& result)
{
    std::vector<cv::UMat> images(2), masks(2);
    p.tile1.convertTo(images[0], CV_32F);
    p.tile2.convertTo(images[1], CV_32F);
    p.mask1.copyTo(masks[0]);
    p.mask2.copyTo(masks[1]);
    const std::vector<cv::Point> corners(2, cv::Point(0, 0));
    cv::detail::GraphCutSeamFinder finder(cv::detail::GraphCutSeamFinderBase::COST_COLOR);
    finder.find(images, corners, masks);
    cv::detail::MultiBandBlender blender(false, 9, CV_16S);
    blender.prepare(cv::Rect(0, 0, p.tile1.cols, p.tile1.rows));
    cv::Mat tile16;
    p.tile1.convertTo(tile16, CV_16S);
    blender.feed(tile16, masks[0], cv::Point(0, 0));
    p.tile2.convertTo(tile16, CV_16S);
    blender.feed(tile16, masks[1], cv::Point(0, 0));
    cv::Mat resultMask;
    blender.blend(result, resultMask);
}

// Seconds of one OpenCV run, the best of three.
double openCVSeconds()
{
    static const double best = [] {
        double b = 1e30;
        cv::Mat result;
        for (int i = 0; i < 3; ++i)
        {
            const auto t0 = std::chrono::steady_clock::now();
            openCVSeamAndBlend(pair(), result);
            b = std::min(b, secondsSince(t0));
        }
        std::printf("OpenCV GraphCutSeamFinder + MultiBandBlender: %.1f ms\n", b * 1000);
        return b;
    }();
    return best;
}

BlendParam param(int seamMode, int blendMode, int scaleMode, double ratio)
{
    BlendParam p;
    p.seamMode = seamMode;
    p.blendMode = blendMode;
    p.graphCutScaleMode = scaleMode;
    p.overlapFillRatio = ratio;
    return p;
}

// range(0) selects the record: 0 split + multiband (the render step's), 1 full graph cut, 2 ROI
// graph cut, 3 scaled graph cut (all with multiband), 4 split + linear.
void BM_SerialBlend(benchmark::State& state)
{
    const BlendParam records[] = {BlendParam(), param(2, 2, 1, 0.0), param(2, 2, 1, 2.0),
                                  param(2, 2, 8, 0.75), param(1, 1, 8, 0.75)};
    const BlendParam& rec = records[state.range(0)];
    const Pair& p = pair();
    const double reference = openCVSeconds();
    double total = 0;
    int runs = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        cv::Mat pano = p.tile1.clone(), panoMask = p.mask1.clone();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        serialBlend(rec, p.tile2, p.mask2, pano, panoMask);
        total += secondsSince(t0);
        ++runs;
        benchmark::DoNotOptimize(pano.data);
    }
    const double mean = total / std::max(runs, 1);
    state.counters["ours_ms"] = mean * 1000;
    state.counters["opencv_ms"] = reference * 1000;
    state.counters["opencv_over_ours"] = reference / mean;
}
BENCHMARK(BM_SerialBlend)
    ->ArgName("record")
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace
