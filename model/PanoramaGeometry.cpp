// Size rules of the panorama options and measurements over a panorama: scale, control-point
// error statistics and radial statistics.

#include "PanoTransform.h"
#include "PanoramaModel.h"

#include <algorithm>
#include <cmath>

namespace
{

// Projection codes for which the field-of-view rules change the height.
bool isFovCalcProjection(int32_t projection)
{
    // Each set bit stands for one code: bit 7 is set, bit 3 is not. The range test must come
    // first, since shifting by a negative or too large count is undefined.
    return projection >= 0 && projection < 20 && ((0xF38A7u >> projection) & 1u) != 0;
}

// An equirectangular source of 360 x 180 pixels, one pixel per degree: vertical angles of the
// panorama are measured by mapping to and from it.
const int referenceWidth = 360;
const int referenceHeight = 180;

// Pose, shifts, shears and radial values stay zero, so the mapping depends on the panorama's
// options alone. The 360 degree field of view over 360 pixels is what makes one pixel one degree.
TransformParams referenceImageParams(const PanoOptions& options)
{
    TransformParams params{};
    params.width = static_cast<int32_t>(options.width);
    params.height = options.height;
    params.projection = options.projection;
    params.lensCode = 4;
    params.cropEnabled = 1;
    params.cropX = 0;
    params.cropY = 0;
    params.cropWidth = 0;
    params.cropHeight = 0;
    params.hfov = 360.0f;
    return params;
}

// Running mean and sum of squared deviations (Welford).
struct RunningStatistics
{
    void add(double value)
    {
        ++count;
        const double oldMean = mean;
        mean = oldMean + (value - oldMean) / static_cast<double>(count);
        // Uses the deviation from both the new and the old mean, so the mean must be updated
        // first. For 2 then 4 the mean becomes 3 and the sum (4 - 3)·(4 - 2) = 2, a variance of 2.
        sumOfSquares += (value - mean) * (value - oldMean);
    }
    // Fewer than two values have no spread.
    double variance() const { return count < 2 ? 0.0 : sumOfSquares / static_cast<double>(count - 1); }

    std::size_t count = 0;
    double mean = 0;
    double sumOfSquares = 0;
};

// A negative filter takes every point. Otherwise both ends must lie in the given image, so points
// linking it to another image are left out.
bool takesPoint(const ControlPoint& p, int32_t imageFilter)
{
    return imageFilter < 0 || (p.firstImage == imageFilter && p.secondImage == imageFilter);
}

} // namespace

// Fills every field of the record, so the caller need not clear it; a field added to
// TransformParams has to be copied here too.
void SrcPanoImg::getTransformParams(TransformParams& params, const PanoOptions& options) const
{
    params.width = static_cast<int32_t>(options.width);
    params.height = options.height;
    params.projection = options.projection;
    params.lensCode = lensCode;
    params.cropEnabled = cropEnabled;
    params.cropX = cropX;
    params.cropY = cropY;
    params.cropWidth = cropWidth;
    params.cropHeight = cropHeight;
    params.hfov = static_cast<float>(hfov);
    params.a = static_cast<float>(a);
    params.b = static_cast<float>(b);
    params.c = static_cast<float>(c);
    params.d = static_cast<float>(d);
    params.e = static_cast<float>(e);
    params.g = static_cast<float>(g);
    params.t = static_cast<float>(t);
    params.yaw = static_cast<float>(yaw);
    params.pitch = static_cast<float>(pitch);
    params.roll = static_cast<float>(roll);
}

// Source pixels per panorama pixel at the image centre. With the pose zeroed, the panorama centre
// looks along the lens axis; a diagonal step of one pixel each way is mapped, and its length is
// divided by the step's own length, the square root of 2.
double SrcPanoImg::panoScale(const PanoOptions& options) const
{
    TransformParams params{};
    getTransformParams(params, options);
    params.yaw = 0;
    params.pitch = 0;
    params.roll = 0;

    PanoTransform transform;
    getForwardTransform(transform, params, width, height);
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    panoToSrcPoint(transform, x0, y0, 0.0, 0.0);
    panoToSrcPoint(transform, x1, y1, 1.0, 1.0);
    return std::sqrt((x0 - x1) * (x0 - x1) + (y0 - y1) * (y0 - y1)) / std::sqrt(2.0);
}

void PanoOptions::setProjection(int32_t projectionCode)
{
    projection = projectionCode;
    // Must precede the reset, which reads its defaults and limits from the queried features.
    queryProjectionFeatures();
    resetProjectionParameters();
}

void PanoOptions::resetProjectionParameters()
{
    // The smaller of the two sizes keeps the loop inside both the value array and the feature
    // list.
    const std::size_t count =
        std::min<std::size_t>(projectionParams.size(), projectionFeatures.parameters.size());
    for (std::size_t i = 0; i < count; ++i)
    {
        const ProjectionParameter& p = projectionFeatures.parameters[i];
        double value = p.defValue;
        if (value > p.maxValue)
            value = p.maxValue;
        if (value < p.minValue)
            value = p.minValue;
        projectionParams[i] = value;
    }
    // These limits replace whatever the query reported, and must be set before setVFOV below,
    // which clamps against them.
    projectionFeatures.maxHFOV = 360;
    projectionFeatures.maxVFOV = 180;
    if (hfov > 360)
        hfov = 360;
    // Derives the height again from the angle it now covers, so that it respects the new limit.
    setVFOV(getVFOV());
}

// Maps the middle of the panorama's lower edge into the reference image, where y reads directly as
// degrees, and doubles it. A panorama of 3600 x 900 gives y = 45, hence 90 degrees.
double PanoOptions::getVFOV() const
{
    PanoTransform transform;
    getForwardTransform(transform, referenceImageParams(*this), referenceWidth, referenceHeight);
    double x = 0, y = 0;
    panoToSrcPoint(transform, x, y, 0.0, height / 2.0);
    // An x beyond 90 means the edge has passed the pole and come out on the far side: y = 80 there
    // stands for 100 degrees from the centre, a view of 200.
    if (x > 90 || y < -90)
        y = 180 - y;
    return 2 * y;
}

void PanoOptions::setVFOV(double vfov)
{
    // Negated so that NaN also ends up at the maximum.
    if (!(vfov < projectionFeatures.maxVFOV))
        vfov = projectionFeatures.maxVFOV;
    // For the remaining projections the angle does not determine the height, so height and region
    // stay as they are.
    if (!isFovCalcProjection(projection))
        return;
    if (vfov <= 0)
        vfov = 1;

    PanoTransform transform;
    getInverseTransform(transform, referenceImageParams(*this), referenceWidth, referenceHeight);
    double x = 0, y = 0;
    // Views above 180 degrees have their edge beyond the pole, so the point is taken on the
    // opposite meridian: 200 degrees gives y = 79.99.
    if (vfov > 180 && projectionFeatures.maxVFOV > 180)
        srcToPanoPoint(transform, 180.0, 180.0 - vfov / 2.0 - 0.01, x, y);
    else
        srcToPanoPoint(transform, 0.0, vfov / 2.0, x, y);
    // Undoes the halving in getVFOV: width 3600 and 90 degrees map 45 to 450, hence a height of
    // 900.
    height = roundToInt32(std::fabs(2 * y));
    setRoiToWholePanorama();
}

void PanoOptions::setWidth(uint32_t newWidth, bool keepView)
{
    // Codes 2 and 7 get an even width, 3601 becoming 3602; the scale below uses the adjusted
    // value.
    if ((projection == 2 || projection == 7) && (newWidth & 1u))
        ++newWidth;
    const uint32_t oldWidth = width;
    width = newWidth;
    setRoiToWholePanorama();
    // Without an old width there is no view to keep: the height stays.
    if (!keepView || oldWidth == 0)
        return;

    const double scale = static_cast<double>(newWidth) / static_cast<double>(oldWidth);
    height = roundToInt32(height * scale);
    setRoiToWholePanorama();
    // Checked after the new height is stored, because getVFOV measures the current width and
    // height.
    if (isFovCalcProjection(projection) && getVFOV() > projectionFeatures.maxVFOV)
        setVFOV(projectionFeatures.maxVFOV);
}

void PanoOptions::setHeight(int32_t newHeight)
{
    height = newHeight;
    setRoiToWholePanorama();
}

// The largest scale of any image, so a panorama enlarged by it keeps the centre resolution of the
// most detailed one. An empty panorama answers 1, meaning no change.
double PanoramaImage::optimalScale() const
{
    if (images.empty())
        return 1.0;
    const PanoOptions copy = options;
    double best = 0;
    for (const auto& image : images)
        best = std::max(best, image->panoScale(copy));
    return best;
}

void PanoramaImage::errorStatistics(double& minimum, double& maximum, double& mean, double& variance,
                                    int32_t imageFilter) const
{
    RunningStatistics stats;
    // This start value is also the result when no point is accepted, while the other three come
    // out as 0; radialStatistics reports 0 for everything instead.
    minimum = 1000000;
    maximum = 0;
    for (const ControlPoint& p : controlPoints)
    {
        if (!takesPoint(p, imageFilter))
            continue;
        stats.add(p.error);
        maximum = std::max(maximum, p.error);
        minimum = std::min(minimum, p.error);
    }
    mean = stats.mean;
    variance = stats.variance();
}

void PanoramaImage::radialStatistics(double& minimum, double& maximum, double& mean, double& variance,
                                     double& percentile10, double& percentile90, int32_t imageFilter) const
{
    RunningStatistics stats;
    std::vector<double> radii;
    minimum = 1000;
    maximum = 0;

    // Distance from the image centre, both axes in units of half the image height.
    auto radius = [this](int32_t imageNumber, double x, double y) {
        // Indexes without a check, so callers must test the image number first. The corner of a
        // 4000 x 3000 image has dx = 1.33 and dy = 1, a radius of 1.67.
        const SrcPanoImg& image = *images[static_cast<std::size_t>(imageNumber)];
        const double halfWidth = image.width / 2.0;
        const double halfHeight = image.height / 2.0;
        const double dy = (y - halfHeight) / halfHeight;
        const double dx = (x - halfWidth) / halfHeight;
        return std::sqrt(dy * dy + dx * dx);
    };
    const int32_t count = static_cast<int32_t>(images.size());
    for (const ControlPoint& p : controlPoints)
    {
        if (!takesPoint(p, imageFilter))
            continue;
        if (p.firstImage < 0 || p.firstImage >= count || p.secondImage < 0 || p.secondImage >= count)
            continue;
        // Each point counts twice, once per image it lies in.
        for (double r : {radius(p.firstImage, p.x1, p.y1), radius(p.secondImage, p.x2, p.y2)})
        {
            stats.add(r);
            maximum = std::max(maximum, r);
            minimum = std::min(minimum, r);
            radii.push_back(r);
        }
    }

    if (radii.empty())
    {
        minimum = maximum = mean = variance = percentile10 = percentile90 = 0;
        return;
    }
    mean = stats.mean;
    variance = stats.variance();
    std::sort(radii.begin(), radii.end());
    const std::size_t n = radii.size();
    // Picks an existing radius without interpolating: of 20 sorted values, those at index 2 and
    // 18. chooseLensFlags takes these two radii, in the same half-height unit.
    percentile10 = radii[static_cast<std::size_t>(std::floor(0.1 * static_cast<double>(n)))];
    percentile90 = radii[std::min(n - 1, static_cast<std::size_t>(std::floor(0.9 * static_cast<double>(n))))];
}
