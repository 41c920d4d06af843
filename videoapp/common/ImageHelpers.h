#pragma once

// Conversions between OpenCV matrices and QImage, mask outlines and folder removal, shared by
// the windows of both programs. Kept in a namespace: the parameter calculation has a global
// matToQImage of its own that treats four-channel matrices differently.

#include <opencv2/core.hpp>

#include <QImage>
#include <QPolygon>
#include <QString>
#include <QVector>

namespace imagehelpers
{

// A deep copy that owns its pixels. 8-bit matrices only: one channel gives Format_Indexed8 with
// a grey colour table, three (BGR) give Format_RGB888, four (BGRA) Format_ARGB32. Anything else,
// an empty matrix included, gives a null image and one debug line.
QImage matToQImage(const cv::Mat& mat);

// Format_Indexed8 and the 32-bit formats give a header over the image's own pixels (valid while
// the image lives unchanged; clone to keep it); Format_RGB888 gives a new BGR matrix; any other
// format an empty matrix.
cv::Mat qImageToMat(const QImage& image);

// The outer contours of an 8-bit one-channel mask, every boundary pixel, in the mask's own
// coordinates (also for shapes touching its edge). False, with `contours` empty, for an empty mask
// or another type; an all-zero mask gives true and no polygon.
bool maskToContours(const cv::Mat& mask, QVector<QPolygon>& contours);

// Deletes the folder's files and, recursively, its sub-folders; with `removeSelf` also the folder,
// unless its parent is a root. Hidden entries go too. A symbolic link, dangling or not, is removed
// as a link: the folder it points to is left alone. Entries that cannot be deleted stay. False
// only when the folder itself should go and could not be removed.
bool removeDir(const QString& path, bool removeSelf);

} // namespace imagehelpers
