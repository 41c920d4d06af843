#include "LensCircleDetector.h"

#include <cmath>
#include <cstring>

namespace
{

constexpr size_t kMaxFittedPoints = 80;
constexpr size_t kMinFittedPoints = 3;
constexpr int kTrimPercentage = 2;
constexpr int kSampleSpacing = 10;
// The widest soft rim walked over, in pixels from the jump.
constexpr int kMaxRimWidth = 8;

struct Fit
{
    double cost;
    double rms;
};

// cost(c) = Σ (|p − c| − rms(c))², rms(c) the root-mean-square distance of the points from c.
Fit evaluate(const std::vector<QPoint>& points, int cx, int cy)
{
    double sumSquares = 0;
    for (const QPoint& p : points)
    {
        const double dx = p.x() - cx, dy = p.y() - cy;
        sumSquares += dx * dx + dy * dy;
    }
    const double rms = std::sqrt(sumSquares / static_cast<double>(points.size()));
    double cost = 0;
    for (const QPoint& p : points)
    {
        const double deviation = std::hypot(p.x() - cx, p.y() - cy) - rms;
        cost += deviation * deviation;
    }
    return {cost, rms};
}

} // namespace

LensCircleDetector::LensCircleDetector(int width, int height) : width(width), height(height) {}

double LensCircleDetector::luminance(const unsigned char* pixel)
{
    return 22.2015 * pixel[0] + 70.6655 * pixel[1] + 7.133 * pixel[2];
}

bool LensCircleDetector::isEdge(double outer, double inner, int threshold)
{
    const double c = 20.0 * threshold + 50.0;
    return inner - outer > (inner / 20000.0 + 1.0) * c;
}

void LensCircleDetector::findEdgePoints(const unsigned char* pixels, int threshold)
{
    points.clear();
    if (!pixels || width <= 0 || height <= 0)
        return;
    const size_t rowBytes = 3 * static_cast<size_t>(width);
    auto L = [&](int x, int y) { return luminance(pixels + static_cast<size_t>(y) * rowBytes + 3 * static_cast<size_t>(x)); };
    // From the pixel inside the jump at (x, y), inwards by (dx, dy) while the rise goes on: the
    // soft, anti-aliased rim of the image circle climbs over a few pixels and none of them is
    // picture. The point is the first pixel past the rise, within kMaxRimWidth of the jump and
    // never past `limit` (the scan's half of the frame).
    auto insideRim = [&](int x, int y, int dx, int dy, int limit) {
        for (int step = 1; step < kMaxRimWidth; ++step)
        {
            const int nx = x + dx, ny = y + dy;
            if ((dx ? nx : ny) == limit || !isEdge(L(x, y), L(nx, ny), threshold))
                break;
            x = nx;
            y = ny;
        }
        points.emplace_back(x, y);
    };
    const int halfW = width / 2;
    const int halfH = height / 2;

    for (int y = 0; y < height; y += kSampleSpacing)
    {
        for (int x = 0; x < halfW; x++)
            if (isEdge(L(x, y), L(x + 1, y), threshold))
            {
                insideRim(x + 1, y, 1, 0, halfW);
                break;
            }
        for (int x = width - 1; x > halfW; x--)
            if (isEdge(L(x, y), L(x - 1, y), threshold))
            {
                insideRim(x - 1, y, -1, 0, halfW);
                break;
            }
    }
    for (int x = 0; x < width; x += kSampleSpacing)
    {
        for (int y = 0; y < halfH; y++)
            if (isEdge(L(x, y), L(x, y + 1), threshold))
            {
                insideRim(x, y + 1, 0, 1, halfH);
                break;
            }
        for (int y = height - 1; y > halfH; y--)
            if (isEdge(L(x, y), L(x, y - 1), threshold))
            {
                insideRim(x, y - 1, 0, -1, halfH);
                break;
            }
    }
}

void LensCircleDetector::climbToBestCentre()
{
    static const int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    double best = evaluate(points, centreX, centreY).cost;
    // Points on lines rather than on a circle lower the cost ever further away: the centre stays
    // inside the frame, as a lens's does.
    for (bool moved = true; moved;)
    {
        moved = false;
        for (const auto& step : steps)
        {
            const int x = centreX + step[0], y = centreY + step[1];
            if (x < 0 || x >= width || y < 0 || y >= height)
                continue;
            const double cost = evaluate(points, x, y).cost;
            if (cost < best)
            {
                best = cost;
                centreX = x;
                centreY = y;
                moved = true;
                break;
            }
        }
    }
    // Rounded down: the edge points are the rim's innermost pixels, and a radius rounded up would
    // take in a sliver of the rim again.
    circleRadius = std::floor(evaluate(points, centreX, centreY).rms);
}

void LensCircleDetector::setCentre(const QPoint& centre)
{
    centreX = centre.x();
    centreY = centre.y();
}

void LensCircleDetector::fitCircle(int percentage)
{
    if (points.empty())
        return;
    climbToBestCentre();

    const size_t n = points.size();
    std::vector<double> deviation(n);
    for (size_t i = 0; i < n; i++)
    {
        const double d = std::hypot(points[i].x() - centreX, points[i].y() - centreY) - circleRadius;
        deviation[i] = d * d;
    }
    // The worst point each time, the first among equals; once all are 0 that is point 0 again.
    std::vector<bool> drop(n, false);
    const size_t count = static_cast<size_t>(percentage) * n / 100;
    for (size_t k = 0; k < count; k++)
    {
        size_t worst = 0;
        for (size_t i = 1; i < n; i++)
            if (deviation[i] > deviation[worst])
                worst = i;
        drop[worst] = true;
        deviation[worst] = 0;
    }
    size_t kept = 0;
    for (size_t i = 0; i < n; i++)
        if (!drop[i])
            points[kept++] = points[i];
    points.resize(kept);
}

void LensCircleDetector::detect(const unsigned char* pixels, int threshold)
{
    centreX = width / 2;
    centreY = height / 2;
    circleRadius = 0;
    findEdgePoints(pixels, threshold);
    if (points.size() > kMaxFittedPoints)
    {
        while (points.size() > kMaxFittedPoints)
            fitCircle(kTrimPercentage);
    }
    else if (points.size() >= kMinFittedPoints)
    {
        fitCircle(0);
    }
    boxLeft = static_cast<int>(centreX - circleRadius + 0.5);
    boxRight = static_cast<int>(centreX + circleRadius + 0.5);
    boxTop = static_cast<int>(centreY - circleRadius + 0.5);
    boxBottom = static_cast<int>(centreY + circleRadius + 0.5);
}

std::vector<unsigned char> packRgb888Rows(const QImage& image)
{
    const QImage rgb = image.format() == QImage::Format_RGB888 ? image : image.convertToFormat(QImage::Format_RGB888);
    const size_t rowBytes = 3 * static_cast<size_t>(rgb.width());
    std::vector<unsigned char> packed(rowBytes * static_cast<size_t>(rgb.height()));
    for (int y = 0; y < rgb.height(); y++)
        std::memcpy(packed.data() + rowBytes * static_cast<size_t>(y), rgb.constScanLine(y), rowBytes);
    return packed;
}
