/*
 * Keeps the pixels, size, orientation and lens geometry of photos and panoramas consistent with
 * each other. A photo's pixels live in the shared ImageCache under its file path, so loading,
 * reading and turning go through the cache, while a panorama holds its picture itself. Loading a
 * photo sets its size, stores the pixels and then resets EXIF data and rotation. A quarter turn
 * takes three calls: turnImage() for pixels and centre, addRotation() for the recorded angle and
 * swapAxes() for the paired measures.
 */
#include "Image.h"

#include "ImageCache.h"

#include <QFileInfo>
#include <QTransform>

#include <exiv2/exiv2.hpp>

#include <exception>
#include <utility>

namespace
{

// The EXIF data of a file; empty when Exiv2 cannot read it. Exiv2 0.27 hands images out as
// std::auto_ptr, which C++17 deprecates.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
Exiv2::ExifData readExifData(const QString& path)
{
    try
    {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.toStdString());
        if (!image.get())
            return Exiv2::ExifData();
        image->readMetadata();
        // Returned by value, because the image owning the data is destroyed on return.
        return image->exifData();
    }
    catch (const std::exception&)
    {
        return Exiv2::ExifData();
    }
}
#pragma GCC diagnostic pop

} // namespace

// Gives the clockwise turn in degrees that sets the picture upright. Mirrored orientations (2, 4,
// 5, 7) and unknown values give 0, like the upright 1.
int rotationOfExifOrientation(int orientation)
{
    switch (orientation)
    {
    case 3:
        return 180;
    case 6:
        return 90;
    case 8:
        return 270;
    default:
        return 0;
    }
}

int panoTypeOfSize(qint64 width, qint64 height)
{
    // Without this test 0 x 0 would satisfy width == 2 * height. The ratios below are exact: 4000
    // x 2000 gives 1, 6000 x 1000 and 1000 x 6000 give 2, and 4001 x 2000 gives 0. The 64-bit type
    // keeps the products from overflowing for int sizes.
    if (width <= 0 || height <= 0)
        return 0;
    if (width == 2 * height)
        return 1;
    if (width == 6 * height || height == 6 * width)
        return 2;
    return 0;
}

ImageBase::~ImageBase()
{
    if (ImageCache* cache = ImageCache::existingInstance())
        cache->remove(filePath);
}

void ImageBase::applyExifOrientation(int orientation)
{
    // Without EXIF data the orientation is ignored and the angle already recorded is applied.
    if (!exif.empty())
        rotationAngle = rotationOfExifOrientation(orientation);
    rotate(rotationAngle);
}

void ImageBase::setSize(int width, int height)
{
    pictureWidth = width;
    pictureHeight = height;
}

void ImageBase::setExifData(const Exiv2::ExifData& data)
{
    exif = data;
    // New data starts from an unturned state; otherwise addRotation() would add to the turn of the
    // previous picture.
    exifOrientationValue = 1;
    rotationAngle = 0;
}

// A file that exists but does not decode fails too: it has no pixels to serve.
bool OriginalImage::load()
{
    if (!QFileInfo::exists(filePath))
        return false;
    const QImage decoded(filePath);
    if (decoded.isNull())
        return false;
    pictureWidth = decoded.width();
    pictureHeight = decoded.height();
    return storeImage(decoded);
}

// Only the last suffix counts: "IMG.2020.jpg" is a JPEG with EXIF data like "holiday.JPG".
bool OriginalImage::storeImage(const QImage& picture)
{
    // The cache comes first, so a refused picture leaves the old EXIF data and rotation untouched.
    if (!ImageCache::instance()->addImage(filePath, picture, true))
        return false;
    const QString suffix = QFileInfo(filePath).suffix().toLower();
    if (!filePath.isEmpty() && (suffix == "jpg" || suffix == "jpeg"))
        setExifData(readExifData(filePath));
    else
        setExifData(Exiv2::ExifData());
    return true;
}

QImage* OriginalImage::image()
{
    return ImageCache::instance()->image(filePath);
}

QImage* OriginalImage::replaceImage(const QImage& picture)
{
    return ImageCache::instance()->replaceImage(filePath, picture);
}

// The recorded angle comes from the photo's EXIF orientation while the pixels turn by the
// argument, so the two may differ.
void OriginalImage::rotate(int angle)
{
    if (!exif.empty())
        rotationAngle = rotationOfExifOrientation(exifOrientation());
    turnImage(angle);
}

// Angles other than quarter turns change nothing.
bool OriginalImage::turnImage(int angle)
{
    if (angle == 0)
        return true;
    if (angle != 90 && angle != 180 && angle != 270)
        return false;
    const QImage* current = image();
    if (!current)
        return false;
    // The turned copy is complete before it replaces the cached picture. Size and centre change
    // after that succeeds, so a failure leaves them matching the old pixels.
    const QImage turned = current->transformed(QTransform().rotate(angle), Qt::SmoothTransformation);
    if (!replaceImage(turned))
        return false;
    pictureWidth = turned.width();
    pictureHeight = turned.height();
    if (lens == 2 || lens == 3)
    {
        // Both old coordinates are saved, since the first assignment overwrites one; pictureWidth
        // and pictureHeight are already the new ones. For a 4000 x 3000 picture with centre (1000,
        // 500), 90 degrees gives (2500, 1000), 270 gives (500, 3000) and 180 gives (3000, 2500).
        const double x = circle.centreX;
        const double y = circle.centreY;
        if (angle == 90)
        {
            circle.centreX = pictureWidth - y;
            circle.centreY = x;
        }
        else if (angle == 270)
        {
            circle.centreX = y;
            circle.centreY = pictureHeight - x;
        }
        else
        {
            circle.centreX = pictureWidth - x;
            circle.centreY = pictureHeight - y;
        }
    }
    return true;
}

// Changes the record and no pixels. Quarter turns wrap at 360, so 270 plus 90 returns to 0.
void OriginalImage::addRotation(int angle)
{
    if (rotationAngle == 0)
        rotationAngle = angle;
    else if (angle == 90 || angle == 270)
        rotationAngle = (rotationAngle + angle) % 360;
}

// Call once per quarter turn and not for a half turn. The centre is left out because turnImage()
// has already moved it.
void OriginalImage::swapAxes()
{
    std::swap(horizontalFov, verticalFov);
    std::swap(circle.imageWidth, circle.imageHeight);
    std::swap(circle.boxWidth, circle.boxHeight);
}

QPoint OriginalImage::centre() const
{
    // Fractions are cut off, so passing the result to setCentre() can shift a centre left
    // fractional by less than a pixel.
    return QPoint(static_cast<int>(circle.centreX), static_cast<int>(circle.centreY));
}

void OriginalImage::setCentre(int x, int y)
{
    circle.centreX = x;
    circle.centreY = y;
}

void OriginalImage::setKeyPoints(libsift::KeyPointVector keyPoints)
{
    points = std::move(keyPoints);
}

PanoImage::PanoImage(const QString& path, bool opened) : opened(opened), picture(path)
{
    filePath = path;
    takeSize();
}

// A deep copy: the given picture may lie over memory its owner releases.
PanoImage::PanoImage(const QImage& picture, bool opened) : opened(opened), picture(picture.copy())
{
    takeSize();
}

void PanoImage::takeSize()
{
    pictureWidth = picture.width();
    pictureHeight = picture.height();
    type = panoTypeOfSize(pictureWidth, pictureHeight);
}

QImage* PanoImage::image()
{
    // A picture that could not be read at construction is tried again here once its file exists.
    // The returned pointer refers to the member, so it must not outlive this object.
    if (picture.isNull() && !filePath.isEmpty() && QFileInfo::exists(filePath))
        picture = QImage(filePath);
    return picture.isNull() ? nullptr : &picture;
}

bool PanoImage::setImage(const QImage& newPicture, bool isOpened)
{
    picture = newPicture.copy();
    opened = isOpened;
    pictureWidth = picture.width();
    pictureHeight = picture.height();
    // A size that fits no known ratio keeps the previous type, unlike takeSize(), which sets it to
    // 0.
    if (const int newType = panoTypeOfSize(pictureWidth, pictureHeight))
        type = newType;
    return true;
}
