#include "PublishConf.h"

#include "ConfXml.h"

#include <tinyxml.h>

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace lumivaste
{

namespace
{

// Fills up to three values from a comma-separated text: an item that is not a number gives 0, a
// value without an item keeps its value.
bool readTriple(const TiXmlElement* element, const char* name, double& first, double& second, double& third)
{
    QString text;
    if (!confxml::readText(element, name, text))
        return false;
    const QStringList items = text.split(',');
    double* values[] = {&first, &second, &third};
    for (int i = 0; i < 3 && i < items.size(); ++i)
    {
        const double value = items[i].trimmed().toDouble();
        *values[i] = std::isfinite(value) ? value : 0;
    }
    return true;
}

// Towards zero, within what the field holds.
int32_t truncatedSize(double value)
{
    if (!std::isfinite(value))
        return 0;
    return static_cast<int32_t>(std::clamp(value, double(INT32_MIN), double(INT32_MAX)));
}

void addTriple(TiXmlElement& element, const char* name, double first, double second, double third)
{
    confxml::addText(element, name, QString::asprintf("%f,%f,%f", first, second, third));
}

} // namespace

QString applicationFolderWithSeparator()
{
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
    complete = confxml::readFlag(element, "PublishHtml5", PublishHtml5) && complete;
    complete = readTriple(element, "Pan", PanMin, PanInit, PanMax) && complete;
    complete = readTriple(element, "Tilt", TiltMin, TiltInit, TiltMax) && complete;
    complete = readTriple(element, "Fov", FovMin, FovInit, FovMax) && complete;
    double width = ViewPortWidth, height = ViewPortHeight, unused = 0;
    complete = readTriple(element, "ViewPortSize", width, height, unused) && complete;
    ViewPortWidth = truncatedSize(width);
    ViewPortHeight = truncatedSize(height);
    complete = confxml::readText(element, "PublishName", PublishName) && complete;
    complete = confxml::readText(element, "PublishDir", PublishDir) && complete;
    complete = confxml::readText(element, "PanoFileName", PanoFileName) && complete;
    int type = PanoType;
    complete = confxml::readInt(element, "PanoType", type) && complete;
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
    root->InsertEndChild(element);
    return true;
}

} // namespace lumivaste
