#pragma once

// The device layer of the GPU stitching engine: device matrices, streams and page-locked host
// buffers over the CUDA runtime, in place of OpenCV's CUDA core, which Debian builds without CUDA.
//
// Three backends, one per process:
// - Cuda: the CUDA runtime (the default when the device code is built);
// - Emulation: device memory is host memory and every kernel launch runs as a loop over the same
//   per-pixel functions the device code runs (tests select it; it counts the bytes a device would
//   allocate and surrounds every allocation with guard bands);
// - None: the default without the device code; every allocation raises "built without CUDA".
//
// Failures raise OpenCV errors: a CUDA error is cv::Error::GpuApiCallError (-217) carrying the
// runtime's error text and the qualified operation name.

#include <opencv2/core.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace zcuda
{

enum class Backend
{
    None,
    Cuda,
    Emulation
};

// True when the CUDA device code is compiled in.
bool builtWithCuda();

Backend getBackend();
// Chooses the backend. Allowed while no device matrix, stream or page-locked buffer exists (it
// raises cv::Error::StsError otherwise); Cuda raises cv::Error::GpuNotSupported without the device
// code.
void setBackend(Backend backend);

// Number of usable CUDA devices: 0 without the device code, without a driver or on any error;
// the emulation counts as one device.
int getDeviceCount();

// Emulation only: bytes of device memory in use (pitched rows as a device allocates them) and the
// most in use at once since the last reset.
size_t emulatedBytesInUse();
size_t emulatedPeakBytes();
void resetEmulatedPeak();
// Emulation only: true when no write has touched the guard bands around any live allocation.
bool emulatedGuardsIntact();
// Emulation only: the next kernel launch by the operation named func (for example
// "cvtBGR32ToNV12") raises cv::Error::GpuApiCallError as a failing launch on a device would, so
// that tests can follow a GPU error through its callers. An empty name withdraws the error.
void injectEmulatedLaunchError(const std::string& func);
// True, and the injected error withdrawn, when it names func.
bool takeInjectedLaunchError(const char* func);

// Raises cv::Error::GpuApiCallError with the given text.
[[noreturn]] void raiseApiError(const char* text, const char* func, const char* file, int line);

// A queue of device work. Default-constructed streams are new streams; Stream::Null() is the
// default stream, which waits for earlier work of every other stream and makes later work wait.
// Under the emulation every operation has completed when its call returns.
class Stream
{
public:
    Stream();
    static Stream& Null();
    // Blocks until everything queued so far has run; raises the first error of that work.
    void waitForCompletion();
    // The cudaStream_t (null for the default stream and under the emulation).
    void* handle() const;

private:
    struct NullTag
    {
    };
    explicit Stream(NullTag);
    struct Impl;
    std::shared_ptr<Impl> impl;
};

struct Allocation;

// A pitched 2D matrix in device memory with OpenCV's rules: copies share the memory, create keeps
// the memory when the size and type are already those asked for (also for views), and a view
// (a region, or a header over memory given by pointer and step) owns nothing of its own.
class GpuMat
{
public:
    GpuMat();
    GpuMat(int rows, int cols, int type);
    GpuMat(cv::Size size, int type);
    // A header over device memory of another matrix.
    GpuMat(int rows, int cols, int type, void* data, size_t step);
    GpuMat(cv::Size size, int type, void* data, size_t step);
    GpuMat operator()(cv::Rect roi) const;

    void create(int rows, int cols, int type);
    void create(cv::Size size, int type);
    void release();

    // Copies between host and device; the stream forms are queued on the stream (truly
    // asynchronous only from and to page-locked memory).
    void upload(const cv::Mat& src);
    void upload(const cv::Mat& src, Stream& stream);
    void download(cv::Mat& dst) const;
    void download(cv::Mat& dst, Stream& stream) const;
    void copyTo(GpuMat& dst) const;
    void copyTo(GpuMat& dst, Stream& stream) const;

    // Every element to the value (depths 8U, 16S, 32S, 32F for non-zero values).
    void setTo(cv::Scalar value, Stream& stream = Stream::Null());
    // The elements under the nonzero pixels of mask (CV_8UC1 of the same size), depths as above.
    void setTo(cv::Scalar value, const GpuMat& mask, Stream& stream = Stream::Null());
    // Conversion with OpenCV's saturation and rounding (nearest, ties to even) into dst of depth
    // rdepth and the same channel count: 8U to 16S, 32S to 8U, 32F to 8U.
    void convertTo(GpuMat& dst, int rdepth, Stream& stream = Stream::Null()) const;

    bool empty() const { return data == nullptr; }
    cv::Size size() const { return cv::Size(cols, rows); }
    int type() const { return CV_MAT_TYPE(flags); }
    int depth() const { return CV_MAT_DEPTH(flags); }
    int channels() const { return CV_MAT_CN(flags); }
    size_t elemSize() const { return CV_ELEM_SIZE(flags); }
    // True when the matrix (a view included) shares memory with other.
    bool sharesMemoryWith(const GpuMat& other) const { return mem && mem == other.mem; }

    int flags = 0;
    int rows = 0, cols = 0;
    size_t step = 0;
    unsigned char* data = nullptr;

private:
    std::shared_ptr<Allocation> mem;
};

// Page-locked host memory, which the device reads and writes without staging copies.
class HostMem
{
public:
    HostMem() = default;
    HostMem(int rows, int cols, int type);
    void create(int rows, int cols, int type);
    void release();
    // A header over the memory; valid while this buffer lives.
    cv::Mat createMatHeader() const;
    bool empty() const { return data == nullptr; }
    // How many buffers share this memory (0 for an empty buffer): 1 when this one is the only
    // holder. Atomic, so a copy released in another thread is seen at once.
    long useCount() const { return mem.use_count(); }

    int rows = 0, cols = 0, flags = 0;
    size_t step = 0;
    unsigned char* data = nullptr;

private:
    std::shared_ptr<Allocation> mem;
};

} // namespace zcuda
