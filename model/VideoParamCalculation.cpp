/*
 * Estimates one shared lens and a pose per camera for a multi-camera rig from frames sampled out
 * of its videos. For each sample step, one frame per camera is read and searched for keypoints,
 * the keypoints are matched into control points, and the optimiser turns those into parameters and
 * a mean error. The first attempt whose cameras form one group, with a small error and a plausible
 * lens, becomes the result. The stages hand data on through member vectors indexed by camera, so
 * they must run in that order on vectors emptied beforehand. A free function wraps this for
 * callers and maps the outcome to a status code.
 */
#include "VideoParamCalculation.h"

#include "SyncVote.h"

#include <QCoreApplication>
#include <QDebug>
#include <QProgressDialog>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <iostream>
#include <limits>
#include <thread>

namespace
{

// Adds its own lifetime to the given total when it is destroyed, so early returns and exceptions
// are timed as well. It keeps a reference, so the total must outlive it.
class StageClock
{
public:
    explicit StageClock(double& total) : total(total), start(std::chrono::steady_clock::now()) {}
    ~StageClock()
    {
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    StageClock(const StageClock&) = delete;
    StageClock& operator=(const StageClock&) = delete;

private:
    double& total;
    std::chrono::steady_clock::time_point start;
};

void setProgress(QProgressDialog* dialog, int value)
{
    if (dialog)
        dialog->setValue(value);
}

bool isCancelled(const QProgressDialog* dialog)
{
    return dialog && dialog->wasCanceled();
}

// The frame number map holds 64-bit values while positions are computed in 32 bits; a number
// outside the 32-bit range does not survive this.
int32_t toInt32(qint64 value)
{
    return static_cast<int32_t>(value);
}

// Runs job(i) for every camera i, each on a thread of its own when `parallel` is set, one after
// the other otherwise. The jobs share nothing but their own slots of the caller's vectors. The
// first exception of a job (in camera order) is raised again once all jobs have ended.
template <typename Job>
void forEachCamera(size_t count, bool parallel, const Job& job)
{
    // One slot per job, so the threads can record their failures without a lock.
    std::vector<std::exception_ptr> errors(count);
    // An exception that leaves a thread's function ends the whole program, so it is caught inside
    // the thread and kept for the caller.
    auto guarded = [&](size_t i) {
        try
        {
            job(i);
        }
        catch (...)
        {
            errors[i] = std::current_exception();
        }
    };
    if (parallel && count > 1)
    {
        std::vector<std::thread> workers;
        // With the space reserved up front, a failing emplace_back can only mean a thread that did
        // not start, and workers.size() is then exactly the number of cameras already served.
        workers.reserve(count);
        try
        {
            for (size_t i = 0; i < count; ++i)
                workers.emplace_back(guarded, i);
        }
        catch (...)
        {
            // A thread that cannot start: the cameras without one run here.
            for (size_t i = workers.size(); i < count; ++i)
                guarded(i);
        }
        // Destroying a thread that was not joined terminates the program, and the running jobs
        // still use the locals of this function and of its caller.
        for (std::thread& worker : workers)
            worker.join();
    }
    else
    {
        for (size_t i = 0; i < count; ++i)
            guarded(i);
    }
    for (const std::exception_ptr& error : errors)
        if (error)
            std::rethrow_exception(error);
}

// A decoded frame as the detection takes it: 32-bit RGB, the format Qt's smooth scaling would
// convert it to first anyway. One conversion, straight into the image's own memory.
QImage frameForDetection(const cv::Mat& bgr)
{
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    if (bgr.type() == CV_8UC3)
    {
        // The image is null when its memory cannot be allocated; the null image is passed on and
        // the caller treats the frame as unreadable.
        QImage image(bgr.cols, bgr.rows, QImage::Format_RGB32);
        if (image.isNull())
            return image;
        // 32-bit RGB lies in memory as blue, green, red and an opaque fourth byte.
        cv::Mat view(image.height(), image.width(), CV_8UC4, image.bits(),
                     static_cast<size_t>(image.bytesPerLine()));
        // The view already has the size and type of the result, so OpenCV writes into the image's
        // memory instead of allocating a matrix of its own.
        cv::cvtColor(bgr, view, cv::COLOR_BGR2BGRA);
        return image;
    }
#endif
    return matToQImage(bgr);
}

} // namespace

// Looks at the first camera only, because the optimisation gives all cameras the lens of image 0.
// A NaN fails its comparison and so counts as implausible. An empty list, which means nothing was
// solved, is refused too.
bool isPlausibleLens(const std::vector<PhotoParam>& params)
{
    if (params.empty())
        return false;
    // The alignment driver's own bounds of a sound lens. It can still end outside them when its
    // retries run into a collapsed solution, whose tiny error would otherwise pass for success.
    const PhotoParam& p = params[0];
    return p.hfov >= 1.0 && std::fabs(p.alpha) <= 0.8 && std::fabs(p.beta) <= 0.8 &&
           std::fabs(p.gamma) <= 0.8 && std::fabs(p.shiftX) <= 2000 && std::fabs(p.shiftY) <= 2000;
}

// Lists the steps to try, starting in the middle of the stretch that all videos cover and moving
// towards its end. With 5 steps the middle is 2.5 and the first attempt is step 2. Videos that
// share less than one step give an empty list, and the calculation then ends without a result.
SampleSchedule sampleSchedule(int shortestFrameCount, int largestFrameNumber)
{
    SampleSchedule schedule;
    // Taking off the largest frame number keeps the camera with the latest start inside even the
    // shortest video: a step below this count, plus that number, still lies before the video's
    // end.
    schedule.steps = (shortestFrameCount - largestFrameNumber) / kSampleStepFrames;
    const double middle = schedule.steps * 0.5;
    int step = static_cast<int>(middle);
    while (step < schedule.steps && step <= middle + kMaxStepsPastMiddle)
    {
        schedule.attemptSteps.push_back(step);
        step += kAttemptStepSkip;
    }
    return schedule;
}

// True when the next attempt would fall on the very last step. The calculation asks this only
// after an attempt with a single group failed on its error or lens, and then gives up rather than
// try that step.
bool lastAttemptAfterOneGroup(int step, int steps)
{
    return step + kAttemptStepSkip == steps - 1;
}

// Builds the label under which a camera's sample is known to the matching and the optimiser. For
// "a/cam.mp4", step 3 and frame number 12 it gives "a/cam_15.jpg". The number is the step plus the
// frame number, not the index of the frame that was read.
std::string sampleFrameName(const std::string& videoPath, int step, int frameNumber)
{
    // Only a dot in the file name starts an extension.
    const size_t slash = videoPath.find_last_of("/\\");
    const size_t dot = videoPath.rfind('.');
    // In "rig.v2/cam" the last dot comes before the slash, so it belongs to the folder and the
    // path is kept whole.
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? videoPath.substr(0, dot) : videoPath) + "_" + std::to_string(step + frameNumber) +
           ".jpg";
}

// The field of view in degrees from which the optimisation starts. Types outside 0 to 3 give 0,
// but the constructor turns those away before it asks.
float defaultFieldOfView(int imageType, int width, int height)
{
    // Square frames take the landscape value: the portrait value of a full-frame fisheye is far
    // too narrow a start for the square frames of wide rig lenses, and the alignment then fails.
    const bool landscape = width >= height;
    switch (imageType)
    {
    case 0:
        return landscape ? 68.0f : 48.0f;
    case 1:
        return landscape ? 135.0f : 88.0f;
    case 2:
        return landscape ? 180.0f : 110.0f;
    case 3:
        return 180.0f;
    default:
        return 0.0f;
    }
}

// Never above 1, so small frames are not enlarged. The smaller of the two ratios makes both sides
// fit: a frame twice the limit wide and half the limit high gets 0.5.
double detectionScale(int width, int height)
{
    if (width <= kMaxDetectionSide && height <= kMaxDetectionSide)
        return 1.0;
    return std::min(static_cast<double>(kMaxDetectionSide) / width,
                    static_cast<double>(kMaxDetectionSide) / height);
}

QSize detectionSize(int width, int height, double scale)
{
    return QSize(static_cast<int>(width * scale + 0.0001), static_cast<int>(height * scale + 0.0001));
}

QImage greyForDetection(const QImage& image)
{
    // Guarantees four bytes per pixel, without which the scan lines could not be read as QRgb
    // below.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QImage grey(rgb.size(), QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
    {
        const QRgb* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        QRgb* out = reinterpret_cast<QRgb*>(grey.scanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
        {
            // The weights add up to 1, so the result stays within 0 to 255. Red 200, green 100 and
            // blue 50 give 58.7 + 59.8 + 5.7 = 124.2, which is cut to 124.
            const double sum = 0.587 * qGreen(in[x]) + 0.299 * qRed(in[x]) + 0.114 * qBlue(in[x]);
            const int g = static_cast<int>(sum);
            out[x] = qRgb(g, g, g);
        }
    }
    return grey;
}

// Handles 8-bit matrices of one, three or four channels; other types give a null image. The
// returned image owns its pixels in each case, so the matrix may be released or overwritten
// afterwards.
QImage matToQImage(const cv::Mat& mat)
{
    if (mat.type() == CV_8UC1)
    {
        QImage image(mat.cols, mat.rows, QImage::Format_Indexed8);
        QVector<QRgb> table(256);
        for (int i = 0; i < 256; ++i)
            table[i] = qRgb(i, i, i);
        image.setColorTable(table);
        // Copied row by row because the image pads its lines to four bytes, while the matrix has a
        // row step of its own.
        for (int y = 0; y < mat.rows; ++y)
            std::copy_n(mat.ptr<uchar>(y), mat.cols, image.scanLine(y));
        return image;
    }
    if (mat.type() == CV_8UC3)
    {
        const QImage view(mat.data, mat.cols, mat.rows, static_cast<int>(mat.step), QImage::Format_RGB888);
        // The view only borrows the matrix's memory. Swapping the channels turns BGR into RGB and
        // at the same time produces an independent image.
        return view.rgbSwapped();
    }
    if (mat.type() == CV_8UC4)
    {
        const QImage view(mat.data, mat.cols, mat.rows, static_cast<int>(mat.step), QImage::Format_RGB32);
        // Without the deep copy the image would point into memory that belongs to the matrix.
        return view.copy();
    }
    qDebug("ERROR: Mat could not be converted to QImage.");
    return QImage();
}

// Opens the videos and settles the crop of each camera, the starting field of view and whether the
// lens shift is held. Bad input does not throw: it clears the valid flag, and calculate() then
// refuses to run. In the body the plain name cropRects is the caller's list, while this->cropRects
// is the member with one entry per video.
videoParamCalculation::videoParamCalculation(const QMap<QString, qint64>& frameNumbers, int imageType,
                                             const QVector<QRect>& cropRects,
                                             const std::vector<std::string>& videoPaths,
                                             const QString& paramPath)
    : imageType(imageType), frameNumbers(frameNumbers), videoPaths(videoPaths), paramPath(paramPath),
      optimizer(new PanoOptimizer)
{
    optimizer->workFolder = "pano";
    if (videoPaths.empty())
    {
        std::cout << "[Error]: image video size is 0................" << std::flush;
        valid = false;
        return;
    }
    // Has to come first, since the default crops and the field of view below use the width and
    // height it takes from the first video.
    openVideos();
    this->cropRects = QVector<QRect>(static_cast<int>(videoPaths.size()), QRect(0, 0, width, height));

    for (auto it = frameNumbers.constBegin(); it != frameNumbers.constEnd(); ++it)
        std::cout << "qmap " << it.key().toLocal8Bit().constData() << " " << toInt32(it.value()) << std::endl;

    if (imageType < 0 || imageType > 3)
    {
        std::cout << "[Error]: unknow image type................." << std::flush;
        valid = false;
        return;
    }
    defaultFov = defaultFieldOfView(imageType, width, height);
    // Only these two types use the caller's crops; the others keep the whole frame.
    if (imageType == 2 || imageType == 3)
    {
        // A list shorter than the number of cameras already rules out holding the lens shift,
        // since some camera then has no lens circle of its own.
        bool everyCropGiven = cropRects.size() >= this->cropRects.size();
        for (int i = 0; i < this->cropRects.size() && i < cropRects.size(); ++i)
        {
            // A crop without area stands for the whole frame.
            if (cropRects[i].width() > 0 && cropRects[i].height() > 0)
                this->cropRects[i] = cropRects[i];
            else
                everyCropGiven = false;
        }
        // A circular fisheye's crop is its lens circle, which fixes the lens centre; the frames
        // cannot tell a shift of it, and on a back-to-back rig, whose points all lie near 90
        // degrees off both axes, a shared vertical shift would pass for a relative pitch.
        optimizer->holdLensShift = imageType == 3 && everyCropGiven;
    }
}

// Only the number of captures counts here, as a check against the paths; the frames are read
// through the readers that the other constructor opens.
videoParamCalculation::videoParamCalculation(const std::vector<cv::VideoCapture>& captures,
                                             const QMap<QString, qint64>& frameNumbers, int imageType,
                                             const QVector<QRect>& cropRects,
                                             const std::vector<std::string>& videoPaths,
                                             const QString& paramPath)
    : videoParamCalculation(frameNumbers, imageType, cropRects, videoPaths, paramPath)
{
    if (valid && captures.size() != videoPaths.size())
    {
        std::cout << "[Error]: image video size is 0................" << std::flush;
        valid = false;
    }
}

videoParamCalculation::~videoParamCalculation() = default;

// Keeps the first path that would not open, which calculate() later reports as a read error. The
// frame size comes from the first camera alone and serves as the default crop of them all.
void videoParamCalculation::openVideos()
{
    // Each camera a reader of its own (copies of a reader would share one input).
    readers.clear();
    readers.resize(videoPaths.size());
    for (size_t i = 0; i < videoPaths.size(); ++i)
    {
        const bool opened = readers[i].open(videoPaths[i], false, -1, true, avp::PixelTypeBGR24);
        if (!opened && unopened.empty())
            unopened = videoPaths[i];
        if (opened && i == 0)
        {
            width = readers[0].getVideoWidth();
            height = readers[0].getVideoHeight();
        }
    }
}

QImage videoParamCalculation::readFrame(size_t camera, int index)
{
    // Where the camera lost the frame or could not decode it, the preview shows the last one
    // before it: that one is sought ever further back until it is found.
    avp::AudioVideoReader3& reader = readers[camera];
    avp::AudioVideoFrame frame;
    // The distance doubles, so a long gap costs few seeks: for index 5 the seeks go to 5, 4, 3 and
    // 1, then stop because the next would be negative. A negative index gives a null image at
    // once.
    for (int back = 0; index - back >= 0; back = std::max(1, 2 * back))
    {
        if (!reader.seekByIndex(index - back))
            return QImage();
        QImage held;
        while (reader.read(frame))
        {
            if (frame.mediaType != 1)
                continue;
            // Past the frame sought without meeting it: whatever is held is the last one before
            // the gap.
            if (frame.frameIndex > index)
                break;
            if (!frame.data[0] || frame.width <= 0 || frame.height <= 0)
                return QImage();
            // The matrix only wraps the reader's buffer, but the conversion copies the pixels, so
            // the held image stays intact when the next frame is read.
            held = frameForDetection(cv::Mat(frame.height, frame.width, CV_8UC3, frame.data[0],
                                             static_cast<size_t>(frame.steps[0])));
            // A frame without an index is taken as the one sought.
            if (frame.frameIndex == index || frame.frameIndex < 0)
                break;
        }
        if (!held.isNull())
            return held;
    }
    return QImage();
}

// The later stages append to these vectors and take the position in them as the camera index, so
// leftovers from an earlier attempt would shift every camera. The best result so far is kept
// elsewhere and is not touched.
void videoParamCalculation::clearAttempt()
{
    frameImages.clear();
    frameNames.clear();
    controlPoints.clear();
    keyPoints.clear();
    frames.assign(videoPaths.size(), FrameDescription());
}

// Fills the frames, names, descriptions and keypoints of one attempt, one entry per camera.
// Returns false when any camera's frame cannot be read; the keypoints of the others are then
// dropped.
bool videoParamCalculation::readAndDetect(int step, QProgressDialog* dialog)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const size_t count = videoPaths.size();
    std::vector<int> positions(count);
    // Each camera is read at the common step plus its own frame number, which lines the videos up:
    // cameras with frame numbers 10 and 25 are read 15 frames apart at every step. A video missing
    // from the map counts as 0.
    for (size_t i = 0; i < count; ++i)
        positions[i] =
            step * kSampleStepFrames + toInt32(frameNumbers.value(QString::fromStdString(videoPaths[i]), 0));

    // Each camera's own capture and detector: nothing is shared but the slots of these vectors.
    std::vector<QImage> images(count);
    std::vector<Clock::time_point> readEnds(count, start);
    std::vector<FrameDescription> prepared(count);
    std::vector<libsift::KeyPointVector> found(count);
    // Set by one thread and read by others, hence atomic. One lost frame spoils the whole attempt,
    // so searches that have not yet begun are skipped.
    std::atomic<bool> unreadable{false};
    std::vector<std::thread::id> workers(count);
    auto read = [&](size_t i) {
        workers[i] = std::this_thread::get_id();
        images[i] = readFrame(i, positions[i]);
        if (images[i].isNull())
            unreadable = true;
        readEnds[i] = Clock::now();
    };
    // The detector keeps no state between frames and its threads change no bit, so the keypoints
    // are those of one frame after the other.
    auto detect = [&](size_t i) {
        if (unreadable)
            return;
        const QImage grey = prepareForDetection(images[i], static_cast<int>(i), prepared[i]);
        // No dialog is passed because this may run on a worker thread, and Qt widgets may be used
        // only from the GUI thread. The progress is made up for after the threads have ended.
        found[i] = libsift::detectKeyPoints(1, grey, 0, 20, nullptr, parallel);
    };
    if (parallel)
    {
        // A camera's search starts as soon as its own frame is read, while the others still
        // decode; each search is spread over the cores in turn.
        forEachCamera(count, true, [&](size_t i) {
            read(i);
            detect(i);
        });
    }
    else
    {
        forEachCamera(count, false, read);
        forEachCamera(count, false, detect);
    }
    // Counts the different threads that read frames: 1 when the cameras were handled one after the
    // other.
    std::sort(workers.begin(), workers.end());
    cameraThreads = static_cast<int>(std::unique(workers.begin(), workers.end()) - workers.begin());
    // Reading lasts until the last frame is read; the detection is what follows it.
    const Clock::time_point lastRead = *std::max_element(readEnds.begin(), readEnds.end());
    timings.reading += std::chrono::duration<double>(lastRead - start).count();
    // With parallel cameras, a search that ran while another camera was still decoding is
    // therefore counted as reading, so the two times add up to the elapsed time.
    timings.detection += std::chrono::duration<double>(Clock::now() - lastRead).count();

    for (size_t i = 0; i < count; ++i)
    {
        const int32_t frameNumber = toInt32(frameNumbers.value(QString::fromStdString(videoPaths[i]), 0));
        frameNames.push_back(sampleFrameName(videoPaths[i], step, frameNumber));
        if (images[i].isNull())
        {
            std::cout << "[Error]: could not read frame " << positions[i] << " of " << videoPaths[i]
                      << "................" << std::endl;
            return false;
        }
    }
    frameImages = std::move(images);
    frames = prepared;
    // Leaves the last camera's description here, as calling extractFeatures() for camera after
    // camera would.
    if (count > 0)
        frame = prepared.back();
    for (libsift::KeyPointVector& list : found)
        keyPoints.push_back(std::move(list));

    const int n = static_cast<int>(count);
    for (int m = 0; m < n; ++m)
    {
        // Detection takes the bar up to 40: with four cameras it moves to 10, 20, 30 and 40.
        setProgress(dialog, static_cast<int>((m + 1) * (40.0f / n)));
        // Lets a click on Cancel reach the dialog; calculate() looks for it as soon as this method
        // returns.
        QCoreApplication::processEvents();
        std::cout << "[Info]:feature extraction  " << m + 1 << " done............" << std::endl;
    }
    return true;
}

// Runs the attempts until one is usable, and returns true only when there is a result and the user
// did not cancel. The accessors tell the caller which of the other outcomes it was.
bool videoParamCalculation::calculate(QProgressDialog* dialog)
{
    if (!unopened.empty())
    {
        std::cout << "[Error]: could not open video " << unopened << "................" << std::endl;
        readError = true;
    }
    if (!valid || readError)
    {
        setProgress(dialog, 100);
        return false;
    }
    QCoreApplication::processEvents();
    for (size_t i = 0; i < videoPaths.size(); ++i)
    {
        std::cout << "map" << videoPaths[i] << " "
                  << toInt32(frameNumbers.value(QString::fromStdString(videoPaths[i]), 0)) << std::endl;
    }

    int shortest = std::numeric_limits<int>::max();
    int largestFrameNumber = std::numeric_limits<int>::min();
    for (size_t i = 0; i < readers.size(); ++i)
    {
        // Where the camera's frame indexes end: one that lost frames still holds frames up to it.
        shortest = std::min(shortest, videosync::frameIndexEnd(readers[i]));
        largestFrameNumber =
            std::max(largestFrameNumber,
                     static_cast<int>(toInt32(frameNumbers.value(QString::fromStdString(videoPaths[i]), 0))));
    }
    // The shortest video and the largest frame number may belong to different cameras; combining
    // them gives a range that holds for each camera.
    const SampleSchedule schedule = sampleSchedule(shortest, largestFrameNumber);

    for (const int step : schedule.attemptSteps)
    {
        clearAttempt();
        if (!readAndDetect(step, dialog))
        {
            // Stays set even if a later step succeeds. This does no harm to the outcome, because
            // computeVideoParameters() asks for it only when there is no result.
            readError = true;
            continue;
        }
        if (isCancelled(dialog))
        {
            cancelled = true;
            return false;
        }

        matchFeatures(dialog);
        if (isCancelled(dialog))
        {
            cancelled = true;
            return false;
        }
        std::cout << "[Info]:feature matching  done............" << std::endl;

        // Fails when the matching left no control points. This ends the whole calculation, whereas
        // an attempt with several groups or a poor error moves on to another step.
        if (optimize(dialog) != 0)
        {
            std::cout << "[Error]:optimization  failed............" << std::endl;
            setProgress(dialog, 100);
            return false;
        }
        if (isCancelled(dialog))
        {
            cancelled = true;
            return false;
        }

        // With more than one group some cameras are not tied to the others, so their relative
        // poses mean nothing, however small the error is.
        const std::vector<std::set<unsigned>> groups = optimizer->getGroups();
        if (groups.size() != 1)
        {
            std::cout << "[Error]: Not enough components, Optimization failed.........." << std::endl;
            continue;
        }
        if (meanError < kMaxMeanError && isPlausibleLens(params))
        {
            // The loop ends at the first usable attempt, so the comparison matters only when an
            // earlier run on this object already left a result.
            if (resultParams.empty() || meanError < resultMeanError)
            {
                resultParams = params;
                resultControlPoints = controlPoints;
                resultMeanError = meanError;
            }
            std::cout << "[Info]:optimization done............" << std::endl;
            break;
        }
        std::cout << "[Error]: mean control point error " << meanError << ", lens "
                  << (params.empty() ? 0.0 : params[0].hfov) << " degrees: result not usable.........."
                  << std::endl;
        if (lastAttemptAfterOneGroup(step, schedule.steps))
            break;
    }

    // Reaching the maximum resets a dialog that resets itself, and with it the cancellation.
    cancelled = isCancelled(dialog);
    setProgress(dialog, 100);
    return !cancelled && hasResult();
}

// Crops, shrinks and greys a frame, and records the size and scale the keypoints will refer to. It
// writes to nothing but the given description, which lets several cameras run it at once. An index
// without a crop, such as -1, takes the whole image.
QImage videoParamCalculation::prepareForDetection(const QImage& image, int camera, FrameDescription& prepared) const
{
    QRect rect = camera >= 0 && camera < cropRects.size() ? cropRects[camera] : QRect();
    if (rect.width() <= 0 || rect.height() <= 0)
        rect = image.rect();
    // A crop of the whole frame shares it: a copy is fresh memory, slow to touch the first time.
    const QImage cropped = rect == image.rect() ? image : image.copy(rect);

    const double scale = detectionScale(cropped.width(), cropped.height());
    const QSize size = detectionSize(cropped.width(), cropped.height(), scale);
    const QImage scaled =
        scale < 1.0 ? cropped.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) : cropped;

    prepared.imageType = imageType;
    prepared.width = scaled.width();
    prepared.height = scaled.height();
    prepared.fov = defaultFov;
    prepared.scale = scale;
    return greyForDetection(scaled);
}

// Detects on a single image and appends its keypoints. Calls must come in camera order, because
// matchFeatures() takes the position in the list as the image index. With a negative camera the
// description is not stored in the per-camera list.
int videoParamCalculation::extractFeatures(const QImage& image, QProgressDialog* dialog, int progress,
                                           int camera)
{
    StageClock clock(timings.detection);
    const QImage grey = prepareForDetection(image, camera, frame);
    if (camera >= 0)
    {
        if (frames.size() <= static_cast<size_t>(camera))
            frames.resize(camera + 1);
        frames[camera] = frame;
    }
    keyPoints.push_back(libsift::detectKeyPoints(1, grey, progress, 20, dialog, parallel));
    return 0;
}

// Joins the keypoints of all cameras into one list, with a parallel list of frame names, and
// matches them into controlPoints.
int videoParamCalculation::matchFeatures(QProgressDialog* dialog)
{
    StageClock clock(timings.matching);
    libsift::KeyPointVector all;
    std::vector<std::string> names;
    for (size_t i = 0; i < keyPoints.size(); ++i)
    {
        const std::string name = i < frameNames.size() ? frameNames[i] : std::string();
        for (const libsift::KeyPointPtr& kp : keyPoints[i])
        {
            // Once the lists are joined, this index is what still ties a keypoint to its camera.
            kp->imageIndex = static_cast<int32_t>(i);
            all.push_back(kp);
            names.push_back(name);
        }
    }
    // The control points stay empty, which optimize() then reports as a failure.
    if (all.empty())
        return 0;
    matchKeyPoints(names, static_cast<int>(keyPoints.size()), all, frames, 40, 80, dialog, controlPoints,
                   matchSeed, parallel);
    return 0;
}

// Returns -1 without control points and 0 otherwise. A 0 says only that the optimiser ran; whether
// the solution is usable is decided in calculate() from the groups, the mean error and the lens.
int videoParamCalculation::optimize(QProgressDialog* dialog)
{
    if (controlPoints.empty())
        return -1;
    StageClock clock(timings.optimisation);

    std::vector<PanoRect> rects;
    for (const QRect& r : cropRects)
        rects.push_back(PanoRect{r.x(), r.y(), r.width(), r.height()});
    std::vector<std::string> names = frameNames;
    // Each image needs a crop, so names beyond the number of crops are dropped.
    names.resize(std::min(names.size(), rects.size()));

    optimizer->loadImages(names, rects, defaultFov, static_cast<uint32_t>(imageType), controlPoints);
    optimizer->buildLinkedImageNames();
    setProgress(dialog, 88);
    optimizer->optimize();

    const CPointVector& optimised = optimizer->panorama.getControlPoints();
    // Errors are carried back by position, which relies on the optimiser keeping the points in the
    // order they were loaded.
    for (size_t i = 0; i < optimised.size() && i < controlPoints.size(); ++i)
        controlPoints[i].error = optimised[i].error;

    setProgress(dialog, 95);
    meanError = optimizer->meanError;

    params.clear();
    const unsigned count = optimizer->panorama.getImageCount();
    if (count > 0)
    {
        // The lens values are taken from the first image for every camera; only the pose and the
        // crop come from each camera's own image.
        const SrcPanoImg lens = optimizer->panorama.getImage(0);
        for (unsigned i = 0; i < count; ++i)
        {
            const SrcPanoImg image = optimizer->panorama.getImage(i);
            PhotoParam p;
            setLensAndPose(p, lens, image);
            p.cropX = image.cropX;
            p.cropY = image.cropY;
            p.cropWidth = image.cropWidth;
            p.cropHeight = image.cropHeight;
            params.push_back(p);
        }
    }
    // Comes last because the loop above still reads the images, and leaves the optimiser without
    // them for the next attempt's loadImages().
    optimizer->removeImages(names);
    return 0;
}

// Expects one entry in params per video, with crops and image type filled in, and writes lens and
// pose back into them. When it returns anything but kVideoParamsComputed, params and controlPoints
// are as the caller passed them.
int computeVideoParameters(const QStringList& videos, const QMap<QString, qint64>& frameNumbers,
                           const QString& paramPath, CPointVector& controlPoints, QProgressDialog* dialog,
                           std::vector<PhotoParam>& params, std::optional<unsigned> matchSeed)
{
    if (videos.isEmpty())
    {
        std::cout << "[Error]: image video size is 0................" << std::flush;
        setProgress(dialog, 100);
        return kVideoParamsNotFound;
    }
    if (params.size() < static_cast<size_t>(videos.size()))
    {
        std::cout << "[Error]: " << params.size() << " camera parameters for " << videos.size()
                  << " videos................" << std::endl;
        setProgress(dialog, 100);
        return kVideoParamsNotFound;
    }

    std::vector<std::string> paths;
    QVector<QRect> rects;
    for (int i = 0; i < videos.size(); ++i)
    {
        // The frame numbers are later looked up by turning this string back into a QString, so
        // both conversions must match or each camera would fall back to frame number 0.
        paths.push_back(videos[i].toStdString());
        rects.push_back(QRect(params[i].cropX, params[i].cropY, params[i].cropWidth, params[i].cropHeight));
    }

    // The image type of the first camera is used for the whole rig.
    videoParamCalculation calculation(frameNumbers, params[0].imageType, rects, paths, paramPath);
    if (matchSeed)
        calculation.setMatchSeed(*matchSeed);
    // The return value is not needed: the queries below tell a cancelled run, unreadable videos
    // and a failed solution apart. Cancellation is asked first, so it wins over a result already
    // found.
    calculation.calculate(dialog);
    if (calculation.wasCancelled())
        return kVideoParamsCancelled;
    if (!calculation.hasResult())
        return calculation.hadReadError() ? kVideoParamsUnreadable : kVideoParamsNotFound;

    controlPoints = calculation.getControlPoints();
    const std::vector<PhotoParam> result = calculation.getPhotoParams();
    // Only lens and pose are taken over; the image type and the crop stay as the caller set them.
    for (size_t i = 0; i < result.size() && i < params.size(); ++i)
    {
        PhotoParam& p = params[i];
        const PhotoParam& r = result[i];
        p.hfov = r.hfov;
        p.vfov = r.vfov;
        p.alpha = r.alpha;
        p.beta = r.beta;
        p.gamma = r.gamma;
        p.shiftX = r.shiftX;
        p.shiftY = r.shiftY;
        p.shearX = r.shearX;
        p.shearY = r.shearY;
        p.yaw = r.yaw;
        p.pitch = r.pitch;
        p.roll = r.roll;
        std::cout << p.yaw << "  " << p.pitch << std::endl;
    }
    return kVideoParamsComputed;
}
