#pragma once

// The pictures the photo stitcher holds: `OriginalImage`, one source photo of the project, whose
// pixels live in the image cache, and `PanoImage`, a finished panorama holding its own pixels.
// GUI thread only.

#include "Sift.h"

#include <QImage>
#include <QPoint>
#include <QString>

#include <exiv2/exif.hpp>

#include <cstdint>

// Where a photo's lens circle lies. A radius of 0 means no circle: the whole picture is used.
struct LensCircleRecord
{
    int64_t imageWidth = 0;
    int64_t imageHeight = 0;
    // The box around the circle, clipped to the picture.
    int64_t boxWidth = 0;
    int64_t boxHeight = 0;
    int64_t reserved0 = 0;
    int64_t reserved1 = 0;
    double centreX = 0; // pixels
    double centreY = 0;
    double radius = 0;
};

class ImageBase
{
public:
    ImageBase() = default;
    ImageBase(const ImageBase&) = delete;
    ImageBase& operator=(const ImageBase&) = delete;
    // Removes the cache entry of the path.
    virtual ~ImageBase();

    // The pixels; owned by the object or by the image cache, null when they cannot be had.
    virtual QImage* image() = 0;
    // Sets `rotation` from an EXIF orientation value (3 → 180, 6 → 90, 8 → 270, else 0) when the
    // EXIF data hold a tag, then rotates by `rotation`.
    virtual void applyExifOrientation(int orientation);
    virtual int exifOrientation() const { return exifOrientationValue; }
    // Quarter turn by an angle in degrees; nothing for a panorama.
    virtual void rotate(int angle) {}
    virtual int rotation() const { return rotationAngle; }

    QString path() const { return filePath; }
    qint64 width() const { return pictureWidth; }
    qint64 height() const { return pictureHeight; }
    void setSize(int width, int height);
    double hfov() const { return horizontalFov; }
    double vfov() const { return verticalFov; }
    void setHfov(double degrees) { horizontalFov = degrees; }
    void setVfov(double degrees) { verticalFov = degrees; }
    Exiv2::ExifData exifData() const { return exif; }
    // Resets the orientation to upright and the rotation to 0.
    void setExifData(const Exiv2::ExifData& data);

protected:
    qint64 pictureWidth = 0;
    qint64 pictureHeight = 0;
    QString filePath;
    double horizontalFov = 0;
    double verticalFov = 0;
    Exiv2::ExifData exif;
    int rotationAngle = 0; // degrees: 0, 90, 180 or 270
    int exifOrientationValue = 1;
};

// Maps an EXIF orientation value to a rotation in degrees.
int rotationOfExifOrientation(int orientation);

class OriginalImage : public ImageBase
{
public:
    OriginalImage() = default;

    void setPath(const QString& path) { filePath = path; }
    // Decodes the photo and stores it in the image cache; false, changing nothing, when no file
    // exists at the path.
    bool load();
    // Stores `picture` in the image cache under the path and reads the EXIF data of a JPEG.
    bool storeImage(const QImage& picture);
    // The cached picture: valid only until the next call into the image cache.
    QImage* image() override;
    QImage* replaceImage(const QImage& picture);
    void rotate(int angle) override;
    // Quarter turn of the picture (90 clockwise as displayed, 180, 270); the circle centre of a
    // drum or circular fisheye moves with it. False when the turned picture cannot be stored.
    bool turnImage(int angle);
    // Adds a quarter turn to `rotation`, modulo 360.
    void addRotation(int angle);
    // Exchanges the fields of view and the width and height slots of the lens circle.
    void swapAxes();

    // 0 normal or wide lens, 1 full-frame fisheye, 2 drum fisheye, 3 circular fisheye.
    int lensType() const { return lens; }
    void setLensType(int type) { lens = type; }
    LensCircleRecord lensCircle() const { return circle; }
    void setLensCircle(const LensCircleRecord& record) { circle = record; }
    // The centre truncated to whole pixels.
    QPoint centre() const;
    void setCentre(int x, int y);
    double radius() const { return circle.radius; }
    void setRadius(double radius) { circle.radius = radius; }

    libsift::KeyPointVector keyPoints() const { return points; }
    void setKeyPoints(libsift::KeyPointVector keyPoints);

private:
    int lens = 0;
    LensCircleRecord circle;
    libsift::KeyPointVector points;
};

// A finished panorama.
class PanoImage : public ImageBase
{
public:
    // Decodes the file; a null picture when it cannot be read.
    PanoImage(const QString& path, bool opened);
    PanoImage(const QImage& picture, bool opened);

    // The picture, decoded from the path when none is held; null when there is none.
    QImage* image() override;
    // 1 equirectangular (width twice the height), 2 cube strip (six squares in a row or column),
    // else 0.
    int panoType() const { return type; }
    bool isOpened() const { return opened; }
    // Holds a copy of `picture`; the panorama type changes only for the two known proportions.
    bool setImage(const QImage& picture, bool opened);

private:
    int type = 0;
    bool opened = false;
    QImage picture;

    void takeSize();
};

// Panorama type of a picture size: 1, 2, or 0 for other proportions.
int panoTypeOfSize(qint64 width, qint64 height);
