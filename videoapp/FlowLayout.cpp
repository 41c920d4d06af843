/*
 * Implements a wrapping row layout on Qt's QLayout interface. doLayout does the placing and
 * measuring for both setGeometry and heightForWidth. The size queries work from the largest
 * minimum size among the items, which roundedWidth turns into a whole number of columns based on
 * the width of the widget's parent. When there is no such parent, plain sizes and the width passed
 * by Qt are used instead.
 */
#include "FlowLayout.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

FlowLayout::FlowLayout(int margin, int hSpacing, int vSpacing) : hSpace(hSpacing), vSpace(vSpacing)
{
    setContentsMargins(margin, margin, margin, margin);
}

// The layout owns its items. takeAt returns null once the list is empty, which ends the loop; the
// widgets inside the items belong to their parent widget and are not deleted here.
FlowLayout::~FlowLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    items.append(item);
}

// Null for an index out of range is required: Qt walks a layout by counting up until it gets null.
QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < items.size() ? items.at(index) : nullptr;
}

// Ownership of the returned item passes to the caller.
QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < items.size() ? items.takeAt(index) : nullptr;
}

int FlowLayout::count() const
{
    return items.size();
}

int FlowLayout::horizontalSpacing() const
{
    return hSpace >= 0 ? hSpace : smartSpacing(QStyle::PM_LayoutHorizontalSpacing);
}

int FlowLayout::verticalSpacing() const
{
    return vSpace >= 0 ? vSpace : smartSpacing(QStyle::PM_LayoutVerticalSpacing);
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

QSize FlowLayout::largestMinimumSize() const
{
    // Starting at -1 marks an empty layout: roundedWidth sees a width not above 0 and returns 0.
    QSize size(-1, -1);
    for (const QLayoutItem* item : items)
        size = size.expandedTo(item->minimumSize());
    return size;
}

int FlowLayout::roundedWidth(const QSize& largest) const
{
    const QWidget* owner = parentWidget();
    const QWidget* dock = owner ? owner->parentWidget() : nullptr;
    if (!dock || largest.width() <= 0)
        return 0;
    const int m = contentsMargins().left();
    // Rounds up, so the columns cover the dock: a dock of 1000, margins of 10 and items of 300
    // give ceil(980 / 300) = 4 columns and a width of 4 * 300 + 20 = 1220. The division must be in
    // double, as integer division would drop the fraction before ceil sees it.
    const int n = int(std::ceil(double(dock->width() - 2 * m) / double(largest.width())));
    return largest.width() * std::max(n, 0) + 2 * m;
}

int FlowLayout::heightForWidth(int width) const
{
    // The rounded width takes precedence; the `width` argument counts only when roundedWidth
    // returns 0.
    const int rounded = roundedWidth(largestMinimumSize());
    if (rounded != 0)
        return doLayout(QRect(0, 0, rounded, 0), false);
    return doLayout(QRect(0, 0, width, 0), true);
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, false);
}

QSize FlowLayout::sizeHint() const
{
    return minimumSize();
}

QSize FlowLayout::minimumSize() const
{
    QSize size = largestMinimumSize();
    const int m = contentsMargins().left();
    const int rounded = roundedWidth(size);
    if (rounded != 0)
        return QSize(rounded, size.height() + 2 * m);
    return size + QSize(2 * m, 2 * m);
}

int FlowLayout::doLayout(const QRect& rect, bool testOnly) const
{
    int left, top, right, bottom;
    getContentsMargins(&left, &top, &right, &bottom);
    const QRect effective = rect.adjusted(left, top, -right, -bottom);
    int x = effective.x();
    int y = effective.y();
    int lineHeight = 0;

    for (QLayoutItem* item : items)
    {
        const QWidget* widget = item->widget();
        int spaceX = horizontalSpacing();
        if (spaceX == -1 && widget)
            spaceX = widget->style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton,
                                                    Qt::Horizontal);
        int spaceY = verticalSpacing();
        if (spaceY == -1 && widget)
            spaceY = widget->style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton,
                                                    Qt::Vertical);
        const QSize hint = item->sizeHint();
        int nextX = x + hint.width() + spaceX;
        // Tests where the item starts, not where it ends. With a width of 1000, items 300 wide and
        // a spacing of 10, starts are 0, 310, 620 and 930; the fourth still fits the test (930 <=
        // 999) and sticks out, the fifth would start at 1240 and wraps. The lineHeight test keeps
        // the first item from being wrapped.
        if (x > effective.right() && lineHeight > 0)
        {
            x = effective.x();
            y += lineHeight + spaceY;
            nextX = x + hint.width() + spaceX;
            lineHeight = 0;
        }
        if (!testOnly)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x = nextX;
        lineHeight = std::max(lineHeight, hint.height());
    }
    // y already includes the top margin, so only the bottom one is added; subtracting rect.y()
    // makes the height independent of the position.
    return y + lineHeight - rect.y() + bottom;
}

int FlowLayout::smartSpacing(QStyle::PixelMetric metric) const
{
    QObject* owner = parent();
    if (!owner)
        return -1;
    if (owner->isWidgetType())
    {
        auto* widget = static_cast<QWidget*>(owner);
        return widget->style()->pixelMetric(metric, nullptr, widget);
    }
    // The parent of a layout is either a widget or another layout, which makes this cast valid
    // after the widget test.
    return static_cast<QLayout*>(owner)->spacing();
}
