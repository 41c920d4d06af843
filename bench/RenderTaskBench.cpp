// The whole-video render task end to end: four 1920 x 1920 circular fisheye videos (H.264,
// generated once) stitched to 3840 x 1920 with the parallel multiband blender and encoded by
// x264, beside "x264 alone": the same writer fed the same panoramas, rendered beforehand into
// memory. The ratio of the two rates tells whether stitching hides behind encoding (goal: at
// least 0.8); the mean fill of the two queues, sampled whenever their consumer comes for an item,
// names the limiting stage (a full frame-set queue: stitching waits for nothing, the encoder is
// slow; an empty one: decoding or stitching keeps the encoder waiting). The GPU task's rate over
// the same rig, with x264 and with NVENC, is measured when a CUDA device exists.

#include "AudioVideoReader.h"
#include "AudioVideoWriter.h"
#include "BenchVideos.h"
#include "CPUPanoramaLocalDiskTask.h"
#include "CPUPanoramaRender.h"
#include "CudaCore.h"
#include "CudaPanoramaLocalDiskTask.h"
#include "PhotoParamFile.h"
#include "SyntheticRig.h"
#include "TaskMessage.h"
#include "TestVideo.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace
{

const int NumVideos = 4;
const int Side = 1920;
const int NumFrames = 40;
const cv::Size PanoSize(3840, 1920);
const int BitRate = 40000000;
// Distinct panoramas kept in memory for "x264 alone", played forth and back.
const int NumPanoramas = 10;

PhotoParam fisheye(int camera)
{
    return benchFisheye(camera, Side, 8);
}

// One camera's video: the synthetic scene through its lens, drifting two pixels a frame.
std::string writeCameraVideo(int camera)
{
    testsupport::TestVideoSpec spec;
    spec.width = Side;
    spec.height = Side;
    spec.frameCount = NumFrames;
    spec.gop = 25;
    spec.audioCodec.clear();
    cv::Mat still; // rendered only when the video is made
    return benchVideo("render-fisheye1920-cam" + std::to_string(camera) + ".mp4", spec, [&](int i) {
        if (still.empty())
            still = synth::renderCamera(fisheye(camera), Side, Side, 0.0, 1);
        const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 2 * i, 0, 1, i);
        cv::Mat frame;
        cv::warpAffine(still, frame, shift, still.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
        return frame;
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
        setParallelBlend(true);
        Rig r;
        for (int i = 0; i < NumVideos; i++)
        {
            r.videos.push_back(writeCameraVideo(i));
            if (r.videos.back().empty())
                return Rig();
        }
        std::vector<PhotoParam> params;
        for (int i = 0; i < NumVideos; i++)
            params.push_back(fisheye(i));
        r.paramFile = std::string(SPH_BENCH_TMP) + "/render-fisheye-param.xml";
        if (!savePhotoParams(r.paramFile, params))
            return Rig();
        return r;
    }();
    return made;
}

// The task's messages of the current run.
std::string messages;
void collect(const char* format, va_list args)
{
    char buffer[1024];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    messages += buffer;
}

double numberAfter(const std::string& text, const std::string& marker)
{
    const size_t at = text.find(marker);
    return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + marker.size());
}

std::map<std::string, double> endToEndRate, aloneRate;

// Runs the task once over the rig; false when it could not start.
struct RunFigures
{
    double seconds = 0, frameSetFill = 0, frameFill = 0;
};
bool runOnce(PanoramaLocalDiskTask& task, const std::string& encoder, const std::string& preset, RunFigures& sum)
{
    const Rig& r = rig();
    const std::string output = std::string(SPH_BENCH_TMP) + "/render-end-to-end.mp4";
    messages.clear();
    TaskMessageCallbackFunction previous = setTaskMessageCallback(collect);
    const bool ready = task.init(r.videos, std::vector<int>(NumVideos, 0), -1, r.paramFile, "", "", 0, 1, output,
                                 PanoSize.width, PanoSize.height, BitRate, encoder, preset, 0);
    const auto start = std::chrono::steady_clock::now();
    if (!ready || !task.start())
    {
        setTaskMessageCallback(previous);
        return false;
    }
    while (task.getProgress() < 100)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    task.waitForCompletion();
    sum.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    setTaskMessageCallback(previous);
    sum.frameSetFill += numberAfter(messages, "mean fill of the frame set queue ");
    sum.frameFill += numberAfter(messages, "mean fill of the frame queue ");
    return true;
}

void reportRuns(benchmark::State& state, const RunFigures& sum, int runs)
{
    state.counters["fps"] = runs * NumFrames / sum.seconds;
    state.counters["frameset_queue_fill_of_4"] = sum.frameSetFill / runs;
    state.counters["frame_queue_fill_of_16"] = sum.frameFill / runs;
}

// Runs the task over the rig for every iteration; the frames per second, or 0 when it could not
// run.
template <typename Task> double runTask(benchmark::State& state, const std::string& encoder, const std::string& preset)
{
    if (rig().videos.empty())
    {
        state.SkipWithError("could not write the fixtures");
        return 0;
    }
    RunFigures sum;
    int runs = 0;
    for (auto _ : state)
    {
        Task task;
        if (!runOnce(task, encoder, preset, sum))
        {
            state.SkipWithError(("init or start failed: " + messages).c_str());
            return 0;
        }
        runs++;
    }
    reportRuns(state, sum, runs);
    return runs * NumFrames / sum.seconds;
}

void BM_EndToEnd(benchmark::State& state, const std::string& preset)
{
    const double fps = runTask<CPUPanoramaLocalDiskTask>(state, "h264", preset);
    if (fps > 0)
        endToEndRate[preset] = fps;
}

// The GPU task on a CUDA device (it says it skipped otherwise), with x264 or NVENC.
void BM_CudaEndToEnd(benchmark::State& state, const std::string& encoder)
{
    if (zcuda::getBackend() != zcuda::Backend::Cuda || zcuda::getDeviceCount() == 0)
    {
        state.SkipWithError(zcuda::builtWithCuda() ? "skipped: no CUDA device" : "skipped: built without CUDA");
        return;
    }
    runTask<CudaPanoramaLocalDiskTask>(state, encoder, "fast");
}

void BM_X264Alone(benchmark::State& state, const std::string& preset)
{
    const Rig& r = rig();
    if (r.videos.empty())
    {
        state.SkipWithError("could not write the fixtures");
        return;
    }
    // The panoramas the task would make, rendered once.
    static std::vector<avp::AudioVideoFrame> panoramas;
    if (panoramas.empty())
    {
        std::vector<avp::AudioVideoReader3> readers(NumVideos);
        for (int i = 0; i < NumVideos; i++)
            readers[i].open(r.videos[i], false, -1, true, avp::PixelTypeBGR24);
        CPUPanoramaRender render;
        setTaskMessageCallback(nullptr);
        if (!render.prepare(r.paramFile, 1, cv::Size(Side, Side), PanoSize))
        {
            state.SkipWithError("render prepare failed");
            return;
        }
        for (int k = 0; k < NumPanoramas; k++)
        {
            std::vector<cv::Mat> images;
            for (auto& reader : readers)
            {
                avp::AudioVideoFrame frame;
                reader.read(frame);
                images.push_back(cv::Mat(frame.height, frame.width, CV_8UC3, frame.data[0], frame.steps[0]).clone());
            }
            avp::AudioVideoFrame panorama;
            panorama.create(avp::PixelTypeBGR24, PanoSize.width, PanoSize.height);
            cv::Mat view(PanoSize, CV_8UC3, panorama.data[0], panorama.steps[0]);
            render.render(images, view);
            panoramas.push_back(panorama);
        }
    }
    const std::string output = std::string(SPH_BENCH_TMP) + "/render-x264-alone.mp4";
    double seconds = 0;
    int runs = 0;
    for (auto _ : state)
    {
        avp::AudioVideoWriter3 writer;
        const auto start = std::chrono::steady_clock::now();
        if (!writer.open(output, "", false, false, "", -1, 0, 0, 0, true, "h264", avp::PixelTypeBGR24, PanoSize.width,
                         PanoSize.height, 25, BitRate, {{"preset", preset}, {"bf", "0"}}))
        {
            state.SkipWithError("writer open failed");
            return;
        }
        for (int i = 0; i < NumFrames; i++)
        {
            const int cycle = i % (2 * NumPanoramas - 2);
            writer.write(panoramas[cycle < NumPanoramas ? cycle : 2 * NumPanoramas - 2 - cycle]);
        }
        writer.close();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        runs++;
    }
    const double fps = runs * NumFrames / seconds;
    aloneRate[preset] = fps;
    state.counters["fps"] = fps;
}

void BM_Ratio(benchmark::State& state)
{
    for (auto _ : state)
    {
    }
    for (const auto& entry : endToEndRate)
    {
        if (aloneRate.count(entry.first) && aloneRate[entry.first] > 0)
            state.counters["ratio_" + entry.first] = entry.second / aloneRate[entry.first];
    }
}

BENCHMARK_CAPTURE(BM_EndToEnd, medium, std::string("medium"))->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_X264Alone, medium, std::string("medium"))->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_EndToEnd, fast, std::string("fast"))->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_X264Alone, fast, std::string("fast"))->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Ratio)->Iterations(1);
BENCHMARK_CAPTURE(BM_CudaEndToEnd, x264, std::string("h264"))->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_CudaEndToEnd, nvenc, std::string("nvenc_h264"))
    ->Unit(benchmark::kSecond)
    ->Iterations(2)
    ->UseRealTime();

} // namespace
