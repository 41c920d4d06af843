// The GPU frame renderer at 3840 x 1920 from four 1920 x 1920 circular fisheyes: time per frame
// on a CUDA device (skipped without one), the device memory the renderer holds, counted by the
// emulation, and the rest of the GPU render task's per-frame path.

#include "CudaColorConvert.h"
#include "CudaCore.h"
#include "CudaPanoramaRender2.h"
#include "PhotoParamFile.h"
#include "PinnedFramePool.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace
{

const cv::Size kPano(3840, 1920), kFrame(1920, 1920);

std::string paramFile()
{
    std::vector<PhotoParam> cameras;
    for (double yaw : {0.0, 90.0, 180.0, -90.0})
    {
        PhotoParam p;
        p.imageType = 3;
        p.hfov = 200;
        p.yaw = yaw;
        p.cropWidth = p.cropHeight = kFrame.width;
        cameras.push_back(p);
    }
    std::filesystem::create_directories(SPH_BENCH_TMP);
    const std::string path = std::string(SPH_BENCH_TMP) + "/gpu_circular.xml";
    savePhotoParams(path, cameras);
    return path;
}

// Frames in page-locked memory, as the GPU whole-video task hands them over. The timings do not
// depend on the picture.
std::vector<zcuda::HostMem> makeFrames()
{
    std::vector<zcuda::HostMem> frames(4);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        frames[i].create(kFrame.height, kFrame.width, CV_8UC4);
        cv::Mat header = frames[i].createMatHeader();
        cv::randu(header, cv::Scalar::all(0), cv::Scalar::all(256));
    }
    return frames;
}

std::vector<cv::Mat> headers(const std::vector<zcuda::HostMem>& frames)
{
    std::vector<cv::Mat> out;
    for (const zcuda::HostMem& f : frames)
        out.push_back(f.createMatHeader());
    return out;
}

// True (and the benchmark marked skipped) without a CUDA device.
bool skippedWithoutDevice(benchmark::State& state)
{
    if (zcuda::getBackend() == zcuda::Backend::Cuda && zcuda::getDeviceCount() > 0)
        return false;
    state.SkipWithError(zcuda::builtWithCuda() ? "skipped: no CUDA device" : "skipped: built without CUDA");
    return true;
}

const char* blendName(int blendType)
{
    return blendType ? "multiband" : "feathered";
}

// state.range(0): blend type.
void BM_CudaRender(benchmark::State& state)
{
    if (skippedWithoutDevice(state))
        return;
    const int blendType = static_cast<int>(state.range(0));
    CudaPanoramaRender2 render;
    if (!render.prepare(paramFile(), blendType, kFrame, kPano))
    {
        state.SkipWithError("prepare failed");
        return;
    }
    const std::vector<zcuda::HostMem> frames = makeFrames();
    const std::vector<cv::Mat> src = headers(frames);
    zcuda::GpuMat pano;
    for (auto _ : state)
        render.render(src, pano, {}); // complete when it returns
    state.SetLabel(blendName(blendType));
}
BENCHMARK(BM_CudaRender)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Device bytes held after prepare and after the first frame (uploaded frames and reprojections
// added), as the emulation counts them. state.range(0): blend type.
void BM_EmulatedDeviceMemory(benchmark::State& state)
{
    const zcuda::Backend previous = zcuda::getBackend();
    zcuda::setBackend(zcuda::Backend::Emulation);
    const int blendType = static_cast<int>(state.range(0));
    {
        CudaPanoramaRender2 render;
        double afterPrepare = 0, afterFrame = 0;
        for (auto _ : state)
        {
            if (!render.prepare(paramFile(), blendType, kFrame, kPano))
            {
                state.SkipWithError("prepare failed");
                break;
            }
            afterPrepare = double(zcuda::emulatedBytesInUse());
            const std::vector<zcuda::HostMem> frames = makeFrames();
            zcuda::GpuMat pano;
            render.render(headers(frames), pano, {});
            afterFrame = double(zcuda::emulatedBytesInUse());
        }
        state.counters["bytes_after_prepare"] = afterPrepare;
        state.counters["bytes_after_frame"] = afterFrame;
        state.SetLabel(blendName(blendType));
    }
    zcuda::setBackend(previous);
}
BENCHMARK(BM_EmulatedDeviceMemory)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

cv::Mat randomImage(cv::Size size)
{
    cv::Mat image(size, CV_8UC4);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
    return image;
}

// Downloads the planes into the page-locked output frame.
void downloadPlanes(const zcuda::GpuMat* planes, int count, PinnedVideoFrame& frame)
{
    for (int i = 0; i < count; i++)
    {
        cv::Mat header = frame.planes[i].createMatHeader();
        planes[i].download(header);
    }
}

// The GPU whole-video task's per-frame path: stitch, logo overlay, conversion to the encoder's
// format and download into page-locked output frames, in frames per second.
// state.range(0): 1 YUV420P (for x264), 0 NV12 (for the hardware encoders).
void BM_GpuOutputStage(benchmark::State& state)
{
    if (skippedWithoutDevice(state))
        return;
    const bool yuv420p = state.range(0) != 0;
    CudaPanoramaRender2 render;
    if (!render.prepare(paramFile(), 1, kFrame, kPano))
    {
        state.SkipWithError("prepare failed");
        return;
    }
    const std::vector<zcuda::HostMem> frames = makeFrames();
    const std::vector<cv::Mat> src = headers(frames);
    zcuda::GpuMat overlay;
    overlay.upload(randomImage(kPano));
    PinnedVideoFramePool pool;
    pool.init(yuv420p ? avp::PixelTypeYUV420P : avp::PixelTypeNV12, kPano.width, kPano.height);
    zcuda::GpuMat pano, planes[3];
    for (auto _ : state)
    {
        render.render(src, pano, {});
        alphaBlend8UC4(pano, overlay);
        PinnedVideoFrame frame;
        pool.get(frame);
        if (yuv420p)
            cvtBGR32ToYUV420P(pano, planes[0], planes[1], planes[2], zcuda::Stream::Null());
        else
            cvtBGR32ToNV12(pano, planes[0], planes[1], zcuda::Stream::Null());
        downloadPlanes(planes, yuv420p ? 3 : 2, frame);
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(yuv420p ? "YUV420P" : "NV12");
}
BENCHMARK(BM_GpuOutputStage)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The conversion kernels' arithmetic on the host emulation (one panorama per iteration).
void BM_EmulatedConversion(benchmark::State& state)
{
    const zcuda::Backend previous = zcuda::getBackend();
    zcuda::setBackend(zcuda::Backend::Emulation);
    {
        const bool yuv420p = state.range(0) != 0;
        zcuda::GpuMat pano, planes[3];
        pano.upload(randomImage(kPano));
        for (auto _ : state)
        {
            if (yuv420p)
                cvtBGR32ToYUV420P(pano, planes[0], planes[1], planes[2], zcuda::Stream::Null());
            else
                cvtBGR32ToNV12(pano, planes[0], planes[1], zcuda::Stream::Null());
        }
        state.SetLabel(yuv420p ? "YUV420P" : "NV12");
    }
    zcuda::setBackend(previous);
}
BENCHMARK(BM_EmulatedConversion)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
