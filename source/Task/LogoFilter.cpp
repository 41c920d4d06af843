/*
 * Turns a flat logo into a panorama-size overlay once and blends it over frames afterwards. Both
 * ways of init first run checkSizes, which also discards the previous state, then obtain a logo
 * image and pass it to makeOverlay. Only makeOverlay sets initSuccess, as its last step, and
 * addLogo refuses to work without it.
 */
#include "LogoFilter.h"

#include "PanoramaTaskUtil.h"
#include "PhotoParam.h"
#include "TaskMessage.h"
#include "ZReproject.h"

#include <opencv2/imgcodecs.hpp>

#include <exception>

bool LogoFilter::checkSizes(int hFov, int width_, int height_, const char* func)
{
    // Everything is reset before the checks, so any failed init leaves an empty overlay and not
    // the one of an earlier logo.
    initSuccess = false;
    width = 0;
    height = 0;
    overlay.release();
    if (width_ <= 0 || height_ <= 0 || width_ != 2 * height_)
    {
        printTaskMessage("Error in %s, width(%d) or height(%d) not satisfied\n", func, width_, height_);
        return false;
    }
    if (hFov < 1 || hFov > 180)
    {
        printTaskMessage("Error in %s, hFov(%d) not satisfied, shoul be in (0, 180]", func, hFov);
        return false;
    }
    return true;
}

bool LogoFilter::makeOverlay(const cv::Mat& logo, int hFov, int width_, int height_, const char* func)
{
    // The overlay needs four channels: three colours plus the coverage mask, or four as they come.
    // Grey or 16-bit images, which an unchanged read can deliver, are turned away here.
    if (logo.type() != CV_8UC3 && logo.type() != CV_8UC4)
    {
        printTaskMessage("Error in %s, logo image should be of type CV_8UC3(%d) or CV_8UC4(%d), but now type %d, "
                         "depth %d, channels %d\n",
                         func, CV_8UC3, CV_8UC4, logo.type(), logo.depth(), logo.channels());
        return false;
    }

    // The logo as a camera looking straight down.
    PhotoParam param;
    param.imageType = 1;
    // The crop spans the whole image, so no edge of the logo is cut off.
    param.cropWidth = logo.cols;
    param.cropHeight = logo.rows;
    param.hfov = hFov;
    param.pitch = -90;

    try
    {
        cv::Mat map, mask, reprojected;
        // The map tells where in the logo each panorama pixel is taken from, and the mask which
        // panorama pixels the logo reaches.
        getReprojectMapAndMask(param, logo.size(), cv::Size(width_, height_), map, mask);
        reprojectParallel(logo, reprojected, map);
        if (logo.type() == CV_8UC3)
        {
            // A logo without alpha gets the mask as its fourth channel, so pixels outside its
            // footprint stay transparent in the blend.
            cv::Mat channels[] = {reprojected, mask};
            cv::merge(channels, 2, overlay);
        }
        else
        {
            // The logo's own alpha was reprojected along with its colours, so the mask is not
            // needed.
            overlay = reprojected;
        }
    }
    catch (const std::exception& e)
    {
        printTaskMessage("Error in %s, exception caught: %s\n", func, e.what());
        // The exception may come after the overlay was partly made; releasing it keeps the rule
        // that getOverlay is empty after a failure.
        overlay.release();
        return false;
    }
    width = width_;
    height = height_;
    initSuccess = true;
    return true;
}

bool LogoFilter::init(const std::string& logoFile, int hFov, int width_, int height_)
{
    return init(logoFile, hFov, width_, height_, "LogoFilter::init");
}

// func is the name put into the messages, which lets CudaLogoFilter::init report errors under its
// own name.
bool LogoFilter::init(const std::string& logoFile, int hFov, int width_, int height_, const char* func)
{
    if (!checkSizes(hFov, width_, height_, func))
        return false;
    cv::Mat logo;
    try
    {
        // The unchanged mode keeps an alpha channel; the default mode would reduce the logo to
        // three channels and lose its transparency.
        logo = cv::imread(logoFile, cv::IMREAD_UNCHANGED);
    }
    catch (const std::exception&)
    {
        // An exception while decoding is handled like a file that cannot be read, for which imread
        // returns an empty matrix, so both end in the message below.
        logo.release();
    }
    if (logo.empty())
    {
        printTaskMessage("Error in %s, could not open file %s\n", func, logoFile.c_str());
        return false;
    }
    return makeOverlay(logo, hFov, width_, height_, func);
}

bool LogoFilter::init(const cv::Mat& logo, int hFov, int width_, int height_)
{
    const char* func = "LogoFilter::init";
    // Runs before the test for an empty logo, so that this failure clears the previous overlay
    // too.
    if (!checkSizes(hFov, width_, height_, func))
        return false;
    if (logo.empty())
    {
        printTaskMessage("Error in %s, orig logo image empty\n", func);
        return false;
    }
    return makeOverlay(logo, hFov, width_, height_, func);
}

bool LogoFilter::addLogo(cv::Mat& image) const
{
    // The overlay is not scaled to the frame, so the size must match exactly. The frame may have
    // three or four channels, while the overlay always has four.
    if (!initSuccess || !image.data || image.rows != height || image.cols != width ||
        (image.type() != CV_8UC3 && image.type() != CV_8UC4))
    {
        printTaskMessage("Error in %s, initSuccess(%d), image.data(%p), image.rows(%d), image.cols(%d), "
                         "image.type()(%d) unsatisfied, require initSuccess = 1, image.data not NULL, "
                         "image.rows = %d, image.cols = %d, image.type() = %d or %d\n",
                         "LogoFilter::addLogo", initSuccess ? 1 : 0, static_cast<void*>(image.data), image.rows,
                         image.cols, image.type(), height, width, CV_8UC3, CV_8UC4);
        return false;
    }
    alphaBlend(image, overlay);
    return true;
}
