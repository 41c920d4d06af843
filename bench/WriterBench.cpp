// Frames per second of AudioVideoWriter3 encoding 3840 x 1920 BGR24 panoramas from memory to an
// mp4 file with x264 (presets fast and medium, x264's own thread count), and of the BGR24 to
// YUV420P conversion the writer does before the encoder alone: its share of a written frame.

#include "AudioVideoFrame.h"
#include "AudioVideoWriter.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace
{

const int Width = 3840, Height = 1920;
const int FramesPerRun = 24;
// What the writer picks for this size at 30 frames per second: 0.15 bits per 4:2:0 sample.
const int BitRate = 49766400;

// A blurred noise texture moving across the frame: detailed like stitched footage.
const std::vector<avp::AudioVideoFrame>& panoramas()
{
    static const std::vector<avp::AudioVideoFrame> frames = [] {
        cv::Mat texture(Height + 16, Width + 8 * 8, CV_8UC3);
        cv::RNG random(7);
        random.fill(texture, cv::RNG::UNIFORM, 0, 255);
        cv::GaussianBlur(texture, texture, cv::Size(7, 7), 2.0);
        std::vector<avp::AudioVideoFrame> made(8);
        for (int i = 0; i < 8; i++)
        {
            made[i].create(avp::PixelTypeBGR24, Width, Height);
            cv::Mat view(Height, Width, CV_8UC3, made[i].data[0], made[i].steps[0]);
            texture(cv::Rect(8 * i, i * 2, Width, Height)).copyTo(view);
        }
        return made;
    }();
    return frames;
}

void writeX264(benchmark::State& state, const char* preset)
{
    av_log_set_level(AV_LOG_ERROR);
    std::filesystem::create_directories(SPH_BENCH_TMP);
    const std::string path = std::string(SPH_BENCH_TMP) + "/bench-writer-" + preset + ".mp4";
    const auto& frames = panoramas();
    for (auto _ : state)
    {
        avp::AudioVideoWriter3 writer;
        if (!writer.open(path, "", false, false, "", -1, 0, 0, 0, true, "h264", avp::PixelTypeBGR24, Width,
                         Height, 30, BitRate, {{"preset", preset}}))
        {
            state.SkipWithError("cannot open the writer");
            return;
        }
        for (int i = 0; i < FramesPerRun; i++)
        {
            avp::AudioVideoFrame frame = frames[i % frames.size()];
            frame.timeStamp = i * 33333;
            if (!writer.write(frame))
            {
                state.SkipWithError("writing failed");
                return;
            }
        }
        writer.close(); // the encoder's lookahead is drained here: part of the cost
    }
    state.SetItemsProcessed(state.iterations() * FramesPerRun);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations() * FramesPerRun),
                                               benchmark::Counter::kIsRate);
}

void BM_WriterX264Fast(benchmark::State& state)
{
    writeX264(state, "fast");
}
BENCHMARK(BM_WriterX264Fast)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_WriterX264Medium(benchmark::State& state)
{
    writeX264(state, "medium");
}
BENCHMARK(BM_WriterX264Medium)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The conversion the writer makes of each BGR24 frame, alone.
void BM_ConvertBGR24ToYUV420P(benchmark::State& state)
{
    const avp::AudioVideoFrame& frame = panoramas()[0];
    avp::AudioVideoFrame picture;
    picture.create(avp::PixelTypeYUV420P, Width, Height);
    SwsContext* convert = sws_getContext(Width, Height, AV_PIX_FMT_BGR24, Width, Height, AV_PIX_FMT_YUV420P,
                                         SWS_BICUBIC, nullptr, nullptr, nullptr);
    const uint8_t* source[4] = {frame.data[0], nullptr, nullptr, nullptr};
    for (auto _ : state)
    {
        sws_scale(convert, source, frame.steps, 0, Height, picture.data, picture.steps);
        benchmark::DoNotOptimize(picture.data[0][0]);
    }
    sws_freeContext(convert);
    state.SetItemsProcessed(state.iterations());
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvertBGR24ToYUV420P)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
