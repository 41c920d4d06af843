#pragma once

// The thread code of the whole-video render tasks, shared by the CPU and the GPU task. A task is
// this code over a frame path, which owns the frame render, the logo filter and the frame pools
// and says how a video's frame is read into a frame set, how a frame set becomes an item for the
// encoder, and where an item's frame record is. The path's interface:
//
//   ImplName                the qualified name the task's messages carry ("...::Impl")
//   SourcePixelType         the pixel type the videos are decoded to
//   FrameSet, Item          the decode-to-proc and the to-encode queue items
//   ProcBuffers             what the proc thread keeps for its whole life
//   initSourcePool(size), initOutputPool(encoder, size), writerPixelType(encoder), clearRender()
//   prepareRender(...), numImages(), initLogo(...), releaseBuffers() (FramePathParts has them)
//   newFrameSet(n), readVideo(reader, audio, set, i, mediaType), timeStampOf(set, i),
//   frameIndexOf(set, i), shareFrame(from, to, i) (slot i of `to` shows slot i of `from`),
//   forgetTimeStamp(set, i) (slot i's frame stands in for another: its stamp becomes unknown)
//   process(buffers, set, item) -> ProcResult, audioItem(frame), frameOf(item)
//
// Run rules (shared by both tasks): a render failure or a write failure sets the cancel flag and
// stops all three threads with code 9 or 8; a logo failure ends only the proc thread, after which
// the frames already made are still written; an exception of a worker ends the run like a
// failure of that worker; a producer that ends normally waits for its output queue to drain
// before it closes it.

#include "AudioVideoReader.h"
#include "AudioVideoWriter.h"
#include "FrameMemoryPool.h"
#include "PanoramaLocalDiskTask.h"
#include "PanoramaTaskUtil.h"
#include "TaskMessage.h"
#include "TaskMessageTable.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// How far (microseconds) a container places a sound frame after the pictures of its time, at
// most: fragmented MP4 and MOV 1 s (FFmpeg reads tracks more than 1 s apart by time), MPEG-TS
// 0.2-0.3 s, Matroska 0.15 s, AVI 0.07 s, FLV, MP4 and MOV otherwise none; thrice the most.
constexpr long long int SoundBehindPictureAtMost = 3000000;

// What the proc thread's path made of one frame set.
enum class ProcResult
{
    Done,
    RenderFailed,
    LogoFailed,
    NoOutputFrame // no output frame could be had: the frame cannot be written
};

// Samples a queue's fill each time its consumer comes for an item.
struct QueueFill
{
    long long sum = 0;
    long long samples = 0;
    void sample(int size)
    {
        sum += size;
        samples++;
    }
    double mean() const { return samples ? double(sum) / samples : 0.0; }
};

// What both frame paths hold and do alike: the frame render, the logo filter (null without a
// logo), the source and the output frame pools.
template <typename Render, typename Logo, typename SourcePool, typename OutputPool> struct FramePathParts
{
    bool prepareRender(const std::string& paramFile, int blendType, const cv::Size& srcSize, const cv::Size& dstSize)
    {
        return render.prepare(paramFile, blendType, srcSize, dstSize);
    }
    int numImages() const { return render.getNumImages(); }
    bool initLogo(const std::string& logoFile, int hFov, int width, int height)
    {
        logoFilter.reset(new Logo);
        if (logoFilter->init(logoFile, hFov, width, height))
            return true;
        logoFilter.reset();
        return false;
    }
    void releaseBuffers()
    {
        srcPool.clear();
        dstPool.clear();
        logoFilter.reset();
    }

    Render render;
    std::unique_ptr<Logo> logoFilter;
    SourcePool srcPool;
    OutputPool dstPool;
};

// What the decode thread knows of one video's frames as it reads them: the last frame's index,
// and which frames could not be decoded. A packet the decoder refuses leaves no frame: a gap in
// the indexes that follows it (its frame comes out at most the decoder's delay later) holds the
// frames that could not be decoded, first, as many as packets were refused; the rest of the gap,
// and a gap without refused packets, are frames the camera lost.
struct VideoReadTrack
{
    // Frames, after a refused packet, within which a gap is put down to it.
    static const int DecoderDelay = 32;

    int lastIndex = -1;
    long long int lastStamp = -1;
    int failuresSeen = 0;
    int suspectFrames = 0;
    // Refused packets whose frames no gap has shown yet, and those no gap showed within the
    // decoder's delay (their frames' places are not known).
    int refusedPending = 0;
    int refusedUnplaced = 0;
    // The first frame read after refused packets that no gap showed.
    int unplacedBefore = -1;
    std::vector<std::pair<int, int>> notDecoded; // first and last frame of each run

    // The frame just read, the reader's count of refused packets and the frames missing right
    // before it (-1: the gap in the indexes); returns how many of them could not be decoded.
    int note(int index, int failures, int gap = -1)
    {
        if (gap < 0)
            gap = index - lastIndex - 1;
        if (failures > failuresSeen)
        {
            refusedPending += failures - failuresSeen;
            failuresSeen = failures;
            suspectFrames = DecoderDelay;
        }
        int missing = 0;
        if (gap > 0 && refusedPending > 0)
        {
            missing = std::min(gap, refusedPending);
            refusedPending -= missing;
            notDecoded.emplace_back(lastIndex + 1, lastIndex + missing);
        }
        if (suspectFrames > 0 && --suspectFrames == 0 && refusedPending > 0)
        {
            refusedUnplaced += refusedPending;
            refusedPending = 0;
            if (unplacedBefore < 0)
                unplacedBefore = index >= 0 ? index : lastIndex + 1;
        }
        if (index > lastIndex)
            lastIndex = index;
        return missing;
    }

    // For a video without a grid, whose stamps scatter too far for their indexes to tell a gap:
    // the frames missing before a frame stamped `stamp`, whole frame periods beyond the last one.
    int stampGap(long long int stamp, double period)
    {
        int gap = 0;
        // -1 is the unknown stamp; other negative stamps are stamps (an MPEG-TS clock that wrapped).
        if (stamp != -1 && lastStamp != -1 && period > 0)
        {
            const double beyond = std::floor((double(stamp) - double(lastStamp)) / period + 0.5);
            if (beyond > 1 && beyond < 1e6)
                gap = static_cast<int>(beyond) - 1;
        }
        if (stamp != -1)
            lastStamp = stamp;
        return gap;
    }

    // "150-192, 201", the first runs only when there are many.
    std::string notDecodedText() const
    {
        static const size_t MaxRuns = 8;
        std::string text;
        for (size_t k = 0; k < notDecoded.size() && k < MaxRuns; k++)
        {
            const std::pair<int, int>& run = notDecoded[k];
            text += (k ? ", " : "") + std::to_string(run.first);
            if (run.second > run.first)
                text += "-" + std::to_string(run.second);
        }
        if (notDecoded.size() > MaxRuns)
            text += ", ...";
        return text;
    }
};

template <typename Path>
class PanoramaLocalDiskTaskImpl : public PanoramaLocalDiskTask
{
public:
    typedef typename Path::FrameSet FrameSet;
    typedef typename Path::Item Item;

    static const int FrameSetQueueCapacity = 4;
    static const int FrameQueueCapacity = 16;
    // How long after the press a cancelled run's encoder is drained at most, once its file holds a
    // picture.
    static constexpr std::chrono::milliseconds CancelDrainLimit{1000};
    // At most this many frames of one video are skipped for one set (places its reference lost).
    static const int MaxSkippedFrames = 16;

    PanoramaLocalDiskTaskImpl() { clear(); }
    // Destroyed while it runs, the task stops its threads as a cancel does before joining them.
    ~PanoramaLocalDiskTaskImpl() override
    {
        cancel();
        clear();
    }
    PanoramaLocalDiskTaskImpl(const PanoramaLocalDiskTaskImpl&) = delete;
    PanoramaLocalDiskTaskImpl& operator=(const PanoramaLocalDiskTaskImpl&) = delete;

    bool init(const std::vector<std::string>& srcVideoFiles, std::vector<int> offsets, int audioIndex,
              const std::string& paramFile, const std::string& projectFile, const std::string& logoFile,
              int logoHFov, int blendType, const std::string& url, int width, int height, int videoBitRate,
              const std::string& encoderName, const std::string& preset, int frameCount) override;
    bool start() override;
    void waitForCompletion() override;
    int getProgress() const override { return progress.load(); }
    void cancel() override;
    void getLastSyncErrorMessage(std::string& message) const override { message = syncErrorMessage; }
    bool hasAsyncErrorMessage() const override
    {
        std::lock_guard<std::mutex> lock(asyncMutex);
        return hasAsyncError;
    }
    void getLastAsyncErrorMessage(std::string& message) override
    {
        std::lock_guard<std::mutex> lock(asyncMutex);
        if (!hasAsyncError)
        {
            message.clear();
            return;
        }
        message = asyncErrorMessage;
        hasAsyncError = false;
    }
    void getRunWarningMessage(std::string& message) const override
    {
        std::lock_guard<std::mutex> lock(asyncMutex);
        message = runWarningMessage;
    }

protected:
    Path path;

private:
    void clear();
    void decode();
    void proc();
    void encode();

    static std::string operation(const char* name) { return std::string(Path::ImplName) + "::" + name; }
    bool hasAudio() const { return audioIndex >= 0 && audioIndex < numVideos; }
    // The user text of a code, with what the user should know beside it on a line of its own.
    static std::string userText(int code, const std::string& detail)
    {
        return detail.empty() ? getTaskMessage(code) : getTaskMessage(code) + "\n" + detail;
    }
    bool initFailed(const char* func, const char* message, int code, const std::string& detail = std::string())
    {
        printTaskMessage("Error in %s, %s\n", func, message);
        syncErrorMessage = userText(code, detail);
        return false;
    }
    void setAsyncErrorMessage(int code, const std::string& detail = std::string())
    {
        std::lock_guard<std::mutex> lock(asyncMutex);
        hasAsyncError = true;
        asyncErrorMessage = userText(code, detail);
    }
    // A failure that ends the run: the text for the user, and every thread stops.
    void failRun(int code)
    {
        setAsyncErrorMessage(code);
        cancelFlag = true;
    }
    // Adds a line to what the user is told when the run ends.
    void addRunWarning(const std::string& text)
    {
        if (text.empty())
            return;
        std::lock_guard<std::mutex> lock(asyncMutex);
        runWarningMessage += (runWarningMessage.empty() ? "" : "\n") + text;
    }
    void joinThreads();
    // Frees the run's frames and empties and reopens the queues.
    void releaseRunBuffers();

    int numVideos = 0;
    int audioIndex = -1;
    cv::Size srcSize, dstSize;
    std::vector<avp::AudioVideoReader3> readers;
    avp::AudioVideoWriter3 writer;
    bool networkOutput = false;
    int decodeCount = 0, procCount = 0, encodeCount = 0;
    std::atomic<int> progress{0};
    // Frame sets to render: a known count, or -1 when a video does not count its frames.
    int validFrameCount = 0;
    // With an unknown count, the requested bound (0: until a video ends).
    int frameLimit = 0;
    // What the progress counts against.
    int progressFrameCount = 0;
    double frameRate = 0;
    int audioSampleRate = 0; // of the sound's camera
    // The panoramas' places on the output's time line (the proc thread's).
    OutputFrameClock frameClock;
    std::vector<std::string> videoFiles;
    // Each video's first frame, and whether its frames go to the frame sets by their indexes. A
    // video whose stamps give no frame grid goes by its stamps (each place shows its frame stamped
    // last at or before the place's time, its start frame a place at the first video's rate
    // placeRate, counted from its first frame's stamp), or, where its stamps are not known, by
    // count (its k-th frame to the k-th set).
    std::vector<int> startFrames;
    std::vector<char> matchByIndex;
    std::vector<char> matchByTime;
    std::vector<long long int> firstStamps; // microseconds
    double placeRate = 0;
    // The time of a place of the range (from 0) on the clock of a video placed by its stamps.
    long long int placeTime(int video, long long int place) const
    {
        const double time = double(firstStamps[video]) + (double(startFrames[video]) + double(place)) *
                                                             1000000.0 / (placeRate > 0 ? placeRate : 1.0);
        return std::llround(std::max(-0x1p62, std::min(0x1p62, time)));
    }
    // The index of the frame such a video shows at a place of the range.
    int frameAtPlace(int video, long long int place) const
    {
        return readers[video].getVideoFrameAtPlace(startFrames[video] + place, placeRate);
    }
    // The video whose frames' indexes set each frame set's place on the time line: the sound's
    // camera, else the first camera, or when that one has no grid the first that has; -1 none.
    int placeVideo = -1;
    std::unique_ptr<std::thread> decodeThread, procThread, encodeThread;
    FrameMemoryPool audioPool;
    BoundedBlockingQueue<FrameSet> procQueue;
    BoundedBlockingQueue<Item> encodeQueue;
    std::string syncErrorMessage;
    mutable std::mutex asyncMutex;
    std::string asyncErrorMessage;
    bool hasAsyncError = false;
    // Set by the decode thread as it ends (frames that could not be decoded) and by the encode
    // thread (an output it could not remove), under asyncMutex.
    std::string runWarningMessage;
    // A range asked for beyond the frames some video holds (a file cut after it was imported):
    // the frames asked for, the video that ends first and its first frame missing; -1 for none.
    int requestedFrameCount = 0;
    int shortVideo = -1;
    int shortVideoEnd = 0;
    bool initSuccess = false;
    bool idle = true;
    std::atomic<bool> cancelFlag{false};
    // When cancel was first called (the steady clock's ticks; 0 before).
    std::atomic<long long int> cancelledAt{0};
};

template <typename Path> void PanoramaLocalDiskTaskImpl<Path>::joinThreads()
{
    for (std::unique_ptr<std::thread>* thread : {&decodeThread, &procThread, &encodeThread})
    {
        if (*thread && (*thread)->joinable())
            (*thread)->join();
        thread->reset();
    }
}

template <typename Path> void PanoramaLocalDiskTaskImpl<Path>::releaseRunBuffers()
{
    audioPool.clear();
    path.releaseBuffers();
    procQueue.clear();
    encodeQueue.clear();
}

template <typename Path> void PanoramaLocalDiskTaskImpl<Path>::clear()
{
    joinThreads();
    releaseRunBuffers();
    numVideos = 0;
    audioIndex = -1;
    srcSize = cv::Size();
    dstSize = cv::Size();
    for (avp::AudioVideoReader3& reader : readers)
        reader.close();
    readers.clear();
    path.clearRender();
    // An output opened by an init whose run never started holds nothing to play.
    writer.removeIfEmpty();
    writer.close();
    networkOutput = false;
    cancelFlag = false;
    cancelledAt = 0;
    progress = 0;
    validFrameCount = 0;
    frameLimit = 0;
    progressFrameCount = 0;
    frameRate = 0;
    audioSampleRate = 0;
    frameClock.reset(0);
    videoFiles.clear();
    startFrames.clear();
    matchByIndex.clear();
    matchByTime.clear();
    firstStamps.clear();
    placeRate = 0;
    placeVideo = -1;
    decodeCount = procCount = encodeCount = 0;
    syncErrorMessage.clear();
    {
        std::lock_guard<std::mutex> lock(asyncMutex);
        hasAsyncError = false;
        asyncErrorMessage.clear();
        runWarningMessage.clear();
    }
    requestedFrameCount = 0;
    shortVideo = -1;
    shortVideoEnd = 0;
    initSuccess = false;
    idle = true;
}

template <typename Path>
bool PanoramaLocalDiskTaskImpl<Path>::init(const std::vector<std::string>& srcVideoFiles, std::vector<int> offsets,
                                           int audioIndex_, const std::string& paramFile,
                                           const std::string& projectFile, const std::string& logoFile,
                                           int logoHFov, int blendType, const std::string& url, int width,
                                           int height, int videoBitRate, const std::string& encoderName,
                                           const std::string& preset, int frameCount)
{
    (void)projectFile;
    const std::string name = operation("init");
    const char* func = name.c_str();
    clear();

    if (srcVideoFiles.empty() || srcVideoFiles.size() != offsets.size())
        return initFailed(func, "size of srcVideoFiles and size of offsets empty or unmatch.",
                          TaskMessageParametersCheckFailed);
    numVideos = static_cast<int>(srcVideoFiles.size());
    dstSize = cv::Size(width, height);

    std::string detail;
    if (!prepareSrcVideos(srcVideoFiles, Path::SourcePixelType, offsets, audioIndex_, readers, audioIndex, srcSize,
                          validFrameCount, &detail))
        return initFailed(func, "could not open video file(s)", TaskMessageOpenVideosFailed, detail);
    videoFiles = srcVideoFiles;
    // Unevenly stamped footage reads at the standard rate its stamps fit: the output takes it.
    // The panoramas are placed on the grid of the frames of the sound's camera (of the first
    // camera without sound), so the sound stays in step; counted from its start frame, so that a
    // first panorama made without a frame of that place (the camera lost it) takes it.
    frameRate = avp::nearestStandardFrameRate(readers[0].getVideoFps());
    placeRate = readers[0].getVideoFps();
    startFrames = offsets;
    matchByIndex.assign(numVideos, 0);
    matchByTime.assign(numVideos, 0);
    firstStamps.assign(numVideos, 0);
    for (int i = 0; i < numVideos; i++)
    {
        long long int origin = 0, last = 0;
        matchByIndex[i] = readers[i].getVideoFrameGrid(origin) ? 1 : 0;
        matchByTime[i] = !matchByIndex[i] && readers[i].getVideoStampRange(firstStamps[i], last) ? 1 : 0;
    }
    // A clock video placed by its stamps puts the panoramas on its places, one after the other,
    // from the time of the range's first place on its clock.
    const int clockVideo = hasAudio() ? audioIndex : 0;
    long long int gridOrigin = 0;
    if (matchByTime[clockVideo] && frameRate > 0)
        frameClock.reset(frameRate, placeTime(clockVideo, 0));
    else if (readers[clockVideo].getVideoFrameGrid(gridOrigin) && frameRate > 0)
        frameClock.reset(frameRate, gridOrigin + std::llround(offsets[clockVideo] * 1000000.0 / frameRate));
    else
        frameClock.reset(frameRate);
    placeVideo = hasAudio() ? audioIndex : 0;
    if (!matchByIndex[placeVideo])
    {
        const auto withGrid = std::find(matchByIndex.begin(), matchByIndex.end(), 1);
        placeVideo = withGrid == matchByIndex.end() ? -1 : static_cast<int>(withGrid - matchByIndex.begin());
    }

    if (validFrameCount > 0)
    {
        if (frameCount > 0 && frameCount < validFrameCount)
            validFrameCount = frameCount;
        if (frameCount > validFrameCount)
        {
            // The run renders what the videos hold and says, when it ends, which one ends first.
            requestedFrameCount = frameCount;
            for (int i = 0; i < numVideos; i++)
            {
                const int end = readers[i].getVideoPlaceCount(placeRate);
                if (end > 0 && (shortVideo < 0 || end - offsets[i] < shortVideoEnd - offsets[shortVideo]))
                {
                    shortVideo = i;
                    shortVideoEnd = end;
                }
            }
        }
        progressFrameCount = validFrameCount;
    }
    else
    {
        // Some containers (Matroska) do not count their frames: the run reads until a video ends,
        // or up to the requested count, and the progress counts against the durations.
        frameLimit = frameCount > 0 ? frameCount : 0;
        int estimate = 0;
        for (int i = 0; i < numVideos; i++)
        {
            const int available = readers[i].getVideoNumFramesEstimate() - offsets[i];
            if (available > 0 && (estimate == 0 || available < estimate))
                estimate = available;
        }
        progressFrameCount = estimate;
        if (frameLimit > 0 && (estimate <= 0 || frameLimit < estimate))
            progressFrameCount = frameLimit;
    }

    if (!path.initSourcePool(srcSize))
        return initFailed(func, "could not init memory pool for source video frames", TaskMessageInitStitchingFailed);
    if (hasAudio())
    {
        const avp::AudioVideoReader3& reader = readers[audioIndex];
        audioSampleRate = reader.getAudioSampleRate();
        // Some sources tell no frame size before the first frame (PCM in .mov): the reader
        // re-creates frames of other sizes, so any size will do to start with.
        const int numSamples = reader.getAudioNumSamples() > 0 ? reader.getAudioNumSamples() : 1024;
        if (!audioPool.initAudio(reader.getAudioSampleType(), reader.getAudioNumChannels(),
                                 reader.getAudioChannelLayout(), numSamples))
            return initFailed(func, "could not init memory pool for audio frames", TaskMessageInitStitchingFailed);
    }

    // The encoder the user's choice opens: its input format is the output pool's.
    const std::string encoder = getTaskEncoderName(encoderName);
    const char* const outputPoolFailed = "could not init memory pool for dst video frames";
    if (Path::OutputPoolBeforeRender && !path.initOutputPool(encoder, dstSize))
        return initFailed(func, outputPoolFailed, TaskMessageInitStitchingFailed);
    if (!path.prepareRender(paramFile, blendType, srcSize, dstSize))
        return initFailed(func, "render prepare failed", TaskMessageInitStitchingFailed);
    if (path.numImages() != numVideos)
        return initFailed(func, "num images in render not equal to num videos", TaskMessageInitStitchingFailed);
    if (!Path::OutputPoolBeforeRender && !path.initOutputPool(encoder, dstSize))
        return initFailed(func, outputPoolFailed, TaskMessageInitStitchingFailed);
    if (!logoFile.empty() && logoHFov > 0 && !path.initLogo(logoFile, logoHFov, width, height))
        return initFailed(func, "init logo filter failed", TaskMessageInitStitchingFailed);

    if (isNotAFileOutput(url))
        return initFailed(func, "output is neither a regular file nor a new path", TaskMessageCreateOutputFailed,
                          formatTaskDetail(TaskDetailOutputNotAFile, url.c_str()));

    const std::vector<avp::Option> options = {{"preset", preset}, {"bf", "0"}};
    const int pixelType = path.writerPixelType(encoder);
    avp::initFFmpeg();
    bool opened = false;
    if (hasAudio())
    {
        const avp::AudioVideoReader3& reader = readers[audioIndex];
        opened = writer.open(url, "", true, true, "aac", reader.getAudioSampleType(), reader.getAudioChannelLayout(),
                             reader.getAudioSampleRate(), 128000, true, encoder, pixelType, width, height, frameRate,
                             videoBitRate, options);
    }
    else
    {
        opened = writer.open(url, "", false, false, "", -1, 0, 0, 0, true, encoder, pixelType, width, height,
                             frameRate, videoBitRate, options);
    }
    if (!opened)
    {
        // The writers take whole and 1001-based rates only: the user is told whose rate it is.
        std::string detail;
        if (!avp::isWritableFrameRate(frameRate))
            detail = formatTaskDetail(TaskDetailFrameRateNotWritable, 1, videoFiles[0].c_str(),
                                      frameRateText(frameRate).c_str());
        return initFailed(func, "video writer open failed", TaskMessageCreateOutputFailed, detail);
    }
    networkOutput = isNetworkOutput(url);

    procQueue.setCapacity(FrameSetQueueCapacity);
    procQueue.clear();
    encodeQueue.setCapacity(FrameQueueCapacity);
    encodeQueue.clear();
    progress = 0;
    initSuccess = true;
    idle = false;
    return true;
}

template <typename Path> bool PanoramaLocalDiskTaskImpl<Path>::start()
{
    if (!initSuccess)
    {
        printTaskMessage("Error in %s, init not success, could not start\n", operation("start").c_str());
        return false;
    }
    if (idle || decodeThread)
        return false;
    decodeThread.reset(new std::thread(&PanoramaLocalDiskTaskImpl::decode, this));
    procThread.reset(new std::thread(&PanoramaLocalDiskTaskImpl::proc, this));
    encodeThread.reset(new std::thread(&PanoramaLocalDiskTaskImpl::encode, this));
    return true;
}

template <typename Path> void PanoramaLocalDiskTaskImpl<Path>::cancel()
{
    // The first press counts: the encoder's drain is bounded from it.
    long long int none = 0;
    cancelledAt.compare_exchange_strong(none, std::chrono::steady_clock::now().time_since_epoch().count());
    cancelFlag = true;
    // A file is written on to its end (its index) after a cancel; a network output may block
    // indefinitely, so its blocking calls give up at once.
    if (networkOutput)
        writer.interrupt();
}

template <typename Path> void PanoramaLocalDiskTaskImpl<Path>::decode()
{
    const std::string name = operation("decode");
    const char* func = name.c_str();
    printTaskMessage("Thread %s [%8x] started\n", func, threadTag());
    decodeCount = 0;
    const int limit = validFrameCount > 0 ? validFrameCount : frameLimit;
    bool inputEnded = false;
    bool stoppedEarly = false;
    int endedVideo = -1; // the video whose read ended the input
    std::vector<VideoReadTrack> tracks(numVideos);
    try
    {
        avp::AudioVideoFrame noAudio;
        // Each set holds the frames of one place of the time line (each video's start frame
        // apart), every place of the range one set, one after the other. A video paired by index
        // that lost the place's frame, or could not decode it, shows its previous one again while
        // the frame read waits for its own place; the place video too, so that no place is
        // skipped. A video without a grid is paired by the index of its frame stamped last at or
        // before the place's time (frames that come faster than the places passed over, slower
        // ones held, as a lost frame's place is); where its stamps are not known it gives its k-th
        // frame to the k-th set, and its frame before once more for each frame it could not
        // decode, so that it stays in step.
        const int sound = hasAudio() ? audioIndex : -1;
        // The sound's camera is read first, its sound going to the encoder as it comes; then the
        // place video, then the others. A sound camera placed by its stamps needs the place: the
        // place video comes before it.
        std::vector<int> order;
        const bool placeFirst = sound >= 0 && matchByTime[sound] && placeVideo >= 0;
        if (placeFirst)
            order.push_back(placeVideo);
        if (sound >= 0)
            order.push_back(sound);
        if (placeVideo >= 0 && placeVideo != sound && !placeFirst)
            order.push_back(placeVideo);
        for (int i = 0; i < numVideos; i++)
        {
            if (i != sound && i != placeVideo)
                order.push_back(i);
            tracks[i].lastIndex = (matchByTime[i] ? frameAtPlace(i, 0) : startFrames[i]) - 1;
            tracks[i].failuresSeen = readers[i].getVideoDecodeFailures();
        }

        std::vector<double> periods(numVideos, 0.0); // microseconds
        for (int i = 0; i < numVideos; i++)
            periods[i] = readers[i].getVideoFps() > 0 ? 1000000.0 / readers[i].getVideoFps() : 0;
        FrameSet previous, held = path.newFrameSet(numVideos);
        std::vector<char> isHeld(numVideos, 0);
        // Sets still to be given the frame before of a video without a grid.
        std::vector<int> repeats(numVideos, 0);
        bool havePrevious = false;
        // The sound camera's last known stamp in the sets made, and the sets made after it; the
        // stamp of its last frame read, which may wait for a later place.
        long long int lastSoundStamp = -1;
        int setsAfterSoundStamp = 0;
        long long int lastReadSoundStamp = -1;
        int lastPlace = -1;
        int placesToFill = 0; // places of the place video still to be made from its frame before
        enum ReadResult
        {
            FrameRead,
            InputEnded,
            Stopped
        };
        // Video i's next frame into its slot: the frame held back for a later place, else the
        // next one decoded. notDecoded: the frames right before it that could not be decoded.
        auto readNext = [&](FrameSet& frames, int i, int& notDecoded) {
            notDecoded = 0;
            if (isHeld[i])
            {
                Path::shareFrame(held, frames, i);
                isHeld[i] = 0;
                return FrameRead;
            }
            for (;;)
            {
                int mediaType = -1;
                if (i == sound)
                {
                    avp::AudioVideoFrame audioFrame;
                    audioPool.get(audioFrame);
                    if (!path.readVideo(readers[i], audioFrame, frames, i, mediaType))
                        return InputEnded;
                    if (mediaType == avp::MediaAudio)
                    {
                        if (!encodeQueue.push(Path::audioItem(audioFrame)))
                            return Stopped;
                        continue;
                    }
                }
                else if (!path.readVideo(readers[i], noAudio, frames, i, mediaType))
                {
                    return InputEnded;
                }
                if (mediaType != avp::MediaVideo)
                    return InputEnded;
                const long long int stamp = path.timeStampOf(frames, i);
                if (i == sound && stamp != -1)
                    lastReadSoundStamp = stamp;
                const int gap =
                    matchByIndex[i] || matchByTime[i] ? -1 : tracks[i].stampGap(stamp, periods[i]);
                notDecoded = tracks[i].note(path.frameIndexOf(frames, i), readers[i].getVideoDecodeFailures(), gap);
                return FrameRead;
            }
        };
        while (true)
        {
            FrameSet frames = path.newFrameSet(numVideos);
            // Without a place video (no camera on a grid) the sets are the places one by one.
            int place = placeVideo < 0 ? lastPlace + 1 : -1;
            const bool filling = placesToFill > 0;
            if (filling)
            {
                // Unstamped, the panorama takes the next place of the output's time line.
                Path::shareFrame(previous, frames, placeVideo);
                Path::forgetTimeStamp(frames, placeVideo);
                place = lastPlace + 1;
                placesToFill--;
            }
            ReadResult result = FrameRead;
            // Video i's frame read waits in `held` for a later set; its frame before (the frame
            // read itself before the range's first) stands in.
            auto holdBack = [&](int i) {
                Path::shareFrame(frames, held, i);
                isHeld[i] = 1;
                if (havePrevious)
                    Path::shareFrame(previous, frames, i);
            };
            for (int i : order)
            {
                if (i == placeVideo && filling)
                    continue;
                if (repeats[i] > 0)
                {
                    Path::shareFrame(previous, frames, i);
                    Path::forgetTimeStamp(frames, i);
                    repeats[i]--;
                    continue;
                }
                int notDecoded = 0;
                result = readNext(frames, i, notDecoded);
                if (result != FrameRead)
                {
                    endedVideo = i;
                    break;
                }
                if (i == placeVideo)
                {
                    const int index = path.frameIndexOf(frames, i);
                    place = index >= 0 ? index - startFrames[i] : -1;
                    const int missing = place >= 0 ? place - lastPlace - 1 : 0;
                    if (missing > 0)
                    {
                        // Places lost or not decoded: the frame read waits for its own place, after
                        // the places before it, each made unstamped (the output's next place).
                        holdBack(i);
                        Path::forgetTimeStamp(frames, i);
                        place = lastPlace + 1;
                        placesToFill = missing - 1;
                    }
                    continue;
                }
                if (!matchByIndex[i] && !matchByTime[i])
                {
                    if (notDecoded > 0)
                    {
                        holdBack(i);
                        if (havePrevious)
                            Path::forgetTimeStamp(frames, i);
                        repeats[i] = notDecoded - 1;
                    }
                    continue;
                }
                if (place < 0)
                    continue;
                const int target = matchByTime[i] ? frameAtPlace(i, place) : place + startFrames[i];
                for (int skipped = 0; result == FrameRead && path.frameIndexOf(frames, i) >= 0 &&
                                      path.frameIndexOf(frames, i) < target && skipped < MaxSkippedFrames;
                     skipped++)
                    result = readNext(frames, i, notDecoded);
                if (result != FrameRead)
                {
                    endedVideo = i;
                    break;
                }
                if (havePrevious && path.frameIndexOf(frames, i) > target)
                    holdBack(i);
                // The output's clock places the panorama by the place itself (the next one), not by
                // the stamp of the frame shown there.
                if (matchByTime[i] && i == (sound >= 0 ? sound : 0))
                    Path::forgetTimeStamp(frames, i);
            }
            if (result == Stopped)
            {
                stoppedEarly = true;
                break;
            }
            if (result == InputEnded)
            {
                inputEnded = true;
                break;
            }
            if (cancelFlag)
            {
                stoppedEarly = true;
                break;
            }
            previous = frames;
            havePrevious = true;
            if (place >= 0)
                lastPlace = place;
            if (sound >= 0 && matchByTime[sound] && place >= 0)
            {
                lastSoundStamp = placeTime(sound, place);
                setsAfterSoundStamp = 0;
            }
            else if (sound >= 0)
            {
                const long long int stamp = path.timeStampOf(frames, sound);
                setsAfterSoundStamp = stamp == -1 ? setsAfterSoundStamp + 1 : 0;
                lastSoundStamp = stamp == -1 ? lastSoundStamp : stamp;
            }
            if (!procQueue.push(frames))
            {
                stoppedEarly = true;
                break;
            }
            decodeCount++;
            if (limit > 0 && decodeCount >= limit)
                break;
        }

        // A container may place the sound of the last sets after their pictures (MPEG-TS carries
        // it in bursts some tenths of a second late): it is read on, past the pictures, until it
        // passes the last set's end, by a period more since a panorama's place may lie up to half
        // a period from its frame's stamp. The encode thread writes of it what the picture covers.
        // A sound track that ends before that point is read for no further than a container
        // places sound behind its pictures, rather than through the rest of a long file. Where the
        // camera lost the places of every set made, each showed a frame unstamped; the frame read
        // after them, held for its own later place, lies past the last set's end.
        if (sound >= 0 && havePrevious && !stoppedEarly && !cancelFlag && endedVideo != sound)
        {
            long long int readUntil = -1;
            if (lastSoundStamp != -1)
                readUntil = lastSoundStamp + std::llround((setsAfterSoundStamp + 2) * periods[sound]);
            else if (lastReadSoundStamp != -1)
                readUntil = lastReadSoundStamp + std::llround(2 * periods[sound]);
            const long long int noBound = std::numeric_limits<long long int>::max();
            const long long int pictureBound = readUntil == -1 || readUntil > noBound - SoundBehindPictureAtMost
                                                   ? noBound
                                                   : readUntil + SoundBehindPictureAtMost;
            while (!cancelFlag)
            {
                avp::AudioVideoFrame audioFrame;
                audioPool.get(audioFrame);
                if (!readers[sound].readAudio(audioFrame, pictureBound) ||
                    (readUntil != -1 && audioFrame.timeStamp != -1 && audioFrame.timeStamp >= readUntil) ||
                    !encodeQueue.push(Path::audioItem(audioFrame)))
                    break;
            }
        }
    }
    catch (const std::exception& e)
    {
        printTaskMessage("Error in %s, exception caught: %s\n", func, e.what());
        inputEnded = true;
    }

    // A video that ends well before the count its container gave (a file cut, or damaged at its
    // end) fails the run, after what was read has been written; container counts may run a
    // little long (edit lists), so a shortfall within a second is not one.
    if (inputEnded && !cancelFlag && validFrameCount > 0)
    {
        const int tolerance = static_cast<int>(std::lround(frameRate > 0 ? frameRate : 1));
        if (decodeCount < validFrameCount - tolerance)
        {
            const int video = endedVideo >= 0 ? endedVideo : 0;
            const int next = tracks[video].lastIndex + 1;
            const char* file = videoFiles[video].c_str();
            printTaskMessage("Error in %s, videos ended after %d of %d frames, video at index %d (%s) has no frame "
                             "from its frame %d on\n",
                             func, decodeCount, validFrameCount, video, file, next);
            setAsyncErrorMessage(TaskMessageStitchFailed, formatTaskDetail(TaskDetailVideoEnded, video + 1, file,
                                                                           next, decodeCount, validFrameCount));
        }
    }

    std::string warning;
    if (shortVideo >= 0 && !cancelFlag && requestedFrameCount > decodeCount)
    {
        const char* file = videoFiles[shortVideo].c_str();
        printTaskMessage("Warning in %s, %d of the %d frames asked for were rendered, video at index %d (%s) has no "
                         "frame from its frame %d on\n",
                         func, decodeCount, requestedFrameCount, shortVideo, file, shortVideoEnd);
        warning = formatTaskDetail(TaskDetailVideoEnded, shortVideo + 1, file, shortVideoEnd, decodeCount,
                                   requestedFrameCount);
    }
    for (int i = 0; i < numVideos; i++)
    {
        const VideoReadTrack& track = tracks[i];
        if (!track.notDecoded.empty())
        {
            const std::string frames = track.notDecodedText();
            printTaskMessage("Warning in %s, frames %s of video at index %d (%s) could not be decoded, the video's "
                             "frame before each took their places\n",
                             func, frames.c_str(), i, videoFiles[i].c_str());
            warning += (warning.empty() ? "" : "\n") +
                       formatTaskDetail(TaskDetailFramesNotDecoded, i + 1, videoFiles[i].c_str(), frames.c_str());
        }
        // A video paired by count whose refused packets left no gap to find their frames by:
        // its later frames came that many sets early.
        if (!matchByIndex[i] && !matchByTime[i] && track.refusedUnplaced > 0)
        {
            printTaskMessage("Warning in %s, %d frames of video at index %d (%s) before its frame %d could not be "
                             "decoded, its frames from there on moved as many places earlier\n",
                             func, track.refusedUnplaced, i, videoFiles[i].c_str(), track.unplacedBefore);
            warning += (warning.empty() ? "" : "\n") +
                       formatTaskDetail(TaskDetailFramesMoved, i + 1, videoFiles[i].c_str(), track.refusedUnplaced,
                                        track.unplacedBefore);
        }
    }
    addRunWarning(warning);

    if (!stoppedEarly && !cancelFlag)
        waitUntilDrained(procQueue, cancelFlag);
    procQueue.close();
    for (avp::AudioVideoReader3& reader : readers)
        reader.close();
    printTaskMessage("In %s, total decode %d\n", func, decodeCount);
    printTaskMessage("Thread %s [%8x] end\n", func, threadTag());
}

template <typename Path> void PanoramaLocalDiskTaskImpl<Path>::proc()
{
    const std::string name = operation("proc");
    const char* func = name.c_str();
    printTaskMessage("Thread %s [%8x] started\n", func, threadTag());
    procCount = 0;
    QueueFill fill;
    bool stoppedEarly = false;
    try
    {
        typename Path::ProcBuffers buffers;
        FrameSet frames;
        fill.sample(procQueue.size());
        bool got = procQueue.pop(frames);
        while (got)
        {
            if (cancelFlag)
            {
                stoppedEarly = true;
                break;
            }
            Item panorama;
            const ProcResult result = path.process(buffers, frames, panorama);
            if (result == ProcResult::RenderFailed)
            {
                printTaskMessage("Error in %s, render failed\n", func);
                failRun(TaskMessageStitchFailed);
                stoppedEarly = true;
                break;
            }
            if (result == ProcResult::LogoFailed)
            {
                printTaskMessage("Error in %s, %s\n", func, Path::AddLogoFailed);
                setAsyncErrorMessage(TaskMessageStitchFailed);
                // The frames made so far are still written.
                procQueue.close();
                break;
            }
            if (result == ProcResult::NoOutputFrame)
            {
                // Nothing could hold the frame, so it cannot be written: a write failure.
                printTaskMessage("Error in %s, could not get a frame for the encoder\n", func);
                failRun(TaskMessageWriteFailed);
                stoppedEarly = true;
                break;
            }
            Path::frameOf(panorama).timeStamp =
                frameClock.place(path.timeStampOf(frames, hasAudio() ? audioIndex : 0));
            frames = FrameSet();
            if (!encodeQueue.push(panorama))
            {
                stoppedEarly = true;
                break;
            }
            procCount++;
            fill.sample(procQueue.size());
            got = procQueue.pop(frames);
        }
    }
    catch (const std::exception& e)
    {
        // Also a failure of the GPU's logo blend, conversion or download.
        printTaskMessage("Error in %s, exception caught: %s\n", func, e.what());
        failRun(TaskMessageStitchFailed);
        stoppedEarly = true;
    }

    // Stopping early, the thread closes its input so that the decode thread stops too.
    if (stoppedEarly)
        procQueue.close();
    else
        waitUntilDrained(encodeQueue, cancelFlag);
    encodeQueue.close();
    printTaskMessage("In %s, total proc %d\n", func, procCount);
    printTaskMessage("Info in %s, mean fill of the frame set queue %.2f of %d\n", func, fill.mean(),
                     FrameSetQueueCapacity);
    printTaskMessage("Thread %s [%8x] end\n", func, threadTag());
}

template <typename Path> void PanoramaLocalDiskTaskImpl<Path>::encode()
{
    const std::string name = operation("encode");
    const char* func = name.c_str();
    printTaskMessage("Thread %s [%8x] started\n", func, threadTag());
    encodeCount = 0;
    const int step = getProgressStep(progressFrameCount);
    printTaskMessage("In %s, validFrameCount = %d, step = %d\n", func, validFrameCount, step);
    QueueFill fill;

    // Sound goes to the writer only once the picture covers it: a frame of sound is written when
    // it ends within the last panorama handed over, so a file's sound is no longer than its
    // picture, whether the run ends or stops early. Before the first panorama all sound waits: that
    // panorama sets the origin of the output's time line, and the writer skips what lies before it.
    std::deque<Item> heldAudio;
    long long int pictureEnd = std::numeric_limits<long long int>::min(); // microseconds
    const double framePeriod = frameRate > 0 ? 1000000 / frameRate : 0;
    bool failed = false;

    auto write = [&](const Item& item) {
        if (writer.write(Path::frameOf(item)))
            return true;
        printTaskMessage("Error in %s, write frame failed\n", func);
        failRun(TaskMessageWriteFailed);
        failed = true;
        return false;
    };
    // Writes the held sound the picture covers.
    auto writeHeldAudio = [&]() {
        while (!heldAudio.empty())
        {
            const avp::AudioVideoFrame& sound = Path::frameOf(heldAudio.front());
            const long long int length =
                audioSampleRate > 0 ? std::llround(sound.numSamples * 1000000.0 / audioSampleRate) : 0;
            if (sound.timeStamp != -1 && sound.timeStamp + length > pictureEnd)
                break;
            if (!write(heldAudio.front()))
                return false;
            heldAudio.pop_front();
        }
        return true;
    };

    try
    {
        Item item;
        fill.sample(encodeQueue.size());
        bool got = encodeQueue.pop(item);
        while (got && !cancelFlag)
        {
            const avp::AudioVideoFrame& frame = Path::frameOf(item);
            if (frame.mediaType == avp::MediaAudio)
            {
                heldAudio.push_back(item);
            }
            else
            {
                if (!write(item))
                    break;
                pictureEnd = frame.timeStamp + std::llround(framePeriod);
                encodeCount++;
                if (encodeCount % step == 0)
                    progress = getRunningProgress(encodeCount, progressFrameCount);
            }
            if (pictureEnd != std::numeric_limits<long long int>::min() && !writeHeldAudio())
                break;
            fill.sample(encodeQueue.size());
            got = encodeQueue.pop(item);
        }
    }
    catch (const std::exception& e)
    {
        printTaskMessage("Error in %s, exception caught: %s\n", func, e.what());
        failRun(TaskMessageWriteFailed);
        failed = true;
    }

    // Stopping early (cancel or a failure), the thread closes its input so that both producers
    // stop too; the frames in the queues are dropped. On cancel the encoder still encodes the
    // panoramas handed to it before the press (x264 holds tens in its look-ahead: dropped, an
    // early cancel left a file of sound without a picture), for about a second at most once the
    // file holds a picture: at 3840x1920 that look-ahead took seconds, during which the file was
    // not yet playable. After a failed write nothing more is
    // written, and a live stream, which keeps nothing to play back, is closed at once. A file
    // that no panorama reached (a cancel or a failure before the first) would play nowhere: it
    // is removed rather than left under the chosen name.
    heldAudio.clear();
    if (cancelFlag || failed)
        encodeQueue.close();
    std::string notRemoved;
    if (writer.removeIfEmpty(&notRemoved))
        printTaskMessage("Info in %s, no panorama was written, no file is left\n", func);
    else if (!notRemoved.empty())
    {
        printTaskMessage("Warning in %s, no panorama was written, the output %s could not be removed\n", func,
                         notRemoved.c_str());
        addRunWarning(formatTaskDetail(TaskDetailOutputNotRemoved, notRemoved.c_str()));
    }
    else if (failed || (cancelFlag && networkOutput))
        writer.closeWithoutDrain();
    else if (cancelFlag)
    {
        // About a second of encoding after the press, whatever the frame in hand took.
        const long long int pressed = cancelledAt.load();
        const auto sincePress = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch() - std::chrono::steady_clock::duration(pressed));
        if (!writer.closeDrainingAtMost(pressed ? std::max(CancelDrainLimit - sincePress, std::chrono::milliseconds(0))
                                                : CancelDrainLimit))
            printTaskMessage("Info in %s, the encoder was drained for its time after the cancel, the frames it "
                             "still held are not in the file\n",
                             func);
    }
    else
        writer.close();
    progress = 100;
    printTaskMessage("In %s, total encode %d\n", func, encodeCount);
    printTaskMessage("Info in %s, mean fill of the frame queue %.2f of %d\n", func, fill.mean(), FrameQueueCapacity);
    printTaskMessage("Thread %s [%8x] end\n", func, threadTag());
}

template <typename Path> void PanoramaLocalDiskTaskImpl<Path>::waitForCompletion()
{
    joinThreads();
    releaseRunBuffers();
    if (!idle)
        printTaskMessage("Info in %s, write video finish\n", operation("waitForCompletion").c_str());
    idle = true;
}
