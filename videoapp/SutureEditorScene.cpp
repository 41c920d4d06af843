/*
 * Lets the user repaint which panorama pixels each video contributes. LoadImages fetches frames,
 * coverage masks and blend masks from the task and builds one ImageItem per video, all at the
 * scene origin, so scene coordinates double as image pixels. The scene moves between Choosing,
 * Selected and Erasing and announces each change through SwitchEditStatus, which the items and the
 * outline follow. A stroke in Erasing adds pixels to the selected video's mask; on release
 * ModifyMask carries that mask through the scene to the other items, which give those pixels up.
 */
#include "SutureEditorScene.h"

#include "ImageHelpers.h"
#include "PanoramaPreviewTask.h"

#include <QCursor>
#include <QDebug>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>

#include <opencv2/core.hpp>

namespace
{

const int PanoWidth = 1024;
const int PanoHeight = 512;

// The pixels of an 8-bit one-channel image (grey or indexed with the grey table), not copied.
cv::Mat bytesOf(QImage& image)
{
    // bits() first detaches the image from any shared copy, so writing through the Mat changes
    // this image alone. The row step must be passed because QImage pads rows to 4 bytes: a width
    // of 1022 has a step of 1024. The Mat must not outlive the image.
    return cv::Mat(image.height(), image.width(), CV_8UC1, image.bits(), static_cast<size_t>(image.bytesPerLine()));
}

cv::Mat bytesOf(const QImage& image)
{
    // Nothing is detached here, so the Mat may only be read; writing would also change images
    // sharing the buffer.
    return cv::Mat(image.height(), image.width(), CV_8UC1, const_cast<uchar*>(image.constBits()),
                   static_cast<size_t>(image.bytesPerLine()));
}

// An 8-bit grey image as 8-bit indexed with the grey table, index = grey value.
QImage toIndexedGrey(QImage& grey)
{
    return imagehelpers::matToQImage(bytesOf(grey));
}

void drawSegments(QPainter& painter, const QVector<QPolygon>& polygons)
{
    // Points are taken in pairs as separate lines, 0-1, 2-3 and so on, not as a closed outline: 6
    // points give 3 lines, and an odd last point is left out.
    for (const QPolygon& polygon : polygons)
        painter.drawLines(polygon.constData(), polygon.size() / 2);
}

QCursor brushCursor(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(QColor(255, 255, 255, 0));
    QPainter painter(&pixmap);
    // For size 24 the centre is 12: the cross spans 10 to 14, and the hot spot sits there too, so
    // the stroke runs under the middle of the circle.
    const int c = size / 2;
    painter.setPen(QColor(0, 0, 0, 190));
    painter.drawLine(c - 2, c, c + 2, c);
    painter.drawLine(c, c - 2, c, c + 2);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(0, 0, 0, 100));
    painter.setBrush(QColor(255, 255, 255, 100));
    painter.drawEllipse(QRect(1, 1, size - 2, size - 2));
    painter.end();
    return QCursor(pixmap, c, c);
}

} // namespace

ImageItem::ImageItem(int number, const QImage& frame, const QImage& coverage, const QImage& blendMask)
    : m_nIndex(number), m_frame(frame), m_coverage(coverage), m_blendMask(blendMask)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    // Strokes may start outside the coverage; they are cut to it anyway.
    setShapeMode(QGraphicsPixmapItem::BoundingRectShape);
    // Without a frame m_display stays null, which turns refresh into a no-op and keeps the item
    // from being hit.
    if (!m_frame.isNull())
        m_display = QImage(m_frame.size(), QImage::Format_ARGB32_Premultiplied);
    updateContours(m_coverage, m_coverageContours);
    updateContours(m_blendMask, m_blendContours);
    refresh();
}

void ImageItem::updateContours(const QImage& mask, QVector<QPolygon>& contours)
{
    if (mask.isNull())
        return;
    QImage grey = mask.convertToFormat(QImage::Format_Grayscale8);
    // Traced into a separate list, so a failed trace leaves the previous outline in place.
    QVector<QPolygon> found;
    if (imagehelpers::maskToContours(bytesOf(grey), found))
        contours = found;
}

void ImageItem::compose()
{
    if (m_composite.isNull())
        return;
    // Rebuilt from the frame each time, because setAlphaChannel multiplies into the alpha already
    // there and repeated calls would fade the picture. The painter has to end first, as an image
    // being painted on refuses a new alpha channel.
    m_composite.fill(Qt::transparent);
    QPainter painter(&m_composite);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, m_frame);
    painter.end();
    if (!m_workingMask.isNull())
        m_composite.setAlphaChannel(m_workingMask);
}

void ImageItem::refresh()
{
    if (m_display.isNull())
        return;
    m_display.fill(Qt::transparent);
    QPainter painter(&m_display);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, m_frame);
    if (m_nStatus != 0)
    {
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        // DestinationIn uses just the alpha of the colour: the selected frame drops to 72/255,
        // about 28 percent, the others to 32/255, about 13 percent. The composite then restores
        // full strength where the selected video's mask is 255.
        painter.fillRect(m_display.rect(), QColor(0, 0, 0, m_bSelected ? 72 : 32));
        if (m_bSelected)
        {
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            if (!m_composite.isNull())
                painter.drawImage(0, 0, m_composite);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(Qt::green, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            drawSegments(painter, m_coverageContours);
            painter.setPen(QPen(Qt::yellow, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            drawSegments(painter, m_blendContours);
        }
    }
    painter.end();
    // Multiplies the coverage into the alpha, so a dimmed pixel keeps its 72 or 32 inside and
    // becomes 0 outside. itemsHitAt relies on that 0 to tell where a video has no picture.
    if (m_coverage.size() == m_display.size())
        m_display.setAlphaChannel(m_coverage);
    setPixmap(QPixmap::fromImage(m_display));
}

void ImageItem::SwitchEditStatusSlot(int nStatus)
{
    m_nStatus = nStatus;
    if (nStatus != 0 && m_bSelected)
    {
        // Both images are made only when missing, so going from Selected to Erasing and back keeps
        // the working mask. Status 0 or losing the selection drops them; the result is already in
        // m_blendMask.
        if (m_composite.isNull() && !m_frame.isNull())
            m_composite = QImage(m_frame.size(), QImage::Format_ARGB32_Premultiplied);
        if (m_workingMask.isNull() && !m_blendMask.isNull())
            m_workingMask = m_blendMask.convertToFormat(QImage::Format_Grayscale8);
        compose();
    }
    else
    {
        m_composite = QImage();
        m_workingMask = QImage();
    }
    refresh();
}

void ImageItem::ModifyMaskSlot(int nIndex, QImage& imgMask)
{
    if (nIndex == m_nIndex || m_blendMask.isNull() || imgMask.size() != m_blendMask.size())
        return;
    const QImage other = imgMask.convertToFormat(QImage::Format_Grayscale8);
    cv::Mat keep;
    // keep is 0 where the other mask is exactly 255 and 255 elsewhere. A pixel of 200 here becomes
    // 200 * 0 / 255 = 0 under a 255, but stays 200 under a 254.
    cv::compare(bytesOf(other), 255, keep, cv::CMP_NE);
    QImage grey = m_blendMask.convertToFormat(QImage::Format_Grayscale8);
    cv::Mat pixels = bytesOf(grey);
    cv::multiply(pixels, keep, pixels, 1.0 / 255);
    m_blendMask = toIndexedGrey(grey);
    updateContours(m_blendMask, m_blendContours);
}

void ImageItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    qDebug("************ImageItem::mousePressEvent*****************");
    // The base class ignores the press for an item that is neither movable nor selectable. The
    // accept below must therefore come after it; it makes this item the mouse grabber that
    // receives the moves and the release.
    QGraphicsPixmapItem::mousePressEvent(event);
    // Only the selected video has a working mask; the others let the press through to it.
    if (m_nStatus == SutureEditorScene::Erasing && !m_workingMask.isNull())
    {
        m_lastPoint = event->scenePos().toPoint();
        m_strokeStart = m_blendMask.copy();
        qDebug("ImageItem::mousePressEvent x=%d; y=%d", m_lastPoint.x(), m_lastPoint.y());
        event->accept();
    }
}

void ImageItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    qDebug("************ImageItem::mouseMoveEvent*****************");
    if (m_nStatus != SutureEditorScene::Erasing || m_workingMask.isNull() ||
        m_coverage.size() != m_workingMask.size())
        return;
    const QPoint point = event->scenePos().toPoint();
    // Shares the buffer of m_workingMask, so the painter below and both multiplications work on
    // the same pixels. bytesOf reads one byte per pixel, so the coverage must be an 8-bit
    // one-channel image.
    cv::Mat working = bytesOf(m_workingMask);
    const cv::Mat coverage = bytesOf(m_coverage);
    cv::multiply(working, coverage, working, 1.0 / 255);
    {
        QPainter painter(&m_workingMask);
        const auto* owner = dynamic_cast<const SutureEditorScene*>(scene());
        const double width = owner ? owner->m_brushSize : 24;
        // Antialiasing stays off, so the stroke is written as plain 255, the one value for which
        // ModifyMaskSlot takes a pixel from the other videos.
        painter.setPen(QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(m_lastPoint, point);
    }
    // Cuts the stroke to the coverage: 255 * 0 / 255 = 0 outside it. The painter's scope has
    // closed by now, so its drawing is finished.
    cv::multiply(working, coverage, working, 1.0 / 255);
    m_lastPoint = point;
    // Updated on every move, so the release can compare it with the stroke's start.
    m_blendMask = toIndexedGrey(m_workingMask);
    compose();
    refresh();
}

void ImageItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    qDebug("************ImageItem::mouseReleaseEvent*****************");
    QGraphicsPixmapItem::mouseReleaseEvent(event);
    updateContours(m_coverage, m_coverageContours);
    // Outlines are traced on release only, so the yellow line keeps its old course during a
    // stroke.
    updateContours(m_blendMask, m_blendContours);
    // A click, or a stroke over pixels already this video's, leaves the mask as it was: the
    // others keep theirs and the work is not changed.
    const bool changed = !m_strokeStart.isNull() && m_blendMask != m_strokeStart;
    m_strokeStart = QImage();
    if (m_nStatus == SutureEditorScene::Erasing && changed)
        emit ModifyMask(m_nIndex, m_blendMask);
    refresh();
}

SutureItem::SutureItem()
    : QGraphicsRectItem(0, 0, PanoWidth, PanoHeight)
{
    setAcceptHoverEvents(true);
    setZValue(100);
    setPen(Qt::NoPen);
}

void SutureItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (!m_bHovered || m_bEditing)
        return;
    painter->setPen(QPen(Qt::green, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (int number : m_shown)
    {
        const auto found = m_contours.constFind(number);
        if (found != m_contours.constEnd())
            drawSegments(*painter, *found);
    }
}

void SutureItem::SwitchEditStatusSlot(int nStatus)
{
    m_bEditing = nStatus != 0;
    // At 100 the outline lies above the videos, whose z is 0 or 1; while editing it drops to 0 and
    // draws nothing.
    setZValue(m_bEditing ? 0 : 100);
    update();
}

void SutureItem::hoverEnterEvent(QGraphicsSceneHoverEvent*)
{
    m_bHovered = true;
    update();
}

void SutureItem::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
    m_bHovered = false;
    update();
}

SutureEditorScene::SutureEditorScene()
    : m_outline(new SutureItem)
{
    addItem(m_outline);
    connect(this, &SutureEditorScene::SwitchEditStatus, m_outline, &SutureItem::SwitchEditStatusSlot);

    m_view = new QGraphicsView(this);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setMinimumSize(PanoWidth, PanoHeight);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setStyleSheet("background-color: rgb(0, 0, 0);");
}

SutureEditorScene::~SutureEditorScene()
{
    // A view that no layout took over is the scene's to delete.
    if (m_view && !m_view->parent())
        delete m_view;
}

QList<ImageItem*> SutureEditorScene::imageItems() const
{
    QList<ImageItem*> found;
    // The order is bottom to top and changes as mouseMoveEvent raises items, so callers identify a
    // video by m_nIndex, not by its place in this list. The list is a snapshot, which lets
    // LoadImages delete items while walking it.
    for (QGraphicsItem* item : items(Qt::AscendingOrder))
        if (auto* image = dynamic_cast<ImageItem*>(item))
            found.append(image);
    return found;
}

QList<ImageItem*> SutureEditorScene::itemsHitAt(const QPointF& scenePoint) const
{
    QList<ImageItem*> hits;
    for (ImageItem* item : imageItems())
    {
        // toPoint rounds, so 1023.6 becomes 1024 and falls outside a 1024 wide image; the bounds
        // test has to come before the pixel is read.
        const QPoint p = item->mapFromScene(scenePoint).toPoint();
        if (!item->m_display.isNull() && item->m_display.rect().contains(p) && qAlpha(item->m_display.pixel(p)) != 0)
            hits.append(item);
    }
    return hits;
}

void SutureEditorScene::LoadImages()
{
    for (ImageItem* item : imageItems())
    {
        // removeItem hands ownership back from the scene, so the item can be deleted here.
        removeItem(item);
        delete item;
    }
    m_nStatus = Choosing;
    if (m_view)
        m_view->viewport()->unsetCursor();
    emit SwitchEditStatus(m_nStatus);
    if (!m_task)
        return;

    std::vector<cv::Mat> frames, coverages, blendMasks;
    std::vector<int> indexes;
    // This call fills indexes, which the blend mask request below needs. The three lists are
    // matched by position, and the loop stops at the shortest.
    m_task->getCurrReprojectForAll(frames, indexes);
    m_task->getMasks(coverages);
    m_task->getCustomMasksIfHaveOrUniqueMasksForAll(indexes, blendMasks);
    for (size_t i = 0; i < frames.size() && i < coverages.size() && i < blendMasks.size(); ++i)
    {
        const int number = static_cast<int>(i);
        auto* item = new ImageItem(number, imagehelpers::matToQImage(frames[i]),
                                   imagehelpers::matToQImage(coverages[i]), imagehelpers::matToQImage(blendMasks[i]));
        item->setZValue(0);
        addItem(item);
        // The mask travels by non-const reference: these connections must stay direct.
        connect(this, &SutureEditorScene::SwitchEditStatus, item, &ImageItem::SwitchEditStatusSlot);
        connect(item, &ImageItem::ModifyMask, this, &SutureEditorScene::ModifyMask, Qt::DirectConnection);
        // The signal also comes back to the item that sent it, which ModifyMaskSlot recognises by
        // its own number.
        connect(this, &SutureEditorScene::ModifyMask, item, &ImageItem::ModifyMaskSlot, Qt::DirectConnection);
        // Direct connections run in the order they were made, so the other items have given up
        // their pixels before Modified is emitted.
        connect(item, &ImageItem::ModifyMask, this, &SutureEditorScene::Modified, Qt::DirectConnection);
        QVector<QPolygon> outline;
        if (imagehelpers::maskToContours(coverages[i], outline))
            m_outline->m_contours[number] = outline;
    }
}

void SutureEditorScene::ClearAllMasks()
{
    if (!m_task)
        return;
    std::vector<cv::Mat> frames;
    std::vector<int> indexes;
    // The frames are fetched just for their number. The items on screen keep their masks until
    // LoadImages runs again.
    m_task->getCurrReprojectForAll(frames, indexes);
    for (size_t i = 0; i < frames.size(); ++i)
        m_task->eraseAllMasksForOne(static_cast<int>(i));
    emit ClearMask();
}

void SutureEditorScene::SwitchEditStatusSlot(bool bChecked)
{
    if (bChecked)
    {
        m_nStatus = Erasing;
        // Set on the viewport, the widget that lies under the mouse, not on the view around it.
        if (m_view)
            m_view->viewport()->setCursor(brushCursor(static_cast<int>(m_brushSize)));
    }
    else
    {
        m_nStatus = Selected;
        if (m_view)
            m_view->viewport()->unsetCursor();
    }
    emit SwitchEditStatus(m_nStatus);
}

void SutureEditorScene::SeekTimeSlot(int nTime)
{
    m_position = nTime;
}

void SutureEditorScene::TimeRangeChangedSlot(int nTrack, int nBegin, int nEnd)
{
    if (nTrack != 1)
        return;
    // Multiplying by 1000.0 works in double, so 5 is stored as 5000.0 and a large value cannot
    // overflow an int.
    m_maskBegin = nBegin * 1000.0;
    m_maskEnd = nEnd * 1000.0;
}

void SutureEditorScene::ApplyChangeSlot()
{
    m_nStatus = Selected;
    if (m_view)
        m_view->viewport()->unsetCursor();
    emit SwitchEditStatus(m_nStatus);
}

void SutureEditorScene::keyPressEvent(QKeyEvent* event)
{
    qDebug("*********SutureEditorView::keyPressEvent***************");
    QGraphicsScene::keyPressEvent(event);
}

void SutureEditorScene::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    qDebug("*********SutureEditorView::mousePressEvent***************");
    if (m_nStatus == Selected)
    {
        // The next click chooses again.
        m_nStatus = Choosing;
        emit SwitchEditStatus(m_nStatus);
    }
    else if (m_nStatus == Choosing)
    {
        const QList<ImageItem*> hits = itemsHitAt(event->scenePos());
        m_hits.clear();
        for (ImageItem* item : hits)
            m_hits.append(item->m_nIndex);
        for (ImageItem* item : imageItems())
        {
            // The flag must be set before SwitchEditStatus goes out, because the items create a
            // working mask only when selected.
            item->m_bSelected = hits.contains(item);
            item->refresh();
        }
        // Only an unambiguous click selects. Where videos 0 and 1 overlap, m_hits is {0, 1} and
        // the scene stays in Choosing; where video 1 lies alone it is {1} and the status becomes
        // Selected.
        if (m_hits.size() == 1)
        {
            m_nStatus = Selected;
            m_outline->m_shown = m_hits;
            emit SwitchEditStatus(m_nStatus);
        }
    }
    // Passed on in each status, since this call delivers the press to the items, where a stroke
    // begins.
    QGraphicsScene::mousePressEvent(event);
}

void SutureEditorScene::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (m_nStatus == Choosing)
    {
        const QList<ImageItem*> hits = itemsHitAt(event->scenePos());
        QVector<int> numbers;
        for (ImageItem* item : imageItems())
        {
            const bool hit = hits.contains(item);
            item->setZValue(hit ? 1 : 0);
            if (hit)
                numbers.append(item->m_nIndex);
        }
        // Over an uncovered spot the last outline stays shown.
        if (!numbers.isEmpty())
        {
            m_outline->m_shown = numbers;
            m_outline->update();
        }
    }
    QGraphicsScene::mouseMoveEvent(event);
}
