/*
 * Draws and edits a zoomable timeline, with one class serving two widgets: type 1 shows the ruler
 * and the tracks' ranges, the other type the track names. Positions pass through three scales:
 * frames, units (seconds, or frames when m_mode is 1) and cells of nScale units, which the scroll
 * offsets then turn into pixels. Changes of scale, mode, scroll or position end in redraw(), which
 * paints a cached pixmap that paintEvent copies to the screen. A press picks a range handle, moves
 * edit that range in place, and the release reports either the new range or, without a drag, a new
 * position.
 */
#include "TimeLineCell.h"

#include "TimeLineWidget.h"

#include <QApplication>
#include <QDebug>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QTime>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

TimeLineTrack::TimeLineTrack(const QString& trackName)
    : name(trackName)
{
}

TimeLineTrack::~TimeLineTrack()
{
    clear();
}

// Accepts the two ends in either order: 40 and 10 give a range from 10 to 40. The track owns the
// range, so the returned pointer is valid until clear() or the track's destruction. Overlapping
// ranges are not merged, and changing a range later does not sort the list again.
TimeLineRange* TimeLineTrack::AddRange(int a, int b)
{
    auto* range = new TimeLineRange;
    range->begin = std::min(a, b);
    range->end = std::max(a, b);
    ranges.append(range);
    std::sort(ranges.begin(), ranges.end(), rangeBefore);
    return range;
}

void TimeLineTrack::clear()
{
    qDeleteAll(ranges);
    ranges.clear();
}

// Orders by begin and then by end. Equal ranges compare false both ways, as std::sort requires.
bool rangeBefore(const TimeLineRange* a, const TimeLineRange* b)
{
    return a->begin != b->begin ? a->begin < b->begin : a->end < b->end;
}

// The scroll bar is a child of the owner, not of this cell, so the owner can place it beside the
// cell and also deletes it.
TimeLineCell::TimeLineCell(TimeLineWidget* owner, int type, QWidget* parent)
    : QWidget(parent)
    , m_owner(owner)
    , m_type(type)
{
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // Without tracking, move events arrive only while a button is held, and the hover marker would
    // not follow the mouse.
    setMouseTracking(true);
    if (type == 1)
    {
        m_scrollBar = new QScrollBar(Qt::Horizontal, owner);
        // Only a starting range; updateScrollRange() sets the real maximum once the cell has a
        // size.
        m_scrollBar->setRange(0, 200);
        m_scrollBar->setSingleStep(CellWidth);
        connect(m_scrollBar, &QScrollBar::valueChanged, this, &TimeLineCell::hScrollChange);
    }
    else
    {
        m_scrollBar = new QScrollBar(Qt::Vertical, owner);
        m_scrollBar->setRange(0, 0);
        m_scrollBar->setPageStep(1);
        m_scrollBar->setSingleStep(RowHeight);
        connect(m_scrollBar, &QScrollBar::valueChanged, this, &TimeLineCell::vScrollChange);
    }
}

TimeLineCell::~TimeLineCell() = default;

// The list belongs to the owner, so cells with the same owner draw the same tracks.
const QList<TimeLineTrack*>& TimeLineCell::tracks() const
{
    return m_owner->tracks();
}

// Frames stay as they are in frame mode; otherwise they become whole seconds, rounded down: at 25
// frames a second frame 60 is in second 2.
int TimeLineCell::unitsOfFrame(qint32 frame) const
{
    return m_mode == 1 ? frame : static_cast<int>(std::floor(frame / m_fps));
}

int TimeLineCell::cellOfUnits(double units) const
{
    return static_cast<int>(std::floor(units / nScale));
}

int TimeLineCell::cellOfFrame(qint32 frame) const
{
    return cellOfUnits(unitsOfFrame(frame));
}

qint32 TimeLineCell::frameOfCell(int cell) const
{
    // In time mode the cell's seconds times the rate: a rate such as 29.97 is no whole number of
    // frames a second, and its cells' frames are not multiples of it.
    if (m_mode == 1)
        return static_cast<qint32>(cell * nScale);
    // Cell 3 at 2 seconds per cell and 29.97 frames a second gives 179.82, so frame 179.
    return static_cast<qint32>(std::floor(cell * nScale * m_fps));
}

// Left edge of a cell in widget pixels, negative for cells scrolled out to the left. cellAtX is
// the reverse.
int TimeLineCell::xOfCell(int cell) const
{
    return (cell - m_nFrameOffset) * CellWidth - m_nOffsetX;
}

// floor, not integer division, because x is negative when a drag leaves the widget on the left:
// with cells 10 pixels wide and no scrolling, -3 belongs to cell -1, not to cell 0.
int TimeLineCell::cellAtX(int x) const
{
    return static_cast<int>(std::floor((x + m_nOffsetX) / double(CellWidth))) + m_nFrameOffset;
}

int TimeLineCell::endCell() const
{
    return cellOfFrame(m_totalFrames);
}

int TimeLineCell::totalUnits() const
{
    return unitsOfFrame(m_totalFrames);
}

QString TimeLineCell::formatTime(int seconds)
{
    const QTime time = QTime(0, 0).addSecs(seconds);
    return time.toString(seconds < 3600 ? "mm:ss" : "hh:mm:ss");
}

QString TimeLineCell::unitsText(int units) const
{
    return m_mode == 0 ? formatTime(units) : QString::number(units);
}

// Starts at the last multiple of the step at or before the first visible cell, so a label partly
// scrolled out is still drawn. With a step of 10, first cell 23 and 45 columns, the labels are for
// cells 20 to 70.
QVector<QPair<int, QString>> TimeLineCell::rulerLabels() const
{
    QVector<QPair<int, QString>> labels;
    const int first = m_nFrameOffset / m_labelStep;
    const int count = (nPageCol + m_labelStep - 1) / m_labelStep;
    for (int i = 0; i <= count; ++i)
    {
        const int cell = (first + i) * m_labelStep;
        labels.append({cell, unitsText(static_cast<int>(cell * nScale))});
    }
    return labels;
}

// Only stores the values; the scroll range and the picture follow with the next
// updateScrollRange().
void TimeLineCell::setTotalFrames(int totalFrames, double fps)
{
    m_totalFrames = totalFrames;
    m_fps = fps;
}

void TimeLineCell::resizeEvent(QResizeEvent* event)
{
    if (width() > 0 && height() > 0)
    {
        // Columns are rounded up so that a partly visible last one is drawn too. One row is taken
        // off the visible rows for the ruler band.
        nPageCol = (width() + CellWidth - 1) / CellWidth;
        m_visibleRows = height() / RowHeight - 1;
        // The pixmap has to have the new size before updateScrollRange(), which already redraws
        // into it.
        m_cache = std::make_unique<QPixmap>(size());
        updateScrollRange();
        redraw();
    }
    QWidget::resizeEvent(event);
}

// Needed after a change of size, scale, mode or length, as the horizontal bar counts in pixels of
// cells. It also returns to the page that holds the current position. For the track names only the
// page step is set here.
void TimeLineCell::updateScrollRange()
{
    if (m_type == 1 && nPageCol > 0)
    {
        m_scrollBar->setPageStep(nPageCol * CellWidth);
        const int cells = cellOfUnits(totalUnits());
        // Three spare cells keep the end of the timeline clear of the right edge: 500 cells in 80
        // columns scroll up to cell 423. If everything fits, the maximum is 0.
        m_scrollBar->setMaximum(cells > nPageCol ? (cells - nPageCol + 3) * CellWidth : 0);
        scrollToPositionPage(m_position);
    }
    else if (m_type == 0 && m_visibleRows > 0)
    {
        m_scrollBar->setPageStep(m_visibleRows * RowHeight);
    }
    redraw();
}

// Scrolls to the start of the page holding the position, where a page is nPageCol cells. With 500
// units, 2 units per cell and 80 columns, the position is in cell 250, on the page that starts at
// cell 240.
void TimeLineCell::scrollToPositionPage(qint32 position)
{
    m_position = position;
    if (m_type != 1)
        return;
    const int units = unitsOfFrame(position);
    if (units < nPageCol)
        m_scrollBar->setValue(0);
    else
        m_scrollBar->setValue(
            std::max(static_cast<int>(std::floor(units / nScale / nPageCol)) * nPageCol, 0) * CellWidth);
}

// Splits the pixel value into whole cells and a remainder, which xOfCell and cellAtX combine
// again. With cells 10 pixels wide, 57 makes cell 5 the first one, drawn from x = -7.
void TimeLineCell::hScrollChange(int value)
{
    m_nFrameOffset = value / CellWidth;
    m_nOffsetX = value % CellWidth;
    qDebug() << "x=" << value << ";m_nFrameOffset=" << m_nFrameOffset << ";m_nOffsetX=" << m_nOffsetX;
    redraw();
}

void TimeLineCell::vScrollChange(int value)
{
    m_firstRow = value / RowHeight;
    m_rowOffset = value % RowHeight;
    redraw();
}

// Does not emit positionChanged, so a receiver of that signal may pass the position back without
// starting a loop.
void TimeLineCell::setPosition(qint32 position)
{
    position = std::min(position, m_totalFrames);
    if (position == m_position)
        return;
    m_position = position;
    if (m_type == 1)
    {
        // Right edge of the position's cell, in pixels from the timeline's start like the scroll
        // value. With cells 10 pixels wide and a view of 800 at value 0, cell 80 ends at 810 and
        // the view moves on by its full width.
        const int right = cellOfFrame(position) * CellWidth + CellWidth;
        const int value = m_scrollBar->value();
        if (value + width() < right)
            m_scrollBar->setValue(value + width());
        else if (right < value)
            m_scrollBar->setValue(value - width());
    }
    redraw();
}

void TimeLineCell::setScale(double scale)
{
    if (scale == nScale)
        return;
    nScale = scale;
    updateScrollRange();
    qDebug() << "nScale=" << scale << ";nPageCol = " << nPageCol;
    redraw();
}

// The "Zoom In" button calls ZoomOutSlot and "Zoom Out" calls ZoomInSlot: the slots are named
// after the cell's width in units, the buttons after what the user sees.
void TimeLineCell::ZoomInSlot()
{
    setScale(nScale + 1);
}

void TimeLineCell::ZoomOutSlot()
{
    zoomInStep();
}

// Takes one unit off each cell. At one second per cell it changes to frame mode instead, and at
// one frame per cell it does nothing.
void TimeLineCell::zoomInStep()
{
    if (nScale - 1 > 0)
    {
        setScale(nScale - 1);
        return;
    }
    if (m_mode == 1)
        return;
    m_mode = 1;
    // About half a second per cell: 25 frames a second give 12 frames, and a very low rate still
    // gives 1.
    nScale = std::max(1.0, std::floor(m_fps / 2));
    updateScrollRange();
    redraw();
    emit modeChanged(true);
}

// Going to seconds at 25 frames a second, a cell of 70 frames becomes 3 seconds and one of 5
// frames becomes 1. Going to frames the number is kept, so 3 seconds per cell become 3 frames per
// cell. The signal comes last, when scale and picture already match the new mode.
void TimeLineCell::SwitchMode()
{
    if (m_mode == 1)
    {
        // A cell's frames become the nearest whole seconds, at least one. Kept as it was, a cell
        // of 70 frames would become one of 70 seconds: the ruler would give the frames it marks
        // fps times their time, and a clip of a few seconds would shrink into one cell.
        m_mode = 0;
        if (m_fps > 0)
            nScale = std::max(1.0, std::round(nScale / m_fps));
    }
    else
    {
        m_mode = 1;
    }
    updateScrollRange();
    redraw();
    emit modeChanged(m_mode == 1);
}

void TimeLineCell::updateContent()
{
    redraw();
}

void TimeLineCell::wheelEvent(QWheelEvent* event)
{
    if (event->angleDelta().y() <= 0)
        setScale(nScale + 1);
    else
        zoomInStep();
    // Computed after the zoom, since the new scale and scroll position put another cell under the
    // unmoved pointer.
    m_hoverValue = static_cast<int>(cellAtX(event->position().toPoint().x()) * nScale);
    redraw();
    QWidget::wheelEvent(event);
}

// Decides what the following moves and the release will do: with a handle under the mouse they
// drag that end of its range, otherwise the release sets the position.
void TimeLineCell::mousePressEvent(QMouseEvent* event)
{
    m_beginEdge = false;
    m_endEdge = false;
    m_selectedRange = nullptr;
    m_dragDelta = 0;
    const int x = event->pos().x();
    const int y = event->pos().y();
    int row = -1;
    if (y > RowHeight)
    {
        // Presses on the ruler band keep row at -1 and select nothing. The emitted row can lie
        // below the last track, so receivers have to check it.
        row = (y - RowHeight) / RowHeight + m_firstRow;
        emit TrackSelected(row);
    }
    m_pressedRow = row;
    qDebug() << "x=" << x << ";m_nOffsetX=" << m_nOffsetX;
    qDebug() << "nCurValue = " << cellAtX(x) - m_nFrameOffset << ";m_nFrameOffset=" << m_nFrameOffset;
    // Presses beyond the timeline count as its last cell, which keeps the end handle and the final
    // position within reach.
    const int cur = std::min(cellAtX(x), endCell());
    qDebug() << "nCurValue = " << cur;

    const QList<TimeLineTrack*>& all = tracks();
    if (row >= 0 && row < all.size())
    {
        const QList<TimeLineRange*>& ranges = all[row]->ranges;
        const bool frames = m_mode == 1;
        for (int k = 0; k < ranges.size(); ++k)
        {
            const int bc = cellOfFrame(ranges[k]->begin);
            const int ec = cellOfFrame(ranges[k]->end);
            qDebug() << "nBegin = " << bc << "nEnd = " << ec;
            // Both handles of a range inside one cell stand on each other: neither can be told
            // apart, so the search gives up.
            if (bc == ec)
                break;
            if (bc == cur)
            {
                // The limits keep a range clear of its neighbours and rely on the list being
                // sorted. In frame mode at one frame per cell, with ranges 10 to 20 and 30 to 40,
                // the second begin can move from 21 to 39 and the first end from 11 to 29. In time
                // mode both ends may share a cell.
                m_dragLower = k > 0 ? cellOfFrame(ranges[k - 1]->end + 1) : 0;
                m_dragUpper = frames ? ec - 1 : ec;
                m_beginEdge = true;
            }
            else if (ec == cur)
            {
                m_dragLower = frames ? bc + 1 : bc;
                m_dragUpper = k + 1 < ranges.size() ? cellOfFrame(ranges[k + 1]->begin - 1) : endCell();
                m_endEdge = true;
            }
            if (m_beginEdge || m_endEdge)
            {
                m_selectedRange = ranges[k];
                // Override cursors are stacked, so this one needs the matching restore in
                // mouseReleaseEvent, which tests the same range and edge flags.
                QApplication::setOverrideCursor(Qt::DragMoveCursor);
                break;
            }
        }
    }
    m_pressCell = cur;
    redraw();
    QWidget::mousePressEvent(event);
}

// Runs with or without a button held: it moves the hover marker, and during a drag it also writes
// into the track's own range, so the owner's data changes before TimeRangeChanged is sent.
void TimeLineCell::mouseMoveEvent(QMouseEvent* event)
{
    const int cell = cellAtX(event->pos().x());
    m_hoverValue = static_cast<int>(cell * nScale);
    if (m_selectedRange && (m_beginEdge || m_endEdge))
    {
        const int limited = std::max(std::min(cell, m_dragUpper), m_dragLower);
        // Counted in cells from the pressed one; the release takes 0 to mean that nothing was
        // dragged.
        m_dragDelta = limited - m_pressCell;
        if (m_beginEdge)
            m_selectedRange->begin = frameOfCell(limited);
        // The last cell ends at the timeline's last place, past its first frame where a cell
        // spans several frames: an end dragged there reaches the end the range had untouched.
        else if (limited == endCell() && m_dragUpper == endCell())
            m_selectedRange->end = std::max(frameOfCell(limited), m_totalFrames);
        else
            m_selectedRange->end = frameOfCell(limited);
    }
    redraw();
    QWidget::mouseMoveEvent(event);
}

// One gesture gives one kind of report: TimeRangeChanged after a drag, positionChanged otherwise.
void TimeLineCell::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_selectedRange && (m_beginEdge || m_endEdge))
    {
        if (m_dragDelta != 0)
            emit TimeRangeChanged(m_pressedRow, m_selectedRange->begin, m_selectedRange->end);
        QApplication::restoreOverrideCursor();
    }
    m_beginEdge = false;
    m_endEdge = false;
    m_selectedRange = nullptr;
    // Moving with no handle held leaves the delta at 0, so the position goes to the pressed cell,
    // not to the one under the release.
    if (m_dragDelta == 0)
    {
        m_position = frameOfCell(m_pressCell);
        emit positionChanged(m_position);
        redraw();
    }
    QWidget::mouseReleaseEvent(event);
}

void TimeLineCell::leaveEvent(QEvent* event)
{
    // A negative value makes redraw() leave out the hover marker.
    m_hoverValue = -1;
    QWidget::leaveEvent(event);
}

void TimeLineCell::paintEvent(QPaintEvent*)
{
    // redraw() creates the pixmap and requests another paint, which then finds it.
    if (!m_cache)
    {
        redraw();
        return;
    }
    QPainter painter(this);
    painter.setRenderHints(QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.drawPixmap(0, 0, *m_cache);
}

// Does nothing while the widget has no area. update() only schedules paintEvent, so several calls
// in a row may lead to a single copy on screen.
void TimeLineCell::redraw()
{
    if (!m_cache && width() > 0 && height() > 0)
        m_cache = std::make_unique<QPixmap>(size());
    if (!m_cache || m_cache->isNull())
        return;

    QPainter painter(m_cache.get());
    painter.setPen(Qt::NoPen);
    painter.fillRect(m_cache->rect(), QColor(75, 75, 75));
    if (m_type == 1)
    {
        // The order is the stacking order: the markers are translucent and have to come after the
        // tracks they cover.
        drawRulerBand(painter);
        drawRuler(painter);
        drawTracks(painter);
        if (m_hoverValue >= 0)
            drawMarker(painter, m_hoverValue, Qt::black);
        drawMarker(painter, totalUnits(), Qt::red);
    }
    else
    {
        drawTrackHeaders(painter);
    }
    painter.end();
    update();
}

void TimeLineCell::drawRulerBand(QPainter& painter)
{
    painter.fillRect(QRect(QPoint(0, 0), QPoint(width() - 2, 28)), QColor(75, 75, 75));
}

void TimeLineCell::drawRuler(QPainter& painter)
{
    painter.setPen(QColor(128, 128, 128));
    for (int i = 0; i < nPageCol; ++i)
    {
        // Starts left of the edge by the scrolled part of a cell, so the ticks line up with
        // xOfCell.
        const int x = i * CellWidth - m_nOffsetX;
        painter.drawLine(x, 3, x, 5);
        painter.drawLine(x, 25, x, 27);
    }
    painter.setPen(Qt::white);
    const QFontMetrics metrics = painter.fontMetrics();
    for (const auto& label : rulerLabels())
    {
        const int x = xOfCell(label.first);
        const int textWidth = metrics.horizontalAdvance(label.second);
        // Centred text wider than its cell starts left of it, which would cut off the label at
        // time 0; that one is aligned to its cell instead.
        const bool atStart = m_mode == 0 && label.first * nScale <= 0;
        painter.drawText(atStart ? x : x + (CellWidth - textWidth) / 2, 25, label.second);
    }
}

// Draws two handles per range, at its begin and end cells, and fills the small circle of the one
// being dragged.
void TimeLineCell::drawTracks(QPainter& painter)
{
    const QList<TimeLineTrack*>& all = tracks();
    const QFontMetrics metrics = painter.fontMetrics();
    for (int row = 0; row < m_visibleRows && m_firstRow + row < all.size(); ++row)
    {
        const int top = RowHeight + RowHeight * row;
        for (const TimeLineRange* range : all[m_firstRow + row]->ranges)
        {
            const int bc = cellOfFrame(range->begin);
            const int ec = cellOfFrame(range->end);
            const int bx = xOfCell(bc);
            const int ex = xOfCell(ec);
            painter.setPen(Qt::black);
            painter.setBrush(Qt::white);
            painter.drawRect(QRect(QPoint(bx + 1, top + 1), QPoint(bx + 8, top + 28)));
            painter.drawRect(QRect(QPoint(ex + 1, top + 1), QPoint(ex + 8, top + 28)));
            const bool selected = range == m_selectedRange;
            painter.setBrush(selected && m_beginEdge ? QBrush(Qt::black) : QBrush(Qt::NoBrush));
            painter.drawEllipse(QPoint(bx + 5, top + 22), 2, 2);
            painter.setBrush(selected && m_endEdge ? QBrush(Qt::black) : QBrush(Qt::NoBrush));
            painter.drawEllipse(QPoint(ex + 5, top + 22), 2, 2);
            // The bar fills the cells between the two handles, so there has to be at least one:
            // cells 4 and 5 get none, 4 and 6 do.
            if (ec > bc + 1)
                drawRangeBar(painter, bx, ex, row);
        }
    }
    // Drawn after all ranges as a see-through column. Frame mode adds the exact frame number,
    // which a cell of several frames would not reveal.
    if (m_position >= 0)
    {
        const int px = xOfCell(cellOfFrame(m_position));
        painter.setOpacity(0.6);
        painter.fillRect(QRect(QPoint(px, 0), QPoint(px + 9, height() - 1)), QColor(0, 160, 233));
        painter.setOpacity(1.0);
        if (m_mode == 1)
        {
            const QString text = QString::number(m_position);
            painter.setPen(Qt::green);
            painter.drawText(px + (CellWidth - metrics.horizontalAdvance(text)) / 2, 16, text);
        }
    }
}

// Fills the space from behind the begin cell up to the end handle and draws an arrow pointing at
// the end.
void TimeLineCell::drawRangeBar(QPainter& painter, int bx, int ex, int row)
{
    const int top = RowHeight + RowHeight * row;
    painter.setPen(Qt::NoPen);
    painter.fillRect(QRect(QPoint(bx + 10, top), QPoint(ex - 1, top + 29)),
                     row == 0 ? QColor(128, 128, 128) : QColor(74, 135, 193));
    painter.setPen(Qt::black);
    painter.setBrush(Qt::black);
    painter.drawLine(bx + 10, top + 15, ex, top + 15);
    const QPoint head[3] = {QPoint(ex, top + 15), QPoint(ex - 5, top + 12), QPoint(ex - 5, top + 18)};
    painter.drawPolygon(head, 3);
}

// Shades the cell that holds the given units but prints the units themselves, so the text can be
// more exact than the column.
void TimeLineCell::drawMarker(QPainter& painter, int units, const QColor& color)
{
    const int x = xOfCell(cellOfUnits(units));
    painter.setOpacity(0.2);
    painter.fillRect(QRect(QPoint(x, 0), QPoint(x + 9, height() - 1)), color);
    // The painter is shared with the other drawing steps, so full opacity has to be restored, here
    // also for the text.
    painter.setOpacity(1.0);
    painter.setPen(Qt::darkGray);
    const QString text = unitsText(units);
    const int textWidth = painter.fontMetrics().horizontalAdvance(text);
    painter.drawText(units < 0 ? x : x + (CellWidth - textWidth) / 2, 16, text);
}

// Rows start at y = 0, while drawTracks leaves one RowHeight free for the ruler. Names below the
// widget's edge are cut off by the pixmap.
void TimeLineCell::drawTrackHeaders(QPainter& painter)
{
    const QList<TimeLineTrack*>& all = tracks();
    const int fontHeight = painter.fontMetrics().height();
    for (int index = m_firstRow; index < all.size(); ++index)
    {
        const int y = RowHeight * (index - m_firstRow);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setBrush(QColor(107, 107, 107));
        painter.setPen(QPen(QColor(75, 75, 75), 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawRect(QRect(QPoint(0, y), QPoint(width() - 2, y + 29)));
        // Smoothing is for the circle only; the loop turns it off again before each rectangle to
        // keep its edges sharp.
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::black);
        painter.drawEllipse(QRect(QPoint(6, y + 13), QPoint(14, y + 21)));
        painter.setPen(Qt::white);
        painter.setBrush(Qt::NoBrush);
        painter.drawText(20, y + (RowHeight - fontHeight) / 2 + fontHeight, all[index]->name);
    }
}
