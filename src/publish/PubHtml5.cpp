/*
 * Writes an HTML5 panorama tour into an output folder. publish() runs the steps in a fixed order
 * and stops at the first one that returns false: makeFolders() fills in the folder members that
 * the configuration and tile steps then use. The configuration names the tile files that
 * writeTiles() saves, and both derive these names from tourBaseName() and faceSuffix(), so folder
 * names, numbering and suffixes must change in both places together. The viewer's own files are
 * copied last.
 */
#include "PubHtml5.h"

#include "PackedImage.h"
#include "SphereCube.h"
#include "TourFiles.h"
#include "TourTemplates.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProgressDialog>

#include <json/json.h>

#include <cmath>
#include <string>

namespace lumivaste
{

namespace
{

// Indexed by face number, which is also the face's position from the left in the strip that
// writeTiles() cuts.
const char* const kFaceNames[6] = {"right", "front", "left", "backend", "top", "bottom"};

// Truncated towards zero and written as a decimal integer.
std::string truncatedDegrees(double value)
{
    // Converting an infinity or NaN to an integer is undefined in C++, so these become "0".
    if (!std::isfinite(value))
        return "0";
    // -12.7 gives "-12", not "-13".
    return std::to_string(static_cast<long long>(std::trunc(value)));
}

// Lists the six files of one size. Base "trip", set "Ipad" and suffix "jpg" give
// "VTscene/trip/Ipad/trip_0.jpg" up to "trip_5.jpg", relative to the page.
Json::Value faceSet(const std::string& base, const char* set, const std::string& suffix)
{
    Json::Value faces;
    Json::Value images(Json::arrayValue);
    for (int i = 0; i < 6; ++i)
    {
        Json::Value entry;
        entry["attributes"]["VTtype"] = kFaceNames[i];
        entry["attributes"]["VTpath"] =
            "VTscene/" + base + "/" + set + "/" + base + "_" + std::to_string(i) + "." + suffix;
        images.append(entry);
    }
    faces["VTimage"] = images;
    return faces;
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as a failure too.
    return file.write(bytes) == bytes.size();
}

} // namespace

QString tourBaseName(const PubHtml5Param& param)
{
    const QString name = QDir::fromNativeSeparators(param.name);
    // "a/b/trip" gives "trip"; without a slash lastIndexOf() is -1, so the copy starts at 0 and
    // keeps the whole name.
    return name.mid(name.lastIndexOf('/') + 1);
}

QString faceSuffix(const PubHtml5Param& param)
{
    // The complete suffix starts at the first dot: "trip.day2.png" gives "day2.png", and a face is
    // then called "trip_0.day2.png".
    const QString suffix = QFileInfo(param.panoFile).completeSuffix();
    if (suffix.compare("tif", Qt::CaseInsensitive) == 0 || suffix.compare("tiff", Qt::CaseInsensitive) == 0)
        return "jpg";
    return suffix;
}

// Builds the tree in memory and returns it as a script assignment, so a page can load it like any
// other script. Angles and sizes are written as strings, not as JSON numbers.
std::string writeVTConfig(const PubHtml5Param& param)
{
    const std::string base = tourBaseName(param).toStdString();
    const std::string suffix = faceSuffix(param).toStdString();

    Json::Value root;
    // JsonCpp creates a member when it is first accessed, so these references both build the tree
    // and shorten the paths.
    Json::Value& system = root["VT"]["SystemInfo"];
    Json::Value& sysAttr = system["attributes"];
    sysAttr["VTisRejusted"] = "true";
    sysAttr["VTwidth"] = "800";
    sysAttr["VTheight"] = "600";
    sysAttr["VTmode"] = "fullscreen";
    sysAttr["VTtype"] = "";
    sysAttr["VTbgcolor"] = "#FFFFFF";
    sysAttr["VTtitle"] = "Made in qz";
    sysAttr["VTbgimage"] = "";
    Json::Value& portAttr = system["ViewerPort"]["attributes"];
    portAttr["VTtype"] = "mainwindow";
    portAttr["VTwidth"] = "800";
    portAttr["VTheight"] = "600";
    portAttr["VTleft"] = "0";
    portAttr["VTtop"] = "0";
    portAttr["VTbgcolor"] = "#000000";
    portAttr["VTbgimage"] = "";
    portAttr["VTzindex"] = "0";
    Json::Value& win = portAttr["WinInfo"];
    win["WinId"] = "ShowWindow";
    win["WinPos"] = "absolute";
    win["zIndex"] = "10002";
    win["WinDisplay"] = "none";
    win["VTloadimg"] = "VTimages/loading.gif";

    Json::Value panorama;
    panorama["attributes"]["VTid"] = "vid";
    panorama["attributes"]["VTmode"] = "standard";
    panorama["attributes"]["VTspeed"] = "10";
    Json::Value& images = panorama["VTimages"];
    // The phone entry takes the 500-pixel faces and the PC entry the 1000-pixel ones.
    images["VTmoblie"] = faceSet(base, "Iphone", suffix);
    images["VTpc"] = faceSet(base, "Ipad", suffix);
    images["attributes"]["VTtype"] = "Cube";
    Json::Value& property = panorama["PanoPoperty"];
    property["attributes"]["VTtype"] = "custom";
    const char* const limits[3] = {"VTmin", "VTinit", "VTmax"};
    // The limits follow the order of the triples; the default pan gives "-180", "0" and "180".
    for (int k = 0; k < 3; ++k)
    {
        Json::Value& attr = property[limits[k]]["attributes"];
        attr["VTpan"] = truncatedDegrees(param.pan[k]);
        attr["VTtilt"] = truncatedDegrees(param.tilt[k]);
        attr["VTfov"] = truncatedDegrees(param.fov[k]);
    }
    panorama["VTpreview"]["attributes"]["VTpath"] = std::string("VTscene/") + "preview.jpg";
    // append() makes "Panorama" an array even for one entry. It stores the value as it is now, so
    // the panorama has to be complete here.
    root["VT"]["PanoramaSet"]["Panorama"].append(panorama);

    Json::StyledWriter writer;
    return "var VTconfig=" + writer.write(root);
}

bool CPubHtml5::ensureFolder(const QString& path, bool create)
{
    if (QFileInfo(path).isDir())
        return true;
    if (!create)
        return false;
    // Fails when the parent is missing or a plain file already has this name.
    return QDir().mkdir(path);
}

int CPubHtml5::publish(const PubHtml5Param& param, const QString& resourcesDir, QProgressDialog* progress)
{
    resDir = resourcesDir;
    // The order matters: makeFolders() sets jsDir and sceneDir, which the later steps build their
    // paths from.
    if (makeFolders(param) && writeConfig(param) && writePage(param) && writeTiles(param, progress))
    {
        copyResources(param);
        return 0;
    }
    return -2;
}

bool CPubHtml5::makeFolders(const PubHtml5Param& param)
{
    if (!ensureFolder(param.outDir, true))
        return false;
    // The two arrays run in parallel: entry i of names is the folder stored in entry i of members.
    QString* const members[4] = {&cssDir, &jsDir, &imagesDir, &sceneDir};
    const char* const names[4] = {"/css", "/js", "/VTimages", "/VTscene"};
    for (int i = 0; i < 4; ++i)
    {
        const QString path = param.outDir + names[i];
        if (!ensureFolder(path, true))
            return false;
        *members[i] = path;
    }
    return true;
}

bool CPubHtml5::writeConfig(const PubHtml5Param& param)
{
    writeBytes(jsDir + "/VTConfig.js", QByteArray::fromStdString(writeVTConfig(param)));
    return true;
}

bool CPubHtml5::writePage(const PubHtml5Param& param)
{
    writeBytes(param.outDir + "/" + tourBaseName(param) + ".html", QByteArray::fromStdString(Html5PageTemplate));
    return true;
}

// Turns the panorama into a strip of six square faces, then saves each face at two sizes and the
// whole strip as the preview. Returns false when a folder, the panorama or the strip cannot be
// made.
bool CPubHtml5::writeTiles(const PubHtml5Param& param, QProgressDialog* progress)
{
    const QString base = tourBaseName(param);
    const QString suffix = faceSuffix(param);
    const QString tourScene = sceneDir + "/" + base;
    const QString ipad = tourScene + "/Ipad";
    const QString iphone = tourScene + "/Iphone";
    // The parent folder comes first because ensureFolder() makes one level only.
    if (!ensureFolder(tourScene, true) || !ensureFolder(ipad, true) || !ensureFolder(iphone, true))
        return false;

    QImage pano(param.panoFile);
    if (pano.isNull())
        return false;
    pano = pano.convertToFormat(QImage::Format_RGB888);

    QImage strip;
    // Exactly 2:1 is taken as a full sphere and converted; any other shape is taken as a finished
    // strip of faces.
    if (pano.width() == 2 * pano.height())
    {
        // Taking off two columns and one row keeps the ratio and makes the height even: 2002 x
        // 1001 becomes 2000 x 1000.
        if (pano.height() % 2)
            pano = pano.scaled(pano.width() - 2, pano.height() - 1, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        // The face edge is three fifths of the height: 1000 gives 600. The divisor lies just below
        // 5/3, so the quotient ends slightly above 600 and truncation does not drop it to 599.
        const int f = int(pano.height() / 1.666666666);
        const std::vector<unsigned char> pixels = packRgb888(pano);
        std::vector<unsigned char> cube;
        SphereToCube converter(f);
        // A failed or cancelled conversion leaves no tour to show: report it.
        if (!converter.convert(pixels.data(), pano.width(), pano.height(), cube, progress, 50, 60, 0))
            return false;
        // For an edge of 600 the strip is 3600 x 600.
        strip = unpackRgb888(cube, 6 * f, f);
        if (strip.isNull())
            return false;
    }
    else
    {
        strip = pano;
    }

    strip = strip.convertToFormat(QImage::Format_RGB32);
    setProgress(progress, 62);
    // Faces are as wide as the strip is high: with s = 600, face 2 covers columns 1200 to 1799.
    const int s = strip.height();
    for (int i = 0; i < 6; ++i)
    {
        // Must match the names that faceSet() writes into the configuration.
        const QString fileName = base + QString("_%1.").arg(i) + suffix;
        const QImage large =
            strip.copy(i * s, 0, s, s).scaled(1000, 1000, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        large.save(ipad + "/" + fileName);
        // The phone face is made from the tablet face, at half its edge length.
        large.scaled(500, 500, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(iphone + "/" + fileName);
        // Runs from 70 for the first face to 95 for the last.
        setProgress(progress, 70 + 5 * i);
    }
    // 768 x 128 leaves 128 x 128 for each face. It lies in the scene folder itself, where
    // "VTpreview" points.
    strip.scaled(768, 128, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(sceneDir + "/preview.jpg");
    setProgress(progress, 99);
    return true;
}

bool CPubHtml5::copyResources(const PubHtml5Param& param)
{
    // This is the path the configuration gives as "VTloadimg".
    copyIfAbsent(resDir + "/loading.gif", param.outDir + "/VTimages/loading.gif");
    copyIfAbsent(resDir + "/iphone.css", param.outDir + "/css/iphone.css");
    copyIfAbsent(resDir + "/ipad.css", param.outDir + "/css/ipad.css");
    copyIfAbsent(resDir + "/VTload.js", param.outDir + "/js/VTload.js");
    return true;
}

} // namespace lumivaste
