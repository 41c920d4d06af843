#include "ViewFit.h"

#include <algorithm>

namespace viewfit
{

float fitScale(const QSize& view, const QSize& picture)
{
    if (view.width() > 3000 || view.height() > 3000 || picture.width() <= 0 || picture.height() <= 0)
        return 1.0f;
    const float byHeight = float(view.height()) / float(picture.height());
    const float byWidth = float(view.width()) / float(picture.width());
    return std::min(byHeight, byWidth);
}

} // namespace viewfit
