/*
 * Keeps the photo at full size in `picture` and puts a scaled copy, with the lens circle drawn on
 * it, into the label. Changes of picture, view size, zoom or circle all end in scaleImage. The
 * circle is held in photo pixels and scaled only for drawing, so zooming does not alter it. A new
 * picture or a resize returns to the fitted scale and drops the user's zoom.
 */
#include "PhotoImageViewer.h"

#include "ProjectDocument.h"
#include "ViewFit.h"

#include <QDebug>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTransform>
#include <QWheelEvent>

#include <cmath>

namespace lumivaste
{

namespace
{

const char* const kStyle =
    "QScrollBar:horizontal{height:15px;background:rgb(88,88,88);margin:0px 20px 0px 20px;}"
    "QScrollBar:vertical{width:15px;background:rgb(88,88,88);margin:20px 0px 20px 0px;}"
    "QScrollBar::handle{background:rgb(130,130,130);border-radius:2px;min-width:15px;min-height:15px;}"
    "QScrollBar::add-line:horizontal,QScrollBar::sub-line:horizontal{width:15px;border:2px solid grey;"
    "background:rgba(88,88,88,255);}"
    "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:15px;border:2px solid grey;"
    "background:rgba(88,88,88,255);}"
    "QScrollBar::left-arrow,QScrollBar::right-arrow,QScrollBar::up-arrow,QScrollBar::down-arrow{width:3px;"
    "height:3px;background:rgb(130,130,130);}"
    "QScrollArea{border:0px}";

} // namespace

ImageViewer::ImageViewer(QWidget* parent, bool noPan, bool drawCircle)
    : QScrollArea(parent), label(new QLabel), noPan(noPan), drawCircle(drawCircle)
{
    if (!noPan)
    {
        // Dragging pans instead.
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // A hidden scroll bar keeps its range and value, so the view can still be scrolled from
        // code.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    // The label fills the viewport while the picture is smaller, where the alignment centres it,
    // and grows beyond it with a larger picture, which gives the view something to scroll.
    setWidgetResizable(true);
    label->setAlignment(Qt::AlignCenter);
    setWidget(label);
    setStyleSheet(kStyle);
}

void ImageViewer::setPixmap(QPixmap pixmap)
{
    picture = std::move(pixmap);
    fitToView();
}

void ImageViewer::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    fitToView();
}

void ImageViewer::fitToView()
{
    qDebug() << width();
    scaleFactor = viewfit::fitScale(size(), picture.size());
    scaleImage();
}

void ImageViewer::scaleImage()
{
    if (picture.isNull())
    {
        label->setPixmap(QPixmap());
        return;
    }
    // Scaling starts from the full-size picture each time, so repeated zooming does not degrade
    // it.
    QPixmap scaled = picture.scaled(static_cast<int>(picture.width() * scaleFactor),
                                    static_cast<int>(picture.height() * scaleFactor), Qt::KeepAspectRatio,
                                    Qt::FastTransformation);
    if (drawCircle && !scaled.isNull())
    {
        // Painting on the scaled copy keeps the line one pixel wide at any zoom and leaves
        // `picture` without a circle.
        QPainter painter(&scaled);
        painter.setPen(QPen(QColor(255, 255, 255), 1));
        const double s = scaleFactor;
        // Centre (1000, 800), radius 700 and scale 0.5 give a square at (150, 50) with side 700.
        painter.drawEllipse(QRectF(s * centre.x() - s * radius, s * centre.y() - s * radius, 2 * s * radius,
                                   2 * s * radius));
    }
    label->setPixmap(scaled);
}

// Zooming stops once past the bounds, so the scale may end a step beyond them.
void ImageViewer::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    if (delta == 0)
        return;
    // The base handler is not called, so a wheel turn over the picture zooms without scrolling.
    viewfit::wheelZoom(scaleFactor, delta);
    scaleImage();
}

void ImageViewer::mousePressEvent(QMouseEvent* event)
{
    if (noPan)
        return;
    setCursor(Qt::OpenHandCursor);
    lastPosition = event->pos();
}

void ImageViewer::mouseMoveEvent(QMouseEvent* event)
{
    if (noPan)
        return;
    viewfit::dragScroll(*this, lastPosition, event->pos());
}

void ImageViewer::mouseReleaseEvent(QMouseEvent* event)
{
    lastPosition = QPoint(0, 0);
    setCursor(Qt::ArrowCursor);
}

void ImageViewer::RotateImage(bool anticlockwise)
{
    if (picture.isNull())
        return;
    // The size must be read before `picture` is replaced by the turned one below.
    const float width = static_cast<float>(picture.width());
    const float height = static_cast<float>(picture.height());
    // About the picture's centre (y pointing down, so a clockwise turn is a positive angle), then
    // into the turned picture, whose width and height are exchanged.
    const float angle = (anticlockwise ? -90.0f : 90.0f) * 3.14159265f / 180.0f;
    const float c = std::cos(angle), s = std::sin(angle);
    // For a 400 x 300 photo and centre (100, 50), a clockwise turn gives x = -100, y = -100 and
    // the new centre (250, 100) in the 300 x 400 picture. The radius is unchanged by a quarter
    // turn.
    const float x = static_cast<float>(centre.x()) - width / 2;
    const float y = static_cast<float>(centre.y()) - height / 2;
    centre = QPointF(c * x - s * y + height / 2, s * x + c * y + width / 2);

    picture = picture.transformed(QTransform().rotate(anticlockwise ? -90 : 90), Qt::FastTransformation);
    // Not fitToView: the turn keeps the current zoom.
    scaleImage();
    emit RotateCenter(centre);
}

void ImageViewer::lensTypeChanged(float, int type)
{
    // Compared unsigned, as the lens page's codes are: a negative type also draws the circle.
    drawCircle = static_cast<unsigned>(type) >= 2u;
    scaleImage();
}

void ImageViewer::lensPosChanged(int x, int y, int newRadius, QString path)
{
    if (auto document = projectDocument())
        document->setLensCircle(QPoint(x, y), newRadius, path);
    // Without an open project the circle is still drawn, just not stored.
    showLensCircle(x, y, newRadius);
}

void ImageViewer::showLensCircle(int x, int y, int newRadius)
{
    centre = QPointF(x, y);
    radius = newRadius;
    scaleImage();
}

} // namespace lumivaste
