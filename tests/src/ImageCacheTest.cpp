#include "ImageCache.h"

#include "PhotoFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace
{

class ImageCacheTest : public CacheFolderTest
{
protected:
    ImageCache& cache() { return *ImageCache::instance(); }
};

TEST_F(ImageCacheTest, ServesTheDecodedPixelsAndDecodesOnce)
{
    // 1001 x 3 bytes is not a multiple of 4: the stored rows are padded.
    const QStringList photos = {writePhoto(path("a.jpg"), 160, 120, 0),
                                writePhoto(path("b.png"), 160, 120, 90),
                                writePhoto(path("c.jpg"), 1001, 601, 180)};
    for (const QString& photo : photos)
    {
        SCOPED_TRACE(photo.toStdString());
        const QImage expected = decoded(photo);
        QImage* served = cache().image(photo);
        ASSERT_NE(served, nullptr);
        EXPECT_EQ(served->format(), QImage::Format_RGB888);
        EXPECT_TRUE(samePixels(*served, expected));

        const QFileInfo dataFile(cache().dataFile(photo));
        EXPECT_EQ(QDir(dataFile.absolutePath()), QDir(cacheFolder));
        EXPECT_EQ(dataFile.size(), qint64(served->bytesPerLine()) * served->height());

        // A photo changed on disk is not decoded again: the cache keeps serving its first pixels.
        writePhoto(photo, expected.width(), expected.height(), 45);
        EXPECT_EQ(cache().image(photo), served);
        EXPECT_TRUE(samePixels(*cache().image(photo), expected));
    }
    EXPECT_EQ(QFileInfo(cache().dataFile(photos[2])).size(), 3004 * 601);
}

TEST_F(ImageCacheTest, TrimsInPathOrderAndMapsAgainFromTheDataFile)
{
    const QString a = writePhoto(path("a.png"), 64, 48, 0);
    const QString b = writePhoto(path("b.png"), 64, 48, 90);
    const QString c = writePhoto(path("c.png"), 64, 48, 180);
    const QImage pixelsOfA = decoded(a);
    cache().setBudgetForTesting(2 * 64 * 48 * 3);

    // Touched last-first, so that path order and access order differ.
    ASSERT_NE(cache().image(c), nullptr);
    ASSERT_NE(cache().image(b), nullptr);
    ASSERT_NE(cache().image(a), nullptr);
    EXPECT_EQ(cache().mappedBytes(), 3 * 64 * 48 * 3);

    // The next call brings the mapped pixels back under the budget by dropping `a`, first in
    // path order, although it was touched last.
    ASSERT_NE(cache().image(b), nullptr);
    EXPECT_FALSE(cache().isMapped(a));
    EXPECT_TRUE(cache().isMapped(b));
    EXPECT_TRUE(cache().isMapped(c));
    EXPECT_EQ(cache().mappedBytes(), 2 * 64 * 48 * 3);

    // Mapped again from its data file, not decoded from the photo (which now shows another view).
    writePhoto(a, 64, 48, 270);
    QImage* again = cache().image(a);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(samePixels(*again, pixelsOfA));

    // A data file cut short is not mapped: the photo is decoded again instead.
    cache().image(b); // drops `a`
    ASSERT_FALSE(cache().isMapped(a));
    ASSERT_TRUE(QFile::resize(cache().dataFile(a), 100));
    QImage* redecoded = cache().image(a);
    ASSERT_NE(redecoded, nullptr);
    EXPECT_TRUE(samePixels(*redecoded, decoded(a)));
}

TEST_F(ImageCacheTest, MissingPhotosAndEntriesGiveNull)
{
    const QString photo = writePhoto(path("gone.png"), 32, 24);
    ASSERT_NE(cache().image(photo), nullptr);
    ASSERT_TRUE(QFile::remove(photo));
    EXPECT_EQ(cache().image(photo), nullptr);
    EXPECT_TRUE(QFileInfo::exists(cache().dataFile(photo)));

    EXPECT_EQ(cache().image(path("never.png")), nullptr);
    EXPECT_FALSE(cache().contains(path("never.png")));

    EXPECT_EQ(cache().replaceImage(path("none.png"), QImage(8, 8, QImage::Format_RGB888)), nullptr);
    EXPECT_FALSE(cache().contains(path("none.png")));

    QFile notADir(path("file"));
    ASSERT_TRUE(notADir.open(QIODevice::WriteOnly));
    notADir.close();
    EXPECT_FALSE(ImageCache::setCacheDir(path("file/cache")));
    EXPECT_EQ(ImageCache::cacheDir(), cacheFolder);
}

TEST_F(ImageCacheTest, AddReplaceAndRemove)
{
    const QString photo = writePhoto(path("p.png"), 40, 30);
    QImage first(40, 30, QImage::Format_RGB32);
    first.fill(qRgb(200, 10, 10));
    QImage second(40, 30, QImage::Format_RGB32);
    second.fill(qRgb(10, 200, 10));

    ImageCacheEntry* entry = cache().addImage(photo, first, true);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(cache().addImage(photo, second, true), entry);
    EXPECT_EQ(cache().addImage(path("other.png"), second, false), nullptr);
    EXPECT_TRUE(samePixels(*cache().image(photo), first));

    // A quarter turn stores pixels of another shape in the same data file.
    QImage tall(30, 40, QImage::Format_RGB888);
    tall.fill(qRgb(1, 2, 3));
    QImage* replaced = cache().replaceImage(photo, tall);
    ASSERT_NE(replaced, nullptr);
    EXPECT_TRUE(samePixels(*replaced, tall));
    EXPECT_EQ(entry->width(), 30);
    EXPECT_EQ(entry->bytesPerLine(), 92);

    // Handing the cached picture back (a view of the mapping) stores the same pixels.
    QImage* same = cache().replaceImage(photo, *cache().image(photo));
    ASSERT_NE(same, nullptr);
    EXPECT_TRUE(samePixels(*same, tall));

    // A rewrite that cannot be made keeps the pixels served so far.
    const QString dataFile = cache().dataFile(photo);
    ASSERT_TRUE(QDir(cacheFolder).removeRecursively());
    QFile blocker(QDir::cleanPath(cacheFolder));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(cache().replaceImage(photo, second), nullptr);
    ASSERT_NE(cache().image(photo), nullptr);
    EXPECT_TRUE(samePixels(*cache().image(photo), tall));
    EXPECT_EQ(cache().dataFile(photo), dataFile);

    cache().remove(photo);
    EXPECT_FALSE(cache().contains(photo));
    EXPECT_EQ(cache().mappedBytes(), 0);
}

TEST_F(ImageCacheTest, PhotosOfOneNameInTwoFoldersKeepTheirOwnPixels)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath("one"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("two"));
    const QString first = writePhoto(path("one/pano.jpg"), 96, 64, 0);
    const QString second = writePhoto(path("two/pano.jpg"), 96, 64, 180);
    const QImage firstPixels = decoded(first);
    const QImage secondPixels = decoded(second);
    ASSERT_FALSE(samePixels(firstPixels, secondPixels));

    ASSERT_NE(cache().image(first), nullptr);
    ASSERT_NE(cache().image(second), nullptr);
    EXPECT_NE(cache().dataFile(first), cache().dataFile(second));
    EXPECT_TRUE(QFileInfo(cache().dataFile(first)).fileName().startsWith("pano_jpg_"));

    // Both dropped and mapped again from their data files.
    cache().setBudgetForTesting(0);
    cache().image(first);
    cache().image(first);
    EXPECT_TRUE(samePixels(*cache().image(first), firstPixels));
    EXPECT_TRUE(samePixels(*cache().image(second), secondPixels));
}

TEST_F(ImageCacheTest, ClearAndDestroyDropEveryEntry)
{
    const QString a = writePhoto(path("a.png"), 32, 24);
    const QString b = writePhoto(path("b.png"), 32, 24, 90);
    cache().image(a);
    cache().image(b);
    cache().clear();
    EXPECT_FALSE(cache().contains(a));
    EXPECT_EQ(cache().mappedBytes(), 0);

    cache().image(a);
    ImageCache::destroyInstance();
    EXPECT_EQ(ImageCache::existingInstance(), nullptr);
    EXPECT_FALSE(cache().contains(a));
}

} // namespace
