#include "PanoramaPreviewTask.h"

#include "AudioVideoReader.h"
#include "MultiBandBlend.h"
#include "PanoramaTaskUtil.h"
#include "PhotoParamFile.h"
#include "RenderGeometry.h"
#include "TaskMessage.h"
#include "ZReproject.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <system_error>
#include <thread>

namespace
{

// Library errors (OpenCV, the map builder, allocation) end the operation with a message under its
// own name instead of reaching the caller.
template <typename Body> bool runGuarded(const char* func, Body body)
{
    try
    {
        return body();
    }
    catch (const std::exception& e)
    {
        printTaskMessage("Error in %s, exception caught: %s\n", func, e.what());
        return false;
    }
}

// The next frame of a reader opened for video only, converted straight into the frame's own
// block (made on the first read, reused by the next ones).
bool readVideoFrame(avp::AudioVideoReader3& reader, avp::AudioVideoFrame& frame)
{
    if (!frame.create(reader.getVideoPixelType(), reader.getVideoWidth(), reader.getVideoHeight()))
        return false;
    avp::AudioVideoFrame noSound;
    int mediaType = avp::MediaNone;
    return reader.read(noSound, frame, mediaType) && mediaType == avp::MediaVideo;
}

// A CV_8UC3 view of a BGR24 frame's pixels.
cv::Mat viewOf(const avp::AudioVideoFrame& frame)
{
    return cv::Mat(frame.height, frame.width, CV_8UC3, frame.data[0], frame.steps[0]);
}

// Runs body(i) for every video side by side, the caller's thread taking the first video and one
// thread each the others (decoding from a key frame costs each video the same, so a seek takes as
// long as one video's); true when every call returned true. An exception of a call is raised
// after all calls have ended.
template <typename Body> bool forEachVideo(int numVideos, const Body& body)
{
    std::vector<char> done(numVideos, 0);
    std::vector<std::exception_ptr> errors(numVideos);
    const auto run = [&](int i) {
        try
        {
            done[i] = body(i) ? 1 : 0;
        }
        catch (...)
        {
            errors[i] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    int next = 1;
    try
    {
        for (; next < numVideos; ++next)
            threads.emplace_back(run, next);
    }
    catch (const std::system_error&)
    {
        // No thread to be had: the videos left run on this thread.
    }
    run(0);
    for (int i = next; i < numVideos; ++i)
        run(i);
    for (std::thread& thread : threads)
        thread.join();
    for (const std::exception_ptr& error : errors)
        if (error)
            std::rethrow_exception(error);
    return std::all_of(done.begin(), done.end(), [](char ok) { return ok != 0; });
}

const char* const NotInitialisedForFunction = "Error in %s, init not success, could not run this function\n";

} // namespace

struct CPUPanoramaPreviewTask::Impl
{
    Impl() { clear(); }
    ~Impl() { clear(); }

    void clear()
    {
        settleReadAhead();
        dropReadAhead();
        continuing = false;
        numVideos = 0;
        framePeriod = 0;
        initSuccess = false;
        // The views go before the readers that own their pixels.
        images.clear();
        reprojImages.clear();
        frames.clear();
        for (avp::AudioVideoReader3& reader : readers)
            reader.close();
        readers.clear();
        geometry.reset();
        maps.clear();
        masks.clear();
        uniqueMasks.clear();
        blendMasks.clear();
        customMasks.clear();
        positions.clear();
        unreached.clear();
        byPlace.clear();
        byStamps.clear();
        sought.clear();
        past.clear();
        pastWaits.clear();
        spare.clear();
    }

    // Notes the first video that could not reach its frame in the last seek or read, and reports
    // it; true when every video reached its frame.
    bool noteUnreached(const char* func)
    {
        for (int i = 0; i < static_cast<int>(unreached.size()); i++)
        {
            if (unreached[i] == Reached)
                continue;
            printTaskMessage("Error in %s, video at index %d could not reach its frame %d\n", func, i, unreached[i]);
            return false;
        }
        return true;
    }

    // Loads the camera records and rebuilds maps, masks and blender (init and reset). The maps and
    // masks change only when every record could be mapped.
    bool prepareStitching(const std::string& paramFile, const char* func)
    {
        std::vector<PhotoParam> params;
        if (!loadPhotoParams(paramFile, params) || params.empty())
        {
            printTaskMessage("Error in %s, failed to load params\n", func);
            return false;
        }
        if (static_cast<int>(params.size()) < numVideos)
        {
            printTaskMessage("Error in %s, params.size() < numVideos\n", func);
            return false;
        }
        if (static_cast<int>(params.size()) > numVideos)
        {
            // The blender takes exactly one mask per image: the extra cameras are left out.
            printTaskMessage("Warning in %s, params.size() > numVideos\n", func);
            params.resize(numVideos);
        }

        // Shared with every renderer of the same records and size (read only).
        std::shared_ptr<const RenderGeometry> newGeometry = getMultibandGeometry(params, srcSize, dstSize, 16, 2);
        geometry = newGeometry;
        maps = geometry->maps;
        masks = geometry->masks;

        const bool prepared = blender.prepare(geometry->blendState);
        if (blender.isPrepared())
            uniqueMasks = blender.getUniqueMasks();
        else
            uniqueMasks.clear();
        if (!prepared)
        {
            printTaskMessage("Error in %s, blender prepare failed\n", func);
            return false;
        }
        return true;
    }

    bool init(const std::vector<std::string>& srcVideoFiles, const std::string& paramFile, int width,
              int height)
    {
        const char* func = "CPUPanoramaPreviewTask::Impl::init";
        clear();
        return runGuarded(func, [&]() {
            if (srcVideoFiles.empty())
            {
                printTaskMessage("Error in %s, size of srcVideoFiles empty\n", func);
                return false;
            }
            numVideos = static_cast<int>(srcVideoFiles.size());
            printTaskMessage("Info in %s, open videos and set to the correct frames\n", func);
            int audioOpenedIndex = -1;
            int validFrameCount = 0;
            if (!prepareSrcVideos(srcVideoFiles, avp::PixelTypeBGR24, std::vector<int>(), -1, readers,
                                  audioOpenedIndex, srcSize, validFrameCount))
            {
                printTaskMessage("Error in %s, could not open video file(s)\n", func);
                return false;
            }
            printTaskMessage("Info in %s, open videos done\n", func);
            printTaskMessage("Info in %s, prepare for reproject and blend\n", func);
            dstSize = cv::Size(width, height);

            if (!prepareStitching(paramFile, func))
                return false;
            customMasks.resize(numVideos);
            for (CustomMaskList& list : customMasks)
                list.reset(width, height);

            printTaskMessage("Info in %s, prepare finish\n", func);
            const double fps = readers[0].getVideoFps();
            framePeriod = fps > 0 ? 1e6 / fps : 0;
            positions.assign(numVideos, 0);
            unreached.assign(numVideos, Reached);
            byPlace.assign(numVideos, 0);
            byStamps.assign(numVideos, 0);
            rigFps = fps;
            for (int i = 0; i < numVideos; i++)
            {
                long long int origin = 0, last = 0;
                byPlace[i] = readers[i].getVideoFrameGrid(origin) ? 1 : 0;
                byStamps[i] = !byPlace[i] && readers[i].getVideoStampRange(origin, last) ? 1 : 0;
            }
            sought.assign(numVideos, 1);
            past.resize(numVideos);
            pastWaits.assign(numVideos, 0);
            spare.resize(numVideos);
            initSuccess = true;
            return true;
        });
    }

    bool reset(const std::string& paramFile)
    {
        const char* func = "CPUPanoramaPreviewTask::Impl::reset";
        if (!initSuccess)
        {
            printTaskMessage("Error in %s, init not success, could not reset\n", func);
            return false;
        }
        return runGuarded(func, [&]() { return prepareStitching(paramFile, func); });
    }

    bool seek(const std::vector<int>& indexes)
    {
        const char* func = "CPUPanoramaPreviewTask::Impl::seek";
        if (!initSuccess)
        {
            printTaskMessage("Error in %s, init not success, could not seek\n", func);
            return false;
        }
        if (static_cast<int>(indexes.size()) != numVideos)
        {
            printTaskMessage("Error in %s, indexes.size() = %d, require %d, unmatched, could not seek\n",
                             func, static_cast<int>(indexes.size()), numVideos);
            return false;
        }
        settleReadAhead();
        dropReadAhead();
        continuing = false;
        positions = indexes;
        unreached.assign(numVideos, Reached);
        sought.assign(numVideos, 1);
        pastWaits.assign(numVideos, 0);
        return runGuarded(func, [&]() {
            forEachVideo(numVideos, [&](int i) {
                if (readers[i].seekByIndex(frameAtPlace(i, indexes[i])))
                    return true;
                unreached[i] = indexes[i];
                return false;
            });
            return noteUnreached(func);
        });
    }

    bool seek(const std::vector<long long int>& timeStamps)
    {
        const double period = framePeriod != 0 ? framePeriod : 1.0;
        std::vector<int> indexes(timeStamps.size());
        for (size_t i = 0; i < timeStamps.size(); i++)
        {
            // Clamped before the conversion: a stamp far outside the video gives a far index, not
            // an undefined one.
            const double index = timeStamps[i] / period + 0.5;
            indexes[i] = index >= INT_MAX ? INT_MAX : index <= INT_MIN ? INT_MIN : static_cast<int>(index);
        }
        return seek(indexes);
    }

    // ---- Reading ahead during playback ----
    // After a stitch that continued from the one before (playback), the next frame of every video
    // is read and reprojected on a thread of its own while the caller shows the panorama; the
    // next stitch or read of all videos takes it instead of reading. Every other use of the
    // readers waits for it first (one frame's work). It fills the spare frames and reprojections,
    // never the ones last handed out, so those stay valid until the next read as before.

    void startReadAhead()
    {
        ahead.frames.resize(numVideos);
        ahead.reprojected.resize(numVideos);
        ahead.read.assign(numVideos, 0);
        ahead.error = nullptr;
        ahead.geometry = geometry;
        // A video whose frame read past its place waits for a later one reads nothing.
        ahead.waiting.assign(numVideos, 1);
        for (int i = 0; i < numVideos; i++)
            if (pastWaits[i])
                ahead.waiting[i] = 0;
        try
        {
            ahead.thread = std::thread([this]() {
                try
                {
                    forEachVideo(numVideos, [this](int i) {
                        if (!ahead.waiting[i])
                            return true;
                        if (!readVideoFrame(readers[i], ahead.frames[i]))
                            return false;
                        reprojectParallel(viewOf(ahead.frames[i]), ahead.reprojected[i], ahead.geometry->maps[i],
                                          ahead.geometry->coverage[i]);
                        ahead.read[i] = 1;
                        return true;
                    });
                }
                catch (...)
                {
                    ahead.error = std::current_exception();
                }
            });
        }
        catch (const std::system_error&)
        {
            // No thread to be had: the next stitch reads for itself.
            dropReadAhead();
        }
    }

    // Waits for the reading ahead to end; its frames stay waiting to be taken.
    void settleReadAhead()
    {
        if (ahead.thread.joinable())
            ahead.thread.join();
    }

    void dropReadAhead()
    {
        ahead.waiting.clear();
        ahead.error = nullptr;
        ahead.geometry.reset();
    }

    bool aheadWaitsFor(int videoIndex) const
    {
        return videoIndex < static_cast<int>(ahead.waiting.size()) && ahead.waiting[videoIndex];
    }

    // Video i's next frame into `into`: the frame read past its place that waits for a later one,
    // else the frame read ahead, else the next one read. fromAhead: read ahead, its reprojection
    // waiting in ahead.reprojected (valid when made with today's maps). False when the video had
    // no frame left.
    bool nextFrame(int i, avp::AudioVideoFrame& into, bool& fromAhead)
    {
        fromAhead = false;
        if (pastWaits[i])
        {
            pastWaits[i] = 0;
            std::swap(into, past[i]);
            return true;
        }
        if (aheadWaitsFor(i))
        {
            ahead.waiting[i] = 0;
            if (!ahead.read[i])
                return false;
            std::swap(into, ahead.frames[i]);
            fromAhead = true;
            return true;
        }
        return readVideoFrame(readers[i], into);
    }

    // Moves every video on by step places, the videos side by side (the first frame from the
    // reading ahead when it waits), keeps the frame of each in its slots and reprojects it. A
    // video on a frame grid shows the frame of its place due (its position advanced by step), or
    // its frame before where it lost that place: the frame read past the place waits for its own.
    // A video without a grid whose stamps are known shows its frame stamped last at or before the
    // place's time, alike; one whose stamps are not known gives its step-th next frame. A video
    // without frames left fails the read (the others stay advanced).
    bool readAndReprojectAll(int step, std::vector<int>& indexes, const char* func)
    {
        settleReadAhead();
        if (ahead.error)
        {
            const std::exception_ptr error = ahead.error;
            dropReadAhead();
            std::rethrow_exception(error);
        }
        frames.resize(numVideos);
        images.resize(numVideos);
        reprojImages.resize(numVideos);
        indexes.resize(numVideos);
        unreached.assign(numVideos, Reached);
        const bool read = forEachVideo(numVideos, [&](int i) {
            // A video placed by its stamps is due the frame it shows at its place.
            const bool placed = byPlace[i] || byStamps[i];
            const int due = frameAtPlace(i, positions[i] + step - 1);
            // The frame the video should give next: its position after a seek, else the one after
            // the last frame read.
            int next = sought[i] ? frameAtPlace(i, positions[i]) : frames[i].frameIndex + 1;
            auto unreachable = [&]() {
                printTaskMessage("Info in %s, read frame failed, perhaps went to the end of files\n", func);
                unreached[i] = next;
                return false;
            };
            bool reprojected = false;
            // Frames before the place due are passed over (a few beyond the step at most).
            const int reads = byStamps[i] ? std::max(step, due - next + 1) + MaxFramesBehind
                                          : step + (byPlace[i] ? MaxFramesBehind : 0);
            for (int k = 0; k < reads; k++)
            {
                bool fromAhead = false;
                if (!nextFrame(i, spare[i], fromAhead))
                    return unreachable();
                const int index = spare[i].frameIndex;
                next = index + 1;
                if (placed && index > due && !sought[i])
                {
                    // The video lost the place: its frame before stays, the one read waits.
                    std::swap(past[i], spare[i]);
                    pastWaits[i] = 1;
                    break;
                }
                std::swap(frames[i], spare[i]);
                sought[i] = 0;
                reprojected = fromAhead && ahead.geometry == geometry;
                if (reprojected)
                    std::swap(reprojImages[i], ahead.reprojected[i]);
                if (placed ? index < 0 || index >= due : k == step - 1)
                    break;
            }
            positions[i] = byPlace[i] ? due + 1 : byStamps[i] ? positions[i] + step : next;
            images[i] = viewOf(frames[i]);
            indexes[i] = frames[i].frameIndex;
            if (!reprojected)
                reprojectParallel(images[i], reprojImages[i], maps[i], geometry->coverage[i]);
            return true;
        });
        return noteUnreached(func) && read;
    }

    // Blends reprojImages with the custom masks of the current frames where a video has one.
    void blend()
    {
        blendMasks.resize(numVideos);
        bool anyCustom = false;
        for (int i = 0; i < numVideos; i++)
        {
            if (customMasks[i].get(frames[i].frameIndex, blendMasks[i]))
                anyCustom = true;
            else
                blendMasks[i] = i < static_cast<int>(uniqueMasks.size()) ? uniqueMasks[i] : cv::Mat();
        }
        if (anyCustom)
            blender.blend(reprojImages, blendMasks, panorama);
        else
            blender.blend(reprojImages, panorama);
    }

    bool stitch(std::vector<cv::Mat>& srcImages, std::vector<int>& indexes, cv::Mat& dstImage,
                int frameIncrement)
    {
        const char* func = "CPUPanoramaPreviewTask::Impl::stitch";
        if (!initSuccess)
        {
            printTaskMessage("Error in %s, init not success, could not stitch\n", func);
            return false;
        }
        const bool playing = continuing;
        continuing = false;
        return runGuarded(func, [&]() {
            const int step = frameIncrement >= 1 && frameIncrement <= 10 ? frameIncrement : 1;
            if (!readAndReprojectAll(step, indexes, func))
                return false;
            continuing = true;
            if (playing)
                startReadAhead();
            blend();
            srcImages = images;
            dstImage = panorama;
            return true;
        });
    }

    bool stitch(std::vector<cv::Mat>& srcImages, std::vector<long long int>& timeStamps, cv::Mat& dstImage,
                int frameIncrement)
    {
        std::vector<int> indexes;
        if (!stitch(srcImages, indexes, dstImage, frameIncrement))
            return false;
        timeStamps.resize(indexes.size());
        for (size_t i = 0; i < indexes.size(); i++)
            timeStamps[i] = static_cast<long long int>(indexes[i] * framePeriod);
        return true;
    }

    bool restitch(std::vector<cv::Mat>& srcImages, std::vector<int>& indexes, cv::Mat& dstImage)
    {
        const char* func = "CPUPanoramaPreviewTask::Impl::restitch";
        if (!initSuccess)
        {
            printTaskMessage("Error in %s, init not success, could not stitch\n", func);
            return false;
        }
        if (static_cast<int>(images.size()) != numVideos)
        {
            printTaskMessage("Error in %s, restitch can be called after stitch at least once\n", func);
            return false;
        }
        return runGuarded(func, [&]() {
            reprojectParallelForAll(images, reprojImages, maps, geometry->coverage);
            indexes.resize(numVideos);
            for (int i = 0; i < numVideos; i++)
                indexes[i] = frames[i].frameIndex;
            blend();
            srcImages = images;
            dstImage = panorama;
            return true;
        });
    }

    bool getMasks(std::vector<cv::Mat>& outMasks) const
    {
        if (!initSuccess)
        {
            printTaskMessage("Error in %s, init not success, could not get masks\n",
                             "CPUPanoramaPreviewTask::Impl::getMasks");
            return false;
        }
        outMasks = masks;
        return true;
    }

    bool getUniqueMasks(std::vector<cv::Mat>& outMasks) const
    {
        if (!initSuccess)
        {
            printTaskMessage("Error in %s, init not success, could not get unique masks\n",
                             "CPUPanoramaPreviewTask::Impl::getUniqueMasks");
            return false;
        }
        if (blender.isPrepared())
            outMasks = blender.getUniqueMasks();
        else
            outMasks.clear();
        return static_cast<int>(outMasks.size()) == numVideos;
    }

    // The slots that stitch or readNextAndReprojectForAll fill, checked for the operations that
    // work on them.
    bool checkStitchedBefore(const char* func) const
    {
        if (images.empty() || frames.empty() || reprojImages.empty())
        {
            printTaskMessage(
                "Error in %s, at least one of images, frames and reprojImages empty, stitch function "
                "had not been called. This function can run correctly only after stitch has been "
                "call once\n",
                func);
            return false;
        }
        if (static_cast<int>(reprojImages.size()) != numVideos)
        {
            printTaskMessage("Error in %s, reprojImages.size() != numVideos\n", func);
            return false;
        }
        return true;
    }

    bool getCurrReprojectForAll(std::vector<cv::Mat>& outImages, std::vector<int>& indexes) const
    {
        const char* func = "CPUPanoramaPreviewTask::Impl::getCurrReprojectForAll";
        if (!initSuccess)
        {
            printTaskMessage(NotInitialisedForFunction, func);
            return false;
        }
        if (!checkStitchedBefore(func))
            return false;
        outImages = reprojImages;
        indexes.resize(numVideos);
        for (int i = 0; i < numVideos; i++)
            indexes[i] = frames[i].frameIndex;
        return true;
    }

    bool readNextAndReprojectForAll(std::vector<cv::Mat>& outImages, std::vector<int>& indexes)
    {
        const char* func = "CPUPanoramaPreviewTask::Impl::readNextAndReprojectForAll";
        if (!initSuccess)
        {
            printTaskMessage(NotInitialisedForFunction, func);
            return false;
        }
        continuing = false;
        return runGuarded(func, [&]() {
            if (!readAndReprojectAll(1, indexes, func))
                return false;
            outImages = reprojImages;
            return true;
        });
    }

    // Renews the video's view and reprojects it alone.
    void reprojectOne(int videoIndex, cv::Mat& image, long long int& timeStamp)
    {
        images[videoIndex] = viewOf(frames[videoIndex]);
        reprojectParallel(images[videoIndex], reprojImages[videoIndex], maps[videoIndex],
                          geometry->coverage[videoIndex]);
        image = reprojImages[videoIndex];
        timeStamp = frames[videoIndex].timeStamp;
    }

    bool readNextAndReprojectForOne(int videoIndex, cv::Mat& image, long long int& timeStamp)
    {
        const char* func = "CPUPanoramaPreviewTask::Impl::readNextAndReprojectForOne";
        if (!checkVideoIndex(videoIndex, func) || !checkStitchedBefore(func))
            return false;
        settleReadAhead();
        continuing = false;
        return runGuarded(func, [&]() {
            bool fromAhead = false;
            if (!nextFrame(videoIndex, frames[videoIndex], fromAhead))
            {
                printTaskMessage(
                    "Error in %s, could not read frames from video source indexed %d, perhaps went to "
                    "the end\n",
                    func, videoIndex);
                return false;
            }
            positions[videoIndex] = frames[videoIndex].frameIndex + 1;
            sought[videoIndex] = 0;
            reprojectOne(videoIndex, image, timeStamp);
            return true;
        });
    }

    bool readPrevAndReprojectForOne(int videoIndex, cv::Mat& image, long long int& timeStamp)
    {
        const char* func = "CPUPanoramaPreviewTask::Impl::readPrevAndReprojectForOne";
        if (!checkVideoIndex(videoIndex, func) || !checkStitchedBefore(func))
            return false;
        settleReadAhead();
        continuing = false;
        // The seek back below drops what was read on.
        if (aheadWaitsFor(videoIndex))
            ahead.waiting[videoIndex] = 0;
        pastWaits[videoIndex] = 0;
        return runGuarded(func, [&]() {
            avp::AudioVideoReader3& reader = readers[videoIndex];
            const double fps = reader.getVideoFps();
            const long long int frameDuration = fps > 0 ? static_cast<long long int>(1e6 / fps + 0.5) : 0;
            if (!reader.seek(frames[videoIndex].timeStamp - frameDuration, avp::MediaVideo))
            {
                printTaskMessage("Error in %s, could not seek to the prev frame in video source indexed %d\n",
                                 func, videoIndex);
                return false;
            }
            if (!readVideoFrame(reader, frames[videoIndex]))
            {
                printTaskMessage("Error in %s, could not read frame in video source indexed %d\n", func,
                                 videoIndex);
                return false;
            }
            positions[videoIndex] = frames[videoIndex].frameIndex + 1;
            sought[videoIndex] = 0;
            reprojectOne(videoIndex, image, timeStamp);
            return true;
        });
    }

    // The checks of the operations on one video.
    bool checkVideoIndex(int videoIndex, const char* func) const
    {
        if (!initSuccess)
        {
            printTaskMessage(NotInitialisedForFunction, func);
            return false;
        }
        if (videoIndex < 0 || videoIndex >= numVideos)
        {
            printTaskMessage("Error in %s, index out of bound\n", func);
            return false;
        }
        return true;
    }

    void eraseAllMasksForOne(int videoIndex)
    {
        if (checkVideoIndex(videoIndex, "CPUPanoramaPreviewTask::Impl::eraseAllMasksForOne"))
            customMasks[videoIndex].clear();
    }

    bool getCustomMasksIfHaveOrUniqueMasksForAll(const std::vector<int>& indexes,
                                                 std::vector<cv::Mat>& outMasks) const
    {
        const char* func = "CPUPanoramaPreviewTask::Impl::getCustomMasksIfHaveOrUniqueMasksForAll";
        if (!initSuccess)
        {
            printTaskMessage(NotInitialisedForFunction, func);
            return false;
        }
        if (static_cast<int>(indexes.size()) != numVideos)
        {
            printTaskMessage("Error in %s, indexes.size() = %d, required = %d, unmatch\n", func,
                             static_cast<int>(indexes.size()), numVideos);
            return false;
        }
        outMasks.resize(numVideos);
        for (int i = 0; i < numVideos; i++)
        {
            if (!customMasks[i].get(indexes[i], outMasks[i]))
                outMasks[i] = i < static_cast<int>(uniqueMasks.size()) ? uniqueMasks[i] : cv::Mat();
        }
        return true;
    }

    bool getAllCustomMasksForOne(int videoIndex, std::vector<int>& begins, std::vector<int>& ends,
                                 std::vector<cv::Mat>& outMasks) const
    {
        begins.clear();
        ends.clear();
        outMasks.clear();
        if (!checkVideoIndex(videoIndex, "CPUPanoramaPreviewTask::Impl::getAllCustomMasksForOne"))
            return false;
        for (const CustomMask& entry : customMasks[videoIndex].entries())
        {
            begins.push_back(entry.begin);
            ends.push_back(entry.end);
            outMasks.push_back(entry.mask);
        }
        return true;
    }

    bool setCustomMaskForOne(int videoIndex, int begin, int end, const cv::Mat& mask)
    {
        const char* func = "CPUPanoramaPreviewTask::Impl::setCustomMaskForOne";
        if (!checkVideoIndex(videoIndex, func))
            return false;
        return runGuarded(func, [&]() { return customMasks[videoIndex].add(begin, end, mask); });
    }

    int numVideos;
    double framePeriod; // microseconds per frame of the first video; 0 until an init succeeds
    cv::Size srcSize, dstSize;
    std::vector<avp::AudioVideoReader3> readers;
    std::shared_ptr<const RenderGeometry> geometry;
    std::vector<cv::Mat> maps, masks, uniqueMasks;
    std::vector<cv::Mat> blendMasks;
    std::vector<CustomMaskList> customMasks;
    TilingMultibandBlendFastParallel blender;
    std::vector<cv::Mat> images, reprojImages;
    std::vector<avp::AudioVideoFrame> frames;
    cv::Mat panorama;
    bool initSuccess;
    bool continuing = false; // the last operation was a stitch: the next one plays on
    // Per video: the index of the place its next read is for (of the frame it gives, unless it
    // lost that place), and the frame the last seek or read of every video could not reach
    // (Reached when it did).
    static constexpr int Reached = INT_MIN;
    std::vector<int> positions, unreached;
    // Per video: whether its stamps lie on a frame grid (it is played by place), or fit none but
    // are known (it is played by its stamps: a place shows its frame stamped last at or before the
    // place's time at the first video's rate, rigFps; else by count); whether it was sought and
    // shows no frame of its new position yet; the frame it read past its place, and whether that
    // waits for its own place; a spare frame to read into.
    std::vector<char> byPlace, byStamps, sought;
    double rigFps = 0;
    // The frame index a video shows at a place: the place itself, but for a video played by its
    // stamps.
    int frameAtPlace(int i, int place) const
    {
        return byStamps[i] ? readers[i].getVideoFrameAtPlace(place, rigFps) : place;
    }
    std::vector<avp::AudioVideoFrame> past;
    std::vector<char> pastWaits;
    std::vector<avp::AudioVideoFrame> spare;
    // The frames a video on a grid passes over, beyond the step, to reach its place.
    static constexpr int MaxFramesBehind = 16;

    struct ReadAhead
    {
        std::thread thread;
        std::vector<avp::AudioVideoFrame> frames;
        std::vector<cv::Mat> reprojected;
        std::vector<char> read;    // per video: its frame was read and reprojected
        std::vector<char> waiting; // per video: read ahead and not yet taken or dropped
        std::exception_ptr error;
        std::shared_ptr<const RenderGeometry> geometry; // the maps it reprojected with
    } ahead;
};

CPUPanoramaPreviewTask::CPUPanoramaPreviewTask() : ptrImpl(new Impl) {}

CPUPanoramaPreviewTask::~CPUPanoramaPreviewTask() = default;

bool CPUPanoramaPreviewTask::init(const std::vector<std::string>& srcVideoFiles, const std::string& paramFile,
                                  int width, int height)
{
    return ptrImpl->init(srcVideoFiles, paramFile, width, height);
}

bool CPUPanoramaPreviewTask::reset(const std::string& paramFile)
{
    return ptrImpl->reset(paramFile);
}

void CPUPanoramaPreviewTask::close()
{
    ptrImpl->clear();
}

bool CPUPanoramaPreviewTask::getUnreachedFrame(int& videoIndex, int& frameIndex) const
{
    for (size_t i = 0; i < ptrImpl->unreached.size(); i++)
    {
        if (ptrImpl->unreached[i] != Impl::Reached)
        {
            videoIndex = static_cast<int>(i);
            frameIndex = ptrImpl->unreached[i];
            return true;
        }
    }
    videoIndex = -1;
    frameIndex = -1;
    return false;
}

bool CPUPanoramaPreviewTask::seek(const std::vector<long long int>& timeStamps)
{
    return ptrImpl->seek(timeStamps);
}

bool CPUPanoramaPreviewTask::stitch(std::vector<cv::Mat>& srcImages, std::vector<long long int>& timeStamps,
                                    cv::Mat& dstImage, int frameIncrement)
{
    return ptrImpl->stitch(srcImages, timeStamps, dstImage, frameIncrement);
}

bool CPUPanoramaPreviewTask::seek(const std::vector<int>& indexes)
{
    return ptrImpl->seek(indexes);
}

bool CPUPanoramaPreviewTask::stitch(std::vector<cv::Mat>& srcImages, std::vector<int>& indexes,
                                    cv::Mat& dstImage, int frameIncrement)
{
    return ptrImpl->stitch(srcImages, indexes, dstImage, frameIncrement);
}

bool CPUPanoramaPreviewTask::restitch(std::vector<cv::Mat>& srcImages, std::vector<int>& indexes,
                                      cv::Mat& dstImage)
{
    return ptrImpl->restitch(srcImages, indexes, dstImage);
}

int CPUPanoramaPreviewTask::getNumVideos() const
{
    return ptrImpl->initSuccess ? ptrImpl->numVideos : 0;
}

bool CPUPanoramaPreviewTask::getMasks(std::vector<cv::Mat>& masks) const
{
    return ptrImpl->getMasks(masks);
}

bool CPUPanoramaPreviewTask::getUniqueMasks(std::vector<cv::Mat>& masks) const
{
    return ptrImpl->getUniqueMasks(masks);
}

bool CPUPanoramaPreviewTask::getCurrReprojectForAll(std::vector<cv::Mat>& images,
                                                    std::vector<int>& indexes) const
{
    return ptrImpl->getCurrReprojectForAll(images, indexes);
}

bool CPUPanoramaPreviewTask::readNextAndReprojectForAll(std::vector<cv::Mat>& images,
                                                        std::vector<int>& indexes)
{
    return ptrImpl->readNextAndReprojectForAll(images, indexes);
}

bool CPUPanoramaPreviewTask::readNextAndReprojectForOne(int videoIndex, cv::Mat& image,
                                                        long long int& timeStamp)
{
    return ptrImpl->readNextAndReprojectForOne(videoIndex, image, timeStamp);
}

bool CPUPanoramaPreviewTask::readPrevAndReprojectForOne(int videoIndex, cv::Mat& image,
                                                        long long int& timeStamp)
{
    return ptrImpl->readPrevAndReprojectForOne(videoIndex, image, timeStamp);
}

void CPUPanoramaPreviewTask::eraseAllMasksForOne(int videoIndex)
{
    ptrImpl->eraseAllMasksForOne(videoIndex);
}

bool CPUPanoramaPreviewTask::getCustomMasksIfHaveOrUniqueMasksForAll(const std::vector<int>& indexes,
                                                                     std::vector<cv::Mat>& masks) const
{
    return ptrImpl->getCustomMasksIfHaveOrUniqueMasksForAll(indexes, masks);
}

bool CPUPanoramaPreviewTask::getAllCustomMasksForOne(int videoIndex, std::vector<int>& begins,
                                                     std::vector<int>& ends,
                                                     std::vector<cv::Mat>& masks) const
{
    return ptrImpl->getAllCustomMasksForOne(videoIndex, begins, ends, masks);
}

bool CPUPanoramaPreviewTask::setCustomMaskForOne(int videoIndex, int begin, int end, const cv::Mat& mask)
{
    return ptrImpl->setCustomMaskForOne(videoIndex, begin, end, mask);
}
