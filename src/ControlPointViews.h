#pragma once

// One side of the control-point editor: a zoomable view of one photo with numbered markers, one
// per control point of the shown pair. The items never call the editor: they post CPEvents to
// their view, which turns each into a signal. Positions are pixels of the photo, the coordinates
// of the image item, which sits at the scene's origin.

#include <QColor>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPixmap>
#include <QPointF>

#include <utility>
#include <vector>

class QImage;

// Fill and text colour of a marker by its number; a pending marker is white with black text.
class PointColorTable
{
public:
    PointColorTable();
    std::pair<QColor, QColor> colorsFor(int number) const;

private:
    std::vector<std::pair<QColor, QColor>> colors;
};

// The photo. A release of a press on it posts the position as a click (code 4).
class ImageItem : public QGraphicsItem
{
public:
    explicit ImageItem(QGraphicsItem* parent = nullptr);

    int type() const override { return 101; }
    // Null clears the picture. The picture is drawn from a copy taken here; the pointer is not
    // kept (the image cache may move the pixels).
    void setImage(const QImage* image);
    bool hasImage() const { return width > 0 && height > 0; }
    void setReceiver(QObject* object) { receiver = object; }

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    QPixmap pixmap;
    QColor color = QColor(255, 0, 0, 255);
    int width = 0;
    int height = 0;
    QObject* receiver = nullptr;
};

// A marker: a cross on the point and a numbered label below right of it, both at screen size
// whatever the zoom. Dragging moves it (code 3 on release); Delete or Backspace asks to delete
// it (code 6).
class PointItem : public QGraphicsItem
{
public:
    PointItem(PointColorTable* table, QGraphicsItem* parent);

    int type() const override { return 103; }
    void setNumber(int value);
    int number() const { return pointNumber; }
    void setConfirmed(int value) { confirmed = value; }
    bool isConfirmed() const { return confirmed != 0; }
    void setReceiver(QObject* object) { receiver = object; }
    QColor fillColor() const { return fill; }
    QColor textColor() const { return text; }
    // "new" for a pending marker, else the number.
    QString label() const;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    int confirmed = 0;
    int pointNumber = -1;
    QColor text;
    QColor fill;
    bool moved = false;
    QObject* receiver = nullptr;
    PointColorTable* colorTable;
};

class SceneBase : public QGraphicsScene
{
public:
    explicit SceneBase(QObject* parent = nullptr);
    ImageItem* imageItem() const { return image; }

protected:
    ImageItem* image;
};

class SceneMatchPoint : public SceneBase
{
public:
    explicit SceneMatchPoint(QObject* parent = nullptr);
    ~SceneMatchPoint() override;

    void setView(QObject* view);
    // A null pointer or a null picture is ignored.
    void setImage(const QImage* picture);
    // Nothing without a picture. Replaces a pending marker; a confirmed marker is numbered by
    // its place among the markers.
    void addPoint(float x, float y, int confirmed);
    void removePendingPoint();
    void removeAllPoints();
    // Confirmed markers numbered 0, 1, 2 in list order, in place of all markers.
    void setPoints(const std::vector<QPointF>& positions);

    const std::vector<PointItem*>& markers() const { return points; }

private:
    std::vector<PointItem*> points;
    PointColorTable* colorTable;
    std::vector<QPointF> positions;
    QObject* receiver = nullptr;
};

class ViewBase : public QGraphicsView
{
    Q_OBJECT
public:
    ViewBase(QWidget* parent, bool scrollBars, int wheelStep);

    void initScene();
    void setImage(const QImage* picture);
    void setPoints(const std::vector<QPointF>& positions);
    SceneMatchPoint* matchScene() const { return scene; }
    int zoomLevel() const { return level; }

signals:
    void mouseClickEmit(QPointF& point);
    void pointChanged(QPointF& point, int localNr);
    void pointDeleted(int localNr);

public slots:
    void ZoomIn(int step = 1);
    void ZoomOut(int step = 1);
    void BestFit();

protected:
    void customEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    int level = 250; // 250 is scale 1; 50 levels double or halve the size
    int wheelStep;
    SceneMatchPoint* scene = nullptr;

    void applyZoom();
};
