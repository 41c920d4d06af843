#pragma once

// Lays a logo over the nadir of every panorama frame. `init` turns a flat logo image into a
// panorama-size overlay once, by reprojecting it as a full-frame fisheye of the logo's field of
// view looking straight down; `addLogo` then blends that overlay over a frame by its alpha. A
// three-channel logo covers its whole footprint; a four-channel one keeps its own alpha.
// Failures are reported on the task-layer message channel.

#include <opencv2/core.hpp>

#include <string>

class LogoFilter
{
public:
    LogoFilter() = default;

    // hFov in degrees, 1 to 180; the panorama's width must be twice its height.
    bool init(const std::string& logoFile, int hFov, int width, int height);
    // The same, with messages naming the operation reportAs (a filter that builds on this one).
    bool init(const std::string& logoFile, int hFov, int width, int height, const char* reportAs);
    bool init(const cv::Mat& logo, int hFov, int width, int height);
    // image: CV_8UC3 or CV_8UC4 of the panorama size, changed in place.
    bool addLogo(cv::Mat& image) const;
    // The panorama-size CV_8UC4 overlay of the last successful init; empty otherwise.
    const cv::Mat& getOverlay() const { return overlay; }

private:
    bool checkSizes(int hFov, int width, int height, const char* func);
    bool makeOverlay(const cv::Mat& logo, int hFov, int width, int height, const char* func);

    int width = 0;
    int height = 0;
    cv::Mat overlay; // CV_8UC4, the alpha 0 where the logo does not reach
    bool initSuccess = false;
};
