/*
 * Finds the lens circle of a fisheye photo in its raw pixels and derives the crop record and box
 * from it. detect settles the lens type, has findCircle fit a circle for types 2 and 3, replaces
 * an implausible fit by a circle about the picture's centre, and ends in fillCircleRecord; other
 * types skip the search and get the whole picture. Edge points and fitting live in `steps`, whose
 * centre and radius are copied back after each fit.
 */
#include "PhotoLensCircleDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace lumivaste
{

namespace
{

// findCircle goes on fitting while more edge points than this are left.
constexpr size_t kMaxFittedPoints = 80;
constexpr int kTrimPercentage = 2;
// Darker than this on average, a border lies outside the lens's image.
constexpr float kDarkBorder = 30.0f;
// A circle centre further than this from the picture's centre is taken as a failed fit.
constexpr double kMaxCentreOffset = 60.0;

} // namespace

LensCircleDetector::LensCircleDetector(int width, int height)
    : steps(width, height), width(width), height(height)
{
}

int LensCircleDetector::luminance(const unsigned char* pixel)
{
    // The weights add up to 1 and the 0.5 rounds to nearest: (20, 30, 10) gives 24.73 and returns
    // 25. The bytes are taken in the order red, green, blue.
    return static_cast<int>(0.299 * pixel[0] + 0.5 + 0.587 * pixel[1] + 0.114 * pixel[2]);
}

void LensCircleDetector::findEdgePoints(const unsigned char* pixels, int threshold)
{
    steps.findEdgePoints(pixels, threshold);
}

void LensCircleDetector::fitCircle(int percentage)
{
    // findCircle sets the starting centre in this object, so it is handed over before the fit;
    // later rounds start from the centre of the round before.
    steps.setCentre(centre());
    steps.fitCircle(percentage);
    centreX = steps.centre().x();
    centreY = steps.centre().y();
    circleRadius = steps.radius();
}

// Averages over the second and the last row (column) together, in single precision.
int LensCircleDetector::classifyImage(const unsigned char* pixels, double hfov) const
{
    if (!pixels || width <= 0 || height <= 0)
        return 0;
    // Rows are read without padding; a buffer with aligned rows would be read skewed.
    const size_t rowBytes = 3 * static_cast<size_t>(width);
    auto L = [&](int x, int y) { return luminance(pixels + static_cast<size_t>(y) * rowBytes + 3 * static_cast<size_t>(x)); };
    // A picture of a single row or column falls back to index 0 instead of reading outside it.
    const int secondRow = std::min(1, height - 1);
    const int secondColumn = std::min(1, width - 1);
    int64_t rowSum = 0;
    for (int x = 0; x < width; ++x)
        rowSum += L(x, secondRow) + L(x, height - 1);
    int64_t columnSum = 0;
    for (int y = 0; y < height; ++y)
        columnSum += L(secondColumn, y) + L(width - 1, y);
    const float rowAverage = static_cast<float>(rowSum) / static_cast<float>(2 * width);
    const float columnAverage = static_cast<float>(columnSum) / static_cast<float>(2 * height);

    // For 600 x 400, dark top and bottom borders mean type 3, and dark sides alone type 2. With
    // bright borders the field of view decides: 90 gives 1 and 60 gives 0. In portrait the roles
    // of rows and columns are exchanged, and a field above 100 also gives 2.
    if (width >= height)
    {
        if (rowAverage < kDarkBorder)
            return 3;
        if (columnAverage < kDarkBorder)
            return 2;
        return hfov >= 80 ? 1 : 0;
    }
    if (columnAverage < kDarkBorder)
        return 3;
    if (rowAverage < kDarkBorder)
        return 2;
    if (hfov < 80)
        return 0;
    return hfov > 100 ? 2 : 1;
}

void LensCircleDetector::setBox(double r)
{
    // The edges are not clamped to the picture, since fillCircleRecord recognises a cut circle by
    // an edge outside it.
    boxLeft = static_cast<int>(centreX - r + 0.5);
    boxRight = static_cast<int>(centreX + r + 0.5);
    boxTop = static_cast<int>(centreY - r + 0.5);
    boxBottom = static_cast<int>(centreY + r + 0.5);
}

void LensCircleDetector::findCircle(const unsigned char* pixels, int threshold)
{
    centreX = width / 2;
    centreY = height / 2;
    findEdgePoints(pixels, threshold);
    // The loop relies on each fit leaving fewer edge points than before.
    while (edgePoints().size() > kMaxFittedPoints)
        fitCircle(kTrimPercentage);
    setBox(circleRadius);
}

void LensCircleDetector::detect(const unsigned char* pixels, int threshold, double hfov, double vfov, int lensType)
{
    horizontalFov = hfov;
    verticalFov = vfov;
    // A negative type asks for classification from the borders; other values are taken as given.
    type = lensType < 0 ? classifyImage(pixels, hfov) : lensType;
    const bool landscape = width >= height;
    const double longerHalf = std::max(width, height) / 2.0;
    const double shorterHalf = std::min(width, height) / 2.0;

    if (type == 3)
    {
        horizontalFov = verticalFov = 180.0;
        threshold = 24;
    }
    else if (type == 2)
    {
        threshold = 12;
        // The longer side is given 180 degrees and the shorter side the smaller input: 100 x 70 in
        // landscape becomes 180 x 70.
        const double across = std::min(hfov, vfov);
        horizontalFov = landscape ? 180.0 : across;
        verticalFov = landscape ? across : 180.0;
    }

    if (type == 2 || type == 3)
    {
        findCircle(pixels, threshold);
        if (type == 2)
        {
            // A drum lens's circle spans the shorter side but not much more than the longer one.
            const double diameter = 2.0 * circleRadius;
            // At 600 x 400 a diameter of 700 passes, being above 400 and below 720; 750 fails and
            // the radius becomes 300.
            const bool plausible = landscape ? diameter > height && diameter < 1.2 * width
                                             : diameter < 1.2 * height && diameter > width;
            if (!plausible)
            {
                centreX = width / 2;
                centreY = height / 2;
                circleRadius = longerHalf;
            }
        }
        // The distance is in pixels whatever the picture's size. A centre reset just above is at
        // distance 0 and passes.
        if (std::hypot(centreX - width / 2, centreY - height / 2) > kMaxCentreOffset)
        {
            centreX = width / 2;
            centreY = height / 2;
            circleRadius = type == 2 ? longerHalf : shorterHalf;
        }
        // Set again because the fallbacks may have moved the circle since findCircle, and
        // fillCircleRecord reads these edges for type 3.
        setBox(circleRadius);
    }
    fillCircleRecord(type);
}

void LensCircleDetector::fillCircleRecord(int lensType)
{
    record = LensCircleRecord();
    record.imageWidth = width;
    record.imageHeight = height;
    const bool landscape = width >= height;
    auto truncatedBox = [this](double r) {
        boxLeft = static_cast<int>(centreX - r);
        boxRight = static_cast<int>(centreX + r);
        boxTop = static_cast<int>(centreY - r);
        boxBottom = static_cast<int>(centreY + r);
    };

    if (lensType == 2)
    {
        truncatedBox(circleRadius);
        // Only the longer side is cropped: at 600 x 400 with centre x 300 and radius 280, the box
        // is 560 x 400.
        record.boxWidth = landscape ? boxRight - boxLeft : width;
        record.boxHeight = landscape ? height : boxBottom - boxTop;
    }
    else if (lensType == 3)
    {
        // A circle cut by the picture's edge keeps the part inside it.
        double r = circleRadius;
        // The radius shrinks to the distance to the crossed edge, so the crop stays centred on the
        // lens. At 600 x 400 with centre (300, 210) and radius 200, the bottom edge 410 lies
        // outside, r becomes 190 and the box 380 x 380. Only the shorter direction is tested.
        if (landscape)
        {
            if (centreY > height / 2 && boxBottom > height)
                r = height - centreY;
            else if (centreY <= height / 2 && boxTop < 0)
                r = centreY;
        }
        else
        {
            if (centreX > width / 2 && boxRight > width)
                r = width - centreX;
            else if (centreX <= width / 2 && boxLeft < 0)
                r = centreX;
        }
        truncatedBox(r);
        record.boxWidth = boxRight - boxLeft;
        record.boxHeight = boxBottom - boxTop;
    }
    else
    {
        boxLeft = 0;
        boxRight = width;
        boxTop = 0;
        boxBottom = height;
        record.boxWidth = width;
        record.boxHeight = height;
    }

    // A type 2 circle may be wider than the picture: radius 340 about x 300 gives 680, which is
    // cut to 600.
    if (record.boxWidth < 0 || record.boxWidth > width)
        record.boxWidth = width;
    if (record.boxHeight < 0 || record.boxHeight > height)
        record.boxHeight = height;
    // An empty box, as a zero radius gives, is replaced by the full extent.
    if (boxLeft >= boxRight)
    {
        boxLeft = 0;
        boxRight = width;
    }
    if (boxTop >= boxBottom)
    {
        boxTop = 0;
        boxBottom = height;
    }
}

} // namespace lumivaste
