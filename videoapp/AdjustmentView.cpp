/*
 * Keeps one unrotated RGB888 frame and turns it by mouse drags. A press and the moves after it
 * feed frame pixel positions to the shared pose, which answers each move with a rotation matrix;
 * the stored frame is re-projected with it and shown under the grid. The release yields the three
 * angles that getRotation hands out. setImage has to come first, because it gives the pose its
 * size.
 */
#include "AdjustmentView.h"

#include "RotateImage.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include <cstdio>

namespace
{

// The frame's pixels as an 8-bit three-channel matrix, without a copy.
cv::Mat wrap(const QImage& image)
{
    // The matrix points into the image's own memory, so the image must outlive it. Passing
    // bytesPerLine lets OpenCV step over the padding at the end of each row.
    return cv::Mat(image.height(), image.width(), CV_8UC3, const_cast<uchar*>(image.constBits()),
                   static_cast<size_t>(image.bytesPerLine()));
}

// Lines 30 degrees apart on an equirectangular picture.
void drawGrid(QPixmap& pixmap)
{
    // The height covers 180 degrees in 6 steps and the width 360 in 12. On a 1200 pixel wide
    // picture the vertical lines fall at 100, 200 and so on up to 1100; the borders get none.
    const int W = pixmap.width(), H = pixmap.height();
    QPainter painter(&pixmap);
    painter.setPen(Qt::white);
    for (int k = 1; k <= 5; ++k)
        painter.drawLine(0, H * k / 6, W, H * k / 6);
    for (int i = 1; i <= 11; ++i)
        painter.drawLine(W * i / 12, 0, W * i / 12, H);
}

} // namespace

AdjustmentView::AdjustmentView(QWidget* parent)
    : QWidget(parent), label(new QLabel(this)), pose(std::make_shared<AdjustPose>())
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label);
    setStyleSheet("background-color: rgb(50, 50, 50);");
}

AdjustmentView::~AdjustmentView() = default;

void AdjustmentView::setImage(const QImage& frame)
{
    // Both branches give the view pixels of its own, so the caller may reuse its buffer
    // afterwards.
    image = frame.format() == QImage::Format_RGB888 ? frame.copy() : frame.convertToFormat(QImage::Format_RGB888);
    pose->init(cv::Size(image.width(), image.height()));
    showPicture(image, false);
}

void AdjustmentView::setEditing(bool on)
{
    editing = on;
    if (!image.isNull())
        showPicture(image, editing);
}

void AdjustmentView::clearRotation()
{
    // This resets just the reported angles; the pose itself starts over in setImage.
    yaw = pitch = roll = 0;
}

void AdjustmentView::getRotation(double& outYaw, double& outPitch, double& outRoll) const
{
    outYaw = yaw;
    outPitch = pitch;
    outRoll = roll;
}

QPoint AdjustmentView::picturePoint(const QPoint& position) const
{
    const QPoint p = label->mapFromParent(position);
    // Removes the blank band above the picture: with a label 800 high and a frame 600 high, y =
    // 150 becomes 50. Positions outside the picture are not clamped and may be negative.
    return QPoint(p.x(), p.y() - (label->height() - image.height()) / 2);
}

void AdjustmentView::showPicture(const QImage& picture, bool grid)
{
    if (picture.isNull())
    {
        label->clear();
        return;
    }
    QPixmap pixmap = QPixmap::fromImage(picture);
    if (grid)
        drawGrid(pixmap);
    label->setPixmap(pixmap);
}

void AdjustmentView::mousePressEvent(QMouseEvent* event)
{
    if (!editing || event->button() != Qt::LeftButton)
        return;
    const QPoint p = picturePoint(event->pos());
    std::printf("%d   %d\n", p.x(), p.y());
    pose->press(cv::Point(p.x(), p.y()));
}

void AdjustmentView::mouseMoveEvent(QMouseEvent* event)
{
    // A move event carries no button of its own, so the held buttons are tested here, unlike in
    // press and release.
    if (!editing || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint p = picturePoint(event->pos());
    const cv::Matx33d rotation = pose->move(cv::Point(p.x(), p.y()));
    // With no frame there is nothing to turn; the pose still follows the drag.
    if (image.isNull())
        return;
    QImage turned(image.size(), QImage::Format_RGB888);
    cv::Mat out = wrap(turned);
    // The source is the stored frame rather than the last picture shown, so resampling losses do
    // not add up during a drag.
    mapBilinearParallel(wrap(image), out, rotation);
    showPicture(turned, true);
}

void AdjustmentView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!editing || event->button() != Qt::LeftButton)
        return;
    const cv::Vec3d angles = pose->release();
    yaw = angles[0];
    pitch = angles[1];
    roll = angles[2];
}
