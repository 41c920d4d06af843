/*
 * Answers two questions about a video file through FFmpeg: whether a first picture can be decoded,
 * and whether its index lists frames that its data no longer holds. Both checks open the file
 * afresh through openFile and pick the best video stream. The first then feeds packets to a
 * decoder until a picture comes out, while the second leaves the count to avp::framesHeldByIndex
 * and sets up no decoder of its own. Owning pointers release the FFmpeg objects on every early
 * return.
 */
#include "VideoProbe.h"

#include "StreamReader.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace
{

// Packets read before a file whose video stream yields no picture is given up.
constexpr int kMaxProbePackets = 1000;

QString ffmpegReason(int code)
{
    // For a code without a text of its own av_strerror still writes a generic message, so the
    // reason is not left empty.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return QString::fromUtf8(text);
}

struct InputCloser
{
    // FFmpeg's freeing functions take the address of a pointer and null it; here that is the
    // by-value parameter, so the unique_ptr's own pointer is untouched.
    void operator()(AVFormatContext* input) const { avformat_close_input(&input); }
};
struct DecoderFreer
{
    void operator()(AVCodecContext* decoder) const { avcodec_free_context(&decoder); }
};
struct PacketFreer
{
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer
{
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

} // namespace

namespace
{

// Opens a file on disk by its absolute name, which FFmpeg takes for a file whatever the name (it
// starts with '/', never with a protocol's name), and by which the stamps the reader keeps for
// the run are found; FFmpeg's result.
int openFile(const QString& path, std::unique_ptr<AVFormatContext, InputCloser>& input)
{
    const QByteArray url = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    AVFormatContext* opened = nullptr;
    const int result = avformat_open_input(&opened, url.constData(), nullptr, nullptr);
    // A failed open leaves the pointer null, so input ends up empty and there is nothing to close.
    input.reset(opened);
    return result;
}

} // namespace

bool canDecodeVideo(const QString& path, QString& reason)
{
    reason.clear();
    if (!QFileInfo(path).isFile())
    {
        reason = ffmpegReason(AVERROR(ENOENT));
        return false;
    }
    std::unique_ptr<AVFormatContext, InputCloser> input;
    int result = openFile(path, input);
    if (result < 0)
    {
        reason = ffmpegReason(result);
        return false;
    }
    if ((result = avformat_find_stream_info(input.get(), nullptr)) < 0)
    {
        reason = ffmpegReason(result);
        return false;
    }
    const AVCodec* codec = nullptr;
    // Asked for the codec too, FFmpeg passes over streams it has no decoder for, so codec is set
    // whenever stream is not negative.
    const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0)
    {
        reason = ffmpegReason(stream);
        return false;
    }
    const std::unique_ptr<AVCodecContext, DecoderFreer> decoder(avcodec_alloc_context3(codec));
    const std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    const std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    if (!decoder || !packet || !frame)
    {
        reason = ffmpegReason(AVERROR(ENOMEM));
        return false;
    }
    if ((result = avcodec_parameters_to_context(decoder.get(), input->streams[stream]->codecpar)) < 0 ||
        (result = avcodec_open2(decoder.get(), codec, nullptr)) < 0)
    {
        reason = ffmpegReason(result);
        return false;
    }

    // Stays the reason when the decoder never reports anything but a wish for more data.
    int lastError = AVERROR_EOF;
    // Packets of other streams count as well: with 600 audio packets among the first 1000, at most
    // 400 reach the decoder.
    for (int read = 0; read < kMaxProbePackets; ++read)
    {
        result = av_read_frame(input.get(), packet.get());
        const bool end = result < 0;
        if (!end && packet->stream_index != stream)
        {
            av_packet_unref(packet.get());
            continue;
        }
        // At the end the decoder is drained of the pictures it still holds.
        result = avcodec_send_packet(decoder.get(), end ? nullptr : packet.get());
        av_packet_unref(packet.get());
        if (result < 0 && result != AVERROR(EAGAIN))
            lastError = result;
        result = avcodec_receive_frame(decoder.get(), frame.get());
        if (result == 0)
            return true;
        // EAGAIN only means that the decoder wants more packets before it gives a picture, so it
        // is not kept as a failure.
        if (result != AVERROR(EAGAIN))
            lastError = result;
        if (end)
            break;
    }
    reason = ffmpegReason(lastError);
    return false;
}

bool isVideoCutShort(const QString& path, int& framesListed, int& framesHeld)
{
    // Both counts are zeroed first and filled only on success, so a false return leaves them at 0.
    framesListed = framesHeld = 0;
    std::unique_ptr<AVFormatContext, InputCloser> input;
    if (!QFileInfo(path).isFile() || openFile(path, input) < 0 || avformat_find_stream_info(input.get(), nullptr) < 0)
        return false;
    const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0)
        return false;
    bool cutShort = false;
    int listed = 0;
    const int held = avp::framesHeldByIndex(input.get(), input->streams[stream], &cutShort, &listed);
    if (held < 0 || !cutShort)
        return false;
    framesListed = listed;
    framesHeld = held;
    return true;
}
