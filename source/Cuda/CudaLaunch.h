#pragma once

// Kernel launches of the device layer. A kernel is a small struct holding its arguments (plain
// pointers, sizes, steps and values) with a __host__ __device__ operator()(x, y) that computes
// output (x, y). The device runs one thread per output; the emulation runs the same operator over
// every output in host memory, in row stripes on OpenCV's threads.
//
// A host function calls launch(kernel, cols, rows, blockX, blockY, stream, func). With the CUDA
// backend this calls launchOnDevice<Kernel>, which a .cu file instantiates for each kernel struct
// it owns (ZC_INSTANTIATE_KERNEL); only kernels something launches are built.

#include "CudaCore.h"

#include <opencv2/core.hpp>

#include <cstddef>

#if defined(__CUDACC__)
#define ZC_HD __host__ __device__
#else
#define ZC_HD
#endif

namespace zcuda
{

// Launch geometry over cols x rows outputs.
struct Grid
{
    int cols = 0, rows = 0;
    int blockX = 0, blockY = 0;
    int gridX = 0, gridY = 0;
};

// Raises cv::Error::GpuApiCallError when the grid cannot be launched: no outputs, or more blocks
// than a launch may hold (2^31 - 1 across, 65535 down).
Grid makeGrid(int cols, int rows, int blockX, int blockY, const char* func);

// Element access for kernels: base pointer and row step in bytes.
template <typename T> struct PtrStep
{
    unsigned char* data;
    size_t step;
    ZC_HD T* row(int y) const { return reinterpret_cast<T*>(data + y * step); }
};

template <typename T> PtrStep<T> ptrStep(const GpuMat& m)
{
    return PtrStep<T>{m.data, m.step};
}

// Runs body(x, y) for every output of the grid on the host.
template <typename Kernel> void emulateLaunch(const Kernel& kernel, const Grid& grid)
{
    const int cols = grid.cols;
    auto rowsOf = [&](int r0, int r1) {
        for (int y = r0; y < r1; ++y)
            for (int x = 0; x < cols; ++x)
                kernel(x, y);
    };
    const double outputs = double(grid.rows) * cols;
    if (outputs < 65536)
        rowsOf(0, grid.rows);
    else
        cv::parallel_for_(
            cv::Range(0, grid.rows), [&](const cv::Range& r) { rowsOf(r.start, r.end); }, outputs / 32768);
}

// Defined in the .cu files (explicit instantiations); raises the launch's CUDA error under func.
template <typename Kernel>
void launchOnDevice(const Kernel& kernel, const Grid& grid, void* stream, const char* func);

// Raises cv::Error::GpuNotSupported ("built without CUDA").
[[noreturn]] void raiseNoCuda(const char* func);

template <typename Kernel>
void launch(const Kernel& kernel, int cols, int rows, int blockX, int blockY, Stream& stream, const char* func)
{
    const Grid grid = makeGrid(cols, rows, blockX, blockY, func);
    const Backend backend = getBackend();
    if (backend == Backend::Emulation)
    {
        if (takeInjectedLaunchError(func))
            raiseApiError("injected launch error", func, __FILE__, __LINE__);
        emulateLaunch(kernel, grid);
        return;
    }
#if defined(SPH_WITH_CUDA)
    if (backend == Backend::Cuda)
    {
        launchOnDevice(kernel, grid, stream.handle(), func);
        return;
    }
#endif
    raiseNoCuda(func);
}

} // namespace zcuda

#if defined(__CUDACC__)
#include <cuda_runtime.h>

namespace zcuda
{

template <typename Kernel> __global__ void outputKernel(Kernel kernel, int cols, int rows)
{
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x < cols && y < rows)
        kernel(x, y);
}

// Checks the launch itself; errors of the running kernel surface at the next synchronising call.
template <typename Kernel>
void launchOnDevice(const Kernel& kernel, const Grid& grid, void* stream, const char* func)
{
    outputKernel<Kernel><<<dim3(grid.gridX, grid.gridY), dim3(grid.blockX, grid.blockY), 0,
                           static_cast<cudaStream_t>(stream)>>>(kernel, grid.cols, grid.rows);
    const cudaError_t error = cudaGetLastError();
    if (error != cudaSuccess)
        raiseApiError(cudaGetErrorString(error), func, __FILE__, __LINE__);
}

} // namespace zcuda

#define ZC_INSTANTIATE_KERNEL(...)                                                                           \
    template void zcuda::launchOnDevice<__VA_ARGS__>(const __VA_ARGS__&, const zcuda::Grid&, void*, const char*);
#endif
