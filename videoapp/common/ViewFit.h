#pragma once

// How the picture views of both programs fit a picture to themselves.

#include <QSize>

namespace viewfit
{

// The display scale that fits `picture` into `view`: the smaller of the height and width ratios,
// in single precision. A view more than 3000 pixels wide or high, or an empty picture, shows the
// picture at scale 1.
float fitScale(const QSize& view, const QSize& picture);

} // namespace viewfit
