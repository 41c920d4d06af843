#pragma once

// Scale-invariant keypoints: a difference-of-Gaussians detector with 128-value descriptors.
// Grey values run 0 to 255 (the red channel of the input); positions and scales are in
// input-image pixels with pixel centres at whole numbers.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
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
// start; `progressSpan` is accepted for the callers' sake and has no effect. With `parallel` the
// work of the image is spread over one thread per core; the keypoints, their order and their
// descriptors are the same bit for bit either way.
KeyPointVector detectKeyPoints(int imageIndex, const QImage& image, int progress, int progressSpan,
                               QProgressDialog* dialog, bool parallel = true);

// ---- The working parts of one detection run, exposed for testing. ----

// Number of levels searched per octave.
constexpr int kIntervals = 3;
constexpr float kBaseSigma = 1.6f;
constexpr float kInputSigma = 0.5f;
constexpr float kContrastThreshold = 0.01f;
constexpr float kEdgeRatio = 10.0f;
constexpr int kDetectionBorder = 5;
constexpr int kDescriptorLength = 128;

// Storage of at least two megabytes, placed on huge pages where the system offers them: every
// image of a detection is fresh memory, which costs a page fault per page on first touch; where
// a fault is slow (virtual machines), 4 kB pages make those faults cost more than the search
// itself. Smaller blocks come from operator new.
void* allocateSamples(size_t bytes);
void freeSamples(void* block, size_t bytes) noexcept;

// Allocates without setting the elements, for buffers that are written whole before they are
// read.
template <typename T>
struct UnsetAllocator : std::allocator<T>
{
    template <typename U>
    struct rebind
    {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <typename U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept
    {}
    T* allocate(size_t n) { return static_cast<T*>(allocateSamples(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { freeSamples(p, n * sizeof(T)); }
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

struct FloatImage
{
    // Samples set to 0.
    FloatImage(int rows, int cols);
    // Samples left unset, for images the caller writes whole.
    struct Unset
    {};
    FloatImage(int rows, int cols, Unset);

    float* row(int r) { return samples.data() + static_cast<size_t>(r) * stride; }
    const float* row(int r) const { return samples.data() + static_cast<size_t>(r) * stride; }
    float& at(int r, int c) { return row(r)[c]; }
    float at(int r, int c) const { return row(r)[c]; }

    int rows;
    int cols;
    int stride; // samples per row; equal to cols
    std::vector<float, UnsetAllocator<float>> samples;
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

class SiftWorkers;

// Working state of one run: kernels, record pool, images, scratch buffers and the threads the
// run's loops are spread over.
class SiftDetector
{
public:
    SiftDetector();
    ~SiftDetector();
    SiftDetector(const SiftDetector&) = delete;
    SiftDetector& operator=(const SiftDetector&) = delete;

    // Spreads the loops of the run over `threads` threads, the caller's among them; 0 or 1 keeps
    // them on the caller's thread. Results do not depend on it.
    void setThreads(unsigned threads);
    // Runs job(begin, end) over [0, count) in blocks of `block` indices, side by side when
    // threads are set. The blocks must not depend on each other; the first exception a block
    // throws is raised again here once all blocks have ended.
    void forBlocks(size_t count, size_t block, const std::function<void(size_t, size_t)>& job);

    // A new image owned by the run.
    FloatImage* newImage(int rows, int cols);
    // Normalised taps of the Gaussian of this sigma; reused for sigmas within 0.001.
    const std::vector<float>& kernel(float sigma);
    SiftRecord* newRecord();
    // Returns every record of the list to the pool.
    void recycle(SiftRecord* head);

    std::vector<float, UnsetAllocator<float>> scratch;
    std::vector<FloatImage*> gaussians;   // kIntervals + 3 images of the current octave
    std::vector<FloatImage*> differences; // kIntervals + 2 images
    std::vector<FloatImage*> magnitudes;  // gradient images of the searched levels 1 to kIntervals,
    std::vector<FloatImage*> orientations; // index 0 unused
    std::vector<uint8_t> visited; // one byte per pixel of the current octave
    SiftRecord* result = nullptr;

private:
    std::vector<std::pair<float, std::vector<float>>> kernels_;
    std::deque<SiftRecord> records_;
    SiftRecord* pool_ = nullptr;
    std::vector<std::unique_ptr<FloatImage>> images_;
    std::unique_ptr<SiftWorkers> workers_;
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
