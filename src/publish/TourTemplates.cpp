/*
 * Holds the two pages as strings assembled during static initialisation, so another file's static
 * initialisers must not count on them being filled. The header's extern declarations give these
 * constants external linkage.
 */
#include "TourTemplates.h"

namespace lumivaste
{

// Each marker is spelled again inside FlashPageTemplate, so both spellings must change together or
// a search for the marker finds nothing.
const char* const FlashViewWidthMarker = "<!-%%VIEW_WIDTH%%->";
const char* const FlashViewHeightMarker = "<!-%%VIEW_HEIGHT%%->";
const char* const FlashConfigXmlMarker = "<!-%%CONFIG_XML%%->";

// The leading std::string() makes every + a string concatenation, as two literals cannot be added.
// The markers sit inside quoted JavaScript arguments, so a replacement containing a double quote
// would end the argument early. The flashcontent div must precede so.write, which looks it up by
// id.
const std::string FlashPageTemplate = std::string()
    + "<html>\n"
    + "<head>\n"
    + "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"
    + "<title>Virtual Tour Created By Quillfern</title>\n"
    + "</head>\n"
    + "<body leftMargin=\"0\" topMargin=\"0\" rightMargin=\"0\" bottomMargin=\"0\">\n"
    + "<script type=\"text/javascript\" src=\"swfObject.js\"></script> \n "
    + "<div id=\"flashcontent\"> \n "
    + "Flash Player 10.0.0 or later version is needed. \n "
    + "</div> \n "
    + "\n "
    + "<script type=\"text/javascript\"> \n "
    + "var so = new SWFObject(\"PanoViewer.swf\", \"sotester\", \"<!-%%VIEW_WIDTH%%->\", \"<!-%%VIEW_HEIGHT%%->\", \"10.0.0\"); \n "
    + "so.addParam(\"allowNetworking\", \"all\"); \n "
    + "so.addParam(\"allowScriptAccess\", \"always\"); \n "
    + "so.addParam(\"allowFullScreen\", \"true\"); \n "
    + "so.addParam(\"scale\", \"noscale\"); \n "
    + "so.addVariable(\"base\", \"./\"); \n "
    + "so.addVariable(\"iniFile\", \"<!-%%CONFIG_XML%%->\"); \n "
    + "so.addVariable(\"href\", location.href); \n "
    + "so.write(\"flashcontent\"); \n "
    + "</script>"
    + "</body>\n"
    + "</html>\n";

// Both script files are loaded before the inline call to UsrBsrIni, and their paths are relative
// to the page.
const std::string Html5PageTemplate = std::string()
    + "<html>\n"
    + "<head>\n"
    + "<META NAME=\"GENERATOR\" Content=\"Quillfern\">\n"
    + "<title>MADE IN QZ</title>\n"
    + "</head>\n"
    + "<body>\n"
    + "<script type=\"text/javascript\" src=\"js/VTload.js\"></script>\n"
    + "<script type=\"text/javascript\" src=\"js/VTConfig.js\"></script>\n"
    + "<script type=\"text/javascript\">\n"
    + "UsrBsrIni();\n"
    + "</script>\n"
    + "</body>\n"
    + "</html>\n";

} // namespace lumivaste
