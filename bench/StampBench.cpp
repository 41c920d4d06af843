// What reading a video's stamps costs, beside its reference, FFmpeg's demuxer reading the file's
// packets (avformat_open_input, avformat_find_stream_info and the av_read_frame loop): the stamp
// pass, the reader's first open of a file (which reads them) and its later opens (which find them
// kept), on an MPEG-TS of a 10-s 1440x1440 30 Mb/s clip looped SPH_STAMP_BENCH_LOOPS times (10
// by default, 375 MB; 60 make the 2.2 GB of a long camera file); and the open of a damaged MP4
// whose index lists 16.7 million samples beyond its end, beside FFmpeg's own reading of it.

#include "AudioVideoReader.h"
#include "VideoStamps.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace
{

int loops()
{
    const char* text = std::getenv("SPH_STAMP_BENCH_LOOPS");
    const int count = text ? std::atoi(text) : 10;
    return count > 0 ? count : 10;
}

// Made once by the ffmpeg program; empty on failure.
const std::string& longTransportStream()
{
    static const std::string path = [] {
        av_log_set_level(AV_LOG_ERROR);
        namespace fs = std::filesystem;
        const std::string dir = SPH_BENCH_TMP;
        fs::create_directories(dir);
        const std::string clip = dir + "/stamps-1440-30M-10s.mp4";
        const std::string looped = dir + "/stamps-1440-30M-x" + std::to_string(loops()) + ".ts";
        if (fs::exists(looped))
            return looped;
        const std::string partial = looped + ".partial.ts";
        const std::string encode = "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=1440x1440:r=30:d=10 "
                                   "-c:v libx264 -preset ultrafast -g 30 -b:v 30M -minrate 30M -maxrate 30M "
                                   "-bufsize 15M -x264-params nal-hrd=cbr '" +
                                   clip + "'";
        const std::string loop = "ffmpeg -v error -nostdin -y -stream_loop " + std::to_string(loops() - 1) + " -i '" +
                                 clip + "' -c copy '" + partial + "'";
        if ((!fs::exists(clip) && std::system(encode.c_str()) != 0) || std::system(loop.c_str()) != 0)
            return std::string();
        fs::rename(partial, looped);
        return looped;
    }();
    return path;
}

const std::string DamagedIndex = SPH_CRAFTED_VIDEOS "/slow-open-1.mp4";

// A new modification time: the stamps kept for the file no longer count.
void touch(const std::string& path)
{
    utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
}

void ffmpegReadsPackets(benchmark::State& state, const std::string& path)
{
    if (path.empty())
    {
        state.SkipWithError("no fixture");
        return;
    }
    av_log_set_level(AV_LOG_QUIET);
    for (auto _ : state)
    {
        AVFormatContext* input = nullptr;
        AVPacket* packet = av_packet_alloc();
        if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(input, nullptr) < 0)
        {
            state.SkipWithError("FFmpeg cannot read the file");
            return;
        }
        while (av_read_frame(input, packet) >= 0)
            av_packet_unref(packet);
        av_packet_free(&packet);
        avformat_close_input(&input);
    }
}

void readerOpens(benchmark::State& state, const std::string& path, bool stampsKept)
{
    if (path.empty())
    {
        state.SkipWithError("no fixture");
        return;
    }
    av_log_set_level(AV_LOG_QUIET);
    avp::setMessageCallback(nullptr);
    for (auto _ : state)
    {
        if (!stampsKept)
        {
            state.PauseTiming();
            touch(path);
            state.ResumeTiming();
        }
        avp::AudioVideoReader3 reader;
        benchmark::DoNotOptimize(reader.open(path, false, -1, true, avp::PixelTypeBGR24));
    }
}

} // namespace

void ffmpegReadsTheLongFile(benchmark::State& state)
{
    ffmpegReadsPackets(state, longTransportStream());
}

void stampPassOfTheLongFile(benchmark::State& state)
{
    const std::string& path = longTransportStream();
    if (path.empty())
    {
        state.SkipWithError("no fixture");
        return;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        touch(path);
        state.ResumeTiming();
        benchmark::DoNotOptimize(avp::readVideoStamps(path, nullptr));
    }
}

void firstOpenOfTheLongFile(benchmark::State& state)
{
    readerOpens(state, longTransportStream(), false);
}

void laterOpenOfTheLongFile(benchmark::State& state)
{
    avp::readVideoStamps(longTransportStream(), nullptr);
    readerOpens(state, longTransportStream(), true);
}

void ffmpegReadsTheDamagedIndex(benchmark::State& state)
{
    ffmpegReadsPackets(state, DamagedIndex);
}

void openOfTheDamagedIndex(benchmark::State& state)
{
    readerOpens(state, DamagedIndex, true);
}

BENCHMARK(ffmpegReadsTheLongFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(stampPassOfTheLongFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(firstOpenOfTheLongFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(laterOpenOfTheLongFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(ffmpegReadsTheDamagedIndex)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(openOfTheDamagedIndex)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
