// The GPU render's per-frame path at 3840 x 1920 from four 1920 x 1920 circular fisheyes: stitch,
// logo overlay, conversion to the encoder's format and download into page-locked output frames,
// as the GPU whole-video task's proc thread runs it. Frames per second on a CUDA device (skipped
// without one), and the conversion's cost on the host emulation.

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
    const std::string path = std::string(SPH_BENCH_TMP) + "/gpu_output_circular.xml";
    savePhotoParams(path, cameras);
    return path;
}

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

// state.range(0): 1 YUV420P (for x264), 0 NV12 (for the hardware encoders).
void BM_GpuOutputStage(benchmark::State& state)
{
    if (zcuda::getBackend() != zcuda::Backend::Cuda || zcuda::getDeviceCount() == 0)
    {
        state.SkipWithError(zcuda::builtWithCuda() ? "skipped: no CUDA device"
                                                   : "skipped: built without CUDA");
        return;
    }
    const bool yuv420p = state.range(0) != 0;
    CudaPanoramaRender2 render;
    if (!render.prepare(paramFile(), 1, kFrame, kPano))
    {
        state.SkipWithError("prepare failed");
        return;
    }
    std::vector<zcuda::HostMem> sources(4);
    std::vector<cv::Mat> headers;
    for (zcuda::HostMem& source : sources)
    {
        source.create(kFrame.height, kFrame.width, CV_8UC4);
        cv::Mat header = source.createMatHeader();
        randomImage(kFrame).copyTo(header);
        headers.push_back(header);
    }
    zcuda::GpuMat overlay;
    overlay.upload(randomImage(kPano));
    PinnedVideoFramePool pool;
    pool.init(yuv420p ? avp::PixelTypeYUV420P : avp::PixelTypeNV12, kPano.width, kPano.height);
    zcuda::GpuMat pano, planes[3];
    for (auto _ : state)
    {
        render.render(headers, pano, {});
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
