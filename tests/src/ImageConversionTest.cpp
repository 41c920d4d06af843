#include "util.h"

#include <gtest/gtest.h>

namespace
{

TEST(ImageConversionTest, RedPixelsBothWays)
{
    // A BGR matrix pixel (0, 0, 255) is red in the picture.
    cv::Mat bgr(2, 3, CV_8UC3, cv::Scalar(0, 0, 0));
    bgr.at<cv::Vec3b>(1, 2) = cv::Vec3b(0, 0, 255);
    const QImage picture = cvMat2QImage(bgr);
    ASSERT_EQ(picture.format(), QImage::Format_RGB888);
    EXPECT_EQ(picture.pixel(2, 1), qRgb(255, 0, 0));
    EXPECT_EQ(picture.pixel(0, 0), qRgb(0, 0, 0));

    // A red RGB888 pixel is (0, 0, 255) in the matrix.
    QImage rgb(3, 2, QImage::Format_RGB888);
    rgb.fill(Qt::black);
    rgb.setPixel(2, 1, qRgb(255, 0, 0));
    const cv::Mat back = QImage2cvMat(rgb);
    ASSERT_EQ(back.type(), CV_8UC3);
    EXPECT_EQ(back.at<cv::Vec3b>(1, 2), cv::Vec3b(0, 0, 255));
}

TEST(ImageConversionTest, PaddedRowsAndOtherTypes)
{
    // 5 x 3 bytes a row is padded to 16 in the picture.
    QImage padded(5, 4, QImage::Format_RGB888);
    ASSERT_GT(padded.bytesPerLine(), 15);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            padded.setPixel(x, y, qRgb(10 * x, 20 * y, 7));
    const cv::Mat mat = QImage2cvMat(padded);
    ASSERT_EQ(mat.size(), cv::Size(5, 4));
    EXPECT_EQ(mat.at<cv::Vec3b>(3, 4), cv::Vec3b(7, 60, 40));
    const QImage again = cvMat2QImage(mat);
    EXPECT_EQ(again.pixel(4, 3), qRgb(40, 60, 7));

    // A view into a wider matrix: rows are taken with their own step.
    cv::Mat wide(4, 9, CV_8UC3, cv::Scalar(1, 2, 3));
    wide.at<cv::Vec3b>(2, 6) = cv::Vec3b(0, 0, 255);
    const QImage view = cvMat2QImage(wide(cv::Rect(4, 0, 5, 4)));
    ASSERT_EQ(view.size(), QSize(5, 4));
    EXPECT_EQ(view.pixel(2, 2), qRgb(255, 0, 0));

    // Indexed and 32-bit pictures give views of their own pixels.
    QImage argb(4, 2, QImage::Format_ARGB32);
    argb.fill(qRgba(1, 2, 3, 4));
    const cv::Mat four = QImage2cvMat(argb);
    EXPECT_EQ(four.type(), CV_8UC4);
    EXPECT_EQ(four.data, argb.constBits());

    EXPECT_TRUE(cvMat2QImage(cv::Mat(2, 2, CV_8UC2, cv::Scalar(9, 9))).isNull());
    EXPECT_TRUE(cvMat2QImage(cv::Mat(2, 2, CV_32FC3)).isNull());
    EXPECT_TRUE(QImage2cvMat(QImage(2, 2, QImage::Format_RGB16)).empty());
}

} // namespace
