#pragma once

// Reprojection of camera frames into the equirectangular panorama. Once per parameter set a map
// is built per camera: for every panorama pixel the source position it shows (CV_64FC2, pixel
// centres at whole numbers) and a CV_8UC1 mask, 255 where the camera covers the pixel. Drum and
// circular fisheyes (image types 2 and 3) hold (-1, -1) where they are not valid: outside the lens
// circle less the sampler's reach, so that every tap of a covered pixel lies inside the circle and
// nothing of the lens's rim or of the black around it reaches the panorama. Per frame the loops
// resample the frame bilinearly through the map.

#include "PhotoParam.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

// Map and mask of one camera for a panorama of dstSize and frames of srcSize. Both keep their
// memory when they already have the panorama size and type; the mask is cleared, the map written
// in full. Raises an OpenCV error for a record the transform cannot use (image type outside 0..3,
// field of view or sizes not positive).
void getReprojectMapAndMask(const PhotoParam& param, const cv::Size& srcSize, const cv::Size& dstSize,
                            cv::Mat& map, cv::Mat& mask);

// Maps and masks of every camera; all cameras share one frame size.
void getReprojectMapsAndMasks(const std::vector<PhotoParam>& params, const cv::Size& srcSize,
                              const cv::Size& dstSize, std::vector<cv::Mat>& maps,
                              std::vector<cv::Mat>& masks);

// The map split into two CV_32FC1 matrices (the GPU form). The GPU samples bicubically, with taps
// twice as far out: a lens circle loses that reach instead of the bilinear one.
void getReprojectXYMapsAndMask(const PhotoParam& param, const cv::Size& srcSize, const cv::Size& dstSize,
                               cv::Mat& xmap, cv::Mat& ymap, cv::Mat& mask);

// Resamples an 8-bit frame of 1 to 4 channels through a map into an 8-bit image of the map's size;
// pixels whose position lies outside the frame are 0.
void reprojectParallel(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map);

// The same into a 16-bit signed image; samples keep the 8-bit scale (0..255).
void reprojectParallelTo16S(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map);

// reprojectParallel of every source through the map of the same index.
void reprojectParallelForAll(const std::vector<cv::Mat>& src, std::vector<cv::Mat>& dst,
                             const std::vector<cv::Mat>& maps);

// Adds sample x weight of every covered pixel of a CV_8UC3 frame into a CV_32FC3 accumulator.
void reprojectWeightedAccumulateParallelTo32F(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                                              const cv::Mat& weight);

// The columns a camera covers, row by row: runs [start, end) of nonzero mask pixels. Row i owns
// runs[rowStart[i]] .. runs[rowStart[i + 1] - 1]; cols is the mask's width.
struct CoverageRuns
{
    int cols = 0;
    std::vector<int> rowStart;
    std::vector<cv::Vec2i> runs;
};
void getCoverageRuns(const cv::Mat& mask, CoverageRuns& coverage);

// Runs of every row of [0, rows) in row order: find(row, out) appends row's runs to out. The rows
// are searched in parallel bands, whose runs are then joined; rowStart gets rows + 1 entries as
// in CoverageRuns.
template <typename Run, typename Find>
void findRowRuns(int rows, std::vector<int>& rowStart, std::vector<Run>& runs, const Find& find)
{
    const int bands = std::max(1, std::min(rows, 64));
    std::vector<std::vector<Run>> found(bands);
    std::vector<int> counts(std::max(rows, 0));
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b)
            for (int r = int(int64_t(rows) * b / bands); r < int(int64_t(rows) * (b + 1) / bands); ++r)
            {
                const size_t before = found[b].size();
                find(r, found[b]);
                counts[r] = static_cast<int>(found[b].size() - before);
            }
    });
    rowStart.assign(1, 0);
    rowStart.reserve(rows + 1);
    for (int r = 0; r < rows; ++r)
        rowStart.push_back(rowStart.back() + counts[r]);
    runs.clear();
    runs.reserve(rowStart.back());
    for (const std::vector<Run>& band : found)
        runs.insert(runs.end(), band.begin(), band.end());
}

// The loops above, reading the map only inside the runs of the map's own mask: the same results
// with a fraction of the memory traffic (the renderers prepare the runs once).
void reprojectParallel(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const CoverageRuns& coverage);
void reprojectParallelForAll(const std::vector<cv::Mat>& src, std::vector<cv::Mat>& dst,
                             const std::vector<cv::Mat>& maps, const std::vector<CoverageRuns>& coverage);
void reprojectParallelTo16S(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                            const CoverageRuns& coverage);
void reprojectWeightedAccumulateParallelTo32F(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                                              const cv::Mat& weight, const CoverageRuns& coverage);

// reprojectParallelTo16S of a CV_8UC3 frame with runs into a CV_16SC3 image of the map's size
// whose pixels outside the runs are 0 already (from an earlier call with the same runs, or
// cleared once): only the runs are written.
void reprojectRunsParallelTo16S(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const CoverageRuns& coverage);

// The feathered blend of every camera straight into the 8-bit panorama (CV_8UC3 of the maps'
// size, kept when it has it): per pixel the samples times the weights summed in camera order in
// single precision, then rounded and saturated, as reprojectWeightedAccumulateParallelTo32F of
// every camera into a cleared accumulator and its conversion to 8 bits give it, in one pass over
// the rows without the accumulator.
void reprojectWeightedBlendParallel(const std::vector<cv::Mat>& src, const std::vector<cv::Mat>& maps,
                                    const std::vector<cv::Mat>& weights, const std::vector<CoverageRuns>& coverage,
                                    cv::Mat& dst);

// One row of reprojectRunsParallelTo16S on the caller's thread, for renderers that consume the
// panorama row by row: row `row` of the map, the runs resampled and every other pixel 0, with the
// pixels split by parity: pixel j to even + 3 (j / 2) when j is even, to odd + 3 (j / 2) when odd
// (the halves of a 2:1 reduction's columns). Returns false, with nothing written, for a row
// without runs.
bool reprojectRunsRowTo16S(const cv::Mat& src, const cv::Mat& map, const CoverageRuns& coverage, int row,
                           short* even, short* odd);

// The instruction sets of the per-frame loops of reprojectRunsParallelTo16S, reprojectRunsRowTo16S,
// reprojectWeightedBlendParallel and reprojectParallel of a CV_8UC3 frame with runs, and of the
// fused multiband blend's row loops; all give the same bits. Avx512 means F, DQ, BW and VL.
// The widest the processor supports is used; SSE2 (plain C++ off x86-64) is the fallback.
enum class ReprojectInstructions
{
    Sse2,
    Avx2,
    Avx512
};
bool reprojectInstructionsSupported(ReprojectInstructions set);
ReprojectInstructions reprojectInstructions();
// Chooses the set for the calls that follow (tests compare the sets); false, and nothing changed,
// when the processor lacks it.
bool setReprojectInstructions(ReprojectInstructions set);
