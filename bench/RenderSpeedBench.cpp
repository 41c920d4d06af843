// What users wait for, each row beside its reference in the same run: four 1440 x 1440 circular
// fisheye videos (30 fps, a key frame every 30 frames, 120 frames, generated once) into an
// equirectangular panorama.
//
//   BM_TaskBesideX264Alone  the whole-video CPU task, multiband, "h264" medium at 15000 kb/s into
//        3840 x 1920, and libx264 alone (the same writer fed panoramas rendered beforehand:
//        BGR24 -> YUV420P by swscale, same preset, bit rate, key-frame interval, no B-frames) in
//        turn; the ratio of the two rates (goal >= 0.8).
//   BM_TaskInit  the task's init at 3840 x 1920 (videos, maps, masks, blender, writer): a record set
//        seen for the first time (nothing kept) and the same records again.
//   BM_Prepare / BM_FrameRender  CPUPanoramaRender's prepare and render beside the plain path
//        (reference::PanoramaRender: every step on its own, as the renderer did it before); the
//        frame renders of both paths take turns, and their CPU time (all threads) is given too,
//        since in the task the render shares the cores with the encoder.
//   BM_PreviewSeek / BM_PreviewPlayback  the preview task: a timeline click (seek to a random
//        frame and stitch; p50 and p95) and playback (stitch after stitch), beside the plain
//        preview path (videos read one after the other, single-thread blender).
//
// The machine's core count and load are in the header Google Benchmark prints; the machine may
// be shared, so compare rows of one run only.
//
// Measured on an 8-core virtual machine (Release), three versions of this program: "first" at
// f9a2066, "second" at 7cb7e67, "now" the code it ships with; the reference path is the plain one
// in the same run. First and second are from runs at load under 6 (09:40 to 11:36 UTC); now was
// run against second in turns (13:30 to 13:50 UTC), with nothing else running but this program,
// which keeps the load at 6 to 11 by itself: the task's ratio is the median of five runs, the
// frame renders the median of five, the other rows from one whole run at load 6 to 10. Times are
// wall clock per frame or call unless named CPU (all threads of the process).
//
// | row                                   | first                 | second                  | now                     | goal       |
// |---------------------------------------|-----------------------|-------------------------|-------------------------|------------|
// | task / x264 alone, medium, 15000 kb/s | 8.86 / 19.7 fps: 0.45 | 13.25 / 19.92 fps: 0.67 | 14.8 / 18.4 fps: 0.80   | >= 0.8     |
// | task init, first time                 | 2495 ms               | 221 ms                  | 252 ms                  | <= 1 s     |
// | task init, same records again         | 223 ms                | 81 ms                   | 100 ms                  | <= 1 s     |
// | frame render multiband                | 72 ms, 498 ms CPU     | 26.6 ms, 192 ms CPU     | 14.4 ms, 103 ms CPU     | <= 33 ms   |
// | frame render feathered                | 36 ms, 284 ms CPU     | 7.4 ms, 53 ms CPU       | 7.0 ms, 52 ms CPU       | <= 15 ms   |
// | preview seek 2048 x 1024, p50 / p95   | 114 / 174 ms          | 102 / 140 ms            | 115 / 168 ms            | p95 <= 250 |
// | preview seek 1024 x 512, p50 / p95    | 89 / 147 ms           | 73 / 123 ms             | 91 / 144 ms             | p95 <= 250 |
// | preview playback 2048 x 1024          | 26.3 stitches/s       | 43.0 stitches/s         | 37.4 stitches/s         |            |
// | preview playback 1024 x 512           | 55.4 stitches/s       | 91.5 stitches/s         | 81.5 stitches/s         | >= 30      |
//
// The task against x264 alone, second and now in turns, five pairs: 0.66 / 0.81, 0.64 / 0.83,
// 0.67 / 0.80, 0.65 / 0.79, and 0.80 for now in the whole run. The two share the cores, all eight
// busy in both runs, so the task's ratio follows the CPU time the render adds to x264's: 220 ms per
// multiband frame in second, 103 ms now. What took it there: the bilinear samples in single
// precision, sixteen to an AVX-512 register, each rounded as the exact double one (a sample within
// the float's proven error of a half level is taken again in double, about 0.15 % of them); the
// blend's row loops in AVX2 and AVX-512 BW, the expansions made in registers and used in the same
// pass; every level-1 stripe carried on down the levels while its rows are in cache; and the
// render's pooled panoramas and camera frames on huge pages (the first frames of a run faulted
// every 4 kB page of the growing pools). The preview and init rows of now are within the noise of
// the load they ran at; the reference path (scalar reprojection, the blender of four full-size
// images) took 77 to 91 ms and 480 to 560 ms CPU per multiband frame in the same runs.

#include "AudioVideoReader.h"
#include "AudioVideoWriter.h"
#include "BenchVideos.h"
#include "CPUPanoramaLocalDiskTask.h"
#include "CPUPanoramaRender.h"
#include "LargeMatAllocator.h"
#include "PanoramaPreviewTask.h"
#include "PhotoParamFile.h"
#include "ReferenceRender.h"
#include "RenderGeometry.h"
#include "SyntheticRig.h"
#include "TaskMessage.h"
#include "TestVideo.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace
{

const int NumVideos = 4;
const int Side = 1440;
const int NumFrames = 120;
const int Fps = 30;
const cv::Size PanoSize(3840, 1920);
const int BitRate = 15000000;
const int NumPanoramas = 10; // distinct panoramas of "x264 alone", played forth and back

// Matrices are allocated as the programs allocate them.
const bool largeMatAllocatorInUse = (useLargeMatAllocator(), true);

PhotoParam fisheye(int camera)
{
    return benchFisheye(camera, Side, 6);
}

cv::Mat cameraStill(int camera)
{
    // Rendered at a quarter of the size and enlarged: the timings do not depend on the picture.
    PhotoParam small = fisheye(camera);
    small.cropWidth /= 4;
    small.cropHeight /= 4;
    small.circleX /= 4;
    small.circleY /= 4;
    small.circleR /= 4;
    cv::Mat big;
    cv::resize(synth::renderCamera(small, Side / 4, Side / 4, 0.0, 1), big, cv::Size(Side, Side), 0, 0,
               cv::INTER_CUBIC);
    return big;
}

// One camera's video: its still drifting two pixels a frame.
std::string writeCameraVideo(int camera)
{
    testsupport::TestVideoSpec spec;
    spec.width = Side;
    spec.height = Side;
    spec.fpsNum = Fps;
    spec.frameCount = NumFrames;
    spec.gop = Fps;
    spec.audioCodec.clear();
    cv::Mat still; // rendered only when the video is made
    return benchVideo("speed-fisheye1440-cam" + std::to_string(camera) + ".mp4", spec, [&](int i) {
        if (still.empty())
            still = cameraStill(camera);
        const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 2 * (i % 40), 0, 1, i % 40);
        cv::Mat frame;
        cv::warpAffine(still, frame, shift, still.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
        return frame;
    });
}

struct Rig
{
    std::vector<std::string> videos;
    std::vector<PhotoParam> params;
    std::string paramFile;
    std::vector<cv::Mat> stills;
};

const Rig& rig()
{
    static const Rig made = [] {
        av_log_set_level(AV_LOG_ERROR);
        // BENCH_TASK_LOG=1 shows the tasks' messages (the queues' mean fill tells which thread waits).
        setTaskMessageCallback([](const char* format, va_list args) {
            if (std::getenv("BENCH_TASK_LOG"))
                std::vfprintf(stderr, format, args);
        });
        setParallelBlend(true); // as the application sets it at start
        Rig r;
        for (int i = 0; i < NumVideos; i++)
        {
            r.videos.push_back(writeCameraVideo(i));
            if (r.videos.back().empty())
                return Rig();
            r.stills.push_back(cameraStill(i));
        }
        for (int i = 0; i < NumVideos; i++)
            r.params.push_back(fisheye(i));
        r.paramFile = std::string(SPH_BENCH_TMP) + "/speed-param.xml";
        if (!savePhotoParams(r.paramFile, r.params))
            return Rig();
        return r;
    }();
    return made;
}

bool rigReady(benchmark::State& state)
{
    if (!rig().videos.empty())
        return true;
    state.SkipWithError("could not write the fixtures");
    return false;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const char* blendName(int blendType)
{
    return blendType ? "multiband" : "feathered";
}

// ---- Frame render and prepare ------------------------------------------------------------------

// Seconds of CPU time of the whole process (every thread).
double processSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Both paths in turn, frame by frame, so that the load of a shared machine falls on both alike:
// wall and CPU milliseconds per frame of the reference path and of CPUPanoramaRender.
// range(0): blend type.
void BM_FrameRender(benchmark::State& state)
{
    if (!rigReady(state))
        return;
    const int blendType = static_cast<int>(state.range(0));
    const Rig& r = rig();
    cv::Mat pano(PanoSize, CV_8UC3);
    reference::PanoramaRender plain;
    CPUPanoramaRender render;
    if (!plain.prepare(r.params, blendType, cv::Size(Side, Side), PanoSize) ||
        !render.prepare(r.paramFile, blendType, cv::Size(Side, Side), PanoSize))
        return state.SkipWithError("prepare failed");
    // The first frames touch the buffers' pages.
    plain.render(r.stills, pano);
    render.render(r.stills, pano);
    double wall[2] = {0, 0}, cpu[2] = {0, 0};
    for (auto _ : state)
    {
        for (int path = 0; path < 2; path++)
        {
            const auto start = std::chrono::steady_clock::now();
            const double startCpu = processSeconds();
            if (path == 0)
                plain.render(r.stills, pano);
            else
                render.render(r.stills, pano);
            cpu[path] += processSeconds() - startCpu;
            wall[path] += secondsSince(start);
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["reference_ms"] = wall[0] / n * 1000;
    state.counters["renderer_ms"] = wall[1] / n * 1000;
    state.counters["reference_cpu_ms"] = cpu[0] / n * 1000;
    state.counters["renderer_cpu_ms"] = cpu[1] / n * 1000;
    state.SetLabel(blendName(blendType));
}
BENCHMARK(BM_FrameRender)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

// range(0): blend type; range(1): 0 the reference path, 1 CPUPanoramaRender with a record set
// seen for the first time (nothing kept), 2 CPUPanoramaRender with the records of its previous
// prepare.
void BM_Prepare(benchmark::State& state)
{
    if (!rigReady(state))
        return;
    const int blendType = static_cast<int>(state.range(0));
    const int path = static_cast<int>(state.range(1));
    const Rig& r = rig();
    for (auto _ : state)
    {
        if (path == 1)
        {
            state.PauseTiming();
            clearRenderGeometryCache();
            state.ResumeTiming();
        }
        if (path == 0)
        {
            reference::PanoramaRender render;
            render.prepare(r.params, blendType, cv::Size(Side, Side), PanoSize);
        }
        else
        {
            CPUPanoramaRender render;
            render.prepare(r.paramFile, blendType, cv::Size(Side, Side), PanoSize);
        }
    }
    const char* what[] = {"reference", "first time", "same records again"};
    state.SetLabel(std::string(blendName(blendType)) + ", " + what[path]);
}
BENCHMARK(BM_Prepare)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->UseRealTime();

// ---- The whole-video task ----------------------------------------------------------------------

bool initTask(CPUPanoramaLocalDiskTask& task, const std::string& preset)
{
    const Rig& r = rig();
    const std::string output = std::string(SPH_BENCH_TMP) + "/speed-task.mp4";
    return task.init(r.videos, std::vector<int>(NumVideos, 0), -1, r.paramFile, "", "", 0, 1, output,
                     PanoSize.width, PanoSize.height, BitRate, "h264", preset, 0);
}

// range(0): 0 a record set seen for the first time, 1 the same records again.
void BM_TaskInit(benchmark::State& state)
{
    if (!rigReady(state))
        return;
    const bool same = state.range(0) != 0;
    for (auto _ : state)
    {
        if (!same)
        {
            state.PauseTiming();
            clearRenderGeometryCache();
            state.ResumeTiming();
        }
        CPUPanoramaLocalDiskTask task;
        if (!initTask(task, "medium"))
            return state.SkipWithError("init failed");
        state.PauseTiming();
        task.waitForCompletion();
        state.ResumeTiming();
    }
    state.SetLabel(same ? "same records again" : "first time");
}
BENCHMARK(BM_TaskInit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

// The panoramas "x264 alone" encodes: the renderer's, made once.
const std::vector<avp::AudioVideoFrame>& alonePanoramas()
{
    static const std::vector<avp::AudioVideoFrame> made = [] {
        const Rig& r = rig();
        std::vector<avp::AudioVideoFrame> panoramas;
        std::vector<avp::AudioVideoReader3> readers(NumVideos);
        for (int i = 0; i < NumVideos; i++)
            readers[i].open(r.videos[i], false, -1, true, avp::PixelTypeBGR24);
        CPUPanoramaRender render;
        if (!render.prepare(r.paramFile, 1, cv::Size(Side, Side), PanoSize))
            return panoramas;
        for (int k = 0; k < NumPanoramas; k++)
        {
            std::vector<cv::Mat> images;
            for (avp::AudioVideoReader3& reader : readers)
            {
                avp::AudioVideoFrame frame;
                reader.read(frame);
                images.push_back(
                    cv::Mat(frame.height, frame.width, CV_8UC3, frame.data[0], frame.steps[0]).clone());
            }
            avp::AudioVideoFrame panorama;
            panorama.create(avp::PixelTypeBGR24, PanoSize.width, PanoSize.height);
            cv::Mat view(PanoSize, CV_8UC3, panorama.data[0], panorama.steps[0]);
            render.render(images, view);
            panoramas.push_back(panorama);
        }
        return panoramas;
    }();
    return made;
}

// Seconds of one whole-video run of the task, or -1.
double runTask(const std::string& preset)
{
    CPUPanoramaLocalDiskTask task;
    if (!initTask(task, preset))
        return -1;
    const auto start = std::chrono::steady_clock::now();
    if (!task.start())
        return -1;
    task.waitForCompletion();
    return secondsSince(start);
}

// Seconds of x264 alone on NumFrames panoramas, or -1.
double runX264Alone(const std::string& preset)
{
    const std::vector<avp::AudioVideoFrame>& panoramas = alonePanoramas();
    if (panoramas.empty())
        return -1;
    const std::string output = std::string(SPH_BENCH_TMP) + "/speed-x264-alone.mp4";
    avp::AudioVideoWriter3 writer;
    if (!writer.open(output, "", false, false, "", -1, 0, 0, 0, true, "h264", avp::PixelTypeBGR24, PanoSize.width,
                     PanoSize.height, Fps, BitRate, {{"preset", preset}, {"bf", "0"}}))
        return -1;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < NumFrames; i++)
    {
        const int cycle = i % (2 * NumPanoramas - 2);
        writer.write(panoramas[cycle < NumPanoramas ? cycle : 2 * NumPanoramas - 2 - cycle]);
    }
    writer.close();
    return secondsSince(start);
}

// The task and x264 alone in turn, run after run, so that the load of a shared machine falls on
// both alike: frames per second of each and their ratio.
void BM_TaskBesideX264Alone(benchmark::State& state, const std::string& preset)
{
    if (!rigReady(state))
        return;
    double task = 0, alone = 0;
    for (auto _ : state)
    {
        const double taskSeconds = runTask(preset), aloneSeconds = runX264Alone(preset);
        if (taskSeconds < 0 || aloneSeconds < 0)
            return state.SkipWithError("the task or the writer could not run");
        task += taskSeconds;
        alone += aloneSeconds;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["task_fps"] = runs * NumFrames / task;
    state.counters["x264_alone_fps"] = runs * NumFrames / alone;
    state.counters["ratio"] = alone / task;
}



BENCHMARK_CAPTURE(BM_TaskBesideX264Alone, medium, std::string("medium"))
    ->Unit(benchmark::kSecond)
    ->Iterations(3)
    ->UseRealTime();

// ---- The preview -------------------------------------------------------------------------------

// The preview's stitch as it was: the videos read one after the other, every camera reprojected
// through its map, the single-thread blender.
class ReferencePreview
{
public:
    bool init(const Rig& r, const cv::Size& dstSize)
    {
        readers.resize(NumVideos);
        for (int i = 0; i < NumVideos; i++)
            if (!readers[i].open(r.videos[i], false, -1, true, avp::PixelTypeBGR24))
                return false;
        std::vector<cv::Mat> masks;
        getReprojectMapsAndMasks(r.params, cv::Size(Side, Side), dstSize, maps, masks);
        return blender.prepare(masks, 16, 2);
    }
    bool seek(const std::vector<int>& indexes)
    {
        for (int i = 0; i < NumVideos; i++)
            if (!readers[i].seekByIndex(indexes[i]))
                return false;
        return true;
    }
    bool stitch(cv::Mat& panorama)
    {
        frames.resize(NumVideos);
        images.resize(NumVideos);
        for (int i = 0; i < NumVideos; i++)
        {
            if (!readers[i].read(frames[i]) || !frames[i].data[0])
                return false;
            images[i] = cv::Mat(frames[i].height, frames[i].width, CV_8UC3, frames[i].data[0], frames[i].steps[0]);
        }
        reprojectParallelForAll(images, reprojected, maps);
        blender.blend(reprojected, panorama);
        return true;
    }

private:
    std::vector<avp::AudioVideoReader3> readers;
    std::vector<avp::AudioVideoFrame> frames;
    std::vector<cv::Mat> maps, images, reprojected;
    TilingMultibandBlendFast blender;
};

// Seek and stitch through either path: range(1) 0 the reference, 1 CPUPanoramaPreviewTask.
struct PreviewUnderTest
{
    bool init(benchmark::State& state)
    {
        const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(0) / 2));
        useTask = state.range(1) != 0;
        state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height) +
                       (useTask ? ", CPUPanoramaPreviewTask" : ", reference"));
        if (useTask)
            return task.init(rig().videos, rig().paramFile, size.width, size.height);
        return plain.init(rig(), size);
    }
    bool seek(const std::vector<int>& indexes) { return useTask ? task.seek(indexes) : plain.seek(indexes); }
    bool stitch()
    {
        if (!useTask)
            return plain.stitch(panorama);
        return task.stitch(images, indexes, panorama);
    }

    bool useTask = false;
    CPUPanoramaPreviewTask task;
    ReferencePreview plain;
    std::vector<cv::Mat> images;
    std::vector<int> indexes;
    cv::Mat panorama;
};

void BM_PreviewSeek(benchmark::State& state)
{
    if (!rigReady(state))
        return;
    PreviewUnderTest preview;
    if (!preview.init(state))
        return state.SkipWithError("init failed");
    std::mt19937 random(7);
    std::uniform_int_distribution<int> position(0, NumFrames - 1);
    std::vector<double> latencies;
    for (auto _ : state)
    {
        const std::vector<int> target(NumVideos, position(random));
        const auto start = std::chrono::steady_clock::now();
        if (!preview.seek(target) || !preview.stitch())
            return state.SkipWithError("seek or stitch failed");
        latencies.push_back(secondsSince(start) * 1000);
    }
    std::sort(latencies.begin(), latencies.end());
    const auto percentile = [&](double p) {
        return latencies[std::min(latencies.size() - 1, static_cast<size_t>(p * latencies.size()))];
    };
    state.counters["p50_ms"] = percentile(0.50);
    state.counters["p95_ms"] = percentile(0.95);
}
BENCHMARK(BM_PreviewSeek)
    ->Args({2048, 0})
    ->Args({2048, 1})
    ->Args({1024, 0})
    ->Args({1024, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40)
    ->UseRealTime();

void BM_PreviewPlayback(benchmark::State& state)
{
    if (!rigReady(state))
        return;
    PreviewUnderTest preview;
    if (!preview.init(state))
        return state.SkipWithError("init failed");
    const std::vector<int> start(NumVideos, 0);
    preview.seek(start);
    int position = 0;
    for (auto _ : state)
    {
        if (position == NumFrames)
        {
            state.PauseTiming();
            preview.seek(start);
            position = 0;
            state.ResumeTiming();
        }
        if (!preview.stitch())
            return state.SkipWithError("stitch failed");
        position++;
    }
    state.counters["stitches_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PreviewPlayback)
    ->Args({2048, 0})
    ->Args({2048, 1})
    ->Args({1024, 0})
    ->Args({1024, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->UseRealTime();

} // namespace
