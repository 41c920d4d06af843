#pragma once

// Finds the image circle of a fisheye frame: the bright disc the lens throws on the sensor,
// surrounded by black. Every tenth row and column is scanned inwards from both ends for the first
// dark-to-bright jump and on past the rise of the circle's soft rim; a circle is fitted to those
// edge points by an integer hill climb, dropping the worst-fitting points until at most 80 remain.
// The circle found is the usable one: it stops inside the rim, whose dimmed pixels are no picture.

#include <QImage>
#include <QPoint>

#include <vector>

class LensCircleDetector
{
public:
    LensCircleDetector(int width, int height);

    // `pixels`: width × height pixels of three bytes (red, green, blue), rows packed without
    // padding (see packRgb888Rows). Sets the centre, radius and bounding box. With 3 to 80 edge
    // points the circle of one untrimmed fit is taken; with fewer the centre is the frame's centre
    // and the radius 0, which callers take as "no circle found".
    void detect(const unsigned char* pixels, int threshold);

    QPoint centre() const { return QPoint(centreX, centreY); }
    double radius() const { return circleRadius; }
    // The circle's bounding square, in pixels, set by detect.
    int top() const { return boxTop; }
    int bottom() const { return boxBottom; }
    int left() const { return boxLeft; }
    int right() const { return boxRight; }

    // The steps of detect. findEdgePoints replaces the edge points with those of the frame, in scan
    // order: the first pixel past the rise that starts at each jump (the rim's pixels step up by
    // more than the edge rule asks; at most 8 pixels are walked), at most four per sampled row or
    // column.
    void findEdgePoints(const unsigned char* pixels, int threshold);
    // Moves the centre to the best fit of the edge points, sets the radius to their root-mean-square
    // distance rounded down, then drops (percentage × count) div 100 of the worst points.
    void fitCircle(int percentage);
    // Where the next fitCircle starts its climb (detect starts from the frame's centre).
    void setCentre(const QPoint& centre);
    const std::vector<QPoint>& edgePoints() const { return points; }

    // Luminance of one pixel on a 0 .. 25500 scale.
    static double luminance(const unsigned char* pixel);
    // Whether the step from the outer pixel's luminance to the inner one's counts as the disc's edge.
    static bool isEdge(double outer, double inner, int threshold);

private:
    void climbToBestCentre();

    int width;
    int height;
    std::vector<QPoint> points;
    int centreX = 0;
    int centreY = 0;
    double circleRadius = 0;
    int boxTop = 0;
    int boxBottom = 0;
    int boxLeft = 0;
    int boxRight = 0;
};

// The image's pixels as packed RGB888 rows (3 × width bytes each, no padding), as detect wants
// them; images of other formats are converted first.
std::vector<unsigned char> packRgb888Rows(const QImage& image);
