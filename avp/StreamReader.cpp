#include "StreamReader.h"

#include "AudioVideoGlobal.h"
#include "AudioVideoWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace avp
{

namespace
{

const AVRational Microseconds = {1, 1000000};
// A real base rate this many times the average one is a guess from jittered stamps.
constexpr double RealRateOutlier = 1.5;

bool isDrainPacket(const AVPacket* packet)
{
    return !packet || (!packet->data && packet->size == 0 && packet->side_data_elems == 0);
}

const char* pixelFormatName(int format)
{
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return name ? name : "none";
}

const char* sampleFormatName(int format)
{
    const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
    return name ? name : "none";
}

// The decoder's layout in native order, or the default layout for its channel count.
void nativeLayoutOf(const AVCodecContext* decoder, AVChannelLayout& layout)
{
    if (decoder->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
        av_channel_layout_copy(&layout, &decoder->ch_layout);
    else
        av_channel_layout_default(&layout, decoder->ch_layout.nb_channels);
}

} // namespace

bool checkVideoFrameFormat(const AVFrame* frame, int width, int height, int pixelFormat)
{
    if (frame->width == width && frame->height == height && frame->format == pixelFormat)
        return true;
    printMessage("Error in %s, Width, height and pixel format have to be constant, but the "
                 "width, height or pixel format of the input video changed:\nold: width = "
                 "%d, height = %d, format = %s\nnew: width = %d, height = %d, format = %s\n",
                 "decodeVideoPacket", width, height, pixelFormatName(pixelFormat), frame->width,
                 frame->height, pixelFormatName(frame->format));
    return false;
}

bool checkAudioFrameFormat(const AVFrame* frame, int sampleRate, int sampleFormat, int numChannels,
                           bool contiguousBuffer)
{
    if (frame->sample_rate == sampleRate && frame->format == sampleFormat &&
        frame->ch_layout.nb_channels == numChannels)
        return true;
    printMessage("Error in %s,%s Sample rate, sample format and number of channels have to be "
                 "Constant in the whole media file:\nold sample rate = %d, sample format = %s, "
                 "number of channels = %d\n,new sample rate = %d, sample format = %s, number of "
                 "channels = %d\n",
                 "decodeAudioPacket", contiguousBuffer ? " " : "", sampleRate, sampleFormatName(sampleFormat),
                 numChannels, frame->sample_rate, sampleFormatName(frame->format),
                 frame->ch_layout.nb_channels);
    return false;
}

void VideoFormatGuard::open(int width, int height, int pixelFormat)
{
    endRun();
    width_ = width;
    height_ = height;
    format_ = pixelFormat;
}

bool VideoFormatGuard::accept(const AVFrame* frame)
{
    if (frame->width == width_ && frame->height == height_ && frame->format == format_)
    {
        endRun();
        return true;
    }
    if (skipped_++ == 0)
    {
        newWidth_ = frame->width;
        newHeight_ = frame->height;
        newFormat_ = frame->format;
    }
    return false;
}

void VideoFormatGuard::endRun()
{
    if (skipped_ == 0)
        return;
    printMessage("Error in %s, Width, height and pixel format have to be constant, but the "
                 "width, height or pixel format of the input video changed:\nold: width = "
                 "%d, height = %d, format = %s\nnew: width = %d, height = %d, format = %s\n"
                 "%d video frames of the new format skipped\n",
                 "decodeVideoPacket", width_, height_, pixelFormatName(format_), newWidth_, newHeight_,
                 pixelFormatName(newFormat_), skipped_);
    skipped_ = 0;
}

SwsContext* createScaleContext(int width, int height, int fromFormat, int toFormat)
{
    if (fromFormat < 0 || !sws_isSupportedInput(static_cast<AVPixelFormat>(fromFormat)))
        return nullptr;
    return sws_getContext(width, height, static_cast<AVPixelFormat>(fromFormat), width, height,
                          static_cast<AVPixelFormat>(toFormat), SWS_BICUBIC, nullptr, nullptr, nullptr);
}

void reportDecodeError(int mediaType, int error)
{
    if (mediaType == MediaAudio)
        printMessage("Error in %s when decoding audio frame (%s)\n", "decodeAudioPacket",
                     errorText(error).c_str());
    else
        printMessage("Error in %s when decoding video frame (%s)\n", "decodeVideoPacket",
                     errorText(error).c_str());
}

bool unevenStamps(const AVStream* stream)
{
    const AVRational real = stream->r_frame_rate, average = stream->avg_frame_rate;
    return real.num > 0 && real.den > 0 && average.num > 0 && average.den > 0 &&
           av_q2d(real) > RealRateOutlier * av_q2d(average);
}

bool rateGuessedFromTimeBase(const AVStream* stream)
{
    // No camera takes a thousand frames a second.
    constexpr int CameraRates = 1000;
    const AVRational real = stream->r_frame_rate, average = stream->avg_frame_rate, base = stream->time_base;
    return !(average.num > 0 && average.den > 0) && real.num > CameraRates && real.den == 1 &&
           base.num == 1 && base.den == real.num;
}

bool justOffStandardFrameRate(double rate)
{
    return rate > 0 && nearestStandardFrameRate(rate) != rate;
}

double frameRateOf(const AVStream* stream)
{
    const AVRational real = stream->r_frame_rate, average = stream->avg_frame_rate;
    const bool haveReal = real.num > 0 && real.den > 0;
    const bool haveAverage = average.num > 0 && average.den > 0;
    if (unevenStamps(stream))
        return nearestStandardFrameRate(av_q2d(average));
    if (haveAverage && !haveReal)
        return av_q2d(average);
    return haveReal ? av_q2d(real) : 0;
}

int frameCountOf(const AVStream* stream)
{
    // A count beyond an int is crafted: unknown.
    return stream->nb_frames > 0 && stream->nb_frames <= std::numeric_limits<int>::max()
               ? static_cast<int>(stream->nb_frames)
               : 0;
}

int framesHeldByIndex(AVFormatContext* formatContext, const AVStream* stream, bool* cutShort)
{
    if (cutShort)
        *cutShort = false;
    const int entries = avformat_index_get_entries_count(stream);
    const int64_t size = formatContext && formatContext->pb ? avio_size(formatContext->pb) : -1;
    if (entries <= 0 || size <= 0)
        return -1;
    // Only an index of every frame tells the frames held (Matroska's lists key frames alone).
    // AVI's lists every frame but leaves out the empty place holders its header counts.
    const int listed = frameCountOf(stream);
    const bool avi = formatContext->iformat && std::strcmp(formatContext->iformat->name, "avi") == 0;
    if (listed <= 0 || (entries < listed && !avi))
        return -1;
    int held = 0;
    bool beyond = false, empty = false;
    for (int i = 0; i < entries; i++)
    {
        const AVIndexEntry* entry = avformat_index_get_entry(const_cast<AVStream*>(stream), i);
        if (!entry || (entry->flags & AVINDEX_DISCARD_FRAME))
            continue;
        int64_t end = 0;
        if (entry->pos < 0 || __builtin_add_overflow(entry->pos, static_cast<int64_t>(entry->size), &end))
            return -1; // positions unknown or crafted
        if (entry->size == 0)
            empty = true; // AVI's place holder of a frame the muxer skipped
        else if (end <= size)
            held++;
        else
            beyond = true;
    }
    if (cutShort)
        *cutShort = beyond;
    return beyond || empty || (avi && held < listed) ? held : -1;
}

void stampOf(const AVFrame* frame, const AVStream* stream, double unitsPerSecond, long long int& timeStamp,
             int& frameIndex, int64_t origin)
{
    const int64_t stamp = frame->best_effort_timestamp;
    if (stamp == AV_NOPTS_VALUE)
    {
        timeStamp = -1;
        frameIndex = -1;
        return;
    }
    timeStamp = av_rescale_q(stamp, stream->time_base, Microseconds);
    if (timeStamp == INT64_MIN) // beyond 64 bits of microseconds
        timeStamp = -1;
    if (timeStamp == -1 || unitsPerSecond <= 0)
    {
        frameIndex = -1;
        return;
    }
    const int64_t start = origin != AV_NOPTS_VALUE               ? origin
                          : stream->start_time == AV_NOPTS_VALUE ? 0
                                                                 : stream->start_time;
    int64_t difference = 0;
    if (__builtin_sub_overflow(stamp, start, &difference))
    {
        frameIndex = -1;
        return;
    }
    const int64_t sinceStart = av_rescale_q(difference, stream->time_base, Microseconds);
    const double index = std::floor(sinceStart / 1000000.0 * unitsPerSecond + 0.5);
    // A crafted or damaged stamp can lie far beyond any frame an int counts.
    frameIndex = index >= std::numeric_limits<int>::min() && index <= std::numeric_limits<int>::max()
                     ? static_cast<int>(index)
                     : -1;
}

namespace
{

// Least squares of the first n stamps t against their indexes k: t = origin + period * k. False
// when the indexes do not span two places or the fit is not a forward grid.
bool fitLine(const std::vector<double>& t, const std::vector<double>& k, size_t n, double& origin, double& period)
{
    double meanK = 0, meanT = 0;
    for (size_t i = 0; i < n; i++)
    {
        meanK += k[i];
        meanT += t[i];
    }
    meanK /= n;
    meanT /= n;
    double kk = 0, kt = 0;
    for (size_t i = 0; i < n; i++)
    {
        kk += (k[i] - meanK) * (k[i] - meanK);
        kt += (k[i] - meanK) * (t[i] - meanT);
    }
    if (!(kk > 0))
        return false;
    period = kt / kk;
    origin = meanT - period * meanK;
    return std::isfinite(period) && std::isfinite(origin) && period > 0;
}

// Gives each of the first n stamps the index of the grid place nearest to it; true when an index
// changed.
bool roundToGrid(const std::vector<double>& t, size_t n, double origin, double period, std::vector<double>& k)
{
    bool changed = false;
    for (size_t i = 0; i < n; i++)
    {
        const double index = std::floor((t[i] - origin) / period + 0.5);
        if (!(index == k[i]))
        {
            k[i] = index;
            changed = true;
        }
    }
    return changed;
}

constexpr int MaxPasses = 8;

// The grid of the stamps t (ascending) from a starting period: the first grid has that period and
// the mean phase of the first two seconds' stamps (a circular mean, so that a lost frame moves
// nothing and the first frame counts no more than any). The fit then grows over twice as many
// stamps at a time, so that the period's error never carries a stamp half a period off its place.
// n: the stamps fitted (the first n of t); k: each one's index on the grid.
bool growGrid(const std::vector<double>& t, size_t n, double startPeriod, double& origin, double& period,
              std::vector<double>& k)
{
    constexpr double Turn = 6.283185307179586;
    size_t window = 0;
    while (window < n && t[window] - t[0] < 64 * startPeriod)
        window++;
    window = std::max(window, std::min(n, size_t(8)));
    double cosines = 0, sines = 0;
    for (size_t i = 0; i < window; i++)
    {
        const double phase = Turn * std::fmod(t[i] / startPeriod, 1.0);
        cosines += std::cos(phase);
        sines += std::sin(phase);
    }
    origin = std::atan2(sines, cosines) / Turn * startPeriod;
    period = startPeriod;
    k.assign(n, std::nan(""));
    for (;;)
    {
        for (int pass = 0; pass < MaxPasses && roundToGrid(t, window, origin, period, k); pass++)
        {
            if (!fitLine(t, k, window, origin, period))
                return false;
        }
        if (window == n)
            return true;
        window = std::min(n, 2 * window);
    }
}

// The root mean square of the first n stamps' distances to their places, in periods.
double offPlaces(const std::vector<double>& t, size_t n, const std::vector<double>& k, double origin,
                 double period)
{
    double sum = 0;
    for (size_t i = 0; i < n; i++)
    {
        const double off = (t[i] - origin) / period - k[i];
        sum += off * off;
    }
    return std::sqrt(sum / n);
}

// Gives the stamps t (ascending) rising places, of all such places those whose squared distances
// to the stamps sum least: a frame that would share the place nearest its stamp takes the nearest
// free one in stamp order. With x_i = (t_i - origin) / period - i, the places k_i = i + j_i rise
// when j does not fall: the isotonic regression of x (pooling adjacent violators), each pool's
// mean rounded (for squared distances the rounded real solution is the best whole one). True
// when a place changed.
bool placeInOrder(const std::vector<double>& t, double origin, double period, std::vector<double>& k)
{
    struct Pool
    {
        double sum;
        size_t count;
    };
    std::vector<Pool> pools;
    pools.reserve(t.size());
    for (size_t i = 0; i < t.size(); i++)
    {
        pools.push_back({(t[i] - origin) / period - double(i), 1});
        while (pools.size() > 1)
        {
            const Pool& last = pools.back();
            Pool& before = pools[pools.size() - 2];
            if (!(before.sum * last.count > last.sum * before.count))
                break;
            before.sum += last.sum;
            before.count += last.count;
            pools.pop_back();
        }
    }
    bool changed = false;
    size_t i = 0;
    for (const Pool& pool : pools)
    {
        const double shift = std::floor(pool.sum / pool.count + 0.5);
        for (size_t c = 0; c < pool.count; c++, i++)
        {
            const double place = double(i) + shift;
            changed |= !(place == k[i]);
            k[i] = place;
        }
    }
    return changed;
}

// The rates a grid fit starts from: the starting rate, each standard rate from just below it to a
// third above it (lost frames only lower the average: a quarter of them lost), and the standard
// rate nearest to the median distance of neighbouring stamps (for rates of their own).
std::vector<double> startingRates(const std::vector<double>& t, double rate, double unitsPerSecond)
{
    std::vector<double> rates = {rate};
    constexpr int MostWholeRates = 64;
    const double lowest = rate / 1.01, highest = rate * 4 / 3;
    int whole = rate < 100000 ? static_cast<int>(std::max(1.0, std::ceil(lowest))) : 0;
    for (int count = 0; whole > 0 && count < MostWholeRates && whole <= highest + 1; count++, whole++)
    {
        for (double standard : {double(whole), whole * 1000 / 1001.0})
        {
            if (standard >= lowest && standard <= highest)
                rates.push_back(standard);
        }
    }
    std::vector<double> distances;
    distances.reserve(t.size());
    for (size_t i = 1; i < t.size(); i++)
        distances.push_back(t[i] - t[i - 1]);
    std::nth_element(distances.begin(), distances.begin() + distances.size() / 2, distances.end());
    const double median = distances[distances.size() / 2];
    const double medianRate = median > 0 ? nearestStandardFrameRate(unitsPerSecond / median) : 0;
    if (medianRate > rate / 1.5 && medianRate < rate * 1.5)
        rates.push_back(medianRate);
    std::sort(rates.begin(), rates.end());
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
    return rates;
}

} // namespace

int FrameGrid::indexOf(int64_t stamp) const
{
    const auto at = std::lower_bound(stamps.begin(), stamps.end(), stamp);
    const size_t p = static_cast<size_t>(at - stamps.begin());
    if (at != stamps.end() && *at == stamp)
        return indexes[p];
    int64_t difference = 0;
    if (!(period > 0) || __builtin_sub_overflow(stamp, origin, &difference))
        return -1;
    const double place = std::floor(difference / period + 0.5);
    const double lowest = p > 0 ? double(indexes[p - 1]) + 1 : double(std::numeric_limits<int>::min());
    const double highest =
        p < indexes.size() ? double(indexes[p]) - 1 : double(std::numeric_limits<int>::max());
    if (!std::isfinite(place) || lowest > highest)
        return -1;
    return static_cast<int>(std::min(std::max(place, lowest), highest));
}

bool FrameGrid::seekTargetOf(int index, int64_t& stamp, double& spacing) const
{
    const size_t p =
        static_cast<size_t>(std::lower_bound(indexes.begin(), indexes.end(), index) - indexes.begin());
    if (p < stamps.size())
    {
        stamp = stamps[p];
        spacing = std::numeric_limits<double>::infinity();
        const size_t from = p >= 2 ? p - 2 : 0, to = std::min(stamps.size() - 1, p + 1);
        for (size_t i = from; i < to; i++)
            spacing = std::min(spacing, double(stamps[i + 1]) - double(stamps[i]));
        if (!std::isfinite(spacing))
            spacing = period;
        return true;
    }
    const double place = double(origin) + index * period;
    if (!(place > -0x1p62 && place < 0x1p62))
        return false;
    stamp = std::llround(place);
    spacing = period;
    return true;
}

bool fitFrameGrid(const std::vector<int64_t>& stamps, AVRational timeBase, int64_t firstFrame, double rate,
                  FrameGrid& grid)
{
    if (!(rate > 0) || timeBase.num <= 0 || timeBase.den <= 0)
        return false;
    std::vector<int64_t> known;
    known.reserve(stamps.size());
    for (int64_t stamp : stamps)
    {
        if (stamp != AV_NOPTS_VALUE)
            known.push_back(stamp);
    }
    std::sort(known.begin(), known.end());
    known.erase(std::unique(known.begin(), known.end()), known.end());
    if (known.size() < 2)
        return false;
    const int64_t base = firstFrame != AV_NOPTS_VALUE ? firstFrame : known.front();
    // Stamps as time base units from the first frame, exact in a double; one farther from it (a
    // damaged stamp) is ignored.
    constexpr int64_t Farthest = int64_t(1) << 50;
    std::vector<double> t;
    t.reserve(known.size());
    size_t kept = 0;
    for (int64_t stamp : known)
    {
        int64_t difference = 0;
        if (!__builtin_sub_overflow(stamp, base, &difference) && difference > -Farthest &&
            difference < Farthest)
        {
            t.push_back(static_cast<double>(difference));
            known[kept++] = stamp;
        }
    }
    known.resize(kept);
    const size_t n = t.size();
    const double unitsPerSecond = double(timeBase.den) / timeBase.num;
    if (n < 2 || !std::isfinite(unitsPerSecond / rate) || !(unitsPerSecond / rate > 0))
        return false;

    // The grid the first few minutes' stamps lie closest to, of those grown from each starting
    // rate, grown over all stamps.
    constexpr size_t Tried = 4096;
    const size_t tried = std::min(n, Tried);
    double gridOrigin = 0, period = 0, best = std::numeric_limits<double>::infinity();
    std::vector<double> k;
    for (double start : startingRates(t, rate, unitsPerSecond))
    {
        double o = 0, p = 0;
        if (!growGrid(t, tried, unitsPerSecond / start, o, p, k))
            continue;
        const double off = offPlaces(t, tried, k, o, p);
        if (off < best)
        {
            best = off;
            period = p;
        }
    }
    if (!std::isfinite(best) || !growGrid(t, n, period, gridOrigin, period, k))
        return false;
    // Every frame at its own place, and the grid fitted to the places.
    for (int pass = 0; pass < MaxPasses && placeInOrder(t, gridOrigin, period, k); pass++)
    {
        if (!fitLine(t, k, n, gridOrigin, period))
            return false;
    }
    // Stamps that lie on average more than a quarter of a period off their places fit no grid:
    // stamps spread evenly over the period lie 0.29 periods off.
    const double off = offPlaces(t, n, k, gridOrigin, period);
    const double fitted = unitsPerSecond / period;
    if (!(off <= 0.25) || !(fitted > rate / 1.5 && fitted < rate * 1.5))
        return false;

    // The first frame is frame 0.
    const auto first = std::lower_bound(t.begin(), t.end(), 0.0);
    const double shift =
        first != t.end() && *first == 0 ? k[first - t.begin()] : std::floor(-gridOrigin / period + 0.5);
    gridOrigin += shift * period;
    int64_t placed = 0;
    if (!std::isfinite(gridOrigin) || std::fabs(gridOrigin) > double(Farthest) ||
        __builtin_add_overflow(base, static_cast<int64_t>(std::llround(gridOrigin)), &placed))
        return false;
    std::vector<int> indexes(n);
    for (size_t i = 0; i < n; i++)
    {
        const double index = k[i] - shift;
        if (!(index >= std::numeric_limits<int>::min() && index <= std::numeric_limits<int>::max()))
            return false;
        indexes[i] = static_cast<int>(index);
    }

    // Stamps that scatter around their places (phones) come at the standard rate nearest to the
    // fit. Even stamps (a camera at 30.02 fps; a part of a period is the time base's rounding) are
    // the rate itself: the starting rate or a standard one when the fit agrees with it.
    const bool even = off < 0.05;
    double read = even ? fitted : nearestStandardFrameRate(fitted);
    if (even)
    {
        for (double start : {rate, nearestStandardFrameRate(fitted)})
        {
            if (std::fabs(fitted - start) < 1e-4 * start)
            {
                read = start;
                break;
            }
        }
    }
    grid.origin = placed;
    grid.period = period;
    grid.rate = read;
    grid.stamps = std::move(known);
    grid.indexes = std::move(indexes);
    return true;
}

int channelMaskOf(const AVCodecContext* decoder)
{
    AVChannelLayout layout = {};
    nativeLayoutOf(decoder, layout);
    const uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
    av_channel_layout_uninit(&layout);
    return static_cast<int>(static_cast<uint32_t>(mask));
}

// ---------------------------------------------------------------------------------------------

PacketDecoder::~PacketDecoder()
{
    clearBacklog();
}

void PacketDecoder::reset(AVCodecContext* decoder)
{
    clearBacklog();
    decoder_ = decoder;
}

void PacketDecoder::clearBacklog()
{
    for (AVPacket* packet : backlog_)
        av_packet_free(&packet);
    backlog_.clear();
    drainQueued_ = false;
}

void PacketDecoder::flush()
{
    clearBacklog();
    if (decoder_)
        avcodec_flush_buffers(decoder_);
}

int PacketDecoder::decode(AVPacket* packet, AVFrame* frame)
{
    if (!decoder_)
    {
        if (packet)
            av_packet_unref(packet);
        return AVERROR(EINVAL);
    }
    if (isDrainPacket(packet))
    {
        if (!drainQueued_)
        {
            backlog_.push_back(nullptr);
            drainQueued_ = true;
        }
    }
    else if (!drainQueued_)
    {
        AVPacket* queued = av_packet_alloc();
        if (!queued)
        {
            av_packet_unref(packet);
            return AVERROR(ENOMEM);
        }
        av_packet_move_ref(queued, packet);
        backlog_.push_back(queued);
    }
    else
    {
        // Nothing may follow the drain request until the next flush.
        av_packet_unref(packet);
    }

    for (;;)
    {
        const int received = avcodec_receive_frame(decoder_, frame);
        if (received == 0)
            return 1;
        if (received == AVERROR_EOF)
            return 0;
        if (received != AVERROR(EAGAIN))
            return received;
        if (backlog_.empty())
            return 0;

        AVPacket* next = backlog_.front();
        backlog_.pop_front();
        const int sent = avcodec_send_packet(decoder_, next);
        av_packet_free(&next);
        // EAGAIN cannot follow a receive that asked for input; EOF means the drain was sent before.
        if (sent < 0 && sent != AVERROR_EOF)
            return sent;
    }
}

// ---------------------------------------------------------------------------------------------

StreamReader::~StreamReader()
{
    closeDecoder();
}

bool StreamReader::readFrame(AVPacket* packet, AudioVideoFrame&)
{
    if (packet)
        av_packet_unref(packet);
    return false;
}

bool StreamReader::readTo(AVPacket* packet, AudioVideoFrame&)
{
    if (packet)
        av_packet_unref(packet);
    return false;
}

void StreamReader::getProperties(StreamProperties& properties) const
{
    properties = StreamProperties();
}

void StreamReader::close() {}

void StreamReader::flush()
{
    packetDecoder_.flush();
}

bool StreamReader::rebind(AVFormatContext* formatContext)
{
    if (!formatContext || !stream_ || streamIndex_ < 0 ||
        streamIndex_ >= static_cast<int>(formatContext->nb_streams))
        return false;
    AVStream* stream = formatContext->streams[streamIndex_];
    const AVCodecParameters* was = stream_->codecpar;
    const AVCodecParameters* now = stream->codecpar;
    if (now->codec_type != was->codec_type || now->codec_id != was->codec_id ||
        av_cmp_q(stream->time_base, stream_->time_base) != 0)
        return false;
    formatContext_ = formatContext;
    stream_ = stream;
    flush();
    return true;
}

bool StreamReader::openDecoder(AVFormatContext* formatContext, int streamIndex, int threadCount,
                               const char* operation, const char* mediaName)
{
    if (!formatContext || streamIndex < 0 || streamIndex >= static_cast<int>(formatContext->nb_streams))
    {
        printMessage("Error in %s, failed to find %s codec\n", operation, mediaName);
        return false;
    }
    formatContext_ = formatContext;
    streamIndex_ = streamIndex;
    stream_ = formatContext->streams[streamIndex];

    const AVCodec* codec = avcodec_find_decoder(stream_->codecpar->codec_id);
    if (!codec)
    {
        printMessage("Error in %s, failed to find %s codec\n", operation, mediaName);
        return false;
    }
    decoder_ = avcodec_alloc_context3(codec);
    if (!decoder_ || avcodec_parameters_to_context(decoder_, stream_->codecpar) < 0)
    {
        printMessage("Error in %s, failed to open %s codec\n", operation, mediaName);
        return false;
    }
    decoder_->pkt_timebase = stream_->time_base;
    decoder_->thread_count = threadCount;
    if (avcodec_open2(decoder_, codec, nullptr) < 0)
    {
        if (stream_->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            printMessage("Error in %s, ailed to open %s codec\n", operation, mediaName);
        else
            printMessage("Error in %s, failed to open %s codec\n", operation, mediaName);
        return false;
    }
    packetDecoder_.reset(decoder_);
    return true;
}

void StreamReader::closeDecoder()
{
    packetDecoder_.reset(nullptr);
    avcodec_free_context(&decoder_);
    av_frame_free(&decodedFrame_);
    formatContext_ = nullptr;
    stream_ = nullptr;
    streamIndex_ = -1;
}

void StreamReader::stampFrame(AudioVideoFrame& frame, double unitsPerSecond) const
{
    stampOf(decodedFrame_, stream_, unitsPerSecond, frame.timeStamp, frame.frameIndex);
}

long long int VideoStreamReader::getIndexOrigin() const
{
    if (!stream_)
        return 0;
    const int64_t origin = grid_                                   ? grid_->origin
                           : stream_->start_time == AV_NOPTS_VALUE ? 0
                                                                   : stream_->start_time;
    return av_rescale_q(origin, stream_->time_base, Microseconds);
}

void VideoStreamReader::setFrameGrid(FrameGrid grid)
{
    fps_ = grid.rate;
    // On a grid the frames end at the place after the last one held: a frame the camera lost
    // leaves its place in the count. A file cut short holds only its first numFrames_ of the
    // frames its index lists.
    if (!grid.indexes.empty())
    {
        const bool cut = numFrames_ > 0 && size_t(numFrames_) < grid.indexes.size();
        const int last = grid.indexes[cut ? size_t(numFrames_) - 1 : grid.indexes.size() - 1];
        if (last >= 0 && last < std::numeric_limits<int>::max())
            numFrames_ = last + 1;
    }
    grid_.reset(new FrameGrid(std::move(grid)));
}

bool VideoStreamReader::seekTargetOf(int frameIndex, long long int& timeStamp, long long int& spacing) const
{
    int64_t stamp = 0;
    double units = 0;
    if (!grid_ || !stream_ || !grid_->seekTargetOf(frameIndex, stamp, units))
        return false;
    timeStamp = av_rescale_q(stamp, stream_->time_base, Microseconds);
    const double microseconds = units * av_q2d(stream_->time_base) * 1000000;
    if (timeStamp == AV_NOPTS_VALUE || !(microseconds >= 1 && microseconds < 1e15))
        return false;
    spacing = static_cast<long long int>(microseconds);
    return true;
}

void VideoStreamReader::stampDecoded(long long int& timeStamp, int& frameIndex) const
{
    stampOf(decodedFrame_, stream_, fps_, timeStamp, frameIndex);
    if (grid_)
        frameIndex = decodedFrame_->best_effort_timestamp == AV_NOPTS_VALUE
                         ? -1
                         : grid_->indexOf(decodedFrame_->best_effort_timestamp);
}

int openCodecContext(int& streamIndex, AVCodecContext*& decoder, const std::string& fileName,
                     AVFormatContext* formatContext, int mediaType, int threadCount)
{
    const AVMediaType type = static_cast<AVMediaType>(mediaType);
    const char* typeName = av_get_media_type_string(type);
    if (!typeName)
        typeName = "unknown";
    const int found = av_find_best_stream(formatContext, type, -1, -1, nullptr, 0);
    if (found < 0)
    {
        printMessage("Error in %s, ould not find %s stream in input file '%s'\n", "openCodecContext",
                     typeName, fileName.c_str());
        return found;
    }
    AVStream* stream = formatContext->streams[found];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
    {
        printMessage("Error in %s, failed to find %s codec\n", "openCodecContext", typeName);
        return AVERROR(EINVAL);
    }
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context)
        return AVERROR(ENOMEM);
    int result = avcodec_parameters_to_context(context, stream->codecpar);
    if (result >= 0)
    {
        context->pkt_timebase = stream->time_base;
        context->thread_count = threadCount;
        result = avcodec_open2(context, codec, nullptr);
    }
    if (result < 0)
    {
        printMessage("Error in %s, failed to open %s codec\n", "openCodecContext", typeName);
        avcodec_free_context(&context);
        return result;
    }
    streamIndex = found;
    decoder = context;
    return 0;
}

// ---------------------------------------------------------------------------------------------

AudioStreamReader::~AudioStreamReader()
{
    close();
}

bool AudioStreamReader::open(AVFormatContext* formatContext, int streamIndex, int sampleType)
{
    static const char* operation = "avp::AudioStreamReader::open";
    close();
    if (!openDecoder(formatContext, streamIndex, 1, operation, "audio"))
    {
        close();
        return false;
    }

    numFrames_ = frameCountOf(stream_);
    samplesPerFrame_ = decoder_->frame_size;
    sampleRate_ = decoder_->sample_rate;
    decoderSampleType_ = decoder_->sample_fmt;
    numChannels_ = decoder_->ch_layout.nb_channels;
    channelLayout_ = channelMaskOf(decoder_);
    outSampleType_ = sampleType >= 0 && sampleType <= AV_SAMPLE_FMT_DBLP ? sampleType : decoderSampleType_;

    // A frame record has 8 planes.
    if (av_sample_fmt_is_planar(static_cast<AVSampleFormat>(outSampleType_)) && numChannels_ > 8)
    {
        printMessage("Error in %s, %d planar audio channels exceed the 8 planes of a frame\n", operation,
                     numChannels_);
        close();
        return false;
    }

    if (outSampleType_ != decoderSampleType_)
    {
        AVChannelLayout layout = {};
        nativeLayoutOf(decoder_, layout);
        const int allocated = swr_alloc_set_opts2(
            &resampler_, &layout, static_cast<AVSampleFormat>(outSampleType_), sampleRate_, &layout,
            static_cast<AVSampleFormat>(decoderSampleType_), sampleRate_, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (allocated < 0 || !resampler_)
        {
            printMessage("Error in %s, could not allocate resampler context\n", operation);
            close();
            return false;
        }
        if (swr_init(resampler_) < 0)
        {
            printMessage("Error in %s, failed to initialize the resampling context\n", operation);
            close();
            return false;
        }
        if (samplesPerFrame_ > 0)
        {
            if (av_samples_alloc(buffer_, &bufferLineSize_, numChannels_, samplesPerFrame_,
                                 static_cast<AVSampleFormat>(outSampleType_), 0) < 0)
            {
                printMessage("Error in %s, could not allocate audio buffer\n", operation);
                close();
                return false;
            }
            bufferSamples_ = samplesPerFrame_;
        }
    }

    decodedFrame_ = av_frame_alloc();
    if (!decodedFrame_)
    {
        printMessage("Error in %s, could not allocate frame\n", operation);
        close();
        return false;
    }
    return true;
}

void AudioStreamReader::close()
{
    swr_free(&resampler_);
    av_freep(&buffer_[0]);
    for (unsigned char*& plane : buffer_)
        plane = nullptr;
    bufferLineSize_ = 0;
    bufferSamples_ = 0;
    numFrames_ = 0;
    samplesPerFrame_ = 0;
    decoderSampleType_ = -1;
    outSampleType_ = -1;
    numChannels_ = 0;
    channelLayout_ = 0;
    sampleRate_ = 0;
    closeDecoder();
}

void AudioStreamReader::getProperties(StreamProperties& properties) const
{
    properties = StreamProperties();
    properties.mediaType = 0;
    properties.numFrames = numFrames_;
    properties.sampleType = outSampleType_;
    properties.sampleRate = sampleRate_;
    properties.numChannels = numChannels_;
    properties.channelLayout = channelLayout_;
    properties.numSamples = samplesPerFrame_;
}

int AudioStreamReader::decodeChecked(AVPacket* packet)
{
    const int result = packetDecoder_.decode(packet, decodedFrame_);
    if (result < 0)
    {
        reportDecodeError(MediaAudio, result);
        return result;
    }
    if (result == 0)
        return 0;
    if (!checkAudioFrameFormat(decodedFrame_, sampleRate_, decoderSampleType_, numChannels_, false))
        return -1;
    return 1;
}

bool AudioStreamReader::convertInto(unsigned char** planes, int numSamples)
{
    const int converted = swr_convert(resampler_, planes, numSamples,
                                      const_cast<const uint8_t**>(decodedFrame_->extended_data), numSamples);
    if (converted != numSamples)
    {
        printMessage("Error in %s, resampler does not produce correct samples\n", "decodeAudioPacket");
        return false;
    }
    return true;
}

bool AudioStreamReader::readFrame(AVPacket* packet, AudioVideoFrame& frame)
{
    const int decoded = decodeChecked(packet);
    if (decoded < 0)
    {
        printMessage("Error in %s, decoding audio packet failed\n", "avp::AudioStreamReader::readFrame");
        return false;
    }
    if (decoded == 0)
        return false;

    const int numSamples = decodedFrame_->nb_samples;
    samplesPerFrame_ = numSamples;
    unsigned char* planes[8] = {};
    int lineSize = 0;
    if (resampler_)
    {
        if (!buffer_[0] || bufferSamples_ != numSamples)
        {
            av_freep(&buffer_[0]);
            for (unsigned char*& plane : buffer_)
                plane = nullptr;
            bufferSamples_ = 0;
            if (av_samples_alloc(buffer_, &bufferLineSize_, numChannels_, numSamples,
                                 static_cast<AVSampleFormat>(outSampleType_), 0) < 0)
            {
                printMessage("Error in %s, decoding audio packet failed\n",
                             "avp::AudioStreamReader::readFrame");
                return false;
            }
            bufferSamples_ = numSamples;
        }
        if (!convertInto(buffer_, numSamples))
        {
            printMessage("Error in %s, decoding audio packet failed\n", "avp::AudioStreamReader::readFrame");
            return false;
        }
        for (int i = 0; i < 8; i++)
            planes[i] = buffer_[i];
        lineSize = bufferLineSize_;
    }
    else
    {
        const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(outSampleType_));
        const int numPlanes = planar ? numChannels_ : 1;
        for (int i = 0; i < numPlanes && i < 8; i++)
            planes[i] = decodedFrame_->extended_data[i];
        lineSize = decodedFrame_->linesize[0];
    }

    AudioVideoFrame view(planes, lineSize, outSampleType_, numChannels_, channelLayout_, numSamples, -1, -1);
    stampFrame(view, samplesPerFrame_ > 0 ? double(sampleRate_) / samplesPerFrame_ : 0);
    frame = view;
    return true;
}

bool AudioStreamReader::readTo(AVPacket* packet, AudioVideoFrame& frame)
{
    static const char* operation = "avp::AudioStreamReader::readTo";
    if (frame.mediaType != 0 || frame.sampleType != outSampleType_ || frame.numChannels != numChannels_ ||
        frame.channelLayout != channelLayout_ || !frame.data[0])
    {
        printMessage("Error in %s, buffer not satisfied\n", operation);
        if (packet)
            av_packet_unref(packet);
        return false;
    }

    const int decoded = decodeChecked(packet);
    if (decoded < 0)
    {
        printMessage("Error in %s, decoding audio packet failed\n", operation);
        return false;
    }
    if (decoded == 0)
        return false;

    // Sound frames need not all hold the same number of samples (the first and last frames of
    // many codecs, PCM). A frame that owns its block is re-created to the decoded size, so no
    // sample is lost; a view over someone else's memory cannot grow and is refused.
    const int numSamples = decodedFrame_->nb_samples;
    if (frame.numSamples != numSamples)
    {
        if (!frame.sdata || !frame.create(outSampleType_, numChannels_, channelLayout_, numSamples))
        {
            printMessage("Error in %s, buffer not satisfied\n", operation);
            return false;
        }
    }
    samplesPerFrame_ = numSamples;

    if (resampler_)
    {
        if (!convertInto(frame.data, numSamples))
        {
            printMessage("Error in %s, decoding audio packet failed\n", operation);
            return false;
        }
    }
    else
    {
        av_samples_copy(frame.data, decodedFrame_->extended_data, 0, 0, numSamples, numChannels_,
                        static_cast<AVSampleFormat>(outSampleType_));
    }
    stampFrame(frame, double(sampleRate_) / samplesPerFrame_);
    return true;
}

// ---------------------------------------------------------------------------------------------

VideoStreamReader::~VideoStreamReader()
{
    close();
}

bool VideoStreamReader::open(AVFormatContext* formatContext, int streamIndex, int pixelType, int threadCount)
{
    static const char* operation = "avp::VideoStreamReader::open";
    close();
    if (!openDecoder(formatContext, streamIndex, threadCount, operation, "video"))
    {
        close();
        return false;
    }

    width_ = decoder_->width;
    height_ = decoder_->height;
    decoderPixelType_ = decoder_->pix_fmt;
    formatGuard_.open(width_, height_, decoderPixelType_);
    fps_ = frameRateOf(stream_);
    numFrames_ = frameCountOf(stream_);
    // A file cut short still lists the frames it lost: it holds only those whose data it has.
    const int held = framesHeldByIndex(formatContext, stream_);
    if (held >= 0 && (numFrames_ == 0 || held < numFrames_))
        numFrames_ = held;
    outPixelType_ = pixelType == PixelTypeYUV420P || pixelType == PixelTypeBGR24 ||
                            pixelType == PixelTypeNV12 || pixelType == PixelTypeBGR0
                        ? pixelType
                        : decoderPixelType_;

    if (outPixelType_ != decoderPixelType_)
    {
        if (av_image_alloc(buffer_, bufferSteps_, width_, height_, static_cast<AVPixelFormat>(outPixelType_),
                           16) < 0)
        {
            printMessage("Error in %s, could not allocate raw video buffer\n", operation);
            close();
            return false;
        }
        scaler_ = createScaleContext(width_, height_, decoderPixelType_, outPixelType_);
        if (!scaler_)
        {
            printMessage("Error in %s, could not allocate scale context\n", operation);
            close();
            return false;
        }
    }

    decodedFrame_ = av_frame_alloc();
    if (!decodedFrame_)
    {
        printMessage("Error in %s, could not allocate frame\n", operation);
        close();
        return false;
    }
    return true;
}

void VideoStreamReader::close()
{
    formatGuard_.endRun();
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    av_freep(&buffer_[0]);
    for (int i = 0; i < 4; i++)
    {
        buffer_[i] = nullptr;
        bufferSteps_[i] = 0;
    }
    width_ = 0;
    height_ = 0;
    decoderPixelType_ = -1;
    outPixelType_ = -1;
    fps_ = 0;
    numFrames_ = 0;
    grid_.reset();
    decodeFailures_ = 0;
    closeDecoder();
}

void VideoStreamReader::getProperties(StreamProperties& properties) const
{
    properties = StreamProperties();
    properties.mediaType = 1;
    properties.numFrames = numFrames_;
    properties.pixelType = outPixelType_;
    properties.width = width_;
    properties.height = height_;
    properties.frameRate = fps_;
}

int VideoStreamReader::decodeChecked(AVPacket* packet)
{
    // A frame of another picture format is skipped, reported once per run by the guard. At the
    // end of the input the frames the decoder still holds are taken until one is of the format.
    const bool draining = isDrainPacket(packet);
    for (;;)
    {
        const int result = packetDecoder_.decode(packet, decodedFrame_);
        if (result < 0)
        {
            reportDecodeError(MediaVideo, result);
            decodeFailures_++;
            return result;
        }
        if (result == 0)
        {
            if (draining)
                formatGuard_.endRun();
            return 0;
        }
        if (formatGuard_.accept(decodedFrame_))
            return 1;
        if (!draining)
            return 0;
    }
}

bool VideoStreamReader::readFrame(AVPacket* packet, AudioVideoFrame& frame)
{
    const int decoded = decodeChecked(packet);
    if (decoded < 0)
    {
        printMessage("Error in %s, decoding video packet failed\n", "avp::VideoStreamReader::readFrame");
        return false;
    }
    if (decoded == 0)
        return false;

    unsigned char* planes[4];
    int steps[4];
    if (scaler_)
    {
        sws_scale(scaler_, decodedFrame_->data, decodedFrame_->linesize, 0, height_, buffer_, bufferSteps_);
        for (int i = 0; i < 4; i++)
        {
            planes[i] = buffer_[i];
            steps[i] = bufferSteps_[i];
        }
    }
    else
    {
        for (int i = 0; i < 4; i++)
        {
            planes[i] = decodedFrame_->data[i];
            steps[i] = decodedFrame_->linesize[i];
        }
    }
    AudioVideoFrame view(planes, steps, outPixelType_, width_, height_, -1, -1);
    stampDecoded(view.timeStamp, view.frameIndex);
    frame = view;
    return true;
}

bool VideoStreamReader::skipFrame(AVPacket* packet, long long int& timeStamp)
{
    const int decoded = decodeChecked(packet);
    if (decoded < 0)
    {
        printMessage("Error in %s, decoding video packet failed\n", "avp::VideoStreamReader::skipFrame");
        return false;
    }
    if (decoded == 0)
        return false;
    int frameIndex = -1;
    stampDecoded(timeStamp, frameIndex);
    return true;
}

bool VideoStreamReader::readTo(AVPacket* packet, AudioVideoFrame& frame)
{
    static const char* operation = "avp::VideoStreamReader::readTo";
    if (frame.mediaType != 1 || frame.pixelType != outPixelType_ || frame.width != width_ ||
        frame.height != height_ || !frame.data[0])
    {
        printMessage("Error in %s, buffer not satisfied\n", operation);
        if (packet)
            av_packet_unref(packet);
        return false;
    }
    const int decoded = decodeChecked(packet);
    if (decoded < 0)
    {
        printMessage("Error in %s, decoding video packet failed\n", operation);
        return false;
    }
    if (decoded == 0)
        return false;

    if (scaler_)
        sws_scale(scaler_, decodedFrame_->data, decodedFrame_->linesize, 0, height_, frame.data, frame.steps);
    else
        av_image_copy(frame.data, frame.steps, const_cast<const uint8_t**>(decodedFrame_->data),
                      decodedFrame_->linesize, static_cast<AVPixelFormat>(outPixelType_), width_, height_);
    stampDecoded(frame.timeStamp, frame.frameIndex);
    return true;
}

} // namespace avp
