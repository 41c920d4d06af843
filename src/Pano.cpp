/*
 * Turns a project's photos into a panorama twice as wide as it is high. runSteps drives detection,
 * matching, optimisation and rendering in that order and stops at the first step that fails. The
 * steps share state: stitch fills cropRects and lensCircles, Match fills workPoints, optimize
 * turns them into imageParams, and renderPanorama warps and blends by those. Control points exist
 * in two frames: the document holds them relative to the whole photo, workPoints relative to the
 * photo's crop. The later classes start from given photo parameters and differ in how they deliver
 * the result.
 */
#include "Pano.h"

#include "CustomEvents.h"
#include "Image.h"
#include "PhotoWarp.h"
#include "Sift.h"
#include "WorkingFolders.h"
#include "util.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProgressDialog>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace
{

constexpr int kPreviewWidth = 2048;
// Longest side, in pixels, of the picture handed to the key point detector; larger crops are
// shrunk to it.
constexpr int kDetectionSide = 1024;
constexpr double kPi = 3.141592653589793;

// The model names photos by their paths in UTF-8, as the project document reads them back
// (`TyxData::groupImageIndices`), whatever the locale's encoding.
std::string imageName(const QString& path)
{
    return path.toUtf8().toStdString();
}

void setProgress(QProgressDialog* dialog, int value)
{
    // Callers may pass no dialog, in which case the steps run without reporting progress.
    if (dialog)
        dialog->setValue(value);
}

bool namesImages(const ControlPoint& p, int imageCount)
{
    // Guards the use of a point's photo numbers as indexes into cropRects; both ends have to be
    // valid, since each one is looked up.
    return p.firstImage >= 0 && p.firstImage < imageCount && p.secondImage >= 0 && p.secondImage < imageCount;
}

// The opaque grey picture the detector works on: 0.587 G + 0.299 R + 0.114 B, truncated.
QImage greyPicture(const QImage& picture)
{
    // In this format every pixel is one QRgb, which the casts of the scan lines below rely on.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    QImage grey(rgb.size(), QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
    {
        const QRgb* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        QRgb* out = reinterpret_cast<QRgb*>(grey.scanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
        {
            // The weights add up to 1, so the result stays within a byte; pure green gives
            // 149.685, stored as 149.
            const int v = static_cast<int>(0.587 * qGreen(in[x]) + 0.299 * qRed(in[x]) + 0.114 * qBlue(in[x]));
            out[x] = qRgb(v, v, v);
        }
    }
    return grey;
}

// Cubic convolution weights with a = -0.5 at offsets -1, 0, 1, 2.
void keysWeights(double t, double (&w)[4])
{
    // The four weights add up to 1. At t = 0 they are 0, 1, 0, 0, which returns the pixel itself;
    // at t = 0.5 they are -0.0625, 0.5625, 0.5625, -0.0625.
    const double t2 = t * t;
    const double t3 = t2 * t;
    w[0] = t2 - 0.5 * t3 - 0.5 * t;
    w[1] = 1.5 * t3 - 2.5 * t2 + 1;
    w[2] = 2 * t2 - 1.5 * t3 + 0.5 * t;
    w[3] = 0.5 * t3 - 0.5 * t2;
}

int roundGrey(double v)
{
    // The negative cubic weights can push a sum outside the byte range near sharp edges, so it is
    // clamped: 270.2 becomes 255 and -12.4 becomes 0.
    const int r = static_cast<int>(v + 0.5);
    return std::min(255, std::max(0, r));
}

} // namespace

// Gives the bounding box of the lens circle, cut to the photo. For a centre of (500, 400), radius
// 300 and a 1000 by 600 photo, the columns run from 200 to 800 and the rows from 100 to 599, so
// the crop is 601 by 500 at (200, 100).
CropRect cropOfCircle(const LensCircleRecord& circle, int64_t width, int64_t height)
{
    CropRect whole{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    // Written as a negation so that a NaN radius also yields the whole photo.
    if (!(circle.radius > 0))
        return whole;
    const double r = circle.radius;
    const int64_t left = std::max<int64_t>(0, static_cast<int64_t>(circle.centreX - r));
    const int64_t top = std::max<int64_t>(0, static_cast<int64_t>(circle.centreY - r));
    const int64_t right = std::min<int64_t>(width - 1, static_cast<int64_t>(circle.centreX + r));
    const int64_t bottom = std::min<int64_t>(height - 1, static_cast<int64_t>(circle.centreY + r));
    if (right < left || bottom < top)
        return whole; // a circle off the photo: nothing to crop to
    // right and bottom are the last pixels inside the crop, hence the + 1 in both sizes.
    return CropRect{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left + 1),
                    static_cast<int32_t>(bottom - top + 1)};
}

// Maps a point of the unwarped picture to its place in the fisheye picture, both measured from the
// centre, with f in pixels per radian. The point becomes a direction (X, Y, Z), and its angle
// theta from the X axis times f is the distance from the centre. On the horizontal axis nothing
// moves near the centre: x = 0.5f, y = 0 gives theta = 0.5 and returns (0.5f, 0).
QPointF equirectToFisheyePoint(float x, float y, float f)
{
    float v = static_cast<float>(kPi / 2 - y / f);
    float u = x / f;
    // An angle past a pole is folded back and the longitude turned by half a circle, which names
    // the same direction: v = -0.2 becomes 0.2 with u + pi.
    if (v < 0)
    {
        v = -v;
        u = static_cast<float>(u + kPi);
    }
    if (v > kPi)
    {
        v = static_cast<float>(kPi - (v - kPi));
        u = static_cast<float>(u + kPi);
    }
    const float a = std::sin(v);
    const float Y = std::sin(u) * a;
    const float Z = std::cos(v);
    const float X = std::cos(u) * a;
    const float rho = std::sqrt(Z * Z + Y * Y);
    // Straight along the X axis there is no sideways direction, and the division below would
    // produce NaN.
    if (!(rho > 0))
        return QPointF(0, 0);
    const float theta = std::atan2(rho, X);
    return QPointF(Y * theta * f / rho, Z * theta * f / rho);
}

// Blends a 4 by 4 neighbourhood, first along each row and then down the four results. Only the red
// channel is read, so the picture has to be grey already, in a format with one QRgb per pixel. For
// x = 10.25 it takes columns 9 to 12 with weights for t = 0.25.
int sampleBicubicGrey(const QImage& picture, float x, float y)
{
    const int w = picture.width();
    const int h = picture.height();
    const int ix = std::min(w - 1, std::max(0, static_cast<int>(x)));
    const int iy = std::min(h - 1, std::max(0, static_cast<int>(y)));
    double wx[4];
    double wy[4];
    keysWeights(x - ix, wx);
    keysWeights(y - iy, wy);
    double rows[4];
    for (int r = 0; r < 4; ++r)
    {
        // Neighbours beyond the border repeat the edge pixel, so positions on the rim need no
        // special case.
        const int row = std::min(h - 1, std::max(0, static_cast<int>(y) - 1 + r));
        const QRgb* line = reinterpret_cast<const QRgb*>(picture.constScanLine(row));
        double sum = 0;
        for (int k = 0; k < 4; ++k)
        {
            const int col = std::min(w - 1, std::max(0, static_cast<int>(x) - 1 + k));
            sum += qRed(line[col]) * wx[k];
        }
        // Each row is rounded to a whole grey value before the vertical pass, so the result can
        // differ slightly from one computed in floating point throughout.
        rows[r] = roundGrey(sum);
    }
    double sum = 0;
    for (int r = 0; r < 4; ++r)
        sum += rows[r] * wy[r];
    return roundGrey(sum);
}

void unwarpFisheyeForDetection(QImage& picture, double fov)
{
    // Without a picture or a positive angle of view there is no scale to compute, and the picture
    // is left as it was.
    if (picture.isNull() || !(fov > 0))
        return;
    // The pixels are read from this copy while picture is replaced by a new image of the same
    // size.
    const QImage source = picture.convertToFormat(QImage::Format_RGB32);
    picture = QImage(source.size(), QImage::Format_RGB32);
    const int w = source.width();
    const int h = source.height();
    // fov is in degrees and f in pixels per radian: 1000 pixels across 180 degrees give about
    // 318.3.
    const float f = static_cast<float>(w / (fov * 2 * kPi / 360));
    const float cx = w * 0.5f;
    const float cy = h * 0.5f;
    for (int i = 0; i < w; ++i)
    {
        for (int j = 0; j < h; ++j)
        {
            // Works backwards from each output pixel to its source, so the result has no holes.
            // Sources outside the photo are clamped to its border below.
            const QPointF p = equirectToFisheyePoint(i - cx, j - cy, f);
            const float sx = std::min(static_cast<float>(w - 1), std::max(0.0f, static_cast<float>(p.x()) + cx));
            const float sy = std::min(static_cast<float>(h - 1), std::max(0.0f, static_cast<float>(p.y()) + cy));
            const int v = sampleBicubicGrey(source, sx, sy);
            reinterpret_cast<QRgb*>(picture.scanLine(j))[i] = qRgb(v, v, v);
        }
    }
}

// ---- Pano ----

Pano::Pano() = default;

Pano::~Pano() = default;

// The base class ignores the parameters and reports success.
bool Pano::setParams(const std::vector<PhotoParam>&)
{
    return true;
}

bool Pano::prepare()
{
    return true;
}

int Pano::stitch(QProgressDialog* dialog)
{
    progressDialog = dialog;
    if (!document)
        return -1;
    for (const QString& path : document->imagePaths())
    {
        const OriginalImage* image = document->image(path);
        const LensCircleRecord circle = image->lensCircle();
        // A record without the photo's size (no lens detection yet) describes the whole photo.
        const int64_t width = circle.imageWidth > 0 ? circle.imageWidth : image->width();
        const int64_t height = circle.imageHeight > 0 ? circle.imageHeight : image->height();
        // Both lists are appended to, so an entry's position equals the photo's number only if
        // they were empty when stitch began.
        lensCircles.push_back(circle);
        cropRects.push_back(cropOfCircle(circle, width, height));
    }
    // With unchanged photos the working points come from the document and are moved into the
    // crop's frame here: x = 500 with a crop starting at 200 becomes 300. With changed photos,
    // Match produces the points instead.
    if (!document->imagesChanged)
    {
        const int count = static_cast<int>(cropRects.size());
        for (ControlPoint& p : workPoints)
        {
            if (!namesImages(p, count))
                continue;
            p.x1 -= cropRects[p.firstImage].x;
            p.y1 -= cropRects[p.firstImage].y;
            p.x2 -= cropRects[p.secondImage].x;
            p.y2 -= cropRects[p.secondImage].y;
        }
    }
    return runSteps(dialog);
}

int Pano::runSteps(QProgressDialog* dialog)
{
    const QStringList paths = document->imagePaths();
    const int n = paths.size();
    // Detection fills the first 20 units of progress. Eight photos give 2.5 each, passed on as 2;
    // the test avoids dividing by zero when there are no photos.
    const float step = n > 0 ? 20.0f / n : 0.0f;
    detectInfos.resize(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
    {
        if (detect(document->image(paths[k]), dialog, static_cast<int>(step), k) != 0)
            return -1;
    }
    // The || keeps optimize from running when Match has failed.
    if (Match(dialog) != 0 || optimize(dialog) != 0)
        return -1;
    return render(dialog) != 0 ? -1 : 0;
}

// ---- PreViewPano ----

BlendParam PreViewPano::blendParam = {BlendParam::SeamSplit, BlendParam::BlendMultiband, 125, 16, 2, 8, 8, 1, 0.75};

PreViewPano::PreViewPano(std::shared_ptr<TyxData> doc, QObject* receiver_) : receiver(receiver_)
{
    document = std::move(doc);
    if (document && !document->imagesChanged)
    {
        // The alignment keeps only points between photos it has; the errors are written back by
        // position, so the working list holds exactly what the model will hold.
        const int count = document->imagePaths().size();
        for (const ControlPoint& p : document->getControlPoints())
            if (namesImages(p, count))
                workPoints.push_back(p);
    }
    // The model gets a working folder, created here if it doesn't exist. mkdir makes only the last
    // level, so the parent has to exist.
    const QString folder = lumivaste::panoFolder();
    QDir dir;
    if (!dir.exists(folder))
        dir.mkdir(folder);
    model.workFolder = QFile::encodeName(QDir::toNativeSeparators(folder)).toStdString();
}

PreViewPano::~PreViewPano() = default;

bool PreViewPano::isConnected()
{
    // An empty group list also counts as connected.
    return model.getGroups().size() < 2;
}

std::vector<std::set<unsigned>> PreViewPano::getGroups()
{
    return model.getGroups();
}

int PreViewPano::detect(OriginalImage* image, QProgressDialog* dialog, int progressStep, int imageNumber)
{
    // Unchanged photos keep their control points, so detection is skipped and counts as a success.
    if (!document || !document->imagesChanged)
        return 0;
    if (!image || imageNumber < 0 || static_cast<size_t>(imageNumber) >= cropRects.size())
        return -1;
    const QImage* picture = image->image();
    if (!picture || picture->isNull())
        return -1;
    const CropRect& c = cropRects[imageNumber];
    QImage crop = picture->copy(c.x, c.y, c.width, c.height);
    double scale = 1;
    if (crop.width() > kDetectionSide || crop.height() > kDetectionSide)
    {
        // One factor serves both sides, so the proportions are kept. A 3000 by 2000 crop gets 1024
        // / 3000, about 0.341, and becomes 1024 by 682. The 1e-4 below stops a product such as
        // 1023.9999999 from being cut to 1023.
        scale = std::min(static_cast<double>(kDetectionSide) / crop.width(),
                         static_cast<double>(kDetectionSide) / crop.height());
        crop = crop.scaled(static_cast<int>(crop.width() * scale + 1e-4),
                           static_cast<int>(crop.height() * scale + 1e-4), Qt::IgnoreAspectRatio,
                           Qt::SmoothTransformation);
    }
    QImage grey = greyPicture(crop);
    // Records the size and scale of the shrunk picture, which Match later passes to the matcher
    // along with the key points.
    detectInfo = DetectionInfo{image->lensType(), grey.width(), grey.height(), image->hfov(), scale};
    if (detectInfos.size() <= static_cast<size_t>(imageNumber))
        detectInfos.resize(static_cast<size_t>(imageNumber) + 1);
    detectInfos[imageNumber] = detectInfo;
    // Only this lens type is unwarped, so its key points are positions in the unwarped picture.
    if (image->lensType() == 3)
        unwarpFisheyeForDetection(grey, image->hfov());
    image->setKeyPoints(libsift::detectKeyPoints(1, grey, progressStep * imageNumber, 20, dialog));
    return 0;
}

int PreViewPano::Match(QProgressDialog* dialog)
{
    if (!document)
        return -1;
    if (!document->imagesChanged)
        return 0;
    const QStringList paths = document->imagePaths();
    const int n = paths.size();
    libsift::KeyPointVector keyPoints;
    std::vector<std::string> names;
    for (int k = 0; k < n; ++k)
    {
        const OriginalImage* image = document->image(paths[k]);
        const std::string name = imageName(paths[k]);
        for (const libsift::KeyPointPtr& kp : image->keyPoints())
        {
            // Sets the photo number through the pointer, so the photo's own key point is changed.
            // keyPoints and names grow together, which keeps one name at the same position as each
            // key point.
            kp->imageIndex = k;
            keyPoints.push_back(kp);
            names.push_back(name);
        }
    }
    if (!keyPoints.empty())
    {
        std::vector<ControlPoint> outliers;
        detectInfos.resize(static_cast<size_t>(n));
        // Here 0 means failure, the reverse of the steps in this class.
        if (photomatch::matchPhotoKeyPoints(names, n, keyPoints, detectInfos, 20, 40, dialog, outliers, workPoints,
                                            matchSeed) == 0)
            return -1;
    }

    // The offsets are added to a copy: the document gets whole-photo positions, while workPoints
    // stay relative to the crops, as optimize passes them on beside the crop rectangles.
    std::vector<ControlPoint> points = workPoints;
    const int count = static_cast<int>(cropRects.size());
    for (ControlPoint& p : points)
    {
        if (!namesImages(p, count))
            continue;
        p.x1 += cropRects[p.firstImage].x;
        p.y1 += cropRects[p.firstImage].y;
        p.x2 += cropRects[p.secondImage].x;
        p.y2 += cropRects[p.secondImage].y;
        qDebug() << p.x1 << p.y1 << p.x2 << p.y2;
    }
    // Points that didn't come from the matcher survive a new match. They go behind the matched
    // ones, because optimize writes errors back by position, starting from the front.
    for (const ControlPoint& p : document->getControlPoints())
        if (!p.fromMatcher)
            points.push_back(p);
    document->controlPoints = points;
    // Clearing the flag makes the next run reuse these points instead of detecting and matching
    // again.
    document->imagesChanged = false;
    return 0;
}

int PreViewPano::optimize(QProgressDialog* dialog)
{
    if (!document || workPoints.empty())
        return -1;
    const QStringList paths = document->imagePaths();
    const int n = paths.size();
    if (n == 0 || cropRects.size() < static_cast<size_t>(n))
        return -1;
    canvasWidth = kPreviewWidth;

    std::vector<std::string> names;
    for (const QString& path : paths)
    {
        names.push_back(imageName(path));
        model.imageNameMap[names.back()] = document->image(path)->rotation();
    }
    std::vector<PanoRect> rects;
    for (const CropRect& c : cropRects)
        rects.push_back(PanoRect{c.x, c.y, c.width, c.height});
    const OriginalImage* first = document->image(paths[0]);
    // The angle of view and the lens type of the first photo are used for the whole set.
    model.loadImages(names, rects, static_cast<float>(first->hfov()), static_cast<uint32_t>(first->lensType()),
                     workPoints);
    model.optimize();

    // The model holds the working points in order; they are the document's first points between
    // photos of the project.
    std::vector<ControlPoint> points = document->getControlPoints();
    const CPointVector& optimised = model.panorama.getControlPoints();
    size_t j = 0;
    // j advances only on points between existing photos. If the second of three points names a
    // missing photo, the first and third take errors 0 and 1 and the second keeps its own. Points
    // left over once the model's list is used up are not touched.
    for (ControlPoint& p : points)
    {
        if (j == optimised.size())
            break;
        if (namesImages(p, n))
            p.error = optimised[j++].error;
    }
    document->controlPoints = points;
    document->imagesChanged = false;

    setProgress(dialog, 43);
    model.buildLinkedImageNames();
    setProgress(dialog, 45);
    document->linkedImageNames = model.linkedImageNames;

    const unsigned count = model.panorama.getImageCount();
    imageParams.resize(count);
    // The lens settings of image 0 are combined with each image's own pose below. The crops and
    // circles are looked up by the same number, so the model's images must be in the order of the
    // document's paths.
    const SrcPanoImg lens = model.panorama.getImage(0);
    for (unsigned k = 0; k < count; ++k)
    {
        const SrcPanoImg image = model.panorama.getImage(k);
        PhotoParam& p = imageParams[k];
        setLensAndPose(p, lens, image);
        p.cropX = cropRects[k].x;
        p.cropY = cropRects[k].y;
        p.cropWidth = cropRects[k].width;
        p.cropHeight = cropRects[k].height;
        p.circleX = static_cast<int>(lensCircles[k].centreX);
        p.circleY = static_cast<int>(lensCircles[k].centreY);
        p.circleR = static_cast<int>(lensCircles[k].radius);
    }
    // The images are removed only after their parameters have been read out.
    model.removeImages(names);
    return 0;
}

void PreViewPano::setRotation(double yaw, double pitch, double roll)
{
    // Changes the stored parameters only; the picture follows at the next render.
    rotatePhotoParams(imageParams, yaw, pitch, roll);
}

bool PreViewPano::renderPanorama(QProgressDialog* dialog, int width, cv::Mat& panorama)
{
    // A width below 2 would give a height of 0.
    if (!document || width < 2)
        return false;
    const QStringList paths = document->imagePaths();
    const int n = paths.size();
    if (imageParams.size() < static_cast<size_t>(n))
        return false;
    const int height = width / 2;
    // Progress from 45 to 100 is split into two parts per photo, one for warping and one for
    // blending. Five photos give 5.5 per part, so the first reports 50 and 56 and the last ends at
    // 100.
    const float x = static_cast<float>(55.0 / (2.0 * n));
    panorama = cv::Mat::zeros(height, width, CV_8UC3);
    cv::Mat panoramaMask = cv::Mat::zeros(height, width, CV_8UC1);
    cv::Mat tile;
    cv::Mat tileMask;
    for (int i = 0; i < n; ++i)
    {
        OriginalImage* image = document->image(paths[i]);
        const QImage* cached = image ? image->image() : nullptr;
        // A photo without pixels is left out and the others are still blended.
        if (!cached || cached->isNull())
            continue;
        QImage picture = *cached;
        if (picture.format() != QImage::Format_RGB32 && picture.format() != QImage::Format_ARGB32 &&
            picture.format() != QImage::Format_RGB888)
            picture = picture.convertToFormat(QImage::Format_RGB32);
        const cv::Mat source = QImage2cvMat(picture);
        cv::Mat bgr(source.size(), CV_8UC3);
        // Copies channels 0 to 2 in place and drops a fourth one if there is one, so the warp gets
        // three channels whatever the photo's format.
        const int fromTo[] = {0, 0, 1, 1, 2, 2};
        cv::mixChannels(&source, 1, &bgr, 1, fromTo, 3);
        warpImageBicubic(bgr, tile, tileMask, imageParams[i], width, height);
        setProgress(dialog, static_cast<int>(45.0f + static_cast<float>(2 * i + 1) * x));
        // panorama and panoramaMask carry over between passes, so each photo is blended onto the
        // result of the earlier ones, in document order.
        serialBlend(blendParam, tile, tileMask, panorama, panoramaMask);
        setProgress(dialog, static_cast<int>(45.0f + static_cast<float>(2 * i + 2) * x));
    }
    return true;
}

void PreViewPano::deliver(const cv::Mat& panorama)
{
    const QImage picture = cvMat2QImage(panorama);
    // The picture is stored before the event is posted, so the receiver finds it in the document.
    // The event carries only a path, and no file is written here.
    document->resultPano.reset(new PanoImage(picture, false));
    auto* event = new prePanoCompleteEvent;
    event->path = QDir::toNativeSeparators(lumivaste::workingFolder() + "tyx_tmp_pano.jpg");
    event->flag = 0;
    // postEvent takes over the event, so it is deleted here only when there is nobody to send it
    // to.
    if (receiver)
        QCoreApplication::postEvent(receiver, event);
    else
        delete event;
}

int PreViewPano::render(QProgressDialog* dialog)
{
    cv::Mat panorama;
    // On failure nothing is delivered, and the document keeps its earlier result.
    if (!renderPanorama(dialog, canvasWidth, panorama))
        return -1;
    deliver(panorama);
    return 0;
}

// ---- ParamStitchPano ----

ParamStitchPano::ParamStitchPano(std::shared_ptr<TyxData> doc, QObject* receiver_)
    : PreViewPano(std::move(doc), receiver_)
{}

bool ParamStitchPano::setParams(const std::vector<PhotoParam>& params)
{
    // renderPanorama needs at least one entry per photo and fails with fewer.
    imageParams = params;
    return true;
}

bool ParamStitchPano::prepare()
{
    if (!document)
        return true;
    for (const QString& path : document->imagePaths())
        model.imageNameMap[imageName(path)] = document->image(path)->rotation();
    return true;
}

int ParamStitchPano::stitch(QProgressDialog* dialog)
{
    if (!imageParams.empty())
        std::cout << imageParams[0].alpha << std::endl;
    progressDialog = dialog;
    if (!document)
        return -1;
    // Goes straight to the steps, without the base class's gathering of crops or shifting of
    // points.
    return runSteps(dialog);
}

int ParamStitchPano::render(QProgressDialog* dialog)
{
    // 45 is the value from which renderPanorama counts on.
    setProgress(dialog, 45);
    canvasWidth = kPreviewWidth;
    cv::Mat panorama;
    if (!renderPanorama(dialog, kPreviewWidth, panorama))
        return -1;
    deliver(panorama);
    return 0;
}

// ---- SavePano ----

SavePano::SavePano(std::shared_ptr<TyxData> doc, const std::vector<PhotoParam>& params, const QString& path,
                   int type, int width, int height, QObject* receiver_)
    : PreViewPano(std::move(doc), receiver_), savePath(path), saveType(type), saveWidth(width), saveHeight(height)
{
    imageParams = params;
}

int SavePano::render(QProgressDialog* dialog)
{
    setProgress(dialog, 45);
    canvasSize[0] = saveWidth;
    // The height follows from the width, as in renderPanorama: 4000 gives 2000.
    canvasSize[1] = saveWidth / 2;
    cv::Mat panorama;
    if (!renderPanorama(dialog, saveWidth, panorama))
        return -1;
    // imwrite chooses the format by the file extension. It can report failure by returning false
    // or by throwing, for instance on an extension it doesn't know; both end in -1.
    try
    {
        if (!cv::imwrite(savePath.toStdString(), panorama))
            return -1;
    }
    catch (const cv::Exception&)
    {
        return -1;
    }
    return 0;
}
