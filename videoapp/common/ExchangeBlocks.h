#pragma once

// The exchange between the video stitcher and the photo stitcher. The video stitcher listens on a
// local server; the photo stitcher connects to it. Each side fills a shared-memory block and
// announces it with the 8 bytes "SendData" on the socket:
//
//   frame block "VRSharedMemory1" (video → photo stitcher):
//       n, n frame image paths, m, m PhotoParam, k, k ControlPoint
//   parameter block "VRSharedMemory2" (photo → video stitcher):
//       m, m PhotoParam, k, k ControlPoint
//
// Both are QDataStream bytes of version 16, big-endian: counts are qint32, a text is a quint32
// byte count (0xFFFFFFFF for a null text) and UTF-16 code units, a bool one byte. A PhotoParam
// is 132 bytes (nine qint32 and twelve doubles in field order); a ControlPoint 53 bytes in an
// order of its own: first image, x1, y1, second image, x2, y2, error, mode, matcher flag.
//
// A block comes from another process: the readers take nothing on trust, bound every count by
// the bytes left before reading a record, and report a malformed block instead of reading it.

#include "ControlPoint.h"
#include "PhotoParam.h"

#include <QByteArray>
#include <QDataStream>
#include <QString>
#include <QStringList>

#include <vector>

class QSharedMemory;

QDataStream& operator<<(QDataStream& out, const PhotoParam& param);
QDataStream& operator>>(QDataStream& in, PhotoParam& param);
QDataStream& operator<<(QDataStream& out, const ControlPoint& point);
QDataStream& operator>>(QDataStream& in, ControlPoint& point);

namespace exchange
{

inline const QString serviceName = QStringLiteral("VRSharedService");
inline const QString frameBlockName = QStringLiteral("VRSharedMemory1");
inline const QString paramBlockName = QStringLiteral("VRSharedMemory2");
inline const QByteArray message = QByteArrayLiteral("SendData");

constexpr int streamVersion = QDataStream::Qt_5_4;
static_assert(streamVersion == 16, "the exchange is stream version 16");
constexpr int photoParamBytes = 132;
constexpr int controlPointBytes = 53;

// What a block carries; the parameter block has no paths.
struct BlockContent
{
    QStringList imagePaths;
    std::vector<PhotoParam> params;
    CPointVector points;
};

QByteArray writeFrameBlock(const BlockContent& content);
QByteArray writeParamBlock(const BlockContent& content);

// The block's size as writeFrameBlock makes it: 12 + Σ(4 + 2·length) + 132·m + 53·k.
qint64 frameBlockSize(const BlockContent& content);

// Read a block from its first byte; bytes after the last record are ignored (a block may be
// larger than what was written into it). On failure `content` is left empty and `error` says
// what was wrong ("parameter count 2147483647 exceeds the 96 bytes left").
bool readFrameBlock(const QByteArray& bytes, BlockContent& content, QString* error = nullptr);
bool readParamBlock(const QByteArray& bytes, BlockContent& content, QString* error = nullptr);

// Removes the points naming an image outside 0..imageCount-1, keeping the others in order; one
// line per point removed.
QStringList dropPointsOutside(CPointVector& points, int imageCount);

// The blocks take no lock of the other process (ipc::Locking::None): a block is made and filled
// before "SendData" announces it, is not written again while announced, and is read only after
// the announcement, so the message orders the two sides. Neither program ever waits for the other
// one here, whatever state the other one is in.
//
// Makes the block `name` anew (through ipc::createBlock, which clears a leftover of a killed
// holder) with the size of `bytes` and copies them in. The block stays attached, so it exists
// until the other side has read it. On failure `reason` says why (a block the other side still
// holds cannot be made anew).
bool publishBlock(QSharedMemory& block, const QString& name, const QByteArray& bytes,
                  QString* reason = nullptr);

// Attaches the block `name`, copies all of it out and detaches it.
bool fetchBlock(QSharedMemory& block, const QString& name, QByteArray& bytes, QString* reason = nullptr);

} // namespace exchange
