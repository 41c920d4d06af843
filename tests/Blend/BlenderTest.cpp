/*
 * Tests the multiband blenders on a synthetic panorama whose scene has no black pixel and no break
 * at the wrap, so that black means uncovered and a large column step means a visible seam. makeRig
 * cuts the scene into four overlapping camera images, which go through prepare and then blend. The
 * results are compared between the single-threaded and the parallel class, with a double-precision
 * reference, or with values worked out by hand. The later tests cover the life of a blender: use
 * before prepare, failed prepares, preparing again with another number of cameras, and
 * destruction.
 */
#include "Mask.h"
#include "MultiBandBlend.h"
#include "Pyramid.h"

#include "BlendTestUtil.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>

namespace
{

const cv::Size kPano(256, 128);

cv::Mat columns(cv::Size size, int from, int to) // columns [from, to), wrapping
{
    // The remainder is taken twice because % keeps the sign of a negative column: for width 256,
    // -44 gives -44, then 212.
    cv::Mat m(size, CV_8UC1, cv::Scalar(0));
    for (int c = from; c < to; ++c)
        m.col(((c % size.width) + size.width) % size.width).setTo(255);
    return m;
}

// A smooth scene that is continuous across the 0/360 column.
cv::Mat scene(cv::Size size)
{
    // The angle `a` runs through one full turn over the width, and each channel uses whole
    // multiples of it, which makes the last column continue into column 0. The channels stay
    // within about 60-180, 50-150 and 50-130, so no scene pixel is black, and an offset of 30 does
    // not saturate.
    cv::Mat s(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
        {
            const double a = 2 * CV_PI * x / size.width, b = CV_PI * y / size.height;
            s.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(120 + 60 * std::cos(a) * std::sin(b)),
                                              cv::saturate_cast<uchar>(100 + 50 * std::sin(2 * a + b)),
                                              cv::saturate_cast<uchar>(90 + 40 * std::cos(3 * b)));
        }
    return s;
}

struct Rig
{
    std::vector<cv::Mat> masks, images;
};

// Four cameras of about 124 degrees around the horizon, camera 0 across the 0/360 column;
// each image holds the scene (plus an offset) inside its mask and 0 elsewhere. With poleGap the
// top and bottom rows stay uncovered.
Rig makeRig(const cv::Mat& sceneImage, int brighter = 0, int poleGap = 0)
{
    Rig rig;
    const int w = sceneImage.cols;
    for (int i = 0; i < 4; ++i)
    {
        // At width 256 the centres lie 64 columns apart and each mask is 88 wide, so neighbours
        // share 24 columns: camera 0 ends at column 43 and camera 1 starts at 20. The 44 does not
        // scale with the width; at width 64 every mask covers all columns.
        cv::Mat m = columns(sceneImage.size(), i * w / 4 - 44, i * w / 4 + 44);
        if (poleGap > 0)
        {
            m.rowRange(0, poleGap).setTo(0);
            m.rowRange(m.rows - poleGap, m.rows).setTo(0);
        }
        cv::Mat img(sceneImage.size(), CV_8UC3, cv::Scalar::all(0));
        // The offset goes to camera 0 alone, which gives the blender an exposure difference to
        // hide at that camera's two seams.
        cv::Mat lit = sceneImage + cv::Scalar::all(i == 0 ? brighter : 0);
        lit.copyTo(img, m);
        rig.masks.push_back(m);
        rig.images.push_back(img);
    }
    return rig;
}

// The conversion allocates new images, so a blend that overwrites its 16-bit input leaves the
// rig's images alone, and two blenders given separate calls of this do not disturb each other.
std::vector<cv::Mat> to16S(const std::vector<cv::Mat>& images)
{
    std::vector<cv::Mat> out(images.size());
    for (size_t i = 0; i < images.size(); ++i)
        images[i].convertTo(out[i], CV_16S);
    return out;
}

// Largest horizontal step between neighbouring columns, the wrap included, over all channels.
int maxColumnStep(const cv::Mat& image)
{
    int worst = 0;
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
        {
            const cv::Vec3b a = image.at<cv::Vec3b>(y, x), b = image.at<cv::Vec3b>(y, (x + 1) % image.cols);
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(a[c]) - int(b[c])));
        }
    return worst;
}

// The same multiband algorithm in double precision: normalised reductions of present pixels,
// Gaussian weights from the seam masks, division by the weight sums, collapse.
cv::Mat floatingPointBlend(const std::vector<cv::Mat>& images, const std::vector<cv::Mat>& masks,
                           int numLevels)
{
    std::vector<cv::Mat> seams;
    // The weights come from the same seam function as the tested library, so the reference checks
    // the pyramid arithmetic and not where the seams lie.
    getNonIntersectingMasks(masks, seams);
    std::vector<cv::Mat> result(numLevels + 1), weightSum(numLevels + 1);
    for (size_t i = 0; i < images.size(); ++i)
    {
        // `g` holds the image reduced level by level, `w` its seam weights, and `present` is 1
        // where the current level has image data and 0 elsewhere.
        std::vector<cv::Mat> g(numLevels + 1), w(numLevels + 1);
        images[i].convertTo(g[0], CV_64F);
        cv::Mat present;
        masks[i].convertTo(present, CV_64F, 1.0 / 255);
        seams[i].convertTo(w[0], CV_64F, 1.0 / 255);
        for (int k = 1; k <= numLevels; ++k)
        {
            cv::Mat sum, alpha, alpha3;
            pyramidDown(g[k - 1], sum, cv::Size(), cv::BORDER_WRAP);
            pyramidDown(present, alpha, cv::Size(), cv::BORDER_WRAP);
            // Dividing by the reduced presence undoes the darkening by black pixels outside the
            // mask: if pixels of value 100 make up a quarter of the weight, the sum is 25, alpha
            // is 0.25 and the quotient is 100 again. This needs images that are 0 outside their
            // masks. The floor of 1e-12 avoids dividing by zero where nothing is present.
            cv::Mat safe = cv::max(alpha, 1e-12);
            cv::merge(std::vector<cv::Mat>(3, safe), alpha3);
            cv::divide(sum, alpha3, g[k]);
            // The comparison yields 0 or 255, which the next line scales back to 0 or 1. A pixel
            // thus counts fully on the next level as soon as any data reached it.
            present = alpha > 1e-12;
            present.convertTo(present, CV_64F, 1.0 / 255);
            cv::Mat absent = present == 0;
            g[k].setTo(0, absent);
            pyramidDown(w[k - 1], w[k], cv::Size(), cv::BORDER_WRAP);
        }
        for (int k = 0; k <= numLevels; ++k)
        {
            cv::Mat band = g[k].clone();
            // Each level keeps what the expansion of the next coarser one lacks. The coarsest has
            // nothing below it and stays as it is, carrying the overall brightness.
            if (k < numLevels)
            {
                cv::Mat up;
                pyramidUp(g[k + 1], up, g[k].size(), cv::BORDER_WRAP);
                band -= up;
            }
            cv::Mat w3;
            cv::merge(std::vector<cv::Mat>(3, w[k]), w3);
            if (result[k].empty())
            {
                result[k] = cv::Mat::zeros(band.size(), CV_64FC3);
                weightSum[k] = cv::Mat::zeros(band.size(), CV_64FC1);
            }
            result[k] += band.mul(w3);
            weightSum[k] += w[k];
        }
    }
    // Turns the weighted sums into means. Where no camera has weight, the sum is 0 and stays 0
    // thanks to the floor on the divisor.
    for (int k = numLevels; k >= 0; --k)
    {
        cv::Mat w3;
        cv::merge(std::vector<cv::Mat>(3, cv::max(weightSum[k], 1e-12)), w3);
        cv::divide(result[k], w3, result[k]);
    }
    // Collapses from the coarsest level down. The order matters: result[k] must already contain
    // all coarser levels when it is expanded into result[k - 1].
    for (int k = numLevels; k >= 1; --k)
    {
        cv::Mat up;
        pyramidUp(result[k], up, result[k - 1].size(), cv::BORDER_WRAP);
        result[k - 1] += up;
    }
    cv::Mat out;
    result[0].convertTo(out, CV_8U);
    return out;
}

template <typename B> struct BlenderKind
{
    using Type = B;
};

} // namespace

TEST(Blender, ParallelEqualsSingleThread)
{
    const cv::Mat sc = scene(kPano);
    for (int poleGap : {0, 9})
    {
        Rig rig = makeRig(sc, 30, poleGap);
        TilingMultibandBlendFast single;
        TilingMultibandBlendFastParallel parallel;
        ASSERT_TRUE(single.prepare(rig.masks, 20, 2));
        ASSERT_TRUE(parallel.prepare(rig.masks, 20, 2));
        EXPECT_EQ(parallel.numWorkers(), 4);
        // Repeating the same input on the same objects would expose anything one blend leaves
        // behind that alters the next.
        for (int frame = 0; frame < 3; ++frame)
        {
            cv::Mat a, b;
            std::vector<cv::Mat> i16a = to16S(rig.images), i16b = to16S(rig.images);
            single.blend(i16a, a);
            parallel.blend(i16b, b);
            // Without this check two empty results would have equal size and type, and the
            // comparison could say nothing about the blend.
            ASSERT_FALSE(a.empty());
            EXPECT_TRUE(sameMat(a, b)) << "poleGap " << poleGap;
            if (poleGap)
            { // uncovered poles come out black
                EXPECT_EQ(cv::countNonZero(a.row(0).reshape(1)), 0);
                EXPECT_EQ(cv::countNonZero(a.row(kPano.height - 1).reshape(1)), 0);
            }
            else
            {
                cv::Mat gray;
                cv::cvtColor(a, gray, cv::COLOR_BGR2GRAY);
                EXPECT_EQ(cv::countNonZero(gray == 0), 0);
            }
            // With masks of the caller's, overlaps are averaged by the weights.
            single.blend(rig.images, rig.masks, a);
            parallel.blend(rig.images, rig.masks, b);
            EXPECT_TRUE(sameMat(a, b));
            // After a blend the 16-bit images hold their finest band-pass levels.
            EXPECT_LT(cv::mean(i16a[1].reshape(1))[0], 20);
        }
    }
}

TEST(Blender, CloseToFloatingPointVersionOfTheAlgorithm)
{
    const cv::Mat sc = scene(kPano);
    Rig rig = makeRig(sc, 30);
    TilingMultibandBlendFast blender;
    // The 4 matches numLevels of the reference below; with different depths the two results would
    // not be comparable.
    ASSERT_TRUE(blender.prepare(rig.masks, 4, 2));
    cv::Mat fixedPoint;
    blender.blend(rig.images, fixedPoint);
    const cv::Mat reference = floatingPointBlend(rig.images, rig.masks, 4);
    cv::Mat diff;
    cv::absdiff(fixedPoint, reference, diff);
    double maxDiff;
    // reshape(1) lays the three channels side by side, since minMaxLoc with a location-free call
    // still treats the matrix as one plane of values here. The limits allow for rounding in
    // fixed-point arithmetic.
    cv::minMaxLoc(diff.reshape(1), nullptr, &maxDiff);
    EXPECT_LE(maxDiff, 8);
    EXPECT_LE(cv::mean(diff.reshape(1))[0], 2.5);
}

TEST(Blender, NoStepAtTheWrap)
{
    const cv::Mat sc = scene(kPano);
    Rig rig = makeRig(sc, 30);
    const int sceneStep = maxColumnStep(sc);
    TilingMultibandBlendFast blender;
    ASSERT_TRUE(blender.prepare(rig.masks, 20, 2));
    cv::Mat result;
    blender.blend(rig.images, result);
    // The scene itself changes by at most 3 between neighbouring columns, so the limit is at most
    // 9. Camera 0 is 30 brighter, and a hard seam at any column, the wrap included, would exceed
    // it.
    EXPECT_LE(maxColumnStep(result), sceneStep + 6);
}

TEST(Blender, CoverageDecidesWhatIsCleared)
{
    const cv::Mat sc = scene(cv::Size(64, 32));
    cv::Mat full(sc.size(), CV_8UC1, cv::Scalar(255));
    // The clone matters: a plain copy would share its pixels with `full`, and the hole would
    // appear in both masks.
    cv::Mat holed = full.clone();
    holed.at<uchar>(10, 20) = 0;
    for (const cv::Mat& mask : {full, holed})
    {
        TilingMultibandBlendFast blender;
        ASSERT_TRUE(blender.prepare({mask}, 20, 2));
        cv::Mat img = sc.clone(), result;
        img.setTo(0, mask == 0);
        blender.blend({img}, result);
        cv::Mat gray;
        cv::cvtColor(result, gray, cv::COLOR_BGR2GRAY);
        // The loop's matrices share their data with `full` and `holed`, so comparing data pointers
        // tells which case is running. The hole must give exactly one black pixel, full coverage
        // none.
        EXPECT_EQ(cv::countNonZero(gray == 0), mask.data == holed.data ? 1 : 0);
        if (mask.data == holed.data)
            EXPECT_EQ(gray.at<uchar>(10, 20), 0);
        else
            EXPECT_TRUE(sameMat(result, sc)); // one fully covering image comes back exactly
    }
}

TEST(Blender, NoLevelsGivesHardSeams)
{
    // Masks 3 rows high: no reduction, the result is the per-pixel mean by weight.
    const cv::Size size(16, 3);
    // The masks share columns 6 to 9, and the constant images make the source of every pixel
    // readable from its value.
    cv::Mat a = columns(size, 0, 10), b = columns(size, 6, 16);
    cv::Mat ia(size, CV_8UC3, cv::Scalar::all(100)), ib(size, CV_8UC3, cv::Scalar::all(200));
    TilingMultibandBlendFast blender;
    ASSERT_TRUE(blender.prepare({a, b}, 20, 2));
    cv::Mat hard, mixed;
    blender.blend({ia, ib}, hard);
    for (int x = 0; x < 16; ++x)
    {
        const int v = hard.at<cv::Vec3b>(1, x)[0];
        // Without masks of the caller's, the blender uses its own non-overlapping ones, so even in
        // the shared columns a pixel is 100 or 200 and not a mixture.
        EXPECT_TRUE(v == 100 || v == 200) << x;
    }
    blender.blend({ia, ib}, {a, b}, mixed); // overlapping given masks average
    // Column 7 lies in both masks, giving (100 + 200) / 2 = 150; column 2 lies in the first alone
    // and keeps 100.
    EXPECT_EQ(mixed.at<cv::Vec3b>(1, 7)[0], 150);
    EXPECT_EQ(mixed.at<cv::Vec3b>(1, 2)[0], 100);
}

TEST(Blender, BlendAndCompensate)
{
    const cv::Mat sc = scene(kPano);
    Rig rig = makeRig(sc);
    TilingMultibandBlendFast blender;
    ASSERT_TRUE(blender.prepare(rig.masks, 20, 2));
    cv::Mat compensated, withUnique;
    // The masks given here are those of prepare, so there is nothing to compensate and the result
    // must equal a blend with the unique masks.
    blender.blendAndCompensate(rig.images, rig.masks, compensated);
    blender.blend(rig.images, blender.getUniqueMasks(), withUnique);
    EXPECT_TRUE(sameMat(compensated, withUnique));

    // Camera 0 loses part of its seam region that cameras 1 and 2 both cover: camera 1 takes it.
    const cv::Size size(60, 20);
    std::vector<cv::Mat> masks = {columns(size, 0, 40), columns(size, 10, 60), columns(size, 10, 60)};
    std::vector<cv::Mat> images = {cv::Mat(size, CV_8UC3, cv::Scalar::all(50)),
                                   cv::Mat(size, CV_8UC3, cv::Scalar::all(150)),
                                   cv::Mat(size, CV_8UC3, cv::Scalar::all(250))};
    TilingMultibandBlendFast small;
    ASSERT_TRUE(small.prepare(masks, 0, 2));
    std::vector<cv::Mat> given = masks;
    // Assigning a new matrix replaces the entry in `given` and leaves masks[0], which shared its
    // data until now, unchanged.
    given[0] = columns(size, 0, 5);
    cv::Mat result;
    small.blendAndCompensate(images, given, result);
    // Column 2 is still camera 0's. At column 12 cameras 1 and 2 are both valid, and 150 shows
    // that camera 1 alone fills in, not camera 2 (250) or their mean (200). Column 7 was covered
    // by camera 0 alone, which has now lost it.
    EXPECT_EQ(result.at<cv::Vec3b>(10, 2)[0], 50);
    EXPECT_EQ(result.at<cv::Vec3b>(10, 12)[0], 150);
    EXPECT_EQ(result.at<cv::Vec3b>(10, 7)[0], 0); // valid in no image

    TilingMultibandBlendFastParallel parallel;
    ASSERT_TRUE(parallel.prepare(masks, 0, 2));
    cv::Mat untouched(size, CV_8UC3, cv::Scalar::all(7));
    // For the parallel class the test expects this call to leave the output as it was, so the fill
    // value 7 must survive everywhere.
    parallel.blendAndCompensate(images, given, untouched);
    EXPECT_EQ(cv::countNonZero(untouched.reshape(1) != 7), 0);
}

template <typename T> class BlenderLifecycle : public ::testing::Test
{};
using BlenderTypes = ::testing::Types<TilingMultibandBlendFast, TilingMultibandBlendFastParallel>;
// Runs the same test body for both classes, so the two must agree on what prepare accepts and on
// which errors blend raises.
TYPED_TEST_SUITE(BlenderLifecycle, BlenderTypes);

TYPED_TEST(BlenderLifecycle, PrepareRulesAndChecks)
{
    // The expected errors name the function that raised them, and that name differs between the
    // two classes.
    const char* func = std::is_same<TypeParam, TilingMultibandBlendFast>::value
                           ? "TilingMultibandBlendFast::blend"
                           : "TilingMultibandBlendFastParallel::blend";
    const cv::Mat sc = scene(cv::Size(64, 32));
    Rig rig = makeRig(sc);
    TypeParam blender;
    // The fill value 9 serves as a marker: as long as every value is 9, blend has not written to
    // the result.
    cv::Mat result(sc.size(), CV_8UC3, cv::Scalar::all(9));
    blender.blend(rig.images, result); // before any prepare: nothing happens
    EXPECT_EQ(cv::countNonZero(result.reshape(1) != 9), 0);

    // In order: no masks, masks of different heights, a mask with three channels, and a mask one
    // row high.
    const std::vector<std::vector<cv::Mat>> failing = {
        {},
        {rig.masks[0], cv::Mat(16, 64, CV_8UC1, cv::Scalar(255))},
        {cv::Mat(32, 64, CV_8UC3, cv::Scalar::all(255))},
        {cv::Mat(1, 64, CV_8UC1, cv::Scalar(255))}, // too small for any level
    };
    for (const auto& masks : failing)
    {
        EXPECT_FALSE(blender.prepare(masks, 20, 2));
        EXPECT_FALSE(blender.isPrepared());
        blender.blend(rig.images, result);
        EXPECT_EQ(cv::countNonZero(result.reshape(1) != 9), 0);
    }
    EXPECT_FALSE(blender.prepare(rig.masks, 20, 0)); // minimum length 0

    ASSERT_TRUE(blender.prepare(rig.masks, 20, 2));
    EXPECT_EQ(blender.getUniqueMasks().size(), 4u);
    blender.blend(rig.images, result); // right after prepare
    EXPECT_GT(cv::countNonZero(result.reshape(1) != 9), 0);

    std::vector<cv::Mat> six = rig.masks;
    six.push_back(rig.masks[0]);
    six.push_back(rig.masks[1]);
    ASSERT_TRUE(blender.prepare(six, 20, 2));
    // Six masks are prepared but four images are passed, so the count is refused.
    expectCvError([&] { blender.blend(rig.images, result); }, cv::Error::StsAssert, func);
    std::vector<cv::Mat> images6 = rig.images;
    images6.push_back(rig.images[0]);
    // The count now fits, but the last image has a float type, which both overloads of blend must
    // refuse.
    images6.push_back(cv::Mat(sc.size(), CV_32FC3));
    expectCvError([&] { blender.blend(images6, result); }, cv::Error::StsAssert, func);
    expectCvError([&] { blender.blend(images6, six, result); }, cv::Error::StsAssert, func);
    // The image is put right and the last mask given three channels, so the next error can come
    // from the mask alone.
    images6.back() = rig.images[1];
    six.back() = cv::Mat(32, 64, CV_8UC3);
    expectCvError([&] { blender.blend(images6, six, result); }, cv::Error::StsAssert, func);
    blender.blend(images6, result); // still prepared and working
}

TEST(Blender, ParallelWorkersFollowPrepare)
{
    const cv::Mat sc = scene(cv::Size(64, 32));
    Rig rig = makeRig(sc);
    {
        // Leaving the scope destroys a blender that was never prepared, which must not hang or
        // crash; the next block does the same after a failed prepare.
        TilingMultibandBlendFastParallel never;
    }
    {
        TilingMultibandBlendFastParallel failed;
        EXPECT_FALSE(failed.prepare({}, 20, 2));
        EXPECT_EQ(failed.numWorkers(), 0);
    }
    auto blender = std::make_unique<TilingMultibandBlendFastParallel>();
    ASSERT_TRUE(blender->prepare(rig.masks, 20, 2));
    EXPECT_EQ(blender->numWorkers(), 4);
    std::vector<cv::Mat> six = rig.masks, images6 = rig.images;
    six.push_back(rig.masks[0]);
    six.push_back(rig.masks[2]);
    images6.push_back(rig.images[0]);
    images6.push_back(rig.images[2]);
    // Preparing again on the same object must replace the four workers by six, one for each mask,
    // not add to them.
    ASSERT_TRUE(blender->prepare(six, 20, 2));
    EXPECT_EQ(blender->numWorkers(), 6);
    for (int i = 0; i < 20; ++i)
    { // many passes right after one another
        cv::Mat result;
        blender->blend(images6, result);
        ASSERT_EQ(result.size(), sc.size());
    }
    // A failed prepare after a successful one must also end the earlier workers; the object can
    // then be prepared anew.
    EXPECT_FALSE(blender->prepare({cv::Mat()}, 20, 2));
    EXPECT_EQ(blender->numWorkers(), 0);
    ASSERT_TRUE(blender->prepare(rig.masks, 20, 2));
    blender.reset(); // destruction while idle joins the workers
}
