// The CPU stitching engine: map building, reprojection, pyramids and whole-frame rendering at
// 3840 x 1920, beside OpenCV's own remap + MultiBandBlender pipeline on the same frames and masks.

#include "CPUPanoramaRender.h"
#include "Mask.h"
#include "MultiBandBlend.h"
#include "PhotoParamFile.h"
#include "Pyramid.h"
#include "Pyramid3.h"
#include "SyntheticRig.h"
#include "ZReproject.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

namespace
{

// Google Benchmark cases that set up their inputs outside the timed loop and then time one engine
// stage or a whole frame. Cameras and matching synthetic frames come from makeRig through the
// cache in rigOf, and paramFile writes the cameras to disk because CPUPanoramaRender::prepare
// takes a path. The stage cases call the map, pyramid and blend functions directly, while the
// whole-frame cases go through the renderer. setParallelBlend takes no renderer argument, so the
// cases that choose a blender call it before prepare. The comparison cases feed OpenCV the same
// camera maps and seam masks, with the band count taken from calcNumLevels.
const cv::Size kPano(3840, 1920);

// cameras[i] describes the lens that took frames[i], and every frame from makeRig has frameSize.
// BM_QualityAt2048 fills only the cameras, which is all paramFile reads.
struct BenchRig
{
    std::string name;
    cv::Size frameSize;
    std::vector<PhotoParam> cameras;
    std::vector<cv::Mat> frames;
};

// 4 circular fisheyes of 1920 x 1920 or 6 full-frame fisheyes of 1440 x 1440. Frames are rendered
// at a quarter of the size and enlarged: the timings do not depend on the picture.
BenchRig makeRig(bool circular)
{
    BenchRig rig;
    if (circular)
    {
        rig.name = "4 circular 1920x1920";
        rig.frameSize = cv::Size(1920, 1920);
        // Yaws 90 degrees apart with a 200 degree field leave neighbouring cameras 200 - 90 = 110
        // degrees of overlap along the horizon, so the blenders have wide seams to work on.
        const double yaws[] = {0, 90, 180, -90};
        for (double yaw : yaws)
        {
            PhotoParam p;
            p.imageType = 3;
            p.hfov = 200;
            p.yaw = yaw;
            p.cropWidth = p.cropHeight = 1920;
            rig.cameras.push_back(p);
        }
    }
    else
    {
        rig.name = "6 full-frame 1440x1440";
        rig.frameSize = cv::Size(1440, 1440);
        // Pairs of yaw and pitch: four cameras around the horizon, then one straight up and one
        // straight down. With a 140 degree field, horizon neighbours overlap by 140 - 90 = 50
        // degrees.
        const double angles[6][2] = {{0, 0}, {90, 0}, {180, 0}, {-90, 0}, {0, 90}, {0, -90}};
        for (auto& a : angles)
        {
            PhotoParam p;
            p.imageType = 1;
            p.hfov = 140;
            p.yaw = a[0];
            p.pitch = a[1];
            rig.cameras.push_back(p);
        }
    }
    for (const PhotoParam& p : rig.cameras)
    {
        // The crop is in frame pixels, so a copy of the camera shrinks with the picture: a
        // circular 1920 crop becomes 480 for a 480 x 480 rendering. rig.cameras keeps the
        // full-size values that the maps are built from.
        PhotoParam small = p;
        small.cropWidth /= 4;
        small.cropHeight /= 4;
        cv::Mat f = synth::renderCamera(small, rig.frameSize.width / 4, rig.frameSize.height / 4, 0.0, 1),
                big;
        // Enlarging to exactly frameSize matters, because the maps are built for that size and
        // hold coordinates in it.
        cv::resize(f, big, rig.frameSize, 0, 0, cv::INTER_LINEAR);
        rig.frames.push_back(big);
    }
    return rig;
}

// Builds each kind of rig on first use and keeps it until the process ends, so the costly
// synthetic rendering runs at most once per kind. The returned reference stays valid when the
// other kind is added, since std::map does not move its elements. The lookup takes no lock, so
// call it from one thread.
const BenchRig& rigOf(bool circular)
{
    static std::map<bool, BenchRig> rigs;
    auto it = rigs.find(circular);
    if (it == rigs.end())
        it = rigs.emplace(circular, makeRig(circular)).first;
    return it->second;
}

// The camera count picks the file name: 4 gives circular.xml, any other count fullframe.xml. Each
// call writes the file again, so rigs with the same count share one path and a renderer has to be
// prepared before another such rig is saved.
std::string paramFile(const BenchRig& rig)
{
    const std::string dir = SPH_BENCH_TMP;
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/" + (rig.cameras.size() == 4 ? "circular" : "fullframe") + ".xml";
    savePhotoParams(path, rig.cameras);
    return path;
}

// Takes the earlier point first; swapped arguments give a negative time. The steady clock does not
// jump when the system time is adjusted.
double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// ---- Maps and reprojection ---------------------------------------------------------------------

void BM_BuildMaps4Cameras(benchmark::State& state)
{
    const BenchRig& rig = rigOf(true);
    std::vector<cv::Mat> maps, masks;
    for (auto _ : state)
        getReprojectMapsAndMasks(rig.cameras, rig.frameSize, kPano, maps, masks);
}
BENCHMARK(BM_BuildMaps4Cameras)->Unit(benchmark::kMillisecond)->UseRealTime();

// state.range(0): 1 reads only the camera's covered runs of the map.
void BM_ReprojectTo16SPerCamera(benchmark::State& state)
{
    const BenchRig& rig = rigOf(true);
    cv::Mat map, mask, out;
    // One camera is enough for a per-camera figure. The runs come from the mask made together with
    // this map, so they describe the same covered pixels, and finding them stays outside the
    // timing.
    getReprojectMapAndMask(rig.cameras[0], rig.frameSize, kPano, map, mask);
    CoverageRuns runs;
    getCoverageRuns(mask, runs);
    for (auto _ : state)
    {
        if (state.range(0))
            reprojectParallelTo16S(rig.frames[0], out, map, runs);
        else
            reprojectParallelTo16S(rig.frames[0], out, map);
    }
}
BENCHMARK(BM_ReprojectTo16SPerCamera)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Pyramids ----------------------------------------------------------------------------------

cv::Mat randomLevel()
{
    // The upper bound of a uniform integer fill is exclusive, so values span -255 to 255, the
    // range of differences between 8-bit pixels. The fixed seed gives every pyramid case the same
    // data.
    cv::Mat m(kPano, CV_16SC3);
    cv::RNG(1).fill(m, cv::RNG::UNIFORM, -255, 256);
    return m;
}

void BM_PyramidDown16SC3(benchmark::State& state)
{
    // The wrapping border joins the left and right edges, as a full 360 degree panorama needs.
    const cv::Mat src = randomLevel();
    cv::Mat dst;
    for (auto _ : state)
        pyramidDown(src, dst, cv::Size(), cv::BORDER_WRAP);
}
BENCHMARK(BM_PyramidDown16SC3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PyramidDownTo32SBuffered16SC3(benchmark::State& state)
{
    const cv::Mat src = randomLevel();
    cv::Mat dst;
    // Both scratch buffers outlive the loop, so memory they gain in one iteration is still there
    // for the next.
    std::vector<unsigned char> ring, table;
    for (auto _ : state)
        pyramidDownTo32S(src, dst, ring, table);
}
BENCHMARK(BM_PyramidDownTo32SBuffered16SC3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCVPyrDown16SC3(benchmark::State& state)
{
    // cv::pyrDown runs with its default reflected border, so its edge pixels differ from those of
    // the wrapping version; the comparison is about speed.
    const cv::Mat src = randomLevel();
    cv::Mat dst;
    for (auto _ : state)
        cv::pyrDown(src, dst);
}
BENCHMARK(BM_OpenCVPyrDown16SC3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PyramidUp16SC3(benchmark::State& state)
{
    cv::Mat src;
    // Nearest-neighbour sampling only picks existing values, so the half-size level keeps the -255
    // to 255 range. Its 1920 x 960 doubles exactly to kPano, the size asked of the upsampling.
    cv::resize(randomLevel(), src, cv::Size(kPano.width / 2, kPano.height / 2), 0, 0, cv::INTER_NEAREST);
    cv::Mat dst;
    for (auto _ : state)
        pyramidUp(src, dst, kPano, cv::BORDER_WRAP);
}
BENCHMARK(BM_PyramidUp16SC3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCVPyrUp16SC3(benchmark::State& state)
{
    // Same input as BM_PyramidUp16SC3. cv::pyrUp accepts only the default border, so it cannot
    // wrap around here.
    cv::Mat src;
    cv::resize(randomLevel(), src, cv::Size(kPano.width / 2, kPano.height / 2), 0, 0, cv::INTER_NEAREST);
    cv::Mat dst;
    for (auto _ : state)
        cv::pyrUp(src, dst, kPano);
}
BENCHMARK(BM_OpenCVPyrUp16SC3)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Whole frames ------------------------------------------------------------------------------

// state.range(0): 1 circular rig, 0 full-frame rig; range(1): blend type; range(2): parallel blender.
void BM_Render(benchmark::State& state)
{
    const BenchRig& rig = rigOf(state.range(0) != 0);
    // Chosen before prepare, so that preparation and every frame run under the same setting.
    setParallelBlend(state.range(2) != 0);
    CPUPanoramaRender render;
    if (!render.prepare(paramFile(rig), static_cast<int>(state.range(1)), rig.frameSize, kPano))
    {
        state.SkipWithError("prepare failed");
        return;
    }
    cv::Mat pano;
    for (auto _ : state)
        render.render(rig.frames, pano);
    // The blender suffix appears only for multiband: arguments 1, 1, 1 give "4 circular 1920x1920
    // multiband parallel", while 1, 0, 0 ends at "feathered". The feathered runs are accordingly
    // registered once per rig.
    state.SetLabel(rig.name + (state.range(1) ? " multiband" : " feathered") +
                   (state.range(1) ? (state.range(2) ? " parallel" : " single") : ""));
}
BENCHMARK(BM_Render)
    ->Args({1, 0, 0})
    ->Args({1, 1, 0})
    ->Args({1, 1, 1})
    ->Args({0, 0, 0})
    ->Args({0, 1, 0})
    ->Args({0, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The renderer's prepare: maps, seam masks and feather weights or the blender's pyramids.
// state.range(0): 1 circular rig, 0 full-frame rig; range(1): blend type.
void BM_Prepare(benchmark::State& state)
{
    const BenchRig& rig = rigOf(state.range(0) != 0);
    // The parameter file is written once here, outside the timing.
    const std::string path = paramFile(rig);
    setParallelBlend(false);
    for (auto _ : state)
    {
        // A new renderer in each iteration makes every prepare start from nothing; its
        // construction and destruction are timed as well.
        CPUPanoramaRender render;
        render.prepare(path, static_cast<int>(state.range(1)), rig.frameSize, kPano);
    }
    state.SetLabel(rig.name + (state.range(1) ? " multiband" : " feathered"));
}
BENCHMARK(BM_Prepare)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Where the time of one multiband frame goes, on the calling thread: reprojection of every camera,
// then the blender's Laplacian pyramids, accumulation, normalisation, collapse and conversion.
void BM_RenderStages(benchmark::State& state)
{
    const BenchRig& rig = rigOf(state.range(0) != 0);
    std::vector<cv::Mat> maps, masks;
    getReprojectMapsAndMasks(rig.cameras, rig.frameSize, kPano, maps, masks);
    std::vector<CoverageRuns> runs(masks.size());
    for (size_t i = 0; i < masks.size(); ++i)
        getCoverageRuns(masks[i], runs[i]);
    TilingMultibandBlendFast blender;
    // The blender is prepared only for its seam masks, read below through getUniqueMasks. The
    // values 20 and 2 must match those given to calcNumLevels.
    blender.prepare(masks, 20, 2);
    const int numLevels = calcNumLevels(kPano.height, kPano.width, 20, 2);
    std::vector<cv::Size> sizes;
    calcLevelSizes(kPano, numLevels, sizes);
    std::vector<cv::Mat> reduced, expanded, pyr, result, collapse;
    // One set of work images serves all cameras in turn, which is why each camera's pyramid is
    // accumulated before the next one is built.
    createWorkImages(sizes, reduced, expanded);
    createResultPyramid(sizes, result, collapse);
    std::vector<std::vector<cv::Mat>> alpha(masks.size()), weight(masks.size());
    cv::Mat scratch;
    for (size_t i = 0; i < masks.size(); ++i)
    {
        // The alpha pyramid comes from the camera's full coverage mask, the weight pyramid from
        // its seam mask.
        buildAlphaPyramid(masks[i], numLevels, alpha[i]);
        buildWeightPyramidFromMask(blender.getUniqueMasks()[i], numLevels, scratch, weight[i]);
        // scratch goes into every camera's call, so the clone gives level 0 storage of its own
        // that a later call cannot overwrite.
        weight[i][0] = weight[i][0].clone();
    }
    std::vector<cv::Mat> images(masks.size());
    double tReproject = 0, tLaplace = 0, tAccumulate = 0, tCollapse = 0;
    cv::Mat out;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < masks.size(); ++i)
            reprojectParallelTo16S(rig.frames[i], images[i], maps[i], runs[i]);
        auto t1 = std::chrono::steady_clock::now();
        // accumulate adds to the result levels, so the previous frame has to be cleared first.
        // This clearing falls between the measured spans and appears in none of the counters.
        for (cv::Mat& m : result)
            m.setTo(0);
        double laplace = 0, acc = 0;
        for (size_t i = 0; i < masks.size(); ++i)
        {
            auto a = std::chrono::steady_clock::now();
            buildLaplacianPyramid(images[i], alpha[i], reduced, expanded, numLevels, pyr);
            auto b = std::chrono::steady_clock::now();
            accumulate(pyr, weight[i], result);
            auto c = std::chrono::steady_clock::now();
            laplace += seconds(a, b);
            acc += seconds(b, c);
        }
        auto t2 = std::chrono::steady_clock::now();
        // Every level is normalized before the collapse combines them, because the levels carry
        // different accumulated weights.
        for (cv::Mat& m : result)
            normalize(m);
        collapsePyramid(result, collapse);
        // After the collapse, level 0 holds the whole picture. The conversion saturates, so -3
        // becomes 0 and 260 becomes 255.
        result[0].convertTo(out, CV_8U);
        auto t3 = std::chrono::steady_clock::now();
        tReproject += seconds(t0, t1);
        tLaplace += laplace;
        tAccumulate += acc;
        tCollapse += seconds(t2, t3);
    }
    // Dividing seconds by thousands of iterations yields milliseconds per frame: 2 s over 50
    // iterations is 2 / 0.05 = 40 ms.
    const double n = static_cast<double>(state.iterations()) / 1000.0;
    state.counters["reproject_ms"] = tReproject / n;
    state.counters["laplacian_ms"] = tLaplace / n;
    state.counters["accumulate_ms"] = tAccumulate / n;
    state.counters["normalize_collapse_convert_ms"] = tCollapse / n;
    state.SetLabel(rig.name);
}
BENCHMARK(BM_RenderStages)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// OpenCV's pipeline on the same frames and the same seam masks: cv::remap with fixed-point maps,
// then cv::detail::MultiBandBlender with the same band count (prepared for every frame, as it must be).
void BM_OpenCVRemapMultiBand(benchmark::State& state)
{
    const BenchRig& rig = rigOf(state.range(0) != 0);
    std::vector<cv::Mat> maps, masks, seams;
    getReprojectMapsAndMasks(rig.cameras, rig.frameSize, kPano, maps, masks);
    getNonIntersectingMasks(masks, seams);
    const int numBands = calcNumLevels(kPano.height, kPano.width, 20, 2);
    std::vector<cv::Mat> fixedMaps(maps.size()), fixedFractions(maps.size());
    for (size_t i = 0; i < maps.size(); ++i)
    {
        // cv::convertMaps wants separate float x and y planes. It returns whole-pixel coordinates
        // in the CV_16SC2 map and indices for the interpolation fractions in the second map. This
        // happens once, outside the timing.
        cv::Mat parts[2], x, y;
        cv::split(maps[i], parts);
        parts[0].convertTo(x, CV_32F);
        parts[1].convertTo(y, CV_32F);
        cv::convertMaps(x, y, fixedMaps[i], fixedFractions[i], CV_16SC2);
    }
    // Ours on the same frames, for the ratio: the renderer with the parallel multiband blender.
    double oursMs = 0;
    {
        setParallelBlend(true);
        CPUPanoramaRender render;
        render.prepare(paramFile(rig), 1, rig.frameSize, kPano);
        cv::Mat pano;
        // An untimed first frame, so that first-use costs stay out of the average of the five that
        // follow.
        render.render(rig.frames, pano);
        const int runs = 5;
        auto a = std::chrono::steady_clock::now();
        for (int r = 0; r < runs; ++r)
            render.render(rig.frames, pano);
        oursMs = seconds(a, std::chrono::steady_clock::now()) * 1000 / runs;
    }
    std::vector<cv::Mat> warped(maps.size());
    double tRemap = 0, tBlend = 0;
    cv::Mat out, outMask;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < maps.size(); ++i)
            cv::remap(rig.frames[i], warped[i], fixedMaps[i], fixedFractions[i], cv::INTER_LINEAR,
                      cv::BORDER_CONSTANT);
        auto t1 = std::chrono::steady_clock::now();
        // The arguments turn the GPU off and select 16-bit integer weights.
        cv::detail::MultiBandBlender blender(false, numBands, CV_16S);
        blender.prepare(cv::Rect(0, 0, kPano.width, kPano.height));
        for (size_t i = 0; i < maps.size(); ++i)
            blender.feed(warped[i], seams[i], cv::Point(0, 0));
        blender.blend(out, outMask);
        // The blender delivers 16-bit signed pixels, so conversion to 8 bits counts as blending
        // time, as it belongs to a finished frame.
        out.convertTo(out, CV_8U);
        auto t2 = std::chrono::steady_clock::now();
        tRemap += seconds(t0, t1);
        tBlend += seconds(t1, t2);
    }
    const double n = static_cast<double>(state.iterations()) / 1000.0;
    state.counters["remap_ms"] = tRemap / n;
    state.counters["blend_ms"] = tBlend / n;
    state.counters["ours_parallel_ms"] = oursMs;
    // Above 1 means OpenCV is slower: 120 ms of remap and blend against 40 ms gives 3.
    state.counters["opencv_over_ours"] = (tRemap + tBlend) / n / oursMs;
    state.SetLabel(rig.name + ", " + std::to_string(numBands) + " bands");
}
BENCHMARK(BM_OpenCVRemapMultiBand)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Quality at 2048 x 1024 against the scene, ours beside OpenCV's pipeline (PSNR in dB; one pass).
void BM_QualityAt2048(benchmark::State& state)
{
    const cv::Size pano(2048, 1024);
    // The reference is the scene drawn directly as a panorama, with the same 0.0 argument as the
    // camera frames, so that both show the same picture.
    const cv::Mat scene = synth::renderEquirect(pano.width, pano.height, 0.0, 2);
    const bool circular = state.range(0) != 0;
    const synth::Rig rig = circular ? synth::fourCircularFisheyes(2.0) : synth::sixFullFrameFisheyes(2.0);
    const std::vector<cv::Mat> frames = synth::renderRig(rig, 0.0, 2);
    const cv::Size frameSize(rig.frameWidth, rig.frameHeight);
    BenchRig tmp;
    tmp.cameras = rig.cameras;
    const std::string path = paramFile(tmp);
    double feathered = 0, multiband = 0, opencv = 0;
    for (auto _ : state)
    {
        for (int blendType : {0, 1})
        {
            CPUPanoramaRender render;
            render.prepare(path, blendType, frameSize, pano);
            cv::Mat out;
            render.render(frames, out);
            (blendType ? multiband : feathered) = cv::PSNR(out, scene);
        }
        std::vector<cv::Mat> maps, masks, seams, warped(rig.cameras.size());
        getReprojectMapsAndMasks(rig.cameras, frameSize, pano, maps, masks);
        getNonIntersectingMasks(masks, seams);
        cv::detail::MultiBandBlender blender(false, calcNumLevels(pano.height, pano.width, 20, 2), CV_16S);
        blender.prepare(cv::Rect(0, 0, pano.width, pano.height));
        for (size_t i = 0; i < maps.size(); ++i)
        {
            // The engine's own reprojection replaces cv::remap here, so a PSNR gap to the
            // multiband result does not come from OpenCV's interpolation.
            reprojectParallel(frames[i], warped[i], maps[i]);
            blender.feed(warped[i], seams[i], cv::Point(0, 0));
        }
        cv::Mat out, outMask;
        blender.blend(out, outMask);
        // cv::PSNR needs both images in the same type, so the 16-bit blend is brought to 8 bits
        // before the comparison.
        out.convertTo(out, CV_8U);
        opencv = cv::PSNR(out, scene);
    }
    state.counters["feathered_dB"] = feathered;
    state.counters["multiband_dB"] = multiband;
    state.counters["opencv_multiband_dB"] = opencv;
    state.SetLabel(rig.name);
}
BENCHMARK(BM_QualityAt2048)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
