#pragma once

// Seam masks the user fixes for one source video over a range of frames. While a frame of that
// range is stitched, the preview blends that video with its custom mask in place of its
// automatic seam mask.

#include <opencv2/core.hpp>

#include <vector>

// One custom mask in raster form: panorama coordinates, CV_8UC1, 255 inside, 0 outside; it
// holds for the frames [begin, end) of its video.
struct CustomMask
{
    int video = -1; // -1 for the masks kept in a CustomMaskList
    int begin = -1;
    int end = -1;
    cv::Mat mask;
};

// The custom masks of one video, in the order they were added; ranges may overlap, the first
// entry covering a frame wins. Invalid until its first successful reset.
class CustomMaskList
{
public:
    // Empties the list and sets the size every mask must have. A negative size fails and leaves
    // the list invalid; 0 x 0 is accepted (and then accepts no mask).
    bool reset(int width, int height);
    // The mask of the first entry with begin <= frameIndex < end, sharing that entry's pixels;
    // false and an empty matrix when none covers the frame or the list is invalid.
    bool get(int frameIndex, cv::Mat& mask) const;
    // Appends a copy of a CV_8UC1 mask of the list's size for [begin, end). An entry whose begin
    // is not below its end never covers a frame.
    bool add(int begin, int end, const cv::Mat& mask);
    // Removes every entry; the size and the valid flag stay.
    void clear();

    const std::vector<CustomMask>& entries() const { return masks; }
    bool isValid() const { return valid; }
    int getWidth() const { return width; }
    int getHeight() const { return height; }

private:
    int width = 0;
    int height = 0;
    std::vector<CustomMask> masks;
    bool valid = false;
};
