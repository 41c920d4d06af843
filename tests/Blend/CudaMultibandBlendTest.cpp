/*
 * Tests the CUDA multiband blender on an emulated device, against the CPU blender and against
 * hand-computed pixels. Masks go to prepare, which fixes the number of levels and the coverage;
 * images are then uploaded, blended and downloaded for comparison. Images have four channels here,
 * and the fourth is expected to come back as 0. The cases also cover refused mask lists, a blender
 * without levels, and the reuse of memory from frame to frame.
 */
#include "CudaMultibandBlend.h"
#include "EmulatedDevice.h"
#include "MultiBandBlend.h"
#include "SyntheticRig.h"
#include "ZReproject.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>

using zcuda::GpuMat;

namespace
{

using CudaMultibandBlend = EmulatedDevice;

// CV_16SC3 to CV_16SC4 with channel 3 set to 0.
cv::Mat withFourthChannel(const cv::Mat& image)
{
    std::vector<cv::Mat> planes;
    cv::split(image, planes);
    // merge needs planes of equal size and depth, so the zero plane takes both from the image.
    planes.push_back(cv::Mat::zeros(image.size(), image.depth()));
    cv::Mat out;
    cv::merge(planes, out);
    return out;
}

std::vector<GpuMat> uploadAll(const std::vector<cv::Mat>& images)
{
    std::vector<GpuMat> out(images.size());
    for (size_t i = 0; i < images.size(); ++i)
        out[i].upload(images[i]);
    return out;
}

} // namespace

// Both blenders get the same reprojected images and masks; the GPU copy just has an extra channel.
// The results may differ slightly, so the comparison uses bounds and not equality.
TEST_F(CudaMultibandBlend, SyntheticRigAgreesWithTheCpuBlender)
{
    const cv::Size pano(1024, 512);
    const synth::Rig rig = synth::fourCircularFisheyes(2.0);
    const std::vector<cv::Mat> frames = synth::renderRig(rig, 0.0, 2);
    std::vector<cv::Mat> maps, masks;
    getReprojectMapsAndMasks(rig.cameras, cv::Size(rig.frameWidth, rig.frameHeight), pano, maps, masks);
    std::vector<cv::Mat> images(frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        reprojectParallelTo16S(frames[i], images[i], maps[i]);

    // The whole rig, and two neighbouring cameras, which leave the back uncovered.
    for (size_t count : {frames.size(), size_t(2)})
    {
        std::vector<cv::Mat> someImages, fourChannel;
        for (size_t i = 0; i < count; ++i)
        {
            someImages.push_back(images[i].clone()); // the CPU blender builds its pyramid in them
            fourChannel.push_back(withFourthChannel(images[i]));
        }
        // Cut to the same count as the images, since mask i belongs to image i.
        std::vector<cv::Mat> someMasks(masks.begin(), masks.begin() + count);
        TilingMultibandBlendFast cpu;
        ASSERT_TRUE(cpu.prepare(someMasks, 20, 2));
        cv::Mat cpuOut;
        cpu.blend(someImages, cpuOut);

        CudaTilingMultibandBlendFast gpu;
        ASSERT_TRUE(gpu.prepare(someMasks));
        EXPECT_EQ(gpu.getNumLevels(), 8);
        GpuMat dst;
        gpu.blend(uploadAll(fourChannel), dst);
        ASSERT_EQ(dst.type(), CV_8UC4);
        const cv::Mat gpuOut = download(dst);

        cv::Mat diff;
        cv::absdiff(firstThreeChannels(gpuOut), cpuOut, diff);
        double worst;
        // minMaxLoc accepts a single channel only, so reshape(1) lays the three channels side by
        // side without copying.
        cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
        const double mean = cv::mean(diff.reshape(1))[0];
        std::printf("%zu cameras, full coverage %d: max %.0f, mean %.3f against the CPU blender\n", count,
                    int(gpu.isFullCoverage()), worst, mean);
        // In levels of 0 to 255: no channel of a pixel may be off by more than 8, nor the average
        // by more than 2.
        EXPECT_LE(worst, 8);
        EXPECT_LE(mean, 2);
        EXPECT_EQ(cv::countNonZero(channelOf(gpuOut, 3)), 0);

        // The union of the masks is computed here independently, to check the coverage the blender
        // reports.
        cv::Mat covered = cv::Mat::zeros(pano, CV_8UC1);
        for (const cv::Mat& m : someMasks)
            covered |= m;
        EXPECT_EQ(gpu.isFullCoverage(), cv::countNonZero(covered) == pano.area());
        cv::Mat gray;
        cv::cvtColor(gpuOut, gray, cv::COLOR_BGRA2GRAY);
        // The comparison gives 255 at uncovered pixels, so the AND keeps the full gray value
        // there; what remains must be 0, that is black.
        EXPECT_EQ(cv::countNonZero(gray & (covered == 0)), 0);
        if (count < frames.size())
        {
            // Guards the case itself: if two cameras covered the whole panorama, the check for
            // black uncovered pixels would test nothing.
            EXPECT_FALSE(gpu.isFullCoverage());
        }
    }
}

TEST_F(CudaMultibandBlend, MaskListsAndLevelCounts)
{
    const cv::Mat m(8, 16, CV_8UC1, cv::Scalar(255));
    CudaTilingMultibandBlendFast blender;
    // 255 masks is the largest count accepted; one more is refused.
    EXPECT_TRUE(blender.prepare(std::vector<cv::Mat>(255, m)));
    EXPECT_FALSE(blender.prepare(std::vector<cv::Mat>(256, m)));
    // The refused list must also undo the successful prepare before it.
    EXPECT_FALSE(blender.isPrepared());
    // In turn: no mask at all, a mask with three channels, an empty one, one that is a column
    // narrower than the first, and one with a single row.
    for (const std::vector<cv::Mat>& bad :
         {std::vector<cv::Mat>{}, std::vector<cv::Mat>{m, cv::Mat(8, 16, CV_8UC3)}, std::vector<cv::Mat>{m, cv::Mat()},
          std::vector<cv::Mat>{m, cv::Mat(8, 15, CV_8UC1)}, std::vector<cv::Mat>{cv::Mat(1, 16, CV_8UC1)}})
        EXPECT_FALSE(blender.prepare(bad));
    // Despite 64 columns, two or three rows allow no reduction. That is still a valid prepare,
    // just with zero levels.
    for (int rows : {2, 3})
    {
        ASSERT_TRUE(blender.prepare({cv::Mat(rows, 64, CV_8UC1, cv::Scalar(255))}));
        EXPECT_EQ(blender.getNumLevels(), 0);
    }
    // Halving 512 rows eight times leaves 2, the height at which the loop above expects no further
    // level.
    ASSERT_TRUE(blender.prepare({cv::Mat(512, 1024, CV_8UC1, cv::Scalar(255))}));
    EXPECT_EQ(blender.getNumLevels(), 8);
}

TEST_F(CudaMultibandBlend, WithoutLevelsEachImageWeighsByItsSeamMask)
{
    // Three rows: no reduction. Two cameras sharing the middle columns, a gap on the right.
    cv::Mat a(3, 12, CV_8UC1, cv::Scalar(0)), b = a.clone();
    // The end of colRange is exclusive: a covers columns 0 to 6, b covers 4 to 9. They share 4 to
    // 6, and 10 and 11 stay uncovered.
    a.colRange(0, 7).setTo(255);
    b.colRange(4, 10).setTo(255);
    CudaTilingMultibandBlendFast blender;
    ASSERT_TRUE(blender.prepare({a, b}));
    ASSERT_EQ(blender.getNumLevels(), 0);
    // The 99 in the fourth channel must not reach the output, where 0 is expected.
    const cv::Mat ia(3, 12, CV_8UC4, cv::Scalar(10, 20, 30, 99)), ib(3, 12, CV_8UC4, cv::Scalar(200, 150, 100, 99));
    GpuMat dst;
    blender.blend(uploadAll({ia, ib}), dst);
    const cv::Mat out = download(dst);
    for (int x = 0; x < 12; ++x)
    {
        // With no levels the seam is hard: a covered pixel is exactly one of the two colours, not
        // a mix. In the shared columns either one is accepted.
        const cv::Vec4b p = out.at<cv::Vec4b>(1, x);
        if (x >= 10)
            EXPECT_EQ(p, cv::Vec4b(0, 0, 0, 0)) << x;
        else
            EXPECT_TRUE(p == cv::Vec4b(10, 20, 30, 0) || p == cv::Vec4b(200, 150, 100, 0)) << x << " " << p;
    }
    // Columns 0 and 9 are seen by one camera each, so here the colour is certain.
    EXPECT_EQ(out.at<cv::Vec4b>(1, 0), cv::Vec4b(10, 20, 30, 0));
    EXPECT_EQ(out.at<cv::Vec4b>(1, 9), cv::Vec4b(200, 150, 100, 0));
}

TEST_F(CudaMultibandBlend, BlendChecksAndReusesItsMemory)
{
    const cv::Size pano(64, 32);
    cv::Mat a(pano, CV_8UC1, cv::Scalar(0)), b = a.clone();
    a.colRange(0, 40).setTo(255);
    b.colRange(30, 64).setTo(255);
    const std::vector<cv::Mat> images = {cv::Mat(pano, CV_8UC4, cv::Scalar(50, 60, 70, 0)),
                                         cv::Mat(pano, CV_8UC4, cv::Scalar(90, 80, 70, 0))};
    CudaTilingMultibandBlendFast blender;
    // Filled with 3 so that a write by the unprepared blender would be noticed.
    GpuMat dst = upload(cv::Mat(pano, CV_8UC4, cv::Scalar::all(3)));
    blender.blend(uploadAll(images), dst); // before prepare: nothing happens
    EXPECT_EQ(cv::countNonZero(download(dst).reshape(1) != 3), 0);

    ASSERT_TRUE(blender.prepare({a, b}));
    const std::vector<GpuMat> gpuImages = uploadAll(images);
    const unsigned char* buffer = dst.data;
    blender.blend(gpuImages, dst);
    EXPECT_EQ(dst.data, buffer); // a caller's matrix of the right size keeps its memory
    // Taken after the first blend, so that memory set up on the first frame is already included.
    const size_t inUse = zcuda::emulatedBytesInUse();
    blender.blend(gpuImages, dst);
    EXPECT_EQ(zcuda::emulatedBytesInUse(), inUse); // a frame allocates nothing

    // Caught by hand because EXPECT_THROW would not give access to the fields of the exception.
    try
    {
        blender.blend({gpuImages[0]}, dst);
        ADD_FAILURE() << "no error";
    }
    catch (const cv::Exception& e)
    {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        // The error text is the asserted expression itself, so renaming a variable in that
        // assertion breaks this check.
        EXPECT_EQ(e.err, "images.size() == numImages");
        EXPECT_EQ(e.func, "CudaTilingMultibandBlendFast::blend");
    }
    // The first has the right size but three channels, the second an accepted type but 62 columns
    // instead of 64.
    const GpuMat wrongType(pano, CV_8UC3), wrongSize(cv::Size(62, 32), CV_16SC4);
    // The first image is valid each time, so the blender has to check beyond it to find the bad
    // one.
    for (const GpuMat& bad : {wrongType, wrongSize, GpuMat()})
        EXPECT_THROW(blender.blend({gpuImages[0], bad}, dst), cv::Exception);
}
