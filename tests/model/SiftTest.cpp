/*
 * Checks SIFT keypoint detection from two sides: whole images go through detectKeyPoints, and
 * single stages (blur, orientation peaks, sub-sample fit) are called directly on small inputs
 * whose right answer can be worked out. Images come from seeded textures or computed blobs, so
 * repeated runs see the same pixels. The direct calls work on FloatImage planes, and
 * describeKeyPoint and siftExtract give back linked SiftRecords that the tests walk through next,
 * while the entry point returns a KeyPointVector. Several checks ask for exact equality, so a
 * change in the order of keypoints or in the rounding of one path alone makes them fail.
 */
#include "Sift.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "SiftFixtures.h"

using libsift::KeyPointVector;

namespace
{

// The image must be CV_8UC1, because toQImage reads it one byte per pixel. The grey value goes
// into all three channels and the keypoints carry image index 0.
KeyPointVector detect(const cv::Mat& grey)
{
    return libsift::detectKeyPoints(0, fixtures::toQImage(grey), 0, 20, nullptr);
}

// A Gaussian blob, elongated along the rows, on a dark background.
cv::Mat blob(int size, double cx, double cy, double sigmaX, double sigmaY)
{
    cv::Mat img(size, size, CV_8UC1);
    for (int r = 0; r < size; ++r)
    {
        for (int c = 0; c < size; ++c)
        {
            const double dx = (c - cx) / sigmaX;
            const double dy = (r - cy) / sigmaY;
            // The centre reaches at most 20 + 200 = 220, below 255, so saturation never flattens
            // the top of the blob and its scale stays well defined.
            img.at<uchar>(r, c) = cv::saturate_cast<uchar>(20 + 200 * std::exp(-0.5 * (dx * dx + dy * dy)));
        }
    }
    return img;
}

// Signed difference a - b brought into -pi to pi, so that angles on either side of the wrap
// compare as close: 3.0 and -3.0 give 6.0, then 6.0 - 6.283 = -0.283.
double angleDifference(double a, double b)
{
    // fmod leaves a value strictly between -2 pi and 2 pi, which is why a single correction by one
    // turn is enough below.
    double d = std::fmod(a - b, 2 * CV_PI);
    if (d > CV_PI)
        d -= 2 * CV_PI;
    if (d < -CV_PI)
        d += 2 * CV_PI;
    return d;
}

} // namespace

TEST(SiftGaussianBlur, MatchesDirectConvolutionWithRepeatedEdges)
{
    const cv::Mat src8 = fixtures::texture(37, 23, 5);
    libsift::SiftDetector detector;
    // FloatImage takes rows first, whereas texture takes width first: this image has 23 rows and
    // 37 columns.
    libsift::FloatImage src(src8.rows, src8.cols);
    for (int r = 0; r < src.rows; ++r)
        for (int c = 0; c < src.cols; ++c)
            src.at(r, c) = src8.at<uchar>(r, c);

    for (float sigma : {0.3f, 1.2263f, 3.09f})
    {
        const std::vector<float> k = detector.kernel(sigma);
        const int n = static_cast<int>(k.size());
        EXPECT_EQ(n % 2, 1);
        // The length is forced odd so that the kernel has a middle sample: sigma 1.2263 gives 10,
        // made 11, and sigma 3.09 gives 25. That last kernel is longer than the image's 23 rows,
        // so the repeated edges enter every column's sums.
        EXPECT_EQ(n, std::max(3, static_cast<int>(8 * sigma + 1)) | 1);
        double sum = 0;
        for (float t : k)
            sum += t;
        EXPECT_NEAR(sum, 1.0, 1e-6);

        libsift::FloatImage out(src.rows, src.cols);
        libsift::siftGaussianBlur(detector, out, src, sigma);
        // Source and destination are the same image here, so the blur must not read samples it has
        // already overwritten.
        libsift::FloatImage inPlace = src;
        libsift::siftGaussianBlur(detector, inPlace, inPlace, sigma);

        // This Mat only wraps the samples of src without copying them, so src must stay alive and
        // unchanged, with its rows stored back to back.
        cv::Mat srcMat(src.rows, src.cols, CV_32FC1, src.samples.data());
        cv::Mat expected;
        // sepFilter2D correlates rather than convolves, which comes to the same only for a
        // symmetric kernel. The anchor (-1, -1) means the kernel's centre.
        cv::sepFilter2D(srcMat, expected, CV_32F, cv::Mat(k), cv::Mat(k), cv::Point(-1, -1), 0,
                        cv::BORDER_REPLICATE);
        for (int r = 0; r < src.rows; ++r)
        {
            for (int c = 0; c < src.cols; ++c)
            {
                ASSERT_NEAR(out.at(r, c), expected.at<float>(r, c), 1e-3) << "sigma " << sigma;
                ASSERT_EQ(out.at(r, c), inPlace.at(r, c));
            }
        }
    }
    // Kernels are reused for nearly equal sigmas.
    EXPECT_EQ(&detector.kernel(1.6f), &detector.kernel(1.6005f));
}

TEST(SiftDetect, BlobGivesKeypointAtItsCentreAndScale)
{
    // The centre lies between pixels, so rounding to whole pixels would use up most of the 0.5
    // pixel allowed below.
    const double cx = 61.3;
    const double cy = 57.7;
    const double sigmaX = 4.0;
    const double sigmaY = 4.6;
    const KeyPointVector kps = detect(blob(128, cx, cy, sigmaX, sigmaY));
    // This has to stop the test: with no keypoints, best would remain null and be dereferenced
    // below.
    ASSERT_FALSE(kps.empty());
    const libsift::KeyPoint* best = nullptr;
    double bestDistance = 1e9;
    for (const auto& kp : kps)
    {
        const double d = std::hypot(kp->x - cx, kp->y - cy);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = kp.get();
        }
    }
    EXPECT_LT(bestDistance, 0.5);
    // One scale has to stand for two widths, so the geometric mean is expected: sqrt(4.0 * 4.6) =
    // 4.29, accepted from about 3.65 to 4.93.
    const double blobSigma = std::sqrt(sigmaX * sigmaY);
    EXPECT_NEAR(best->scale, blobSigma, 0.15 * blobSigma);
    EXPECT_EQ(best->kind, 1);
    EXPECT_EQ(best->preciseX, static_cast<double>(best->x));
    EXPECT_EQ(best->preciseY, static_cast<double>(best->y));
}

TEST(SiftDetect, ImagesWithoutStructureOrTooSmallGiveNothing)
{
    struct Case
    {
        const char* name;
        cv::Mat image;
    };
    // The uniform image is much larger than the others and fails for want of structure. The 12
    // pixel textures do have structure (64 * 12 / 300 = 2 shapes over noise), so there the size
    // must be what rules them out.
    const Case cases[] = {
        {"uniform", cv::Mat(96, 80, CV_8UC1, cv::Scalar(128))},
        {"12 rows", fixtures::texture(64, 12, 1)},
        {"12 columns", fixtures::texture(12, 64, 2)},
        {"one pixel", cv::Mat(1, 1, CV_8UC1, cv::Scalar(7))},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(detect(c.image).empty()) << c.name;
    EXPECT_TRUE(libsift::detectKeyPoints(0, QImage(), 0, 20, nullptr).empty());
}

TEST(SiftDetect, OnlyRedCountsAndDescriptorsAreUnitVectors)
{
    const cv::Mat red = fixtures::texture(160, 120, 11);
    // Other seeds make green and blue unrelated to red, so a detector that mixed the channels into
    // a brightness would find different keypoints.
    const cv::Mat green = fixtures::texture(160, 120, 12);
    const cv::Mat blue = fixtures::texture(160, 120, 13);
    const KeyPointVector grey = libsift::detectKeyPoints(7, fixtures::toQImage(red), 0, 20, nullptr);
    const KeyPointVector coloured =
        libsift::detectKeyPoints(7, fixtures::toQImage(red, green, blue), 0, 20, nullptr);
    ASSERT_GT(grey.size(), 10u);
    ASSERT_EQ(grey.size(), coloured.size());
    for (size_t i = 0; i < grey.size(); ++i)
    {
        const libsift::KeyPoint& a = *grey[i];
        const libsift::KeyPoint& b = *coloured[i];
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.scale, b.scale);
        EXPECT_EQ(a.orientation, b.orientation);
        EXPECT_EQ(a.descriptor, b.descriptor);
        EXPECT_EQ(a.imageIndex, 7);

        double norm = 0;
        for (double v : a.descriptor)
        {
            EXPECT_GE(v, 0.0);
            norm += v * v;
        }
        // The norm is left squared: for a unit vector the sum of squares is 1 as well.
        EXPECT_NEAR(norm, 1.0, 1e-5);
        EXPECT_GT(a.orientation, -CV_PI - 1e-6);
        EXPECT_LT(a.orientation, CV_PI + 1e-6);
        // Localised positions stay three pixels inside every octave.
        EXPECT_GE(a.x, 2.0f);
        EXPECT_GE(a.y, 2.0f);
        EXPECT_LE(a.x, 160 - 2.0f);
        EXPECT_LE(a.y, 120 - 2.0f);
    }
    // Same image, same keypoints in the same order.
    const KeyPointVector again = libsift::detectKeyPoints(7, fixtures::toQImage(red), 0, 20, nullptr);
    ASSERT_EQ(again.size(), grey.size());
    for (size_t i = 0; i < grey.size(); ++i)
        EXPECT_EQ(again[i]->descriptor, grey[i]->descriptor);
}

TEST(SiftDetect, QuarterTurnMovesPositionsAndTurnsOrientations)
{
    // 127 = 2^7 - 1 keeps every octave's size odd, so that taking every second sample
    // commutes with the turn.
    const int n = 127;
    const cv::Mat img = fixtures::texture(n, n, 21);
    cv::Mat turned;
    cv::rotate(img, turned, cv::ROTATE_90_CLOCKWISE);
    const KeyPointVector a = detect(img);
    const KeyPointVector b = detect(turned);
    ASSERT_GT(a.size(), 20u);

    // A clockwise quarter turn takes (x, y) to (n - 1 - y, x) and turns gradients clockwise.
    int checked = 0;
    int found = 0;
    double descriptorDot = 0;
    for (const auto& kp : a)
    {
        // Keypoints within six scales of an edge are not counted, which keeps the border out of
        // the comparison: at scale 2 the margin is 12, leaving positions 12 to 114.
        const double margin = 6 * kp->scale;
        if (kp->x < margin || kp->y < margin || kp->x > n - 1 - margin || kp->y > n - 1 - margin)
            continue;
        ++checked;
        // For example (10, 20) moves to (126 - 20, 10) = (106, 10).
        const double tx = n - 1 - kp->y;
        const double ty = kp->x;
        for (const auto& other : b)
        {
            // The lists need not be in matching order, so all of b is searched. Orientation is
            // part of the match because one position and scale can carry several keypoints.
            if (std::hypot(other->x - tx, other->y - ty) < 0.01 &&
                std::fabs(other->scale - kp->scale) < 1e-3 &&
                std::fabs(angleDifference(other->orientation, kp->orientation - CV_PI / 2)) < 1e-3)
            {
                ++found;
                double dot = 0;
                for (int i = 0; i < 128; ++i)
                    dot += kp->descriptor[i] * other->descriptor[i];
                // Descriptors are unit vectors, so their dot product is the cosine between them, 1
                // when they are equal.
                descriptorDot += dot;
                break;
            }
        }
    }
    ASSERT_GT(checked, 10);
    // Integer division rounds the bound down: 25 checked keypoints need 22 found.
    EXPECT_GE(found, checked * 9 / 10) << found << " of " << checked;
    // With nothing found the divisor becomes 1 and the mean 0, a plain failure instead of a
    // division by zero.
    EXPECT_GT(descriptorDot / std::max(found, 1), 0.95);
}

TEST(SiftDescribe, OrientationPeaks)
{
    // Two gradient pixels at equal distance left and right of the keypoint.
    struct Case
    {
        const char* name;
        float left;
        float right;
        std::vector<float> expected; // orientations, highest bin first
    };
    // Angles of the bins the two pixels fall into: bin 12 is at -0.960, nearest to -1.0, and bin
    // 29 at 2.007, nearest to 2.0. The test expects these bin angles, not the pixels' own. In the
    // plateau case -0.7864 falls into bin 13, at -0.785.
    const float bin12 = 12 * 0.17453294f - 3.0543263f;
    const float bin29 = 29 * 0.17453294f - 3.0543263f;
    const Case cases[] = {
        // Far apart: two keypoints with equal position and scale.
        {"two peaks", -1.0f, 2.0f, {bin29, bin12}},
        // Neighbouring bins of equal weight form a plateau: no strict peak, no keypoint.
        {"plateau", -1.0f, -0.7864f, {}},
    };
    for (const Case& c : cases)
    {
        libsift::SiftDetector detector;
        // Only two pixels are set, so the test relies on new images being filled with zeros.
        // Indices are row, then column.
        libsift::FloatImage magnitude(41, 41);
        libsift::FloatImage orientation(41, 41);
        magnitude.at(20, 19) = 1;
        magnitude.at(20, 21) = 1;
        orientation.at(20, 19) = c.left;
        orientation.at(20, 21) = c.right;
        libsift::SiftRecord* head =
            libsift::describeKeyPoint(detector, magnitude, orientation, 2.0f, 2.0f, 20.0f, 20.0f, nullptr);
        std::vector<float> found;
        for (libsift::SiftRecord* r = head; r; r = r->next)
        {
            found.push_back(r->orientation);
            // Records hold position and scale doubled from the values passed in: 20 becomes 40 and
            // 2 becomes 4.
            EXPECT_EQ(r->row, 40.0f);
            EXPECT_EQ(r->col, 40.0f);
            EXPECT_EQ(r->scale, 4.0f);
        }
        ASSERT_EQ(found.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < found.size(); ++i)
            EXPECT_NEAR(found[i], c.expected[i], 1e-5) << c.name;
        // The records go back to the detector that made them, after their values were copied out.
        // For the plateau the list is empty and head is null.
        detector.recycle(head);
    }
}

TEST(SiftInterpolate, RecoversTheVertexOfAQuadratic)
{
    // D(s, r, c) = v0 - (x - x*)' A (x - x*) / 2 around level 2, row 5, column 5. Central
    // differences are exact on a quadratic, so the fit must return x* and v0; the mixed terms
    // and the pivoting (second case: the largest first-column entry is off the diagonal) are
    // what could go wrong.
    struct Case
    {
        const char* name;
        double a[3][3];
        double vertex[3]; // offset in levels, rows, columns
    };
    const Case cases[] = {
        {"definite", {{2.0, 0.5, -0.3}, {0.5, 1.5, 0.4}, {-0.3, 0.4, 1.2}}, {0.3, -0.4, 0.2}},
        {"saddle with pivoting", {{0.5, 1.2, -0.3}, {1.2, 1.5, 0.4}, {-0.3, 0.4, 1.2}}, {-0.45, 0.35, -0.6}},
    };
    const double v0 = 3.0;
    for (const Case& k : cases)
    {
        std::vector<libsift::FloatImage> stack(5, libsift::FloatImage(11, 11));
        for (int s = 0; s < 5; ++s)
        {
            for (int r = 0; r < 11; ++r)
            {
                for (int c = 0; c < 11; ++c)
                {
                    // Distance of the sample from the vertex. In the first case the middle sample
                    // has d = (-0.3, 0.4, -0.2) and q = 0.248, so it stores 0.05 * (3 - 0.124) =
                    // 0.1438, and the fit must climb from there to 0.15.
                    const double d[3] = {s - 2 - k.vertex[0], r - 5 - k.vertex[1], c - 5 - k.vertex[2]};
                    double q = 0;
                    for (int i = 0; i < 3; ++i)
                        for (int j = 0; j < 3; ++j)
                            q += d[i] * k.a[i][j] * d[j];
                    stack[s].at(r, c) = static_cast<float>(0.05 * (v0 - 0.5 * q));
                }
            }
        }
        std::vector<libsift::FloatImage*> dog;
        // The loop must take references: these pointers have to reach into stack, which may not be
        // resized while dog is in use.
        for (auto& img : stack)
            dog.push_back(&img);
        const libsift::Extremum e = libsift::interpolateExtremum(dog, 2, 5, 5);
        EXPECT_NEAR(e.ds, k.vertex[0], 1e-4) << k.name;
        EXPECT_NEAR(e.dr, k.vertex[1], 1e-4) << k.name;
        EXPECT_NEAR(e.dc, k.vertex[2], 1e-4) << k.name;
        EXPECT_NEAR(e.value, 0.05 * v0, 1e-5) << k.name;
    }

    // A flat stack: the system is singular and the offsets are not finite, so the 1.5 limits
    // reject the sample.
    std::vector<libsift::FloatImage> flat(5, libsift::FloatImage(11, 11));
    std::vector<libsift::FloatImage*> dog;
    for (auto& img : flat)
        dog.push_back(&img);
    const libsift::Extremum e = libsift::interpolateExtremum(dog, 2, 5, 5);
    // One offset that is infinite or not a number is enough to pass.
    EXPECT_FALSE(std::isfinite(e.ds) && std::isfinite(e.dr) && std::isfinite(e.dc));
}

// Spreading one image's work over threads must not change a bit of the result: not the
// keypoints, not their descriptors, not their order. Odd sizes and thread counts leave blocks
// of rows and keypoints of unequal length.
TEST(SiftDetect, ThreadsChangeNoBitOfTheResult)
{
    struct Case
    {
        int width;
        int height;
        unsigned threads;
    };
    for (const Case& c : {Case{331, 257, 3}, Case{512, 400, 8}, Case{200, 613, 5}})
    {
        const cv::Mat grey = fixtures::texture(c.width, c.height, 21 + c.threads);
        auto extract = [&](unsigned threads) {
            // A fresh detector for each run keeps anything cached by one thread count from
            // reaching the other.
            libsift::SiftDetector detector;
            detector.setThreads(threads);
            libsift::FloatImage base(grey.rows, grey.cols);
            for (int r = 0; r < base.rows; ++r)
                for (int col = 0; col < base.cols; ++col)
                    base.at(r, col) = grey.at<uchar>(r, col);
            // Records are copied by value so that they outlast the detector, which ends with this
            // lambda. Their next pointers still refer to the old list and must not be followed
            // afterwards.
            std::vector<libsift::SiftRecord> records;
            for (const libsift::SiftRecord* rec = libsift::siftExtract(detector, base); rec; rec = rec->next)
                records.push_back(*rec);
            return records;
        };
        const std::vector<libsift::SiftRecord> one = extract(1);
        const std::vector<libsift::SiftRecord> many = extract(c.threads);
        ASSERT_GT(one.size(), 50u) << c.width << " x " << c.height;
        ASSERT_EQ(one.size(), many.size()) << c.width << " x " << c.height;
        // Differences are counted so that a failure reports once per image instead of once per
        // keypoint.
        size_t differing = 0;
        for (size_t i = 0; i < one.size(); ++i)
        {
            const libsift::SiftRecord& a = one[i];
            const libsift::SiftRecord& b = many[i];
            if (a.row != b.row || a.col != b.col || a.scale != b.scale || a.orientation != b.orientation ||
                std::memcmp(a.descriptor, b.descriptor, sizeof a.descriptor) != 0)
                ++differing;
        }
        EXPECT_EQ(differing, 0u) << c.width << " x " << c.height << ", " << c.threads << " threads";
    }

    // The entry point, on one thread per core or on the caller's alone.
    const QImage image = fixtures::toQImage(fixtures::texture(300, 240, 4));
    // The same comparison through the public call, which also covers the conversion from a QImage
    // and into KeyPoints.
    const KeyPointVector parallel = libsift::detectKeyPoints(2, image, 0, 20, nullptr, true);
    const KeyPointVector sequential = libsift::detectKeyPoints(2, image, 0, 20, nullptr, false);
    ASSERT_GT(parallel.size(), 20u);
    ASSERT_EQ(parallel.size(), sequential.size());
    for (size_t i = 0; i < parallel.size(); ++i)
    {
        EXPECT_EQ(parallel[i]->x, sequential[i]->x);
        EXPECT_EQ(parallel[i]->y, sequential[i]->y);
        EXPECT_EQ(parallel[i]->scale, sequential[i]->scale);
        EXPECT_EQ(parallel[i]->orientation, sequential[i]->orientation);
        EXPECT_EQ(parallel[i]->descriptor, sequential[i]->descriptor);
    }
}
