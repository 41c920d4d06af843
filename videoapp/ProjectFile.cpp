/*
 * Turns a project into XML and back through TinyXML, and also writes its videos out as camera
 * records. load walks the tree and fills the public members through the readChild overloads,
 * giving up at the first required element that is missing or does not convert. save builds a tree
 * in memory from the same members with the addChild helpers, then writes it as one block. The
 * element names on the reading and writing sides must stay in step, because a required child
 * renamed on one side makes load refuse the file. Numbers use the classic locale in both
 * directions, whatever the user's regional settings.
 */
#include "ProjectFile.h"

#include "PhotoParam.h"
#include "PhotoParamFile.h"
#include "XmlFile.h"

#include <QSaveFile>

#include <tinyxml.h>

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <type_traits>
#include <string>

namespace
{

// The whole text must be the number, blanks around it aside.
template <typename T> bool parseNumber(const char* text, T& value)
{
    // TinyXML's GetText gives null for an element without text, so an empty element counts as not
    // a number.
    if (!text)
        return false;
    std::istringstream in(text);
    // A new stream takes the global locale, which may expect a decimal comma; without this line
    // "1.5" could stop at the point and be refused.
    in.imbue(std::locale::classic());
    T parsed{};
    if (!(in >> parsed))
        return false;
    in >> std::ws;
    // Only eof is tested, because skipping blanks at the end of the text may set the fail bit
    // although the number was good. For an integer, "12 " passes, while "12.5" stops at ".5" and
    // is refused.
    if (!in.eof())
        return false;
    if constexpr (std::is_floating_point_v<T>)
        if (!std::isfinite(parsed))
            return false;
    // Assigned last, so a text that fails leaves the caller's value as it was; readOptionalChild
    // and the defaults in the structs build on that.
    value = parsed;
    return true;
}

// Reads one numeric child by name. The bool and QString overloads below are not templates, so
// overload resolution prefers them for those types. If several children share the name, the first
// one counts.
template <typename T> bool readChild(const TiXmlElement* parent, const char* name, T& value)
{
    const TiXmlElement* child = parent->FirstChildElement(name);
    return child && parseNumber(child->GetText(), value);
}

bool readChild(const TiXmlElement* parent, const char* name, bool& value)
{
    // Goes through an integer, so the element has to hold a number: 0 gives false, 1 or 7 gives
    // true, and the word "true" is refused.
    int64_t number = 0;
    if (!readChild(parent, name, number))
        return false;
    value = number != 0;
    return true;
}

bool readChild(const TiXmlElement* parent, const char* name, QString& value)
{
    const TiXmlElement* child = parent->FirstChildElement(name);
    if (!child || !child->GetText())
        return false;
    // Must mirror the toLocal8Bit in writeVideo; changing the encoding on one side alone would
    // garble paths with non-ASCII characters.
    value = QString::fromLocal8Bit(child->GetText());
    return true;
}

// An element that may be missing (it reads as the value it has); when present it must convert.
template <typename T> bool readOptionalChild(const TiXmlElement* parent, const char* name, T& value)
{
    // A missing child returns true without touching value, but a child that is there with a text
    // such as "abc" still fails the read. Existence is therefore tested apart from conversion.
    return !parent->FirstChildElement(name) || readChild(parent, name, value);
}

// Six significant digits, so a value may come back rounded: 1234.5678 is written as 1234.57, and
// 1234567 as 1.23457e+06, a form parseNumber accepts for a double.
std::string numberText(double value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(6); // printf's %g
    out << value;
    return out.str();
}

// Integers have their own overload so that large frame numbers and crop edges keep their digits,
// which the six-digit double form would round.
std::string numberText(int64_t value)
{
    return std::to_string(value);
}

// T must select one numberText overload without doubt, that is int64_t or double. Callers holding
// a narrower integer or a bool cast to int64_t first.
template <typename T> void addChild(TiXmlElement& parent, const char* name, const T& value)
{
    TiXmlElement child(name);
    // InsertEndChild stores a copy, so the locals may go out of scope here, but a child has to be
    // complete before it is inserted: later changes to it would not reach the tree.
    child.InsertEndChild(TiXmlText(numberText(value)));
    parent.InsertEndChild(child);
}

// For texts that are already strings; TinyXML escapes characters such as & and < when the tree is
// printed, so the raw text is passed in.
void addTextChild(TiXmlElement& parent, const char* name, const std::string& text)
{
    TiXmlElement child(name);
    child.InsertEndChild(TiXmlText(text));
    parent.InsertEndChild(child);
}

// Starts from a default point, so fields that the file does not carry hold their defaults. The &&
// chain stops at the first child that fails, leaving the later fields unread.
bool readControlPoint(const TiXmlElement* element, ControlPoint& point)
{
    point = ControlPoint();
    point.fromMatcher = true;
    return readChild(element, "NO1", point.firstImage) && readChild(element, "NO2", point.secondImage) &&
           readChild(element, "X1", point.x1) && readChild(element, "Y1", point.y1) &&
           readChild(element, "X2", point.x2) && readChild(element, "Y2", point.y2) &&
           readChild(element, "SysUser", point.fromMatcher) && readChild(element, "Error", point.error);
}

} // namespace

bool ProjectFile::readVideo(const TiXmlElement* element, ProjectVideo& video)
{
    // The crops become the parameter file's 32-bit crop fields (x, y and the differences): a crop
    // whose edges, width or height leave that range, or whose width or height is negative, is
    // refused, so that no later width, height or right edge overflows.
    const auto in32Bits = [](int64_t value) {
        return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
    };
    // Both edges are checked before the subtraction, which therefore cannot overflow in 64 bits.
    // Edges -2000000000 and 2000000000 each fit, but their difference of 4000000000 does not, so
    // that crop is refused. Equal edges pass as a width or height of 0.
    const auto sizeFits = [&](int64_t from, int64_t to) {
        return in32Bits(from) && in32Bits(to) && to >= from && in32Bits(to - from);
    };
    // The order matters: sizeFits comes after the crop edges are read, since before that it would
    // test the defaults. The circle fields are the optional ones here.
    return readChild(element, "VIDEONAME", video.path) && readChild(element, "SYNCFRAME", video.syncFrame) &&
           readChild(element, "CROPLEFT", video.cropLeft) && readChild(element, "CROPRIGHT", video.cropRight) &&
           readChild(element, "CROPTOP", video.cropTop) && readChild(element, "CROPBOTTOM", video.cropBottom) &&
           sizeFits(video.cropLeft, video.cropRight) && sizeFits(video.cropTop, video.cropBottom) &&
           readChild(element, "YAW", video.yaw) &&
           readChild(element, "PITCH", video.pitch) && readChild(element, "ROLL", video.roll) &&
           readOptionalChild(element, "CircleX", video.circleX) && readOptionalChild(element, "CircleY", video.circleY) &&
           readOptionalChild(element, "CircleR", video.circleR);
}

// Every child is required, unlike the circle fields of a video, so a file lacking one of these
// lens or search values does not load.
bool ProjectFile::readGlobalInfo(const TiXmlElement* element, GlobalInfo& info)
{
    return readChild(element, "STATE", info.state) && readChild(element, "STARTTIME", info.startTime) &&
           readChild(element, "SEARCHTIME", info.searchTime) && readChild(element, "IMAGETYPE", info.imageType) &&
           readChild(element, "CROPMODE", info.cropMode) && readChild(element, "HFOV", info.hfov) &&
           readChild(element, "VFOV", info.vfov) && readChild(element, "Alpha", info.alpha) &&
           readChild(element, "Beta", info.beta) && readChild(element, "Gamma", info.gamma) &&
           readChild(element, "ShiftX", info.shiftX) && readChild(element, "ShiftY", info.shiftY) &&
           readChild(element, "ShearX", info.shearX) && readChild(element, "ShearY", info.shearY);
}

// Reads in the order videos, GlobalInfo, control points. Nothing is changed until "Root" and a
// first "VIDEO" are found; from there on a failure leaves what was read so far. The contours
// member is not touched.
bool ProjectFile::load(const QString& path)
{
    TiXmlDocument doc;
    if (!loadXmlFile(path.toLocal8Bit().toStdString(), doc))
        return false;
    const TiXmlElement* root = doc.FirstChildElement("Root");
    if (!root)
        return false;
    const TiXmlElement* video = root->FirstChildElement("VIDEO");
    if (!video)
        return false;
    videos.clear();
    for (; video; video = video->NextSiblingElement("VIDEO"))
    {
        // The entry is added first and filled in place, so a video that fails to read stays in the
        // list, partly filled, when load returns false.
        videos.emplace_back();
        if (!readVideo(video, videos.back()))
            return false;
    }
    const TiXmlElement* global = root->FirstChildElement("GlobalInfo");
    if (!global || !readGlobalInfo(global, globalInfo))
        return false;
    controlPoints.clear();
    // The block may be absent, which leaves the list empty and still succeeds; one bad "CP" inside
    // it fails the whole load.
    if (const TiXmlElement* points = root->FirstChildElement("ControlPoints"))
        for (const TiXmlElement* cp = points->FirstChildElement("CP"); cp; cp = cp->NextSiblingElement("CP"))
        {
            controlPoints.emplace_back();
            if (!readControlPoint(cp, controlPoints.back()))
                return false;
        }
    return true;
}

void ProjectFile::writeGlobalInfo(TiXmlElement& root, const GlobalInfo& info)
{
    TiXmlElement element("GlobalInfo");
    addChild(element, "STATE", info.state);
    addChild(element, "STARTTIME", info.startTime);
    addChild(element, "SEARCHTIME", info.searchTime);
    addChild(element, "IMAGETYPE", info.imageType);
    addChild(element, "CROPMODE", info.cropMode);
    addChild(element, "HFOV", info.hfov);
    addChild(element, "VFOV", info.vfov);
    addChild(element, "Alpha", info.alpha);
    addChild(element, "Beta", info.beta);
    addChild(element, "Gamma", info.gamma);
    addChild(element, "ShiftX", info.shiftX);
    addChild(element, "ShiftY", info.shiftY);
    addChild(element, "ShearX", info.shearX);
    addChild(element, "ShearY", info.shearY);
    root.InsertEndChild(element);
}

void ProjectFile::writeVideo(TiXmlElement& root, const ProjectVideo& video)
{
    TiXmlElement element("VIDEO");
    addTextChild(element, "VIDEONAME", video.path.toLocal8Bit().toStdString());
    addChild(element, "SYNCFRAME", video.syncFrame);
    addChild(element, "CROPLEFT", video.cropLeft);
    addChild(element, "CROPRIGHT", video.cropRight);
    addChild(element, "CROPTOP", video.cropTop);
    addChild(element, "CROPBOTTOM", video.cropBottom);
    addChild(element, "YAW", video.yaw);
    addChild(element, "PITCH", video.pitch);
    addChild(element, "ROLL", video.roll);
    // The circle fields are int32_t, which converts equally well to int64_t and double; without
    // the cast the numberText call would be ambiguous and not compile.
    addChild(element, "CircleX", int64_t(video.circleX));
    addChild(element, "CircleY", int64_t(video.circleY));
    addChild(element, "CircleR", int64_t(video.circleR));
    root.InsertEndChild(element);
}

// Flattens the groups: each mask becomes its own "Contour" with a single "Video" inside, and the
// group borders are not written. Begin and End are stored as the mask holds them.
void ProjectFile::writeContours(TiXmlElement& root) const
{
    TiXmlElement element("Contours");
    for (const ContourMaskGroup& group : contours)
        for (const ContourMask& mask : group)
        {
            TiXmlElement contour("Contour");
            contour.SetAttribute("Width", mask.width);
            contour.SetAttribute("Height", mask.height);
            contour.SetAttribute("Begin", mask.begin);
            contour.SetAttribute("End", mask.end);
            TiXmlElement video("Video");
            video.SetAttribute("ID", mask.video);
            for (const std::vector<cv::Point>& polygon : mask.polygons)
            {
                std::string text;
                for (const cv::Point& p : polygon)
                {
                    // The blank goes between points, not before the first one: (10,20) and (30,40)
                    // become "10 20 30 40".
                    if (!text.empty())
                        text += ' ';
                    text += std::to_string(p.x) + ' ' + std::to_string(p.y);
                }
                addTextChild(video, "Points", text);
            }
            contour.InsertEndChild(video);
            element.InsertEndChild(contour);
        }
    root.InsertEndChild(element);
}

// Contours and ControlPoints are written even when empty, and load accepts an empty ControlPoints.
bool ProjectFile::save(const QString& path) const
{
    TiXmlDocument doc;
    TiXmlElement root("Root");
    writeGlobalInfo(root, globalInfo);
    for (const ProjectVideo& video : videos)
        writeVideo(root, video);
    writeContours(root);
    TiXmlElement points("ControlPoints");
    for (const ControlPoint& point : controlPoints)
    {
        TiXmlElement cp("CP");
        addChild(cp, "NO1", int64_t(point.firstImage));
        addChild(cp, "NO2", int64_t(point.secondImage));
        addChild(cp, "X1", point.x1);
        addChild(cp, "Y1", point.y1);
        addChild(cp, "X2", point.x2);
        addChild(cp, "Y2", point.y2);
        addChild(cp, "SysUser", int64_t(point.fromMatcher ? 1 : 0));
        addChild(cp, "Error", point.error);
        points.InsertEndChild(cp);
    }
    root.InsertEndChild(points);
    doc.InsertEndChild(root);

    TiXmlPrinter printer;
    doc.Accept(&printer);
    // QSaveFile writes to a temporary file and puts it in place of the target in commit. Leaving
    // the function without commit drops the temporary file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const qint64 size = static_cast<qint64>(printer.Size());
    // A short write skips commit through the &&, so an incomplete project never replaces the old
    // file.
    return file.write(printer.CStr(), size) == size && file.commit();
}

// Joins the lens shared by the project with the crop, circle and angles of each video, keeping the
// order of videos, so record i belongs to video i.
bool ProjectFile::writeParamFile(const QString& path) const
{
    std::vector<PhotoParam> params;
    for (const ProjectVideo& video : videos)
    {
        PhotoParam p;
        p.imageType = static_cast<int32_t>(globalInfo.imageType);
        p.cropMode = static_cast<int32_t>(globalInfo.cropMode);
        p.cropX = static_cast<int32_t>(video.cropLeft);
        p.cropY = static_cast<int32_t>(video.cropTop);
        // Edges go back to a size: left 100 and right 1380 give width 1280. For a loaded project
        // the narrowing loses nothing, as readVideo has checked the edges and the differences
        // against 32 bits.
        p.cropWidth = static_cast<int32_t>(video.cropRight - video.cropLeft);
        p.cropHeight = static_cast<int32_t>(video.cropBottom - video.cropTop);
        p.circleX = video.circleX;
        p.circleY = video.circleY;
        p.circleR = video.circleR;
        p.hfov = globalInfo.hfov;
        p.vfov = globalInfo.vfov;
        p.alpha = globalInfo.alpha;
        p.beta = globalInfo.beta;
        p.gamma = globalInfo.gamma;
        p.shiftX = globalInfo.shiftX;
        p.shiftY = globalInfo.shiftY;
        p.shearX = globalInfo.shearX;
        p.shearY = globalInfo.shearY;
        p.yaw = video.yaw;
        p.pitch = video.pitch;
        p.roll = video.roll;
        params.push_back(p);
    }
    return savePhotoParams(path.toLocal8Bit().toStdString(), params);
}
