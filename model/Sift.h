#pragma once

// Scale-invariant keypoints: a difference-of-Gaussians detector with 128-value descriptors.
// Grey values run 0 to 255 (the red channel of the input); positions and scales are in
// input-image pixels with pixel centres at whole numbers.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <boost/shared_ptr.hpp>

class QImage;
class QProgressDialog;

namespace libsift
{

struct KeyPoint
{
    float x = 0;            // column
    float y = 0;            // row
    double scale = 0;       // blur sigma
    double orientation = 0; // radians, counter-clockwise with rows pointing down
    int32_t kind = 1;
    int32_t imageIndex = 0;
    double preciseX = 0;
    double preciseY = 0;
    // Indexed rowBin * 32 + columnBin * 8 + orientationBin; unit length.
    std::array<double, 128> descriptor{};
};

typedef boost::shared_ptr<KeyPoint> KeyPointPtr;
typedef std::vector<KeyPointPtr> KeyPointVector;

// Keypoints of one image, coarsest octave first. `progress` is shown on the dialog once at the
// start; `progressSpan` is accepted for the callers' sake and has no effect.
KeyPointVector detectKeyPoints(int imageIndex, const QImage& image, int progress, int progressSpan,
                               QProgressDialog* dialog);

// ---- The working parts of one detection run, exposed for testing. ----

// Number of levels searched per octave.
constexpr int kIntervals = 3;
constexpr float kBaseSigma = 1.6f;
constexpr float kInputSigma = 0.5f;
constexpr float kContrastThreshold = 0.01f;
constexpr float kEdgeRatio = 10.0f;
constexpr int kDetectionBorder = 5;
constexpr int kDescriptorLength = 128;

struct FloatImage
{
    FloatImage(int rows, int cols);

    float* row(int r) { return samples.data() + static_cast<size_t>(r) * stride; }
    const float* row(int r) const { return samples.data() + static_cast<size_t>(r) * stride; }
    float& at(int r, int c) { return row(r)[c]; }
    float at(int r, int c) const { return row(r)[c]; }

    int rows;
    int cols;
    int stride; // samples per row; equal to cols
    std::vector<float> samples;
};

// One keypoint as the scale-space search produces it: row, column and scale already
// multiplied by the octave's sampling factor.
struct SiftRecord
{
    float row = 0;
    float col = 0;
    float scale = 0;
    float orientation = 0;
    float descriptor[kDescriptorLength] = {};
    SiftRecord* next = nullptr;
};

// Working state of one run: kernels, record pool, images and scratch buffers.
class SiftDetector
{
public:
    SiftDetector() = default;
    SiftDetector(const SiftDetector&) = delete;
    SiftDetector& operator=(const SiftDetector&) = delete;

    // A new image owned by the run.
    FloatImage* newImage(int rows, int cols);
    // Normalised taps of the Gaussian of this sigma; reused for sigmas within 0.001.
    const std::vector<float>& kernel(float sigma);
    SiftRecord* newRecord();
    // Returns every record of the list to the pool.
    void recycle(SiftRecord* head);

    std::vector<float> scratch;
    std::vector<FloatImage*> gaussians;   // kIntervals + 3 images of the current octave
    std::vector<FloatImage*> differences; // kIntervals + 2 images
    FloatImage* magnitude = nullptr;      // gradient images of the current level
    FloatImage* orientation = nullptr;
    std::vector<uint8_t> visited; // one byte per pixel of the current octave
    SiftRecord* result = nullptr;

private:
    std::vector<std::pair<float, std::vector<float>>> kernels_;
    std::deque<SiftRecord> records_;
    SiftRecord* pool_ = nullptr;
    std::vector<std::unique_ptr<FloatImage>> images_;
};

// Runs the scale-space search on the base image (changed: it is blurred to the base sigma)
// and returns the head of the record list, last detection first.
SiftRecord* siftExtract(SiftDetector& detector, FloatImage& base);

// Separable Gaussian convolution with edge samples repeated; target may be the source.
void siftGaussianBlur(SiftDetector& detector, FloatImage& target, const FloatImage& source, float sigma);

// Quadratic fit at a sample of a difference level.
struct Extremum
{
    float value = 0; // interpolated difference value
    float ds = 0;    // offset in levels, rows and columns
    float dr = 0;
    float dc = 0;
};
Extremum interpolateExtremum(const std::vector<FloatImage*>& differences, int level, int row, int col);

// Localisation after the first move: interpolates again at (row, col) and keeps moving while
// `movesLeft` allows; describes the accepted candidate. Returns the new list head.
SiftRecord* refineExtremum(SiftDetector& detector, const std::vector<FloatImage*>& differences, int level,
                           int row, int col, const FloatImage& magnitude, const FloatImage& orientation,
                           std::vector<uint8_t>& visited, float factor, SiftRecord* head, int movesLeft);

// Orientations and descriptors of a localised keypoint (octave pixels); one record per
// orientation put in front of `head`. Returns the new list head.
SiftRecord* describeKeyPoint(SiftDetector& detector, const FloatImage& magnitude,
                             const FloatImage& orientation, float factor, float sigma, float row, float col,
                             SiftRecord* head);

} // namespace libsift
