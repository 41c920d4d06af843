/*
 * Lets the user shift single videos of a panorama frame by frame by hand. Each video is a picture
 * as large as the panorama, transparent where the video does not cover it, and the pictures lie on
 * one another in a scene with an outline item above them. Moving the mouse raises and outlines the
 * videos under it; a click picks the topmost one, and the next click lets it go. While a video is
 * picked, the left and right arrow keys read its neighbouring frame through the task and report
 * the step by moveFrame. The dialog puts the view above its OK and Cancel buttons.
 */
#include "VideoSyncMaualSetDlg.h"

#include "ImageHelpers.h"
#include "PanoramaPreviewTask.h"

#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QGraphicsSceneMouseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

// Turns the coverage mask into the picture's alpha channel, which MyItem::hitAt later reads to
// tell the video from its empty surroundings. Gives a null image when the mask is not 8-bit
// single-channel or differs in size from the image, an empty mask included.
QImage coveragePicture(const cv::Mat& image, const cv::Mat& coverage)
{
    if (image.empty() || coverage.type() != CV_8UC1 || coverage.size() != image.size())
        return QImage();
    QImage picture = imagehelpers::matToQImage(image);
    if (picture.isNull())
        return picture;
    picture = picture.convertToFormat(QImage::Format_ARGB32);
    picture.setAlphaChannel(imagehelpers::matToQImage(coverage));
    return picture;
}

ContourItem::ContourItem()
{
    setAcceptHoverEvents(true);
}

// The colour goes by the place in the list of shown videos, not by the video's number. There are
// ten colours, and later places share the last: k = 12 gives dark yellow, as k = 9 does. k must
// not be negative.
QColor ContourItem::outlineColor(int k)
{
    static const Qt::GlobalColor colors[] = {Qt::green,   Qt::red,      Qt::blue,      Qt::yellow,
                                             Qt::cyan,    Qt::magenta,  Qt::darkRed,   Qt::darkGreen,
                                             Qt::darkBlue, Qt::darkYellow};
    const int count = static_cast<int>(sizeof(colors) / sizeof(colors[0]));
    return QColor(colors[k < count ? k : count - 1]);
}

// Draws nothing unless the mouse is over the item or the scene has a picked video, so the outline
// of a picked video stays when the mouse leaves.
void ContourItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const auto* owner = dynamic_cast<const MyScene*>(scene());
    if (!hovered && !(owner && owner->selected))
        return;
    for (int k = 0; k < shown.size(); ++k)
    {
        const auto found = contours.constFind(shown[k]);
        if (found == contours.constEnd())
            continue;
        painter->setPen(QPen(outlineColor(k), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        // Each polygon is a list of separate segments, two points apiece, not a closed ring: 8
        // points give 4 lines, and an odd last point is left out.
        for (const QPolygon& polygon : *found)
            painter->drawLines(polygon.constData(), polygon.size() / 2);
    }
}

void ContourItem::hoverEnterEvent(QGraphicsSceneHoverEvent*)
{
    hovered = true;
    setCursor(Qt::OpenHandCursor);
    // paint depends on hovered, so the change shows only after a repaint.
    update();
}

void ContourItem::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
    hovered = false;
    setCursor(Qt::ArrowCursor);
    update();
}

MyItem::MyItem()
{
    // Without this flag the item could not take the focus, and the arrow keys would not reach
    // keyPressEvent.
    setFlag(QGraphicsItem::ItemIsFocusable);
    setAcceptHoverEvents(true);
}

QRectF MyItem::boundingRect() const
{
    return QRectF(0, 0, picture.width(), picture.height());
}

void MyItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (!picture.isNull())
        painter->drawImage(0, 0, picture);
}

// True when the picture has any opacity under the point. The rectangle is tested first because
// pixel() is valid only inside the image; a picture without an alpha channel counts as opaque
// throughout.
bool MyItem::hitAt(const QPointF& scenePoint) const
{
    const QPoint p = mapFromScene(scenePoint).toPoint();
    qDebug("Scene x=%d; y=%d", static_cast<int>(scenePoint.x()), static_cast<int>(scenePoint.y()));
    qDebug("Item x=%d; y=%d", p.x(), p.y());
    if (picture.isNull() || !picture.rect().contains(p))
        return false;
    return qAlpha(picture.pixel(p)) > 0;
}

void MyItem::keyPressEvent(QKeyEvent* event)
{
    qDebug("MyItem::keyPressEvent id=%d", number);
    const bool back = event->key() == Qt::Key_Left;
    const bool forward = event->key() == Qt::Key_Right;
    if (active && task && (back || forward))
    {
        // Taken before the picture is replaced: the frame read is converted afresh, and the old
        // coverage is put back on it so that hit testing and the transparent parts stay as they
        // were.
        const QImage alpha = picture.isNull() ? QImage() : picture.convertToFormat(QImage::Format_Alpha8);
        cv::Mat image;
        long long int timeStamp = -1;
        const bool read = back ? task->readPrevAndReprojectForOne(number, image, timeStamp)
                               : task->readNextAndReprojectForOne(number, image, timeStamp);
        // A frame that could not be read (before the first or past the last) is not shown and not
        // counted: counting it would shift the video by frames the user never saw.
        if (read && !image.empty())
        {
            picture = imagehelpers::matToQImage(image);
            if (!picture.isNull() && !alpha.isNull() && alpha.size() == picture.size())
            {
                picture = picture.convertToFormat(QImage::Format_ARGB32);
                picture.setAlphaChannel(alpha);
            }
            lastTimeStamp = timeStamp;
            // Each step is reported on its own as -1 or 1, so a receiver has to add them up: three
            // presses of the right key and one of the left make 2.
            emit moveFrame(number, back ? -1 : 1);
        }
    }
    update();
    QGraphicsItem::keyPressEvent(event);
}

void MyItem::mousePressEvent(QGraphicsSceneMouseEvent*)
{
    setCursor(Qt::ClosedHandCursor);
}

// The base class is not called, so dragging does not move the picture out of its place in the
// panorama.
void MyItem::mouseMoveEvent(QGraphicsSceneMouseEvent*)
{
    qDebug("************MyItem::mouseMoveEvent*****************");
}

void MyItem::hoverEnterEvent(QGraphicsSceneHoverEvent*)
{
    setCursor(Qt::OpenHandCursor);
}

void MyItem::hoverMoveEvent(QGraphicsSceneHoverEvent*)
{
}

void MyItem::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
    setCursor(Qt::ArrowCursor);
}

void MyItem::contextMenuEvent(QGraphicsSceneContextMenuEvent*)
{
}

MyScene::MyScene()
{
    addItem(&contour);
    // Keeps the outlines above the pictures, whose z values mouseMoveEvent sets to 0 or 1.
    contour.setZValue(100);
}

// Lists the videos with coverage at the point, topmost first; callers rely on that order for the
// pick and for the outline colours.
QList<MyItem*> MyScene::videoItemsAt(const QPointF& scenePoint) const
{
    QList<MyItem*> hits;
    for (QGraphicsItem* item : items(Qt::DescendingOrder))
    {
        auto* video = dynamic_cast<MyItem*>(item);
        if (video && video->hitAt(scenePoint))
            hits.append(video);
    }
    return hits;
}

void MyScene::keyPressEvent(QKeyEvent* event)
{
    qDebug("*********MyScene::keyPressEvent***************");
    QGraphicsScene::keyPressEvent(event);
}

void MyScene::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    qDebug("*********MyScene::mousePressEvent***************");
    MyItem* picked = nullptr;
    // A click while a video is picked only releases it, wherever it lands; picking another takes a
    // second click. picked stays null here, so the focus is not set below.
    if (selected)
    {
        for (QGraphicsItem* item : items())
        {
            if (auto* video = dynamic_cast<MyItem*>(item))
            {
                video->active = false;
                video->update();
            }
        }
        selected = false;
    }
    else
    {
        const QList<MyItem*> hits = videoItemsAt(event->scenePos());
        picked = hits.isEmpty() ? nullptr : hits.first();
        for (QGraphicsItem* item : items())
        {
            // With no video under the click picked is null, which leaves every video inactive.
            if (auto* video = dynamic_cast<MyItem*>(item))
                video->active = video == picked;
        }
        if (picked)
        {
            contour.shown = {picked->number};
            selected = true;
        }
    }
    contour.update();
    QGraphicsScene::mousePressEvent(event);
    // The base class focuses the topmost item whose rectangle holds the click; every picture
    // spans the whole panorama, so that is not always the video picked by its coverage.
    if (picked)
        setFocusItem(picked, Qt::MouseFocusReason);
}

void MyScene::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    qDebug("*********size =%d***************", static_cast<int>(selectedItems().size()));
    // While a video is picked, the stacking and the outlines stay frozen, so moving the mouse
    // cannot change what the arrow keys work on.
    if (!selected)
    {
        const QList<MyItem*> hits = videoItemsAt(event->scenePos());
        for (QGraphicsItem* item : items())
        {
            if (auto* video = dynamic_cast<MyItem*>(item))
                video->setZValue(hits.contains(video) ? 1 : 0);
        }
        // Over an empty place the list is left alone, so the last outlines remain the ones to
        // show.
        if (!hits.isEmpty())
        {
            QVector<int> numbers;
            for (const MyItem* video : hits)
                numbers.append(video->number);
            // The topmost video comes first and so gets green, the next one red.
            contour.shown = numbers;
            contour.update();
        }
    }
    QGraphicsScene::mouseMoveEvent(event);
}

void MyScene::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsScene::mouseReleaseEvent(event);
}

PanoSingleFrameOpt::PanoSingleFrameOpt(QWidget* parent)
    : QGraphicsView(parent)
{
}

namespace
{

const char* const ButtonStyle =
    "QPushButton{color:rgb(255,255,255);border-radius:4px;padding:8px 12px;"
    "background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 rgb(110,110,110),stop:1 rgb(80,80,80));}"
    "QPushButton:hover{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 rgb(130,130,130),"
    "stop:1 rgb(95,95,95));}"
    "QPushButton:pressed{background:rgb(70,70,70);}";

} // namespace

VideoSyncMaualSetDlg::VideoSyncMaualSetDlg(QWidget* parent)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setFixedSize(1068, 564);
    setStyleSheet("background-color: rgba(68, 68, 68 , 255);");

    m_view.setScene(&m_scene);
    m_mainLayout = new QVBoxLayout(this);
    m_mainLayout->setContentsMargins(5, 0, 5, 5);
    m_mainLayout->addWidget(&m_view);

    m_bottomLayout = new QHBoxLayout;
    m_bottomLayout->setContentsMargins(0, 0, 0, 0);
    m_bottomLayout->addItem(new QSpacerItem(118, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_ok = new QPushButton(tr("OK"), this);
    m_cancel = new QPushButton(tr("Cancel"), this);
    for (QPushButton* button : {m_ok, m_cancel})
    {
        button->setMinimumWidth(80);
        // The dialog's style sheet has no selector and so applies to its children too; the buttons
        // need their own to look different from the background.
        button->setStyleSheet(ButtonStyle);
        m_bottomLayout->addWidget(button);
    }
    m_mainLayout->addLayout(m_bottomLayout);

    // The buttons only close the dialog with their result; the frame steps have already gone out
    // through moveFrame as the keys were pressed.
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}
