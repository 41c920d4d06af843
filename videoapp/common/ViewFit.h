#pragma once

// How the picture views of both programs fit a picture to themselves, zoom it with the wheel and
// pan it by dragging.

#include <QPoint>
#include <QSize>

class QAbstractScrollArea;

namespace viewfit
{

// The display scale that fits `picture` into `view`: the smaller of the height and width ratios,
// in single precision. A view more than 3000 pixels wide or high, or an empty picture, shows the
// picture at scale 1.
float fitScale(const QSize& view, const QSize& picture);

// One wheel step: a positive delta multiplies `scale` by 1.25 unless it is already above 3, a
// negative one by 0.8 unless it is already below 0.01. True when `scale` was multiplied.
bool wheelZoom(float& scale, int delta);

// A drag from `last` to `pos` scrolls the area against the pointer's movement; moves of one pixel
// or less are ignored, otherwise `last` becomes `pos`.
void dragScroll(QAbstractScrollArea& area, QPoint& last, const QPoint& pos);

} // namespace viewfit
