/*
 * Exercises serialBlend, which adds photos one at a time to a panorama image and its coverage
 * mask, both updated in place. The tests mostly cut tiles from a cached synthetic scene, brighten
 * the second one, paste the first onto a sentinel background and then blend the second across the
 * overlap. Results are judged by how far their pixel steps exceed the scene's, by exact comparison
 * with a hand-made paste, or by repeating the work with splitRegion and multibandBlendAnyMask. The
 * first tile has to go in before the second, because the second call depends on the image and mask
 * the first one left.
 */
#include "ZBlend.h"

#include "Mask.h"
#include "MultiBandBlend.h"
#include "PhotoBlendTestUtil.h"
#include "SyntheticRig.h"

#include <iostream>
#include <map>
#include <string>

namespace
{

// Renders the scene once per width and keeps it for later tests. A std::map does not move its
// elements when others are inserted, so a returned reference stays valid while further widths are
// added. All callers share the same pixels and must clone before writing.
const cv::Mat& scene(int width)
{
    static std::map<int, cv::Mat> scenes;
    // For a new width operator[] inserts an empty Mat, and that emptiness is the sign that the
    // scene still has to be rendered.
    cv::Mat& s = scenes[width];
    if (s.empty())
        s = synth::renderEquirect(width, width / 2);
    return s;
}

// The scene (brightened by offset, saturating) under the mask, black elsewhere.
cv::Mat tileOf(const cv::Mat& pano, const cv::Mat& mask, int offset = 0)
{
    cv::Mat brighter, tile(pano.size(), CV_8UC3, cv::Scalar::all(0));
    // The conversion saturates, so with offset 30 a channel of 240 becomes 255 rather than
    // wrapping. worstStepExcess has to leave such channels out.
    pano.convertTo(brighter, CV_8U, 1.0, offset);
    // The tile already has the right size and type, so the masked copy keeps its buffer and the
    // black pixels outside the mask survive.
    brighter.copyTo(tile, mask);
    return tile;
}

// A pattern no blend produces by chance.
cv::Mat sentinel(cv::Size size)
{
    cv::Mat s(size, CV_8UC3);
    // The casts wrap modulo 256: at r = 3, c = 40 the first channel is 283 - 256 = 27, the second
    // 44 and the third 43 + 77 = 120.
    for (int r = 0; r < size.height; ++r)
        for (int c = 0; c < size.width; ++c)
            s.at<cv::Vec3b>(r, c) = cv::Vec3b(uchar(c * 7 + r), uchar(r * 13 + 5), uchar((c ^ r) + 77));
    return s;
}

// Sets the two modes only; the remaining fields keep the defaults of BlendParam, which the tests
// rely on as the meant values.
BlendParam record(int seamMode, int blendMode)
{
    BlendParam p;
    p.seamMode = seamMode;
    p.blendMode = blendMode;
    return p;
}

struct NamedRecord
{
    std::string name;
    BlendParam param;
};

// Builds one record per way of finding the seam, each with multiband blending. The full and ROI
// cuts differ only in overlapFillRatio, and the scaled cut comes from leaving graphCutScaleMode at
// its default.
std::vector<NamedRecord> seamRecords()
{
    std::vector<NamedRecord> list;
    list.push_back({"split + multiband", BlendParam()});
    BlendParam full = record(2, 2);
    full.graphCutScaleMode = 1;
    full.overlapFillRatio = 0.75;
    list.push_back({"full graph cut", full});
    BlendParam roi = full;
    roi.overlapFillRatio = 1.0;
    list.push_back({"ROI graph cut", roi});
    list.push_back({"scaled graph cut", record(2, 2)});
    return list;
}

// The largest amount by which a step between neighbouring pixels of the result exceeds the
// scene's step there, over pairs that both lie in covered: right neighbours (the last column's is
// column 0 when withWrap) and lower neighbours. A channel is left out of a pair where clipped is
// 255 at either pixel (the brightened photo lost its texture there). wrapExcess gets the largest
// over the wrap pairs.
int worstStepExcess(const cv::Mat& result, const cv::Mat& reference, const cv::Mat& covered, bool withWrap,
                    const cv::Mat& clipped, int* wrapExcess = nullptr)
{
    // -255 is the lowest excess possible (a flat result where the scene steps by 255), so it
    // serves as the neutral start for the maximum and is what comes back when no pair qualifies.
    int worst = -255, worstWrap = -255;
    // Excess of one pixel pair, the largest over its channels. If the scene goes from 100 to 110
    // and the result from 130 to 148, the excess is 18 - 10 = 8. It is negative where the result
    // is smoother than the scene.
    auto excess = [&](int r0, int c0, int r1, int c1) {
        if (!covered.at<uchar>(r0, c0) || !covered.at<uchar>(r1, c1))
            return -255;
        const cv::Vec3b a = result.at<cv::Vec3b>(r0, c0), b = result.at<cv::Vec3b>(r1, c1);
        const cv::Vec3b sa = reference.at<cv::Vec3b>(r0, c0), sb = reference.at<cv::Vec3b>(r1, c1);
        const cv::Vec3b ca = clipped.at<cv::Vec3b>(r0, c0), cb = clipped.at<cv::Vec3b>(r1, c1);
        int e = -255;
        for (int k = 0; k < 3; ++k)
            if (ca[k] < 255 && cb[k] < 255)
                e = std::max(e, std::abs(int(a[k]) - int(b[k])) - std::abs(int(sa[k]) - int(sb[k])));
        return e;
    };
    const int rows = result.rows, cols = result.cols;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
        {
            // The last column has no right neighbour inside the image, so its pair with column 0
            // is gathered separately; a caller can then exclude the wrap from the result and still
            // read it through wrapExcess.
            if (c + 1 < cols)
                worst = std::max(worst, excess(r, c, r, c + 1));
            else
                worstWrap = std::max(worstWrap, excess(r, c, r, 0));
            if (r + 1 < rows)
                worst = std::max(worst, excess(r, c, r + 1, c));
        }
    if (wrapExcess)
        *wrapExcess = worstWrap;
    return withWrap ? std::max(worst, worstWrap) : worst;
}

// Panorama after the first tile (pasted onto a sentinel background) and the second tile's blend.
struct Blended
{
    cv::Mat pano, panoMask;
};

// Runs both blends from a fresh sentinel and an all-zero coverage mask, so that the first call is
// a plain paste and runs with different records start from the same state.
Blended blendTwo(const BlendParam& param, const cv::Mat& tile1, const cv::Mat& mask1, const cv::Mat& tile2,
                 const cv::Mat& mask2)
{
    Blended b{sentinel(tile1.size()), cv::Mat(tile1.size(), CV_8UC1, cv::Scalar(0))};
    serialBlend(param, tile1, mask1, b.pano, b.panoMask);
    serialBlend(param, tile2, mask2, b.pano, b.panoMask);
    return b;
}

} // namespace

// The second photo is 30 levels brighter, so a hard seam would show a step of about 30 above the
// scene's own. The bound of 8 therefore passes only if the blend spreads the difference out.
TEST(SerialBlend, BrightPhotoMeetsThePanoramaWithoutAStep)
{
    const cv::Mat& pano = scene(1024);
    const cv::Size size = pano.size();
    const cv::Mat mask1 = columnMask(size, 0, 600);
    struct Variant
    {
        std::string name;
        cv::Mat mask2;
    };
    // Column ranges past the width continue at column 0. The first variant overlaps the first
    // photo in columns 400-599; the second covers 900-1023 and 0-99, so it overlaps in 0-99 and
    // leaves 600-899 uncovered.
    const Variant variants[] = {{"columns 400-1023", columnMask(size, 400, 1024)},
                                {"across the 0/360 edge", columnMask(size, 900, 1124)}};
    // With an all-zero clipped image no channel is left out. This gives the second printed figure,
    // which is informative only, as saturated pixels no longer carry the scene's steps.
    const cv::Mat noClip(size, CV_8UC3, cv::Scalar::all(0));
    for (const Variant& v : variants)
    {
        const cv::Mat tile1 = tileOf(pano, mask1), tile2 = tileOf(pano, v.mask2, 30);
        const cv::Mat covered = mask1 | v.mask2;
        for (const NamedRecord& rec : seamRecords())
        {
            const Blended b = blendTwo(rec.param, tile1, mask1, tile2, v.mask2);
            EXPECT_TRUE(identical(b.panoMask, covered)) << v.name << ", " << rec.name;
            const int worst = worstStepExcess(b.pano, pano, covered, true, tile2);
            EXPECT_LE(worst, 8) << v.name << ", " << rec.name;
            std::cout << v.name << ", " << rec.name << ": worst step excess " << worst << " ("
                      << worstStepExcess(b.pano, pano, covered, true, noClip) << " with clipped pixels)\n";
        }
        // The linear blend feathers only where both photos have pixels: at the wrap column the
        // photos abut (first variant) or the seam lies on the first photo's edge (second), so
        // the step there is the brightness difference. Everywhere else the bound holds.
        const Blended b = blendTwo(record(1, 1), tile1, mask1, tile2, v.mask2);
        int wrapExcess = 0;
        const int worst = worstStepExcess(b.pano, pano, covered, false, tile2, &wrapExcess);
        EXPECT_LE(worst, 8) << v.name << ", linear";
        std::cout << v.name << ", split + linear: worst step excess " << worst << ", at the wrap column "
                  << wrapExcess << "\n";
    }
}

TEST(SerialBlend, WritesOnlyInsideTheWorkingRectangle)
{
    const cv::Mat& pano = scene(1024);
    const cv::Size size = pano.size();
    // Together the masks span columns 100-799 and rows 32-447. Grown by 8 pixels on each side this
    // becomes columns 92-807 and rows 24-455, the rectangle u.
    const cv::Mat mask1 = columnMask(size, 100, 600, 64, 448), mask2 = columnMask(size, 400, 800, 32, 416);
    const cv::Mat tile1 = tileOf(pano, mask1), tile2 = tileOf(pano, mask2, 30);
    // The union of the grown bounding rectangles of the photo and the panorama so far.
    const cv::Rect u(92, 24, 808 - 92, 456 - 24);
    std::vector<NamedRecord> records = seamRecords();
    records.push_back({"split + linear", record(1, 1)});
    records.push_back({"split + paste", record(1, 0)});
    records.push_back({"scaled graph cut + paste", record(2, 0)});
    const cv::Mat background = sentinel(size);
    for (const NamedRecord& rec : records)
    {
        cv::Mat image = background.clone(), imageMask(size, CV_8UC1, cv::Scalar(0));
        // Remembered to detect a reallocation: the blend must write into the caller's buffers, not
        // replace them with new ones.
        const uchar *imageData = image.data, *maskData = imageMask.data;
        serialBlend(rec.param, tile1, mask1, image, imageMask);
        // The first photo is pasted.
        cv::Mat expected = background.clone();
        tile1.copyTo(expected, mask1);
        EXPECT_TRUE(identical(image, expected)) << rec.name;
        EXPECT_TRUE(identical(imageMask, mask1)) << rec.name;

        serialBlend(rec.param, tile2, mask2, image, imageMask);
        EXPECT_EQ(image.data, imageData) << rec.name;
        EXPECT_EQ(imageMask.data, maskData) << rec.name;
        EXPECT_TRUE(identical(imageMask, mask1 | mask2)) << rec.name;
        cv::Mat outside(size, CV_8UC1, cv::Scalar(255));
        outside(u).setTo(0);
        cv::Mat diff;
        cv::absdiff(image, background, diff);
        // One row per pixel with its three channels as columns, so that the row-wise maximum is
        // nonzero if any channel changed. The reshape to a new row count needs continuous data,
        // which the freshly allocated diff has.
        cv::Mat changed = diff.reshape(1, size.height * size.width);
        cv::Mat anyChange;
        cv::reduce(changed, anyChange, 1, cv::REDUCE_MAX);
        // Back to the frame's shape, one value per pixel, so it can be combined with the outside
        // mask.
        anyChange = anyChange.reshape(1, size.height);
        EXPECT_EQ(cv::countNonZero(anyChange & outside), 0) << rec.name;
    }
}

TEST(SerialBlend, ContainmentAndEmptyMasks)
{
    const cv::Mat& pano = scene(256);
    const cv::Size size = pano.size();
    // small lies entirely within big, so the same two masks serve for both orders: small arriving
    // on top of big, and big arriving over small.
    const cv::Mat big = columnMask(size, 30, 200, 10, 120), small = columnMask(size, 80, 120, 40, 80);
    const cv::Mat other = noise(size, CV_8UC3, 81);
    for (int seamMode : {1, 2})
        for (int blendMode : {0, 1, 2})
        {
            const std::string what = std::to_string(seamMode) + "/" + std::to_string(blendMode);
            const BlendParam param = record(seamMode, blendMode);
            // A photo inside the panorama's coverage changes nothing, however different.
            cv::Mat image = sentinel(size), imageMask(size, CV_8UC1, cv::Scalar(0));
            serialBlend(param, tileOf(pano, big), big, image, imageMask);
            const cv::Mat before = image.clone(), maskBefore = imageMask.clone();
            // Noise instead of scene content, so that even a slight influence of the contained
            // photo on the panorama would show in the exact comparison.
            cv::Mat inside(size, CV_8UC3, cv::Scalar::all(0));
            other.copyTo(inside, small);
            serialBlend(param, inside, small, image, imageMask);
            EXPECT_TRUE(identical(image, before)) << what;
            EXPECT_TRUE(identical(imageMask, maskBefore)) << what;
            // An empty photo mask changes nothing.
            serialBlend(param, other, cv::Mat(size, CV_8UC1, cv::Scalar(0)), image, imageMask);
            EXPECT_TRUE(identical(image, before)) << what;
            EXPECT_TRUE(identical(imageMask, maskBefore)) << what;

            // A photo containing the whole panorama replaces it under its mask.
            cv::Mat image2 = sentinel(size), mask2(size, CV_8UC1, cv::Scalar(0));
            serialBlend(param, tileOf(pano, small), small, image2, mask2);
            cv::Mat photo(size, CV_8UC3, cv::Scalar::all(0));
            other.copyTo(photo, big);
            serialBlend(param, photo, big, image2, mask2);
            cv::Mat expected = sentinel(size);
            photo.copyTo(expected, big);
            EXPECT_TRUE(identical(image2, expected)) << what;
            EXPECT_TRUE(identical(mask2, big)) << what;
        }
    // Without a seam the blend still runs over the whole panorama: an empty photo mask changes
    // nothing with the paste and the linear blend, and with the multiband blend nothing beyond the
    // rounding of its integer levels.
    for (int blendMode : {0, 1, 2})
    {
        cv::Mat image = sentinel(size), imageMask(size, CV_8UC1, cv::Scalar(0));
        serialBlend(record(1, 2), tileOf(pano, big), big, image, imageMask);
        const cv::Mat before = image.clone();
        serialBlend(record(0, blendMode), other, cv::Mat(size, CV_8UC1, cv::Scalar(0)), image, imageMask);
        // The infinity norm is the largest difference of any channel in the whole frame, so the
        // sentinel background outside the mask is held to the same tolerance.
        EXPECT_LE(cv::norm(image, before, cv::NORM_INF), blendMode == 2 ? 1 : 0) << blendMode;
        EXPECT_TRUE(identical(imageMask, big)) << blendMode;
    }
}

// Out-of-range fields must act like a valid setting. Each case compares three renders of the same
// two tiles: the given record, the one it should equal, and one it should not equal, which proves
// that the field affects the output at all.
TEST(SerialBlend, CorrectedRecordValues)
{
    const cv::Mat& pano = scene(256);
    const cv::Size size = pano.size();
    const cv::Mat mask1 = columnMask(size, 0, 150), mask2 = columnMask(size, 100, 256);
    const cv::Mat tile1 = tileOf(pano, mask1), tile2 = tileOf(pano, mask2, 30);
    auto run = [&](const BlendParam& p) { return blendTwo(p, tile1, mask1, tile2, mask2).pano; };
    // Takes the record by value and sets one int field through a member pointer, so the shared
    // base records stay unchanged for the other cases.
    auto with = [](BlendParam p, int BlendParam::*field, int value) {
        p.*field = value;
        return p;
    };
    struct Case
    {
        std::string name;
        BlendParam given, meant, other; // given behaves as meant, and unlike other
        // False where the case names no distinct alternative; other then merely repeats the meant
        // record and is not compared.
        bool differs;
    };
    const BlendParam paste2 = record(2, 0), paste1 = record(1, 0);
    const BlendParam linear = record(1, 1), multi = BlendParam();
    // The seam cases use paste blending, where a moved seam shows directly as a different hard
    // edge. A linearRadius of -5 must match 100 and not 5, so the sign is not simply dropped. For
    // minLength, 64 must still differ from the default while 65 falls back to it.
    const std::vector<Case> cases = {
        {"seamMode 7", with(paste2, &BlendParam::seamMode, 7), paste2, paste1, true},
        {"seamMode -1", with(paste2, &BlendParam::seamMode, -1), paste2, paste1, true},
        {"blendMode -1", with(multi, &BlendParam::blendMode, -1), multi, linear, true},
        {"blendMode 3", with(multi, &BlendParam::blendMode, 3), multi, linear, true},
        {"linearRadius -5", with(linear, &BlendParam::linearRadius, -5),
         with(linear, &BlendParam::linearRadius, 100), with(linear, &BlendParam::linearRadius, 5), true},
        {"minLength 65", with(multi, &BlendParam::minLength, 65), multi,
         with(multi, &BlendParam::minLength, 64), true},
        {"minLength 1", with(multi, &BlendParam::minLength, 1), multi, multi, false},
        {"maxLevels 0", with(multi, &BlendParam::maxLevels, 0), multi, with(multi, &BlendParam::maxLevels, 2),
         true},
        {"graphCutScale 40", with(paste2, &BlendParam::graphCutScale, 40), paste2, paste2, false},
        {"graphCutScale -3", with(paste2, &BlendParam::graphCutScale, -3), paste2, paste2, false},
        {"graphCutScaleMode 0", with(paste2, &BlendParam::graphCutScaleMode, 0), paste2,
         with(paste2, &BlendParam::graphCutScaleMode, 1), true},
    };
    for (const Case& c : cases)
    {
        const cv::Mat got = run(c.given);
        EXPECT_TRUE(identical(got, run(c.meant))) << c.name;
        if (c.differs)
        {
            EXPECT_FALSE(identical(got, run(c.other))) << c.name;
        }
    }
    // The caller's record is not changed (it is const); a graph cut scale below 2 is not corrected
    // and fails in the scaled-down cut, leaving the panorama as it was.
    cv::Mat image = sentinel(size), imageMask(size, CV_8UC1, cv::Scalar(0));
    // The first tile goes in with valid settings, so that the failing call has a real overlap to
    // cut and a filled panorama whose preservation can be checked.
    serialBlend(BlendParam(), tile1, mask1, image, imageMask);
    const cv::Mat before = image.clone(), maskBefore = imageMask.clone();
    expectCvErrorText(
        [&] { serialBlend(with(paste2, &BlendParam::graphCutScale, 1), tile2, mask2, image, imageMask); },
        cv::Error::StsAssert, "findSeamScaleDown", "");
    EXPECT_TRUE(identical(image, before));
    EXPECT_TRUE(identical(imageMask, maskBefore));
}

// Rebuilds the expected panorama from splitRegion and multibandBlendAnyMask, with 16 levels and a
// minimum length of 2, to pin down which area and wrap flag serialBlend uses.
TEST(SerialBlend, MultibandWrapFollowsTheWorkingRectangle)
{
    const cv::Mat& pano = scene(256);
    const cv::Size size = pano.size();
    // wide: the photos reach both edges, so the working rectangle spans the width; narrow: it
    // does not. Without a seam the wrap flag is always set.
    for (bool wide : {true, false})
    {
        const cv::Mat mask1 = wide ? columnMask(size, 0, 150) : columnMask(size, 20, 150);
        const cv::Mat mask2 = wide ? columnMask(size, 100, 256) : columnMask(size, 100, 230);
        const cv::Mat tile1 = tileOf(pano, mask1), tile2 = tileOf(pano, mask2, 30);
        const Blended got = blendTwo(BlendParam(), tile1, mask1, tile2, mask2);

        // The narrow masks span columns 20-229, which grow by 8 to 12-237. The wide ones already
        // touch both edges, so the rectangle is the full frame.
        const cv::Rect u = wide ? cv::Rect(0, 0, 256, 128) : cv::Rect(12, 0, 238 - 12, 128);
        cv::Mat base = sentinel(size);
        tile1.copyTo(base, mask1);
        cv::Mat overlap = (mask1 & mask2)(u), fill1, fill2;
        splitRegion(mask1(u), mask2(u), overlap, fill1, fill2);
        for (bool wrap : {false, true})
        {
            cv::Mat result, expected = base.clone();
            multibandBlendAnyMask(base(u), tile2(u), mask1(u), mask2(u), fill1, fill2, wrap, 16, 2, result);
            // A header onto expected's pixels: the masked copy writes through it, and pixels
            // outside both photos keep the background.
            cv::Mat view = expected(u);
            result.copyTo(view, (mask1 | mask2)(u));
            // Both flags are tried, and the wrong one must give a different image; otherwise a
            // match would not show which flag was used.
            EXPECT_EQ(identical(got.pano, expected), wrap == wide) << "wide " << wide << ", wrap " << wrap;
        }

        cv::Mat none = base.clone(), noneMask = mask1.clone();
        serialBlend(record(0, 2), tile2, mask2, none, noneMask);
        cv::Mat result, expected = base.clone();
        // Without a seam the whole masks stand in for the split fill regions, and the blend covers
        // the full frame instead of u.
        multibandBlendAnyMask(base, tile2, mask1, mask2, mask1, mask2, true, 16, 2, result);
        result.copyTo(expected, mask1 | mask2);
        EXPECT_TRUE(identical(none, expected)) << "no seam, wide " << wide;
    }
}

TEST(SerialBlend, Checks)
{
    const cv::Size size(32, 16);
    const cv::Mat img(size, CV_8UC3, cv::Scalar::all(0)), m(size, CV_8UC1, cv::Scalar(255));
    cv::Mat pano(size, CV_8UC3, cv::Scalar::all(3)), panoMask(size, CV_8UC1, cv::Scalar(0));
    expectCvErrorText([&] { serialBlend(BlendParam(), img, cv::Mat(size, CV_8UC3), pano, panoMask); },
                      cv::Error::StsAssert, "serialBlend",
                      "image.data && image.type() == CV_8UC3 && mask.data && mask.type() == CV_8UC1 && "
                      "blendImage.data && blendImage.type() == CV_8UC3 && blendMask.data && "
                      "blendMask.type() == CV_8UC1");
    // Has the right type but the wrong size, so it gets past the type check and reaches the size
    // check.
    cv::Mat smallMask(8, 8, CV_8UC1, cv::Scalar(0));
    expectCvErrorText(
        [&] { serialBlend(BlendParam(), img, m, pano, smallMask); }, cv::Error::StsAssert, "serialBlend",
        "mask.size() == imageSize && blendImage.size() == imageSize && blendMask.size() == imageSize");
    // Neither rejected call may have marked any coverage.
    EXPECT_EQ(cv::countNonZero(panoMask), 0);
}
