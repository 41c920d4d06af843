#pragma once

// The "Stitch" step of the video stitcher: one frame per camera is sampled from the middle of
// the videos' common range, keypoints are detected and matched into control points, and the
// alignment driver recovers every camera's lens and orientation. A set of frames whose result
// is not good enough is followed by one 250 frames later, at most three sets in all.
//
// Runs in the GUI thread, kept responsive by the caller's progress dialog; writes its progress
// as "[Info]:" and "[Error]:" lines to standard output. Only one calculation (or any other
// matching or alignment) may run in a process at a time.

#include "AudioVideoReader.h"
#include "ControlPoint.h"
#include "KeyPointMatcher.h"
#include "PanoOptimizer.h"
#include "PhotoParam.h"
#include "Sift.h"

#include <QImage>
#include <QMap>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

#include <boost/shared_ptr.hpp>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <optional>
#include <string>
#include <vector>

class QProgressDialog;

// What computeVideoParameters returns. Only kVideoParamsComputed means the caller's records
// and control points were replaced.
enum VideoParamResult
{
    kVideoParamsComputed = 1,
    kVideoParamsNotFound = 0, // nothing sampled, no usable attempt, or unusable input
    kVideoParamsCancelled = -1,
    kVideoParamsUnreadable = -2, // a video could not be opened, or its frames not read
};

// Frames are sampled on a grid of this many frames; further attempts start 5 steps later.
constexpr int kSampleStepFrames = 50;
constexpr int kAttemptStepSkip = 5;
constexpr int kMaxStepsPastMiddle = 10;
constexpr int kMaxDetectionSide = 1024;
// An attempt is usable when all cameras form one group, the mean control-point error (pixels
// of the optimiser's working panorama) is below this and the lens is plausible.
constexpr double kMaxMeanError = 20.0;

// Computes the lens and orientation of every camera from the videos (camera order), each read
// from the frame number stored under its path in `frameNumbers` onwards. `params` holds one
// record per video: its imageType (record 0's counts for the rig) and its crop are read. On
// success the twelve doubles of each record and the control-point list are replaced by those
// of the best usable attempt; otherwise both stay as they were. `paramPath` is not used. The
// matcher's homography fits are seeded with `matchSeed` when given, else with a fixed seed: the
// same frames give the same cameras every time.
int computeVideoParameters(const QStringList& videos, const QMap<QString, qint64>& frameNumbers,
                           const QString& paramPath, CPointVector& controlPoints, QProgressDialog* dialog,
                           std::vector<PhotoParam>& params, std::optional<unsigned> matchSeed = std::nullopt);

// A QImage owning a copy of an 8-bit matrix of 1 (indexed grey), 3 (BGR, made RGB) or 4
// channels; an empty image for any other type.
QImage matToQImage(const cv::Mat& mat);

// Wall time of the stages of one calculation, seconds, summed over its attempts. Reading lasts
// until the last frame of an attempt is read; detection is what its keypoint search takes after
// that (side by side, a camera's search starts as soon as its own frame is read).
struct VideoParamTimings
{
    double reading = 0;
    double detection = 0;
    double matching = 0;
    double optimisation = 0;
};

// The sampling schedule of a calculation: the number of 50-frame steps S left after the largest
// frame number in the video whose frame indexes end first (`shortestFrameCount`: the index after
// its last frame), and the steps of the attempts that may run.
struct SampleSchedule
{
    int steps = 0;
    std::vector<int> attemptSteps;
};
SampleSchedule sampleSchedule(int shortestFrameCount, int largestFrameNumber);
// True when no attempt follows one at `step` whose cameras formed one group but whose result
// was not usable: the next would start one step before the end.
bool lastAttemptAfterOneGroup(int step, int steps);

// Name under which a camera's frame of a step is known to the matcher and the optimiser: the
// path without its extension, "_", step + frame number, ".jpg".
std::string sampleFrameName(const std::string& videoPath, int step, int frameNumber);

// True when the shared lens of a result lies within the alignment driver's bounds: field of
// view at least 1 degree, |a|, |b|, |c| at most 0.8, shifts at most 2000 pixels.
bool isPlausibleLens(const std::vector<PhotoParam>& params);

// Default horizontal field of view of an image type (degrees) for frames of this size (square
// frames count as landscape); 0 for an unknown type.
float defaultFieldOfView(int imageType, int width, int height);

// Factor (at most 1) by which a frame is scaled so that neither side exceeds 1024 pixels, and
// the size it is scaled to.
double detectionScale(int width, int height);
QSize detectionSize(int width, int height, double scale);

// grey = trunc(0.587 G + 0.299 R + 0.114 B), as opaque grey pixels of a 32-bit RGB image.
QImage greyForDetection(const QImage& image);

class videoParamCalculation
{
public:
    // `imageType` is the rig's (record 0's); `cropRects` one per camera, used for image types 2
    // and 3 (a rectangle without area means the whole frame). The videos are read by their paths
    // through the reader the preview and the render use, so that frame k is the frame they show
    // as k whatever the container's header says.
    videoParamCalculation(const QMap<QString, qint64>& frameNumbers, int imageType, const QVector<QRect>& cropRects,
                          const std::vector<std::string>& videoPaths, const QString& paramPath);
    // The same; `captures` (one per path) are not read.
    videoParamCalculation(const std::vector<cv::VideoCapture>& captures,
                          const QMap<QString, qint64>& frameNumbers, int imageType,
                          const QVector<QRect>& cropRects, const std::vector<std::string>& videoPaths,
                          const QString& paramPath);
    videoParamCalculation(const videoParamCalculation&) = delete;
    videoParamCalculation& operator=(const videoParamCalculation&) = delete;
    virtual ~videoParamCalculation();

    // Runs the attempts. False when the dialog was cancelled or no attempt was usable.
    bool calculate(QProgressDialog* dialog);
    // Crops, scales and greys a frame and appends its keypoints. Returns 0.
    int extractFeatures(const QImage& image, QProgressDialog* dialog, int progress, int camera);
    // Matches the keypoints of all frames of the attempt. Returns 0.
    int matchFeatures(QProgressDialog* dialog);
    // Aligns the cameras; 0, or -1 without control points. `dialog` may be null.
    int optimize(QProgressDialog* dialog);

    // The result of the best usable attempt (empty when there was none).
    std::vector<PhotoParam> getPhotoParams() const { return resultParams; }
    CPointVector getControlPoints() const { return resultControlPoints; }
    boost::shared_ptr<PanoOptimizer> getOptimizer() const { return optimizer; }

    bool hasResult() const { return !resultParams.empty(); }
    bool wasCancelled() const { return cancelled; }
    bool hadReadError() const { return readError; }
    double getResultMeanError() const { return resultMeanError; }
    const VideoParamTimings& getTimings() const { return timings; }
    // How many threads read and searched the cameras' frames of the last attempt: one per camera
    // side by side, one otherwise.
    int getCameraThreads() const { return cameraThreads; }
    // How each camera's frame of the current attempt was prepared for detection.
    const std::vector<FrameDescription>& getFrameDescriptions() const { return frames; }
    // The seed of the matcher's homography fits; kDefaultMatchSeed when not set.
    void setMatchSeed(unsigned seed) { matchSeed = seed; }
    unsigned getMatchSeed() const { return matchSeed; }
    // Reading and keypoint detection run one thread per camera (the default) and the pairs are
    // matched side by side or, when off, all one after the other; the results are the same.
    void setParallel(bool on) { parallel = on; }

private:
    // Reads every camera's frame of the step and finds its keypoints; false when a frame cannot
    // be read. The progress runs to 40.
    bool readAndDetect(int step, QProgressDialog* dialog);
    // The grey frame detection runs on (cropped and scaled) and how it was prepared.
    QImage prepareForDetection(const QImage& image, int camera, FrameDescription& prepared) const;
    void clearAttempt();
    // Opens every video and takes the frame size from the first; `unopened` names the first that
    // could not be opened (calculate() then reads nothing and reports a read error).
    void openVideos();
    // Frame `index` of camera i as the preview shows it (the frame before where the camera lost
    // it or could not decode it), or a null image.
    QImage readFrame(size_t camera, int index);

    FrameDescription frame;               // of the last frame prepared for detection
    std::vector<FrameDescription> frames; // of every camera's frame of the attempt
    CPointVector controlPoints;           // of the current attempt
    QVector<QRect> cropRects;
    float defaultFov = 0;
    int imageType = 0;
    std::vector<avp::AudioVideoReader3> readers; // one per camera
    std::string unopened;                        // the first video that could not be opened
    QMap<QString, qint64> frameNumbers;
    std::vector<std::string> videoPaths;
    QString paramPath;
    std::vector<QImage> frameImages; // of the current attempt
    boost::shared_ptr<PanoOptimizer> optimizer;
    std::vector<libsift::KeyPointVector> keyPoints; // of the current attempt, one list per camera
    int width = 0;                                  // of the first video
    int height = 0;
    std::vector<std::string> frameNames; // of the current attempt
    std::vector<PhotoParam> params;      // of the last optimisation
    double meanError = 0;                // of the last optimisation

    std::vector<PhotoParam> resultParams;
    CPointVector resultControlPoints;
    double resultMeanError = 0;
    bool valid = true;
    bool cancelled = false;
    bool readError = false;
    unsigned matchSeed = kDefaultMatchSeed;
    bool parallel = true;
    VideoParamTimings timings;
    int cameraThreads = 0;
};
