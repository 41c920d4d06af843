#include "Image.h"
#include "ImageCache.h"

#include "PhotoFixtures.h"

#include <QDir>
#include <QFile>

namespace
{

using ImageTest = CacheFolderTest;

TEST_F(ImageTest, ExifDataOfJpegsOnly)
{
    struct Case
    {
        const char* name;
        bool withExif;
        bool exifExpected;
    };
    // Only the last suffix counts, in any letter case.
    const Case cases[] = {{"holiday.JPG", true, true},
                          {"IMG.2020.jpg", true, true},
                          {"shot.jpeg", true, true},
                          {"plain.jpg", false, false},
                          {"scan.png", false, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString file = path(c.name);
        writePhoto(file, 120, 80);
        if (c.withExif)
            writeCanonExif(file);

        OriginalImage image;
        image.setPath(file);
        ASSERT_TRUE(image.load());
        EXPECT_EQ(image.width(), 120);
        EXPECT_EQ(image.height(), 80);
        EXPECT_EQ(image.exifData().empty(), !c.exifExpected);
        if (c.exifExpected)
        {
            EXPECT_EQ(exifValue(image.exifData(), "Exif.Image.Make"), "Canon");
            EXPECT_EQ(exifValue(image.exifData(), "Exif.Image.Model"), "Canon EOS 5D");
            EXPECT_EQ(exifValue(image.exifData(), "Exif.Photo.FocalLength"), "24/1");
        }
        ASSERT_NE(image.image(), nullptr);
        EXPECT_TRUE(samePixels(*image.image(), decoded(file)));
        EXPECT_EQ(image.exifOrientation(), 1);
        EXPECT_EQ(image.rotation(), 0);
    }
}

TEST_F(ImageTest, PhotosThatCannotBeLoaded)
{
    OriginalImage missing;
    missing.setPath(path("missing.jpg"));
    EXPECT_FALSE(missing.load());
    EXPECT_EQ(missing.width(), 0);
    EXPECT_EQ(missing.height(), 0);
    EXPECT_EQ(missing.image(), nullptr);

    // A JPEG cut short before its pixels: there is nothing to serve, and Exiv2 is not reached.
    const QString broken = path("broken.jpg");
    writePhoto(broken, 64, 48);
    ASSERT_TRUE(QFile::resize(broken, 20));
    OriginalImage truncated;
    truncated.setPath(broken);
    EXPECT_FALSE(truncated.load());
    EXPECT_EQ(truncated.width(), 0);
    EXPECT_FALSE(ImageCache::instance()->contains(broken));

    // A JPEG whose EXIF block is damaged keeps its pixels and gets empty EXIF data.
    const QString badExif = path("badexif.jpg");
    cv::Mat pixels = renderPhoto(64, 48);
    std::vector<uchar> bytes;
    cv::imencode(".jpg", pixels, bytes);
    // SOI, then an APP1 "Exif" segment whose TIFF header is garbage.
    const unsigned char app1[] = {0xFF, 0xE1, 0x00, 0x10, 'E',  'x',  'i',  'f',  0,
                                  0,    'Z',  'Z',  0x2A, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    bytes.insert(bytes.begin() + 2, std::begin(app1), std::end(app1));
    QFile out(badExif);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    out.close();
    OriginalImage damaged;
    damaged.setPath(badExif);
    ASSERT_TRUE(damaged.load());
    EXPECT_TRUE(damaged.exifData().empty());
    EXPECT_EQ(damaged.width(), 64);
}

TEST_F(ImageTest, AddRotation)
{
    struct Case
    {
        int start;
        int added;
        int expected;
    };
    const Case cases[] = {{90, 90, 180}, {270, 90, 0}, {90, 180, 90}, {180, 270, 90}, {0, 270, 270}};
    for (const Case& c : cases)
    {
        OriginalImage image;
        image.addRotation(c.start);
        image.addRotation(c.added);
        EXPECT_EQ(image.rotation(), c.expected) << c.start << " + " << c.added;
    }
}

// A turn moves the pixels and, for drum and circular fisheyes, the lens circle with them.
TEST_F(ImageTest, QuarterTurnsOfAFisheye)
{
    QImage picture(4000, 3000, QImage::Format_RGB888);
    picture.fill(qRgb(40, 40, 40));
    // A marker pixel (x 100, y 200) to follow.
    picture.setPixel(100, 200, qRgb(255, 0, 0));
    const QString file = path("fisheye.png");
    ASSERT_TRUE(picture.save(file));

    OriginalImage image;
    image.setPath(file);
    ASSERT_TRUE(image.load());
    image.setLensType(3);
    LensCircleRecord circle;
    circle.imageWidth = 4000;
    circle.imageHeight = 3000;
    circle.boxWidth = 2800;
    circle.boxHeight = 2700;
    circle.centreX = 2100;
    circle.centreY = 1400;
    circle.radius = 1350;
    image.setLensCircle(circle);
    image.setHfov(180);
    image.setVfov(135);

    ASSERT_TRUE(image.turnImage(90));
    image.addRotation(90);
    image.swapAxes();
    EXPECT_EQ(image.width(), 3000);
    EXPECT_EQ(image.height(), 4000);
    EXPECT_EQ(image.centre(), QPoint(1600, 2100));
    EXPECT_EQ(image.radius(), 1350);
    EXPECT_EQ(image.hfov(), 135);
    EXPECT_EQ(image.vfov(), 180);
    EXPECT_EQ(image.lensCircle().imageWidth, 3000);
    EXPECT_EQ(image.lensCircle().imageHeight, 4000);
    EXPECT_EQ(image.lensCircle().boxWidth, 2700);
    EXPECT_EQ(image.lensCircle().boxHeight, 2800);
    EXPECT_EQ(image.rotation(), 90);
    // Clockwise as displayed: column x, row y goes to column (old height - 1 - y), row x.
    const QImage* turned = image.image();
    ASSERT_NE(turned, nullptr);
    EXPECT_EQ(turned->size(), QSize(3000, 4000));
    EXPECT_EQ(turned->pixel(3000 - 1 - 200, 100), qRgb(255, 0, 0));

    ASSERT_TRUE(image.turnImage(180));
    EXPECT_EQ(image.centre(), QPoint(1400, 1900));
    ASSERT_TRUE(image.turnImage(270));
    EXPECT_EQ(image.centre(), QPoint(1900, 1600));
    EXPECT_EQ(image.width(), 4000);

    // Other angles change nothing.
    EXPECT_FALSE(image.turnImage(45));
    EXPECT_EQ(image.width(), 4000);
    EXPECT_EQ(image.image()->size(), QSize(4000, 3000));

    // A normal lens keeps its centre.
    image.setLensType(0);
    ASSERT_TRUE(image.turnImage(90));
    EXPECT_EQ(image.centre(), QPoint(1900, 1600));
}

TEST_F(ImageTest, ExifOrientation)
{
    const QString tagged = path("tagged.jpg");
    writePhoto(tagged, 60, 40);
    writeCanonExif(tagged);
    const QString untagged = path("untagged.png");
    writePhoto(untagged, 60, 40);

    // With EXIF data the turn follows the orientation and the rotation is reset from the stored
    // orientation (upright) on the way.
    OriginalImage withExif;
    withExif.setPath(tagged);
    ASSERT_TRUE(withExif.load());
    withExif.applyExifOrientation(6);
    EXPECT_EQ(withExif.width(), 40);
    EXPECT_EQ(withExif.rotation(), 0);

    // Without, the picture turns by the rotation it has, which stays.
    OriginalImage withoutExif;
    withoutExif.setPath(untagged);
    ASSERT_TRUE(withoutExif.load());
    withoutExif.addRotation(270);
    withoutExif.applyExifOrientation(6);
    EXPECT_EQ(withoutExif.width(), 40);
    EXPECT_EQ(withoutExif.rotation(), 270);

    EXPECT_EQ(rotationOfExifOrientation(3), 180);
    EXPECT_EQ(rotationOfExifOrientation(8), 270);
    EXPECT_EQ(rotationOfExifOrientation(2), 0);
}

TEST_F(ImageTest, PanoramaTypes)
{
    struct Case
    {
        int width;
        int height;
        int type;
    };
    const Case cases[] = {{4096, 2048, 1}, {6144, 1024, 2}, {1024, 6144, 2}, {4000, 2500, 0}};
    for (const Case& c : cases)
    {
        QImage picture(c.width, c.height, QImage::Format_RGB888);
        picture.fill(Qt::gray);
        PanoImage pano(picture, false);
        EXPECT_EQ(pano.panoType(), c.type) << c.width << " x " << c.height;
        EXPECT_EQ(pano.width(), c.width);
        EXPECT_FALSE(pano.isOpened());
    }
    EXPECT_EQ(panoTypeOfSize(0, 0), 0);

    // setImage changes the type only for the known proportions.
    QImage cube(600, 100, QImage::Format_RGB888);
    cube.fill(Qt::gray);
    PanoImage pano(cube, false);
    QImage odd(500, 100, QImage::Format_RGB888);
    odd.fill(Qt::gray);
    EXPECT_TRUE(pano.setImage(odd, true));
    EXPECT_EQ(pano.panoType(), 2);
    EXPECT_EQ(pano.width(), 500);
    EXPECT_TRUE(pano.isOpened());

    // Opened from a file; a file that cannot be read gives no picture.
    const QString file = path("sphere.png");
    QImage sphere(200, 100, QImage::Format_RGB888);
    sphere.fill(Qt::blue);
    ASSERT_TRUE(sphere.save(file));
    PanoImage opened(file, true);
    EXPECT_EQ(opened.panoType(), 1);
    ASSERT_NE(opened.image(), nullptr);
    EXPECT_TRUE(samePixels(*opened.image(), sphere));
    PanoImage unreadable(path("none.jpg"), true);
    EXPECT_EQ(unreadable.image(), nullptr);
    EXPECT_EQ(unreadable.panoType(), 0);
}

TEST_F(ImageTest, DestroyingAnImageRemovesItsCacheEntry)
{
    const QString file = path("photo.png");
    writePhoto(file, 48, 32);
    ImageCache& cache = *ImageCache::instance();

    auto image = std::make_unique<OriginalImage>();
    image->setPath(file);
    ASSERT_TRUE(image->load());
    ASSERT_TRUE(cache.contains(file));
    image.reset();
    EXPECT_FALSE(cache.contains(file));

    // Also a panorama that shares the photo's path.
    ASSERT_NE(cache.image(file), nullptr);
    {
        PanoImage pano(file, true);
    }
    EXPECT_FALSE(cache.contains(file));

    // After the cache is gone, destroying an image makes no new one.
    ImageCache::destroyInstance();
    {
        OriginalImage late;
        late.setPath(file);
    }
    EXPECT_EQ(ImageCache::existingInstance(), nullptr);
}

} // namespace
