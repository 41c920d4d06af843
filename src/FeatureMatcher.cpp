/*
 * Turns keypoints into control points in two stages: a search fills a table of matches per pair of
 * photos, then a fit reads that table and writes control points and outliers. Fitted points still
 * lie in the detection pictures, so a last step maps both ends back, each with the description of
 * its own photo. The overload taking one description copies it per photo and follows the same
 * path.
 */
#include "FeatureMatcher.h"

#include "MatcherCore.h"

#include <QProgressDialog>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{

constexpr int kFitIterations = 5000;
constexpr int kFitThreshold = 4;

// Pixels per radian of a detection picture of width `width` spanning `hfov` degrees.
float pixelsPerRadian(int width, double hfov)
{
    // The degrees are turned into radians first: 3600 pixels over 180 degrees give 3600 / 3.1416,
    // about 1146 pixels per radian.
    return static_cast<float>(width / (hfov * 2 * 3.1415926 / 360));
}

void rescaleEnd(double& x, double& y, const DetectionInfo& d)
{
    // The fisheye mapping must come before the division, because d.width, d.height and the focal
    // length measure the detection picture. With scale 0.5, x = 400 then becomes 800; a scale of 0
    // would give no finite coordinate.
    if (d.lensType == 3)
    {
        float fx = static_cast<float>(x);
        float fy = static_cast<float>(y);
        photomatch::mapToFisheye(fx, fy, pixelsPerRadian(d.width, d.hfov), static_cast<float>(d.width * 0.5),
                                 static_cast<float>(d.height * 0.5));
        x = fx;
        y = fy;
    }
    x /= d.scale;
    y /= d.scale;
}

} // namespace

namespace photomatch
{

int matchPhotoKeyPoints(const std::vector<std::string>& names, int imageCount, libsift::KeyPointVector& keyPoints,
                        const std::vector<DetectionInfo>& detections, int progressStart, int progressEnd,
                        QProgressDialog* dialog, std::vector<ControlPoint>& outliers,
                        std::vector<ControlPoint>& controlPoints, unsigned seed)
{
    controlPoints.clear();
    if (keyPoints.empty())
        return 0;
    matchcore::PairMatches pairs;
    const bool searched =
        matchcore::searchMatches(names, imageCount, keyPoints, progressStart, progressEnd, dialog, pairs);
    // From here on the matches in pairs are enough, so the list is emptied whether the search
    // succeeded or not.
    keyPoints.clear();
    if (!searched)
        return 0;
    std::printf("%zu\n", pairs.size() > 1 ? pairs[0][1].size() : size_t(0));
    std::fflush(stdout);

    matchcore::PairFitSettings settings;
    settings.iterations = kFitIterations;
    settings.threshold = kFitThreshold;
    settings.stopWithoutOutliers = true;
    settings.roundProgress = true;
    matchcore::fitPairs(pairs, settings, progressEnd, dialog, controlPoints, &outliers, seed);
    rescaleControlPoints(controlPoints, detections);
    return 1;
}

int matchPhotoKeyPoints(const std::vector<std::string>& names, int imageCount, libsift::KeyPointVector& keyPoints,
                        const DetectionInfo& detection, int progressStart, int progressEnd, QProgressDialog* dialog,
                        std::vector<ControlPoint>& outliers, std::vector<ControlPoint>& controlPoints,
                        unsigned seed)
{
    // A negative count is raised to 0, since -1 cast to size_t would ask for an enormous vector.
    const std::vector<DetectionInfo> detections(static_cast<size_t>(std::max(imageCount, 0)), detection);
    return matchPhotoKeyPoints(names, imageCount, keyPoints, detections, progressStart, progressEnd, dialog,
                               outliers, controlPoints, seed);
}

void rescaleControlPoints(std::vector<ControlPoint>& controlPoints, int lensType, double hfov, int width,
                          int height, double scale)
{
    // The initialiser follows the field order of DetectionInfo, where width and height precede
    // hfov, unlike the parameter list.
    const DetectionInfo d{lensType, width, height, hfov, scale};
    for (ControlPoint& cp : controlPoints)
    {
        rescaleEnd(cp.x1, cp.y1, d);
        rescaleEnd(cp.x2, cp.y2, d);
    }
}

void rescaleControlPoints(std::vector<ControlPoint>& controlPoints, const std::vector<DetectionInfo>& detections)
{
    // Both ends are tested separately, so a point can have one end mapped and the other left
    // alone.
    auto described = [&](int32_t image) {
        return image >= 0 && static_cast<size_t>(image) < detections.size();
    };
    for (ControlPoint& cp : controlPoints)
    {
        if (described(cp.firstImage))
            rescaleEnd(cp.x1, cp.y1, detections[cp.firstImage]);
        if (described(cp.secondImage))
            rescaleEnd(cp.x2, cp.y2, detections[cp.secondImage]);
    }
}

void mapToFisheye(float& x, float& y, float f, float cx, float cy)
{
    const float pi = 3.1415926f;
    float u = (x - cx) / f;
    float v = 1.5707963f - (y - cy) / f;
    // Past a pole the direction continues down the opposite meridian: v = -0.1 becomes 0.1 with u
    // half a turn further, and the next test folds v = pi + 0.1 back to pi - 0.1 likewise.
    if (v < 0)
    {
        v = -v;
        u = u + pi;
    }
    if (v > pi)
    {
        v = pi - (v - pi);
        u = u + pi;
    }
    const float X = std::cos(u) * std::sin(v);
    const float Y = std::sin(u) * std::sin(v);
    const float Z = std::cos(v);
    const float r = std::sqrt(Y * Y + Z * Z);
    // On the optical axis r is 0 and the divisions below would fail, so the point goes to the
    // centre. The negated test also catches NaN.
    if (!(r > 0))
    {
        x = cx;
        y = cy;
        return;
    }
    // The angle from the axis becomes the distance from the centre: with u = 0 and y 100 pixels
    // below cy, theta is 100 / f and the point stays 100 pixels below.
    const float theta = std::atan2(r, X);
    x = cx + Y * theta * f / r;
    y = cy + Z * theta * f / r;
}

} // namespace photomatch
