#include "Resources.h"

#include <QtGlobal>

void registerResources()
{
    // The initialiser lives in a static library: nothing references it unless called by name.
    Q_INIT_RESOURCE(resources);
}
