/*
 * These tests pin the byte layout that the exchange functions give camera parameters, control
 * points and image paths, and what reading does with damaged input. Fixed records are compared
 * with byte tables written by hand, then larger seeded content is written and read back through
 * both block kinds. A frame block is a path count with the paths, a parameter count with 132-byte
 * records, and a point count with 53-byte records; a parameter block starts at the parameter
 * count. The last tests cover dropping points whose image indices are out of range and passing a
 * block through shared memory, where the holder must stay attached until the reader has fetched.
 */
#include "ExchangeBlocks.h"
#include "RecordEquality.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QSharedMemory>

#include <cstring>
#include <random>

namespace
{

using testrecords::sameParam;
using testrecords::samePoint;

// Takes ints so that values such as 0xFF can be listed without a narrowing error; the cast keeps
// the low byte, so 0xFF becomes the byte FF even where char is signed.
QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int value : values)
        bytes.append(static_cast<char>(value));
    return bytes;
}

// Streams one record with the same stream version the block format uses, since QDataStream's
// encoding of some types depends on it. The byte order stays at QDataStream's default, big-endian.
template <typename Record>
QByteArray encode(const Record& record)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(exchange::streamVersion);
    out << record;
    return bytes;
}

// The record behind the byte table in the first test: changing a value here means changing its row
// there. The fractions are sums of powers of two, so each double has an exact, short bit pattern,
// and cropY has four different bytes, which shows up any swap of byte order.
PhotoParam tableParam()
{
    PhotoParam p;
    p.imageType = 3;
    p.cropMode = 1;
    p.cropX = -2;
    p.cropY = 0x01020304;
    p.cropWidth = 1920;
    p.cropHeight = 1080;
    p.circleX = 960;
    p.circleY = 540;
    p.circleR = 500;
    p.hfov = 180;
    p.vfov = 90;
    p.alpha = 0.5;
    p.beta = -2.5;
    p.gamma = 0.25;
    p.shiftX = 2;
    p.shiftY = -1;
    p.shearX = 0.125;
    p.shearY = 3;
    p.yaw = 45;
    p.pitch = -30;
    p.roll = 10;
    return p;
}

// Records with every field set from a seeded generator.
exchange::BlockContent randomContent(unsigned seed, int images, int points)
{
    // The same seed repeats the same content within a build. The standard leaves the
    // distributions' algorithms to the library, so the drawn values may differ between toolchains
    // and no test should spell them out.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> real(-1000, 1000);
    std::uniform_int_distribution<int32_t> integer(-100000, 100000);
    exchange::BlockContent content;
    for (int i = 0; i < images; ++i)
    {
        content.imagePaths << QString("/home/user/Documents/Sphaerion/shared/cam%1.jpg").arg(i);
        PhotoParam p;
        for (int32_t* field : {&p.imageType, &p.cropMode, &p.cropX, &p.cropY, &p.cropWidth, &p.cropHeight,
                               &p.circleX, &p.circleY, &p.circleR})
            *field = integer(random);
        for (double* field : {&p.hfov, &p.vfov, &p.alpha, &p.beta, &p.gamma, &p.shiftX, &p.shiftY, &p.shearX,
                              &p.shearY, &p.yaw, &p.pitch, &p.roll})
            *field = real(random);
        content.params.push_back(p);
    }
    for (int i = 0; i < points; ++i)
    {
        ControlPoint c;
        // Neighbouring images are paired in a ring, so the indices stay within range: with 4
        // images, point 3 joins images 3 and 0. Asking for points with zero images would divide by
        // zero.
        c.firstImage = i % images;
        c.secondImage = (i + 1) % images;
        c.x1 = real(random);
        c.y1 = real(random);
        c.x2 = real(random);
        c.y2 = real(random);
        c.error = real(random);
        c.mode = i % 4;
        c.fromMatcher = true;
        content.points.push_back(c);
    }
    return content;
}

// Compares field by field through the record helpers. The sizes are asserted before the loops
// because b is indexed by a's length; a failed ASSERT leaves only this helper, and the calling
// test runs on.
void expectSameContent(const exchange::BlockContent& a, const exchange::BlockContent& b)
{
    EXPECT_EQ(a.imagePaths, b.imagePaths);
    ASSERT_EQ(a.params.size(), b.params.size());
    for (size_t i = 0; i < a.params.size(); ++i)
        EXPECT_TRUE(sameParam(a.params[i], b.params[i])) << "parameter " << i;
    ASSERT_EQ(a.points.size(), b.points.size());
    for (size_t i = 0; i < a.points.size(); ++i)
        EXPECT_TRUE(samePoint(a.points[i], b.points[i])) << "control point " << i;
}

// A block's count field as bytes, for comparing or for patching into a block. No stream version is
// set because a qint32 is four big-endian bytes in every version.
QByteArray int32Bytes(qint32 value)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << value;
    return bytes;
}

} // namespace

TEST(ExchangeRecords, APhotoParamIsItsFieldsBigEndianInFieldOrder)
{
    const QByteArray expected = bytesOf({
        0x00, 0x00, 0x00, 0x03, // imageType 3
        0x00, 0x00, 0x00, 0x01, // cropMode 1
        0xFF, 0xFF, 0xFF, 0xFE, // cropX -2
        0x01, 0x02, 0x03, 0x04, // cropY
        0x00, 0x00, 0x07, 0x80, // cropWidth 1920
        0x00, 0x00, 0x04, 0x38, // cropHeight 1080
        0x00, 0x00, 0x03, 0xC0, // circleX 960
        0x00, 0x00, 0x02, 0x1C, // circleY 540
        0x00, 0x00, 0x01, 0xF4, // circleR 500
        0x40, 0x66, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, // hfov 180
        0x40, 0x56, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, // vfov 90
        0x3F, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // alpha 0.5
        0xC0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // beta -2.5
        0x3F, 0xD0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // gamma 0.25
        0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // shiftX 2
        0xBF, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // shiftY -1
        0x3F, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // shearX 0.125
        0x40, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // shearY 3
        0x40, 0x46, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, // yaw 45
        0xC0, 0x3E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // pitch -30
        0x40, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // roll 10
    });
    // Nine 4-byte integers and twelve 8-byte doubles make 36 + 96 = 132 bytes. As an example of a
    // double, 180 is 1.40625 * 2^7, so its exponent field is 1023 + 7 = 0x406 and the bytes begin
    // 40 66 80.
    ASSERT_EQ(expected.size(), exchange::photoParamBytes);
    EXPECT_EQ(encode(tableParam()).toHex(' '), expected.toHex(' '));

    // Reading starts from the hand-written bytes and not from encode's output, so a mistake made
    // alike in writing and reading cannot cancel itself out.
    PhotoParam read;
    QDataStream in(expected);
    in.setVersion(exchange::streamVersion);
    in >> read;
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_TRUE(sameParam(read, tableParam()));
}

TEST(ExchangeRecords, AControlPointTravelsInAnOrderOfItsOwn)
{
    ControlPoint point;
    point.firstImage = 1;
    point.x1 = 0.5;
    point.y1 = 2;
    point.secondImage = 2;
    point.x2 = -1;
    point.y2 = 3;
    point.error = 0.25;
    point.mode = 4;
    point.fromMatcher = true;
    const QByteArray expected = bytesOf({
        0x00, 0x00, 0x00, 0x01,                         // first image 1
        0x3F, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // x1 0.5
        0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // y1 2
        0x00, 0x00, 0x00, 0x02,                         // second image 2
        0xBF, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // x2 -1
        0x40, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // y2 3
        0x3F, 0xD0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // error 0.25
        0x00, 0x00, 0x00, 0x04,                         // mode 4
        0x01,                                           // matcher flag
    });
    // Each image index travels directly before its own coordinates: 4 + 8 + 8 for the first image,
    // the same for the second, then 8 for the error, 4 for the mode and 1 for the flag, 53 in
    // total.
    ASSERT_EQ(expected.size(), exchange::controlPointBytes);
    EXPECT_EQ(encode(point).toHex(' '), expected.toHex(' '));

    point.fromMatcher = false;
    EXPECT_EQ(encode(point).right(1), bytesOf({0x00}));

    ControlPoint read;
    QDataStream in(expected);
    in.setVersion(exchange::streamVersion);
    in >> read;
    // The flag was cleared for the one-byte check above, while the expected bytes still carry 01,
    // so it has to be set again before comparing.
    point.fromMatcher = true;
    EXPECT_TRUE(samePoint(read, point));
}

TEST(ExchangeBlocks, TheFrameBlockOfTwoVideosTwoParametersAndThirtyPointsIs2034Bytes)
{
    exchange::BlockContent content = randomContent(7, 2, 30);
    // Both paths have 40 UTF-16 units, hence 80 bytes plus a 4-byte count, 84 each. The second
    // uses a character outside Latin-1 whose two bytes differ, so a wrong byte order or an 8-bit
    // encoding would show.
    content.imagePaths = QStringList{QString(40, QChar('a')), QString(40, QChar(0x4E2D))};
    const QByteArray block = exchange::writeFrameBlock(content);
    EXPECT_EQ(block.size(), 2034);
    EXPECT_EQ(exchange::frameBlockSize(content), 2034);

    // n, then the first path's byte count 80 and its first UTF-16 unit.
    EXPECT_EQ(block.left(10), bytesOf({0, 0, 0, 2, 0, 0, 0, 80, 0x00, 'a'}));
    // The second path in big-endian UTF-16.
    EXPECT_EQ(block.mid(88, 6), bytesOf({0, 0, 0, 80, 0x4E, 0x2D}));
    // m after the paths, k after the records.
    EXPECT_EQ(block.mid(4 + 2 * 84, 4), int32Bytes(2));
    // The point count sits at 4 + 168 + 4 + 264 = 440; the 30 points after it take 1590 bytes,
    // which gives 444 + 1590 = 2034.
    EXPECT_EQ(block.mid(4 + 2 * 84 + 4 + 2 * 132, 4), int32Bytes(30));

    const QByteArray params = exchange::writeParamBlock(content);
    EXPECT_EQ(params.size(), 8 + 2 * 132 + 30 * 53);
    // The parameter block equals the frame block from offset 172 on, so the two writers must
    // change together.
    EXPECT_EQ(params, block.mid(4 + 2 * 84));
}

TEST(ExchangeBlocks, ANullPathIsTheCountFFFFFFFFAndComesBackNull)
{
    exchange::BlockContent content;
    // A null and an empty path are told apart by their counts, FFFFFFFF against 0, and neither is
    // followed by characters. With the path count and two zero counts for parameters and points,
    // the block is 20 bytes.
    content.imagePaths = QStringList{QString(), QString("")};
    const QByteArray block = exchange::writeFrameBlock(content);
    EXPECT_EQ(block.toHex(' '), bytesOf({0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
                                    .toHex(' '));

    exchange::BlockContent read;
    ASSERT_TRUE(exchange::readFrameBlock(block, read));
    ASSERT_EQ(read.imagePaths.size(), 2);
    EXPECT_TRUE(read.imagePaths[0].isNull());
    EXPECT_FALSE(read.imagePaths[1].isNull());
    EXPECT_TRUE(read.imagePaths[1].isEmpty());
}

TEST(ExchangeBlocks, WhatIsWrittenReadsBackEqual)
{
    const exchange::BlockContent content = randomContent(11, 4, 57);
    exchange::BlockContent read;
    QString error;
    ASSERT_TRUE(exchange::readFrameBlock(exchange::writeFrameBlock(content), read, &error)) << error.toStdString();
    expectSameContent(read, content);
    for (const ControlPoint& point : read.points)
        EXPECT_TRUE(point.fromMatcher);

    exchange::BlockContent params;
    ASSERT_TRUE(exchange::readParamBlock(exchange::writeParamBlock(content), params, &error)) << error.toStdString();
    EXPECT_TRUE(params.imagePaths.isEmpty());
    exchange::BlockContent expected = content;
    // A parameter block carries no paths, so they are removed from the expected content before
    // comparing.
    expected.imagePaths.clear();
    expectSameContent(params, expected);

    // A shared-memory block may be larger than what was copied into it.
    QByteArray padded = exchange::writeParamBlock(content);
    // The counts decide where the data ends, so trailing bytes must not make the block invalid.
    // Reading into the already filled params also shows that old records are replaced, not
    // appended to.
    padded.append(4096, '\0');
    ASSERT_TRUE(exchange::readParamBlock(padded, params));
    expectSameContent(params, expected);
}

TEST(ExchangeBlocks, MalformedBlocksAreRefusedBeforeAnyRecordIsRead)
{
    const exchange::BlockContent content = randomContent(3, 4, 10);
    const QByteArray paramBlock = exchange::writeParamBlock(content);
    const QByteArray frameBlock = exchange::writeFrameBlock(content);

    struct Case
    {
        const char* name;
        QByteArray bytes;
        bool frameBlock;
        bool valid;
    };
    QByteArray zeroCounts = int32Bytes(0) + int32Bytes(0);
    // Only the leading count is swapped and the rest stays valid, so the refusal can come only
    // from the count. Multiplied by 132, this one no longer fits in 32 bits, so a size check done
    // in 32-bit arithmetic could wrap.
    QByteArray hugeM = int32Bytes(2147483647) + paramBlock.mid(4);
    QByteArray negativeM = int32Bytes(-1) + paramBlock.mid(4);
    QByteArray hugeK = paramBlock;
    // With four parameters the point count lies at 4 + 528 = 532, behind records that are
    // themselves intact.
    hugeK.replace(4 + 4 * 132, 4, int32Bytes(1 << 24));
    QByteArray hugeN = int32Bytes(2147483647) + frameBlock.mid(4);
    QByteArray oddPath = frameBlock;
    // Offset 4 is the first path's byte count. Three bytes cannot hold whole UTF-16 units.
    oddPath.replace(4, 4, int32Bytes(3));
    QByteArray longPath = frameBlock;
    longPath.replace(4, 4, int32Bytes(1 << 30));
    // Each case names its bytes, whether they go to the frame or the parameter reader, and whether
    // they must be accepted. Two valid cases, zero counts and the whole frame block, keep a reader
    // that refuses everything from passing. The cuts fall in different places: 100 bytes of the
    // parameter block end within the first record, while 534 bytes end halfway through the point
    // count.
    const Case cases[] = {
        {"counts of zero", zeroCounts, false, true},
        {"m = 2^31 - 1", hugeM, false, false},
        {"m = -1", negativeM, false, false},
        {"k = 2^24", hugeK, false, false},
        {"cut after 100 bytes", paramBlock.left(100), false, false},
        {"cut inside the last point", paramBlock.left(paramBlock.size() - 1), false, false},
        {"cut inside k", paramBlock.left(4 + 4 * 132 + 2), false, false},
        {"empty", QByteArray(), false, false},
        {"n = 2^31 - 1", hugeN, true, false},
        {"odd path byte count", oddPath, true, false},
        {"path longer than the block", longPath, true, false},
        {"frame block cut after 100 bytes", frameBlock.left(100), true, false},
        {"frame block whole", frameBlock, true, true},
    };
    for (const Case& c : cases)
    {
        exchange::BlockContent read;
        // Starts with a leftover parameter, so the emptiness check below proves that a refusal
        // clears the output.
        read.params.resize(1);
        QString error;
        const bool ok = c.frameBlock ? exchange::readFrameBlock(c.bytes, read, &error)
                                     : exchange::readParamBlock(c.bytes, read, &error);
        EXPECT_EQ(ok, c.valid) << c.name << ": " << error.toStdString();
        if (!c.valid)
        {
            EXPECT_FALSE(error.isEmpty()) << c.name;
            EXPECT_TRUE(read.params.empty() && read.points.empty() && read.imagePaths.isEmpty()) << c.name;
        }
    }

    QString error;
    exchange::BlockContent read;
    EXPECT_FALSE(exchange::readParamBlock(hugeM, read, &error));
    // The message counts what remains after the 4-byte count itself: this block has 4 + 528 + 4 +
    // 530 = 1066 bytes, so it must say 1062.
    EXPECT_EQ(error, QString("the parameter count 2147483647 exceeds the %1 bytes left").arg(hugeM.size() - 4));
}

TEST(ExchangeBlocks, PointsNamingMissingImagesAreDroppedOneLineEach)
{
    CPointVector points = randomContent(5, 4, 6).points;
    // Valid indices for 4 images are 0 to 3, so this point fails above the range in its second
    // image and point 3 below it in its first. Untouched, they named images 1 and 2, and 3 and 0.
    points[1].secondImage = 7;
    points[3].firstImage = -1;
    const CPointVector original = points;
    const QStringList lines = exchange::dropPointsOutside(points, 4);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].toStdString(), "control point 1 names images 1 and 7 of 4; dropped");
    EXPECT_EQ(lines[1].toStdString(), "control point 3 names images -1 and 0 of 4; dropped");
    ASSERT_EQ(points.size(), 4u);
    // The survivors keep their order. The lines above number points by their place before
    // dropping, so the second one says 3 although a point ahead of it is gone.
    const size_t keptIndices[] = {0, 2, 4, 5};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(samePoint(points[i], original[keptIndices[i]])) << i;
}

TEST(ExchangeBlocks, APublishedBlockIsFetchedWholeAndFreedByItsLastHolder)
{
    testenv::testEnvironment();
    const exchange::BlockContent content = randomContent(9, 3, 5);
    const QByteArray bytes = exchange::writeParamBlock(content);

    QSharedMemory holder;
    QString reason;
    ASSERT_TRUE(exchange::publishBlock(holder, exchange::paramBlockName, bytes, &reason)) << reason.toStdString();
    EXPECT_TRUE(holder.isAttached());
    EXPECT_EQ(holder.size(), bytes.size());

    QSharedMemory reader;
    QByteArray fetched;
    ASSERT_TRUE(exchange::fetchBlock(reader, exchange::paramBlockName, fetched, &reason)) << reason.toStdString();
    // The fetch must hand out a copy and let go of the segment; a reader that stayed attached
    // would keep the block alive after the holder detaches.
    EXPECT_FALSE(reader.isAttached());
    EXPECT_EQ(fetched, bytes);

    // Published again with other content: the reader sees the new bytes.
    const QByteArray second = exchange::writeParamBlock(randomContent(10, 2, 1));
    // The same holder publishes again while still attached. The new block is shorter, 8 + 264 + 53
    // = 325 bytes against 669, so leftovers of the first would show in the comparison.
    ASSERT_TRUE(exchange::publishBlock(holder, exchange::paramBlockName, second, &reason)) << reason.toStdString();
    ASSERT_TRUE(exchange::fetchBlock(reader, exchange::paramBlockName, fetched));
    EXPECT_EQ(fetched, second);

    // This was the last attachment, so the segment is gone. The failed fetch must also empty the
    // array, which still held the second block.
    holder.detach();
    EXPECT_FALSE(exchange::fetchBlock(reader, exchange::paramBlockName, fetched, &reason));
    EXPECT_TRUE(fetched.isEmpty());
    EXPECT_FALSE(reason.isEmpty());
}
