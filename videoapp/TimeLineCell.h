#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVector>
#include <QWidget>

#include <memory>

class QPainter;
class QPixmap;
class QScrollBar;
class TimeLineWidget;

// One frame range of a track: first and last frame, both included.
struct TimeLineRange
{
    int begin = 0;
    int end = 0;
    unsigned char flag = 0;  // never set or read by the timeline
};

// A named row of the timeline holding frame ranges, kept ordered by `rangeBefore`.
class TimeLineTrack
{
public:
    explicit TimeLineTrack(const QString& name);
    ~TimeLineTrack();
    TimeLineTrack(const TimeLineTrack&) = delete;
    TimeLineTrack& operator=(const TimeLineTrack&) = delete;

    // Stores (min(a, b), max(a, b)) and re-sorts the ranges; the track owns the range.
    TimeLineRange* AddRange(int a, int b);
    void clear();

    QString name;
    int reserved = 0;
    QList<TimeLineRange*> ranges;
};

// a stands before b when it begins earlier, or begins on the same frame and ends earlier. Disjoint
// ranges come in time order, and overlapping ones are ordered too, so that sorting is well defined.
bool rangeBefore(const TimeLineRange* a, const TimeLineRange* b);

// The drawing and mouse area of the timeline. Type 1 is the track area (ruler, ranges, playhead,
// horizontal scroll bar); type 0 is the header with the track names (vertical scroll bar).
//
// Positions are frame indices. The display unit is the frame (frame mode) or the second (time
// mode); one cell of the display is `nScale` units wide and 10 pixels wide on screen.
class TimeLineCell : public QWidget
{
    Q_OBJECT

public:
    enum { CellWidth = 10, RowHeight = 30 };

    TimeLineCell(TimeLineWidget* owner, int type, QWidget* parent = nullptr);
    ~TimeLineCell() override;

    void setPosition(qint32 position);
    void setScale(double scale);
    void updateScrollRange();
    void scrollToPositionPage(qint32 position);
    void redraw();
    // Stores the timeline's length and frame rate; the caller updates the scroll range.
    void setTotalFrames(int totalFrames, double fps);

    static QString formatTime(int seconds);

    QScrollBar* scrollBar() const { return m_scrollBar; }
    int type() const { return m_type; }
    int position() const { return m_position; }
    int totalFrames() const { return m_totalFrames; }
    double fps() const { return m_fps; }
    double scale() const { return nScale; }
    bool frameMode() const { return m_mode == 1; }
    int pageColumns() const { return nPageCol; }
    int frameOffset() const { return m_nFrameOffset; }
    int hoverValue() const { return m_hoverValue; }
    // The cells an edge being dragged is limited to (lower, upper); (0, 0) before any grab.
    QPair<int, int> dragLimits() const { return {m_dragLower, m_dragUpper}; }
    const TimeLineRange* selectedRange() const { return m_selectedRange; }

    // Conversions between frame indices, display units and cells in the current mode and scale.
    int unitsOfFrame(qint32 frame) const;
    int cellOfFrame(qint32 frame) const;
    qint32 frameOfCell(int cell) const;
    int cellOfUnits(double units) const;
    int xOfCell(int cell) const;
    // What the ruler writes: the cell and the text of each label in view.
    QVector<QPair<int, QString>> rulerLabels() const;
    // The text of a marker at `units` display units (hover and end markers).
    QString unitsText(int units) const;
    // The end marker's value in display units.
    int totalUnits() const;

signals:
    void TrackSelected(int track);
    void positionChanged(qint32 position);
    void TimeRangeChanged(int track, qint32 begin, qint32 end);
    // The display unit changed: frames (true) or seconds.
    void modeChanged(bool frameMode);

public slots:
    void updateContent();
    void hScrollChange(int value);
    void vScrollChange(int value);
    void ZoomInSlot();
    void ZoomOutSlot();
    // Frames to seconds and back. Seconds take the cell's frames as the nearest whole seconds (at
    // least one); frames keep the number of units a cell.
    void SwitchMode();

protected:
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    const QList<TimeLineTrack*>& tracks() const;
    int cellAtX(int x) const;
    int endCell() const;
    void drawRulerBand(QPainter& painter);
    void drawRuler(QPainter& painter);
    void drawTracks(QPainter& painter);
    void drawRangeBar(QPainter& painter, int bx, int ex, int row);
    void drawMarker(QPainter& painter, int units, const QColor& color);
    void drawTrackHeaders(QPainter& painter);
    // One step finer: a cell of one unit fewer; past one second a cell, the display goes on in
    // frames, half a second a cell.
    void zoomInStep();

    TimeLineWidget* m_owner;
    int m_type;
    QScrollBar* m_scrollBar = nullptr;
    std::unique_ptr<QPixmap> m_cache;
    int m_visibleRows = 0;
    int nPageCol = 0;
    int m_nFrameOffset = 0;
    int m_firstRow = 0;
    int m_nOffsetX = 0;
    int m_rowOffset = 0;
    int m_dragDelta = 0;
    int m_hoverValue = -1;
    int m_position = -1;
    int m_pressCell = -1;
    int m_dragLower = 0;
    int m_dragUpper = 0;
    int m_pressedRow = 0;
    TimeLineRange* m_selectedRange = nullptr;
    bool m_beginEdge = false;
    bool m_endEdge = false;
    int m_labelStep = 10;
    int m_totalFrames = 9600;
    double m_fps = 24.0;
    double nScale = 1.0;
    int m_mode = 0;  // 0 time mode, 1 frame mode
};
