#pragma once

// The fixed page texts of the two tours. The Flash page holds three markers the Flash writer
// replaces; the HTML5 page is written as it is.

#include <string>

namespace lumivaste
{

extern const std::string FlashPageTemplate;
extern const std::string Html5PageTemplate;

// Markers of FlashPageTemplate.
extern const char* const FlashViewWidthMarker;
extern const char* const FlashViewHeightMarker;
extern const char* const FlashConfigXmlMarker;

} // namespace lumivaste
