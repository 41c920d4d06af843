/*
 * Paints and masks the dock's title bar and closes the dock on a press at its right end. Painting,
 * hit testing and masking are worked out for a horizontal bar and turned a quarter for a vertical
 * one, so the three must keep the same mapping. The mask is a snapshot of the dock's size and the
 * bar's place, so updateMask has to run again when either changes.
 */
#include "BlueTitleBar.h"

#include <QBitmap>
#include <QDockWidget>
#include <QMouseEvent>
#include <QPainter>

BlueTitleBar::BlueTitleBar(QDockWidget* parent)
    : QWidget(parent)
    , centerPm(1, 16)
    , rightPm(":/titlebarRight.png")
{
    centerPm.fill(QColor(140, 140, 140));
}

QDockWidget* BlueTitleBar::dock() const
{
    auto* dw = qobject_cast<QDockWidget*>(parentWidget());
    // Release builds drop the assertion and a wrong parent gives null, so callers test the result.
    Q_ASSERT(dw != 0);
    return dw;
}

bool BlueTitleBar::verticalBar() const
{
    QDockWidget* dw = dock();
    return dw && dw->features().testFlag(QDockWidget::DockWidgetVerticalTitleBar);
}

QSize BlueTitleBar::minimumSizeHint() const
{
    const QSize result(leftPm.width() + rightPm.width(), centerPm.height());
    return verticalBar() ? result.transposed() : result;
}

void BlueTitleBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QRect rect = this->rect();
    if (verticalBar())
    {
        rect.setSize(rect.size().transposed());
        painter.translate(rect.left(), rect.top() + rect.width());
        painter.rotate(-90);
        painter.translate(-rect.left(), -rect.top());
    }
    painter.fillRect(rect.left(), rect.top(), rect.width(), centerPm.height(), QBrush(centerPm));
    painter.drawPixmap(rect.topLeft(), leftPm);
    painter.drawPixmap(QPoint(rect.right() - rightPm.width(), rect.top()), rightPm);
}

void BlueTitleBar::mousePressEvent(QMouseEvent* event)
{
    QPoint pos = event->pos();
    QRect rect = this->rect();
    if (verticalBar())
    {
        // Undoes the rotation of paintEvent: x counts upwards from the bottom edge. In a bar 200
        // high at the origin, a press at y 5 gives x 194, which is 5 from the right end at 199 and
        // closes the dock.
        pos = QPoint(rect.left() + rect.bottom() - pos.y(), rect.top() + pos.x() - rect.left());
        rect.setSize(rect.size().transposed());
    }
    const int fromRight = rect.right() - pos.x();
    QDockWidget* dw = dock();
    if (dw && fromRight / 16 == 0)
    {
        event->accept();
        dw->close();
        return;
    }
    event->ignore();
}

void BlueTitleBar::updateMask()
{
    QDockWidget* dw = dock();
    if (!dw)
        return;
    const QRect rect = dw->rect();
    QBitmap bitmap(dw->size());
    {
        QPainter painter(&bitmap);
        painter.fillRect(rect, Qt::color0);
        QRect contents = rect;
        // geometry() is in the dock's coordinates, as the mask is, because the dock is the parent.
        QRect bar = geometry();
        if (verticalBar())
            contents.setLeft(bar.right() + 1);
        else
            contents.setTop(bar.bottom() + 1);
        painter.fillRect(contents, Qt::color1);

        if (verticalBar())
        {
            bar.setSize(bar.size().transposed());
            painter.translate(bar.left(), bar.top() + bar.width());
            painter.rotate(-90);
            painter.translate(-bar.left(), -bar.top());
        }
        if (!leftPm.isNull())
            painter.drawPixmap(bar.topLeft(), leftPm.mask());
        painter.fillRect(bar.left() + leftPm.width(), bar.top(),
                         bar.width() - leftPm.width() - rightPm.width(), centerPm.height(), Qt::color1);
        const QRect right(bar.right() - rightPm.width(), bar.top(), rightPm.width(), rightPm.height());
        if (rightPm.hasAlpha())
            painter.drawPixmap(right.topLeft(), rightPm.mask());
        else
            painter.fillRect(right, Qt::color1);
    }
    // The block above has ended the painter, so the drawing is complete before the bitmap becomes
    // the mask.
    dw->setMask(bitmap);
}
