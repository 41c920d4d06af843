#pragma once

// The photo stitcher's one project document. Empty until photos are loaded or a panorama is
// opened; replaced as a whole then. Editors, the gallery and the stitching steps read it through
// here; a stitch keeps its own reference while it runs. GUI thread only.

#include "TyxData.h"

#include <memory>

namespace lumivaste
{

std::shared_ptr<TyxData>& projectDocument();

} // namespace lumivaste
