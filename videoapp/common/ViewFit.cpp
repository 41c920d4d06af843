/*
 * Scale and scroll arithmetic for picture views; the caller keeps the scale and the last drag
 * point, which are updated through references.
 */
#include "ViewFit.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace viewfit
{

float fitScale(const QSize& view, const QSize& picture)
{
    if (view.width() > 3000 || view.height() > 3000 || picture.width() <= 0 || picture.height() <= 0)
        return 1.0f;
    const float byHeight = float(view.height()) / float(picture.height());
    const float byWidth = float(view.width()) / float(picture.width());
    // The smaller ratio keeps the whole picture visible: 1600 x 900 in 800 x 600 gives min(0.667,
    // 0.5) = 0.5.
    return std::min(byHeight, byWidth);
}

bool wheelZoom(float& scale, int delta)
{
    // The bound is tested before multiplying, so 3.0 still grows to 3.75.
    if (delta > 0 && scale <= 3.0f)
        scale *= 1.25f;
    else if (delta < 0 && scale >= 0.01f)
        scale *= 0.8f;
    else
        return false;
    return true;
}

void dragScroll(QAbstractScrollArea& area, QPoint& last, const QPoint& pos)
{
    const QPoint d = pos - last;
    // `last` stays put here, so slow one-pixel moves add up until they scroll.
    if (d.x() * d.x() + d.y() * d.y() <= 1)
        return;
    area.horizontalScrollBar()->setValue(area.horizontalScrollBar()->value() - d.x());
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->value() - d.y());
    last = pos;
}

} // namespace viewfit
