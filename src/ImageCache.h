#pragma once

// Decoded photos kept out of the heap: each photo's pixels are written once, as RGB888 rows, into
// a data file of their own in the cache folder, and handed out as a QImage laid over a memory
// mapping of that file. Mappings are dropped in path order whenever the mapped pixels exceed the
// budget, and made again on the next request.
//
// Pointer lifetime: a QImage* from the cache belongs to the cache and is valid only until the
// next call into the cache (any call may trim, and trimming unmaps). A caller that keeps pixels
// across a cache call takes a deep copy (QImage::copy) first.
//
// One cache per process, used from the GUI thread only.

#include <QFile>
#include <QImage>
#include <QString>

#include <map>
#include <memory>

// The stored pixels of one photo.
class ImageCacheEntry
{
public:
    // Marks an entry without a usable data file; its next access decodes the photo again.
    static const QString noImageData;

    // Writes the data file of `picture` into `cacheDir` and maps it; a null picture makes an
    // entry without data.
    ImageCacheEntry(const QString& path, const QImage& picture, const QString& cacheDir);
    ~ImageCacheEntry();
    ImageCacheEntry(const ImageCacheEntry&) = delete;
    ImageCacheEntry& operator=(const ImageCacheEntry&) = delete;

    // The stored picture, mapped again from the data file or decoded again from the photo when
    // needed; null when the photo file no longer exists or no picture can be had.
    QImage* picture();
    // Writes `picture` over the entry's data file and returns it mapped; null when the file
    // cannot be written (the previous pixels stay) or mapped.
    QImage* replace(const QImage& picture);
    // Drops the mapping; the data file stays.
    void unmap();
    // Drops the mapping and the entry's claim on its data file.
    void release();

    bool isMapped() const { return mapped != nullptr; }
    // width x height x 3 while mapped, else 0: what the entry counts against the budget.
    qint64 mappedBytes() const;
    const QString& path() const { return photoPath; }
    const QString& dataFile() const { return dataFileName; }
    int width() const { return pictureWidth; }
    int height() const { return pictureHeight; }
    int bytesPerLine() const { return rowBytes; }

private:
    QString photoPath;
    QString dataFileName;
    std::unique_ptr<QImage> mapped;
    int pictureWidth = -1;
    int pictureHeight = -1;
    QString cacheDir;
    int rowBytes = 0;
    QFile file;
    uchar* view = nullptr;

    // The data file's name, or the marker when it cannot be written.
    QString writeDataFile(const QImage& picture);
    bool mapDataFile();
    QString dataFilePath() const;
};

class ImageCache
{
public:
    // Bytes of mapped pixels (width x height x 3) the cache keeps at most between calls.
    static constexpr qint64 defaultBudget = 524288000;

    static ImageCache* instance();
    // The cache if one exists, without making one.
    static ImageCache* existingInstance();
    static void destroyInstance();

    // Folder of the data files of entries made from now on; made when missing. False, keeping the
    // previous folder, when it cannot be made. Without a call the photo stitcher's cache folder
    // is used.
    static bool setCacheDir(const QString& folder);
    static QString cacheDir();

    virtual ~ImageCache();

    // The picture of `path`, decoding the photo on first use; null when it cannot be had.
    QImage* image(const QString& path);
    // The entry of `path`; an existing one is returned unchanged (the picture is not stored).
    // Otherwise a new entry is made from `picture` when `create` is set, else null.
    ImageCacheEntry* addImage(const QString& path, const QImage& picture, bool create);
    // The entry of `path`; made by decoding the photo when `create` is set. Null when there is
    // none and it cannot or may not be made.
    ImageCacheEntry* findOrCreate(const QString& path, bool create);
    // Stores `picture` as the pixels of `path`'s entry and returns the new mapped picture; null
    // when `path` has no entry (none is made) or the picture cannot be stored.
    QImage* replaceImage(const QString& path, const QImage& picture);
    void remove(const QString& path);
    void clear();

    // Inspection and tuning for tests.
    bool contains(const QString& path) const { return entries.count(path) != 0; }
    bool isMapped(const QString& path) const;
    QString dataFile(const QString& path) const;
    qint64 mappedBytes() const;
    void setBudgetForTesting(qint64 bytes) { budget = bytes; }

private:
    ImageCache() = default;

    // Drops mappings in path order while the mapped pixels exceed the budget.
    void trim();
    ImageCacheEntry* find(const QString& path) const;
    ImageCacheEntry* insert(const QString& path, const QImage& picture);

    std::map<QString, std::unique_ptr<ImageCacheEntry>> entries;
    qint64 budget = defaultBudget;
};
