#pragma once

// Shows one camera frame fitted to the widget with the lens's image circle over it (a dashed
// white circle with a cross at its centre). When the circle is editable, a press on the centre
// drags it and a press on the rim changes the radius; the result is reported once, on release.

#include <QPixmap>
#include <QPointF>
#include <QScrollArea>

class QLabel;

class ImageViewer : public QScrollArea
{
    Q_OBJECT

public:
    // wheelZoom: the wheel changes the scale. scrollBars: scroll bars as needed and no mouse
    // interaction; without it the scroll bars stay off and the circle can be edited.
    ImageViewer(QWidget* parent = nullptr, bool wheelZoom = false, bool scrollBars = false);

    void setPixmap(const QPixmap& pixmap);
    // Centre and radius in picture pixels.
    void setCircle(bool show, bool editable, const QPointF& centre, int radius);

    float scale() const { return displayScale; }
    QPointF circleCentre() const { return centre; }
    int circleRadius() const { return radius; }
    const QPixmap& picture() const { return image; }
    // The label that shows the scaled picture, centred in it; mouse positions are taken in it.
    QLabel* pictureLabel() const { return label; }
    // Where the scaled picture's top-left corner lies in the label.
    QPoint pictureOffset() const;

signals:
    void CircleChanged(QPointF centre, int radius);

public slots:
    // Turns the picture by 90 degrees, clockwise for false, and the circle centre with it.
    void RotateImage(bool counterClockwise);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum DragMode
    {
        NoDrag = -1,
        MovingCentre = 0,
        ChangingRadius = 1
    };

    void redraw();
    // A mouse position of the scroll area in the label's coordinates.
    QPoint labelPoint(const QPoint& areaPoint) const;
    // Distance of a label point from the drawn circle centre.
    double distanceToCentre(const QPoint& point) const;
    void updateHoverCursor(const QPoint& point);

    QLabel* label = nullptr;
    QPixmap image;
    QSize shownSize; // the scaled picture's size in the label
    float displayScale = 1.0f;
    QPoint lastPoint;
    bool scrollBarMode = false;
    bool showCircle = false;
    bool editable = false;
    bool wheelZoom = false;
    int radius = 500;
    QPointF centre = QPointF(500, 500);
    DragMode dragMode = NoDrag;
};
