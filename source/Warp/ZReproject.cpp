/*
 * Builds per-camera maps from panorama pixels to source positions, with masks of where they are
 * valid, and resamples frames through them. A map is made once from the camera record; its mask is
 * turned into coverage runs, the column ranges of each row that the camera covers. The resamplers
 * then take frame, map and, optionally, runs, and either write an image, add weighted samples to a
 * float sum, or blend all cameras into one 8-bit panorama. Work is split by destination rows, so
 * parallel stripes do not write the same pixel. Runs must come from the mask of the map they are
 * used with.
 */
#include "ZReproject.h"

#include "LargeMatAllocator.h"
#include "ReprojectSpans.h"
#include "ReprojectTransform.h"
#include "ZAssert.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace
{

// Bilinear sample of channel values at (x, y), 0 <= x < w, 0 <= y < h; the right and bottom
// neighbours of the last column and row are that column and row again.
template <int CN>
inline void bilinear(const uchar* data, size_t step, int w, int h, double x, double y, double* out)
{
    // Truncation equals floor here because positions are never negative. At x = 2.25 columns 2 and
    // 3 get the weights 0.75 and 0.25; at x = w - 0.5 both taps are column w - 1.
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const double fx = x - x0, fy = y - y0;
    const double w00 = (1 - fy) * (1 - fx), w01 = (1 - fy) * fx, w10 = fy * (1 - fx), w11 = fy * fx;
    const uchar* r0 = data + y0 * step;
    const uchar* r1 = data + y1 * step;
    for (int c = 0; c < CN; ++c)
        out[c] =
            r0[x0 * CN + c] * w00 + r0[x1 * CN + c] * w01 + r1[x0 * CN + c] * w10 + r1[x1 * CN + c] * w11;
}

// Calls span(row, first, end) for the covered column ranges of every row of [r0, r1), and
// gap(row, first, end) for the rest; without runs the whole row is one span.
template <typename Span, typename Gap>
inline void forCoveredSpans(const CoverageRuns* coverage, int r0, int r1, int cols, const Span& span,
                            const Gap& gap)
{
    for (int i = r0; i < r1; ++i)
    {
        if (!coverage)
        {
            span(i, 0, cols);
            continue;
        }
        // Runs must be sorted and disjoint, as done only follows the end of the last one. With 10
        // columns and the runs [2, 5) and [7, 9) the calls are gap 0-2, span 2-5, gap 5-7, span
        // 7-9, gap 9-10. A run starting at column 0 yields an empty gap, which the callbacks must
        // accept.
        int done = 0;
        for (int k = coverage->rowStart[i]; k < coverage->rowStart[i + 1]; ++k)
        {
            const cv::Vec2i run = coverage->runs[k];
            gap(i, done, run[0]);
            span(i, run[0], run[1]);
            done = run[1];
        }
        gap(i, done, cols);
    }
}

// Plain resampler for T of 8 or 16 bits and a channel count fixed at compile time, so the loop
// over channels has a constant length. It keeps references to the images, which must outlive the
// parallel loop.
template <typename T, int CN> class ZReprojectLoop : public cv::ParallelLoopBody
{
public:
    ZReprojectLoop(const cv::Mat& src_, cv::Mat& dst_, const cv::Mat& map_, const CoverageRuns* coverage_)
        : src(src_), dst(dst_), map(map_), coverage(coverage_), srcWidth(src_.cols), srcHeight(src_.rows),
          srcStep(src_.step), dstWidth(map_.cols), dstHeight(map_.rows)
    {}

    void operator()(const cv::Range& r) const override
    {
        const int end = std::min(r.end, dstHeight);
        forCoveredSpans(
            coverage, r.start, end, dstWidth,
            [&](int i, int c0, int c1) {
                double v[CN];
                const cv::Point2d* m = map.ptr<cv::Point2d>(i);
                T* d = dst.ptr<T>(i);
                for (int j = c0; j < c1; ++j)
                {
                    const double x = m[j].x, y = m[j].y;
                    // The upper bounds are strict because bilinear truncates x and y to pixel
                    // indices: x = srcWidth would read one column past the row. A NaN position
                    // fails the test and counts as outside.
                    if (x >= 0 && y >= 0 && x < srcWidth && y < srcHeight)
                    {
                        bilinear<CN>(src.data, srcStep, srcWidth, srcHeight, x, y, v);
                        for (int c = 0; c < CN; ++c)
                            d[j * CN + c] = cv::saturate_cast<T>(v[c]); // nearest, ties to even
                    }
                    else if (coverage)
                    {
                        // With runs the destination was not cleared beforehand, so a position
                        // outside the frame must be zeroed here or the pixel would keep old
                        // contents. Without runs reprojectTo has already cleared the whole image.
                        for (int c = 0; c < CN; ++c)
                            d[j * CN + c] = 0;
                    }
                }
            },
            [&](int i, int c0, int c1) {
                if (c1 > c0)
                    std::fill(dst.ptr<T>(i) + c0 * CN, dst.ptr<T>(i) + c1 * CN, T(0));
            });
    }

private:
    const cv::Mat& src;
    cv::Mat& dst;
    const cv::Mat& map;
    const CoverageRuns* coverage;
    int srcWidth, srcHeight;
    size_t srcStep;
    int dstWidth, dstHeight;
};

// Adds one camera's weighted samples to a float image that it never clears. Pixels outside the
// runs or the frame keep their sum, so cameras can be added one after another; two of them must
// not run on the same destination at once.
class ReprojAccumLoop : public cv::ParallelLoopBody
{
public:
    ReprojAccumLoop(const cv::Mat& src_, cv::Mat& dst_, const cv::Mat& map_, const cv::Mat& weight_,
                    const CoverageRuns* coverage_)
        : src(src_), dst(dst_), map(map_), weight(weight_), coverage(coverage_)
    {}

    void operator()(const cv::Range& r) const override
    {
        const int end = std::min(r.end, map.rows);
        forCoveredSpans(
            coverage, r.start, end, map.cols,
            [&](int i, int c0, int c1) {
                double v[3];
                const cv::Point2d* m = map.ptr<cv::Point2d>(i);
                const float* w = weight.ptr<float>(i);
                float* d = dst.ptr<float>(i);
                for (int j = c0; j < c1; ++j)
                {
                    const double x = m[j].x, y = m[j].y;
                    if (x >= 0 && y >= 0 && x < src.cols && y < src.rows)
                    {
                        bilinear<3>(src.data, src.step, src.cols, src.rows, x, y, v);
                        // The sample is rounded to 8 bits before weighting, as if the frame had
                        // been resampled to bytes first: 100.6 with weight 0.5 adds 50.5, not
                        // 50.3.
                        for (int c = 0; c < 3; ++c)
                            d[j * 3 + c] += cv::saturate_cast<uchar>(v[c]) * w[j];
                    }
                }
            },
            [](int, int, int) {});
    }

private:
    const cv::Mat& src;
    cv::Mat& dst;
    const cv::Mat& map;
    const cv::Mat& weight;
    const CoverageRuns* coverage;
};

// One camera's map and mask to build: its transform, the per-column part of it, and the circle a
// circular fisheye's positions must lie in: the lens circle less the sampler's reach, so that no
// tap of a position inside it reads a pixel outside the lens circle (the dimmed rim and the black).
struct MapJob
{
    // Also sets the meaning of the map: positions are whatever this transform gives, in source
    // pixels with centres at whole numbers.
    ReprojectTransform t;
    ReprojectColumns columns;
    bool circleTest = false;
    // r2 is a squared radius, so the test per pixel needs no square root.
    double cx = 0, cy = 0, r2 = 0; // the circle positions must lie in, reach taken off
    int w = 0, h = 0; // the frame
    // Not owned: the images must stay at the same address from prepareMapJob until buildMaps
    // returns.
    cv::Mat* map = nullptr;
    cv::Mat* mask = nullptr;
};

// Map row i of a camera: every position the transform gives (-1, -1 outside a circular fisheye's
// circle less the reach), and the mask 255 where the position lies in the frame (and that circle),
// else 0.
void buildMapRow(const MapJob& job, int i)
{
    cv::Point2d* m = job.map->ptr<cv::Point2d>(i);
    uchar* k = job.mask->ptr<uchar>(i);
    // Writes the x, y pairs straight into the map row, which works because a CV_64FC2 element is
    // two adjacent doubles.
    dstRowToSrcPoints(job.t, job.columns, i, &m->x);
    const int cols = job.map->cols;
    for (int j = 0; j < cols; ++j)
    {
        const double x = m[j].x, y = m[j].y;
        const bool inFrame = x >= 0 && y >= 0 && x < job.w && y < job.h;
        if (job.circleTest)
        {
            // The comparison is strict, so a radius of 0 accepts nothing, not even the centre.
            if (inFrame && (x - job.cx) * (x - job.cx) + (y - job.cy) * (y - job.cy) < job.r2)
            {
                k[j] = 255;
            }
            else
            {
                // A negative position fails the samplers' frame test, so a resampler without mask
                // or runs leaves these pixels out as well.
                m[j] = cv::Point2d(-1, -1);
                k[j] = 0;
            }
        }
        else
        {
            // Positions outside the frame stay in the map as computed; the mask and the samplers'
            // own test keep them from being read.
            k[j] = inFrame ? 255 : 0;
        }
    }
}

// Only a view of the pixels: the image must stay allocated as long as the frame is in use.
reproject_spans::SourceFrame sourceFrame(const cv::Mat& src)
{
    return {src.data, src.step, src.cols, src.rows};
}

// A CV_8UC3 frame resampled into a three-channel image of T (short or uchar) inside the runs only,
// with the spans of the chosen instruction set; with clearGaps the pixels between the runs are
// set to 0 as well.
template <typename T> class RunsC3Loop : public cv::ParallelLoopBody
{
public:
    RunsC3Loop(const cv::Mat& src_, cv::Mat& dst_, const cv::Mat& map_, const CoverageRuns& coverage_,
               bool clearGaps_)
        : src(sourceFrame(src_)), dst(dst_), map(map_), coverage(coverage_), clearGaps(clearGaps_)
    {
        // The span function is picked once per image here, so rows pay no dispatch cost beyond an
        // indirect call.
        const reproject_spans::Spans spans = reproject_spans::spansFor(src);
        if constexpr (std::is_same_v<T, short>)
            span = spans.to16S;
        else
            span = spans.to8U;
    }

    void operator()(const cv::Range& r) const override
    {
        forCoveredSpans(
            &coverage, r.start, std::min(r.end, map.rows), map.cols,
            [&](int i, int c0, int c1) { span(src, map.ptr<cv::Point2d>(i), dst.ptr<T>(i), c0, c1); },
            [&](int i, int c0, int c1) {
                // With clearGaps off, pixels between runs keep what the destination held, so the
                // caller must either clear it or read it through the same runs.
                if (clearGaps && c1 > c0)
                    std::fill(dst.ptr<T>(i) + 3 * c0, dst.ptr<T>(i) + 3 * c1, T(0));
            });
    }

private:
    const reproject_spans::SourceFrame src;
    reproject_spans::SpanTo<T> span;
    cv::Mat& dst;
    const cv::Mat& map;
    const CoverageRuns& coverage;
    bool clearGaps;
};

void checkCoverage(const CoverageRuns& coverage, const cv::Mat& map, const char* func)
{
    // Row i owns the runs from rowStart[i] up to rowStart[i + 1], hence one entry more than rows.
    // Only the sizes are compared; runs of another mask of the same size would pass.
    Z_ASSERT_TEXT(int(coverage.rowStart.size()) == map.rows + 1 && coverage.cols == map.cols,
                  "coverage runs of the map's mask", func);
}

// The destination must already have its type and size, since a newly allocated one would hold no
// sums to add to.
void checkAccumulateInputs(const cv::Mat& src, const cv::Mat& dst, const cv::Mat& map, const cv::Mat& weight)
{
    Z_ASSERT(src.data && src.type() == CV_8UC3 && dst.data && dst.type() == CV_32FC3 && map.data &&
                 map.type() == CV_64FC2 && weight.data && weight.type() == CV_32FC1 &&
                 dst.size() == map.size() && dst.size() == weight.size(),
             "reprojectWeightedAccumulateParallelTo32F");
}

// Common body of the plain resamplers. T and depth must name the same element type, because depth
// decides the allocation and T how the rows are written. The destination is allocated here, or
// reused when size and type already match.
template <typename T>
void reprojectTo(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, int depth,
                 const CoverageRuns* coverage, const char* func)
{
    Z_ASSERT(src.data && src.depth() == CV_8U, func);
    const int numChannels = src.channels();
    Z_ASSERT(numChannels > 0 && numChannels <= 4, func);
    Z_ASSERT(map.data && map.type() == CV_64FC2, func);
    if (coverage)
        checkCoverage(*coverage, map, func);
    dst.create(map.size(), CV_MAKETYPE(depth, numChannels));
    if (!coverage)
        dst.setTo(0); // with runs every pixel outside them is cleared by the loop
    const cv::Range rows(0, dst.rows);
    // The 8-bit images with runs (the preview's) take the vector spans; the plain loop stays the
    // reference for the rest.
    if constexpr (std::is_same_v<T, uchar>)
        if (coverage && numChannels == 3)
            return cv::parallel_for_(rows, RunsC3Loop<uchar>(src, dst, map, *coverage, true));
    // Turns the run-time channel count into a template argument; the check above leaves only 4 for
    // the default case.
    switch (numChannels)
    {
    case 1:
        cv::parallel_for_(rows, ZReprojectLoop<T, 1>(src, dst, map, coverage));
        break;
    case 2:
        cv::parallel_for_(rows, ZReprojectLoop<T, 2>(src, dst, map, coverage));
        break;
    case 3:
        cv::parallel_for_(rows, ZReprojectLoop<T, 3>(src, dst, map, coverage));
        break;
    default:
        cv::parallel_for_(rows, ZReprojectLoop<T, 4>(src, dst, map, coverage));
        break;
    }
}

} // namespace

namespace
{

// The furthest a tap of the sampler lies from the position sampled, in pixels: bilinear taps
// (x0 .. x0 + 1) lie within √2 of it, bicubic ones (x0 − 1 .. x0 + 2) within 2√2.
constexpr double kBilinearReach = 1.4142135623730951;
constexpr double kBicubicReach = 2 * kBilinearReach;

// Allocates the map and mask and fills the job for buildMaps, which does the per-pixel work. The
// transform comes first because the column table is computed from it. reach is how far the sampler
// that will use the map looks from a position, so a map made for bilinear taps is not strict
// enough for bicubic ones.
void prepareMapJob(const PhotoParam& param, const cv::Size& srcSize, const cv::Size& dstSize, double reach,
                   cv::Mat& map, cv::Mat& mask, MapJob& job)
{
    const bool usable =
        getReprojectTransform(job.t, param, dstSize.width, dstSize.height, srcSize.width, srcSize.height);
    Z_ASSERT_TEXT(usable, "camera parameters or sizes not usable for reprojection", "getReprojectMapAndMask");
    getReprojectColumns(job.t, dstSize.width, job.columns);
    createLarge(map, dstSize, CV_64FC2);
    createLarge(mask, dstSize, CV_8UC1);
    job.map = &map;
    job.mask = &mask;
    job.w = srcSize.width;
    job.h = srcSize.height;

    // Other image types fill the frame, so the frame bounds alone decide their mask.
    job.circleTest = param.imageType == 2 || param.imageType == 3;
    if (!job.circleTest)
        return;
    double radius;
    // A circle given in the record takes precedence over the one derived from the crop.
    if (param.circleR > 0)
    {
        job.cx = param.circleX;
        job.cy = param.circleY;
        radius = param.circleR;
    }
    else
    {
        // The lens circle fills the crop's larger side; a zero-sized crop stands for the frame.
        int cropX = param.cropX, cropY = param.cropY, cropW = param.cropWidth, cropH = param.cropHeight;
        if (cropW <= 0 || cropH <= 0)
        {
            cropX = cropY = 0;
            cropW = srcSize.width;
            cropH = srcSize.height;
        }
        // In 64 bits: a crop read from a file may lie anywhere in the 32-bit range.
        job.cx = double(int64_t(cropX) + cropW / 2);
        // The centre uses the integer half of the crop. A crop at (280, 0) of 1440 x 1080 gives
        // the centre (1000, 540) and the radius 720.
        job.cy = double(int64_t(cropY) + cropH / 2);
        radius = std::max(cropW, cropH) * 0.5;
    }
    // A radius of 720 with the bilinear reach keeps about 718.59. The floor at 0 matters for tiny
    // circles: a negative difference would turn positive when squared and let pixels through.
    const double kept = std::max(radius - reach, 0.0);
    job.r2 = kept * kept;
}

// Every row of every camera in one parallel loop: the transform is pure, so any split of the
// rows gives the values a single pass would.
void buildMaps(const std::vector<MapJob>& jobs, int rows)
{
    // Rows of all cameras are numbered in one sequence, which balances the load better than one
    // loop per camera. With 1000 rows, n = 2350 is row 350 of camera 2. Every map must have this
    // same number of rows.
    const int total = static_cast<int>(jobs.size()) * rows;
    cv::parallel_for_(cv::Range(0, total), [&](const cv::Range& range) {
        for (int n = range.start; n < range.end; ++n)
            buildMapRow(jobs[n / rows], n % rows);
    });
}

} // namespace

void getReprojectMapAndMask(const PhotoParam& param, const cv::Size& srcSize, const cv::Size& dstSize,
                            cv::Mat& map, cv::Mat& mask)
{
    std::vector<MapJob> jobs(1);
    // The bilinear reach matches the resamplers in this code, so the map suits them directly.
    prepareMapJob(param, srcSize, dstSize, kBilinearReach, map, mask, jobs[0]);
    buildMaps(jobs, dstSize.height);
}

void getReprojectMapsAndMasks(const std::vector<PhotoParam>& params, const cv::Size& srcSize,
                              const cv::Size& dstSize, std::vector<cv::Mat>& maps,
                              std::vector<cv::Mat>& masks)
{
    // Sized before any job is prepared, because the jobs store the addresses of the elements and a
    // later resize could move them.
    maps.resize(params.size());
    masks.resize(params.size());
    std::vector<MapJob> jobs(params.size());
    for (size_t i = 0; i < params.size(); ++i)
        prepareMapJob(params[i], srcSize, dstSize, kBilinearReach, maps[i], masks[i], jobs[i]);
    buildMaps(jobs, dstSize.height);
}

void getReprojectXYMapsAndMask(const PhotoParam& param, const cv::Size& srcSize, const cv::Size& dstSize,
                               cv::Mat& xmap, cv::Mat& ymap, cv::Mat& mask)
{
    cv::Mat map;
    std::vector<MapJob> jobs(1);
    // The wider bicubic reach takes about 2.83 pixels off the lens circle instead of 1.41, so this
    // mask can be slightly smaller than that of getReprojectMapAndMask for the same fisheye.
    prepareMapJob(param, srcSize, dstSize, kBicubicReach, map, mask, jobs[0]);
    buildMaps(jobs, dstSize.height);
    cv::Mat parts[2];
    cv::split(map, parts);
    // The positions are computed in double and only narrowed at the end, into the pair of float
    // planes that cv::remap accepts.
    parts[0].convertTo(xmap, CV_32F);
    parts[1].convertTo(ymap, CV_32F);
}

void reprojectParallel(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map)
{
    reprojectTo<uchar>(src, dst, map, CV_8U, nullptr, "reprojectParallel");
}

void reprojectParallelTo16S(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map)
{
    reprojectTo<short>(src, dst, map, CV_16S, nullptr, "reprojectParallelTo16S");
}

void reprojectParallelForAll(const std::vector<cv::Mat>& src, std::vector<cv::Mat>& dst,
                             const std::vector<cv::Mat>& maps)
{
    Z_ASSERT(maps.size() >= src.size(), "reprojectParallelForAll");
    // Images already in dst are kept, so their buffers are reused from frame to frame when the
    // size stays the same. Cameras run one after another; the parallelism is within each image.
    dst.resize(src.size());
    for (size_t i = 0; i < src.size(); ++i)
        reprojectParallel(src[i], dst[i], maps[i]);
}

// Call once per camera on a destination cleared beforehand. The result is not divided by the total
// weight.
void reprojectWeightedAccumulateParallelTo32F(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                                              const cv::Mat& weight)
{
    checkAccumulateInputs(src, dst, map, weight);
    cv::parallel_for_(cv::Range(0, dst.rows), ReprojAccumLoop(src, dst, map, weight, nullptr));
}

// Any non-zero mask value counts as covered. The row 0, 255, 255, 0, 255 gives the runs [1, 3) and
// [4, 5), from left to right and with a gap between them, as forCoveredSpans needs; an empty row
// gives none.
void getCoverageRuns(const cv::Mat& mask, CoverageRuns& coverage)
{
    Z_ASSERT(mask.data && mask.type() == CV_8UC1, "getCoverageRuns");
    coverage.cols = mask.cols;
    findRowRuns(mask.rows, coverage.rowStart, coverage.runs, [&](int i, std::vector<cv::Vec2i>& runs) {
        const uchar* m = mask.ptr<uchar>(i);
        for (int j = 0; j < mask.cols;)
        {
            if (!m[j])
            {
                ++j;
                continue;
            }
            const int start = j;
            while (j < mask.cols && m[j])
                ++j;
            runs.push_back(cv::Vec2i(start, j));
        }
    });
}

// Three-channel frames take the vector spans here and other channel counts the plain loop; both
// clear the pixels between the runs.
void reprojectParallel(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const CoverageRuns& coverage)
{
    reprojectTo<uchar>(src, dst, map, CV_8U, &coverage, "reprojectParallel");
}

void reprojectParallelForAll(const std::vector<cv::Mat>& src, std::vector<cv::Mat>& dst,
                             const std::vector<cv::Mat>& maps, const std::vector<CoverageRuns>& coverage)
{
    Z_ASSERT(maps.size() >= src.size() && coverage.size() >= src.size(), "reprojectParallelForAll");
    dst.resize(src.size());
    for (size_t i = 0; i < src.size(); ++i)
        reprojectParallel(src[i], dst[i], maps[i], coverage[i]);
}

// Goes through the plain loop and clears the gaps, unlike reprojectRunsParallelTo16S, which uses
// the vector spans and leaves the gaps alone.
void reprojectParallelTo16S(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                            const CoverageRuns& coverage)
{
    reprojectTo<short>(src, dst, map, CV_16S, &coverage, "reprojectParallelTo16S");
}

void reprojectWeightedAccumulateParallelTo32F(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                                              const cv::Mat& weight, const CoverageRuns& coverage)
{
    checkAccumulateInputs(src, dst, map, weight);
    checkCoverage(coverage, map, "reprojectWeightedAccumulateParallelTo32F");
    cv::parallel_for_(cv::Range(0, dst.rows), ReprojAccumLoop(src, dst, map, weight, &coverage));
}

// Blends all cameras row by row, so it needs three float rows per stripe rather than a float image
// of the whole panorama. Nothing here divides by the summed weights, so they should add up to 1 at
// a pixel to keep its brightness. Pixels that no run covers come out black.
void reprojectWeightedBlendParallel(const std::vector<cv::Mat>& src, const std::vector<cv::Mat>& maps,
                                    const std::vector<cv::Mat>& weights,
                                    const std::vector<CoverageRuns>& coverage, cv::Mat& dst)
{
    const char* func = "reprojectWeightedBlendParallel";
    Z_ASSERT(!src.empty() && maps.size() == src.size() && weights.size() == src.size() &&
                 coverage.size() == src.size(),
             func);
    const cv::Size size = maps[0].size();
    for (size_t i = 0; i < src.size(); ++i)
    {
        Z_ASSERT(src[i].data && src[i].type() == CV_8UC3 && maps[i].data && maps[i].type() == CV_64FC2 &&
                     weights[i].data && weights[i].type() == CV_32FC1 && maps[i].size() == size &&
                     weights[i].size() == size,
                 func);
        checkCoverage(coverage[i], maps[i], func);
    }
    dst.create(size, CV_8UC3);
    std::vector<reproject_spans::SourceFrame> frames;
    std::vector<reproject_spans::SpanAccumulate> spans;
    for (const cv::Mat& s : src)
    {
        // Frames and span functions are looked up once per camera before the loop; the stripes
        // only read them.
        frames.push_back(sourceFrame(s));
        spans.push_back(reproject_spans::spansFor(frames.back()).accumulate);
    }
    cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range& range) {
        // The sums of a row, one plane per channel.
        const size_t plane = size.width;
        // Allocated inside the stripe, so threads share no sums. Channel c of column j lies at c *
        // plane + j.
        std::vector<float> sums(3 * plane);
        cv::Mat bytes[3];
        for (int i = range.start; i < range.end; ++i)
        {
            // The spans add to the sums, so those of the previous row must go first.
            std::fill(sums.begin(), sums.end(), 0.0f);
            // Cameras are added in a fixed order, so float rounding does not depend on how the
            // rows were split among threads.
            for (size_t k = 0; k < src.size(); ++k)
            {
                const cv::Point2d* m = maps[k].ptr<cv::Point2d>(i);
                const float* w = weights[k].ptr<float>(i);
                forCoveredSpans(
                    &coverage[k], i, i + 1, size.width,
                    [&](int, int c0, int c1) { spans[k](frames[k], m, w, sums.data(), plane, c0, c1); },
                    [](int, int, int) {});
            }
            // Rounded and saturated plane by plane as the accumulator's conversion does it, then
            // interleaved.
            for (int c = 0; c < 3; ++c)
                cv::Mat(1, size.width, CV_32FC1, sums.data() + c * plane).convertTo(bytes[c], CV_8U);
            // A header onto the destination's own pixels. Its size and type already fit, so merge
            // writes into dst and does not allocate.
            cv::Mat row = dst.row(i);
            cv::merge(bytes, 3, row);
        }
    });
}

// Unlike the resamplers that allocate, this one needs a destination of the right size and type,
// and it writes only inside the runs.
void reprojectRunsParallelTo16S(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                                const CoverageRuns& coverage)
{
    const char* func = "reprojectRunsParallelTo16S";
    Z_ASSERT(src.data && src.type() == CV_8UC3 && map.data && map.type() == CV_64FC2 && dst.data &&
                 dst.type() == CV_16SC3 && dst.size() == map.size(),
             func);
    checkCoverage(coverage, map, func);
    cv::parallel_for_(cv::Range(0, dst.rows), RunsC3Loop<short>(src, dst, map, coverage, false));
}

bool reprojectRunsRowTo16S(const cv::Mat& src, const cv::Mat& map, const CoverageRuns& coverage, int row,
                           short* even, short* odd)
{
    if (coverage.rowStart[row] == coverage.rowStart[row + 1])
        return false;
    const reproject_spans::SourceFrame frame = sourceFrame(src);
    const reproject_spans::SplitTo16S split = reproject_spans::spansFor(frame).split16S;
    forCoveredSpans(
        &coverage, row, row + 1, map.cols,
        [&](int i, int c0, int c1) { split(frame, map.ptr<cv::Point2d>(i), even, odd, c0, c1); },
        [&](int, int c0, int c1) {
            if (c1 <= c0)
                return;
            // (c + 1) / 2 counts the even columns before c, and c / 2 the odd ones. For the gap
            // [3, 8) this clears even slots 2 and 3 (columns 4 and 6) and odd slots 1 to 3
            // (columns 3, 5 and 7).
            std::fill(even + 3 * ((c0 + 1) / 2), even + 3 * ((c1 + 1) / 2), short(0));
            std::fill(odd + 3 * (c0 / 2), odd + 3 * (c1 / 2), short(0));
        });
    return true;
}
