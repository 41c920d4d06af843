#pragma once

// libpano13 (2.9.21) declares its C functions without extern "C" guards. Include it only
// through this header, and only from .cpp files: it defines macros such as PI and TRUE.
extern "C" {
#include <pano13/filter.h>
}
