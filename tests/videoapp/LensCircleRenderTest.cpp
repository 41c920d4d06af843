// A circular-fisheye rig whose image circles fade out over their last pixels, as real lenses' do:
// the circle the lens button's detection finds, and the render through it, must keep the dimmed
// rim out of the panorama.

#include "CPUPanoramaRender.h"
#include "CropDlg.h"
#include "PhotoParamFile.h"
#include "SyntheticRig.h"
#include "ZReproject.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <QImage>

#include <cstdio>
#include <filesystem>

namespace
{

QImage toImage(const cv::Mat& bgr)
{
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return QImage(rgb.data, rgb.cols, rgb.rows, int(rgb.step), QImage::Format_RGB888).copy();
}

// The worst local mean of the signed grey difference between a panorama and the scene over the
// pixels near any camera's coverage edge (where the rims would enter), the means taken over
// 7 × 7 pixels: a streak is a run of pixels off the scene in one direction, while the
// resampling's own errors are small and of both signs.
double worstStreak(const cv::Mat& pano, const cv::Mat& scene, const std::vector<cv::Mat>& masks)
{
    cv::Mat a, b, diff;
    cv::cvtColor(pano, a, cv::COLOR_BGR2GRAY);
    cv::cvtColor(scene, b, cv::COLOR_BGR2GRAY);
    cv::subtract(a, b, diff, cv::noArray(), CV_32F);
    cv::blur(diff, diff, cv::Size(7, 7));
    cv::Mat covered = cv::Mat::zeros(pano.size(), CV_8UC1), band = covered.clone();
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9));
    for (const cv::Mat& mask : masks)
    {
        cv::Mat grown, shrunk;
        cv::dilate(mask, grown, kernel);
        cv::erode(mask, shrunk, kernel);
        band |= grown & ~shrunk;
        covered |= mask;
    }
    cv::Mat inner;
    cv::erode(covered, inner, kernel); // away from uncovered pixels, which the scene has
    double worst = 0;
    cv::minMaxLoc(cv::abs(diff), nullptr, &worst, nullptr, nullptr, band & inner);
    return worst;
}

} // namespace

TEST(LensCircleRender, ASoftRimLeavesNoStreakAtTheSeams)
{
    synth::Rig rig = synth::fourCircularFisheyes(1.0);
    const cv::Size frameSize(rig.frameWidth, rig.frameHeight), pano(1024, 512);
    // Each image circle (radius 132 about the optical centre) is cut to 130.6 and fades out over
    // its last 4 pixels.
    const double rimRadius = 130.6, rimWidth = 4.0;
    const std::vector<cv::Mat> whole = synth::renderRig(rig, 0.0, 2);
    std::vector<cv::Mat> frames;
    for (size_t i = 0; i < whole.size(); ++i)
    {
        frames.push_back(whole[i].clone());
        const PhotoParam& p = rig.cameras[i];
        const double cx = p.cropX + p.cropWidth / 2 - 0.5, cy = p.cropY + p.cropHeight / 2 - 0.5;
        synth::softenLensRim(frames[i], cx, cy, rimRadius, rimWidth);
        lenssettings::detectCircle(toImage(frames[i]), rig.cameras[i]);
        EXPECT_NEAR(rig.cameras[i].circleX, cx, 1) << i;
        EXPECT_NEAR(rig.cameras[i].circleY, cy, 1) << i;
        EXPECT_LE(rig.cameras[i].circleR, rimRadius - rimWidth) << i;
    }

    const std::string dir = std::string(SPH_TEST_TMP) + "/lens_circle_render";
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/rig.xml";
    ASSERT_TRUE(savePhotoParams(path, rig.cameras));
    std::vector<cv::Mat> maps, masks;
    getReprojectMapsAndMasks(rig.cameras, frameSize, pano, maps, masks);
    const cv::Mat scene = synth::renderEquirect(pano.width, pano.height, 0.0, 2);
    // The same frames without the rim, through the same circles: nothing of the rim may show, so
    // the panoramas are the same to the bit, and no nearer to the scene at the coverage edges.
    for (int blendType : {0, 1})
    {
        CPUPanoramaRender render;
        ASSERT_TRUE(render.prepare(path, blendType, frameSize, pano));
        cv::Mat out, wholeOut;
        ASSERT_TRUE(render.render(frames, out));
        ASSERT_TRUE(render.render(whole, wholeOut));
        const double streak = worstStreak(out, scene, masks), wholeStreak = worstStreak(wholeOut, scene, masks);
        cv::Mat differ;
        cv::cvtColor(out != wholeOut, differ, cv::COLOR_BGR2GRAY);
        std::printf("blend type %d: worst local mean off the scene at the coverage edges %.2f (without the rim "
                    "%.2f), %d pixels differ\n",
                    blendType, streak, wholeStreak, cv::countNonZero(differ));
        EXPECT_EQ(cv::countNonZero(differ), 0) << "blend type " << blendType;
        EXPECT_LE(streak, wholeStreak + 0.5) << "blend type " << blendType;
    }
}
