#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "PointMatch.h"

// Least-squares homography through the centres of both point sets:
//   xc = x1 - meanX1, yc = y1 - meanY1, w = h31 xc + h32 yc + h33
//   x2 = (h11 xc + h12 yc + h13) / w + meanX2,  y2 = (h21 xc + h22 yc + h23) / w + meanY2
class HomographySolver
{
public:
    HomographySolver() = default;

    // Solves h11..h32 (h33 = 1) from the sample; the means must be set. On failure writes
    // "Failed to solve the linear system" to standard error and returns false.
    bool solve(const PointMatchVector& sample);
    // Frees the equation storage.
    void release();

    // Predicted second point of a first point.
    void map(double x1, double y1, double& x2, double& y2) const;

    // Copies the coefficients and means, not the storage.
    void copyModel(const HomographySolver& other);

    std::vector<double> rows;      // 2N rows of 8 values
    std::vector<double> rightSide; // 2N values
    std::vector<double> solution;  // 8 values
    double h11 = 0, h12 = 0, h13 = 0;
    double h21 = 0, h22 = 0, h23 = 0;
    double h31 = 0, h32 = 0, h33 = 0;
    int32_t n = 0; // matches the storage is sized for; 0: no storage
    double meanX1 = 0, meanX2 = 0, meanY1 = 0, meanY2 = 0;
};

// Least squares of A x = -b over `rowCount` rows of 8 unknowns by Givens rotations; A and b
// are changed. Returns false when a rotation length or a diagonal element is exactly zero.
bool givensLeastSquares(double* a, double* b, int rowCount, double* x);

// The fitter's random draws: 0 to 32767. The process-wide generator is seeded by the matcher.
void seedRansacRandom(unsigned seed);
int ransacRandom();

// Checks candidate matches against a planar projective model, five random matches at a time.
class HomographyRansac
{
public:
    HomographyRansac();
    ~HomographyRansac();

    // On return `matches` holds the inliers of the best iteration (its five drawn matches first)
    // and `outliers` that iteration's tested outliers. Fewer than five matches are refused with
    // a message on standard error and both lists come back empty.
    void fit(PointMatchVector& matches, PointMatchVector& outliers);

    HomographySolver model;
    int32_t iterations = 1000;
    int32_t threshold = 5; // pixels
    // Ends the fit at the first iteration that leaves no outlier.
    bool stopWithoutOutliers = false;
    // Source of the draws (0 to 32767); the process-wide generator unless a test plugs in its own.
    std::function<int()> random = ransacRandom;
};
