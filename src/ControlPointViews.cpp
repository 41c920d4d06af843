/*
 * Draws a photo with its control-point markers and turns mouse and key actions on them into
 * signals of the view. An item posts a CPEvent to its receiver, and ViewBase::customEvent handles
 * it later from the event queue, after the item's own handler has returned, so a marker can then
 * be deleted. The view must call initScene first, then set the picture, then the points, because
 * markers are refused without a picture. Markers are children of the image item, so their
 * positions are photo pixels, and at most the last one is pending.
 */
#include "ControlPointViews.h"

#include "CustomEvents.h"
#include "DarkStyles.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QWheelEvent>

#include <cmath>

namespace
{

Q_LOGGING_CATEGORY(lcViews, "lumivaste.cpviews", QtInfoMsg)


void post(QObject* receiver, CPEvent* event)
{
    // postEvent takes ownership of the event, which must therefore come from new. Without a
    // receiver nobody would take it over, so it is deleted here.
    if (!receiver)
    {
        delete event;
        return;
    }
    event->view = qobject_cast<ViewBase*>(receiver);
    QCoreApplication::postEvent(receiver, event);
}

} // namespace

PointColorTable::PointColorTable()
{
    const char* const pairs[9][2] = {{"blue", "white"},   {"green", "white"},   {"cyan", "black"},
                                     {"yellow", "black"}, {"gray", "black"},    {"red", "black"},
                                     {"magenta", "black"}, {"lightGray", "black"}, {"darkGreen", "black"}};
    for (const auto& pair : pairs)
        colors.emplace_back(QColor(pair[0]), QColor(pair[1]));
}

std::pair<QColor, QColor> PointColorTable::colorsFor(int number) const
{
    // Tested before the modulo, which would give a negative index for a negative number. The nine
    // pairs repeat: number 10 gets pair 1, white on green.
    if (number < 0)
        return {QColor(Qt::white), QColor(Qt::black)};
    return colors[static_cast<size_t>(number % 9)];
}

ImageItem::ImageItem(QGraphicsItem* parent)
    : QGraphicsItem(parent)
{
    // Being selectable makes the base class accept a left press; an ignored press would not be
    // followed by the release that mouseReleaseEvent reports.
    setFlag(ItemIsSelectable);
    setAcceptHoverEvents(true);
}

void ImageItem::setImage(const QImage* image)
{
    // Must come before width and height change, because boundingRect is computed from them and the
    // scene has to learn of the old area first.
    prepareGeometryChange();
    if (!image || image->isNull())
    {
        pixmap = QPixmap();
        width = height = 0;
    }
    else
    {
        pixmap = QPixmap::fromImage(*image);
        width = image->width();
        height = image->height();
    }
    update();
}

QRectF ImageItem::boundingRect() const
{
    return hasImage() ? QRectF(0, 0, width, height) : QRectF();
}

void ImageItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (!painter)
        return;
    // The filled rectangle goes first so that the photo covers it; in the opposite order it would
    // hide the photo.
    painter->setBrush(QBrush(color, Qt::SolidPattern));
    painter->drawRect(boundingRect());
    if (hasImage())
    {
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawPixmap(0, 0, pixmap);
    }
}

void ImageItem::hoverEnterEvent(QGraphicsSceneHoverEvent* event)
{
    setCursor(Qt::CrossCursor);
    QGraphicsItem::hoverEnterEvent(event);
}

void ImageItem::hoverLeaveEvent(QGraphicsSceneHoverEvent* event)
{
    setCursor(Qt::ArrowCursor);
    QGraphicsItem::hoverLeaveEvent(event);
}

void ImageItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    qCDebug(lcViews) << "Image Click";
    QGraphicsItem::mousePressEvent(event);
}

void ImageItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    qCDebug(lcViews) << "Image release";
    event->accept();
    QGraphicsItem::mouseReleaseEvent(event);
    // event->pos() is in item coordinates, which are photo pixels whatever the zoom.
    post(receiver, new CPEvent(CPEvent::ImageReleased, event->pos()));
}

PointItem::PointItem(PointColorTable* table, QGraphicsItem* parent)
    : QGraphicsItem(parent)
    , colorTable(table)
{
    // Ignoring transformations keeps the marker at screen size, while its position still follows
    // the photo. Without the focusable flag it would receive no keys, and keyReleaseEvent would
    // never run.
    setFlags(ItemIgnoresTransformations | ItemSendsGeometryChanges | ItemIsMovable | ItemIsSelectable |
             ItemIsFocusable);
    setAcceptHoverEvents(true);
    std::tie(fill, text) = colorTable->colorsFor(-1);
}

void PointItem::setNumber(int value)
{
    // The number is kept as well as the colours, because hoverLeaveEvent looks the colours up
    // again from it after the white highlight.
    pointNumber = value;
    std::tie(fill, text) = colorTable->colorsFor(value);
    update();
}

QString PointItem::label() const
{
    return pointNumber < 0 || !confirmed ? QStringLiteral("new") : QString::number(pointNumber);
}

QRectF PointItem::boundingRect() const
{
    return QRectF(-6, -6, 32, 30);
}

void PointItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*)
{
    if (!painter || !option)
        return;
    painter->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                            QPainter::SmoothPixmapTransform);
    // Pixel centres: the arms and the outline fall on whole screen pixels.
    painter->setPen(QPen(Qt::black, 1));
    // The four arms leave a gap in the middle, so the photo stays visible at the marked point.
    painter->drawLine(QPointF(-6, 0.5), QPointF(-1, 0.5));
    painter->drawLine(QPointF(2, 0.5), QPointF(7, 0.5));
    painter->drawLine(QPointF(0.5, -6), QPointF(0.5, -1));
    painter->drawLine(QPointF(0.5, 2), QPointF(0.5, 7));

    // The label covers the pixels (6, 6) to (26, 24) inclusive: 21 by 19.
    const QRect labelRect(QPoint(6, 6), QPoint(26, 24));
    painter->fillRect(labelRect, fill);
    painter->setPen(QPen(Qt::black, 1));
    painter->setBrush(Qt::NoBrush);
    // The half-pixel inset puts the one-pixel outline on the centres of the label's border pixels:
    // its edges run from 6.5 to 26.5 across and 6.5 to 24.5 down.
    painter->drawRect(QRectF(labelRect).adjusted(0.5, 0.5, -0.5, -0.5));
    QFont font;
    font.setPointSize(8);
    font.setWeight(QFont::Light);
    painter->setFont(font);
    painter->setPen(text);
    painter->drawText(labelRect, Qt::AlignCenter, label());
}

void PointItem::hoverEnterEvent(QGraphicsSceneHoverEvent* event)
{
    fill = Qt::white;
    text = Qt::black;
    setCursor(Qt::PointingHandCursor);
    update();
    QGraphicsItem::hoverEnterEvent(event);
}

void PointItem::hoverLeaveEvent(QGraphicsSceneHoverEvent* event)
{
    std::tie(fill, text) = colorTable->colorsFor(pointNumber);
    setCursor(Qt::ArrowCursor);
    update();
    QGraphicsItem::hoverLeaveEvent(event);
}

void PointItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    qCDebug(lcViews) << "select me";
    fill = Qt::white;
    text = Qt::black;
    update();
    QGraphicsItem::mousePressEvent(event);
}

void PointItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    qCDebug(lcViews) << "mouse move,the event->pos() is the position in PointItem.";
    // Tells a drag from a plain click: without it, each release on a marker would report a move.
    moved = true;
    QGraphicsItem::mouseMoveEvent(event);
}

// The marker reports where its cross now stands in the photo, wherever inside the marker it was
// grabbed and whatever the zoom.
void PointItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    qCDebug(lcViews) << "release me";
    if (moved)
    {
        moved = false;
        auto* moveEvent = new CPEvent(CPEvent::PointMoved, pos());
        moveEvent->pointIndex = pointNumber;
        post(receiver, moveEvent);
    }
    QGraphicsItem::mouseReleaseEvent(event);
}

void PointItem::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Backspace && event->key() != Qt::Key_Delete)
        return;
    qCDebug(lcViews) << "del point pointItem";
    auto* deleteEvent = new CPEvent(CPEvent::PointDeleted);
    // A pending marker still has number -1, which customEvent takes as the order to remove it.
    deleteEvent->pointIndex = pointNumber;
    post(receiver, deleteEvent);
}

SceneBase::SceneBase(QObject* parent)
    : QGraphicsScene(parent)
    , image(new ImageItem)
{
    // The scene takes ownership of the image item and deletes it with itself.
    addItem(image);
}

SceneMatchPoint::SceneMatchPoint(QObject* parent)
    : SceneBase(parent)
    , colorTable(new PointColorTable)
{
}

SceneMatchPoint::~SceneMatchPoint()
{
    // Markers hold a plain pointer to the colour table, so they go before it.
    removeAllPoints();
    delete colorTable;
}

void SceneMatchPoint::setView(QObject* view)
{
    // Markers copy the receiver when addPoint creates them, so the view has to be set before
    // points are added.
    receiver = view;
    image->setReceiver(view);
}

void SceneMatchPoint::setImage(const QImage* picture)
{
    if (!picture || picture->isNull())
        return;
    image->setImage(picture);
}

void SceneMatchPoint::addPoint(float x, float y, int confirmed)
{
    if (!image || !image->hasImage())
        return;
    // Dropping the pending marker first keeps it out of the count below and ensures that a pending
    // marker can only be the last entry.
    removePendingPoint();
    auto* marker = new PointItem(colorTable, image);
    marker->setConfirmed(confirmed);
    marker->setReceiver(receiver);
    // The size is taken before the marker is appended, so the first confirmed marker gets 0. A
    // pending one keeps -1 and the white colours.
    if (confirmed)
        marker->setNumber(static_cast<int>(points.size()));
    marker->setPos(x, y);
    points.push_back(marker);
}

void SceneMatchPoint::removePendingPoint()
{
    if (points.empty() || points.back()->isConfirmed())
        return;
    PointItem* pending = points.back();
    points.pop_back();
    // removeItem detaches the marker from scene and parent and hands ownership to the caller,
    // hence the delete.
    removeItem(pending);
    delete pending;
}

void SceneMatchPoint::removeAllPoints()
{
    for (PointItem* marker : points)
    {
        removeItem(marker);
        delete marker;
    }
    points.clear();
}

void SceneMatchPoint::setPoints(const std::vector<QPointF>& list)
{
    // Numbers come from the marker count, so the old markers must go first for numbering to
    // restart at 0.
    removeAllPoints();
    positions = list;
    for (const QPointF& p : positions)
        addPoint(static_cast<float>(p.x()), static_cast<float>(p.y()), 1);
}

ViewBase::ViewBase(QWidget* parent, bool scrollBars, int step)
    : QGraphicsView(parent)
    , wheelStep(step)
{
    if (!scrollBars)
    {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    setStyleSheet(darkstyle::scrollBars);
}

void ViewBase::initScene()
{
    scene = new SceneMatchPoint(this);
    setScene(scene);
    scene->setView(this);
}

void ViewBase::setImage(const QImage* picture)
{
    if (scene)
        scene->setImage(picture);
}

void ViewBase::setPoints(const std::vector<QPointF>& positions)
{
    if (scene)
        scene->setPoints(positions);
}

void ViewBase::applyZoom()
{
    // Level 300 gives 2^1 = 2, level 200 gives 2^-1 = 0.5. Equal steps thus change the size by
    // equal factors.
    const double scale = std::pow(2.0, (level - 250) / 50.0);
    setTransform(QTransform::fromScale(scale, scale));
}

void ViewBase::ZoomIn(int step)
{
    level += step;
    applyZoom();
}

void ViewBase::ZoomOut(int step)
{
    level -= step;
    applyZoom();
}

// Fits every item into the viewport without touching the zoom level: the next wheel step starts
// again from the level.
void ViewBase::BestFit()
{
    if (!scene)
        return;
    const QRectF rect = scene->itemsBoundingRect();
    // An empty scene has no size, and the divisions below need both sides above zero.
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    setSceneRect(rect);
    const QSize viewport = this->viewport()->size();
    // The smaller ratio makes both sides fit: 4000 by 2000 in a viewport of 800 by 600 gives
    // min(0.2, 0.3) = 0.2.
    const double scale = std::min(viewport.width() / rect.width(), viewport.height() / rect.height());
    setTransform(QTransform::fromScale(scale, scale));
}

void ViewBase::customEvent(QEvent* event)
{
    if (event->type() != CPEvent::eventType)
        return;
    auto* cp = static_cast<CPEvent*>(event);
    // The signals take a non-const reference, so receivers are given this local copy and the event
    // stays unchanged.
    QPointF position = cp->position;
    switch (cp->code)
    {
    case CPEvent::ImageReleased:
        emit mouseClickEmit(position);
        break;
    case CPEvent::PointMoved:
        emit pointChanged(position, cp->pointIndex);
        break;
    case CPEvent::PointDeleted:
        qCDebug(lcViews) << "del point";
        // Only a pending marker is removed here. For a numbered one the signal alone goes out, and
        // the marker stays until the scene's points are replaced or cleared.
        if (cp->pointIndex < 0 && scene)
            scene->removePendingPoint();
        emit pointDeleted(cp->pointIndex);
        break;
    default:
        break;
    }
}

void ViewBase::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_B)
    {
        BestFit();
        event->accept();
        return;
    }
    QGraphicsView::keyPressEvent(event);
}

void ViewBase::wheelEvent(QWheelEvent* event)
{
    if (event->angleDelta().y() > 0)
        ZoomIn(wheelStep);
    else
        ZoomOut(wheelStep);
    event->accept();
}

void ViewBase::showEvent(QShowEvent* event)
{
    QGraphicsView::showEvent(event);
    // Every show event fits the picture again, replacing the transform of an earlier zoom but not
    // its level.
    BestFit();
}
