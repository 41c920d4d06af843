/*
 * Shrinks or enlarges the panorama once to a view-sized `base` and shows that copy under a
 * rotation. takePicture sets `base` and starts the pose from the committed angles; press and move
 * then change only what is shown, and release alone writes yaw, pitch and roll. Each frame of a
 * drag is resampled from `base`, not from the frame before, so blur does not build up.
 */
#include "PhotoAdjustmentView.h"

#include "RotateImage.h"
#include "ProjectDocument.h"
#include "ViewFit.h"

#include <QDebug>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QVBoxLayout>

namespace lumivaste
{

namespace
{

// The picture's pixels as an 8-bit three-channel matrix (no copy).
cv::Mat pixelsOf(const QImage& picture)
{
    // The matrix points into the picture's memory, so the picture must outlive it. The row step is
    // passed because QImage pads rows to 4 bytes: 5 pixels take 15 bytes in a 16-byte row.
    return cv::Mat(picture.height(), picture.width(), CV_8UC3, const_cast<uchar*>(picture.constBits()),
                   static_cast<size_t>(picture.bytesPerLine()));
}

QImage turned(const QImage& picture, const cv::Matx33d& rotation)
{
    // pixelsOf assumes three bytes per pixel, so other formats are converted first.
    const QImage source =
        picture.format() == QImage::Format_RGB888 ? picture : picture.convertToFormat(QImage::Format_RGB888);
    QImage result(source.size(), QImage::Format_RGB888);
    cv::Mat destination = pixelsOf(result);
    mapBilinearParallel(pixelsOf(source), destination, rotation);
    return result;
}

} // namespace

AdjustmentView::AdjustmentView(QWidget* parent)
    : QWidget(parent), label(new QLabel(this)), pose(std::make_shared<AdjustPose>())
{
    initUi();
}

AdjustmentView::~AdjustmentView() = default;

void AdjustmentView::initUi()
{
    setStyleSheet("background-color: rgb(50, 50, 50);");
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(label);
    label->setAlignment(Qt::AlignCenter);
    // The shown picture must not hold the view at its size: it is refitted when the view shrinks.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

void AdjustmentView::getRotation(double* y, double* p, double* r) const
{
    *y = yaw;
    *p = pitch;
    *r = roll;
}

cv::Matx33d AdjustmentView::committedRotation() const
{
    return rotationMatrix(yaw, pitch, roll);
}

QImage AdjustmentView::turnedImage(const QImage& panorama) const
{
    if (panorama.isNull())
        return QImage();
    return turned(panorama, committedRotation());
}

QImage AdjustmentView::shownImage() const
{
    return label->pixmap(Qt::ReturnByValue).toImage();
}

void AdjustmentView::setImage(const QImage& panorama)
{
    qDebug() << width() << height();
    takePicture(panorama);
}

void AdjustmentView::takePicture(const QImage& panorama)
{
    scale = viewfit::fitScale(size(), panorama.size());
    const QImage fitted = panorama.isNull()
                              ? QImage()
                              : panorama.scaled(static_cast<int>(panorama.width() * scale),
                                                static_cast<int>(panorama.height() * scale), Qt::KeepAspectRatio,
                                                Qt::FastTransformation);
    // Converting once here saves turned() a conversion on every mouse move.
    base = fitted.isNull() || fitted.format() == QImage::Format_RGB888
               ? fitted
               : fitted.convertToFormat(QImage::Format_RGB888);
    // The pose is left as it was; the mouse handlers test `base` first and so do not reach it.
    if (base.isNull())
    {
        label->setPixmap(QPixmap());
        return;
    }
    // The drags go on from the angles reported so far.
    const cv::Matx33d start = committedRotation();
    pose->init(cv::Size(base.width(), base.height()), start);
    showTurned(start);
}

void AdjustmentView::showTurned(const cv::Matx33d& rotation)
{
    // An exact identity shows `base` directly, without the cost and softening of a resampling.
    label->setPixmap(QPixmap::fromImage(rotation == cv::Matx33d::eye() ? base : turned(base, rotation)));
}

void AdjustmentView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const auto document = projectDocument();
    // Refitting starts from the document's full-size panorama, so shrinking and enlarging the
    // window loses no detail. A resize during a drag drops the unfinished turn, since takePicture
    // restarts from the committed angles.
    QImage* panorama = document && document->resultPano ? document->resultPano->image() : nullptr;
    if (!panorama)
        return;
    qDebug() << width();
    takePicture(*panorama);
}

cv::Point AdjustmentView::picturePosition(const QPoint& widgetPosition) const
{
    const QPoint inLabel = label->mapFromParent(widgetPosition);
    // The label centres the picture in itself.
    const QPoint offset((label->width() - base.width()) / 2, (label->height() - base.height()) / 2);
    const QPoint p = inLabel - offset;
    return cv::Point(p.x(), p.y());
}

void AdjustmentView::mousePressEvent(QMouseEvent* event)
{
    if (base.isNull() || event->button() != Qt::LeftButton)
        return;
    pose->press(picturePosition(event->pos()));
}

void AdjustmentView::mouseMoveEvent(QMouseEvent* event)
{
    // Move events carry no single button, so the held buttons are tested instead.
    if (base.isNull() || !(event->buttons() & Qt::LeftButton))
        return;
    showTurned(pose->move(picturePosition(event->pos())));
}

void AdjustmentView::mouseReleaseEvent(QMouseEvent* event)
{
    if (base.isNull() || event->button() != Qt::LeftButton)
        return;
    const cv::Vec3d angles = pose->release();
    yaw = angles[0];
    pitch = angles[1];
    roll = angles[2];
}

} // namespace lumivaste
