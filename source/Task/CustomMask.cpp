/*
 * Keeps the masks of one video as a list that is searched from the front. reset fixes the mask
 * size and has to succeed before add or get can.
 */
#include "CustomMask.h"

bool CustomMaskList::reset(int width_, int height_)
{
    masks.clear();
    valid = false;
    if (width_ < 0 || height_ < 0)
        return false;
    width = width_;
    height = height_;
    valid = true;
    return true;
}

bool CustomMaskList::get(int frameIndex, cv::Mat& mask) const
{
    mask.release();
    if (!valid)
        return false;
    for (const CustomMask& entry : masks)
    {
        // The end is exclusive: a range of 10 to 20 covers frames 10 and 19 but not 20.
        if (entry.begin <= frameIndex && frameIndex < entry.end)
        {
            mask = entry.mask;
            return true;
        }
    }
    return false;
}

bool CustomMaskList::add(int begin, int end, const cv::Mat& mask)
{
    if (!valid || mask.empty() || mask.type() != CV_8UC1 || mask.cols != width || mask.rows != height)
        return false;
    CustomMask entry;
    entry.begin = begin;
    entry.end = end;
    // Copying a cv::Mat shares its pixels, so without the clone later drawing into the caller's
    // mask would alter the stored one.
    entry.mask = mask.clone();
    masks.push_back(entry);
    return true;
}

void CustomMaskList::clear()
{
    masks.clear();
}
