/*
 * Gathers facts about a media file by two separate routes. One runs ffprobe through the shell and
 * turns its printed key=value text into stream and packet records; the other decodes the file in
 * this process and hands frame after frame to a visitor that looks for flashes or clicks. Both
 * give times in seconds on the file's time line, so their results can be compared. A file that
 * cannot be opened yields an empty list, a frame count of -1 or an error text instead of an
 * exception.
 */
#include "MediaCheck.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace testsupport
{

namespace
{

// Inside single quotes the shell leaves everything but the quote itself alone, so each quote
// closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs ffprobe with the given entries in compact form and returns each printed section as its
// key=value fields. The whole answer is read before the pipe is closed: ffprobe writes section by
// section, and a later write into a closed pipe would end it by SIGPIPE, a failure. (An MPEG-TS
// file prints its streams twice, once more inside its program.)
std::vector<std::map<std::string, std::string>> runFFprobe(const std::string& arguments,
                                                           const std::string& path)
{
    std::vector<std::map<std::string, std::string>> sections;
    const std::string command =
        "ffprobe -v error " + arguments + " -of compact=p=0 " + shellQuoted(path) + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return sections;
    std::string line;
    char buffer[4096];
    while (std::fgets(buffer, sizeof(buffer), pipe))
    {
        line += buffer;
        // A line longer than the buffer arrives in several pieces; it is parsed only once its
        // newline has come.
        if (line.empty() || line.back() != '\n')
            continue;
        line.pop_back();
        std::map<std::string, std::string> fields;
        std::stringstream parts(line);
        std::string part;
        while (std::getline(parts, part, '|'))
        {
            // The split is at the first equals sign, so a value may contain further ones.
            const size_t equals = part.find('=');
            if (equals != std::string::npos)
                fields[part.substr(0, equals)] = part.substr(equals + 1);
        }
        if (!fields.empty())
            sections.push_back(fields);
        line.clear();
    }
    // A failed exit discards what was already parsed, so callers never take a partial answer for a
    // full one.
    if (pclose(pipe) != 0)
        sections.clear();
    return sections;
}

// Accepts only text that is a number to its last character: "20" passes, while "N/A" and the empty
// string are refused.
bool parseInteger(const std::string& text, long long& value)
{
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && end && *end == '\0';
}

// Reads with the classic locale, so the decimal point is a dot whatever the program's locale. Text
// after the number is ignored: "30000/1001" gives 30000.
double parseNumber(const std::string& text)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0;
    if (!(in >> value))
        return std::numeric_limits<double>::quiet_NaN();
    return value;
}

// Decodes every frame of the best stream of the media type and hands it, with its stream, to the
// visitor. False when the file or its decoder cannot be opened.
bool decodeStream(const std::string& path, AVMediaType type,
                  const std::function<void(const AVFrame*, const AVStream*)>& visit)
{
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0)
        return false;
    bool ok = false;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const AVCodec* codec = nullptr;
    const int index = avformat_find_stream_info(input, nullptr) >= 0
                          ? av_find_best_stream(input, type, -1, -1, &codec, 0)
                          : -1;
    // The chain stops at the first step that fails. The time base assignment sits in it through a
    // comma expression that is always true, because it must happen before the decoder is opened.
    if (index >= 0 && codec && (decoder = avcodec_alloc_context3(codec)) &&
        avcodec_parameters_to_context(decoder, input->streams[index]->codecpar) >= 0 &&
        // The decoder moves the stamps of frames it trims (an encoder's priming delay) by this.
        (decoder->pkt_timebase = input->streams[index]->time_base, true) &&
        avcodec_open2(decoder, codec, nullptr) >= 0)
    {
        ok = true;
        const AVStream* stream = input->streams[index];
        // Takes out every frame the decoder has ready, since one packet can yield none or several.
        // Emptying it after each packet also leaves it able to accept the next. The frame is
        // reused, so a visitor must copy what it wants to keep.
        auto receiveAll = [&] {
            while (avcodec_receive_frame(decoder, frame) >= 0)
            {
                visit(frame, stream);
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(input, packet) >= 0)
        {
            if (packet->stream_index == index && avcodec_send_packet(decoder, packet) >= 0)
                receiveAll();
            // Packets of other streams are released here too, before the next read reuses the
            // packet.
            av_packet_unref(packet);
        }
        // A null packet tells the decoder that the input has ended; without it the frames it still
        // holds back for reordering or delay would be lost.
        avcodec_send_packet(decoder, nullptr);
        receiveAll();
    }
    // These calls accept pointers that are still null, so one cleanup serves every outcome after a
    // successful open.
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    return ok;
}

// Converts the frame's stamp from ticks of the stream's time base: 180000 ticks of 1/90000 s are
// 2.0 s. A frame without a stamp gives NaN.
double secondsOf(const AVFrame* frame, const AVStream* stream)
{
    const int64_t stamp = frame->best_effort_timestamp;
    return stamp == AV_NOPTS_VALUE ? std::numeric_limits<double>::quiet_NaN()
                                   : stamp * av_q2d(stream->time_base);
}

} // namespace

std::string ProbedStream::get(const std::string& key) const
{
    const auto found = fields.find(key);
    return found == fields.end() ? std::string() : found->second;
}

double ProbedStream::number(const std::string& key) const
{
    return parseNumber(get(key));
}

// The list can hold the same stream twice for an MPEG-TS file, so its size is not a count of
// distinct streams.
std::vector<ProbedStream> probeStreams(const std::string& path)
{
    std::vector<ProbedStream> streams;
    for (auto& fields : runFFprobe("-show_streams", path))
        streams.push_back(ProbedStream{std::move(fields)});
    return streams;
}

int countFramesWithFFprobe(const std::string& path)
{
    const auto sections =
        runFFprobe("-count_frames -select_streams v:0 -show_entries stream=nb_read_frames", path);
    long long count = 0;
    // Only the first section is read; a repeated listing of the same stream adds nothing.
    if (sections.empty() || !sections[0].count("nb_read_frames") ||
        !parseInteger(sections[0].at("nb_read_frames"), count))
        return -1;
    return static_cast<int>(count);
}

std::string decodeErrorsWithFFprobe(const std::string& path)
{
    std::string errors;
    // The order of the redirections matters: stderr is first pointed at the pipe, then stdout is
    // thrown away. Swapped, both would be thrown away.
    const std::string command = "ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " +
                                shellQuoted(path) + " 2>&1 >/dev/null";
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            errors.append(buffer, n);
        // A failed exit without any message still has to give text, because an empty result stands
        // for success.
        if (pclose(pipe) != 0 && errors.empty())
            errors = "ffprobe failed";
    }
    else
    {
        errors = "ffprobe could not be started";
    }
    return errors;
}

std::vector<ProbedPacket> probePackets(const std::string& path)
{
    std::vector<ProbedPacket> packets;
    for (const auto& fields :
         runFFprobe("-show_entries packet=stream_index,codec_type,pts,dts,pts_time,dts_time,flags", path))
    {
        ProbedPacket packet;
        long long value = 0;
        if (parseInteger(fields.count("stream_index") ? fields.at("stream_index") : "", value))
            packet.streamIndex = static_cast<int>(value);
        packet.codecType = fields.count("codec_type") ? fields.at("codec_type") : "";
        // The stamp in ticks decides whether the packet has one; the time in seconds is read only
        // then, from the same requested entries. An unparsable stamp leaves hasPts false.
        if (fields.count("pts") && parseInteger(fields.at("pts"), packet.pts))
        {
            packet.hasPts = true;
            packet.ptsTime = parseNumber(fields.at("pts_time"));
        }
        if (fields.count("dts") && parseInteger(fields.at("dts"), packet.dts))
        {
            packet.hasDts = true;
            packet.dtsTime = parseNumber(fields.at("dts_time"));
        }
        packet.key = fields.count("flags") && fields.at("flags").find('K') != std::string::npos;
        packets.push_back(packet);
    }
    return packets;
}

// The result points into the given vector, so it is valid only while that vector lives unchanged.
const ProbedStream* findStream(const std::vector<ProbedStream>& streams, const std::string& codecType)
{
    for (const ProbedStream& stream : streams)
    {
        if (stream.get("codec_type") == codecType)
            return &stream;
    }
    return nullptr;
}

// A missing start time or duration makes the sum NaN as well. A stream starting at 0.5 s and
// lasting 10 s ends at 10.5.
double streamEnd(const std::vector<ProbedStream>& streams, const std::string& codecType)
{
    const ProbedStream* stream = findStream(streams, codecType);
    return stream ? stream->number("start_time") + stream->number("duration") : std::nan("");
}

std::vector<double> flashTimes(const std::string& path)
{
    std::vector<double> flashes;
    bool previousFlash = false;
    SwsContext* toGray = nullptr;
    std::vector<uint8_t> gray;
    decodeStream(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame* frame, const AVStream* stream) {
        const int width = frame->width, height = frame->height;
        // The context is reused while size and pixel format stay the same and replaced when they
        // change, so it lives outside the visitor and is freed once after decoding.
        toGray = sws_getCachedContext(toGray, width, height, static_cast<AVPixelFormat>(frame->format), width,
                                      height, AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr);
        if (!toGray)
            return;
        gray.resize(static_cast<size_t>(width) * height);
        uint8_t* planes[4] = {gray.data(), nullptr, nullptr, nullptr};
        int steps[4] = {width, 0, 0, 0};
        sws_scale(toGray, frame->data, frame->linesize, 0, height, planes, steps);
        // Outside the barcode band (the middle third) a flash frame is white.
        long long sum = 0, count = 0;
        for (int y = 0; y < height; y++)
        {
            // Skips the middle third widened by two rows on each side, which keeps blurred band
            // edges out of the mean. With 480 rows, 158 to 321 are skipped.
            if (y >= height / 3 - 2 && y < height - height / 3 + 2)
                continue;
            for (int x = 0; x < width; x++)
                sum += gray[static_cast<size_t>(y) * width + x];
            count += width;
        }
        const bool flash = count > 0 && sum / count > 200;
        // Only the change from dark to flash is recorded, so three flash frames in a row give one
        // time, that of the first.
        if (flash && !previousFlash)
            flashes.push_back(secondsOf(frame, stream));
        previousFlash = flash;
    });
    sws_freeContext(toGray);
    return flashes;
}

std::vector<double> clickTimes(const std::string& path)
{
    std::vector<double> clicks;
    SwrContext* toFloat = nullptr;
    std::vector<float> samples;
    // Starts as a very long silence, so a click at the very beginning counts; half the maximum
    // leaves room for the increments below.
    long long quietSamples = std::numeric_limits<long long>::max() / 2;
    decodeStream(path, AVMEDIA_TYPE_AUDIO, [&](const AVFrame* frame, const AVStream* stream) {
        const int rate = frame->sample_rate;
        if (!toFloat)
        {
            AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
            // Keep the first channel only: map it to the single output channel.
            AVChannelLayout layout = {};
            av_channel_layout_copy(&layout, &frame->ch_layout);
            const int allocated =
                swr_alloc_set_opts2(&toFloat, &mono, AV_SAMPLE_FMT_FLT, rate, &layout,
                                    static_cast<AVSampleFormat>(frame->format), rate, 0, nullptr);
            av_channel_layout_uninit(&layout);
            if (allocated < 0)
                return;
            std::vector<double> matrix(static_cast<size_t>(frame->ch_layout.nb_channels), 0.0);
            // One weight per input channel: stereo gets 1 and 0, so the second channel is not
            // mixed in. The matrix has to be set before swr_init.
            matrix[0] = 1.0;
            swr_set_matrix(toFloat, matrix.data(), 1);
            if (swr_init(toFloat) < 0)
            {
                swr_free(&toFloat);
                return;
            }
        }
        // Input and output rates are equal, so the count should match the frame's; the 64 extra
        // samples are headroom.
        samples.resize(static_cast<size_t>(frame->nb_samples) + 64);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(samples.data())};
        const int count = swr_convert(toFloat, out, frame->nb_samples + 64,
                                      const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        const double start = secondsOf(frame, stream);
        const float threshold = 1.0f / 3;
        for (int i = 0; i < count; i++)
        {
            if (std::fabs(samples[static_cast<size_t>(i)]) <= threshold)
            {
                quietSamples++;
                continue;
            }
            // At 48000 Hz this asks for 9600 quiet samples. The count runs on across frames, and
            // every loud sample resets it, so the swings within one click are not counted as new
            // ones.
            if (quietSamples >= rate / 5)
                clicks.push_back(start + double(i) / rate);
            quietSamples = 0;
        }
    });
    swr_free(&toFloat);
    return clicks;
}

// Each flash is matched on its own, so two flashes may share a click: flashes at 1.0 and 2.0 with
// one click at 1.25 give 0.25 and 0.75. The early return keeps infinity out of the result when
// there are no clicks.
std::vector<double> flashToClickDistances(const std::vector<double>& flashes,
                                          const std::vector<double>& clicks)
{
    std::vector<double> distances;
    if (clicks.empty())
        return distances;
    for (double flash : flashes)
    {
        double nearest = std::numeric_limits<double>::infinity();
        for (double click : clicks)
            nearest = std::min(nearest, std::fabs(flash - click));
        distances.push_back(nearest);
    }
    return distances;
}

} // namespace testsupport
