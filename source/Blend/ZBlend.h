#pragma once

// Serial blending of the photo stitcher: the photos, warped one after another into panorama-sized
// tiles with coverage masks, are merged into one growing panorama. Each merge cuts a seam through
// the overlap of the new photo and the panorama so far and blends the two across it.

#include <opencv2/core.hpp>

// How a photo meets the panorama. Out-of-range values are corrected on a private copy inside
// serialBlend, and only for the fields its modes read.
struct BlendParam
{
    enum SeamMode
    {
        SeamNone = 0,     // no seam: both images blended over their whole masks
        SeamSplit = 1,    // the overlap divided by distance (splitRegion)
        SeamGraphCut = 2, // the overlap divided by a graph cut
    };
    enum BlendMode
    {
        BlendPaste = 0,     // the photo copied over its side of the seam
        BlendLinear = 1,    // photoblend::linearBlend
        BlendMultiband = 2, // multibandBlendAnyMask
    };

    int seamMode = SeamSplit;       // above 2 or negative: 2
    int blendMode = BlendMultiband; // other than 0, 1, 2: 2
    int linearRadius = 125;         // blendMode 1; negative: 100
    int maxLevels = 16;             // blendMode 2; 0 or negative: 16
    int minLength = 2;              // blendMode 2; below 2 or above 64: 2
    int graphCutScale = 8;          // seamMode 2, scaled-down cut; above 32 or negative: 8
    int graphCutScaleMode = 8; // seamMode 2: 1 full resolution, else scaled down; above 32 or negative: 8
    int graphCutRefine = 1;    // nonzero: the scaled-down seam is refined at full resolution
    double overlapFillRatio = 0.75; // full resolution: below this share of the grown overlap
                                    // rectangle filled, only the pixels near the overlap are cut
};

// Merges a warped photo (image CV_8UC3, mask CV_8UC1: nonzero where it has pixels) into the
// panorama (blendImage CV_8UC3, blendMask CV_8UC1: its coverage so far), all of one size. The
// panorama is the first image of every seam and blend call, the photo the second. blendImage and
// blendMask are changed in place through views: their buffers never move, pixels outside the
// rectangle the work needs are never touched, and an error leaves both unchanged. A photo with no
// overlap, or one that covers the whole panorama, is pasted; one inside the panorama's coverage
// changes nothing.
void serialBlend(const BlendParam& param, const cv::Mat& image, const cv::Mat& mask, cv::Mat& blendImage,
                 cv::Mat& blendMask);
