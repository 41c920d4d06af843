#pragma once

// Custom seam masks as polygons: the form project files keep them in. The preview task holds the
// same masks as rasters (CustomMask); the functions here convert between the two and move all
// custom masks of a preview task into and out of polygon form.
//
// Frame ranges: setCustomMasksFromContours uses the ranges as per-video frame indexes, while
// getContourMasks subtracts the offsets it is given from them. Which convention a project file
// holds is the caller's choice; with zero offsets a save after a load writes the same ranges.

#include "CustomMask.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

class CPUPanoramaPreviewTask;

// One video's mask over a frame range, as polygons drawn on a width x height image of the
// panorama.
struct ContourMask
{
    int video = -1; // 0-based index of the source video
    int width = 0;
    int height = 0;
    int begin = -1; // first frame
    int end = -1;   // end of the range, exclusive
    std::vector<std::vector<cv::Point>> polygons;
};

// Masks of different videos over one frame range.
typedef std::vector<ContourMask> ContourMaskGroup;

// Fills the polygons (scaled to the coverage mask's size when drawn at another size) and keeps
// what the video's coverage mask (CV_8UC1) also covers. False, with begin and end -1 and an empty
// mask, for a contour mask without a usable size or a coverage mask that is empty or not CV_8UC1.
bool contourMaskToMask(const ContourMask& contourMask, const cv::Mat& coverageMask, CustomMask& customMask);

// The outer contours of a CV_8UC1 mask, every point kept; pixels on the image border stay inside
// their polygons. Video and range come from the custom mask.
bool maskToContourMask(const CustomMask& customMask, ContourMask& contourMask);

// Reads the "Contours" element of a project file: one group per "Contour". A file without
// "Contours" gives no group. Any malformed value fails the whole read and leaves no group.
bool loadContourMasks(const std::string& path, std::vector<ContourMaskGroup>& groups);

// Draws every contour mask against its video's coverage mask and adds it to the task's custom
// masks. Stops at the first mask that cannot be added; the masks added before it stay.
bool setCustomMasksFromContours(const std::vector<ContourMaskGroup>& groups, CPUPanoramaPreviewTask& task);

// The task's custom masks as polygons, offsets[j] subtracted from the ranges of video j, grouped
// by range in video order: a group holds the masks of all videos over one range, and a mask no
// other video shares is a group of one. Fails without a message when the task is not initialised
// or the offsets are not one per video.
bool getContourMasks(const CPUPanoramaPreviewTask& task, const std::vector<int>& offsets,
                     std::vector<ContourMaskGroup>& groups);
