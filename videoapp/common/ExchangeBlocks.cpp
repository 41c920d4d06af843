/*
 * Turns image paths, camera records and control points into the bytes of a shared-memory block and
 * back. Writers and readers both pass their stream through prepare, so that version, byte order
 * and number width agree. Reading goes through BlockReader, whose steps return false at the first
 * misfit; finishRead then empties the result and hands out the reason. publishBlock and fetchBlock
 * only move finished bytes in and out of shared memory and know nothing of their layout.
 */
#include "ExchangeBlocks.h"

#include "IpcNames.h"

#include <QSharedMemory>
#include <QtEndian>

#include <algorithm>
#include <cstring>

// The order must match the reading operator below. Nine integers of 4 bytes and twelve doubles of
// 8 make 36 + 96 = 132, so a field added here also changes photoParamBytes and the size checks
// built on it.
QDataStream& operator<<(QDataStream& out, const PhotoParam& param)
{
    out << param.imageType << param.cropMode << param.cropX << param.cropY << param.cropWidth
        << param.cropHeight << param.circleX << param.circleY << param.circleR;
    out << param.hfov << param.vfov << param.alpha << param.beta << param.gamma << param.shiftX
        << param.shiftY << param.shearX << param.shearY << param.yaw << param.pitch << param.roll;
    return out;
}

QDataStream& operator>>(QDataStream& in, PhotoParam& param)
{
    in >> param.imageType >> param.cropMode >> param.cropX >> param.cropY >> param.cropWidth >>
        param.cropHeight >> param.circleX >> param.circleY >> param.circleR;
    in >> param.hfov >> param.vfov >> param.alpha >> param.beta >> param.gamma >> param.shiftX >>
        param.shiftY >> param.shearX >> param.shearY >> param.yaw >> param.pitch >> param.roll;
    return in;
}

// The fields take 4 + 16 for the first image and its point, the same for the second, then 8 for
// the error, 4 for the mode and 1 for the flag: 53 bytes, the value of controlPointBytes.
QDataStream& operator<<(QDataStream& out, const ControlPoint& point)
{
    out << point.firstImage << point.x1 << point.y1 << point.secondImage << point.x2 << point.y2
        << point.error << point.mode << point.fromMatcher;
    return out;
}

QDataStream& operator>>(QDataStream& in, ControlPoint& point)
{
    in >> point.firstImage >> point.x1 >> point.y1 >> point.secondImage >> point.x2 >> point.y2 >>
        point.error >> point.mode >> point.fromMatcher;
    return in;
}

namespace exchange
{
namespace
{

// The byte count QDataStream writes for a null QString. It is odd and huge, so readText has to let
// it through before its other tests.
constexpr quint32 nullTextCount = 0xFFFFFFFFu;

// Double precision keeps every floating-point value at 8 bytes, which the fixed record sizes
// depend on.
void prepare(QDataStream& stream)
{
    stream.setVersion(streamVersion);
    stream.setByteOrder(QDataStream::BigEndian);
    stream.setFloatingPointPrecision(QDataStream::DoublePrecision);
}

void writeRecords(QDataStream& out, const BlockContent& content)
{
    out << static_cast<qint32>(content.params.size());
    for (const PhotoParam& param : content.params)
        out << param;
    out << static_cast<qint32>(content.points.size());
    for (const ControlPoint& point : content.points)
        out << point;
}

// Reads one block, stopping at the first thing that does not fit the bytes it has.
class BlockReader
{
public:
    explicit BlockReader(const QByteArray& bytes) : in_(bytes) { prepare(in_); }

    bool readPaths(QStringList& paths)
    {
        qint32 count = 0;
        // A text takes at least the 4 bytes of its own count, so 40 bytes left allow no more than
        // 10 paths.
        if (!readCount("path", 4, count))
            return false;
        for (qint32 i = 0; i < count; ++i)
        {
            QString path;
            if (!readText(path))
                return fail(QString("path %1 of %2 is cut off or malformed").arg(i).arg(count));
            paths.push_back(path);
        }
        return true;
    }

    bool readRecords(std::vector<PhotoParam>& params, CPointVector& points)
    {
        qint32 count = 0;
        if (!readCount("parameter", photoParamBytes, count))
            return false;
        // The count has already been checked against the bytes left, so a forged or damaged one
        // cannot cause a huge allocation here.
        params.assign(static_cast<size_t>(count), PhotoParam());
        for (PhotoParam& param : params)
            in_ >> param;
        if (!readCount("control point", controlPointBytes, count))
            return false;
        ControlPoint unread;
        unread.fromMatcher = true;
        points.assign(static_cast<size_t>(count), unread);
        for (ControlPoint& point : points)
            in_ >> point;
        // One look at the status is enough for all the records, because a QDataStream keeps its
        // first error until it is reset.
        return in_.status() == QDataStream::Ok || fail("the records are cut off");
    }

    QString error() const { return error_; }

private:
    qint64 left() const { return in_.device()->bytesAvailable(); }

    // Returns false so that a caller can record the reason and give up in one statement.
    bool fail(const QString& error)
    {
        error_ = error;
        return false;
    }

    // A count, no larger than the records of `recordBytes` each that the bytes left can hold.
    bool readCount(const char* what, int recordBytes, qint32& count)
    {
        in_ >> count;
        if (in_.status() != QDataStream::Ok)
            return fail(QString("the %1 count is cut off").arg(what));
        if (count < 0)
            return fail(QString("the %1 count %2 is negative").arg(what).arg(count));
        // Dividing the bytes left avoids the overflow that multiplying a large count by the record
        // size could cause. With 264 bytes left and records of 132, a count of 2 passes and 3 is
        // refused.
        if (count > left() / recordBytes)
            return fail(QString("the %1 count %2 exceeds the %3 bytes left").arg(what).arg(count).arg(left()));
        return true;
    }

    // A text whose byte count is even and within the bytes left, or a null text.
    bool readText(QString& text)
    {
        char head[4];
        // Peeking leaves the count in the stream, because reading the text below consumes it
        // again. It also proves that 4 bytes are there, so left() - 4 cannot be negative.
        if (in_.device()->peek(head, 4) != 4)
            return false;
        const quint32 bytes = qFromBigEndian<quint32>(head);
        // UTF-16 units take two bytes each, so an odd count is malformed. A text of three units
        // has a count of 6 and needs 10 bytes left, its count included.
        if (bytes != nullTextCount && (bytes % 2 != 0 || bytes > static_cast<quint64>(left() - 4)))
            return false;
        in_ >> text;
        return in_.status() == QDataStream::Ok;
    }

    QDataStream in_;
    QString error_;
};

bool finishRead(bool ok, const BlockReader& reader, BlockContent& content, QString* error)
{
    if (ok)
        return true;
    // Whatever was read before the failure is thrown away, so a caller does not see half a block.
    content = BlockContent();
    if (error)
        *error = reader.error();
    return false;
}

} // namespace

QByteArray writeFrameBlock(const BlockContent& content)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    prepare(out);
    out << static_cast<qint32>(content.imagePaths.size());
    for (const QString& path : content.imagePaths)
        out << path;
    writeRecords(out, content);
    return bytes;
}

QByteArray writeParamBlock(const BlockContent& content)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    prepare(out);
    writeRecords(out, content);
    return bytes;
}

qint64 frameBlockSize(const BlockContent& content)
{
    // The 12 bytes are the three counts. One path of 10 characters, two camera records and one
    // point give 12 + 24 + 264 + 53 = 353.
    qint64 size = 12 + qint64(photoParamBytes) * qint64(content.params.size()) +
                  qint64(controlPointBytes) * qint64(content.points.size());
    for (const QString& path : content.imagePaths)
        size += 4 + 2 * qint64(path.size());
    return size;
}

bool readFrameBlock(const QByteArray& bytes, BlockContent& content, QString* error)
{
    content = BlockContent();
    BlockReader reader(bytes);
    // The records start where the paths end, so they are not tried once a path has failed.
    const bool ok = reader.readPaths(content.imagePaths) && reader.readRecords(content.params, content.points);
    return finishRead(ok, reader, content, error);
}

bool readParamBlock(const QByteArray& bytes, BlockContent& content, QString* error)
{
    content = BlockContent();
    BlockReader reader(bytes);
    const bool ok = reader.readRecords(content.params, content.points);
    return finishRead(ok, reader, content, error);
}

QStringList dropPointsOutside(CPointVector& points, int imageCount)
{
    QStringList lines;
    CPointVector kept;
    kept.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i)
    {
        // With four images the indexes 0 to 3 are kept, while -1 or 4 in either place drops the
        // point. The number in the message is the point's place in the incoming list.
        const ControlPoint& point = points[i];
        const auto inside = [imageCount](int32_t image) { return image >= 0 && image < imageCount; };
        if (inside(point.firstImage) && inside(point.secondImage))
            kept.push_back(point);
        else
            lines << QString("control point %1 names images %2 and %3 of %4; dropped")
                         .arg(i)
                         .arg(point.firstImage)
                         .arg(point.secondImage)
                         .arg(imageCount);
    }
    points.swap(kept);
    return lines;
}

bool publishBlock(QSharedMemory& block, const QString& name, const QByteArray& bytes, QString* reason)
{
    if (!ipc::createBlock(block, name, bytes.size(), reason, ipc::Locking::None))
        return false;
    // The system may round a block up to whole memory pages, so the copy is bounded by the smaller
    // size. Bytes beyond the content are left as they are, and the readers ignore them.
    std::memcpy(block.data(), bytes.constData(), static_cast<size_t>(std::min<int>(bytes.size(), block.size())));
    return true;
}

bool fetchBlock(QSharedMemory& block, const QString& name, QByteArray& bytes, QString* reason)
{
    bytes.clear();
    if (!ipc::attachBlock(block, name, reason, ipc::Locking::None))
        return false;
    // This constructor makes a deep copy, which has to happen before detach takes the mapped
    // memory away. The result has the size of the whole block, including any padding after the
    // content.
    bytes = QByteArray(static_cast<const char*>(block.constData()), block.size());
    block.detach();
    return true;
}

} // namespace exchange
