/*
 * Opens a set of source videos as one rig: the readers are opened and sought in parallel, then
 * checked one by one against the first video for size, rate and length. Control passes from worker
 * threads that each fill their own slot, through a join, to a placement pass that needs the first
 * video's rate, and last to the checks that set the outputs. A failed check closes the readers and
 * resets those outputs. Two independent helpers write a frame rate as short text, used in the rate
 * mismatch message, and blend an overlay with alpha into an image in place.
 */
#include "PanoramaTaskUtil.h"

#include "TaskMessage.h"
#include "TaskMessageTable.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>
#include <thread>

std::string frameRateText(double fps)
{
    std::ostringstream text;
    // The classic locale guarantees a point as decimal sign; with a comma from the global locale
    // the search below would find nothing and the zeros would stay.
    text.imbue(std::locale::classic());
    text << std::setprecision(3) << std::fixed << fps;
    std::string digits = text.str();
    // 30.000 reads as 30, 29.970 as 29.97.
    if (digits.find('.') != std::string::npos)
    {
        // Trimming stops at the point at the latest, so zeros of the whole part survive: 120.000
        // becomes "120." here and "120" after the next step.
        digits.erase(digits.find_last_not_of('0') + 1);
        if (digits.back() == '.')
            digits.pop_back();
    }
    return digits;
}

bool prepareSrcVideos(const std::vector<std::string>& srcVideoFiles, int pixelType,
                      const std::vector<int>& offsets, int audioIndex,
                      std::vector<avp::AudioVideoReader3>& readers, int& audioOpenedIndex, cv::Size& srcSize,
                      int& validFrameCount, std::string* failureDetail)
{
    static const char* operation = "prepareSrcVideos";
    if (failureDetail)
        failureDetail->clear();
    readers.clear();
    srcSize = cv::Size(0, 0);
    validFrameCount = 0;
    audioOpenedIndex = -1;

    const int numVideos = static_cast<int>(srcVideoFiles.size());
    if (numVideos == 0 || (!offsets.empty() && static_cast<int>(offsets.size()) != numVideos))
        return false;

    // Shared exit for failures after the readers exist. It leaves failureDetail alone, so a text
    // set just before the call still reaches the caller.
    auto fail = [&]() {
        for (avp::AudioVideoReader3& reader : readers)
            reader.close();
        readers.clear();
        audioOpenedIndex = -1;
        srcSize = cv::Size(0, 0);
        validFrameCount = 0;
        return false;
    };

    // Sized once before the threads start, since they hold references to elements that a later
    // resize could move.
    readers.resize(numVideos);
    if (audioIndex < 0 || audioIndex >= numVideos)
    {
        printTaskMessage("Info in %s, no audio will be opened\n", operation);
        audioOpenedIndex = -1;
    }

    // Every video opened (and sought to its offset) on a thread of its own: opening decodes, and
    // the videos do not depend on each other. The checks follow in video order, as one after the
    // other would have made them.
    std::vector<char> opened(numVideos, 0), withAudio(numVideos, 0), sought(numVideos, 0);
    {
        // The flags are char because neighbouring vector<bool> elements share a byte, and threads
        // writing them at once would race.
        std::vector<std::thread> openers;
        for (int i = 0; i < numVideos; i++)
        {
            // The index is captured by value because the loop changes it while the thread runs;
            // the rest is by reference and outlives the threads, which are joined in this block.
            openers.emplace_back([&, i] {
                avp::AudioVideoReader3& reader = readers[i];
                if (i == audioIndex)
                {
                    withAudio[i] = reader.open(srcVideoFiles[i], true, -1, true, pixelType);
                    // A video without a usable sound stream is still a source: read its pictures.
                    opened[i] = withAudio[i] || reader.open(srcVideoFiles[i], false, -1, true, pixelType);
                }
                else
                {
                    opened[i] = reader.open(srcVideoFiles[i], false, -1, true, pixelType);
                }
                // An offset beyond a known frame count is not sought here, so that the length
                // check below reports it. With an unknown count (0 or less) the seek itself is the
                // test.
                const int offset = offsets.empty() ? 0 : offsets[i];
                const int numFrames = opened[i] ? reader.getVideoNumFrames() : 0;
                long long int first = 0, last = 0;
                // A video placed by its stamps is sought once the first video's rate is known.
                if (opened[i] && !offsets.empty() && (numFrames <= 0 || offset < numFrames) &&
                    !reader.getVideoStampRange(first, last))
                    sought[i] = reader.seekByIndex(offset);
            });
        }
        for (std::thread& opener : openers)
            opener.join();
    }
    // A video whose stamps fit no grid is placed on the time line by its stamps: its offset, in
    // frames of the first video, is a time, and the seek lands on the frame shown then.
    const double rigFps = opened[0] ? readers[0].getVideoFps() : 0;
    std::vector<char> byStamps(numVideos, 0);
    for (int i = 0; i < numVideos; i++)
    {
        long long int first = 0, last = 0;
        byStamps[i] = opened[i] && readers[i].getVideoStampRange(first, last) ? 1 : 0;
        const int offset = offsets.empty() ? 0 : offsets[i];
        // Offset 60 with a first video at 30 fps means 2 seconds, which is converted to this
        // video's own frame index before seeking.
        if (byStamps[i] && !offsets.empty() && offset < readers[i].getVideoPlaceCount(rigFps))
            sought[i] = readers[i].seekByIndex(readers[i].getVideoFrameAtPlace(offset, rigFps));
    }

    double referenceFps = 0;
    for (int i = 0; i < numVideos; i++)
    {
        avp::AudioVideoReader3& reader = readers[i];
        // Stays -1 when only the pictures of the chosen video could be opened, which is not a
        // failure.
        if (i == audioIndex)
            audioOpenedIndex = withAudio[i] ? audioIndex : -1;
        if (!opened[i])
            return fail();

        const cv::Size size(reader.getVideoWidth(), reader.getVideoHeight());
        if (i == 0)
        {
            srcSize = size;
            referenceFps = reader.getVideoFps();
        }
        else
        {
            if (size != srcSize)
            {
                printTaskMessage("Error in %s, video size unmatch\n", operation);
                return fail();
            }
            const double fps = reader.getVideoFps();
            // The tolerance lets 29.97 run with 30 but rejects 25 against 30. Videos placed by
            // stamps are exempt, as their frames are found by time.
            if (!byStamps[i] && std::abs(fps - referenceFps) > 0.1)
            {
                const std::string rate = frameRateText(fps), reference = frameRateText(referenceFps);
                printTaskMessage("Error in %s, video fps not consistent, video at index %d (%s) runs at %s fps, "
                                 "video at index 0 (%s) at %s fps\n",
                                 operation, i, srcVideoFiles[i].c_str(), rate.c_str(), srcVideoFiles[0].c_str(),
                                 reference.c_str());
                // The detail text counts videos from 1, the channel message above from 0.
                if (failureDetail)
                    *failureDetail = formatTaskDetail(TaskDetailFrameRatesDiffer, i + 1, srcVideoFiles[i].c_str(),
                                                      rate.c_str(), 1, srcVideoFiles[0].c_str(), reference.c_str());
                return fail();
            }
        }

        const int offset = offsets.empty() ? 0 : offsets[i];
        // For a video placed by stamps the count is in frames of the first video, the same unit as
        // the offset subtracted from it.
        const int numFrames = byStamps[i] ? reader.getVideoPlaceCount(rigFps) : reader.getVideoNumFrames();
        if (numFrames > 0)
        {
            const int available = numFrames - offset;
            if (available <= 0)
            {
                printTaskMessage("Error in %s, video at index %d has only %d frames, should be "
                                 "saught to frame indexed %d, video not long enough\n",
                                 operation, i, numFrames, offset);
                return fail();
            }
            // Zero means no count yet, which is unambiguous because available is positive here.
            // Lengths 300 and 280 with offsets 10 and 0 give 290, then 280.
            if (validFrameCount == 0)
                validFrameCount = available;
            else if (validFrameCount > 0)
                validFrameCount = std::min(validFrameCount, available);
        }
        else
        {
            // One video of unknown length makes the common count unknown: neither branch above
            // replaces -1, whatever the later videos report.
            validFrameCount = -1;
        }

        // Without offsets nothing was sought and the readers stay where opening left them, so the
        // flag counts only when offsets were given.
        if (!offsets.empty() && !sought[i])
        {
            printTaskMessage("Error in %s, video at index %d cannot be saught to frame indexed %d\n",
                             operation, i, offset);
            return fail();
        }
    }
    return true;
}

void alphaBlend(cv::Mat& image, const cv::Mat& logo)
{
    // A mismatch throws cv::Exception before a pixel is changed.
    CV_Assert(image.data && (image.type() == CV_8UC3 || image.type() == CV_8UC4) && logo.data &&
              logo.type() == CV_8UC4 && image.size() == logo.size());

    const int channels = image.channels();
    for (int y = 0; y < image.rows; y++)
    {
        unsigned char* pixel = image.ptr<unsigned char>(y);
        const unsigned char* overlay = logo.ptr<unsigned char>(y);
        for (int x = 0; x < image.cols; x++, pixel += channels, overlay += 4)
        {
            const int alpha = overlay[3];
            if (alpha == 0)
                continue;
            // Adding 254 rounds the division up: 100 under 200 at alpha 128 gives 38554 / 255 =
            // 151. Alpha 255 yields exactly the overlay value, and the result cannot exceed 255. A
            // fourth channel of the image keeps its value.
            for (int c = 0; c < 3; c++)
                pixel[c] =
                    static_cast<unsigned char>((pixel[c] * (255 - alpha) + overlay[c] * alpha + 254) / 255);
        }
    }
}
