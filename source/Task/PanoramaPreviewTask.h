#pragma once

// The preview task: stitches single panorama frames of the source videos on demand, in the
// calling thread (a seek or read decodes the videos side by side, one thread per video, and
// returns when all are done). During playback (a stitch right after a stitch) it reads and
// reprojects the next frames on threads of its own between the calls; any other operation
// first waits for that (one frame's work). It keeps one reader per video, the reprojection maps
// and coverage masks of the parameter file (shared with renderers of the same records and size)
// and one multiband blender, and the user's custom seam masks per video and frame range.
//
// Every operation reports failure by its result and a line on the task-layer message channel
// ("Error in CPUPanoramaPreviewTask::Impl::<operation>, ..."); no exception leaves it.
//
// The images, reprojections and panorama handed out share their pixels with the task: the
// task's next read, reprojection or blend overwrites them. Callers that keep one longer copy it.

#include "CustomMask.h"

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

class PanoramaPreviewTask
{
public:
    virtual ~PanoramaPreviewTask() {}
    // Opens the videos (equal frame size and rate), loads the camera records of the parameter file
    // and prepares the maps and the blender for a width x height panorama. Starts from scratch:
    // custom masks and frames of an earlier init are dropped.
    virtual bool init(const std::vector<std::string>& srcVideoFiles, const std::string& paramFile, int width,
                      int height) = 0;
    // Reloads the camera records; readers, frames and custom masks stay. A failure leaves the task
    // initialised.
    virtual bool reset(const std::string& paramFile) = 0;
    // Positions every video at the frame shown at its time stamp (microseconds from the stream's
    // first frame).
    virtual bool seek(const std::vector<long long int>& timeStamps) = 0;
    // Reads frameIncrement frames of every video (1 outside 1..10) and blends the last ones;
    // timeStamps: frame index times the frame period.
    virtual bool stitch(std::vector<cv::Mat>& srcImages, std::vector<long long int>& timeStamps,
                        cv::Mat& dstImage, int frameIncrement = 1) = 0;
};

class CPUPanoramaPreviewTask : public PanoramaPreviewTask
{
public:
    CPUPanoramaPreviewTask();
    ~CPUPanoramaPreviewTask() override;
    CPUPanoramaPreviewTask(const CPUPanoramaPreviewTask&) = delete;
    CPUPanoramaPreviewTask& operator=(const CPUPanoramaPreviewTask&) = delete;

    bool init(const std::vector<std::string>& srcVideoFiles, const std::string& paramFile, int width,
              int height) override;
    bool reset(const std::string& paramFile) override;
    // Drops the videos, frames, maps and custom masks of the last init: the task is as new.
    void close();
    bool seek(const std::vector<long long int>& timeStamps) override;
    bool stitch(std::vector<cv::Mat>& srcImages, std::vector<long long int>& timeStamps, cv::Mat& dstImage,
                int frameIncrement = 1) override;

    // Positions every video at a frame index (one per video), the videos side by side; the videos
    // that could be moved stay moved when another one fails.
    bool seek(const std::vector<int>& indexes);
    // As the time-stamp form, handing out the frame indexes.
    bool stitch(std::vector<cv::Mat>& srcImages, std::vector<int>& indexes, cv::Mat& dstImage,
                int frameIncrement = 1);
    // Reprojects and blends the last frames again, with the maps of the last reset. Reads nothing.
    bool restitch(std::vector<cv::Mat>& srcImages, std::vector<int>& indexes, cv::Mat& dstImage);

    // The first video, with its frame, that the last seek or read of every video (stitch,
    // readNextAndReprojectForAll) could not reach: a video that ends before it (cut, damaged or
    // shorter). False when that call reached every video's frame.
    bool getUnreachedFrame(int& videoIndex, int& frameIndex) const;

    // Number of videos of the last successful init; 0 before.
    int getNumVideos() const;

    // Coverage masks, one per video (CV_8UC1, 255 where the camera sees the panorama pixel).
    bool getMasks(std::vector<cv::Mat>& masks) const;
    // The blender's non-intersecting seam masks, one per video.
    bool getUniqueMasks(std::vector<cv::Mat>& masks) const;

    // The reprojections of the last frames read, and their indexes.
    bool getCurrReprojectForAll(std::vector<cv::Mat>& images, std::vector<int>& indexes) const;
    // Reads the next frame of every video and reprojects it; nothing is blended.
    bool readNextAndReprojectForAll(std::vector<cv::Mat>& images, std::vector<int>& indexes);
    // Steps one video one frame forward or back and reprojects it alone; timeStamp is the frame's
    // time stamp in microseconds. Both need a stitch or readNextAndReprojectForAll first.
    bool readNextAndReprojectForOne(int videoIndex, cv::Mat& image, long long int& timeStamp);
    bool readPrevAndReprojectForOne(int videoIndex, cv::Mat& image, long long int& timeStamp);

    // Custom masks; frame numbers are per-video frame indexes.
    void eraseAllMasksForOne(int videoIndex);
    // Per video, its custom mask at its index, else its seam mask.
    bool getCustomMasksIfHaveOrUniqueMasksForAll(const std::vector<int>& indexes,
                                                 std::vector<cv::Mat>& masks) const;
    bool getAllCustomMasksForOne(int videoIndex, std::vector<int>& begins, std::vector<int>& ends,
                                 std::vector<cv::Mat>& masks) const;
    // Adds a CV_8UC1 mask of the panorama size for the frames [begin, end) of one video.
    bool setCustomMaskForOne(int videoIndex, int begin, int end, const cv::Mat& mask);

    struct Impl;

private:
    std::unique_ptr<Impl> ptrImpl;
};
