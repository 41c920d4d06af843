/*
 * Converts pictures between OpenCV and Qt, turns masks into outline polygons and empties folders.
 * The functions share no state, but the two conversions differ in ownership: matToQImage returns
 * an image with pixels of its own, while qImageToMat mostly returns a header over the caller's
 * image. Three-channel matrices are taken and returned in BGR order, Qt's RGB888 images in RGB.
 */
#include "ImageHelpers.h"

#include <opencv2/imgproc.hpp>

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <cstring>
#include <vector>

namespace imagehelpers
{

QImage matToQImage(const cv::Mat& mat)
{
    if (!mat.empty() && mat.type() == CV_8UC1)
    {
        QImage image(mat.cols, mat.rows, QImage::Format_Indexed8);
        QVector<QRgb> greys(256);
        for (int i = 0; i < 256; i++)
            greys[i] = qRgb(i, i, i);
        image.setColorTable(greys);
        // Rows are copied one at a time because QImage pads each line to a multiple of 4 bytes: a
        // matrix 10 pixels wide goes into lines of 12.
        for (int row = 0; row < mat.rows; row++)
            std::memcpy(image.scanLine(row), mat.ptr(row), static_cast<size_t>(mat.cols));
        return image;
    }
    if (!mat.empty() && mat.type() == CV_8UC3)
    {
        // The wrapper only borrows the matrix's memory; rgbSwapped returns a new image, which both
        // fixes the channel order and outlives the matrix.
        const QImage wrapped(mat.data, mat.cols, mat.rows, static_cast<qsizetype>(mat.step),
                             QImage::Format_RGB888);
        return wrapped.rgbSwapped();
    }
    if (!mat.empty() && mat.type() == CV_8UC4)
    {
        qDebug() << "CV_8UC4";
        const QImage wrapped(mat.data, mat.cols, mat.rows, static_cast<qsizetype>(mat.step),
                             QImage::Format_ARGB32);
        // The copy frees the result from the matrix's buffer, which may be gone before the image
        // is.
        return wrapped.copy();
    }
    qDebug() << "ERROR: Mat could not be converted to QImage.";
    return QImage();
}

// For the indexed and 32-bit formats the image must outlive the returned matrix, and writing to
// the matrix changes the image and any copy sharing its pixels. An indexed image yields its raw
// indexes, not the colours of its table. A format not listed gives an empty matrix.
cv::Mat qImageToMat(const QImage& image)
{
    // The headers below alias the image's buffer; constBits() does not detach a shared image.
    void* pixels = const_cast<uchar*>(image.constBits());
    const size_t step = static_cast<size_t>(image.bytesPerLine());
    switch (image.format())
    {
    case QImage::Format_Indexed8:
        return cv::Mat(image.height(), image.width(), CV_8UC1, pixels, step);
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return cv::Mat(image.height(), image.width(), CV_8UC4, pixels, step);
    case QImage::Format_RGB888:
    {
        cv::Mat bgr;
        cv::cvtColor(cv::Mat(image.height(), image.width(), CV_8UC3, pixels, step), bgr, cv::COLOR_RGB2BGR);
        return bgr;
    }
    default:
        return cv::Mat();
    }
}

// Returns false only for an empty mask or one that is not 8-bit with a single channel; a mask of
// zeros returns true with no contours.
bool maskToContours(const cv::Mat& mask, QVector<QPolygon>& contours)
{
    contours.clear();
    if (mask.empty() || mask.type() != CV_8UC1)
        return false;

    // The contour search treats the image's outermost pixels as background, so a mask that reaches
    // its edge is searched inside a zero frame and the points are moved back afterwards.
    const bool touchesEdge = cv::countNonZero(mask.row(0)) > 0 || cv::countNonZero(mask.row(mask.rows - 1)) > 0 ||
                             cv::countNonZero(mask.col(0)) > 0 || cv::countNonZero(mask.col(mask.cols - 1)) > 0;
    const int border = touchesEdge ? 4 : 0;
    cv::Mat work = cv::Mat::zeros(mask.rows + 2 * border, mask.cols + 2 * border, CV_8UC1);
    mask.copyTo(work(cv::Rect(border, border, mask.cols, mask.rows)));

    std::vector<std::vector<cv::Point>> found;
    // The negative offset undoes the frame: mask pixel (0, 0) lies at (4, 4) in the framed copy
    // and comes back as (0, 0). Only outer outlines are searched, so holes yield no polygon, and
    // every boundary pixel is kept as a point.
    cv::findContours(work, found, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE, cv::Point(-border, -border));
    for (const std::vector<cv::Point>& contour : found)
    {
        if (contour.empty())
            continue;
        QPolygon polygon(static_cast<int>(contour.size()));
        for (int i = 0; i < polygon.size(); i++)
            polygon.setPoint(i, contour[i].x, contour[i].y);
        contours.append(polygon);
    }
    return true;
}

// Deletes everything below the folder and, if asked, the folder itself. Failures on single entries
// are not reported; they show only when the folder's own removal fails because something is left
// in it. With removeSelf false the result is therefore true in every case.
bool removeDir(const QString& path, bool removeSelf)
{
    QDir dir(QFileInfo(path).absoluteFilePath());
    // Hidden entries and dangling links (listed only as "system" entries) go too.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                          QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries)
    {
        // QFileInfo::isDir() follows links; a link is deleted as the file it is.
        if (entry.isDir() && !entry.isSymLink())
        {
            removeDir(dir.filePath(entry.fileName()), true);
            dir.rmdir(entry.fileName());
        }
        else
        {
            dir.remove(entry.fileName());
        }
    }
    if (!removeSelf)
        return true;

    QDir parent(dir);
    // A folder directly below the root is emptied but stays in place, and one that does not exist
    // counts as done.
    if (!parent.cdUp() || !dir.exists() || parent.isRoot())
        return true;
    return parent.rmdir(dir.dirName());
}

} // namespace imagehelpers
