#pragma once

// The seam mask editor: every video's current frame reprojected into the panorama, stacked, with
// the video's seam (blend) mask. A click on a part only one video covers selects that video; with
// the erase tool on, strokes paint the selected video's blend mask white inside its coverage, and
// every other video gives those pixels up, so the masks stay exclusive. Images are at the preview
// task's working size, one scene unit per pixel.

#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QPolygon>
#include <QVector>

class CPUPanoramaPreviewTask;
class QGraphicsView;
class QWidget;

// One video: its reprojected frame, coverage mask (8-bit grey) and blend mask (8-bit indexed
// grey, 255 where this video is used). While it is selected and the scene is not choosing, it
// keeps a working copy of the blend mask that strokes change and shows the frame at full strength
// only where that copy is white.
class ImageItem : public QObject, public QGraphicsPixmapItem
{
    Q_OBJECT

public:
    ImageItem(int number, const QImage& frame, const QImage& coverage, const QImage& blendMask);

    // Recomputes one outline from a mask; a null mask leaves it unchanged.
    static void updateContours(const QImage& mask, QVector<QPolygon>& contours);
    // The frame with the working mask as alpha (only while the composite exists).
    void compose();
    // Rebuilds the display image: the frame, dimmed while the scene edits (less so when
    // selected), the composite and both outlines over it when selected; cut to the coverage.
    void refresh();

    int m_nIndex;
    QImage m_frame;
    QImage m_coverage;
    QImage m_blendMask;
    QVector<QPolygon> m_coverageContours;
    QVector<QPolygon> m_blendContours;
    QImage m_composite;
    QImage m_workingMask;
    QImage m_display;
    bool m_bSelected = false;
    int m_nStatus = 0;
    QPoint m_lastPoint;
    // The blend mask as the stroke being painted found it; null outside a stroke.
    QImage m_strokeStart;

signals:
    void ModifyMask(int nIndex, QImage& imgMask);

public slots:
    void SwitchEditStatusSlot(int nStatus);
    // Clears, in this video's blend mask, the pixels that are white in another video's mask.
    void ModifyMaskSlot(int nIndex, QImage& imgMask);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
};

// Outlines the coverage of the videos under the mouse while hovered and not editing.
class SutureItem : public QObject, public QGraphicsRectItem
{
    Q_OBJECT

public:
    SutureItem();

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    QMap<int, QVector<QPolygon>> m_contours;
    QVector<int> m_shown;
    bool m_bHovered = false;
    bool m_bEditing = false;

public slots:
    void SwitchEditStatusSlot(int nStatus);

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
};

class SutureEditorScene : public QGraphicsScene
{
    Q_OBJECT

public:
    // Edit status.
    enum
    {
        Choosing = 0,    // no video selected
        Selected = 1,    // one video selected
        Erasing = 2      // strokes paint the selected video's blend mask
    };

    SutureEditorScene();
    ~SutureEditorScene() override;

    // Rebuilds the items from the preview task's current frames, coverage masks and the masks
    // the frames are blended with (custom where one applies); back to choosing.
    void LoadImages();
    // Erases every video's custom masks in the preview task and emits ClearMask(); nothing
    // without a preview task.
    void ClearAllMasks();

    QGraphicsView* view() const { return m_view; }
    QList<ImageItem*> imageItems() const;

    // Written by the main window.
    QWidget* m_mainWindow = nullptr;
    CPUPanoramaPreviewTask* m_task = nullptr;

    QPointer<QGraphicsView> m_view;
    SutureItem* m_outline;
    int m_nStatus = Choosing;
    QVector<int> m_hits;
    double m_brushSize = 24;
    // Begin and end of the timeline's mask track times 1000.
    double m_maskBegin = 0;
    double m_maskEnd = 0;
    double m_position = 0;

signals:
    void SwitchEditStatus(int nStatus);
    // Carries a non-const reference: keep its connections direct (same thread).
    void ModifyMask(int nIndex, QImage& imgMask);
    void Modified();
    void ClearMask();

public slots:
    void SwitchEditStatusSlot(bool bChecked);
    void SeekTimeSlot(int nTime);
    void TimeRangeChangedSlot(int nTrack, int nBegin, int nEnd);
    void ApplyChangeSlot();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;

private:
    QList<ImageItem*> itemsHitAt(const QPointF& scenePoint) const;
};
