/*
 * Backs the GPU matrices, streams and page-locked buffers with either CUDA or an emulation in
 * ordinary host memory, chosen by one process-wide value. Memory is held in Allocation objects
 * that GpuMat and HostMem share by pointer, so a block goes with its last holder. Copies and
 * clears ask for the current backend at each call, which is why it may not change while
 * liveObjects is above zero. The emulation also keeps books on its device blocks: their guard
 * bands, the bytes in use and the peak.
 */
#include "CudaCore.h"

#include "CudaCoreKernels.h"
#include "CudaLaunch.h"
#include "ZAssert.h"

#if defined(SPH_WITH_CUDA)
#include <cuda_runtime_api.h>
#endif

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace zcuda
{

namespace
{

// Starts as CUDA where that is built in, else as None, under which allocations and streams raise
// until setBackend picks the emulation.
std::atomic<int> currentBackend{static_cast<int>(builtWithCuda() ? Backend::Cuda : Backend::None)};
// Device matrices' memory, streams and page-locked buffers alive in the process.
std::atomic<long> liveObjects{0};

// Emulated device memory: rows padded to the pitch a device gives (512-byte multiples), surrounded
// by guard bands of a known byte; fresh memory is filled with another byte, as a device would hold
// whatever was there before.
const size_t kPitchAlignment = 512;
const size_t kGuardBytes = 256;
const unsigned char kGuardByte = 0xA5, kFreshByte = 0xCD;

// Guards the set and both counters below. The set holds plain pointers, so each block must take
// itself out before its memory is freed.
std::mutex emulationMutex;
std::set<const Allocation*> emulatedAllocations;
size_t emulatedInUse = 0, emulatedPeak = 0;

#if defined(SPH_WITH_CUDA)
// The do-while makes the macro a single statement, so it can stand unbraced between if and else as
// in copy2D. The call is evaluated once, and the error carries the line of the use.
#define ZC_CHECK(call, func)                                                                                 \
    do                                                                                                       \
    {                                                                                                        \
        const cudaError_t error_ = (call);                                                                   \
        if (error_ != cudaSuccess)                                                                           \
            raiseApiError(cudaGetErrorString(error_), (func), __FILE__, __LINE__);                           \
    } while (0)

// A missing stream and Stream::Null() both give a null handle, which is CUDA's default stream.
cudaStream_t cudaStream(const Stream* stream)
{
    return stream ? static_cast<cudaStream_t>(stream->handle()) : nullptr;
}
#endif

[[noreturn]] void raiseUnavailable(const char* func)
{
    raiseNoCuda(func);
}

} // namespace

// One block of memory together with the backend that made it, so that it is freed the same way.
// base stays null until the memory exists; the destructor relies on that to tell a failed creation
// from a finished one.
struct Allocation
{
    enum Kind
    {
        Device,
        HostPinned
    };
    Kind kind = Device;
    Backend backend = Backend::None;
    unsigned char* base = nullptr; // what was allocated
    unsigned char* data = nullptr; // first byte of the matrix
    size_t bytes = 0;              // bytes of the matrix (rows times pitch)

    static std::shared_ptr<Allocation> device(int rows, size_t widthBytes, size_t& pitch, const char* func);
    static std::shared_ptr<Allocation> hostPinned(size_t bytes, const char* func);
    ~Allocation();
    bool guardsIntact() const;
};

// Allocates rows times pitch bytes and hands the pitch back through the parameter. When the
// allocation fails the error leaves with base still null, so nothing is freed or counted.
std::shared_ptr<Allocation> Allocation::device(int rows, size_t widthBytes, size_t& pitch, const char* func)
{
    auto a = std::make_shared<Allocation>();
    a->kind = Device;
    a->backend = getBackend();
    switch (a->backend)
    {
    case Backend::Emulation:
    {
        // Rounds up to a multiple of 512: a row of 400 bytes gets a pitch of 512, one of 513 gets
        // 1024.
        pitch = (widthBytes + kPitchAlignment - 1) / kPitchAlignment * kPitchAlignment;
        a->bytes = pitch * size_t(rows);
        a->base = static_cast<unsigned char*>(std::malloc(a->bytes + 2 * kGuardBytes));
        if (!a->base)
            cv::error(cv::Error::StsNoMem, "out of emulated device memory", func, __FILE__, __LINE__);
        // The layout is guard, matrix, guard. Ten rows at pitch 512 take 5120 bytes, so 5632 are
        // allocated, the matrix starts at offset 256 and the rear guard at 5376.
        std::memset(a->base, kGuardByte, kGuardBytes);
        std::memset(a->base + kGuardBytes, kFreshByte, a->bytes);
        std::memset(a->base + kGuardBytes + a->bytes, kGuardByte, kGuardBytes);
        a->data = a->base + kGuardBytes;
        // Entered in the set only after the guards are written, because emulatedGuardsIntact may
        // run in another thread and reads every block it finds there.
        std::lock_guard<std::mutex> lock(emulationMutex);
        emulatedAllocations.insert(a.get());
        emulatedInUse += a->bytes;
        emulatedPeak = std::max(emulatedPeak, emulatedInUse);
        break;
    }
    // Without SPH_WITH_CUDA this label has no body and runs on into None, which raises.
    case Backend::Cuda:
#if defined(SPH_WITH_CUDA)
    {
        void* p = nullptr;
        ZC_CHECK(cudaMallocPitch(&p, &pitch, widthBytes, size_t(rows)), func);
        a->base = a->data = static_cast<unsigned char*>(p);
        a->bytes = pitch * size_t(rows);
        break;
    }
#endif
    case Backend::None:
        raiseUnavailable(func);
    }
    // Counted last: the error paths above leave earlier, and the destructor of a block without
    // memory does not count down either.
    ++liveObjects;
    return a;
}

// Page-locked memory for the host side. Under the emulation it is plain memory without guard
// bands, and it does not enter the byte counters, which stand for device memory only.
std::shared_ptr<Allocation> Allocation::hostPinned(size_t bytes, const char* func)
{
    auto a = std::make_shared<Allocation>();
    a->kind = HostPinned;
    a->backend = getBackend();
    a->bytes = bytes;
    switch (a->backend)
    {
    case Backend::Emulation:
        // At least one byte is asked for, since malloc(0) may return null and would be taken for a
        // lack of memory.
        a->base = static_cast<unsigned char*>(std::malloc(std::max<size_t>(bytes, 1)));
        if (!a->base)
            cv::error(cv::Error::StsNoMem, "out of memory", func, __FILE__, __LINE__);
        break;
    case Backend::Cuda:
#if defined(SPH_WITH_CUDA)
    {
        void* p = nullptr;
        ZC_CHECK(cudaHostAlloc(&p, bytes, cudaHostAllocDefault), func);
        a->base = static_cast<unsigned char*>(p);
        break;
    }
#endif
    case Backend::None:
        raiseUnavailable(func);
    }
    a->data = a->base;
    ++liveObjects;
    return a;
}

Allocation::~Allocation()
{
    // Creation failed before there was any memory, so liveObjects was never raised for this block
    // and must not be lowered.
    if (!base)
        return;
    if (backend == Backend::Emulation)
    {
        if (kind == Device)
        {
            // Taken out of the set before the free below; otherwise a guard check in another
            // thread could read memory that is already gone.
            std::lock_guard<std::mutex> lock(emulationMutex);
            emulatedAllocations.erase(this);
            emulatedInUse -= bytes;
        }
        std::free(base);
    }
#if defined(SPH_WITH_CUDA)
    else if (backend == Backend::Cuda)
    {
        // Nothing to report from a destructor: a failed free leaves the memory to the driver.
        if (kind == Device)
            cudaFree(base);
        else
            cudaFreeHost(base);
    }
#endif
    --liveObjects;
}

// Compares both bands byte by byte. Only emulated device blocks have them, and only those are in
// the set. A write past a row's end that stays within the pitch falls inside the matrix bytes and
// is not noticed here.
bool Allocation::guardsIntact() const
{
    for (size_t i = 0; i < kGuardBytes; ++i)
        if (base[i] != kGuardByte || base[kGuardBytes + bytes + i] != kGuardByte)
            return false;
    return true;
}

// ---- Backend -----------------------------------------------------------------------------------

bool builtWithCuda()
{
#if defined(SPH_WITH_CUDA)
    return true;
#else
    return false;
#endif
}

Backend getBackend()
{
    return static_cast<Backend>(currentBackend.load());
}

void setBackend(Backend backend)
{
    const char* func = "zcuda::setBackend";
    // Choosing the current backend again is allowed even while objects exist.
    if (backend == getBackend())
        return;
    if (backend == Backend::Cuda && !builtWithCuda())
        cv::error(cv::Error::GpuNotSupported, "built without CUDA", func, __FILE__, __LINE__);
    // Copies go by the current backend, not by the one that made the memory, so a switch now would
    // hand emulated pointers to CUDA or device pointers to memmove.
    if (liveObjects.load() != 0)
        cv::error(cv::Error::StsError, "the backend cannot change while device objects exist", func, __FILE__,
                  __LINE__);
    currentBackend.store(static_cast<int>(backend));
}

// Does not raise: with no backend, or when CUDA reports an error, the answer is 0.
int getDeviceCount()
{
    switch (getBackend())
    {
    case Backend::Emulation:
        return 1;
    case Backend::Cuda:
    {
        int count = 0; // left as it is when the call fails
#if defined(SPH_WITH_CUDA)
        if (cudaGetDeviceCount(&count) != cudaSuccess)
            return 0;
#endif
        return count;
    }
    case Backend::None:
        break;
    }
    return 0;
}

size_t emulatedBytesInUse()
{
    std::lock_guard<std::mutex> lock(emulationMutex);
    return emulatedInUse;
}

size_t emulatedPeakBytes()
{
    std::lock_guard<std::mutex> lock(emulationMutex);
    return emulatedPeak;
}

void resetEmulatedPeak()
{
    std::lock_guard<std::mutex> lock(emulationMutex);
    // Back to the present use, not to zero, because living blocks still count: with a peak of 5 MB
    // and 2 MB in use, the new peak is 2 MB.
    emulatedPeak = emulatedInUse;
}

bool emulatedGuardsIntact()
{
    // Held for the whole walk, so no block can be freed while its guards are read: the destructor
    // needs the same lock first.
    std::lock_guard<std::mutex> lock(emulationMutex);
    for (const Allocation* a : emulatedAllocations)
        if (!a->guardsIntact())
            return false;
    return true;
}

namespace
{
std::mutex injectionMutex;
std::string injectedLaunchError;
// Lets the usual launch, with nothing planted, skip the mutex.
std::atomic<bool> launchErrorInjected{false};
} // namespace

// Plants one error for the launch named func. A second call replaces the first, and an empty name
// withdraws it.
void injectEmulatedLaunchError(const std::string& func)
{
    std::lock_guard<std::mutex> lock(injectionMutex);
    injectedLaunchError = func;
    launchErrorInjected = !func.empty();
}

// True once for the planted name, which is then cleared; a launch under another name leaves it in
// place.
bool takeInjectedLaunchError(const char* func)
{
    if (!launchErrorInjected.load())
        return false;
    std::lock_guard<std::mutex> lock(injectionMutex);
    // Tested again under the lock, as another thread may have taken the error since the flag was
    // read.
    if (injectedLaunchError.empty() || injectedLaunchError != func)
        return false;
    injectedLaunchError.clear();
    launchErrorInjected = false;
    return true;
}

void raiseApiError(const char* text, const char* func, const char* file, int line)
{
    cv::error(cv::Error::GpuApiCallError, text, func, file, line);
    std::abort(); // cv::error does not return
}

void raiseNoCuda(const char* func)
{
    cv::error(cv::Error::GpuNotSupported, builtWithCuda() ? "no GPU backend selected" : "built without CUDA",
              func, __FILE__, __LINE__);
    std::abort();
}

// Finds how many blocks cover cols x rows threads. The counts are rounded up: 1920 columns in
// blocks of 16 give 120, 1081 rows give 68 with the last block only partly filled. cols and rows
// keep the true extent.
Grid makeGrid(int cols, int rows, int blockX, int blockY, const char* func)
{
    Grid g;
    g.cols = cols;
    g.rows = rows;
    g.blockX = blockX;
    g.blockY = blockY;
    if (cols <= 0 || rows <= 0 || blockX <= 0 || blockY <= 0)
        raiseApiError("launch cannot be configured: no outputs", func, __FILE__, __LINE__);
    // Widened first, since cols + blockX - 1 could overflow an int.
    const long long gx = (static_cast<long long>(cols) + blockX - 1) / blockX;
    const long long gy = (static_cast<long long>(rows) + blockY - 1) / blockY;
    // CUDA's limits for a grid. With blocks 8 rows high, up to 524280 rows pass.
    if (gx > 2147483647LL || gy > 65535)
        raiseApiError("launch cannot be configured: too many blocks", func, __FILE__, __LINE__);
    g.gridX = static_cast<int>(gx);
    g.gridY = static_cast<int>(gy);
    return g;
}

// ---- Copies ------------------------------------------------------------------------------------

namespace
{

enum class CopyKind
{
    HostToDevice,
    DeviceToHost,
    DeviceToDevice
};

// widthBytes per row of rows rows; on the stream when one is given, else synchronously.
void copy2D(void* dst, size_t dstStep, const void* src, size_t srcStep, size_t widthBytes, int rows,
            CopyKind kind, Stream* stream, const char* func)
{
    // Returns before the backend is looked at, so empty matrices can be copied even with no
    // backend.
    if (rows <= 0 || widthBytes == 0)
        return;
    switch (getBackend())
    {
    case Backend::Emulation:
        // Row by row because the two steps may differ; the padding between rows is neither read
        // nor written.
        for (int y = 0; y < rows; ++y)
            std::memmove(static_cast<unsigned char*>(dst) + y * dstStep,
                         static_cast<const unsigned char*>(src) + y * srcStep, widthBytes);
        return;
    case Backend::Cuda:
#if defined(SPH_WITH_CUDA)
    {
        const cudaMemcpyKind k = kind == CopyKind::HostToDevice   ? cudaMemcpyHostToDevice
                                 : kind == CopyKind::DeviceToHost ? cudaMemcpyDeviceToHost
                                                                  : cudaMemcpyDeviceToDevice;
        // The queued copy may still be running on return, so both buffers must outlive it and stay
        // untouched until the stream has been waited for.
        if (stream)
            ZC_CHECK(cudaMemcpy2DAsync(dst, dstStep, src, srcStep, widthBytes, size_t(rows), k, cudaStream(stream)),
                     func);
        else
            ZC_CHECK(cudaMemcpy2D(dst, dstStep, src, srcStep, widthBytes, size_t(rows), k), func);
        return;
    }
#endif
    case Backend::None:
        break;
    }
    raiseUnavailable(func);
}

void clear2D(void* dst, size_t step, size_t widthBytes, int rows, Stream* stream, const char* func)
{
    if (rows <= 0 || widthBytes == 0)
        return;
    switch (getBackend())
    {
    case Backend::Emulation:
        for (int y = 0; y < rows; ++y)
            std::memset(static_cast<unsigned char*>(dst) + y * step, 0, widthBytes);
        return;
    case Backend::Cuda:
#if defined(SPH_WITH_CUDA)
        if (stream)
            ZC_CHECK(cudaMemset2DAsync(dst, step, 0, widthBytes, size_t(rows), cudaStream(stream)), func);
        else
            ZC_CHECK(cudaMemset2D(dst, step, 0, widthBytes, size_t(rows)), func);
        return;
#endif
    case Backend::None:
        break;
    }
    raiseUnavailable(func);
}

} // namespace

// ---- Stream ------------------------------------------------------------------------------------

struct Stream::Impl
{
    void* handle = nullptr;
    Backend backend = Backend::None;
    ~Impl()
    {
#if defined(SPH_WITH_CUDA)
        if (backend == Backend::Cuda && handle)
            cudaStreamDestroy(static_cast<cudaStream_t>(handle));
#endif
        // Counts down without a condition, unlike Allocation, because the Stream constructor
        // counts up before anything can fail.
        --liveObjects;
    }
};

Stream::Stream()
{
    const char* func = "zcuda::Stream::Stream";
    auto created = std::make_shared<Impl>();
    ++liveObjects; // the Impl's destructor gives it back, also when creation fails below
    created->backend = getBackend();
    switch (created->backend)
    {
    case Backend::Emulation:
        break;
    case Backend::Cuda:
#if defined(SPH_WITH_CUDA)
    {
        cudaStream_t s = nullptr;
        ZC_CHECK(cudaStreamCreate(&s), func);
        created->handle = s;
        break;
    }
#endif
    case Backend::None:
        raiseUnavailable(func);
    }
    // Set only after success. When creation raises, the Impl goes with a null handle, and no CUDA
    // stream is destroyed.
    impl = created;
}

// Leaves impl empty, so handle() is null and the object is not counted; the null stream therefore
// never keeps setBackend from switching.
Stream::Stream(NullTag) {}

Stream& Stream::Null()
{
    static Stream null{NullTag()};
    return null;
}

// On the null stream this waits for CUDA's default stream. Errors of work queued earlier can
// surface here, under this function's name.
void Stream::waitForCompletion()
{
#if defined(SPH_WITH_CUDA)
    if (getBackend() == Backend::Cuda)
        ZC_CHECK(cudaStreamSynchronize(static_cast<cudaStream_t>(handle())), "zcuda::Stream::waitForCompletion");
#endif
}

void* Stream::handle() const
{
    return impl ? impl->handle : nullptr;
}

// ---- GpuMat ------------------------------------------------------------------------------------

GpuMat::GpuMat() = default;

GpuMat::GpuMat(int rows_, int cols_, int type_)
{
    create(rows_, cols_, type_);
}

GpuMat::GpuMat(cv::Size size, int type_)
{
    create(size.height, size.width, type_);
}

// Wraps memory owned elsewhere: mem stays empty, so the memory is neither freed nor counted here
// and must outlive the matrix. 640 columns of CV_8UC4 need a step of at least 2560.
GpuMat::GpuMat(int rows_, int cols_, int type_, void* data_, size_t step_)
    : flags(CV_MAT_TYPE(type_)), rows(rows_), cols(cols_), step(step_), data(static_cast<unsigned char*>(data_))
{
    Z_ASSERT(rows_ >= 0 && cols_ >= 0 && step_ >= size_t(cols_) * CV_ELEM_SIZE(type_), "zcuda::GpuMat::GpuMat");
}

GpuMat::GpuMat(cv::Size size, int type_, void* data_, size_t step_)
    : GpuMat(size.height, size.width, type_, data_, step_)
{}

GpuMat GpuMat::operator()(cv::Rect roi) const
{
    Z_ASSERT(roi.x >= 0 && roi.y >= 0 && roi.width >= 0 && roi.height >= 0 && roi.x + roi.width <= cols &&
                 roi.y + roi.height <= rows,
             "zcuda::GpuMat::operator()");
    // The copy shares the memory and keeps the step, so writes through the view reach this matrix
    // and the block lives as long as the view. At step 2560 in CV_8UC4, a corner at (10, 2) lies 2
    // x 2560 + 10 x 4 = 5160 bytes in.
    GpuMat m = *this;
    m.rows = roi.height;
    m.cols = roi.width;
    m.data = data + roi.y * step + roi.x * elemSize();
    return m;
}

void GpuMat::create(int rows_, int cols_, int type_)
{
    const char* func = "zcuda::GpuMat::create";
    type_ = CV_MAT_TYPE(type_);
    // A fitting matrix keeps its buffer and contents, and so does a view: the caller then writes
    // into the matrix it was cut from.
    if (data && rows == rows_ && cols == cols_ && type() == type_)
        return;
    Z_ASSERT(rows_ >= 0 && cols_ >= 0, func);
    // Let go before the new block is requested, so old and new need not fit side by side. If the
    // request fails, the matrix is left empty.
    release();
    if (rows_ == 0 || cols_ == 0)
        return;
    size_t pitch = 0;
    mem = Allocation::device(rows_, size_t(cols_) * CV_ELEM_SIZE(type_), pitch, func);
    flags = type_;
    rows = rows_;
    cols = cols_;
    step = pitch;
    data = mem->data;
}

void GpuMat::create(cv::Size size, int type_)
{
    create(size.height, size.width, type_);
}

void GpuMat::release()
{
    mem.reset();
    data = nullptr;
    rows = cols = 0;
    step = 0;
    flags = 0;
}

void GpuMat::upload(const cv::Mat& src)
{
    create(src.rows, src.cols, src.type());
    // The width comes from this matrix after create: an empty source leaves cols at 0, and copy2D
    // returns at once.
    copy2D(data, step, src.data, src.step, cols * elemSize(), rows, CopyKind::HostToDevice, nullptr,
           "zcuda::GpuMat::upload");
}

void GpuMat::upload(const cv::Mat& src, Stream& stream)
{
    create(src.rows, src.cols, src.type());
    copy2D(data, step, src.data, src.step, cols * elemSize(), rows, CopyKind::HostToDevice, &stream,
           "zcuda::GpuMat::upload");
}

void GpuMat::download(cv::Mat& dst) const
{
    // A host matrix of the right size and type keeps its buffer, so a download can fill a view or
    // page-locked memory in place.
    dst.create(rows, cols, type());
    copy2D(dst.data, dst.step, data, step, cols * elemSize(), rows, CopyKind::DeviceToHost, nullptr,
           "zcuda::GpuMat::download");
}

void GpuMat::download(cv::Mat& dst, Stream& stream) const
{
    dst.create(rows, cols, type());
    copy2D(dst.data, dst.step, data, step, cols * elemSize(), rows, CopyKind::DeviceToHost, &stream,
           "zcuda::GpuMat::download");
}

void GpuMat::copyTo(GpuMat& dst) const
{
    // The same pixels under the same shape: nothing to move. Two empty matrices of one type end
    // here as well.
    if (dst.data == data && dst.size() == size() && dst.type() == type())
        return;
    const GpuMat src = *this; // keeps the memory when dst is this matrix's only owner
    dst.create(rows, cols, type());
    copy2D(dst.data, dst.step, src.data, src.step, cols * elemSize(), rows, CopyKind::DeviceToDevice, nullptr,
           "zcuda::GpuMat::copyTo");
}

void GpuMat::copyTo(GpuMat& dst, Stream& stream) const
{
    if (dst.data == data && dst.size() == size() && dst.type() == type())
        return;
    const GpuMat src = *this;
    dst.create(rows, cols, type());
    copy2D(dst.data, dst.step, src.data, src.step, cols * elemSize(), rows, CopyKind::DeviceToDevice, &stream,
           "zcuda::GpuMat::copyTo");
}

namespace
{

// Converts with saturation: 300 becomes 255 in an 8-bit matrix. Four values are written whatever
// the channel count, which the kernels receive separately.
template <typename T> void fillValues(const cv::Scalar& value, T* out)
{
    for (int c = 0; c < 4; ++c)
        out[c] = cv::saturate_cast<T>(value[c]);
}

template <typename T> void fill(GpuMat& m, const cv::Scalar& value, const GpuMat* mask, Stream& stream)
{
    const char* func = "zcuda::GpuMat::setTo";
    if (mask)
    {
        kernels::FillMasked<T> k{ptrStep<T>(m), ptrStep<unsigned char>(*mask), m.channels(), {}};
        fillValues(value, k.value);
        launch(k, m.cols, m.rows, 32, 8, stream, func);
    }
    else
    {
        kernels::Fill<T> k{ptrStep<T>(m), m.channels(), {}};
        fillValues(value, k.value);
        launch(k, m.cols, m.rows, 32, 8, stream, func);
    }
}

// Picks the element type by depth; other depths raise. More than four channels are refused because
// a cv::Scalar has only four values.
void fillAny(GpuMat& m, const cv::Scalar& value, const GpuMat* mask, Stream& stream)
{
    const char* func = "zcuda::GpuMat::setTo";
    Z_ASSERT(m.channels() <= 4, func);
    switch (m.depth())
    {
    case CV_8U:
        fill<unsigned char>(m, value, mask, stream);
        break;
    case CV_16S:
        fill<short>(m, value, mask, stream);
        break;
    case CV_32S:
        fill<int>(m, value, mask, stream);
        break;
    case CV_32F:
        fill<float>(m, value, mask, stream);
        break;
    default:
        Z_UNSUPPORTED_FORMAT(func);
    }
}

} // namespace

void GpuMat::setTo(cv::Scalar value, Stream& stream)
{
    if (empty())
        return;
    // Only channels the matrix has are tested: (0, 0, 0, 255) counts as zero for CV_8UC3. Zero is
    // all zero bytes in integers and floats alike, so the plain clear also serves depths that
    // fillAny refuses.
    bool zero = true;
    for (int c = 0; c < std::min(channels(), 4); ++c)
        zero = zero && value[c] == 0;
    if (zero)
        clear2D(data, step, cols * elemSize(), rows, &stream, "zcuda::GpuMat::setTo");
    else
        fillAny(*this, value, nullptr, stream);
}

void GpuMat::setTo(cv::Scalar value, const GpuMat& mask, Stream& stream)
{
    if (empty())
        return;
    Z_ASSERT(mask.data && mask.type() == CV_8UC1 && mask.size() == size(), "zcuda::GpuMat::setTo");
    fillAny(*this, value, &mask, stream);
}

void GpuMat::convertTo(GpuMat& dst, int rdepth, Stream& stream) const
{
    const char* func = "zcuda::GpuMat::convertTo";
    Z_ASSERT(data != nullptr, func);
    const int cn = channels();
    // Holds the source memory when dst is this same matrix, since create below then releases it to
    // change the type.
    const GpuMat src = *this;
    // Just three pairs of depths are handled; any other raises before dst is touched.
    if (src.depth() == CV_8U && rdepth == CV_16S)
    {
        dst.create(rows, cols, CV_MAKETYPE(CV_16S, cn));
        launch(kernels::Convert<unsigned char, short>{ptrStep<unsigned char>(src), ptrStep<short>(dst), cn}, cols,
               rows, 32, 8, stream, func);
    }
    else if (src.depth() == CV_32S && rdepth == CV_8U)
    {
        dst.create(rows, cols, CV_MAKETYPE(CV_8U, cn));
        launch(kernels::Convert<int, unsigned char>{ptrStep<int>(src), ptrStep<unsigned char>(dst), cn}, cols,
               rows, 32, 8, stream, func);
    }
    else if (src.depth() == CV_32F && rdepth == CV_8U)
    {
        dst.create(rows, cols, CV_MAKETYPE(CV_8U, cn));
        launch(kernels::Convert<float, unsigned char>{ptrStep<float>(src), ptrStep<unsigned char>(dst), cn}, cols,
               rows, 32, 8, stream, func);
    }
    else
    {
        Z_UNSUPPORTED_FORMAT(func);
    }
}

// ---- HostMem -----------------------------------------------------------------------------------

HostMem::HostMem(int rows_, int cols_, int type_)
{
    create(rows_, cols_, type_);
}

void HostMem::create(int rows_, int cols_, int type_)
{
    const char* func = "zcuda::HostMem::create";
    type_ = CV_MAT_TYPE(type_);
    if (data && rows == rows_ && cols == cols_ && CV_MAT_TYPE(flags) == type_)
        return;
    Z_ASSERT(rows_ >= 0 && cols_ >= 0, func);
    release();
    if (rows_ == 0 || cols_ == 0)
        return;
    const size_t rowBytes = size_t(cols_) * CV_ELEM_SIZE(type_);
    mem = Allocation::hostPinned(rowBytes * size_t(rows_), func);
    rows = rows_;
    cols = cols_;
    flags = type_;
    // Rows follow each other without padding, unlike in device memory, so the matrix header made
    // below is continuous.
    step = rowBytes;
    data = mem->data;
}

void HostMem::release()
{
    mem.reset();
    data = nullptr;
    rows = cols = flags = 0;
    step = 0;
}

// The header does not own the pixels: it must not be used after the buffer is released, which
// create also does when the size or type changes.
cv::Mat HostMem::createMatHeader() const
{
    if (!data)
        return cv::Mat();
    return cv::Mat(rows, cols, CV_MAT_TYPE(flags), data, step);
}

} // namespace zcuda
