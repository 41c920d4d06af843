/*
 * Converts one publication record to and from an XML child element, with number groups kept as
 * comma-separated text. Reading and writing mirror each other: the triples go out and come back as
 * minimum, start, maximum, so a change of order or name on one side needs the same change on the
 * other. Reading replaces only what converts, so a caller that wants defaults for the gaps sets
 * them first. The output folder helper supplies the constructor's default paths.
 */
#include "PublishConf.h"

#include "ConfXml.h"

#include <tinyxml.h>

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace lumivaste
{

namespace
{

// Reads `count` comma-separated numbers into `values`. An item that is not a finite number, or
// one that is missing, leaves its value as it was and makes the result false; items beyond
// `count` are ignored.
bool readNumbers(const TiXmlElement* element, const char* name, std::initializer_list<double*> values)
{
    QString text;
    if (!confxml::readText(element, name, text))
        return false;
    const QStringList items = text.split(',');
    // With "10,abc,100" for three values the first and third are stored, the second stays and the
    // result is false. An empty text splits into one empty item, which does not convert either.
    bool complete = items.size() >= static_cast<int>(values.size());
    int i = 0;
    for (double* value : values)
    {
        if (i >= items.size())
            break;
        bool ok = false;
        const double number = items[i++].trimmed().toDouble(&ok);
        if (ok && std::isfinite(number))
            *value = number;
        else
            complete = false;
    }
    return complete;
}

// Towards zero, within what the field holds.
int32_t truncatedSize(double value)
{
    // std::clamp would pass NaN through, and converting NaN to an integer is undefined.
    if (!std::isfinite(value))
        return 0;
    // The clamp must precede the cast, because a double outside the int32_t range has no defined
    // conversion. 640.9 gives 640.
    return static_cast<int32_t>(std::clamp(value, double(INT32_MIN), double(INT32_MAX)));
}

void addTriple(TiXmlElement& element, const char* name, double first, double second, double third)
{
    // asprintf ignores the locale, so the decimal mark stays a point and cannot be mistaken for
    // the separating comma.
    confxml::addText(element, name, QString::asprintf("%f,%f,%f", first, second, third));
}

} // namespace

QString applicationFolderWithSeparator()
{
    // The program's folder is known only once an application object exists; before that the
    // current folder stands in.
    const QString folder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return QDir::toNativeSeparators(folder) + QDir::separator();
}

QString outputFolderWithSeparator()
{
    return QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)) +
           QDir::separator() + "output" + QDir::separator();
}

PublishConf::PublishConf()
    : PublishDir(outputFolderWithSeparator())
    , PanoFileName(outputFolderWithSeparator() + "tyx_tmp_pano.jpg")
{
}

void PublishConf::setDefaults()
{
    *this = PublishConf();
}

bool PublishConf::read(const TiXmlElement* root)
{
    const TiXmlElement* element = root ? root->FirstChildElement("PublishConf") : nullptr;
    if (!element)
        return false;
    bool complete = confxml::readFlag(element, "PublishFlash", PublishFlash);
    // The read stands left of && so that it runs even after an earlier failure. Swapped, the first
    // bad field would leave all later ones unread.
    complete = confxml::readFlag(element, "PublishHtml5", PublishHtml5) && complete;
    complete = confxml::readText(element, "SoundFn", SoundFn) && complete;
    complete = confxml::readFlag(element, "Sound2Flash", Sound2Flash) && complete;
    complete = confxml::readFlag(element, "Sound2Html5", Sound2Html5) && complete;
    complete = readNumbers(element, "Pan", {&PanMin, &PanInit, &PanMax}) && complete;
    complete = readNumbers(element, "Tilt", {&TiltMin, &TiltInit, &TiltMax}) && complete;
    complete = readNumbers(element, "Fov", {&FovMin, &FovInit, &FovMax}) && complete;
    // readNumbers fills doubles, so the integer sizes pass through these two. Starting from the
    // current values keeps a size whose item is missing or bad.
    double width = ViewPortWidth, height = ViewPortHeight;
    complete = readNumbers(element, "ViewPortSize", {&width, &height}) && complete;
    ViewPortWidth = truncatedSize(width);
    ViewPortHeight = truncatedSize(height);
    complete = confxml::readText(element, "PublishName", PublishName) && complete;
    complete = confxml::readText(element, "PublishDir", PublishDir) && complete;
    complete = confxml::readText(element, "PanoFileName", PanoFileName) && complete;
    int type = PanoType;
    complete = confxml::readInt(element, "PanoType", type) && complete;
    // A number other than 2 becomes 1 without making the result false: a stored 7 reads as type 1.
    PanoType = type == 2 ? 2 : 1;
    return complete;
}

bool PublishConf::write(TiXmlElement* root)
{
    if (!root)
        return false;
    if (PanoFileName.isEmpty())
        PanoFileName = "pano";
    TiXmlElement element("PublishConf");
    confxml::addFlag(element, "PublishFlash", PublishFlash);
    confxml::addFlag(element, "PublishHtml5", PublishHtml5);
    confxml::addFlag(element, "PublishQTVR", PublishQTVR);
    confxml::addText(element, "SoundFn", SoundFn);
    confxml::addFlag(element, "Sound2Flash", Sound2Flash);
    confxml::addFlag(element, "Sound2Html5", Sound2Html5);
    addTriple(element, "Pan", PanMin, PanInit, PanMax);
    addTriple(element, "Tilt", TiltMin, TiltInit, TiltMax);
    addTriple(element, "Fov", FovMin, FovInit, FovMax);
    confxml::addText(element, "ViewPortSize", QString::asprintf("%d,%d", ViewPortWidth, ViewPortHeight));
    confxml::addText(element, "PublishName", PublishName);
    confxml::addText(element, "PublishDir", PublishDir);
    confxml::addText(element, "PanoFileName", PanoFileName);
    confxml::addInt(element, "PanoType", PanoType);
    // InsertEndChild stores a copy, so the local element may end here. A root that already holds a
    // record gets a second one, while read() takes the first.
    root->InsertEndChild(element);
    return true;
}

} // namespace lumivaste
