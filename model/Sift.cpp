/*
 * Finds scale-invariant keypoints in an image and describes each by its local gradients.
 * siftExtract builds blurred images, their differences and gradients for one octave, searches the
 * differences for extrema, refines and describes them, then halves the image and repeats. Loops
 * over rows, candidates and descriptors are split among threads by forBlocks, while claiming
 * pixels, linking records and growing the detector's caches stay on the calling thread, so the
 * result does not depend on the thread count. detectKeyPoints wraps this for a QImage and copies
 * the records into shared keypoints.
 */
#include "Sift.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <sys/mman.h>

#include <QImage>
#include <QProgressDialog>

namespace libsift
{

namespace
{

constexpr float kPreThreshold = 0.8f * kContrastThreshold;
constexpr float kMoveThreshold = 0.6f;
constexpr int kMaxMoves = 5;
constexpr int kMoveMargin = 3;
constexpr float kOffsetLimit = 1.5f;
constexpr int kSmallestOctave = 12; // octaves are searched while both sides exceed this

constexpr int kHistogramBins = 36;
constexpr int kHistogramSmoothing = 6;
constexpr float kPeakRatio = 0.8f;

constexpr float kTwoPi = 6.2831855f;
constexpr float kClamp = 0.2f;

// Rows and keypoints handed to one thread at a time.
constexpr size_t kRowBlock = 16;
constexpr size_t kKeyPointBlock = 8;

int clampIndex(int i, int n)
{
    return i < 0 ? 0 : (i >= n ? n - 1 : i);
}

// Gradient magnitude and orientation of one Gaussian image. Differences are not halved; at
// the borders the one-sided difference is doubled so that all pixels share one scale.
void buildGradients(const FloatImage& g, FloatImage& magnitude, FloatImage& orientation, int begin, int end)
{
    const int rows = g.rows;
    const int cols = g.cols;
    for (int r = begin; r < end; ++r)
    {
        const float* row = g.row(r);
        const float* above = g.row(r > 0 ? r - 1 : r);
        const float* below = g.row(r < rows - 1 ? r + 1 : r);
        float* mag = magnitude.row(r);
        float* ori = orientation.row(r);
        const float dyScale = (r == 0 || r == rows - 1) ? 2.0f : 1.0f;
        for (int c = 0; c < cols; ++c)
        {
            float dx;
            if (c == 0)
                dx = (row[1] - row[0]) * 2.0f;
            else if (c == cols - 1)
                dx = (row[c] - row[c - 1]) * 2.0f;
            else
                dx = row[c + 1] - row[c - 1];
            // Above minus below makes angles grow counter-clockwise on screen although rows count
            // downwards; the descriptor's rotation relies on this sign.
            const float dy = (above[c] - below[c]) * dyScale;
            mag[c] = std::sqrt(dx * dx + dy * dy);
            ori[c] = std::atan2(dy, dx);
        }
    }
}

// The sample must be the largest (or, when negative, the smallest) of the 3 x 3 x 3 block
// around it; equal neighbours do not reject.
bool isExtremum(const std::vector<FloatImage*>& dog, int level, int r, int c, float value)
{
    for (int l = level - 1; l <= level + 1; ++l)
    {
        const FloatImage& d = *dog[l];
        for (int i = r - 1; i <= r + 1; ++i)
        {
            const float* row = d.row(i);
            if (value > 0)
            {
                if (row[c - 1] > value || row[c] > value || row[c + 1] > value)
                    return false;
            }
            else
            {
                if (row[c - 1] < value || row[c] < value || row[c + 1] < value)
                    return false;
            }
        }
    }
    return true;
}

// Rejects samples on edges, where the principal curvatures differ too much.
bool passesEdgeTest(const FloatImage& d, int r, int c)
{
    const float v = d.at(r, c);
    const float dyy = d.at(r - 1, c) - 2.0f * v + d.at(r + 1, c);
    const float dxx = d.at(r, c - 1) - 2.0f * v + d.at(r, c + 1);
    const float dxy =
        (d.at(r + 1, c + 1) - d.at(r + 1, c - 1) - d.at(r - 1, c + 1) + d.at(r - 1, c - 1)) * 0.25f;
    const float trace = dyy + dxx;
    // For principal curvatures a and b this asks that (a + b)^2 / (a * b) stay below (kEdgeRatio +
    // 1)^2 / kEdgeRatio, without dividing. Curvatures of opposite sign make the left side
    // negative, so saddle points fail as well.
    return (dyy * dxx - dxy * dxy) * (kEdgeRatio + 1.0f) * (kEdgeRatio + 1.0f) > trace * trace * kEdgeRatio;
}

// One step of the localisation: the neighbouring sample the fit points to, kept away from
// the borders of the octave.
void nextPosition(const Extremum& e, int rows, int cols, int& r, int& c)
{
    // An offset of 0.55 keeps the sample although a neighbour is slightly nearer, which makes
    // stepping to and fro between two samples less likely. NaN offsets fail every comparison, so
    // the position stays and the loop in localise ends. The level is never changed.
    if (e.dr > kMoveThreshold && r < rows - kMoveMargin)
        ++r;
    else if (e.dr < -kMoveThreshold && r > kMoveMargin)
        --r;
    if (e.dc > kMoveThreshold && c < cols - kMoveMargin)
        ++c;
    else if (e.dc < -kMoveThreshold && c > kMoveMargin)
        --c;
}

// A localised candidate: the sample the fit settled at and the fit there.
struct Candidate
{
    int level = 0;
    int row = 0;
    int col = 0;
    Extremum fit;
};

// Moves from (r, c) while the fit points to a neighbour and `movesLeft` allows.
Candidate localise(const std::vector<FloatImage*>& dog, int level, int r, int c, int rows, int cols, int movesLeft)
{
    // With movesLeft 5 there are at most six fits. When the moves run out, the last fit is
    // returned even if it still points away; isStable then accepts offsets up to 1.5 and rejects
    // the rest.
    for (;;)
    {
        const Extremum e = interpolateExtremum(dog, level, r, c);
        int nr = r;
        int nc = c;
        nextPosition(e, rows, cols, nr, nc);
        if ((nr == r && nc == c) || movesLeft <= 0)
            return Candidate{level, r, c, e};
        r = nr;
        c = nc;
        --movesLeft;
    }
}

// The checks of a localised candidate that need nothing but its fit. Written so that non-finite
// offsets of a singular fit fail.
bool isStable(const Extremum& e)
{
    const bool inside =
        std::fabs(e.ds) <= kOffsetLimit && std::fabs(e.dr) <= kOffsetLimit && std::fabs(e.dc) <= kOffsetLimit;
    return inside && std::fabs(e.value) >= kContrastThreshold;
}

// Each pixel of an octave is described once: the first candidate to settle there claims it.
bool claim(std::vector<uint8_t>& visited, int cols, const Candidate& candidate)
{
    // The map has no level, so a candidate settling on the same pixel at another level of the
    // octave is refused too. The order of calls thus decides which one survives.
    uint8_t& seen = visited[static_cast<size_t>(candidate.row) * cols + candidate.col];
    if (seen)
        return false;
    seen = 1;
    return true;
}

float candidateSigma(const Candidate& candidate)
{
    // The blur is in pixels of the octave and doubles every kIntervals levels: level kIntervals
    // with ds 0 gives 2 * kBaseSigma. Multiplying by the octave's factor gives input pixels.
    return kBaseSigma * std::pow(2.0f, (static_cast<float>(candidate.level) + candidate.fit.ds) / kIntervals);
}

// Orientations and descriptors of a localised keypoint, one record per orientation in the
// order of the histogram's bins, appended to `out`.
void describeOrientations(const FloatImage& magnitude, const FloatImage& orientation, float factor, float sigma,
                          float y, float x, std::vector<SiftRecord>& out);

// Copies of the records put in front of `head`, one after the other; returns the new head.
SiftRecord* prependRecords(SiftDetector& detector, const std::vector<SiftRecord>& records, SiftRecord* head)
{
    for (const SiftRecord& record : records)
    {
        SiftRecord* copy = detector.newRecord();
        *copy = record;
        // Set after the copy, which overwrites next as well. Records A, B before head H give the
        // list B, A, H.
        copy->next = head;
        head = copy;
    }
    return head;
}

// The candidates found at one sample, in the order the search meets them.
std::vector<Candidate> searchRow(const std::vector<FloatImage*>& dog, int level, int r)
{
    std::vector<Candidate> found;
    const FloatImage& d = *dog[level];
    const int rows = d.rows;
    const int cols = d.cols;
    const float* row = d.row(r);
    // Rows are searched in parallel, so nothing shared is written here; candidates that settle on
    // the same pixel all stay in the list and are settled by claim afterwards.
    for (int c = kDetectionBorder; c <= cols - kDetectionBorder - 1; ++c)
    {
        const float v = row[c];
        if (!(std::fabs(v) > kPreThreshold) || !isExtremum(dog, level, r, c, v) || !passesEdgeTest(d, r, c))
            continue;
        const Candidate candidate = localise(dog, level, r, c, rows, cols, kMaxMoves);
        if (isStable(candidate.fit))
            found.push_back(candidate);
    }
    return found;
}

} // namespace

// ---- Threads of one run ----

// A fixed set of threads that run the blocks of one loop at a time; the thread that hands out
// the loop works on it too and returns when every block has ended.
class SiftWorkers
{
public:
    explicit SiftWorkers(unsigned helpers)
    {
        for (unsigned i = 0; i < helpers; ++i)
        {
            try
            {
                threads_.emplace_back([this] { serve(); });
            }
            catch (const std::system_error&)
            {
                break; // the threads that started share the work
            }
        }
    }

    ~SiftWorkers()
    {
        {
            // Changed under the lock so that a helper between testing the condition and going to
            // sleep cannot miss the wake-up.
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }

    // Must not be called from two threads or from inside a job, since one set of counters serves
    // the current loop. The caller's function is kept by pointer, which stays valid because run
    // does not return before each helper has checked out.
    void run(size_t count, const std::function<void(size_t)>& job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = &job;
            count_ = count;
            next_.store(0);
            // Every helper has to report back, even one that wakes too late to get a block.
            // Otherwise a straggler could still read job_ or take indices after the next loop has
            // reset them.
            busy_ = threads_.size();
            ++generation_;
        }
        wake_.notify_all();
        work(job, count);
        std::exception_ptr error;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            finished_.wait(lock, [this] { return busy_ == 0; });
            job_ = nullptr;
            std::swap(error, error_);
        }
        if (error)
            std::rethrow_exception(error);
    }

private:
    void work(const std::function<void(size_t)>& job, size_t count)
    {
        // The atomic increment gives each index to exactly one thread. The counter runs past
        // count, by one per thread, which the reset in run undoes.
        for (size_t k = next_++; k < count; k = next_++)
        {
            try
            {
                job(k);
            }
            catch (...)
            {
                // An exception leaving a helper thread would end the process, so it is stored for
                // run to rethrow. The first one wins, and the remaining blocks are still worked.
                std::lock_guard<std::mutex> lock(mutex_);
                if (!error_)
                    error_ = std::current_exception();
            }
        }
    }

    void serve()
    {
        unsigned seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;)
        {
            // The generation number tells a new loop from a spurious wake-up or a loop already
            // served. A helper that starts after the first run call sees 1 against its 0 and joins
            // in at once.
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_)
                return;
            seen = generation_;
            const std::function<void(size_t)>* job = job_;
            const size_t count = count_;
            lock.unlock();
            work(*job, count);
            lock.lock();
            if (--busy_ == 0)
                finished_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    const std::function<void(size_t)>* job_ = nullptr;
    size_t count_ = 0;
    std::atomic<size_t> next_{0};
    size_t busy_ = 0;
    unsigned generation_ = 0;
    bool stopping_ = false;
    std::exception_ptr error_;
    std::vector<std::thread> threads_;
};

// ---- FloatImage and SiftDetector ----

namespace
{
constexpr size_t kHugePage = size_t(2) << 20;
}

void* allocateSamples(size_t bytes)
{
    if (bytes < kHugePage)
        return ::operator new(bytes);
    // aligned_alloc wants a size that is a multiple of the alignment: 5,000,000 bytes become three
    // pages of 2,097,152, or 6,291,456.
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* block = std::aligned_alloc(kHugePage, rounded);
    if (!block)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // Only advice: where huge pages are off or used up, the block keeps small pages.
    ::madvise(block, rounded, MADV_HUGEPAGE);
#endif
    return block;
}

void freeSamples(void* block, size_t bytes) noexcept
{
    // The size chooses the matching deallocator, so bytes must be the value that was given to
    // allocateSamples.
    if (bytes < kHugePage)
        ::operator delete(block);
    else
        std::free(block);
}

// Stride equals the width, so the samples form one unbroken run; the subtraction of whole row
// blocks in siftExtract depends on that.
FloatImage::FloatImage(int rows_, int cols_)
    : rows(rows_), cols(cols_), stride(cols_), samples(static_cast<size_t>(rows_) * cols_, 0.0f)
{}

FloatImage::FloatImage(int rows_, int cols_, Unset)
    : rows(rows_), cols(cols_), stride(cols_), samples(static_cast<size_t>(rows_) * cols_)
{}

SiftDetector::SiftDetector() = default;

SiftDetector::~SiftDetector() = default;

void SiftDetector::setThreads(unsigned threads)
{
    // The old helpers are joined before new ones start. The count includes the calling thread, so
    // 8 asks for seven helpers, and 0 or 1 for none.
    workers_.reset();
    if (threads > 1)
        workers_ = std::make_unique<SiftWorkers>(threads - 1);
}

// Splits 0 to count into ranges of block items: 50 rows in blocks of 16 give 0-16, 16-32, 32-48
// and 48-50, each end excluded. With workers the ranges run at once and in no fixed order, so a
// job may write only what belongs to its range. Without workers, or with one block, the job gets
// the whole range in a single call; with count 0 it is not called.
void SiftDetector::forBlocks(size_t count, size_t block, const std::function<void(size_t, size_t)>& job)
{
    block = std::max<size_t>(block, 1);
    const size_t blocks = (count + block - 1) / block;
    if (!workers_ || blocks <= 1)
    {
        if (count > 0)
            job(0, count);
        return;
    }
    workers_->run(blocks, [&](size_t b) { job(b * block, std::min(count, (b + 1) * block)); });
}

FloatImage* SiftDetector::newImage(int rows, int cols)
{
    images_.push_back(std::make_unique<FloatImage>(rows, cols));
    return images_.back().get();
}

const std::vector<float>& SiftDetector::kernel(float sigma)
{
    // Cached kernels are reused for sigmas within 0.001. The lookup may add to the cache without a
    // lock, so it must stay outside the jobs of forBlocks.
    for (const auto& k : kernels_)
    {
        if (std::fabs(k.first - sigma) < 0.001f)
            return k.second;
    }
    // The width covers about four sigmas on each side and is made odd to have a centre tap: sigma
    // 1.2 gives 10.6, cut to 10, then 11 taps around index 5.
    int n = std::max(3, static_cast<int>(8.0f * sigma + 1.0f));
    if (n % 2 == 0)
        ++n;
    std::vector<double> taps(n);
    double sum = 0;
    const double centre = (n - 1) / 2;
    for (int t = 0; t < n; ++t)
    {
        const double d = t - centre;
        taps[t] = std::exp(-d * d / (2.0 * static_cast<double>(sigma) * sigma));
        sum += taps[t];
    }
    // Dividing by the sum makes the taps add up to 1, so flat areas keep their brightness.
    std::vector<float> k(n);
    for (int t = 0; t < n; ++t)
        k[t] = static_cast<float>(taps[t] / sum);
    kernels_.emplace_back(sigma, std::move(k));
    return kernels_.back().second;
}

SiftRecord* SiftDetector::newRecord()
{
    SiftRecord* r;
    if (pool_)
    {
        // The pool head must move on before the record is reset, because the reset overwrites its
        // next pointer.
        r = pool_;
        pool_ = pool_->next;
        *r = SiftRecord();
    }
    else
    {
        records_.emplace_back();
        r = &records_.back();
    }
    return r;
}

void SiftDetector::recycle(SiftRecord* head)
{
    // Hands the whole list back to the pool; the records are not freed, and the caller must drop
    // its pointers because newRecord will give them out again. A null head does nothing.
    while (head)
    {
        SiftRecord* next = head->next;
        head->next = pool_;
        pool_ = head;
        head = next;
    }
}

// ---- Gaussian convolution ----

void siftGaussianBlur(SiftDetector& detector, FloatImage& target, const FloatImage& source, float sigma)
{
    // Copied: a later kernel may grow the cache.
    const std::vector<float> k = detector.kernel(sigma);
    const int n = static_cast<int>(k.size());
    const int half = n / 2;
    const int rows = source.rows;
    const int cols = source.cols;
    if (rows <= 0 || cols <= 0)
        return;

    // Along rows, source into a copy of the image with `half` repeated edge rows above and below,
    // which the pass along columns reads; the target may thus be the source.
    auto& buf = detector.scratch;
    // Sized before the threads start, since they write into it by pointer. For 100 rows and 13
    // taps half is 6 and the buffer has 112 rows.
    buf.resize(static_cast<size_t>(rows + 2 * half) * cols);
    detector.forBlocks(rows, kRowBlock, [&](size_t begin, size_t end) {
        std::vector<float> pad(cols + 2 * half);
        for (int r = static_cast<int>(begin); r < static_cast<int>(end); ++r)
        {
            const float* src = source.row(r);
            for (int i = 0; i < cols + 2 * half; ++i)
                pad[i] = src[clampIndex(i - half, cols)];
            float* __restrict out = buf.data() + static_cast<size_t>(r + half) * cols;
            std::fill(out, out + cols, 0.0f);
            for (int t = 0; t < n; ++t)
            {
                const float kt = k[t];
                const float* __restrict p = pad.data() + t;
                for (int c = 0; c < cols; ++c)
                    out[c] += kt * p[c];
            }
        }
    });
    // The edge rows can be copied only now, once the first pass has filled the first and last
    // image rows.
    const float* first = buf.data() + static_cast<size_t>(half) * cols;
    const float* last = buf.data() + static_cast<size_t>(rows - 1 + half) * cols;
    for (int i = 0; i < half; ++i)
    {
        std::copy(first, first + cols, buf.data() + static_cast<size_t>(i) * cols);
        std::copy(last, last + cols, buf.data() + static_cast<size_t>(rows + half + i) * cols);
    }

    // Along columns, into the target.
    detector.forBlocks(rows, kRowBlock, [&](size_t begin, size_t end) {
        for (int r = static_cast<int>(begin); r < static_cast<int>(end); ++r)
        {
            float* __restrict out = target.row(r);
            std::fill(out, out + cols, 0.0f);
            for (int t = 0; t < n; ++t)
            {
                const float kt = k[t];
                // Buffer row r + t is image row r + t - half, so the window is centred on r.
                const float* __restrict p = buf.data() + static_cast<size_t>(r + t) * cols;
                for (int c = 0; c < cols; ++c)
                    out[c] += kt * p[c];
            }
        }
    });
}

// ---- Localisation ----

Extremum interpolateExtremum(const std::vector<FloatImage*>& dog, int level, int r, int c)
{
    const FloatImage& below = *dog[level - 1];
    const FloatImage& d = *dog[level];
    const FloatImage& above = *dog[level + 1];
    const float v = d.at(r, c);

    // Central differences along level, row and column give the gradient; the second differences
    // give the symmetric matrix H, with the unknowns in the same order. The caller must leave one
    // level, row and column free on each side.
    const float gs = (above.at(r, c) - below.at(r, c)) * 0.5f;
    const float gr = (d.at(r + 1, c) - d.at(r - 1, c)) * 0.5f;
    const float gc = (d.at(r, c + 1) - d.at(r, c - 1)) * 0.5f;

    const float dss = below.at(r, c) - 2.0f * v + above.at(r, c);
    const float drr = d.at(r - 1, c) - 2.0f * v + d.at(r + 1, c);
    const float dcc = d.at(r, c - 1) - 2.0f * v + d.at(r, c + 1);
    const float dsr =
        (above.at(r + 1, c) - below.at(r + 1, c) + below.at(r - 1, c) - above.at(r - 1, c)) * 0.25f;
    const float dsc =
        (above.at(r, c + 1) - below.at(r, c + 1) + below.at(r, c - 1) - above.at(r, c - 1)) * 0.25f;
    const float drc =
        (d.at(r + 1, c + 1) - d.at(r + 1, c - 1) - d.at(r - 1, c + 1) + d.at(r - 1, c - 1)) * 0.25f;

    // H x = -g by elimination with partial pivoting; a singular H gives non-finite offsets,
    // which the callers' limits reject.
    float m[3][4] = {{dss, dsr, dsc, -gs}, {dsr, drr, drc, -gr}, {dsc, drc, dcc, -gc}};
    for (int col = 0; col < 3; ++col)
    {
        int pivot = col;
        for (int i = col + 1; i < 3; ++i)
        {
            if (std::fabs(m[i][col]) > std::fabs(m[pivot][col]))
                pivot = i;
        }
        if (pivot != col)
        {
            for (int j = 0; j < 4; ++j)
                std::swap(m[col][j], m[pivot][j]);
        }
        for (int i = col + 1; i < 3; ++i)
        {
            const float f = m[i][col] / m[col][col];
            for (int j = col; j < 4; ++j)
                m[i][j] -= f * m[col][j];
        }
    }
    float x[3];
    for (int i = 2; i >= 0; --i)
    {
        float s = m[i][3];
        for (int j = i + 1; j < 3; ++j)
            s -= m[i][j] * x[j];
        x[i] = s / m[i][i];
    }

    Extremum e;
    e.ds = x[0];
    e.dr = x[1];
    e.dc = x[2];
    // At the peak of the fitted parabola half the linear term remains. In one dimension, samples
    // 1, 4, 3 give slope 1 and curvature -4, so the offset is 0.25 and the value 4 + 0.5 * 0.25 =
    // 4.125.
    e.value = v + 0.5f * (gs * e.ds + gr * e.dr + gc * e.dc);
    return e;
}

// The one-candidate path, doing in sequence what siftExtract does in batches. The gradients must
// belong to the given level and have the size of the differences, and visited needs one entry per
// pixel. Returns head unchanged when the fit is rejected or the pixel is taken.
SiftRecord* refineExtremum(SiftDetector& detector, const std::vector<FloatImage*>& dog, int level, int r,
                           int c, const FloatImage& magnitude, const FloatImage& orientation,
                           std::vector<uint8_t>& visited, float factor, SiftRecord* head, int movesLeft)
{
    const Candidate candidate = localise(dog, level, r, c, magnitude.rows, magnitude.cols, movesLeft);
    // Stability is tested first, so a rejected fit does not claim the pixel and block a later good
    // one.
    if (!isStable(candidate.fit) || !claim(visited, magnitude.cols, candidate))
        return head;
    std::vector<SiftRecord> records;
    describeOrientations(magnitude, orientation, factor, candidateSigma(candidate),
                         static_cast<float>(candidate.row) + candidate.fit.dr,
                         static_cast<float>(candidate.col) + candidate.fit.dc, records);
    return prependRecords(detector, records, head);
}

// ---- Orientation and descriptor ----

SiftRecord* describeKeyPoint(SiftDetector& detector, const FloatImage& magnitude,
                             const FloatImage& orientation, float factor, float sigma, float y, float x,
                             SiftRecord* head)
{
    // Skips localisation and claiming: y, x and sigma are taken as given, in pixels of the octave.
    std::vector<SiftRecord> records;
    describeOrientations(magnitude, orientation, factor, sigma, y, x, records);
    return prependRecords(detector, records, head);
}

namespace
{

void describeOrientations(const FloatImage& magnitude, const FloatImage& orientation, float factor, float sigma,
                          float y, float x, std::vector<SiftRecord>& out)
{
    const int rows = magnitude.rows;
    const int cols = magnitude.cols;

    // Histogram of gradient directions; the last two rows and columns never count.
    const int radius = static_cast<int>(4.5f * sigma);
    const int rc = static_cast<int>(y + 0.5f);
    const int cc = static_cast<int>(x + 0.5f);
    // For sigma 2 the radius is 9 and the limit 81.5. The spread, 18, is twice the square of 1.5 *
    // sigma, so the window ends at three standard deviations of its weight.
    const float limit = static_cast<float>(radius * radius) + 0.5f;
    const float spread = 4.5f * sigma * sigma;
    float hist[kHistogramBins] = {};
    for (int i = std::max(rc - radius, 0); i <= std::min(rc + radius, rows - 3); ++i)
    {
        const float* mag = magnitude.row(i);
        const float* ori = orientation.row(i);
        for (int j = std::max(cc - radius, 0); j <= std::min(cc + radius, cols - 3); ++j)
        {
            const float m = mag[j];
            if (!(m > 0.0f))
                continue;
            const float dj = static_cast<float>(j) - x;
            const float di = static_cast<float>(i) - y;
            const float d2 = dj * dj + di * di;
            if (!(d2 < limit))
                continue;
            // The factor is 36 / (2 * pi), so each bin spans 10 degrees starting at -180. Angle 0
            // falls into bin 18; pi gives 36.006 and needs the clamp to land in 35.
            int bin = static_cast<int>(ori[j] * 5.729578f + 18.00573f);
            bin = std::clamp(bin, 0, kHistogramBins - 1);
            hist[bin] += m * std::exp(-d2 / spread);
        }
    }
    for (int pass = 0; pass < kHistogramSmoothing; ++pass)
    {
        float prev[kHistogramBins];
        // Each pass averages the values of the pass before, so a copy is needed; the bins wrap
        // around because directions do.
        std::copy(hist, hist + kHistogramBins, prev);
        for (int l = 0; l < kHistogramBins; ++l)
        {
            hist[l] =
                (prev[(l + kHistogramBins - 1) % kHistogramBins] + prev[l] + prev[(l + 1) % kHistogramBins]) /
                3.0f;
        }
    }
    const float peakMax = *std::max_element(hist, hist + kHistogramBins);

    const float w = 3.0f * sigma;
    // A descriptor cell is three sigmas wide. The window reaches half the diagonal of five cells,
    // 3 * 2.5 * sqrt(2) sigma, which covers the four cells plus the half-cell margin for
    // interpolation however the grid is turned.
    const int window = static_cast<int>(10.606603f * sigma + 0.5f);
    const float subRow = (y - static_cast<float>(rc)) / w;
    const float subCol = (x - static_cast<float>(cc)) / w;

    for (int l = 0; l < kHistogramBins; ++l)
    {
        const float left = hist[(l + kHistogramBins - 1) % kHistogramBins];
        const float peak = hist[l];
        const float right = hist[(l + 1) % kHistogramBins];
        // The peak must be strictly above both neighbours, so an empty or flat histogram gives no
        // record; several directions that reach 80% of the maximum give one each.
        if (!(peak > left && peak > right && peak >= kPeakRatio * peakMax))
            continue;
        // A parabola through three bins: 4, 10, 8 give 0.5 * -4 / -8 = 0.25, a shift to the higher
        // neighbour. The divisor is negative for a strict peak. The constant in theta adds the
        // half bin, so bin 18 with no shift is 5 degrees.
        const float delta = 0.5f * (left - right) / (left - 2.0f * peak + right);
        const float theta = (static_cast<float>(l) + delta) * 0.17453294f - 3.0543263f;

        out.emplace_back();
        SiftRecord* rec = &out.back();
        rec->row = y * factor;
        rec->col = x * factor;
        rec->scale = sigma * factor;
        rec->orientation = theta;
        float* desc = rec->descriptor;

        const float cosT = std::cos(theta);
        const float sinT = std::sin(theta);
        // Integer offsets are rotated; the keypoint's sub-pixel offset is not.
        for (int i = -window; i <= window; ++i)
        {
            const int pr = rc + i;
            if (pr < 0 || pr >= rows)
                continue;
            const float* mag = magnitude.row(pr);
            const float* ori = orientation.row(pr);
            for (int j = -window; j <= window; ++j)
            {
                const int pc = cc + j;
                if (pc < 0 || pc >= cols)
                    continue;
                const float fi = static_cast<float>(i);
                const float fj = static_cast<float>(j);
                // Turns the offset into the keypoint's frame, in cells: v runs along theta and u
                // across it. Adding 1.5 puts the keypoint between cells 1 and 2 of the four
                // numbered 0 to 3.
                const float u = (fi * cosT + fj * sinT) / w - subRow;
                const float v = (fj * cosT - fi * sinT) / w - subCol;
                const float ub = u + 1.5f;
                const float vb = v + 1.5f;
                if (!(ub > -0.9999f && ub < 3.9999f && vb > -0.9999f && vb < 3.9999f))
                    continue;
                // Pixels count less with distance from the keypoint: two cells away the factor is
                // exp(-0.5), about 0.61.
                const float weight = std::exp(-(u * u + v * v) / 8.0f) * mag[pc];
                float angle = ori[pc] - theta;
                while (angle > kTwoPi)
                    angle -= kTwoPi;
                while (angle < 0.0f)
                    angle += kTwoPi;
                // 8 / (2 * pi) turns the relative angle into direction bins, so a quarter turn is
                // 2.0. A full turn can come out as 8, which is why the index is taken modulo 8
                // below.
                angle *= 1.2732395f;

                // floor, not a cast, because ub may be negative: -0.4 gives cell -1 with fraction
                // 0.6, so cell 0 gets 0.6 of the weight and the part for cell -1 is dropped.
                const int r0 = static_cast<int>(std::floor(ub));
                const int c0 = static_cast<int>(std::floor(vb));
                const int o0 = static_cast<int>(std::floor(angle));
                const float fr = ub - static_cast<float>(r0);
                const float fc = vb - static_cast<float>(c0);
                const float fo = angle - static_cast<float>(o0);
                for (int a = 0; a < 2; ++a)
                {
                    const int rb = r0 + a;
                    if (rb < 0 || rb > 3)
                        continue;
                    const float wr = weight * (a ? fr : 1.0f - fr);
                    for (int b = 0; b < 2; ++b)
                    {
                        const int cb = c0 + b;
                        if (cb < 0 || cb > 3)
                            continue;
                        const float wc = wr * (b ? fc : 1.0f - fc);
                        // Row cell, column cell and direction form the index: cells 1 and 2 with
                        // direction 3 give 32 + 16 + 3 = 51. Each pixel is shared between the two
                        // nearest bins in all three dimensions.
                        desc[rb * 32 + cb * 8 + (o0 % 8)] += wc * (1.0f - fo);
                        desc[rb * 32 + cb * 8 + ((o0 + 1) % 8)] += wc * fo;
                    }
                }
            }
        }

        // Large gradients are clamped relative to the length, then the vector is made unit.
        float sum = 0;
        for (int i = 0; i < kDescriptorLength; ++i)
            sum += desc[i] * desc[i];
        // The limit scales with the length, so no normalising is needed first. Two entries 3 and 4
        // have length 5 and limit 1; both become 1 and end as 0.707.
        const float clampAt = kClamp * std::sqrt(sum);
        sum = 0;
        for (int i = 0; i < kDescriptorLength; ++i)
        {
            if (desc[i] > clampAt)
                desc[i] = clampAt;
            sum += desc[i] * desc[i];
        }
        if (sum > 0)
        {
            const float norm = std::sqrt(sum);
            for (int i = 0; i < kDescriptorLength; ++i)
                desc[i] /= norm;
        }
    }
}

} // namespace

// ---- Scale-space search ----

SiftRecord* siftExtract(SiftDetector& detector, FloatImage& base)
{
    // Blurs add in squares, so this brings an image taken to have kInputSigma up to kBaseSigma. It
    // works in place and changes the caller's image.
    siftGaussianBlur(detector, base, base, std::sqrt(kBaseSigma * kBaseSigma - kInputSigma * kInputSigma));

    const float k = std::pow(2.0f, 1.0f / kIntervals);
    // Going from blur s to k * s takes an extra blur of s * sqrt(k * k - 1), so each level can be
    // made from the one before.
    const float s1 = std::sqrt(k * k - 1.0f);
    float factor = 1.0f;
    SiftRecord* result = nullptr;

    // Images of one octave live until the next octave's base has been taken from them.
    std::unique_ptr<FloatImage> nextBase;
    FloatImage* current = &base;
    // A 100 x 100 image is searched at 100, 50 and 25; 12 ends the loop.
    while (current->rows > kSmallestOctave && current->cols > kSmallestOctave)
    {
        const int rows = current->rows;
        const int cols = current->cols;
        std::vector<std::unique_ptr<FloatImage>> owned;
        auto make = [&]() {
            owned.push_back(std::make_unique<FloatImage>(rows, cols, FloatImage::Unset()));
            return owned.back().get();
        };

        detector.gaussians.assign(1, current);
        // kIntervals + 3 blurred images give kIntervals + 2 differences, so that each searched
        // level 1 to kIntervals has a neighbour on both sides.
        for (int j = 1; j < kIntervals + 3; ++j)
        {
            FloatImage* g = make();
            siftGaussianBlur(detector, *g, *detector.gaussians[j - 1],
                             s1 * kBaseSigma * std::pow(k, static_cast<float>(j - 1)));
            detector.gaussians.push_back(g);
        }
        // Lower blur minus higher blur.
        detector.differences.clear();
        for (int j = 1; j < kIntervals + 3; ++j)
            detector.differences.push_back(make());
        detector.forBlocks(rows, kRowBlock, [&](size_t begin, size_t end) {
            const size_t from = begin * cols;
            const size_t to = end * cols;
            for (int j = 1; j < kIntervals + 3; ++j)
            {
                const float* a = detector.gaussians[j - 1]->samples.data();
                const float* b = detector.gaussians[j]->samples.data();
                float* out = detector.differences[j - 1]->samples.data();
                for (size_t i = from; i < to; ++i)
                    out[i] = a[i] - b[i];
            }
        });

        // Gradients of every searched level.
        detector.magnitudes.assign(kIntervals + 1, nullptr);
        detector.orientations.assign(kIntervals + 1, nullptr);
        for (int h = 1; h <= kIntervals; ++h)
        {
            detector.magnitudes[h] = make();
            detector.orientations[h] = make();
        }
        detector.forBlocks(rows, kRowBlock, [&](size_t begin, size_t end) {
            for (int h = 1; h <= kIntervals; ++h)
            {
                buildGradients(*detector.gaussians[h], *detector.magnitudes[h], *detector.orientations[h],
                               static_cast<int>(begin), static_cast<int>(end));
            }
        });

        // Candidates of every level and row, searched side by side; level after level and row
        // after row, each then claims its pixel of the octave, so that the first to settle on a
        // pixel is the one described, as in a search of one row after the other.
        const std::vector<FloatImage*>& dog = detector.differences;
        // For a small octave this is 0; found is then empty and forBlocks skips the job, which
        // would divide by it.
        const int searchedRows = std::max(0, rows - 2 * kDetectionBorder);
        std::vector<std::vector<Candidate>> found(static_cast<size_t>(kIntervals) * searchedRows);
        detector.forBlocks(found.size(), kRowBlock, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
            {
                // The flat index encodes level and row: with 90 searched rows, i = 95 is level 2
                // and the sixth searched row.
                const int level = 1 + static_cast<int>(i / searchedRows);
                const int r = kDetectionBorder + static_cast<int>(i % searchedRows);
                found[i] = searchRow(dog, level, r);
            }
        });
        detector.visited.assign(static_cast<size_t>(rows) * cols, 0);
        std::vector<Candidate> claimed;
        for (const std::vector<Candidate>& row : found)
        {
            for (const Candidate& candidate : row)
            {
                if (claim(detector.visited, cols, candidate))
                    claimed.push_back(candidate);
            }
        }

        // Described side by side; the records go in front of the result in the search's order.
        std::vector<std::vector<SiftRecord>> described(claimed.size());
        detector.forBlocks(claimed.size(), kKeyPointBlock, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
            {
                const Candidate& candidate = claimed[i];
                describeOrientations(*detector.magnitudes[candidate.level], *detector.orientations[candidate.level],
                                     factor, candidateSigma(candidate),
                                     static_cast<float>(candidate.row) + candidate.fit.dr,
                                     static_cast<float>(candidate.col) + candidate.fit.dc, described[i]);
            }
        });
        // Prepending turns the order round: the list starts with the last keypoint found, and
        // later octaves stand before earlier ones.
        for (const std::vector<SiftRecord>& records : described)
            result = prependRecords(detector, records, result);

        auto next = std::make_unique<FloatImage>(rows / 2, cols / 2, FloatImage::Unset());
        // This level has twice the base blur, so dropping every second pixel leaves an image with
        // the blur the next octave starts from. An odd last row or column is lost: 25 becomes 12.
        const FloatImage& g = *detector.gaussians[kIntervals];
        for (int r = 0; r < next->rows; ++r)
        {
            const float* src = g.row(2 * r);
            float* dst = next->row(r);
            for (int c = 0; c < next->cols; ++c)
                dst[c] = src[2 * c];
        }
        // This frees the old current unless it was the caller's base, so it has to follow the
        // copying above.
        nextBase = std::move(next);
        current = nextBase.get();
        factor *= 2.0f;
    }
    // The lists still point to images that are already freed, so they must not survive the loop.
    detector.gaussians.clear();
    detector.differences.clear();
    detector.magnitudes.clear();
    detector.orientations.clear();
    detector.result = result;
    return result;
}

// ---- Entry ----

KeyPointVector detectKeyPoints(int imageIndex, const QImage& image, int progress, int progressSpan,
                               QProgressDialog* dialog, bool parallel)
{
    if (dialog)
        dialog->setValue(progress);
    KeyPointVector keyPoints;
    if (image.isNull())
        return keyPoints;

    // Only the red channel counts, taken as grey values 0 to 255 (the callers pass grey frames).
    QImage argb = image;
    const QImage::Format f = image.format();
    // The cast to QRgb below needs 32 bits per pixel in this channel order, so other formats are
    // converted.
    if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 && f != QImage::Format_ARGB32_Premultiplied)
        argb = image.convertToFormat(QImage::Format_ARGB32);

    SiftDetector detector;
    if (parallel)
        detector.setThreads(std::thread::hardware_concurrency());
    FloatImage* grey = detector.newImage(argb.height(), argb.width());
    for (int r = 0; r < grey->rows; ++r)
    {
        const QRgb* src = reinterpret_cast<const QRgb*>(argb.constScanLine(r));
        float* dst = grey->row(r);
        for (int c = 0; c < grey->cols; ++c)
            dst[c] = static_cast<float>(qRed(src[c]));
    }

    SiftRecord* head = siftExtract(detector, *grey);
    for (SiftRecord* rec = head; rec; rec = rec->next)
    {
        // The keypoints are copies, so they stay valid when the local detector and its records are
        // gone.
        auto kp = boost::shared_ptr<KeyPoint>(new KeyPoint);
        kp->x = rec->col;
        kp->y = rec->row;
        kp->scale = rec->scale;
        kp->orientation = rec->orientation;
        kp->kind = 1;
        kp->imageIndex = imageIndex;
        kp->preciseX = kp->x;
        kp->preciseY = kp->y;
        for (int i = 0; i < kDescriptorLength; ++i)
            kp->descriptor[i] = rec->descriptor[i];
        keyPoints.push_back(kp);
    }
    detector.recycle(head);
    // The recycled records belong to the pool again, so the detector must not keep pointing to
    // them as a result.
    detector.result = nullptr;
    return keyPoints;
}

} // namespace libsift
