/*
 * Draws a scaled copy of the picture with the circle on it into a label, and turns mouse positions
 * back into circle values. The picture, centre and radius are held in picture pixels; displayScale
 * is the single link to screen pixels, and redraw must follow any change to these. A press picks
 * the drag mode, moves update the centre or radius and redraw, and the release emits
 * CircleChanged. Pointer tests run in screen pixels, so the grab zones stay the same size at any
 * scale.
 */
#include "ImageViewer.h"

#include "ViewFit.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTransform>
#include <QWheelEvent>

#include <cmath>

namespace
{

const char* const kViewerStyle =
    "QScrollArea{background-color:black; border:none;}"
    "QWidget{background-color:black;}"
    "QScrollBar:horizontal{background:rgb(88,88,88); height:15px; margin:0px 20px 0px 20px;}"
    "QScrollBar:vertical{background:rgb(88,88,88); width:15px; margin:20px 0px 20px 0px;}"
    "QScrollBar::handle:horizontal{background:rgb(130,130,130); border-radius:2px; min-width:15px;}"
    "QScrollBar::handle:vertical{background:rgb(130,130,130); border-radius:2px; min-height:15px;}"
    "QScrollBar::add-line,QScrollBar::sub-line{width:15px; height:15px; border:2px solid grey;"
    " background:rgba(88,88,88,255);}"
    "QScrollBar::left-arrow,QScrollBar::right-arrow,QScrollBar::up-arrow,QScrollBar::down-arrow"
    "{width:3px; height:3px; background:rgb(130,130,130);}"
    "QScrollBar::add-page,QScrollBar::sub-page{background:none;}";

// Half a pixel and more rounds up, also for negative values.
int roundHalfUp(double value)
{
    // floor is needed for negative values: -2.7 gives floor(-2.2) = -3, while a plain cast would
    // cut -2.2 to -2.
    return int(std::floor(value + 0.5));
}

} // namespace

ImageViewer::ImageViewer(QWidget* parent, bool wheelZoom, bool scrollBars)
    : QScrollArea(parent), scrollBarMode(scrollBars), wheelZoom(wheelZoom)
{
    label = new QLabel(this);
    label->setAlignment(Qt::AlignCenter);
    label->setMouseTracking(true);
    setWidget(label);
    // The label grows with the viewport and centres the picture in itself, which is why mouse
    // positions need pictureOffset taken off.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    if (!scrollBarMode)
    {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    // Tracking delivers moves with no button held; without it the cursor could not change while
    // hovering over the circle.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setStyleSheet(QString::fromLatin1(kViewerStyle));
}

void ImageViewer::setPixmap(const QPixmap& pixmap)
{
    image = pixmap;
    // A new picture is fitted again, so a scale set with the wheel is dropped.
    displayScale = viewfit::fitScale(size(), image.size());
    redraw();
}

// Sends no CircleChanged, so a receiver of that signal can call this without a loop.
void ImageViewer::setCircle(bool show, bool canEdit, const QPointF& circleCentre, int circleRadius)
{
    showCircle = show;
    editable = canEdit;
    centre = circleCentre;
    radius = circleRadius;
    redraw();
}

void ImageViewer::redraw()
{
    if (image.isNull())
    {
        shownSize = QSize();
        label->setPixmap(QPixmap());
        return;
    }
    const double s = displayScale;
    // Scales from the stored picture each time, so repeated zooming does not add up losses, and
    // the circle is drawn on the copy only. Drawing after scaling also keeps the lines one pixel
    // wide at any scale.
    QPixmap shown = image.scaled(int(image.width() * s), int(image.height() * s), Qt::KeepAspectRatio,
                                 Qt::FastTransformation);
    if (showCircle && !shown.isNull())
    {
        QPainter painter(&shown);
        painter.setPen(QPen(Qt::white, 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
        // With s = 0.5, centre (500, 500) and radius 500 the ellipse fills the rectangle from (0,
        // 0) with sides of 500.
        painter.drawEllipse(QRectF(s * centre.x() - s * radius, s * centre.y() - s * radius, 2 * s * radius,
                                   2 * s * radius));
        const int g = int(s * centre.x());
        const int h = int(s * centre.y());
        painter.drawLine(g - 5, h, g + 5, h);
        painter.drawLine(g, h - 5, g, h + 5);
    }
    shownSize = shown.size();
    label->setPixmap(shown);
}

QPoint ImageViewer::pictureOffset() const
{
    // A label 800 wide with a picture 601 wide gives 99.5, rounded to 100.
    return QPoint(roundHalfUp((label->width() - shownSize.width()) * 0.5),
                  roundHalfUp((label->height() - shownSize.height()) * 0.5));
}

QPoint ImageViewer::labelPoint(const QPoint& areaPoint) const
{
    return label->mapFrom(viewport(), areaPoint);
}

// The result is in screen pixels; divide by displayScale to get picture pixels.
double ImageViewer::distanceToCentre(const QPoint& point) const
{
    const QPoint offset = pictureOffset();
    const double dx = point.x() - offset.x() - displayScale * centre.x();
    const double dy = point.y() - offset.y() - displayScale * centre.y();
    return std::sqrt(dx * dx + dy * dy);
}

void ImageViewer::mousePressEvent(QMouseEvent* event)
{
    dragMode = NoDrag;
    if (!scrollBarMode)
    {
        lastPoint = event->pos();
        // A viewer never shown has scale 0: nothing on it can be grabbed.
        if (editable && displayScale > 0)
        {
            const QPoint point = labelPoint(event->pos());
            const double d = distanceToCentre(point);
            const int r = int(radius * displayScale);
            // The centre is tested first, so on a very small circle, where both zones overlap, it
            // wins over the rim. At scale 0.5 a radius of 500 gives r = 250, and the rim is
            // grabbed between 245 and 255.
            if (d <= 5)
                dragMode = MovingCentre;
            else if (r - 5 < d && d < r + 5)
                dragMode = ChangingRadius;
        }
    }
    QScrollArea::mousePressEvent(event);
}

void ImageViewer::mouseMoveEvent(QMouseEvent* event)
{
    if (editable && displayScale > 0)
    {
        const QPoint point = labelPoint(event->pos());
        const QPoint offset = pictureOffset();
        if (dragMode == MovingCentre)
        {
            // Back to whole picture pixels: x = 310 with an offset of 10 at scale 0.5 gives 600.
            // Returning here keeps a circle drag from also scrolling the view.
            centre = QPointF(qRound((point.x() - offset.x()) / displayScale),
                             qRound((point.y() - offset.y()) / displayScale));
            redraw();
            QScrollArea::mouseMoveEvent(event);
            return;
        }
        if (dragMode == ChangingRadius)
        {
            // The radius follows the pointer's distance: 260 screen pixels at scale 0.5 become 520
            // picture pixels.
            radius = int(distanceToCentre(point) / displayScale);
            redraw();
            QScrollArea::mouseMoveEvent(event);
            return;
        }
        updateHoverCursor(point);
    }
    if (scrollBarMode)
        return;
    const QPoint delta = event->pos() - lastPoint;
    // A step of one pixel along one axis gives 1 and is skipped; lastPoint then stays, so small
    // steps add up until they count.
    if (delta.x() * delta.x() + delta.y() * delta.y() > 1)
    {
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
        lastPoint = event->pos();
    }
    QScrollArea::mouseMoveEvent(event);
}

// Uses the same zones as mousePressEvent, so the cursor shows what a press would grab; change both
// together.
void ImageViewer::updateHoverCursor(const QPoint& point)
{
    const double d = distanceToCentre(point);
    const int r = int(radius * displayScale);
    if (d <= 5)
    {
        setCursor(Qt::SizeAllCursor);
        return;
    }
    if (!(r - 5 < d && d < r + 5))
    {
        unsetCursor();
        return;
    }
    const QPoint offset = pictureOffset();
    const double u = point.x() - offset.x();
    const double v = point.y() - offset.y();
    const double cx = displayScale * centre.x();
    const double cy = displayScale * centre.y();
    // y grows downwards, so upper left and lower right share the "\" diagonal. A band of 10 pixels
    // around each axis gets the straight cursors, and what remains is upper right or lower left.
    if ((v < cy - 10 && u < cx - 10) || (v > cy + 10 && u > cx + 10))
        setCursor(Qt::SizeFDiagCursor);
    else if (std::fabs(v - cy) <= 10)
        setCursor(Qt::SizeHorCursor);
    else if (std::fabs(u - cx) <= 10)
        setCursor(Qt::SizeVerCursor);
    else
        setCursor(Qt::SizeBDiagCursor);
}

void ImageViewer::mouseReleaseEvent(QMouseEvent* event)
{
    // Must come before dragMode is reset. A press and release without a move also emits the
    // signal, with unchanged values.
    if (editable && dragMode != NoDrag)
        emit CircleChanged(centre, radius);
    dragMode = NoDrag;
    lastPoint = QPoint(0, 0);
    setCursor(Qt::ArrowCursor);
    QScrollArea::mouseReleaseEvent(event);
}

void ImageViewer::wheelEvent(QWheelEvent* event)
{
    if (wheelZoom)
    {
        if (viewfit::wheelZoom(displayScale, event->angleDelta().y()))
            redraw();
    }
    QScrollArea::wheelEvent(event);
}

// Fits the picture again at each resize. The circle needs no change, being held in picture pixels.
void ImageViewer::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    displayScale = viewfit::fitScale(size(), image.size());
    redraw();
}

void ImageViewer::RotateImage(bool counterClockwise)
{
    if (image.isNull())
        return;
    // The size before the turn, which both formulas need. For 1920 x 1080 and a centre of (100,
    // 200), counterclockwise gives (200, 1820) and clockwise (880, 100). The radius is not
    // affected by a turn.
    const double w = image.width();
    const double h = image.height();
    QTransform turn;
    if (counterClockwise)
    {
        turn.rotate(-90);
        centre = QPointF(centre.y(), w - centre.x());
    }
    else
    {
        turn.rotate(90);
        centre = QPointF(h - centre.y(), centre.x());
    }
    image = image.transformed(turn, Qt::FastTransformation);
    redraw();
}
