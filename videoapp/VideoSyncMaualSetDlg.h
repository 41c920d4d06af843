#pragma once

// The frame alignment editor: every video's next frame reprojected into the panorama, cut to the
// video's coverage and stacked; a click picks a video and the arrow keys step it one frame back or
// forward against the others.

#include <QDialog>
#include <QGraphicsItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QPolygon>
#include <QVector>

namespace cv
{
class Mat;
}
class CPUPanoramaPreviewTask;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

// A video's reprojected frame (8-bit BGR) as ARGB with its coverage mask (8-bit, one channel, of
// the same size) as alpha; a null image when either does not fit.
QImage coveragePicture(const cv::Mat& image, const cv::Mat& coverage);

// Outlines the videos in its list, each in a colour of its own, while hovered or while a video is
// picked.
class ContourItem : public QObject, public QGraphicsRectItem
{
    Q_OBJECT

public:
    ContourItem();

    // The pen of the k-th outline: ten colours, the tenth kept for every later one.
    static QColor outlineColor(int k);

    QMap<int, QVector<QPolygon>> contours;
    QVector<int> shown;
    bool hovered = false;

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
};

// One video's reprojected frame, with the video's coverage as alpha.
class MyItem : public QObject, public QGraphicsItem
{
    Q_OBJECT
    Q_INTERFACES(QGraphicsItem)

public:
    MyItem();

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    // True where the picture is not transparent at the scene point.
    bool hitAt(const QPointF& scenePoint) const;

    QImage picture;
    bool active = false;
    int number = 0;
    CPUPanoramaPreviewTask* task = nullptr;
    // Time stamp of the frame the last step showed, in microseconds; -1 before any step.
    long long int lastTimeStamp = -1;

signals:
    void moveFrame(int number, int step);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;
};

class MyScene : public QGraphicsScene
{
    Q_OBJECT

public:
    MyScene();

    ContourItem contour;
    bool selected = false;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    QList<MyItem*> videoItemsAt(const QPointF& scenePoint) const;
};

class PanoSingleFrameOpt : public QGraphicsView
{
    Q_OBJECT

public:
    explicit PanoSingleFrameOpt(QWidget* parent = nullptr);
};

class VideoSyncMaualSetDlg : public QDialog
{
    Q_OBJECT

public:
    explicit VideoSyncMaualSetDlg(QWidget* parent = nullptr);

    MyScene& scene() { return m_scene; }
    PanoSingleFrameOpt& view() { return m_view; }

private:
    QVBoxLayout* m_mainLayout;
    QHBoxLayout* m_bottomLayout;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    PanoSingleFrameOpt m_view;
    MyScene m_scene;
};
