#pragma once

// Photos the photo stitcher's tests write: views of the synthetic scene, flat colours with
// markers, and EXIF tags written through Exiv2.

#include "ImageCache.h"
#include "SyntheticRig.h"
#include "TestEnvironment.h"

#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>

#include <exiv2/exiv2.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// A view of the synthetic scene through a normal lens; `yaw` picks which part.
inline cv::Mat renderPhoto(int width, int height, double yaw = 0)
{
    return synth::renderCamera(synth::cameraParam(0, 80, yaw, 0, 0), width, height, 0.0, 1);
}

// Writes a rendered view of the scene; the format follows the suffix.
inline QString writePhoto(const QString& path, int width, int height, double yaw = 0)
{
    EXPECT_TRUE(cv::imwrite(path.toStdString(), renderPhoto(width, height, yaw))) << path.toStdString();
    return path;
}

// Camera make, model and focal length as a camera writes them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
inline void writeCanonExif(const QString& path)
{
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.toStdString());
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "Canon";
    exif["Exif.Image.Model"] = "Canon EOS 5D";
    exif["Exif.Photo.FocalLength"] = Exiv2::Rational(24, 1);
    image->setExifData(exif);
    image->writeMetadata();
}
#pragma GCC diagnostic pop

inline std::string exifValue(const Exiv2::ExifData& exif, const char* key)
{
    auto found = exif.findKey(Exiv2::ExifKey(key));
    return found == exif.end() ? std::string() : found->toString();
}

// Whether two pictures hold the same RGB888 pixels (row padding aside).
inline bool samePixels(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    if (x.size() != y.size() || x.isNull())
        return false;
    for (int row = 0; row < x.height(); ++row)
        if (std::memcmp(x.constScanLine(row), y.constScanLine(row), static_cast<size_t>(x.width()) * 3) != 0)
            return false;
    return true;
}

// The pixels a photo file decodes to.
inline QImage decoded(const QString& path)
{
    return QImage(path).convertToFormat(QImage::Format_RGB888);
}

// A fresh image cache writing into a folder of the test's own, and that folder for photos.
class CacheFolderTest : public ::testing::Test
{
protected:
    // First: the private folders must be in place before Qt picks a temporary folder.
    const testenv::TestEnvironment& environment = testenv::testEnvironment();
    QTemporaryDir dir;
    QString cacheFolder;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ImageCache::destroyInstance();
        cacheFolder = dir.filePath("cache/");
        ASSERT_TRUE(ImageCache::setCacheDir(cacheFolder));
    }
    void TearDown() override { ImageCache::destroyInstance(); }

    QString path(const QString& name) const { return dir.filePath(name); }
};
