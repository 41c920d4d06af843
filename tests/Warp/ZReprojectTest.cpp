#include "ZReproject.h"

#include "ExpectCvError.h"
#include "InstructionSets.h"
#include "ReprojectTransform.h"
#include "SyntheticRig.h"
#include "TransformSteps.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace
{

const cv::Size kPano(256, 128);

double psnrInside(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask)
{
    cv::Mat diff, masked;
    cv::absdiff(a, b, diff);
    diff.convertTo(diff, CV_64F);
    diff = diff.mul(diff);
    diff.copyTo(masked, mask);
    const cv::Scalar s = cv::sum(masked);
    const double mse = (s[0] + s[1] + s[2]) / (cv::countNonZero(mask) * 3.0);
    return 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-12));
}

// A map of the given size that reads every pixel from one position.
cv::Mat constantMap(cv::Size size, double x, double y)
{
    return cv::Mat(size, CV_64FC2, cv::Scalar(x, y));
}

// An 8-bit three-channel frame of noise whose last byte is the last before an unreadable page: a
// read past the frame's last pixel crashes.
class GuardedFrame
{
public:
    GuardedFrame(cv::Size size, unsigned seed)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE)), bytes = size_t(size.area()) * 3;
        length = (bytes + page - 1) / page * page + page;
        void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(p, MAP_FAILED);
        if (p == MAP_FAILED)
            return;
        base = static_cast<uchar*>(p);
        mprotect(base + length - page, page, PROT_NONE);
        mat = cv::Mat(size, CV_8UC3, base + length - page - bytes);
        cv::theRNG().state = seed;
        cv::randu(mat, cv::Scalar::all(0), cv::Scalar::all(256));
    }
    ~GuardedFrame()
    {
        if (base)
            munmap(base, length);
    }
    GuardedFrame(const GuardedFrame&) = delete;
    GuardedFrame& operator=(const GuardedFrame&) = delete;

    cv::Mat mat;

private:
    uchar* base = nullptr;
    size_t length = 0;
};

// A map whose positions are the edge cases of the bilinear sample in a w x h frame, half of them
// ordinary positions inside.
cv::Mat edgeCaseMap(cv::Size size, int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    cv::Mat map(size, CV_64FC2);
    for (int r = 0; r < size.height; ++r)
        for (int c = 0; c < size.width; ++c)
        {
            const double a = u(rng), b = u(rng);
            const cv::Point2d cases[] = {
                {double(rng() % w), double(rng() % h)}, // whole numbers
                {w - 1 + a, b * h},                     // in the last column's cell
                {a * w, h - 1 + b},                     // in the last row's
                {w - 1 + a, h - 1 + b},                 // in the last pixel's
                {w - 2 + a, h - 1 - b},                 // reading the last pixel as right neighbour
                {std::nextafter(double(w), 0.0), std::nextafter(double(h), 0.0)},
                {w - 1.0, h - 1.0},
                {-1, -1}, // a lens's hole
                {double(w), b * h},
                {a * w, -1e-12},
                {-0.0, 1e-300},
                {nan, b * h},
            };
            const size_t pick = rng() % (2 * std::size(cases));
            map.at<cv::Point2d>(r, c) = pick < std::size(cases) ? cases[pick] : cv::Point2d(a * w, b * h);
        }
    return map;
}

// A mask of runs of 1 to 17 columns (ends and tails of every length a vector leaves), one row
// covered in full and one empty.
cv::Mat runsMask(cv::Size size, unsigned seed)
{
    std::mt19937 rng(seed);
    const int lengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 16, 17};
    cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
    for (int r = 0; r < size.height; ++r)
    {
        if (r == 1)
            mask.row(r).setTo(255);
        if (r <= 1)
            continue;
        for (int c = int(rng() % 2); c < size.width;)
        {
            const int end = std::min(size.width, c + lengths[rng() % std::size(lengths)]);
            mask.row(r).colRange(c, end).setTo(255);
            c = end + 1 + int(rng() % 2);
        }
    }
    return mask;
}

// The source position of one panorama pixel, step by step with a sine and cosine per pixel.
void plainSrcPoint(const ReprojectTransform& t, double col, double row, double& srcX, double& srcY)
{
    using namespace transform_steps;
    double x = foldTurn(col - (t.panoHalfWidth - 0.5) + t.yawShift, t.halfTurn);
    double y = row - (t.panoHalfHeight - 0.5);
    double v[3], w[3];
    sphereVector(x, y, t.distance, v);
    rotateTransposed(t.rotation, v, w);
    equidistantFromVector(w, t.distance, x, y);
    if (t.lensCode == 0)
        rectilinearFromEquidistant(x, y, t.distance);
    x *= t.scaleX;
    y *= t.scaleY;
    double k =
        radialFactor(std::sqrt(x * x + y * y) / t.radialNormaliser, t.r0, t.r1, t.r2, t.r3, t.radialLimit);
    x *= k;
    y *= k;
    shiftAndShear(x, y, t.horizontalShift, t.verticalShift, t.shearX, t.shearY);
    srcX = x + (t.srcCentreX - 0.5);
    srcY = y + (t.srcCentreY - 0.5);
}

// A camera's map and mask pixel by pixel: the position of every pixel, and for circular fisheyes
// (-1, -1) outside the lens circle (given, or filling the crop's larger side).
void plainMapAndMask(const PhotoParam& p, cv::Size frame, cv::Size pano, cv::Mat& map, cv::Mat& mask)
{
    ReprojectTransform t;
    ASSERT_TRUE(getReprojectTransform(t, p, pano.width, pano.height, frame.width, frame.height));
    map.create(pano, CV_64FC2);
    mask = cv::Mat::zeros(pano, CV_8UC1);
    const bool circle = p.imageType == 2 || p.imageType == 3;
    double cx = p.circleX, cy = p.circleY, radius = p.circleR;
    if (circle && p.circleR <= 0)
    {
        const bool crop = p.cropWidth > 0 && p.cropHeight > 0;
        const int w = crop ? p.cropWidth : frame.width, h = crop ? p.cropHeight : frame.height;
        cx = (crop ? p.cropX : 0) + w / 2;
        cy = (crop ? p.cropY : 0) + h / 2;
        radius = std::max(w, h) * 0.5;
    }
    // Positions keep the bilinear taps' reach (√2) inside the lens circle.
    const double kept = std::max(radius - std::sqrt(2.0), 0.0), r2 = kept * kept;
    for (int r = 0; r < pano.height; ++r)
        for (int c = 0; c < pano.width; ++c)
        {
            double x, y;
            plainSrcPoint(t, c, r, x, y);
            const bool inFrame = x >= 0 && y >= 0 && x < frame.width && y < frame.height;
            const bool inCircle = (x - cx) * (x - cx) + (y - cy) * (y - cy) < r2;
            if (circle && !(inFrame && inCircle))
                x = y = -1;
            map.at<cv::Point2d>(r, c) = cv::Point2d(x, y);
            if (inFrame && (!circle || inCircle))
                mask.at<uchar>(r, c) = 255;
        }
}

} // namespace

TEST(ZReproject, SyntheticRigsMatchTheScene)
{
    const cv::Mat scene = synth::renderEquirect(kPano.width, kPano.height, 0.0, 3);
    for (const synth::Rig& rig : {synth::fourCircularFisheyes(0.6), synth::sixFullFrameFisheyes(0.6)})
    {
        const std::vector<cv::Mat> frames = synth::renderRig(rig, 0.0, 3);
        const cv::Size frameSize(rig.frameWidth, rig.frameHeight);
        std::vector<cv::Mat> maps, masks;
        getReprojectMapsAndMasks(rig.cameras, frameSize, kPano, maps, masks);
        ASSERT_EQ(maps.size(), rig.cameras.size());
        cv::Mat unionMask = cv::Mat::zeros(kPano, CV_8UC1);
        for (size_t i = 0; i < maps.size(); ++i)
        {
            ASSERT_EQ(maps[i].type(), CV_64FC2);
            ASSERT_EQ(masks[i].type(), CV_8UC1);
            cv::Mat reprojected;
            reprojectParallel(frames[i], reprojected, maps[i]);
            // Away from the lens rim, where the frame's edge pixels blend with black.
            cv::Mat inner;
            cv::erode(masks[i], inner, cv::Mat(), cv::Point(-1, -1), 2);
            EXPECT_GE(psnrInside(reprojected, scene, inner), 40.0) << rig.name << " camera " << i;
            unionMask |= masks[i];
        }
        // Every panorama pixel that some camera sees is covered by the union of the masks.
        int seenNotCovered = 0;
        for (int r = 0; r < kPano.height; ++r)
            for (int c = 0; c < kPano.width; ++c)
            {
                const cv::Vec3d dir = synth::panoDirection(c, r, kPano.width, kPano.height);
                bool seen = false;
                for (const PhotoParam& p : rig.cameras)
                {
                    double x, y;
                    seen = seen ||
                           (synth::projectToCamera(p, rig.frameWidth, rig.frameHeight, dir, x, y) &&
                            x >= 0.5 && y >= 0.5 && x < rig.frameWidth - 1.5 && y < rig.frameHeight - 1.5);
                }
                if (seen && !unionMask.at<uchar>(r, c))
                    ++seenNotCovered;
            }
        EXPECT_EQ(seenNotCovered, 0) << rig.name;
    }
}

TEST(ZReproject, CircularFisheyeWithoutCircleUsesTheCrop)
{
    PhotoParam p;
    p.imageType = 3;
    p.hfov = 200;
    p.cropX = 20;
    p.cropY = 10;
    p.cropWidth = 100;
    p.cropHeight = 80; // circle of diameter 100 about (70, 50)
    const cv::Size frameSize(160, 120);
    cv::Mat map, mask;
    getReprojectMapAndMask(p, frameSize, kPano, map, mask);
    // Every tap of a covered position (bilinear: x0 .. x0 + 1) is a pixel inside the circle, and
    // the covered positions reach to within 2 pixels of it.
    auto distance = [](double x, double y) { return std::hypot(x - 70, y - 50); };
    int inside = 0;
    double furthest = 0;
    for (int r = 0; r < kPano.height; ++r)
        for (int c = 0; c < kPano.width; ++c)
        {
            const cv::Point2d s = map.at<cv::Point2d>(r, c);
            if (mask.at<uchar>(r, c))
            {
                ++inside;
                furthest = std::max(furthest, distance(s.x, s.y));
                const int x0 = int(s.x), y0 = int(s.y);
                for (int dy : {0, 1})
                    for (int dx : {0, 1})
                        EXPECT_LT(distance(x0 + dx, y0 + dy), 50.0) << s;
            }
            else
            {
                EXPECT_EQ(s, cv::Point2d(-1, -1));
            }
        }
    EXPECT_GT(inside, 0);
    EXPECT_GT(furthest, 48.0);
    // The GPU form samples bicubically: its taps x0 − 1 .. x0 + 2 stay inside the circle too.
    cv::Mat xmap, ymap, gpuMask;
    getReprojectXYMapsAndMask(p, frameSize, kPano, xmap, ymap, gpuMask);
    int gpuInside = 0;
    for (int r = 0; r < kPano.height; ++r)
        for (int c = 0; c < kPano.width; ++c)
            if (gpuMask.at<uchar>(r, c))
            {
                ++gpuInside;
                const float x = xmap.at<float>(r, c), y = ymap.at<float>(r, c);
                const int x0 = int(x), y0 = int(y);
                for (int dy = -1; dy <= 2; ++dy)
                    for (int dx = -1; dx <= 2; ++dx)
                        EXPECT_LT(distance(x0 + dx, y0 + dy), 50.0) << x << ", " << y;
            }
            else
            {
                EXPECT_EQ(xmap.at<float>(r, c), -1.0f);
            }
    EXPECT_GT(gpuInside, inside / 2);
    cv::Mat white(frameSize, CV_8UC3, cv::Scalar::all(255)), out;
    reprojectParallel(white, out, map);
    cv::Mat gray;
    cv::cvtColor(out, gray, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(cv::countNonZero(gray), inside);
}

TEST(ZReproject, CropFarOutsideTheFrameCoversNothing)
{
    // A crop read from a damaged file may lie anywhere in the 32-bit range; the lens circle's
    // centre must not overflow.
    PhotoParam p;
    p.imageType = 3;
    p.hfov = 200;
    p.cropX = 2147483600;
    p.cropY = 2147483600;
    p.cropWidth = 100;
    p.cropHeight = 100;
    cv::Mat map, mask;
    getReprojectMapAndMask(p, cv::Size(160, 120), kPano, map, mask);
    EXPECT_EQ(cv::countNonZero(mask), 0);
}

TEST(ZReproject, FullFrameLensKeepsOutOfFramePositions)
{
    PhotoParam p;
    p.imageType = 0;
    p.hfov = 90;
    cv::Mat map, mask;
    getReprojectMapAndMask(p, cv::Size(80, 60), kPano, map, mask);
    bool outsideKept = false;
    for (int r = 0; r < kPano.height; ++r)
        for (int c = 0; c < kPano.width; ++c)
        {
            const cv::Point2d s = map.at<cv::Point2d>(r, c);
            const bool inFrame = s.x >= 0 && s.y >= 0 && s.x < 80 && s.y < 60;
            EXPECT_EQ(mask.at<uchar>(r, c) != 0, inFrame);
            outsideKept = outsideKept || (!inFrame && s != cv::Point2d(-1, -1));
        }
    EXPECT_TRUE(outsideKept);
    // The map builder keeps the memory of a map and mask of the right size.
    const uchar* mapData = map.data;
    const uchar* maskData = mask.data;
    p.yaw = 40;
    getReprojectMapAndMask(p, cv::Size(80, 60), kPano, map, mask);
    EXPECT_EQ(map.data, mapData);
    EXPECT_EQ(mask.data, maskData);
}

TEST(ZReproject, BilinearSamplingAtTheEdges)
{
    cv::Mat src(2, 4, CV_8UC1);
    src.at<uchar>(0, 0) = 0;
    src.at<uchar>(0, 1) = 10;
    src.at<uchar>(0, 2) = 20;
    src.at<uchar>(0, 3) = 100;
    src.row(1).setTo(200);
    struct
    {
        double x, y;
        int expected8;
    } cases[] = {
        {3.0, 0.0, 100},                  // the last column with full weight
        {3.6, 0.0, 100},                  // beyond it the right neighbour is the last column again
        {1.5, 0.0, 15},                   // ties go to even: 15 stays 15
        {0.25, 0.0, 2},                   // 2.5 rounds to even
        {0.0, 0.5, 100}, {-0.01, 0.0, 0}, // outside: not written
        {4.0, 0.0, 0},
    };
    for (auto c : cases)
    {
        cv::Mat out8, out16;
        reprojectParallel(src, out8, constantMap(cv::Size(3, 2), c.x, c.y));
        reprojectParallelTo16S(src, out16, constantMap(cv::Size(3, 2), c.x, c.y));
        EXPECT_EQ(out8.at<uchar>(1, 1), c.expected8) << c.x << ", " << c.y;
        EXPECT_EQ(out16.type(), CV_16SC1);
        EXPECT_EQ(out16.at<short>(1, 1), c.expected8) << c.x << ", " << c.y;
    }
    // White stays 255 in 16 bits; a second call with the same result clears it first.
    cv::Mat white(4, 4, CV_8UC3, cv::Scalar::all(255)), out;
    reprojectParallelTo16S(white, out, constantMap(cv::Size(2, 2), 1, 1));
    EXPECT_EQ(out.at<cv::Vec3s>(0, 0), cv::Vec3s(255, 255, 255));
    reprojectParallel(white, out, constantMap(cv::Size(2, 2), 1, 1));
    reprojectParallel(white, out, constantMap(cv::Size(2, 2), -1, -1));
    EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
}

TEST(ZReproject, WeightedAccumulation)
{
    cv::Mat src(4, 4, CV_8UC3, cv::Scalar(10, 20, 30));
    cv::Mat map = constantMap(cv::Size(3, 1), 1.2, 2.7);
    map.at<cv::Point2d>(0, 2) = cv::Point2d(-1, -1);
    cv::Mat weight = (cv::Mat_<float>(1, 3) << 0.5f, 0.25f, 1.0f);
    cv::Mat acc(1, 3, CV_32FC3, cv::Scalar::all(1));
    reprojectWeightedAccumulateParallelTo32F(src, acc, map, weight);
    EXPECT_EQ(acc.at<cv::Vec3f>(0, 0), cv::Vec3f(6, 11, 16));
    EXPECT_EQ(acc.at<cv::Vec3f>(0, 1), cv::Vec3f(3.5f, 6, 8.5f));
    EXPECT_EQ(acc.at<cv::Vec3f>(0, 2), cv::Vec3f(1, 1, 1)); // uncovered: unchanged
}

TEST(ZReproject, BadInputRaises)
{
    cv::Mat map = constantMap(cv::Size(4, 4), 0, 0), dst(3, 3, CV_8UC1, cv::Scalar(7));
    const cv::Mat before = dst.clone();
    expectCvError([&] { reprojectParallel(cv::Mat(4, 4, CV_8UC(5)), dst, map); }, cv::Error::StsAssert,
                  "reprojectParallel");
    expectCvError([&] { reprojectParallel(cv::Mat(4, 4, CV_16UC3), dst, map); }, cv::Error::StsAssert,
                  "reprojectParallel");
    expectCvError([&] { reprojectParallelTo16S(cv::Mat(4, 4, CV_16UC3), dst, map); }, cv::Error::StsAssert,
                  "reprojectParallelTo16S");
    expectCvError([&] { reprojectParallel(cv::Mat(4, 4, CV_8UC3), dst, cv::Mat(4, 4, CV_32FC2)); },
                  cv::Error::StsAssert, "reprojectParallel");
    EXPECT_EQ(cv::norm(dst, before, cv::NORM_INF), 0); // nothing written
    std::vector<cv::Mat> srcs(2, cv::Mat(4, 4, CV_8UC3)), dsts, maps(1, map);
    expectCvError([&] { reprojectParallelForAll(srcs, dsts, maps); }, cv::Error::StsAssert,
                  "reprojectParallelForAll");
    cv::Mat acc(4, 4, CV_32FC3), weight(4, 5, CV_32FC1);
    expectCvError([&] { reprojectWeightedAccumulateParallelTo32F(srcs[0], acc, map, weight); },
                  cv::Error::StsAssert, "reprojectWeightedAccumulateParallelTo32F");
    PhotoParam bad;
    bad.imageType = 7;
    bad.hfov = 90;
    cv::Mat m, k;
    expectCvError([&] { getReprojectMapAndMask(bad, cv::Size(10, 10), kPano, m, k); }, cv::Error::StsAssert,
                  "getReprojectMapAndMask");
}

TEST(ZReproject, CoverageRunsGiveTheSameResults)
{
    for (const synth::Rig& rig : {synth::fourCircularFisheyes(0.4), synth::sixFullFrameFisheyes(0.4)})
    {
        const std::vector<cv::Mat> frames = synth::renderRig(rig, 0.0, 1);
        const cv::Size frameSize(rig.frameWidth, rig.frameHeight);
        for (size_t i = 0; i < rig.cameras.size(); ++i)
        {
            cv::Mat map, mask, plain, withRuns(kPano, CV_16SC3, cv::Scalar::all(99));
            getReprojectMapAndMask(rig.cameras[i], frameSize, kPano, map, mask);
            CoverageRuns runs;
            getCoverageRuns(mask, runs);
            ASSERT_EQ(runs.rowStart.size(), size_t(kPano.height + 1));
            reprojectParallelTo16S(frames[i], plain, map);
            reprojectParallelTo16S(frames[i], withRuns, map, runs); // also clears what lies outside
            EXPECT_EQ(cv::norm(plain, withRuns, cv::NORM_INF), 0) << rig.name << " " << i;

            cv::Mat weight(kPano, CV_32FC1, cv::Scalar(0.5f)), a(kPano, CV_32FC3, cv::Scalar::all(1)),
                b = a.clone();
            weight.setTo(0, mask == 0);
            reprojectWeightedAccumulateParallelTo32F(frames[i], a, map, weight);
            reprojectWeightedAccumulateParallelTo32F(frames[i], b, map, weight, runs);
            EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0) << rig.name << " " << i;
        }
    }
    // Runs of a mask of another width than the map would write beyond the result's rows.
    cv::Mat wide(kPano.height, kPano.width * 2, CV_8UC1, cv::Scalar(255)), out;
    CoverageRuns runs;
    getCoverageRuns(wide, runs);
    const cv::Mat map = constantMap(kPano, 1, 1), frame(4, 4, CV_8UC3, cv::Scalar::all(9));
    cv::Mat acc(kPano, CV_32FC3, cv::Scalar::all(0)), weight(kPano, CV_32FC1, cv::Scalar(1));
    expectCvError([&] { reprojectParallelTo16S(frame, out, map, runs); }, cv::Error::StsAssert,
                  "reprojectParallelTo16S");
    expectCvError([&] { reprojectWeightedAccumulateParallelTo32F(frame, acc, map, weight, runs); },
                  cv::Error::StsAssert, "reprojectWeightedAccumulateParallelTo32F");
}

// Random weights where a camera sees something: stretches of weight 0, as a feathered blend has
// away from the seams, of several lengths; NaN where it sees nothing (nothing is added there).
cv::Mat edgeCaseWeights(const cv::Mat& map)
{
    cv::Mat weight(map.size(), CV_32FC1);
    cv::randu(weight, 0.0f, 1.0f);
    for (int r = 0; r < map.rows; ++r)
        for (int c = 0; c < map.cols; ++c)
            if (map.at<cv::Point2d>(r, c) == cv::Point2d(-1, -1))
                weight.at<float>(r, c) = std::numeric_limits<float>::quiet_NaN();
            else if ((c + 3 * r) % (5 + r % 11) < 1 + r % 9)
                weight.at<float>(r, c) = 0;
    return weight;
}

// Positions in a noisy frame where the exact sample of one channel lies within a small distance
// (0 to about 1/1000 of a level, both sides) of a half level, on a half level (fractions of 1/2
// between neighbours of odd difference), or just below whole numbers; a fifth ordinary ones.
cv::Mat nearHalfLevelMap(const cv::Mat& frame, cv::Size size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    const double below = 1 - std::ldexp(1.0, -30);
    const double offsets[] = {
        0,    1e-12, std::ldexp(1.0, -30), 1e-7,  std::ldexp(1.0, -24), 3e-6, 1e-5, 3e-5, 1e-4, 1.6e-4, 3e-4,
        6e-4, 9e-4,  std::ldexp(1.0, -10), 1.1e-3};
    const int w = frame.cols, h = frame.rows;
    cv::Mat map(size, CV_64FC2);
    for (int r = 0; r < size.height; ++r)
        for (int c = 0; c < size.width; ++c)
        {
            const int x0 = int(rng() % (w - 1)), y0 = int(rng() % (h - 1));
            const double fy = rng() % 3 ? u(rng) : 0;
            cv::Point2d p(x0 + u(rng), y0 + fy);
            switch (rng() % 5)
            {
            case 0:
            case 1:
            {
                // v(fx) = a + b fx along the row through (x0, y0 + fy) in one channel: fx of a
                // half level plus or minus an offset.
                const int ch = int(rng() % 3);
                const auto at = [&](int x, int y) { return double(frame.at<cv::Vec3b>(y, x)[ch]); };
                const double a = (1 - fy) * at(x0, y0) + fy * at(x0, y0 + 1);
                const double b = (1 - fy) * at(x0 + 1, y0) + fy * at(x0 + 1, y0 + 1) - a;
                const double half = std::floor(a + u(rng) * b) + 0.5;
                const double offset = offsets[rng() % std::size(offsets)] * (rng() % 2 ? 1 : -1);
                const double fx = (half + offset - a) / b;
                if (b != 0 && fx >= 0 && fx < 1)
                    p.x = x0 + fx;
                break;
            }
            case 2:
                p = rng() % 2 ? cv::Point2d(x0 + 0.5, y0) : cv::Point2d(x0 + 0.5, y0 + 0.5);
                break;
            case 3:
                p = rng() % 2 ? cv::Point2d(x0 + below, y0 + below) : cv::Point2d(x0 + below, y0 + fy);
                break;
            default:
                break;
            }
            map.at<cv::Point2d>(r, c) = p;
        }
    return map;
}

// Every instruction set gives the plain loops' bits through every entry point of the per-frame
// loops: with runs into a full image (16 and 8 bits), row by row split by parity, and the
// feathered blend of all cameras.
void expectEverySetGivesThePlainLoopsBits(const std::string& what, const std::vector<cv::Mat>& frames,
                                          const std::vector<cv::Mat>& maps,
                                          const std::vector<cv::Mat>& weights,
                                          const std::vector<CoverageRuns>& runs)
{
    const cv::Size panoSize = maps[0].size();
    const int numCameras = int(frames.size());
    // The plain loops: the whole map, kept inside the runs; the accumulation, then 8 bits.
    std::vector<cv::Mat> plain16(numCameras), plain8(numCameras);
    cv::Mat sums(panoSize, CV_32FC3, cv::Scalar::all(0)), plainBlend;
    for (int k = 0; k < numCameras; ++k)
    {
        reprojectParallelTo16S(frames[k], plain16[k], maps[k]);
        cv::Mat mask;
        cv::Mat(panoSize, CV_8UC1, cv::Scalar(0)).copyTo(mask);
        for (int r = 0; r < panoSize.height; ++r)
            for (int i = runs[k].rowStart[r]; i < runs[k].rowStart[r + 1]; ++i)
                mask.row(r).colRange(runs[k].runs[i][0], runs[k].runs[i][1]).setTo(255);
        plain16[k].setTo(0, mask == 0);
        reprojectParallel(frames[k], plain8[k], maps[k]);
        plain8[k].setTo(0, mask == 0);
        reprojectWeightedAccumulateParallelTo32F(frames[k], sums, maps[k], weights[k], runs[k]);
    }
    sums.convertTo(plainBlend, CV_8U);
    ASSERT_GT(cv::countNonZero(plainBlend.reshape(1)), panoSize.area()) << what;

    InstructionSetGuard guard;
    int tried = 0;
    for (ReprojectInstructions set :
         {ReprojectInstructions::Sse2, ReprojectInstructions::Avx2, ReprojectInstructions::Avx512})
    {
        if (!setReprojectInstructions(set))
        {
            EXPECT_FALSE(reprojectInstructionsSupported(set));
            continue;
        }
        ++tried;
        EXPECT_EQ(reprojectInstructions(), set);
        const std::string where = what + ", " + instructionSetName(set);
        for (int k = 0; k < numCameras; ++k)
        {
            cv::Mat fast(panoSize, CV_16SC3, cv::Scalar::all(0));
            reprojectRunsParallelTo16S(frames[k], fast, maps[k], runs[k]);
            EXPECT_EQ(cv::norm(fast, plain16[k], cv::NORM_INF), 0) << where << " camera " << k;
            // Row by row, split by parity; a row without runs is left as it is.
            int rowsWrong = 0, mismatches = 0;
            for (int r = 0; r < panoSize.height; ++r)
            {
                std::vector<short> even(3 * ((panoSize.width + 1) / 2), 99),
                    odd(3 * (panoSize.width / 2), 99);
                const bool written =
                    reprojectRunsRowTo16S(frames[k], maps[k], runs[k], r, even.data(), odd.data());
                rowsWrong += written != (runs[k].rowStart[r] < runs[k].rowStart[r + 1]);
                for (int c = 0; c < panoSize.width; ++c)
                    for (int ch = 0; ch < 3; ++ch)
                    {
                        const short got = (c & 1 ? odd : even)[3 * (c / 2) + ch];
                        mismatches += got != (written ? plain16[k].at<cv::Vec3s>(r, c)[ch] : short(99));
                    }
            }
            EXPECT_EQ(rowsWrong, 0) << where << " camera " << k;
            EXPECT_EQ(mismatches, 0) << where << " camera " << k << ", rows split by parity";
            cv::Mat fast8(panoSize, CV_8UC3, cv::Scalar::all(77)); // also cleared between the runs
            reprojectParallel(frames[k], fast8, maps[k], runs[k]);
            EXPECT_EQ(cv::norm(fast8, plain8[k], cv::NORM_INF), 0) << where << " 8 bits, camera " << k;
        }
        cv::Mat blend;
        reprojectWeightedBlendParallel(frames, maps, weights, runs, blend);
        EXPECT_EQ(cv::norm(blend, plainBlend, cv::NORM_INF), 0) << where;
    }
    EXPECT_GE(tried, 1); // SSE2 (or plain C++) is always there
}

TEST(ZReproject, EveryInstructionSetGivesThePlainLoopsBits)
{
    // Frames of odd sizes, one over memory that ends with its last pixel, one a view inside a
    // larger frame (rows with a step); maps of an odd width.
    const cv::Size frameSize(29, 23), panoSize(37, 40);
    const int numCameras = 3;
    GuardedFrame guarded(frameSize, 7);
    cv::Mat larger(frameSize.height + 3, frameSize.width + 5, CV_8UC3);
    cv::theRNG().state = 8;
    cv::randu(larger, cv::Scalar::all(0), cv::Scalar::all(256));
    const std::vector<cv::Mat> frames = {guarded.mat, larger(cv::Rect(cv::Point(2, 1), frameSize)),
                                         guarded.mat};
    std::vector<cv::Mat> maps, weights;
    std::vector<CoverageRuns> runs(numCameras);
    for (int k = 0; k < numCameras; ++k)
    {
        maps.push_back(edgeCaseMap(panoSize, frameSize.width, frameSize.height, 10 + k));
        getCoverageRuns(runsMask(panoSize, 20 + k), runs[k]);
        weights.push_back(edgeCaseWeights(maps[k]));
    }
    expectEverySetGivesThePlainLoopsBits("edge cases", frames, maps, weights, runs);
}

// The fast paths may compute the sample in less precision than the plain loops only where they
// know it rounds the same: samples near and on half levels, in small and large frames of noise
// and a smooth large frame through a fisheye camera's map.
TEST(ZReproject, EveryInstructionSetRoundsAsThePlainLoops)
{
    const cv::Size panoSize(203, 64);
    GuardedFrame guarded(cv::Size(29, 23), 30);
    cv::Mat largeNoise(1200, 1600, CV_8UC3), smallNoise(12, 16, CV_8UC3), largeSmooth;
    cv::theRNG().state = 31;
    cv::randu(largeNoise, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::randu(smallNoise, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::resize(smallNoise, largeSmooth, largeNoise.size(), 0, 0, cv::INTER_CUBIC);

    std::vector<cv::Mat> frames, maps, weights;
    std::vector<CoverageRuns> runs;
    const auto add = [&](const cv::Mat& frame, const cv::Mat& map, const cv::Mat& mask) {
        frames.push_back(frame);
        maps.push_back(map);
        weights.push_back(edgeCaseWeights(map));
        runs.emplace_back();
        getCoverageRuns(mask, runs.back());
    };
    for (int k = 0; k < 2; ++k)
        add(guarded.mat, nearHalfLevelMap(guarded.mat, panoSize, 40 + k), runsMask(panoSize, 50 + k));
    add(largeNoise, nearHalfLevelMap(largeNoise, panoSize, 42), runsMask(panoSize, 52));
    expectEverySetGivesThePlainLoopsBits("near half levels", frames, maps, weights, runs);

    const synth::Rig rig = synth::fourCircularFisheyes(4);
    ASSERT_EQ(cv::Size(rig.frameWidth, rig.frameHeight), largeNoise.size());
    frames.clear(), maps.clear(), weights.clear(), runs.clear();
    for (const cv::Mat* frame : {&largeNoise, &largeSmooth})
    {
        cv::Mat map, mask;
        getReprojectMapAndMask(rig.cameras[frames.size()], largeNoise.size(), cv::Size(512, 256), map, mask);
        add(*frame, map, mask);
    }
    expectEverySetGivesThePlainLoopsBits("fisheye maps", frames, maps, weights, runs);
}

// Runs are found in bands of rows side by side and joined: painted back they give the mask, for
// noise masks of more and fewer rows than there are bands.
TEST(ZReproject, CoverageRunsPaintTheMask)
{
    cv::RNG random(11);
    for (const cv::Size size : {cv::Size(61, 97), cv::Size(5, 3), cv::Size(1, 200), cv::Size(300, 1)})
    {
        cv::Mat mask(size, CV_8UC1);
        random.fill(mask, cv::RNG::UNIFORM, 0, 3);
        CoverageRuns runs;
        getCoverageRuns(mask, runs);
        ASSERT_EQ(runs.rowStart.size(), size_t(size.height + 1));
        ASSERT_EQ(runs.rowStart.back(), int(runs.runs.size()));
        cv::Mat painted = cv::Mat::zeros(size, CV_8UC1);
        for (int r = 0; r < size.height; ++r)
            for (int k = runs.rowStart[r]; k < runs.rowStart[r + 1]; ++k)
                painted.row(r).colRange(runs.runs[k][0], runs.runs[k][1]).setTo(255);
        EXPECT_EQ(cv::norm(painted, mask != 0, cv::NORM_INF), 0) << size;
    }
}

// The maps are built row by row with the sines and cosines of the columns taken once: they must
// hold the very doubles of the transform taken pixel by pixel, for every lens, odd sizes and
// panoramas taller than half their width (rows beyond the poles).
TEST(ZReproject, MapsHoldThePixelByPixelPositions)
{
    PhotoParam corrected = synth::cameraParam(0, 100, 25, -12, 7);
    corrected.alpha = 0.01;
    corrected.beta = -0.03;
    corrected.gamma = 0.02;
    corrected.shiftX = 4.5;
    corrected.shiftY = -3;
    corrected.shearX = 0.5;
    corrected.shearY = -0.25;
    PhotoParam correctedFisheye = corrected;
    correctedFisheye.imageType = 1;
    correctedFisheye.hfov = 170;
    // Strong enough that the polynomial stops growing inside the frame (the factor 1000 beyond).
    PhotoParam bent = synth::cameraParam(1, 190, 60, 20, -5);
    bent.alpha = 0.4;
    bent.beta = -1.2;
    bent.gamma = 0.3;
    bent.shiftY = 2;
    bent.shearX = -0.5;
    synth::Rig circled = synth::fourCircularFisheyes(0.5);
    circled.cameras[1].circleX = 70;
    circled.cameras[1].circleY = 60;
    circled.cameras[1].circleR = 55;
    const synth::Rig rigs[] = {
        circled,
        synth::sixFullFrameFisheyes(0.5),
        synth::twoBackToBackFisheyes(0.5),
        {"lens corrections", 160, 120, {corrected, synth::cameraParam(1, 160, -100, 30, 0), correctedFisheye, bent}},
    };
    const cv::Size panos[] = {{256, 128}, {255, 127}, {97, 49}, {60, 61}, {31, 45}};
    for (const synth::Rig& rig : rigs)
        for (const cv::Size& pano : panos)
        {
            const cv::Size frame(rig.frameWidth, rig.frameHeight);
            std::vector<cv::Mat> maps, masks;
            getReprojectMapsAndMasks(rig.cameras, frame, pano, maps, masks);
            ASSERT_EQ(maps.size(), rig.cameras.size());
            for (size_t i = 0; i < rig.cameras.size(); ++i)
            {
                cv::Mat map, mask, single, singleMask;
                plainMapAndMask(rig.cameras[i], frame, pano, map, mask);
                getReprojectMapAndMask(rig.cameras[i], frame, pano, single, singleMask);
                const std::string what = rig.name + " " + std::to_string(pano.width) + "x" +
                                         std::to_string(pano.height) + " camera " + std::to_string(i);
                ASSERT_TRUE(maps[i].isContinuous() && single.isContinuous()) << what;
                // Bit for bit: NaN positions and the sign of zero count too.
                EXPECT_EQ(std::memcmp(maps[i].data, map.data, map.total() * map.elemSize()), 0) << what;
                EXPECT_EQ(std::memcmp(single.data, map.data, map.total() * map.elemSize()), 0) << what;
                EXPECT_EQ(cv::norm(masks[i], mask, cv::NORM_INF), 0) << what;
                EXPECT_EQ(cv::norm(singleMask, mask, cv::NORM_INF), 0) << what;
            }
        }
}
