#include "KeyPointMatcher.h"

#include "MatcherCore.h"

namespace
{

constexpr int kFitIterations = 1000;

// Pixel centres lie at whole numbers in both frames: detection pixel i covers full-size pixels
// i / scale to (i + 1) / scale, so its centre is at (i + 0.5) / scale - 0.5. Dividing alone
// would move every point half a detection pixel towards the origin, which the optimiser reads
// as a turn of the camera.
double fullFramePosition(double detected, double scale)
{
    return (detected + 0.5) / scale - 0.5;
}

// Everything but the mapping back to the full-size frames.
int matchInDetectionFrames(const std::vector<std::string>& imageNames, int imageCount,
                           const libsift::KeyPointVector& keyPoints, int progressStart, int progressEnd,
                           QProgressDialog* dialog, CPointVector& controlPoints, unsigned seed,
                           bool parallel = true)
{
    controlPoints.clear();
    if (keyPoints.empty())
        return 0;
    matchcore::PairMatches pairs;
    if (!matchcore::searchMatches(imageNames, imageCount, keyPoints, progressStart, progressEnd, dialog, pairs))
        return 0;
    matchcore::PairFitSettings settings;
    settings.iterations = kFitIterations;
    settings.parallel = parallel;
    matchcore::fitPairs(pairs, settings, progressEnd, dialog, controlPoints, nullptr, seed);
    return 1;
}

} // namespace

int matchKeyPoints(const std::vector<std::string>& imageNames, int imageCount,
                   libsift::KeyPointVector keyPoints, const FrameDescription& frame, int progressStart,
                   int progressEnd, QProgressDialog* dialog, CPointVector& controlPoints,
                   unsigned seed)
{
    if (matchInDetectionFrames(imageNames, imageCount, keyPoints, progressStart, progressEnd, dialog,
                               controlPoints, seed) == 0)
        return 0;
    rescaleControlPoints(controlPoints, frame.imageType, frame.fov, frame.width, frame.height, frame.scale);
    return 1;
}

int matchKeyPoints(const std::vector<std::string>& imageNames, int imageCount,
                   libsift::KeyPointVector keyPoints, const std::vector<FrameDescription>& frames,
                   int progressStart, int progressEnd, QProgressDialog* dialog, CPointVector& controlPoints,
                   unsigned seed, bool parallel)
{
    if (matchInDetectionFrames(imageNames, imageCount, keyPoints, progressStart, progressEnd, dialog,
                               controlPoints, seed, parallel) == 0)
        return 0;
    rescaleControlPoints(controlPoints, frames);
    return 1;
}

int rescaleControlPoints(CPointVector& controlPoints, const std::vector<FrameDescription>& frames)
{
    if (controlPoints.empty())
        return 0;
    auto scaleOf = [&](int32_t image) {
        return image >= 0 && static_cast<size_t>(image) < frames.size() ? frames[image].scale : 1.0;
    };
    for (ControlPoint& cp : controlPoints)
    {
        const double first = scaleOf(cp.firstImage);
        const double second = scaleOf(cp.secondImage);
        cp.x1 = fullFramePosition(cp.x1, first);
        cp.y1 = fullFramePosition(cp.y1, first);
        cp.x2 = fullFramePosition(cp.x2, second);
        cp.y2 = fullFramePosition(cp.y2, second);
    }
    return 1;
}

int rescaleControlPoints(CPointVector& controlPoints, int imageType, double fov, int width, int height,
                         double scale)
{
    // Keypoints of every lens type, circular fisheyes included, are found in the frame's own
    // projection, which is the one the optimiser models: only the detection scale is undone.
    (void)imageType;
    (void)fov;
    (void)width;
    (void)height;
    if (controlPoints.empty())
        return 0;
    for (ControlPoint& cp : controlPoints)
    {
        cp.x1 = fullFramePosition(cp.x1, scale);
        cp.y1 = fullFramePosition(cp.y1, scale);
        cp.x2 = fullFramePosition(cp.x2, scale);
        cp.y2 = fullFramePosition(cp.y2, scale);
    }
    return 1;
}
