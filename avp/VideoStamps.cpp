#include "VideoStamps.h"

#include "StreamReader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>

#include <sys/stat.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace avp
{

namespace
{

bool isMovFamily(const AVFormatContext* formatContext)
{
    return formatContext->iformat && std::strstr(formatContext->iformat->name, "mov");
}

bool isAvi(const AVFormatContext* formatContext)
{
    return formatContext->iformat && std::strcmp(formatContext->iformat->name, "avi") == 0;
}

// AVI's header counts the stream's ticks, place holders of skipped frames included: stamps that
// end, with the last frame's own ticks, before that count end before the file was meant to. The
// frames it meant to hold are its ticks in frames (a video remuxed from MP4 by the ffmpeg program
// takes two ticks a frame).
void compareWithAviHeader(const AVStream* stream, VideoStamps& stamps)
{
    if (stream->nb_frames <= 0 || stamps.stamps.size() < 2)
        return;
    std::vector<int64_t> sorted = stamps.stamps;
    std::sort(sorted.begin(), sorted.end());
    int64_t frameTicks = 0;
    for (size_t i = 1; i < sorted.size(); i++)
    {
        const int64_t step = sorted[i] - sorted[i - 1];
        if (step > 0 && (frameTicks == 0 || step < frameTicks))
            frameTicks = step;
    }
    const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    int64_t ticks = 0;
    if (frameTicks <= 0 || __builtin_sub_overflow(sorted.back(), std::min(start, sorted.front()), &ticks) ||
        ticks > INT64_MAX - frameTicks)
        return;
    stamps.cutShort = ticks + frameTicks < stream->nb_frames;
    // A remuxed video's first frame, moved to its place (placeFirstRemuxedAviFrame), leaves the
    // ticks before that place to the sound's priming: they hold no frame the file meant.
    const int64_t lead = sorted.front() > start ? sorted.front() - start : 0;
    if (lead >= stream->nb_frames)
        return;
    const int64_t meant = (stream->nb_frames - lead + frameTicks / 2) / frameTicks;
    stamps.framesListed = meant <= std::numeric_limits<int>::max() ? static_cast<int>(meant) : 0;
}

// The ffmpeg program writes an AVI's first frame at its first tick whatever its time: a video
// remuxed with its sound starts late by the sound's priming, and from the second frame on its
// frames lie where that puts them, the first a frame period or more before its place. Where every
// later frame lies on whole frame periods of at least two ticks (the remux's place holders) and
// the first lies farther than a period before the second, the first takes the place a period
// before it. (A camera's own AVI takes a tick a frame; a frame lost right after the first of a
// remuxed one cannot be told from this.)
void placeFirstRemuxedAviFrame(std::vector<int64_t>& stamps)
{
    if (stamps.size() < 3)
        return;
    int64_t period = 0;
    for (size_t i = 2; i < stamps.size(); i++)
    {
        const int64_t step = stamps[i] - stamps[i - 1];
        if (step <= 0)
            return;
        if (period == 0 || step < period)
            period = step;
    }
    if (period < 2)
        return;
    for (size_t i = 2; i < stamps.size(); i++)
    {
        if ((stamps[i] - stamps[i - 1]) % period != 0)
            return;
    }
    if (stamps[1] - stamps[0] > period)
        stamps[0] = stamps[1] - period;
}

// The packets' count bounds the pass; the cap bounds what a damaged file can make it hold.
constexpr long MaxPackets = 1L << 24;
// How often the pass tells its progress, in packets.
constexpr long ProgressEvery = 256;

struct InputCloser
{
    void operator()(AVFormatContext* input) const { avformat_close_input(&input); }
};

struct PacketFree
{
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// The grid of the stamps of the stream, from the rate its container states.
void fitGrid(const AVStream* stream, VideoStamps& stamps)
{
    auto grid = std::make_shared<FrameGrid>();
    // Decoding stamps say nothing of where the presentation starts: the first frame held is frame 0.
    const int64_t firstFrame = stamps.decodingOrder && !stamps.stamps.empty()
                                   ? *std::min_element(stamps.stamps.begin(), stamps.stamps.end())
                                   : stream->start_time;
    if (findFrameGrid(stamps.stamps, stream->time_base, firstFrame, frameRateOf(stream), *grid))
        stamps.grid = std::move(grid);
}

// Reads the packets of the input's video stream, without decoding them.
std::shared_ptr<VideoStamps> readStamps(const std::string& url, const std::string& formatName,
                                        const std::vector<Option>& options, const std::function<bool(double)>& progress)
{
    initFFmpeg();
    AVFormatContext* opened = nullptr;
    if (openInput(opened, url, formatName, options, nullptr, nullptr) < 0)
        return nullptr;
    std::unique_ptr<AVFormatContext, InputCloser> input(opened);
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet || avformat_find_stream_info(input.get(), nullptr) < 0)
        return nullptr;
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0)
        return nullptr;
    // The demuxer then leaves the other streams' packets unassembled.
    for (unsigned i = 0; i < input->nb_streams; i++)
    {
        if (static_cast<int>(i) != video)
            input->streams[i]->discard = AVDISCARD_ALL;
    }
    auto stamps = std::make_shared<VideoStamps>();
    // An MP4's or MOV's index holds them.
    if (indexedVideoStamps(input.get(), video, *stamps, options))
        return !progress || progress(1.0) ? stamps : nullptr;
    stamps->streamIndex = video;
    stamps->timeBase = input->streams[video]->time_base;
    const int64_t size = input->pb ? avio_size(input->pb) : -1;
    bool lastCutOff = false;
    for (long packets = 0; packets < MaxPackets && av_read_frame(input.get(), packet.get()) >= 0; packets++)
    {
        if (packet->stream_index == video && packet->size > 0)
        {
            stamps->stamps.push_back(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts);
            stamps->positions.push_back(packet->pos);
            stamps->keyFrames += (packet->flags & AV_PKT_FLAG_KEY) != 0;
            // A packet the file ends within comes short of what it was written with.
            lastCutOff = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
        }
        av_packet_unref(packet.get());
        if (progress && packets % ProgressEvery == 0 && size > 0 &&
            !progress(std::min(1.0, double(avio_tell(input->pb)) / size)))
            return nullptr;
    }
    if (lastCutOff)
    {
        stamps->stamps.pop_back();
        stamps->positions.pop_back();
    }
    if (!isAvi(input.get()))
        stamps->positions = std::vector<int64_t>();
    else
    {
        stamps->decodingOrder =
            std::adjacent_find(stamps->stamps.begin(), stamps->stamps.end(), std::greater_equal<int64_t>()) ==
            stamps->stamps.end();
        if (stamps->decodingOrder)
            placeFirstRemuxedAviFrame(stamps->stamps);
        // Positions that do not run with the file (not told, or damaged) find no frame.
        if (!stamps->decodingOrder || std::adjacent_find(stamps->positions.begin(), stamps->positions.end(),
                                                         std::greater_equal<int64_t>()) != stamps->positions.end())
            stamps->positions = std::vector<int64_t>();
        compareWithAviHeader(input->streams[video], *stamps);
    }
    fitGrid(input->streams[video], *stamps);
    if (progress && !progress(1.0))
        return nullptr;
    return stamps;
}

// What tells a file from the same file changed: its size and modification time, and also its
// inode and status change time (a file replaced by another of the same size within the clock's
// tick).
struct FileIdentity
{
    long long size = -1;
    long long seconds = 0, nanoseconds = 0; // of its modification time
    long long changeSeconds = 0, changeNanoseconds = 0;
    unsigned long long inode = 0, device = 0;

    bool operator==(const FileIdentity& other) const
    {
        return size == other.size && seconds == other.seconds && nanoseconds == other.nanoseconds &&
               changeSeconds == other.changeSeconds && changeNanoseconds == other.changeNanoseconds &&
               inode == other.inode && device == other.device;
    }
};

// The file's path, made absolute, and identity; false for what is not a regular file. FFmpeg's
// "file:" protocol names the same file as its bare path.
bool identify(const std::string& url, std::string& path, FileIdentity& identity)
{
    const std::string file = url.compare(0, 5, "file:") == 0 ? url.substr(5) : url;
    struct stat status = {};
    if (file.empty() || stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    char* resolved = realpath(file.c_str(), nullptr);
    path = resolved ? resolved : file;
    std::free(resolved);
    identity.size = status.st_size;
    identity.seconds = status.st_mtim.tv_sec;
    identity.nanoseconds = status.st_mtim.tv_nsec;
    identity.changeSeconds = status.st_ctim.tv_sec;
    identity.changeNanoseconds = status.st_ctim.tv_nsec;
    identity.inode = status.st_ino;
    identity.device = status.st_dev;
    return true;
}

// The stamps kept for the run, one entry per file and format it was opened with.
class StampStore
{
public:
    struct Entry
    {
        std::mutex reading; // one read of the file at a time
        FileIdentity identity;
        std::shared_ptr<const VideoStamps> stamps; // guarded by the store's mutex
    };

    static StampStore& instance()
    {
        static StampStore store;
        return store;
    }

    std::shared_ptr<Entry> entry(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::shared_ptr<Entry>& found = entries_[key];
        if (!found)
        {
            found = std::make_shared<Entry>();
            order_.push_back(key);
            // Each entry holds a few bytes a frame; the oldest files go first.
            while (order_.size() > MaxFiles)
            {
                entries_.erase(order_.front());
                order_.pop_front();
            }
        }
        return found;
    }

    std::shared_ptr<const VideoStamps> kept(const std::shared_ptr<Entry>& entry, const FileIdentity& identity)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return entry->stamps && entry->identity == identity ? entry->stamps : nullptr;
    }

    void keep(const std::shared_ptr<Entry>& entry, const FileIdentity& identity,
              std::shared_ptr<const VideoStamps> stamps)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entry->identity = identity;
        entry->stamps = std::move(stamps);
    }

    std::shared_ptr<const VideoStamps> find(const std::string& key, const FileIdentity& identity)
    {
        std::shared_ptr<Entry> found;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto at = entries_.find(key);
            if (at == entries_.end())
                return nullptr;
            found = at->second;
        }
        return kept(found, identity);
    }

private:
    static constexpr size_t MaxFiles = 256;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Entry>> entries_;
    std::deque<std::string> order_;
};

std::string keyOf(const std::string& path, const std::string& formatName)
{
    return path + '\n' + formatName;
}

// The frames, last in decoding order, whose presentation stamps are read for those an index of
// decoding stamps leaves out: B-frames are decoded a few places after the frames they come before.
constexpr int LastFramesRead = 64;

// An index of decoding stamps (an MP4 or MOV with B-frames) gives the frames' presentation stamps
// so many places late: the last frames presented (framesAfterLastStamp) have none there, and may
// lie anywhere after the last one given, lost frames between. Their packets, among the last of
// the file, tell them: the stamps after the last one given, read through a second input of the
// file (the caller's stays where it is) opened with the same options. Nothing changes unless
// exactly as many are found (an encoder whose decoding stamps are not presentation stamps of
// frames before, an input that is no file).
void readLastPresentations(const AVFormatContext* formatContext, int streamIndex,
                           const std::vector<Option>& options, VideoStamps& stamps)
{
    std::string path;
    FileIdentity identity;
    if (stamps.framesAfterLastStamp <= 0 || stamps.stamps.empty() || !formatContext->url ||
        !formatContext->iformat || !identify(formatContext->url, path, identity))
        return;
    AVDictionary* dictionary = nullptr;
    for (const Option& option : options)
        av_dict_set(&dictionary, option.first.c_str(), option.second.c_str(), 0);
    AVFormatContext* opened = nullptr;
    const int result = avformat_open_input(&opened, formatContext->url, formatContext->iformat, &dictionary);
    av_dict_free(&dictionary);
    if (result < 0)
        return;
    std::unique_ptr<AVFormatContext, InputCloser> input(opened);
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet || streamIndex >= static_cast<int>(input->nb_streams))
        return;
    AVStream* stream = input->streams[streamIndex];
    const int entries = avformat_index_get_entries_count(stream);
    const int first = std::max(0, entries - LastFramesRead - stamps.framesAfterLastStamp);
    const AVIndexEntry* from = avformat_index_get_entry(stream, first);
    if (!from || av_cmp_q(stream->time_base, stamps.timeBase) != 0)
        return;
    for (unsigned i = 0; i < input->nb_streams; i++)
    {
        if (static_cast<int>(i) != streamIndex)
            input->streams[i]->discard = AVDISCARD_ALL;
    }
    if (av_seek_frame(input.get(), streamIndex, from->timestamp, AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD) < 0)
        return;
    const int64_t lastGiven = *std::max_element(stamps.stamps.begin(), stamps.stamps.end());
    std::vector<int64_t> after;
    for (int packets = 0; packets <= 2 * (entries - first) && av_read_frame(input.get(), packet.get()) >= 0;
         packets++)
    {
        if (packet->stream_index == streamIndex && packet->size > 0 && packet->pts != AV_NOPTS_VALUE &&
            packet->pts > lastGiven && !(packet->flags & (AV_PKT_FLAG_CORRUPT | AV_PKT_FLAG_DISCARD)))
            after.push_back(packet->pts);
        av_packet_unref(packet.get());
    }
    std::sort(after.begin(), after.end());
    after.erase(std::unique(after.begin(), after.end()), after.end());
    if (static_cast<int>(after.size()) != stamps.framesAfterLastStamp)
        return;
    stamps.stamps.insert(stamps.stamps.end(), after.begin(), after.end());
    stamps.framesAfterLastStamp = 0;
}

} // namespace

bool indexedVideoStamps(AVFormatContext* formatContext, int streamIndex, VideoStamps& stamps,
                        const std::vector<Option>& options)
{
    if (!formatContext || !isMovFamily(formatContext) || streamIndex < 0 ||
        streamIndex >= static_cast<int>(formatContext->nb_streams))
        return false;
    AVStream* stream = formatContext->streams[streamIndex];
    const int indexed = avformat_index_get_entries_count(stream);
    if (indexed < 2)
        return false;
    const int64_t size = formatContext->pb ? avio_size(formatContext->pb) : -1;
    const int64_t start = stream->start_time;
    stamps = VideoStamps();
    stamps.streamIndex = streamIndex;
    stamps.timeBase = stream->time_base;
    bool beyondEnd = false;
    // Frames an edit list leaves out (a trimmed file: those before its start that the first frames
    // shown need, those after its end) stay in the index, flagged to be discarded. Their decoding
    // stamps still stand for presentations: with B-frames the last frames shown are decoded
    // before frames after the edit's end, and their presentation stamps are the decoding stamps
    // of those. The frames shown are then the first presented from the stream's start, as many
    // as the index keeps. Where the stamps of the index do not rise throughout (several edits,
    // each counted on from where the one before ended), those of the frames kept are taken alone.
    std::vector<int64_t> kept;
    int shown = 0, keptBeforeStart = 0;
    bool ascending = true;
    int64_t previous = std::numeric_limits<int64_t>::min();
    for (int i = 0; i < indexed; i++)
    {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        int64_t end = 0;
        if (!entry)
            continue;
        if (size > 0 && (entry->pos < 0 || __builtin_add_overflow(entry->pos, int64_t(entry->size), &end) ||
                         end > size))
        {
            beyondEnd = true;
            continue;
        }
        ascending = ascending && entry->timestamp > previous;
        previous = entry->timestamp;
        const bool discarded = (entry->flags & AVINDEX_DISCARD_FRAME) != 0;
        shown += !discarded;
        if (start != AV_NOPTS_VALUE && entry->timestamp < start)
        {
            keptBeforeStart += !discarded;
            continue;
        }
        stamps.stamps.push_back(entry->timestamp);
        if (!discarded)
            kept.push_back(entry->timestamp);
        stamps.keyFrames += !discarded && (entry->flags & AVINDEX_KEYFRAME) != 0;
    }
    if (!ascending)
    {
        stamps.stamps = std::move(kept);
        stamps.framesAfterLastStamp = keptBeforeStart;
    }
    else
    {
        if (static_cast<int>(stamps.stamps.size()) > shown)
            stamps.stamps.resize(static_cast<size_t>(shown));
        stamps.framesAfterLastStamp = shown - static_cast<int>(stamps.stamps.size());
    }
    // A file cut short (or damaged, listing millions of frames, whose index a second input would
    // take as long again to build) keeps the index's stamps alone.
    if (!beyondEnd && size > 0)
        readLastPresentations(formatContext, streamIndex, options, stamps);
    fitGrid(stream, stamps);
    return true;
}

std::shared_ptr<const VideoStamps> videoStampsOf(const std::string& url, const std::string& formatName,
                                                 const std::vector<Option>& options,
                                                 const std::function<bool(double)>& progress,
                                                 AVFormatContext* opened)
{
    // The stamps of an index of the input at hand, where there is no file to keep them for.
    auto indexed = [&]() -> std::shared_ptr<const VideoStamps> {
        auto stamps = std::make_shared<VideoStamps>();
        const int video = opened ? av_find_best_stream(opened, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
        return video >= 0 && indexedVideoStamps(opened, video, *stamps, options) ? stamps : nullptr;
    };
    std::string path;
    FileIdentity identity;
    if (!identify(url, path, identity))
        return indexed();
    StampStore& store = StampStore::instance();
    const std::shared_ptr<StampStore::Entry> entry = store.entry(keyOf(path, formatName));
    std::lock_guard<std::mutex> reading(entry->reading);
    if (auto kept = store.kept(entry, identity))
        return kept;
    std::shared_ptr<const VideoStamps> stamps = opened && isMovFamily(opened) ? indexed() : nullptr;
    if (!stamps)
        stamps = readStamps(url, formatName, options, progress);
    // A file that changed while it was read is read again next time.
    FileIdentity after;
    if (stamps && identify(url, path, after) && after == identity)
        store.keep(entry, identity, stamps);
    return stamps;
}

bool readVideoStamps(const std::string& url, const std::function<bool(double)>& progress)
{
    return videoStampsOf(url, std::string(), std::vector<Option>(), progress) != nullptr;
}

bool videoStampsKnown(const std::string& url)
{
    std::string path;
    FileIdentity identity;
    return identify(url, path, identity) && StampStore::instance().find(keyOf(path, std::string()), identity);
}

} // namespace avp
