/*
 * Muxes audio and video frames into one FFmpeg output, a file or a network stream. Opening checks
 * the arguments, allocates the output context, lets a stream writer set up each requested track,
 * opens the byte output and writes the header; frames then go to the stream writer of their media
 * type. Closing runs in the opposite direction: stream writers, trailer, byte output, context.
 * Both tracks share one first time stamp, and blocking calls share an interrupt callback that ends
 * them on request or when a network output stalls. A separate probe asks an RTSP server for an
 * answer before an output to it is built.
 */
#include "AudioVideoWriter.h"

#include "HardwareVideoStreamWriter.h"
#include "StreamWriter.h"

#include <curl/curl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

namespace avp
{

namespace
{

// Compares only as many characters as the prefix has; a shorter text differs at its terminator, so
// it does not match.
bool startsWithNoCase(const std::string& text, const char* prefix)
{
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// Addresses of a network protocol, whose blocking calls the writer bounds in time.
bool isNetworkUrl(const std::string& url)
{
    const size_t scheme = url.find("://");
    return scheme != std::string::npos && scheme > 0 && !startsWithNoCase(url, "file:");
}

// The video stream writer for an encoder name; null for an encoder this build does not have.
VideoStreamWriter* createVideoStreamWriter(const std::string& encoderName)
{
    if (encoderName == "h264_qsv" || encoderName == "mpeg2_qsv")
        return new QsvVideoStreamWriter;
    if (encoderName == "nvenc_h264" || encoderName == "nvenc_hevc")
        return new NvVideoStreamWriter;
    if (encoderName == "h264_1")
        return new BuiltinCodecVideoStreamWriter2;
    // Names are compared exactly, case included, so any name not matched above, the empty one too,
    // ends up here and is judged when the writer's open receives it.
    return new BuiltinCodecVideoStreamWriter;
}

// A limit on silence, not on the whole call: the callback moves the deadline forward whenever
// bytes went out.
constexpr std::chrono::seconds NetworkStallLimit(10);

// The path of an output FFmpeg writes through its file protocol, without the "file:" prefix;
// empty for other protocols (pipe:, network addresses).
std::string localFilePath(const std::string& url)
{
    const char* protocol = avio_find_protocol_name(url.c_str());
    if (!protocol || std::strcmp(protocol, "file") != 0)
        return std::string();
    // The stat and unlink calls know nothing of FFmpeg's prefix: "file:/tmp/a.mp4" has to become
    // "/tmp/a.mp4".
    return std::strncmp(url.c_str(), "file:", 5) == 0 ? url.substr(5) : url;
}

// Reports the whole block as consumed, since libcurl aborts a transfer whose write callback
// returns a smaller count. Without a callback libcurl would write the body to standard output.
size_t discardBody(char*, size_t size, size_t count, void*)
{
    return size * count;
}

} // namespace

struct AudioVideoWriter3::Impl
{
    Impl() = default;
    // The output context holds a pointer to this object for the interrupt callback, and the stream
    // writers are given the address of firstTimeStamp, so a copy would leave both pointing at the
    // original.
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() { close(); }

    bool open(const std::string& url, const std::string& format, bool externalTimeStamps, bool openAudio,
              const std::string& audioEncoder, int audioSampleType, int audioChannelLayout,
              int audioSampleRate, int audioBitRate, bool openVideo, const std::string& videoEncoder,
              int pixelType, int width, int height, double frameRate, int videoBitRate,
              const std::vector<Option>& options);
    bool write(const AudioVideoFrame& frame);
    void close(bool drain = true);
    bool removeIfEmpty(std::string* notRemoved);

    // FFmpeg's interrupt callback: gives up on request, or for network outputs when nothing has
    // been written for NetworkStallLimit since the current call began.
    static int interruptCallback(void* opaque);
    // Starts the stall clock of one blocking call.
    void armStallClock();
    // Ends a half-finished open. close() copes with whatever part exists, and as opened is still
    // false it writes no trailer.
    bool fail()
    {
        close();
        return false;
    }

    AVFormatContext* outputContext = nullptr;
    std::unique_ptr<VideoStreamWriter> videoWriter;
    std::unique_ptr<AudioStreamWriter> audioWriter;
    bool externalTimeStamps = false;
    // Shared with both stream writers by address, so audio and video count from the same origin.
    // It stays -1 when external time stamps are not used.
    long long int firstTimeStamp = -1;
    bool firstTimeStampTaken = false;
    bool opened = false;
    bool frameWritten = false; // a frame reached a stream writer since open

    // The regular file open created or emptied (not reached through a link), known by its
    // device and inode.
    std::string filePath;
    dev_t fileDevice = 0;
    ino_t fileInode = 0;

    // Atomic so that another thread can set it while this one is blocked inside an FFmpeg call.
    std::atomic<bool> interrupted{false};
    bool network = false;
    std::chrono::steady_clock::time_point stallDeadline;
    int64_t bytesWritten = 0;
    // The limit last armed for a network output, in milliseconds; local outputs leave it
    // untouched.
    std::chrono::milliseconds armedGiveUpTime{0};
    // Survives close(), so the caller can still ask afterwards why a write or the closing failed;
    // the next open or accepted write clears it.
    bool stalled = false;
};

// FFmpeg polls this during blocking calls; a nonzero result makes the call give up. Progress is
// measured by the byte count: if a call starts at 0 s and bytes go out at 9 s, the deadline moves
// from 10 s to 19 s. While there is no pb, as during the connection itself, only the deadline
// counts. A request to interrupt is checked first and applies to local outputs too.
int AudioVideoWriter3::Impl::interruptCallback(void* opaque)
{
    Impl* impl = static_cast<Impl*>(opaque);
    if (impl->interrupted.load())
        return 1;
    if (!impl->network)
        return 0;
    const auto now = std::chrono::steady_clock::now();
    const AVIOContext* io = impl->outputContext ? impl->outputContext->pb : nullptr;
    if (io && io->bytes_written != impl->bytesWritten)
    {
        impl->bytesWritten = io->bytes_written;
        impl->stallDeadline = now + NetworkStallLimit;
        return 0;
    }
    if (now <= impl->stallDeadline)
        return 0;
    impl->stalled = true;
    return 1;
}

void AudioVideoWriter3::Impl::armStallClock()
{
    const auto now = std::chrono::steady_clock::now();
    stallDeadline = now + NetworkStallLimit;
    if (network)
        armedGiveUpTime = std::chrono::duration_cast<std::chrono::milliseconds>(stallDeadline - now);
    // The count at the start of the call is the baseline, so bytes sent by earlier calls are not
    // taken for progress in this one.
    bytesWritten = outputContext && outputContext->pb ? outputContext->pb->bytes_written : 0;
}

bool AudioVideoWriter3::Impl::open(const std::string& url, const std::string& format, bool externalStamps,
                                   bool openAudio, const std::string& audioEncoder, int audioSampleType,
                                   int audioChannelLayout, int audioSampleRate, int audioBitRate,
                                   bool openVideo, const std::string& videoEncoder, int pixelType, int width,
                                   int height, double frameRate, int videoBitRate,
                                   const std::vector<Option>& options)
{
    const char* operation = "avp::AudioVideoWriter3::Impl::open";
    // The previous output is finished before the flags are cleared, so an interrupt requested for
    // it still holds while it closes. This also happens when the new arguments are then refused.
    close();
    interrupted = false;
    stalled = false;

    if (openAudio)
    {
        if (audioSampleRate <= 0 || audioBitRate <= 0)
        {
            printMessage("Error in %s, audio sample rate and audio bit rate should be larger than zero\n",
                         operation);
            return false;
        }
    }
    else if (!openVideo)
    {
        printMessage("Error in %s, at least one of audio and video should be opened\n", operation);
        return false;
    }
    if (openVideo)
    {
        // Written as a negation so that a NaN frame rate is refused as well.
        if (!(frameRate > 0) || videoBitRate <= 0)
        {
            printMessage("Error in %s, video frame rate and video bit rate should be larger than zero\n",
                         operation);
            return false;
        }
        // The 4:2:0 formats hold one chroma sample for each 2x2 block of pixels, so 1920x1080
        // passes and 1921x1080 is refused.
        if (width <= 0 || height <= 0 || width % 2 || height % 2)
        {
            printMessage(
                "Error in %s, video width and height should be positive even numbers, but now %d %d\n",
                operation, width, height);
            return false;
        }
        if (pixelType != PixelTypeYUV420P && pixelType != PixelTypeBGR24 && pixelType != PixelTypeNV12 &&
            pixelType != PixelTypeBGR0)
        {
            printMessage("Error in %s, invalid pixel type %d\n", operation, pixelType);
            return false;
        }
    }

    // Asked before anything is allocated, so a plain return is enough here. The probe gives up
    // after 3 seconds, sooner than the stall limit would.
    if ((startsWithNoCase(url, "rtsp") || strcasecmp(format.c_str(), "rtsp") == 0) && !probeRtspServer(url))
    {
        printMessage("Error in %s, cannot connect to url %s\n", operation, url.c_str());
        return false;
    }

    // FFmpeg guesses no format from a stream address.
    std::string formatName = format;
    if (formatName.empty() && startsWithNoCase(url, "rtsp://"))
        formatName = "rtsp";
    else if (formatName.empty() && startsWithNoCase(url, "rtmp://"))
        formatName = "flv";
    if (avformat_alloc_output_context2(&outputContext, nullptr,
                                       formatName.empty() ? nullptr : formatName.c_str(), url.c_str()) < 0 ||
        !outputContext)
    {
        outputContext = nullptr;
        printMessage("Error in %s, could not alloc output format context\n", operation);
        return fail();
    }
    // Has to be set before the stall clock is armed and the output opened, because the callback
    // applies the time limit only to network outputs.
    network = isNetworkUrl(url);
    outputContext->interrupt_callback.callback = &Impl::interruptCallback;
    outputContext->interrupt_callback.opaque = this;

    if (openAudio)
    {
        audioWriter.reset(new AudioStreamWriter);
        if (!audioWriter->open(outputContext, audioEncoder, externalStamps, &firstTimeStamp, audioSampleType,
                               audioChannelLayout, audioSampleRate, audioBitRate))
        {
            printMessage("Error in %s, could not open audio stream\n", operation);
            return fail();
        }
    }
    // The stream writers are opened before the header is written, since the header describes the
    // streams.
    if (openVideo)
    {
        videoWriter.reset(createVideoStreamWriter(videoEncoder));
        if (!videoWriter || !videoWriter->open(outputContext, videoEncoder, externalStamps, &firstTimeStamp,
                                               pixelType, width, height, frameRate, videoBitRate, options))
        {
            printMessage("Error in %s, could not open video stream\n", operation);
            return fail();
        }
    }

    av_dump_format(outputContext, 0, url.c_str(), 1);

    armStallClock();
    // Formats flagged AVFMT_NOFILE do their own input and output, so pb is not opened here, nor
    // closed in close().
    if (!(outputContext->oformat->flags & AVFMT_NOFILE))
    {
        const int result = avio_open2(&outputContext->pb, url.c_str(), AVIO_FLAG_WRITE,
                                      &outputContext->interrupt_callback, nullptr);
        if (result < 0)
        {
            printMessage("Error in %s, could not open '%s': %s\n", operation, url.c_str(),
                         errorText(result).c_str());
            return fail();
        }
        struct stat file;
        const std::string path = localFilePath(url);
        // lstat does not follow links, so an output reached through a symbolic link leaves
        // filePath empty and removeIfEmpty() declines it. Devices and pipes are left out in the
        // same way.
        if (!path.empty() && lstat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode))
        {
            filePath = path;
            fileDevice = file.st_dev;
            fileInode = file.st_ino;
        }
    }
    armStallClock();
    const int result = avformat_write_header(outputContext, nullptr);
    if (result < 0)
    {
        printMessage("Error occurred in %s when opening output file: %s\n", operation,
                     errorText(result).c_str());
        return fail();
    }
    externalTimeStamps = externalStamps;
    // Set only once the header is written: it permits writing frames and makes close() write the
    // trailer, which FFmpeg allows only after a header.
    opened = true;
    return true;
}

bool AudioVideoWriter3::Impl::write(const AudioVideoFrame& frame)
{
    const char* operation = "avp::AudioVideoWriter3::Impl::write";
    if (!opened)
        return false;
    if (!frame.data[0])
    {
        printMessage("Error in %s, frame data NULL, cannot write\n", operation);
        return false;
    }
    if (frame.mediaType != MediaAudio && frame.mediaType != MediaVideo)
    {
        printMessage("Error in %s, frame neither audio nor video, cannot write\n", operation);
        return false;
    }
    if (externalTimeStamps)
    {
        // A flag of its own rather than a test for -1, so a first frame really stamped -1 is taken
        // as the origin too. Whichever track delivers first sets it.
        if (!firstTimeStampTaken)
        {
            firstTimeStamp = frame.timeStamp;
            firstTimeStampTaken = true;
            printMessage("Info in %s, use extern time stamp, first pts %s %lld\n", operation,
                         frame.mediaType == MediaAudio ? "audio" : "video", firstTimeStamp);
        }
        // With a first audio stamp of 40000, a video frame stamped 39000 would lie before the
        // start of the output. It is dropped, yet the result is true, so the caller does not take
        // it for a failed write.
        if (frame.timeStamp < firstTimeStamp)
        {
            printMessage(
                "Info in %s, current frame time stamp %lld smaller than first time stamp %lld, skip writing "
                "this frame\n",
                operation, frame.timeStamp, firstTimeStamp);
            return true;
        }
    }
    stalled = false;
    armStallClock();
    // Set before the stream writer is called, so even a failed write counts and removeIfEmpty()
    // then keeps the file.
    frameWritten = true;
    if (frame.mediaType == MediaAudio)
        return audioWriter && audioWriter->writeFrame(frame);
    return videoWriter && videoWriter->writeFrame(frame);
}

// Can be called at any stage and repeatedly, as each part is released only if it exists. The
// stream writers go first because draining them can still send packets to the output context, and
// those must precede the trailer. The drain flag is only passed on to them; the trailer is written
// either way.
void AudioVideoWriter3::Impl::close(bool drain)
{
    armStallClock();
    if (audioWriter)
    {
        audioWriter->close(drain);
        audioWriter.reset();
    }
    if (videoWriter)
    {
        videoWriter->close(drain);
        videoWriter.reset();
    }
    if (opened && outputContext)
    {
        // Armed again so that the time spent draining does not count against the trailer.
        armStallClock();
        av_write_trailer(outputContext);
    }
    if (outputContext)
    {
        if (!(outputContext->oformat->flags & AVFMT_NOFILE))
        {
            // Closing a network connection still asks the interrupt callback, which must not see
            // the context being freed.
            AVIOContext* io = outputContext->pb;
            outputContext->pb = nullptr;
            avio_close(io);
        }
        avformat_free_context(outputContext);
        outputContext = nullptr;
    }
    externalTimeStamps = false;
    firstTimeStamp = -1;
    firstTimeStampTaken = false;
    opened = false;
    frameWritten = false;
    filePath.clear();
    // Cleared last, because until here the callback needs it to bound the calls that finish a
    // network output.
    network = false;
}

// Closes the output and deletes its file if no frame was handed to a stream writer. True means the
// file was deleted. On false, notRemoved tells the cases apart: it holds the path only when the
// deletion itself failed, and is empty when there was nothing to delete or the file was not ours.
// When the first check declines, the output stays open.
bool AudioVideoWriter3::Impl::removeIfEmpty(std::string* notRemoved)
{
    if (notRemoved)
        notRemoved->clear();
    if (!opened || frameWritten || filePath.empty())
        return false;
    // Copied because close() clears filePath.
    const std::string path = filePath;
    const dev_t device = fileDevice;
    const ino_t inode = fileInode;
    close(false);
    struct stat file;
    // Another file may have been put at this path since the open; only the same device and inode
    // identify the one this writer opened.
    if (lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || file.st_dev != device ||
        file.st_ino != inode)
        return false;
    if (unlink(path.c_str()) == 0)
        return true;
    // Saved at once, since printing the message may change errno.
    const int error = errno;
    printMessage("Warning in %s, the output %s holds no picture and could not be removed: %s\n",
                 "avp::AudioVideoWriter3::Impl::removeIfEmpty", path.c_str(), std::strerror(error));
    if (notRemoved)
        *notRemoved = path;
    return false;
}

AudioVideoWriter3::AudioVideoWriter3() : ptrImpl(new Impl) {}

bool AudioVideoWriter3::open(const std::string& url, const std::string& format, bool externalTimeStamps,
                             bool openAudio, const std::string& audioEncoder, int audioSampleType,
                             int audioChannelLayout, int audioSampleRate, int audioBitRate, bool openVideo,
                             const std::string& videoEncoder, int pixelType, int width, int height,
                             double frameRate, int videoBitRate, const std::vector<Option>& options)
{
    return ptrImpl->open(url, format, externalTimeStamps, openAudio, audioEncoder, audioSampleType,
                         audioChannelLayout, audioSampleRate, audioBitRate, openVideo, videoEncoder,
                         pixelType, width, height, frameRate, videoBitRate, options);
}

bool AudioVideoWriter3::write(const AudioVideoFrame& frame)
{
    return ptrImpl->write(frame);
}

void AudioVideoWriter3::close()
{
    ptrImpl->close();
}

void AudioVideoWriter3::closeWithoutDrain()
{
    ptrImpl->close(false);
}

// Bounds the draining of the video encoder; audio is drained without this limit. Returns false if
// the drain was cut short, and true when there is no video writer. The limit has to be set before
// close(), which destroys the writer, and cut outlives the writer because close() finishes before
// this returns.
bool AudioVideoWriter3::closeDrainingAtMost(std::chrono::milliseconds limit)
{
    bool cut = false;
    if (ptrImpl->videoWriter)
        ptrImpl->videoWriter->limitDrain(limit, &cut);
    ptrImpl->close();
    return !cut;
}

bool AudioVideoWriter3::removeIfEmpty(std::string* notRemoved)
{
    return ptrImpl->removeIfEmpty(notRemoved);
}

// Only sets a flag: the blocked call ends when FFmpeg next asks the callback. The flag stays set
// until the next open, so a close() that follows does not wait on a dead connection either.
void AudioVideoWriter3::interrupt()
{
    ptrImpl->interrupted = true;
}

std::chrono::milliseconds AudioVideoWriter3::networkGiveUpTime() const
{
    return ptrImpl->armedGiveUpTime;
}

bool AudioVideoWriter3::gaveUpOnStall() const
{
    return ptrImpl->stalled;
}

// Sends one OPTIONS request and reports whether a reply came. libcurl is not told to fail on error
// statuses, so a server that answers with one still counts as reachable.
bool probeRtspServer(const std::string& url)
{
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        return false;
    bool answered = false;
    if (CURL* curl = curl_easy_init())
    {
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
        // Keeps libcurl from using signals for its timeouts, which would be unsuitable in a
        // program with several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discardBody);
        // Only RTSP is asked: an address of another protocol is no rtsp server.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "rtsp");
        // Lets an address without a scheme be probed, as can happen when the caller names the
        // format "rtsp" instead.
        curl_easy_setopt(curl, CURLOPT_DEFAULT_PROTOCOL, "rtsp");
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 3000L);
        // Covers the whole request, connecting included, so a server that accepts the connection
        // but stays silent costs 3 seconds, not 3 more.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 3000L);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // The URI named in the request itself; unless it is set, libcurl sends "*" in its place.
        curl_easy_setopt(curl, CURLOPT_RTSP_STREAM_URI, url.c_str());
        // OPTIONS opens no session, so nothing needs tearing down.
        curl_easy_setopt(curl, CURLOPT_RTSP_REQUEST, static_cast<long>(CURL_RTSPREQ_OPTIONS));
        answered = curl_easy_perform(curl) == CURLE_OK;
        curl_easy_cleanup(curl);
    }
    // Balances the global init above; libcurl counts these calls, so other users of the library in
    // the process keep their initialization.
    curl_global_cleanup();
    return answered;
}

} // namespace avp
