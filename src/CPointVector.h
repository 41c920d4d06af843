#pragma once

// The control points an editor shows: each the index of the point in the project document's list
// and the point as displayed. Not the model's plain list of the same name.

#include "ControlPoint.h"

#include <QMetaType>

#include <utility>
#include <vector>

namespace lumivaste
{

typedef std::vector<std::pair<unsigned, ControlPoint>> CPointVector;

} // namespace lumivaste

Q_DECLARE_METATYPE(lumivaste::CPointVector)
