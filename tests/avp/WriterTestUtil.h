#pragma once

// Shared pieces of the writer tests: frames made from known content, and an output file
// written around a single stream writer.

#include "AudioVideoFrame.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace writertest
{

inline std::string testDir(const std::string& name)
{
    const std::string dir = std::string(SPH_TEST_TMP) + "/" + name;
    std::filesystem::create_directories(dir);
    return dir;
}

class QuietFFmpeg : public testing::Test
{
protected:
    void SetUp() override { av_log_set_level(AV_LOG_ERROR); }
};

// An audio frame owning its samples: a constant level on every channel, with a click (a 1 kHz
// burst of 5 ms at 0.8 of full scale) starting at sample clickAt of the frame when it lies in it.
// sampleType FLT, FLTP, S16 or S16P.
inline avp::AudioVideoFrame audioFrame(int sampleType, int channelLayout, int sampleRate, int numSamples,
                                       long long timeStamp, long long firstSample = 0, long long clickAt = -1)
{
    avp::AudioVideoFrame frame;
    const int channels = __builtin_popcount(static_cast<unsigned>(channelLayout));
    EXPECT_TRUE(frame.create(sampleType, channels, channelLayout, numSamples));
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(sampleType));
    const bool isFloat =
        av_get_packed_sample_fmt(static_cast<AVSampleFormat>(sampleType)) == AV_SAMPLE_FMT_FLT;
    for (int i = 0; i < numSamples; i++)
    {
        const long long n = firstSample + i - clickAt;
        const double value = clickAt >= 0 && n >= 0 && n < sampleRate / 200
                                 ? 0.8 * std::sin(2 * M_PI * 1000.0 * n / sampleRate)
                                 : 0.0;
        for (int c = 0; c < channels; c++)
        {
            unsigned char* plane = frame.data[planar ? c : 0];
            const size_t slot = planar ? i : static_cast<size_t>(i) * channels + c;
            if (isFloat)
                reinterpret_cast<float*>(plane)[slot] = static_cast<float>(value);
            else
                reinterpret_cast<int16_t*>(plane)[slot] = static_cast<int16_t>(std::lround(value * 32767));
        }
    }
    frame.timeStamp = timeStamp;
    return frame;
}

// A video frame owning a copy of a BGR picture (CV_8UC3) in the given pixel type.
inline avp::AudioVideoFrame videoFrame(const cv::Mat& bgr, int pixelType, long long timeStamp)
{
    avp::AudioVideoFrame frame;
    EXPECT_TRUE(frame.create(pixelType, bgr.cols, bgr.rows));
    SwsContext* convert =
        sws_getContext(bgr.cols, bgr.rows, AV_PIX_FMT_BGR24, bgr.cols, bgr.rows,
                       static_cast<AVPixelFormat>(pixelType), SWS_BICUBIC, nullptr, nullptr, nullptr);
    const uint8_t* source[4] = {bgr.data, nullptr, nullptr, nullptr};
    const int sourceSteps[4] = {static_cast<int>(bgr.step), 0, 0, 0};
    sws_scale(convert, source, sourceSteps, 0, bgr.rows, frame.data, frame.steps);
    sws_freeContext(convert);
    frame.timeStamp = timeStamp;
    return frame;
}

// An output file around stream writers the test drives itself.
class OutputFile
{
public:
    OutputFile(const std::string& path, const char* format) : path_(path)
    {
        std::filesystem::remove(path);
        avformat_alloc_output_context2(&context_, nullptr, format, path.c_str());
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile()
    {
        if (context_)
        {
            avio_closep(&context_->pb);
            avformat_free_context(context_);
        }
    }
    AVFormatContext* context() const { return context_; }
    bool begin()
    {
        return avio_open(&context_->pb, path_.c_str(), AVIO_FLAG_WRITE) >= 0 &&
               avformat_write_header(context_, nullptr) >= 0;
    }
    bool end() { return av_write_trailer(context_) >= 0 && avio_closep(&context_->pb) >= 0; }

private:
    std::string path_;
    AVFormatContext* context_ = nullptr;
};

// A TCP port on 127.0.0.1 where nothing listens (it was free a moment ago).
inline int closedPort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    int port = -1;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(s);
    return port;
}

} // namespace writertest
