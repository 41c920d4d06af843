/*
 * Lays a logo over device frames with an overlay that LogoFilter makes in host memory. init
 * uploads that overlay once, and addLogo then blends the device copy into each frame, so a
 * successful init must come first.
 */
#include "CudaLogoFilter.h"

#include "CudaColorConvert.h"
#include "LogoFilter.h"
#include "TaskMessage.h"

#include <exception>

bool CudaLogoFilter::init(const std::string& logoFile, int hFov, int width_, int height_)
{
    const char* func = "CudaLogoFilter::init";
    // Cleared before anything can fail, so after a failed second init addLogo refuses frames
    // instead of blending the earlier logo.
    initSuccess = false;
    LogoFilter prepared;
    if (!prepared.init(logoFile, hFov, width_, height_, func))
        return false;
    try
    {
        overlay.upload(prepared.getOverlay());
    }
    catch (const std::exception& e)
    {
        printTaskMessage("Error in %s, exception caught: %s\n", func, e.what());
        overlay.release();
        return false;
    }
    // The size is stored only once the upload has succeeded; addLogo compares each frame with it.
    width = width_;
    height = height_;
    initSuccess = true;
    return true;
}

bool CudaLogoFilter::addLogo(zcuda::GpuMat& image) const
{
    if (!initSuccess || !image.data || image.rows != height || image.cols != width || image.type() != CV_8UC4)
    {
        printTaskMessage("Error in %s, initSuccess(%d), image.data(%p), image.rows(%d), image.cols(%d), "
                         "image.type()(%d) unsatisfied, require initSuccess = 1, image.data not NULL, "
                         "image.rows = %d, image.cols = %d, image.type() = %d\n",
                         "CudaLogoFilter::addLogo", initSuccess ? 1 : 0, static_cast<void*>(image.data), image.rows,
                         image.cols, image.type(), height, width, CV_8UC4);
        return false;
    }
    alphaBlend8UC4(image, overlay);
    return true;
}
