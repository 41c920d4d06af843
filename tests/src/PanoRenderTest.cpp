/*
 * Stitches photos rendered from cameras with known orientations and compares the panorama with the
 * same scene rendered directly. The tests put photos into the document, run stitch() with a
 * recording dialog and read the picture from the document's resultPano or from the written file,
 * while the receiver counts deliveries. PreViewPano finds the orientations itself, whereas
 * ParamStitchPano and SavePano are given them as records and rely on one for each photo. stitch()
 * returns 0 on success and -1 when it cannot run or write.
 */
#include "Pano.h"

#include "PanoFixtures.h"
#include "PanoStepsFixtures.h"
#include "SyntheticRig.h"

#include "WorkingFolders.h"

#include <QDir>
#include <QFileInfo>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// Six 800 x 600 photos through a 90-degree lens: camera 0 straight ahead, the others 60 degrees
// apart, tilted and turned a little.
std::vector<PhotoParam> sixCameras()
{
    std::vector<PhotoParam> cameras;
    // Camera 1 gets yaw 60 with 5 and 2, camera 2 gets yaw 120 with -5 and -2, and so on with
    // alternating signs. At 60 degrees apart, 90-degree photos share about 30 degrees with each
    // neighbour, which gives the matching something to work on.
    for (int k = 0; k < 6; ++k)
    {
        const double sign = k % 2 ? 1 : -1;
        cameras.push_back(synth::cameraParam(0, 90, 60.0 * k, k ? 5 * sign : 0, k ? 2 * sign : 0));
    }
    return cameras;
}

// Where the panorama holds a photo's pixels.
cv::Mat covered(const cv::Mat& panorama)
{
    cv::Mat grey;
    cv::cvtColor(panorama, grey, cv::COLOR_BGR2GRAY);
    // The mask is 255 where any grey remains and 0 elsewhere, so a purely black pixel inside a
    // photo also counts as not covered.
    return grey > 0;
}

cv::Mat resultPicture(const TyxData& document)
{
    // An empty matrix makes the size checks of the tests fail cleanly where there is no picture to
    // read.
    if (!document.resultPano || !document.resultPano->image())
        return cv::Mat();
    const QImage picture = document.resultPano->image()->convertToFormat(QImage::Format_RGB888);
    // The matrix borrows the QImage's memory, with the row length given because QImage pads its
    // rows. The conversion below writes into a new buffer, so the returned picture does not depend
    // on `picture`, which ends with this function.
    cv::Mat rgb(picture.height(), picture.width(), CV_8UC3, const_cast<uchar*>(picture.constBits()),
                static_cast<size_t>(picture.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

double yawDifference(double a, double b)
{
    // fmod leaves a value between -360 and 360, and one correction folds it into -180 to 180. For
    // example 300 becomes -60 and -350 becomes 10.
    double d = std::fmod(a - b, 360.0);
    if (d > 180)
        d -= 360;
    if (d < -180)
        d += 360;
    return d;
}

class PanoSceneTest : public PanoTest
{
protected:
    void addSixPhotos()
    {
        // The orientations are used for rendering only. The document learns the lens angle of 90
        // but not where the cameras point, so each test has to find that out or supply it.
        const std::vector<PhotoParam> cameras = sixCameras();
        for (int k = 0; k < 6; ++k)
            addPhoto(QString("p%1.jpg").arg(k), synth::renderCamera(cameras[k], 800, 600), 0, 90);
    }
};

} // namespace

TEST_F(PanoSceneTest, PreviewStitchOfSixPhotosFindsTheScene)
{
    addSixPhotos();
    PreViewPano pano(document, &receiver);
    // A fixed seed makes the matching repeatable, so the thresholds below do not depend on chance.
    pano.matchSeed = 1;
    RecordingDialog progress;
    ASSERT_EQ(pano.stitch(&progress.dialog), 0);

    // Points between every pair of neighbours, one group.
    int pairs[6][6] = {};
    // Counts each point in both directions, so it does not matter which photo is named first. The
    // check below then closes the ring with the pair 5 and 0.
    for (const ControlPoint& p : document->getControlPoints())
    {
        ++pairs[p.firstImage][p.secondImage];
        ++pairs[p.secondImage][p.firstImage];
    }
    for (int k = 0; k < 6; ++k)
        EXPECT_GE(pairs[k][(k + 1) % 6], 6) << k;
    EXPECT_TRUE(pano.isConnected());
    EXPECT_EQ(pano.getGroups().size(), 1u);
    EXPECT_FALSE(document->imagesChanged);
    EXPECT_EQ(document->linkedImageNames.size(), 6u);

    const PanoOptimizer* model = pano.getModel();
    RecordProperty("meanError", std::to_string(model->meanError));
    RecordProperty("maxError", std::to_string(model->maxError));
    EXPECT_LT(model->meanError, 1.0);
    EXPECT_LT(model->maxError, 3.0);
    const std::vector<PhotoParam> records = pano.getRecords();
    ASSERT_EQ(records.size(), 6u);
    // Yaws are compared relative to photo 0, because points between photos fix only their relative
    // orientation. The expected angle is folded like the difference: for k = 4, 240 becomes -120.
    for (int k = 1; k < 6; ++k)
        EXPECT_NEAR(yawDifference(records[k].yaw, records[0].yaw), 60.0 * k > 180 ? 60.0 * k - 360 : 60.0 * k, 0.3)
            << k;

    EXPECT_EQ(receiver.delivered(), 1);
    EXPECT_EQ(receiver.lastPath, QDir::toNativeSeparators(lumivaste::workingFolder() + "tyx_tmp_pano.jpg"));
    // The path is passed to the receiver, but no file is there; the picture itself is in the
    // document.
    EXPECT_FALSE(QFileInfo::exists(receiver.lastPath));
    const cv::Mat result = resultPicture(*document);
    ASSERT_EQ(result.size(), cv::Size(2048, 1024));
    EXPECT_EQ(document->resultPano->panoType(), 1);
    // Uncovered pixels are black in the result but not in the scene, and would lower the value
    // without saying anything about the stitch.
    const double psnr = maskedPsnr(result, previewScene(), covered(result));
    RecordProperty("psnr", std::to_string(psnr));
    EXPECT_GE(psnr, 38.0); // measured 40.4
    EXPECT_EQ(progress.values.back(), 100);
}

TEST_F(PanoSceneTest, ReceivedRecordsRenderTheSceneWithEveryBlend)
{
    addSixPhotos();
    // The blend settings are static and shared by all stitches, so they are kept here and put back
    // after the loop for the tests that follow.
    const BlendParam standard = PreViewPano::blendParam;
    struct Case
    {
        const char* name;
        int seamMode;
        int blendMode;
    };
    const Case cases[] = {
        {"split seam, multiband", BlendParam::SeamSplit, BlendParam::BlendMultiband},
        {"graph cut, multiband", BlendParam::SeamGraphCut, BlendParam::BlendMultiband},
        {"split seam, linear", BlendParam::SeamSplit, BlendParam::BlendLinear},
    };
    double reference = 0;
    for (const Case& c : cases)
    {
        PreViewPano::blendParam.seamMode = c.seamMode;
        PreViewPano::blendParam.blendMode = c.blendMode;
        ParamStitchPano pano(document, &receiver);
        // The true orientations are handed over, so no alignment error enters and the cases differ
        // only in seam and blend.
        pano.setParams(sixCameras());
        EXPECT_TRUE(pano.prepare());
        RecordingDialog progress;
        ASSERT_EQ(pano.stitch(&progress.dialog), 0) << c.name;
        const cv::Mat result = resultPicture(*document);
        ASSERT_EQ(result.size(), cv::Size(2048, 1024));
        const double psnr = maskedPsnr(result, previewScene(), covered(result));
        RecordProperty(std::string("psnr ") + c.name, std::to_string(psnr));
        // The first case sets the reference and has to reach 40 dB itself; the others may fall at
        // most 2 dB behind it.
        if (reference == 0)
        {
            reference = psnr;
            EXPECT_GE(psnr, 40.0) << c.name; // measured 41.6
        }
        else
        {
            EXPECT_GE(psnr, reference - 2.0) << c.name;
        }
        EXPECT_EQ(receiver.delivered(), 1) << c.name;
        // The receiver is shared by the cases, so its count is cleared to let each one expect
        // exactly one delivery.
        receiver.completions = 0;
    }
    PreViewPano::blendParam = standard;
}

TEST_F(PanoSceneTest, FourCircularFisheyesAlignFromTheirOwnPoints)
{
    const synth::Rig rig = synth::fourCircularFisheyes(4);
    const std::vector<cv::Mat> frames = synth::renderRig(rig);
    for (size_t k = 0; k < frames.size(); ++k)
    {
        const PhotoParam& c = rig.cameras[k];
        // The circle's centre is the crop's corner plus half its size, and its radius is half the
        // width. A crop starting at 100 and 400 wide gives centre 300 and radius 200.
        addPhoto(QString("f%1.jpg").arg(k), frames[k], 3, c.hfov,
                 circleRecord(rig.frameWidth, rig.frameHeight, c.cropX + c.cropWidth / 2, c.cropY + c.cropHeight / 2,
                              c.cropWidth / 2));
    }
    PreViewPano pano(document, &receiver);
    pano.matchSeed = 1;
    RecordingDialog progress;
    ASSERT_EQ(pano.stitch(&progress.dialog), 0);
    EXPECT_EQ(pano.getGroups().size(), 1u);
    RecordProperty("meanError", std::to_string(pano.getModel()->meanError));
    EXPECT_EQ(receiver.delivered(), 1);
    // The alignment keeps photo 0 upright at yaw 0; turned to photo 0's true orientation the
    // panorama is the scene's.
    const std::vector<PhotoParam> records = pano.getRecords();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_NEAR(records[0].yaw, 0, 1e-9);
    EXPECT_NEAR(records[0].pitch, 0, 1e-9);
    EXPECT_NEAR(records[0].roll, 0, 1e-9);
    const PhotoParam& truth = rig.cameras[0];
    // The camera's angles are in degrees and setRotation takes radians. render() then draws again
    // with the alignment already found, which is why a second delivery is expected.
    pano.setRotation(truth.yaw * CV_PI / 180, truth.pitch * CV_PI / 180, truth.roll * CV_PI / 180);
    ASSERT_EQ(pano.render(&progress.dialog), 0);
    EXPECT_EQ(receiver.delivered(), 2);
    const cv::Mat result = resultPicture(*document);
    ASSERT_EQ(result.size(), cv::Size(2048, 1024));
    const double psnr = maskedPsnr(result, previewScene(), covered(result));
    RecordProperty("psnr", std::to_string(psnr));
    EXPECT_GE(psnr, 33.0); // measured 35.2
}

TEST_F(PanoTest, RenderProgressAndSizes)
{
    const cv::Mat photo = synth::renderCamera(synth::cameraParam(0, 60, 0, 0, 0), 160, 120, 0, 1);
    std::vector<PhotoParam> records;
    for (int k = 0; k < 4; ++k)
    {
        addPhoto(QString("p%1.jpg").arg(k), photo, 0, 60);
        records.push_back(synth::cameraParam(0, 60, 90 * k, 0, 0));
    }

    // Four photos: 51 before and 58 after the first blend, up to 100.
    {
        SavePano pano(document, records, path("four.png"), 1, 256, 100, &receiver);
        RecordingDialog progress;
        ASSERT_EQ(pano.stitch(&progress.dialog), 0);
        // Nine values for four photos: after 51 come seven steps of 7, and 51 + 7 * 7 = 100. Three
        // photos below give seven values, two fewer for the photo that was removed.
        EXPECT_EQ(progress.values, (std::vector<int>{45, 51, 58, 65, 72, 79, 86, 93, 100}));
        EXPECT_EQ(cv::imread(path("four.png").toStdString()).size(), cv::Size(256, 128));
        EXPECT_EQ(pano.canvasSize[0], 256);
        EXPECT_EQ(pano.canvasSize[1], 128);
    }
    // Three photos still end at 100.
    document->removeImage(document->imagePaths().back());
    {
        SavePano pano(document, records, path("three.png"), 1, 256, 100, &receiver);
        RecordingDialog progress;
        ASSERT_EQ(pano.stitch(&progress.dialog), 0);
        EXPECT_EQ(progress.values.back(), 100);
        EXPECT_EQ(progress.values.size(), 7u);
    }
    // Any width: 7001 gives 7001 x 3500 (of one photo, to keep it quick).
    document->removeImage(document->imagePaths().back());
    document->removeImage(document->imagePaths().back());
    {
        SavePano pano(document, records, path("wide.jpg"), 2, 7001, 1000, &receiver);
        pano.setRotation(0.1, 0, 0);
        // The rotation changes the stitcher's own records: 0.1 rad is about 5.73 degrees, so photo
        // 1 moves from 90 to about 95.73. There are still four records for the one photo left, and
        // having more records than photos is allowed.
        EXPECT_NEAR(pano.getRecords()[1].yaw, 90 + 0.1 * 180 / CV_PI, 1e-6);
        RecordingDialog progress;
        ASSERT_EQ(pano.stitch(&progress.dialog), 0);
        EXPECT_EQ(cv::imread(path("wide.jpg").toStdString()).size(), cv::Size(7001, 3500));
    }
    // A file that cannot be written, and fewer records than photos.
    {
        SavePano pano(document, records, path("missing/folder/x.jpg"), 1, 256, 100, &receiver);
        RecordingDialog progress;
        // The folder is missing and is not created, so the write fails and stitch() has to pass
        // that on.
        EXPECT_EQ(pano.stitch(&progress.dialog), -1);
    }
    {
        SavePano pano(document, std::vector<PhotoParam>(), path("short.jpg"), 1, 256, 100, &receiver);
        RecordingDialog progress;
        EXPECT_EQ(pano.stitch(&progress.dialog), -1);
        // A refused stitch must not leave an empty or partial file behind.
        EXPECT_FALSE(QFileInfo::exists(path("short.jpg")));
    }
    // Saving reports to its caller through the return value and the file; neither the successful
    // nor the failed runs deliver a preview.
    EXPECT_EQ(receiver.delivered(), 0);

    ParamStitchPano shortRecords(document, &receiver);
    shortRecords.setParams(std::vector<PhotoParam>());
    RecordingDialog progress;
    EXPECT_EQ(shortRecords.stitch(&progress.dialog), -1);
    EXPECT_EQ(receiver.delivered(), 0);
    EXPECT_FALSE(document->resultPano);
}

TEST_F(PanoTest, EmptyReceivedStitchDeliversABlackPanorama)
{
    ParamStitchPano pano(document, &receiver);
    // With neither photos nor records the stitch must succeed and print nothing. The output is
    // captured to prove the latter.
    testing::internal::CaptureStdout();
    RecordingDialog progress;
    EXPECT_EQ(pano.stitch(&progress.dialog), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(receiver.delivered(), 1);
    const cv::Mat result = resultPicture(*document);
    ASSERT_EQ(result.size(), cv::Size(2048, 1024));
    EXPECT_EQ(cv::countNonZero(covered(result)), 0);
    EXPECT_EQ(pano.canvasWidth, 2048);

    // With records, the first record's lens coefficient a is printed.
    PhotoParam record;
    record.alpha = 0.25;
    // One record without any photo is again more records than photos, so the stitch still runs and
    // delivers a second time.
    pano.setParams({record});
    testing::internal::CaptureStdout();
    EXPECT_EQ(pano.stitch(&progress.dialog), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0.25\n");
    EXPECT_EQ(receiver.delivered(), 2);

    // Without a document nothing runs.
    ParamStitchPano orphan(nullptr, &receiver);
    // A missing document is answered with -1 before anything is dereferenced, for given records as
    // well as for the preview.
    EXPECT_EQ(orphan.stitch(&progress.dialog), -1);
    PreViewPano preview(nullptr, &receiver);
    EXPECT_EQ(preview.stitch(&progress.dialog), -1);
}
