/*
 * These tests check conversions between OpenCV matrices and QImage, the tracing of mask outlines,
 * and the deletion of folder trees. Matrix to image must copy the pixels, while image to matrix
 * shares them for grey and 32-bit formats, so there the image has to outlive the matrix.
 * Unsupported formats give an empty result instead of an error. The folder test works on real
 * files and links below the test environment's temporary folder.
 */
#include "ImageHelpers.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fstream>

using namespace imagehelpers;

namespace
{

QString scratchFolder(const QString& name)
{
    const QString path = QString::fromStdString(testenv::testEnvironment().tempDir) + "/" + name;
    QDir().mkpath(path);
    return path;
}

// Gives the file some content; the temporary stream closes it at the end of the statement. The
// folder must exist already, as a failed open goes unreported here.
void touch(const QString& path)
{
    std::ofstream(QFile::encodeName(path).toStdString()) << "data";
}

} // namespace

TEST(MatToQImage, ConvertsEightBitImagesIntoCopiesOfTheirOwn)
{
    cv::Mat bgr(2, 2, CV_8UC3, cv::Scalar(10, 20, 30));
    QImage rgb = matToQImage(bgr);
    // Frees the matrix before the image is read, so an image that merely pointed at its pixels
    // would be caught.
    bgr.release();
    ASSERT_EQ(rgb.format(), QImage::Format_RGB888);
    EXPECT_EQ(rgb.size(), QSize(2, 2));
    EXPECT_EQ(rgb.pixel(1, 1), qRgb(30, 20, 10));

    cv::Mat bgra(1, 3, CV_8UC4, cv::Scalar(10, 20, 30, 40));
    QImage argb = matToQImage(bgra);
    ASSERT_EQ(argb.format(), QImage::Format_ARGB32);
    EXPECT_NE(argb.constBits(), bgra.data);
    EXPECT_EQ(argb.pixel(2, 0), qRgba(30, 20, 10, 40));

    // A region of a wider matrix: its rows lie further apart than its width.
    cv::Mat wide(3, 9, CV_8UC1);
    for (int r = 0; r < wide.rows; r++)
        for (int c = 0; c < wide.cols; c++)
            wide.at<uchar>(r, c) = static_cast<uchar>(r * 10 + c);
    // The region begins at column 2, row 1 and is 4 wide, but its rows are 9 bytes apart. Its
    // top-left pixel is 1 * 10 + 2 = 12 and its bottom-right 25; copying it as one run of bytes
    // would go wrong from the second row.
    QImage grey = matToQImage(wide(cv::Rect(2, 1, 4, 2)));
    ASSERT_EQ(grey.format(), QImage::Format_Indexed8);
    ASSERT_EQ(grey.size(), QSize(4, 2));
    for (int r = 0; r < 2; r++)
        for (int c = 0; c < 4; c++)
            EXPECT_EQ(grey.pixel(c, r), qRgb((r + 1) * 10 + c + 2, (r + 1) * 10 + c + 2, (r + 1) * 10 + c + 2));
}

TEST(MatToQImage, OtherTypesGiveANullImage)
{
    for (int type : {CV_16UC1, CV_16UC3, CV_32FC1, CV_32FC3, CV_8UC2})
        EXPECT_TRUE(matToQImage(cv::Mat(4, 4, type, cv::Scalar::all(1))).isNull()) << type;
    EXPECT_TRUE(matToQImage(cv::Mat()).isNull());
}

TEST(QImageToMat, SharesGreyAndThirtyTwoBitPixelsAndConvertsRgb)
{
    QImage grey(5, 3, QImage::Format_Indexed8);
    grey.fill(7);
    cv::Mat greyMat = qImageToMat(grey);
    EXPECT_EQ(greyMat.type(), CV_8UC1);
    // Equal pointers prove sharing. The step must come from the image, because QImage pads rows to
    // 4 bytes: 5 pixels take 8 bytes.
    EXPECT_EQ(greyMat.data, grey.constBits());
    EXPECT_EQ(greyMat.step, static_cast<size_t>(grey.bytesPerLine()));
    EXPECT_EQ(greyMat.at<uchar>(2, 4), 7);

    for (QImage::Format format :
         {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied})
    {
        QImage image(3, 2, format);
        image.fill(qRgb(30, 20, 10));
        cv::Mat mat = qImageToMat(image);
        EXPECT_EQ(mat.type(), CV_8UC4);
        EXPECT_EQ(mat.data, image.constBits());
        EXPECT_EQ(mat.at<cv::Vec4b>(1, 2), cv::Vec4b(10, 20, 30, 255));
    }

    // Odd widths pad RGB888 rows; the conversion must honour the padding.
    QImage rgb(3, 2, QImage::Format_RGB888);
    rgb.fill(qRgb(30, 20, 10));
    // The marked pixel ends the second row, beyond the first row's padding: 9 bytes of pixels are
    // stored in 12, so a reader that assumed packed rows would miss it.
    rgb.setPixel(2, 1, qRgb(1, 2, 3));
    cv::Mat bgr = qImageToMat(rgb);
    ASSERT_EQ(bgr.type(), CV_8UC3);
    EXPECT_EQ(bgr.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
    EXPECT_EQ(bgr.at<cv::Vec3b>(1, 2), cv::Vec3b(3, 2, 1));
    EXPECT_TRUE(matToQImage(bgr) == rgb);

    EXPECT_TRUE(qImageToMat(QImage(4, 4, QImage::Format_Mono)).empty());
    EXPECT_TRUE(qImageToMat(QImage(4, 4, QImage::Format_RGB16)).empty());
}

TEST(MaskToContours, FindsOuterContoursAlsoAtTheMasksEdge)
{
    QVector<QPolygon> contours;

    cv::Mat firstRow = cv::Mat::zeros(20, 30, CV_8UC1);
    // The strip covers x 5 to 14 in row 0, where there is no background row above it to trace
    // against.
    firstRow(cv::Rect(5, 0, 10, 1)).setTo(255);
    ASSERT_TRUE(maskToContours(firstRow, contours));
    ASSERT_EQ(contours.size(), 1);
    for (const QPoint& p : contours[0])
    {
        EXPECT_EQ(p.y(), 0);
        EXPECT_GE(p.x(), 5);
        EXPECT_LE(p.x(), 14);
    }

    // An inner rectangle with a hole and a block in the bottom-right corner: two outer contours,
    // every point on a boundary pixel, none outside the mask.
    cv::Mat two = cv::Mat::zeros(40, 50, CV_8UC1);
    two(cv::Rect(5, 5, 12, 10)).setTo(255);
    two(cv::Rect(8, 8, 3, 3)).setTo(0);
    two(cv::Rect(40, 30, 10, 10)).setTo(255);
    ASSERT_TRUE(maskToContours(two, contours));
    ASSERT_EQ(contours.size(), 2);
    for (const QPolygon& polygon : contours)
        for (const QPoint& p : polygon)
        {
            ASSERT_TRUE(p.x() >= 0 && p.x() < two.cols && p.y() >= 0 && p.y() < two.rows);
            EXPECT_EQ(two.at<uchar>(p.y(), p.x()), 255);
        }
    const QRect bounds = contours[0].boundingRect().united(contours[1].boundingRect());
    // The rectangles span x 5 to 16 and 40 to 49, y 5 to 14 and 30 to 39. The bounds include both
    // end pixels: 49 - 5 + 1 = 45 wide and 39 - 5 + 1 = 35 high.
    EXPECT_EQ(bounds, QRect(5, 5, 45, 35));

    // A blank mask is a success without contours, unlike a mask of the wrong type or an empty
    // matrix, which returns false.
    ASSERT_TRUE(maskToContours(cv::Mat::zeros(10, 10, CV_8UC1), contours));
    EXPECT_TRUE(contours.isEmpty());

    // A stale polygon shows that the list is cleared on failure too.
    contours.append(QPolygon(3));
    EXPECT_FALSE(maskToContours(cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(255)), contours));
    EXPECT_TRUE(contours.isEmpty());
    EXPECT_FALSE(maskToContours(cv::Mat(), contours));
}

TEST(RemoveDir, EmptiesOrRemovesAFolderWithoutFollowingLinks)
{
    const QString outside = scratchFolder("outside");
    touch(outside + "/keep.txt");

    for (bool removeSelf : {false, true})
    {
        const QString folder = scratchFolder(QString("shared-%1-é").arg(removeSelf));
        touch(folder + "/cam1.jpg");
        touch(folder + "/Cam2.jpg");
        QDir().mkpath(folder + "/nested/deeper");
        touch(folder + "/nested/a.jpg");
        touch(folder + "/nested/deeper/b.jpg");
        ASSERT_TRUE(QFile::link(outside, folder + "/link-to-folder"));
        ASSERT_TRUE(QFile::link(outside + "/keep.txt", folder + "/nested/link-to-file"));
        // What a replaced tour or a closed working folder can hold besides.
        touch(folder + "/.hidden");
        QDir().mkpath(folder + "/.hidden-folder/inner");
        touch(folder + "/.hidden-folder/inner/.x");
        // The target does not exist, so QFile::exists would report false for this link; a removal
        // that relied on it would leave the link behind and the folder not empty.
        ASSERT_TRUE(QFile::link(folder + "/gone.txt", folder + "/nested/dangling-link"));

        EXPECT_TRUE(removeDir(folder, removeSelf));
        if (removeSelf)
        {
            EXPECT_FALSE(QFileInfo::exists(folder));
        }
        else
        {
            ASSERT_TRUE(QFileInfo(folder).isDir());
            // Hidden and System are needed in the filter, as dot files and broken links would
            // otherwise go unlisted and the folder would look empty.
            EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
                      QStringList());
        }
        EXPECT_TRUE(QFile::exists(outside + "/keep.txt"));
    }
}
