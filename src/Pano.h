#pragma once

// The stitching steps of the photo stitcher. One object of the `Pano` family runs one stitch:
// `Pano::stitch` crops every photo to its lens circle, then calls detect (per photo), Match,
// optimize and render in turn, reporting progress on a 0 to 100 dialog (detection 0 to 20,
// matching 20 to 40, optimisation 43 to 45, rendering 45 to 100).
//
// - `PreViewPano` stitches the project for the preview: keypoints, matching into control
//   points, alignment through the panorama model and a 2048 x 1024 render.
// - `ParamStitchPano` renders from the camera records the video stitcher sent.
// - `SavePano` renders from the current stitch's records at a chosen width into a file.
//
// Detection and matching run only while the document's images-changed flag is set; otherwise a
// stitch aligns and renders the document's own control points. Steps return 0 for success and
// -1 for failure and show nothing themselves. GUI thread only.

#include "FeatureMatcher.h"
#include "PanoOptimizer.h"
#include "PhotoParam.h"
#include "TyxData.h"
#include "ZBlend.h"

#include <QImage>
#include <QPointF>
#include <QString>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class OriginalImage;
class QObject;
class QProgressDialog;

// The part of a photo that holds its lens circle, in photo pixels.
struct CropRect
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// The crop of a photo of width x height pixels with its lens circle record: the whole photo
// without a circle, else the circle's bounding box cut at the photo's border.
CropRect cropOfCircle(const LensCircleRecord& circle, int64_t width, int64_t height);

class Pano
{
public:
    Pano();
    virtual ~Pano();
    Pano(const Pano&) = delete;
    Pano& operator=(const Pano&) = delete;

    virtual PanoOptimizer* getModel() = 0;
    // Takes the records to render (shared mode); true.
    virtual bool setParams(const std::vector<PhotoParam>& params);
    // Records every photo's rotation in the model (shared mode); true.
    virtual bool prepare();
    // The step driver: 0 when every step succeeded, else -1.
    virtual int stitch(QProgressDialog* dialog);
    virtual bool isConnected() = 0;
    virtual std::vector<std::set<unsigned>> getGroups() = 0;
    virtual int detect(OriginalImage* image, QProgressDialog* dialog, int progressStep, int imageNumber) = 0;
    virtual int Match(QProgressDialog* dialog) = 0;
    virtual int optimize(QProgressDialog* dialog) = 0;
    virtual int render(QProgressDialog* dialog) = 0;

    // A copy of the camera records: the alignment's result, the received or the given ones.
    std::vector<PhotoParam> getRecords() const { return imageParams; }

    QProgressDialog* progressDialog = nullptr; // of the running stitch; not owned
    std::shared_ptr<TyxData> document;
    QString outputPath;                      // the file a saved panorama went to
    std::vector<CropRect> cropRects;         // per photo, image-number order
    std::vector<LensCircleRecord> lensCircles; // per photo
    std::vector<ControlPoint> workPoints;    // in crop coordinates: the alignment's input
    std::vector<PhotoParam> imageParams;     // per photo: what the render steps use
    DetectionInfo detectInfo;                // of the photo detected last
    std::vector<DetectionInfo> detectInfos;  // per photo: how its points map back

protected:
    // Steps 2, 5, 6 and 7 of the driver: detection, matching, optimisation and render.
    int runSteps(QProgressDialog* dialog);
};

class PreViewPano : public Pano
{
public:
    PreViewPano(std::shared_ptr<TyxData> document, QObject* receiver);
    ~PreViewPano() override;

    PanoOptimizer* getModel() override { return &model; }
    bool isConnected() override;
    std::vector<std::set<unsigned>> getGroups() override;
    int detect(OriginalImage* image, QProgressDialog* dialog, int progressStep, int imageNumber) override;
    int Match(QProgressDialog* dialog) override;
    int optimize(QProgressDialog* dialog) override;
    int render(QProgressDialog* dialog) override;
    // Turns every record by yaw, pitch and roll (radians).
    virtual void setRotation(double yaw, double pitch, double roll);

    // How every render blends a photo into the panorama; tests may replace it.
    static BlendParam blendParam;

    PanoOptimizer model;
    int canvasWidth = 0;
    QObject* receiver = nullptr; // gets the completion event; not owned
    // Seeds the matcher's homography fits, as the video stitcher's calculation is seeded: the same
    // photos give the same points however often and whenever they are matched anew.
    unsigned matchSeed = kDefaultMatchSeed;

protected:
    // Warps and blends every photo under its record into a width x width / 2 panorama, moving
    // the dialog from 45 to 100. False, with nothing rendered, when there are fewer records
    // than photos.
    bool renderPanorama(QProgressDialog* dialog, int width, cv::Mat& panorama);
    // Makes the panorama the document's result and posts the completion event.
    void deliver(const cv::Mat& panorama);
};

class ParamStitchPano : public PreViewPano
{
public:
    ParamStitchPano(std::shared_ptr<TyxData> document, QObject* receiver);

    bool setParams(const std::vector<PhotoParam>& params) override;
    bool prepare() override;
    int stitch(QProgressDialog* dialog) override;
    int detect(OriginalImage*, QProgressDialog*, int, int) override { return 0; }
    int Match(QProgressDialog*) override { return 0; }
    int optimize(QProgressDialog*) override { return 0; }
    int render(QProgressDialog* dialog) override;
};

class SavePano : public PreViewPano
{
public:
    SavePano(std::shared_ptr<TyxData> document, const std::vector<PhotoParam>& params, const QString& savePath,
             int saveType, int saveWidth, int saveHeight, QObject* receiver);

    int detect(OriginalImage*, QProgressDialog*, int, int) override { return 0; }
    int Match(QProgressDialog*) override { return 0; }
    int optimize(QProgressDialog*) override { return 0; }
    // Writes the panorama to the save path; -1 when nothing could be rendered or written.
    int render(QProgressDialog* dialog) override;
    QString getPath() const { return outputPath; }

    QString savePath;
    int saveType = 1; // 1 sphere, 2 cube; read by publishing, not by the render
    int saveWidth = 0;
    int saveHeight = 0; // kept; the render uses saveWidth / 2
    int canvasSize[2] = {0, 0};
};

// ---- The detection picture of a circular fisheye, exposed for testing. ----

// The equidistant fisheye position, relative to the centre, of the direction at longitude x / f
// and latitude y / f (f pixels per radian), in single precision.
QPointF equirectToFisheyePoint(float x, float y, float f);

// Cubic convolution (a = -0.5) on the red channel of a picture, rows first, each stage rounded
// and clamped to 0 ... 255.
int sampleBicubicGrey(const QImage& picture, float x, float y);

// Redraws a grey picture of a circular fisheye spanning `fov` degrees as a longitude-latitude
// view centred on the optical axis, at the same size and scale.
void unwarpFisheyeForDetection(QImage& picture, double fov);
