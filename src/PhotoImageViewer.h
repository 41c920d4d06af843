#pragma once

// The "Source Image" view of the photo stitcher: the selected photo fitted to the view, zoomed
// with the wheel, panned by dragging, with the lens circle of fisheye photos drawn over it.
// GUI thread.

#include <QPixmap>
#include <QPointF>
#include <QScrollArea>
#include <QString>

class QLabel;

namespace lumivaste
{

class ImageViewer : public QScrollArea
{
    Q_OBJECT

public:
    ImageViewer(QWidget* parent, bool noPan = false, bool drawCircle = true);

    // Shows a new picture fitted to the view; a null pixmap clears the view.
    void setPixmap(QPixmap pixmap);

    const QPixmap& pixmap() const { return picture; }
    float scale() const { return scaleFactor; }
    bool circleShown() const { return drawCircle; }
    QPointF circleCentre() const { return centre; }
    int circleRadius() const { return radius; }
    QLabel* imageLabel() const { return label; }

signals:
    // The circle centre after a quarter turn of the picture.
    void RotateCenter(QPointF center);

public slots:
    // Shows the circle for drum and circular fisheyes (types 2 and 3).
    void lensTypeChanged(float hfov, int type);
    // Stores the circle in the project document (an empty path: every photo) and draws it.
    void lensPosChanged(int x, int y, int radius, QString path);
    // A quarter turn of the picture, clockwise unless `anticlockwise`.
    void RotateImage(bool anticlockwise);
    // Draws the circle; the project is left as it is.
    void showLensCircle(int x, int y, int radius);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitToView();
    void scaleImage();

    QLabel* label;
    QPixmap picture;
    float scaleFactor = 1;
    QPoint lastPosition;
    bool noPan;
    bool drawCircle;
    int radius = 1000; // picture pixels
    QPointF centre{500, 500};
};

} // namespace lumivaste
