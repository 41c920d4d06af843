/*
 * Turns a photo path into an entry, and an entry into a QImage laid over its mapped data file. A
 * request trims the mappings first, then looks the path up and decodes and inserts a new photo.
 * The entry then returns its live mapping, maps its file again or decodes the photo again, in that
 * order. Writing and mapping are separate steps: writeDataFile records the size and row length
 * that mapDataFile needs to check and lay out the file. The cache object and the folder setting
 * are process-wide, and each entry keeps the folder it was made with.
 */
#include "ImageCache.h"

#include "WorkingFolders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

const QString ImageCacheEntry::noImageData = QStringLiteral("NO_IMAGEDATA");

ImageCacheEntry::ImageCacheEntry(const QString& path, const QImage& picture, const QString& cacheDir)
    : photoPath(path), dataFileName(noImageData), cacheDir(cacheDir)
{
    if (picture.isNull())
        return;
    dataFileName = writeDataFile(picture);
    // A failed mapping is not an error here: the file name stays, and picture() tries to map it
    // again.
    if (dataFileName != noImageData)
        mapDataFile();
}

ImageCacheEntry::~ImageCacheEntry()
{
    unmap();
}

// Named after the photo's file, with a hash of its absolute path so that photos of one file name
// in different folders keep data files of their own.
QString ImageCacheEntry::dataFilePath() const
{
    const QFileInfo info(photoPath);
    const QByteArray hash =
        QCryptographicHash::hash(info.absoluteFilePath().toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    // IMG_1.JPG becomes IMG_1_JPG_ followed by the first 16 hex digits of the hash.
    return QDir(cacheDir).filePath(info.completeBaseName() + "_" + info.suffix() + "_" +
                                   QString::fromLatin1(hash));
}

// The rows go to a new file that replaces the old one only when complete: a mapping of the old
// file stays valid meanwhile (the picture being written may be that very mapping), and a failed
// write leaves the previous pixels in place.
QString ImageCacheEntry::writeDataFile(const QImage& picture)
{
    QDir().mkpath(cacheDir);
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull())
        return noImageData;
    const QString name = dataFilePath();
    QSaveFile out(name);
    if (!out.open(QIODevice::WriteOnly))
        return noImageData;
    const qint64 size = qint64(rgb.bytesPerLine()) * rgb.height();
    if (out.write(reinterpret_cast<const char*>(rgb.constBits()), size) != size || !out.commit())
        return noImageData;
    // The old mapping may go only after the commit, because rgb can share its pixels when the
    // picture was already RGB888. The size fields also change only now, so a failed write leaves
    // them describing the old file.
    unmap();
    pictureWidth = rgb.width();
    pictureHeight = rgb.height();
    // Rows can be padded: QImage gives a picture 5 pixels wide 16 bytes per row, though its pixels
    // fill 15.
    rowBytes = rgb.bytesPerLine();
    return name;
}

bool ImageCacheEntry::mapDataFile()
{
    unmap();
    // Opening with ReadWrite would create a missing file, so its absence has to be caught first.
    if (!QFileInfo::exists(dataFileName))
        return false;
    file.setFileName(dataFileName);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    // A data file cut short by someone else would fault on the first read beyond its end.
    const qint64 size = qint64(rowBytes) * pictureHeight;
    if (size <= 0 || file.size() != size)
    {
        file.close();
        return false;
    }
    view = file.map(0, size);
    if (!view)
    {
        file.close();
        return false;
    }
    mapped = std::make_unique<QImage>(view, pictureWidth, pictureHeight, rowBytes, QImage::Format_RGB888);
    if (mapped->isNull())
    {
        unmap();
        return false;
    }
    return true;
}

void ImageCacheEntry::unmap()
{
    // The QImage neither owns nor copies the mapped bytes, so it goes before the view it points
    // into, and the file is closed last. Calling this with nothing mapped does nothing, which lets
    // failure paths and the destructor call it freely.
    mapped.reset();
    if (view)
        file.unmap(view);
    view = nullptr;
    file.close();
}

void ImageCacheEntry::release()
{
    dataFileName = noImageData;
    unmap();
}

// Counts pixels without row padding. A 4000 x 3000 picture counts 36,000,000 bytes, so 14 of them
// fit the default budget and a fifteenth exceeds it.
qint64 ImageCacheEntry::mappedBytes() const
{
    return mapped && !mapped->isNull() ? qint64(pictureWidth) * pictureHeight * 3 : 0;
}

QImage* ImageCacheEntry::picture()
{
    // The photo itself must still exist, even when its pixels are mapped and could be served.
    if (!QFileInfo::exists(photoPath))
        return nullptr;
    if (dataFileName != noImageData)
    {
        if (mapped && !mapped->isNull())
            return mapped.get();
        if (mapDataFile())
            return mapped.get();
        unmap();
    }
    const QImage decoded(photoPath);
    if (decoded.isNull())
    {
        dataFileName = noImageData;
        return nullptr;
    }
    dataFileName = writeDataFile(decoded);
    // If only the mapping fails, the name of the written file is kept, so the next call starts
    // with mapping instead of decoding.
    if (dataFileName == noImageData || !mapDataFile())
        return nullptr;
    return mapped.get();
}

// Unlike a first write, a failed rewrite keeps the entry's data file: the previous pixels stay
// what the entry serves.
QImage* ImageCacheEntry::replace(const QImage& picture)
{
    const QString name = writeDataFile(picture);
    if (name == noImageData)
        return nullptr;
    dataFileName = name;
    return mapDataFile() ? mapped.get() : nullptr;
}

namespace
{

ImageCache* theCache = nullptr;

QString& cacheFolderSetting()
{
    static QString folder;
    return folder;
}

} // namespace

ImageCache* ImageCache::instance()
{
    if (!theCache)
        theCache = new ImageCache;
    return theCache;
}

ImageCache* ImageCache::existingInstance()
{
    return theCache;
}

void ImageCache::destroyInstance()
{
    delete theCache;
    theCache = nullptr;
}

bool ImageCache::setCacheDir(const QString& folder)
{
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return false;
    cacheFolderSetting() = folder;
    return true;
}

QString ImageCache::cacheDir()
{
    const QString& folder = cacheFolderSetting();
    return folder.isEmpty() ? lumivaste::cacheFolder() : folder;
}

ImageCache::~ImageCache()
{
    clear();
}

QImage* ImageCache::image(const QString& path)
{
    // Trimming comes before the lookup so that the picture about to be returned is not unmapped by
    // this call. The total may therefore exceed the budget until the next trim.
    trim();
    ImageCacheEntry* entry = findOrCreate(path, true);
    return entry ? entry->picture() : nullptr;
}

ImageCacheEntry* ImageCache::addImage(const QString& path, const QImage& picture, bool create)
{
    trim();
    if (ImageCacheEntry* existing = find(path))
        return existing;
    return create ? insert(path, picture) : nullptr;
}

ImageCacheEntry* ImageCache::findOrCreate(const QString& path, bool create)
{
    trim();
    if (ImageCacheEntry* existing = find(path))
        return existing;
    if (!create)
        return nullptr;
    // A photo that cannot be decoded gets no entry, so each later request tries to decode it
    // again.
    const QImage decoded(path);
    return decoded.isNull() ? nullptr : insert(path, decoded);
}

ImageCacheEntry* ImageCache::find(const QString& path) const
{
    auto found = entries.find(path);
    return found == entries.end() ? nullptr : found->second.get();
}

ImageCacheEntry* ImageCache::insert(const QString& path, const QImage& picture)
{
    auto entry = std::make_unique<ImageCacheEntry>(path, picture, cacheDir());
    // Both callers have already searched for the path. With a duplicate key, emplace would keep
    // the old entry and discard the new one.
    return entries.emplace(path, std::move(entry)).first->second.get();
}

QImage* ImageCache::replaceImage(const QString& path, const QImage& picture)
{
    trim();
    ImageCacheEntry* entry = find(path);
    return entry ? entry->replace(picture) : nullptr;
}

void ImageCache::remove(const QString& path)
{
    auto found = entries.find(path);
    if (found == entries.end())
        return;
    found->second->release();
    entries.erase(found);
}

void ImageCache::clear()
{
    for (auto& item : entries)
        item.second->release();
    entries.clear();
}

bool ImageCache::isMapped(const QString& path) const
{
    const ImageCacheEntry* entry = find(path);
    return entry && entry->isMapped();
}

QString ImageCache::dataFile(const QString& path) const
{
    const ImageCacheEntry* entry = find(path);
    return entry ? entry->dataFile() : QString();
}

qint64 ImageCache::mappedBytes() const
{
    qint64 total = 0;
    for (const auto& item : entries)
        total += item.second->mappedBytes();
    return total;
}

void ImageCache::trim()
{
    // With a budget of 500 and mappings of 300, 200 and 100 in path order, the total of 600 drops
    // to 300 once the first is unmapped, and the loop stops. How recently a picture was used plays
    // no part.
    qint64 total = mappedBytes();
    for (auto& item : entries)
    {
        if (total <= budget)
            break;
        // The size must be subtracted before unmapping, since an unmapped entry counts 0.
        total -= item.second->mappedBytes();
        item.second->unmap();
    }
}
