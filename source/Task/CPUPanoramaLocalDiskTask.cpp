#include "CPUPanoramaLocalDiskTask.h"

#include "AudioVideoReader.h"
#include "AudioVideoWriter.h"
#include "CPUPanoramaRender.h"
#include "FrameMemoryPool.h"
#include "LogoFilter.h"
#include "PanoramaTaskUtil.h"
#include "TaskMessage.h"
#include "TaskMessageTable.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

namespace
{

typedef std::vector<avp::AudioVideoFrame> FrameSet;

// A CV_8UC3 view of a BGR24 frame's pixels; empty for a frame without pixels.
cv::Mat viewOf(const avp::AudioVideoFrame& frame)
{
    if (!frame.data[0])
        return cv::Mat();
    return cv::Mat(frame.height, frame.width, CV_8UC3, frame.data[0], frame.steps[0]);
}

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

const int FrameSetQueueCapacity = 4;
const int FrameQueueCapacity = 16;

} // namespace

struct CPUPanoramaLocalDiskTask::Impl
{
    Impl() { clear(); }
    ~Impl() { clear(); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    bool init(const std::vector<std::string>& srcVideoFiles, const std::vector<int>& offsets, int audioIndex,
              const std::string& paramFile, const std::string& logoFile, int logoHFov, int blendType,
              const std::string& url, int width, int height, int videoBitRate, const std::string& encoderName,
              const std::string& preset, int frameCount);
    bool start();
    void waitForCompletion();
    void cancel();
    void clear();

    void decode();
    void proc();
    void encode();

    bool hasAudio() const { return audioIndex >= 0 && audioIndex < numVideos; }
    void setSyncErrorMessage(int code) { syncErrorMessage = getTaskMessage(code); }
    void setAsyncErrorMessage(int code)
    {
        std::lock_guard<std::mutex> lock(asyncMutex);
        hasAsyncError = true;
        asyncErrorMessage = getTaskMessage(code);
    }
    // A failure that ends the run: the text for the user, and every thread stops.
    void failRun(int code)
    {
        setAsyncErrorMessage(code);
        cancelFlag = true;
    }
    void joinThreads();
    // Frees the run's frames and empties and reopens the queues.
    void releaseRunBuffers();

    int numVideos = 0;
    int audioIndex = -1;
    cv::Size srcSize, dstSize;
    std::vector<avp::AudioVideoReader3> readers;
    CPUPanoramaRender render;
    std::unique_ptr<LogoFilter> logoFilter;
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
    std::unique_ptr<std::thread> decodeThread, procThread, encodeThread;
    FrameMemoryPool audioPool, srcPool, dstPool;
    BoundedBlockingQueue<FrameSet> procQueue;
    BoundedBlockingQueue<avp::AudioVideoFrame> encodeQueue;
    std::string syncErrorMessage;
    mutable std::mutex asyncMutex;
    std::string asyncErrorMessage;
    bool hasAsyncError = false;
    bool initSuccess = false;
    bool idle = true;
    std::atomic<bool> cancelFlag{false};
};

void CPUPanoramaLocalDiskTask::Impl::joinThreads()
{
    for (std::unique_ptr<std::thread>* thread : {&decodeThread, &procThread, &encodeThread})
    {
        if (*thread && (*thread)->joinable())
            (*thread)->join();
        thread->reset();
    }
}

void CPUPanoramaLocalDiskTask::Impl::releaseRunBuffers()
{
    audioPool.clear();
    srcPool.clear();
    dstPool.clear();
    procQueue.clear();
    encodeQueue.clear();
    logoFilter.reset();
}

void CPUPanoramaLocalDiskTask::Impl::clear()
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
    render.clear();
    writer.close();
    networkOutput = false;
    cancelFlag = false;
    progress = 0;
    validFrameCount = 0;
    frameLimit = 0;
    progressFrameCount = 0;
    frameRate = 0;
    decodeCount = procCount = encodeCount = 0;
    syncErrorMessage.clear();
    {
        std::lock_guard<std::mutex> lock(asyncMutex);
        hasAsyncError = false;
        asyncErrorMessage.clear();
    }
    initSuccess = false;
    idle = true;
}

bool CPUPanoramaLocalDiskTask::Impl::init(const std::vector<std::string>& srcVideoFiles,
                                          const std::vector<int>& offsets, int audioIndex_,
                                          const std::string& paramFile, const std::string& logoFile,
                                          int logoHFov, int blendType, const std::string& url, int width,
                                          int height, int videoBitRate, const std::string& encoderName,
                                          const std::string& preset, int frameCount)
{
    const char* func = "CPUPanoramaLocalDiskTask::Impl::init";
    clear();

    if (srcVideoFiles.empty() || srcVideoFiles.size() != offsets.size())
    {
        printTaskMessage("Error in %s, size of srcVideoFiles and size of offsets empty or unmatch.\n", func);
        setSyncErrorMessage(TaskMessageParametersCheckFailed);
        return false;
    }
    numVideos = static_cast<int>(srcVideoFiles.size());
    dstSize = cv::Size(width, height);

    if (!prepareSrcVideos(srcVideoFiles, avp::PixelTypeBGR24, offsets, audioIndex_, readers, audioIndex, srcSize,
                          validFrameCount))
    {
        printTaskMessage("Error in %s, could not open video file(s)\n", func);
        setSyncErrorMessage(TaskMessageOpenVideosFailed);
        return false;
    }
    frameRate = readers[0].getVideoFps();

    if (validFrameCount > 0)
    {
        if (frameCount > 0 && frameCount < validFrameCount)
            validFrameCount = frameCount;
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

    if (!srcPool.initVideo(srcSize.width, srcSize.height))
    {
        printTaskMessage("Error in %s, could not init memory pool for source video frames\n", func);
        setSyncErrorMessage(TaskMessageInitStitchingFailed);
        return false;
    }
    if (hasAudio())
    {
        const avp::AudioVideoReader3& reader = readers[audioIndex];
        // Some sources tell no frame size before the first frame (PCM in .mov): the reader
        // re-creates frames of other sizes, so any size will do to start with.
        const int numSamples = reader.getAudioNumSamples() > 0 ? reader.getAudioNumSamples() : 1024;
        if (!audioPool.initAudio(reader.getAudioSampleType(), reader.getAudioNumChannels(),
                                 reader.getAudioChannelLayout(), numSamples))
        {
            printTaskMessage("Error in %s, could not init memory pool for audio frames\n", func);
            setSyncErrorMessage(TaskMessageInitStitchingFailed);
            return false;
        }
    }
    if (!dstPool.initVideo(width, height))
    {
        printTaskMessage("Error in %s, could not init memory pool for dst video frames\n", func);
        setSyncErrorMessage(TaskMessageInitStitchingFailed);
        return false;
    }
    if (!render.prepare(paramFile, blendType, srcSize, dstSize))
    {
        printTaskMessage("Error in %s, render prepare failed\n", func);
        setSyncErrorMessage(TaskMessageInitStitchingFailed);
        return false;
    }
    if (render.getNumImages() != numVideos)
    {
        printTaskMessage("Error in %s, num images in render not equal to num videos\n", func);
        setSyncErrorMessage(TaskMessageInitStitchingFailed);
        return false;
    }
    if (!logoFile.empty() && logoHFov > 0)
    {
        logoFilter.reset(new LogoFilter);
        if (!logoFilter->init(logoFile, logoHFov, width, height))
        {
            printTaskMessage("Error in %s, init logo filter failed\n", func);
            setSyncErrorMessage(TaskMessageInitStitchingFailed);
            logoFilter.reset();
            return false;
        }
    }

    const std::vector<avp::Option> options = {{"preset", preset}, {"bf", "0"}};
    const std::string encoder = getTaskEncoderName(encoderName);
    avp::initFFmpeg();
    bool opened = false;
    if (hasAudio())
    {
        const avp::AudioVideoReader3& reader = readers[audioIndex];
        opened = writer.open(url, "", true, true, "aac", reader.getAudioSampleType(), reader.getAudioChannelLayout(),
                             reader.getAudioSampleRate(), 128000, true, encoder, avp::PixelTypeBGR24, width,
                             height, frameRate, videoBitRate, options);
    }
    else
    {
        opened = writer.open(url, "", false, false, "", -1, 0, 0, 0, true, encoder, avp::PixelTypeBGR24, width,
                             height, frameRate, videoBitRate, options);
    }
    if (!opened)
    {
        printTaskMessage("Error in %s, video writer open failed\n", func);
        setSyncErrorMessage(TaskMessageCreateOutputFailed);
        return false;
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

bool CPUPanoramaLocalDiskTask::Impl::start()
{
    if (!initSuccess)
    {
        printTaskMessage("Error in %s, init not success, could not start\n", "CPUPanoramaLocalDiskTask::Impl::start");
        return false;
    }
    if (idle || decodeThread)
        return false;
    decodeThread.reset(new std::thread(&Impl::decode, this));
    procThread.reset(new std::thread(&Impl::proc, this));
    encodeThread.reset(new std::thread(&Impl::encode, this));
    return true;
}

void CPUPanoramaLocalDiskTask::Impl::cancel()
{
    cancelFlag = true;
    // A file is written on to its end (its index) after a cancel; a network output may block
    // indefinitely, so its blocking calls give up at once.
    if (networkOutput)
        writer.interrupt();
}

void CPUPanoramaLocalDiskTask::Impl::decode()
{
    const char* func = "CPUPanoramaLocalDiskTask::Impl::decode";
    printTaskMessage("Thread %s [%8x] started\n", func, threadTag());
    decodeCount = 0;
    const int limit = validFrameCount > 0 ? validFrameCount : frameLimit;
    bool inputEnded = false;
    bool stoppedEarly = false;
    try
    {
        avp::AudioVideoFrame noAudio;
        while (true)
        {
            FrameSet frames(numVideos);
            int mediaType = -1;
            if (hasAudio())
            {
                avp::AudioVideoFrame audioFrame;
                audioPool.get(audioFrame);
                srcPool.get(frames[audioIndex]);
                if (!readers[audioIndex].read(audioFrame, frames[audioIndex], mediaType))
                {
                    inputEnded = true;
                    break;
                }
                if (mediaType == avp::MediaAudio)
                {
                    if (!encodeQueue.push(audioFrame))
                    {
                        stoppedEarly = true;
                        break;
                    }
                    continue;
                }
            }
            for (int i = 0; i < numVideos && !inputEnded; i++)
            {
                if (i == audioIndex && hasAudio())
                    continue;
                srcPool.get(frames[i]);
                if (!readers[i].read(noAudio, frames[i], mediaType) || mediaType != avp::MediaVideo)
                    inputEnded = true;
            }
            if (inputEnded)
                break;
            if (cancelFlag)
            {
                stoppedEarly = true;
                break;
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
    }
    catch (const std::exception& e)
    {
        printTaskMessage("Error in %s, exception caught: %s\n", func, e.what());
        inputEnded = true;
    }

    // A video that ends well before the count its container gave (a file damaged or cut during
    // the run) fails the run, after what was read has been written; container counts may run a
    // little long (edit lists), so a shortfall within a second is not one.
    if (inputEnded && !cancelFlag && validFrameCount > 0)
    {
        const int tolerance = static_cast<int>(std::lround(frameRate > 0 ? frameRate : 1));
        if (decodeCount < validFrameCount - tolerance)
        {
            printTaskMessage("Error in %s, videos ended after %d of %d frames\n", func, decodeCount,
                             validFrameCount);
            setAsyncErrorMessage(TaskMessageStitchFailed);
        }
    }

    if (!stoppedEarly && !cancelFlag)
        waitUntilDrained(procQueue, cancelFlag);
    procQueue.close();
    for (avp::AudioVideoReader3& reader : readers)
        reader.close();
    printTaskMessage("In %s, total decode %d\n", func, decodeCount);
    printTaskMessage("Thread %s [%8x] end\n", func, threadTag());
}

void CPUPanoramaLocalDiskTask::Impl::proc()
{
    const char* func = "CPUPanoramaLocalDiskTask::Impl::proc";
    printTaskMessage("Thread %s [%8x] started\n", func, threadTag());
    procCount = 0;
    QueueFill fill;
    bool stoppedEarly = false;
    try
    {
        FrameSet frames;
        std::vector<cv::Mat> images(numVideos);
        fill.sample(procQueue.size());
        bool got = procQueue.pop(frames);
        while (got)
        {
            if (cancelFlag)
            {
                stoppedEarly = true;
                break;
            }
            for (int i = 0; i < numVideos; i++)
                images[i] = viewOf(frames[i]);
            avp::AudioVideoFrame panorama;
            dstPool.get(panorama);
            // Renders into the pooled frame's buffer; without one (allocation failed) the frame
            // stays empty and the writer refuses it.
            cv::Mat panoramaImage = viewOf(panorama);
            if (!render.render(images, panoramaImage))
            {
                printTaskMessage("Error in %s, render failed\n", func);
                failRun(TaskMessageStitchFailed);
                stoppedEarly = true;
                break;
            }
            if (logoFilter && !logoFilter->addLogo(panoramaImage))
            {
                printTaskMessage("Error in %s, add logo fail\n", func);
                setAsyncErrorMessage(TaskMessageStitchFailed);
                // The frames made so far are still written.
                procQueue.close();
                break;
            }
            panorama.timeStamp = frames[hasAudio() ? audioIndex : 0].timeStamp;
            frames.clear();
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

void CPUPanoramaLocalDiskTask::Impl::encode()
{
    const char* func = "CPUPanoramaLocalDiskTask::Impl::encode";
    printTaskMessage("Thread %s [%8x] started\n", func, threadTag());
    encodeCount = 0;
    const int step = getProgressStep(progressFrameCount);
    printTaskMessage("In %s, validFrameCount = %d, step = %d\n", func, validFrameCount, step);
    QueueFill fill;

    // Sound that arrives before the first panorama is held: the first panorama sets the origin of
    // the output's time line, and the writer then skips what lies before it.
    enum
    {
        NothingWritten,
        FirstPanoramaWritten,
        HeldSoundWritten
    } phase = NothingWritten;
    std::vector<avp::AudioVideoFrame> heldAudio;
    const bool audio = hasAudio();
    bool failed = false;

    auto write = [&](const avp::AudioVideoFrame& frame) {
        if (writer.write(frame))
            return true;
        printTaskMessage("Error in %s, write frame failed\n", func);
        failRun(TaskMessageWriteFailed);
        failed = true;
        return false;
    };

    try
    {
        avp::AudioVideoFrame frame;
        fill.sample(encodeQueue.size());
        bool got = encodeQueue.pop(frame);
        while (got && !cancelFlag)
        {
            if (audio)
            {
                if (frame.mediaType == avp::MediaAudio && phase == NothingWritten)
                {
                    heldAudio.push_back(frame);
                    fill.sample(encodeQueue.size());
                    got = encodeQueue.pop(frame);
                    continue;
                }
                if (frame.mediaType == avp::MediaAudio && phase == FirstPanoramaWritten)
                {
                    for (const avp::AudioVideoFrame& held : heldAudio)
                    {
                        if (!write(held))
                            break;
                    }
                    if (failed)
                        break;
                    heldAudio.clear();
                    phase = HeldSoundWritten;
                }
                if (frame.mediaType == avp::MediaVideo && phase == NothingWritten)
                    phase = FirstPanoramaWritten;
            }
            if (!write(frame))
                break;
            if (frame.mediaType == avp::MediaVideo)
            {
                encodeCount++;
                if (encodeCount % step == 0)
                    progress = getRunningProgress(encodeCount, progressFrameCount);
            }
            fill.sample(encodeQueue.size());
            got = encodeQueue.pop(frame);
        }
    }
    catch (const std::exception& e)
    {
        printTaskMessage("Error in %s, exception caught: %s\n", func, e.what());
        failRun(TaskMessageWriteFailed);
        failed = true;
    }

    // Stopping early (cancel or a failure), the thread closes its input so that both producers
    // stop too.
    if (cancelFlag || failed)
        encodeQueue.close();
    heldAudio.clear();
    writer.close();
    progress = 100;
    printTaskMessage("In %s, total encode %d\n", func, encodeCount);
    printTaskMessage("Info in %s, mean fill of the frame queue %.2f of %d\n", func, fill.mean(), FrameQueueCapacity);
    printTaskMessage("Thread %s [%8x] end\n", func, threadTag());
}

void CPUPanoramaLocalDiskTask::Impl::waitForCompletion()
{
    joinThreads();
    releaseRunBuffers();
    if (!idle)
        printTaskMessage("Info in %s, write video finish\n", "CPUPanoramaLocalDiskTask::Impl::waitForCompletion");
    idle = true;
}

CPUPanoramaLocalDiskTask::CPUPanoramaLocalDiskTask() : ptrImpl(new Impl) {}

CPUPanoramaLocalDiskTask::~CPUPanoramaLocalDiskTask() = default;

bool CPUPanoramaLocalDiskTask::init(const std::vector<std::string>& srcVideoFiles, std::vector<int> offsets,
                                    int audioIndex, const std::string& paramFile, const std::string& projectFile,
                                    const std::string& logoFile, int logoHFov, int blendType, const std::string& url,
                                    int width, int height, int videoBitRate, const std::string& encoderName,
                                    const std::string& preset, int frameCount)
{
    (void)projectFile;
    return ptrImpl->init(srcVideoFiles, offsets, audioIndex, paramFile, logoFile, logoHFov, blendType, url, width,
                         height, videoBitRate, encoderName, preset, frameCount);
}

bool CPUPanoramaLocalDiskTask::start()
{
    return ptrImpl->start();
}

void CPUPanoramaLocalDiskTask::waitForCompletion()
{
    ptrImpl->waitForCompletion();
}

int CPUPanoramaLocalDiskTask::getProgress() const
{
    return ptrImpl->progress.load();
}

void CPUPanoramaLocalDiskTask::cancel()
{
    ptrImpl->cancel();
}

void CPUPanoramaLocalDiskTask::getLastSyncErrorMessage(std::string& message) const
{
    message = ptrImpl->syncErrorMessage;
}

bool CPUPanoramaLocalDiskTask::hasAsyncErrorMessage() const
{
    std::lock_guard<std::mutex> lock(ptrImpl->asyncMutex);
    return ptrImpl->hasAsyncError;
}

void CPUPanoramaLocalDiskTask::getLastAsyncErrorMessage(std::string& message)
{
    std::lock_guard<std::mutex> lock(ptrImpl->asyncMutex);
    if (!ptrImpl->hasAsyncError)
    {
        message.clear();
        return;
    }
    message = ptrImpl->asyncErrorMessage;
    ptrImpl->hasAsyncError = false;
}
