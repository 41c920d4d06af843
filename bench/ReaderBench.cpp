// Frames per second of AudioVideoReader3 decoding a 1920 x 1080 H.264 file to BGR24 (and to the
// decoder's own YUV420P), with one decoder thread and with as many as the machine has.

#include "AudioVideoReader.h"
#include "BenchVideos.h"
#include "TestVideo.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace
{

// A moving, blurred noise texture: detailed like camera footage, unlike flat test patterns.
const std::string& fullHdVideo()
{
    static const std::string path = [] {
        av_log_set_level(AV_LOG_ERROR);
        testsupport::TestVideoSpec spec;
        spec.width = 1920;
        spec.height = 1080;
        spec.frameCount = 60;
        spec.gop = 30;
        spec.bFrames = 3;
        spec.audioCodec.clear();
        cv::Mat texture; // made only when the video is
        return benchVideo("bench-1080p-texture.mp4", spec, [&](int i) {
            if (texture.empty())
            {
                texture.create(spec.height + 64, spec.width + 4 * spec.frameCount, CV_8UC3);
                cv::RNG random(1);
                random.fill(texture, cv::RNG::UNIFORM, 0, 255);
                cv::GaussianBlur(texture, texture, cv::Size(5, 5), 1.5);
            }
            return texture(cv::Rect(4 * i, i % 64, spec.width, spec.height)).clone();
        });
    }();
    return path;
}

void decode(benchmark::State& state, int pixelType)
{
    const std::string& path = fullHdVideo();
    if (path.empty())
    {
        state.SkipWithError("could not write the 1080p fixture");
        return;
    }
    const std::vector<avp::Option> options = {{"threads", std::to_string(state.range(0))}};
    long long frames = 0;
    for (auto _ : state)
    {
        avp::AudioVideoReader3 reader;
        if (!reader.open(path, false, -1, true, pixelType, "", options))
        {
            state.SkipWithError("open failed");
            return;
        }
        avp::AudioVideoFrame frame;
        while (reader.read(frame))
            frames++;
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

} // namespace

void decodeToBgr(benchmark::State& state)
{
    decode(state, avp::PixelTypeBGR24);
}

// The decoder's own YUV420P: what the conversion to BGR24 costs on top.
void decodeOnly(benchmark::State& state)
{
    decode(state, -1);
}

// Argument: decoder threads (0: as many as the machine has).
BENCHMARK(decodeToBgr)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(decodeOnly)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
