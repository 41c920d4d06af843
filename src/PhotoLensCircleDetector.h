#pragma once

// The photo stitcher's lens-circle finder: it tells the lens type of a photo from its dark
// borders, sets the field of view a fisheye type implies, and finds a fisheye's image circle
// with the edge scan and circle fit both programs share, falling back to the picture's centre
// where the found circle cannot be the lens's. GUI thread.

#include "Image.h"
#include "LensCircleDetector.h"

#include <QPoint>

#include <vector>

namespace lumivaste
{

class LensCircleDetector
{
public:
    LensCircleDetector(int width, int height);

    // `pixels`: packed RGB888 rows (3 x width bytes each, no padding; see packRgb888Rows).
    // A negative `type` is found from the picture. Sets the type, both angles (degrees) and, for
    // drum (2) and circular (3) fisheyes, the circle; then fills the lens circle record.
    void detect(const unsigned char* pixels, int threshold, double hfov, double vfov, int type);

    QPoint centre() const { return QPoint(centreX, centreY); }
    double radius() const { return circleRadius; }
    LensCircleRecord circle() const { return record; }
    double hfov() const { return horizontalFov; }
    double vfov() const { return verticalFov; }
    int imageType() const { return type; }
    int top() const { return boxTop; }
    int bottom() const { return boxBottom; }
    int left() const { return boxLeft; }
    int right() const { return boxRight; }

    // The shared steps, on this detector's edge points.
    void findEdgePoints(const unsigned char* pixels, int threshold);
    void fitCircle(int percentage);
    const std::vector<QPoint>& edgePoints() const { return steps.edgePoints(); }

    // 3 circular fisheye when the rows at both ends of the longer side are dark, 2 drum when the
    // columns are, else 0 or 1 by the field of view.
    int classifyImage(const unsigned char* pixels, double hfov) const;
    // Starts from the picture's centre; with 80 edge points or fewer nothing is fitted and the
    // radius keeps its value.
    void findCircle(const unsigned char* pixels, int threshold);
    void fillCircleRecord(int type);

    // int(0.299 R + 0.5 + 0.587 G + 0.114 B) of one packed pixel.
    static int luminance(const unsigned char* pixel);

private:
    void setBox(double radius);

    ::LensCircleDetector steps;
    int centreX = 0;
    int centreY = 0;
    double circleRadius = 0;
    int width;
    int height;
    double horizontalFov = 0;
    double verticalFov = 0;
    int type = 0;
    int boxTop = 0;
    int boxBottom = 0;
    int boxLeft = 0;
    int boxRight = 0;
    LensCircleRecord record;
};

} // namespace lumivaste
