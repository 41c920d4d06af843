#pragma once

// The HTML5 virtual tour: its folders, the configuration script "js/VTConfig.js", the page, the
// panorama cut into six cube faces at two sizes (1000 for tablets, 500 for phones) with a
// 768 x 128 preview strip, and the viewer's files copied from the resources folder.

#include <QString>

#include <string>

class QProgressDialog;

namespace lumivaste
{

// What the tour driver hands the HTML5 writer. Triples are minimum, start value, maximum.
struct PubHtml5Param
{
    QString panoFile;
    QString name;
    QString outDir;
    double pan[3] = {-180, 0, 180};
    double tilt[3] = {-90, 0, 90};
    double fov[3] = {20, 100, 140};
};

// T: the file-name part of the tour name.
QString tourBaseName(const PubHtml5Param& param);
// E: the complete suffix of the panorama file; "tif" and "tiff" (any case) become "jpg".
QString faceSuffix(const PubHtml5Param& param);

// The text of "js/VTConfig.js": "var VTconfig=" followed by the JSON tree of the tour.
std::string writeVTConfig(const PubHtml5Param& param);

class CPubHtml5
{
public:
    virtual ~CPubHtml5() = default;

    // 0 when every step succeeded, -2 otherwise (a folder that cannot be made, a panorama that
    // cannot be loaded or cut into faces).
    virtual int publish(const PubHtml5Param& param, const QString& resourcesDir, QProgressDialog* progress);
    virtual bool copyResources(const PubHtml5Param& param);
    virtual bool writeTiles(const PubHtml5Param& param, QProgressDialog* progress);
    virtual bool writePage(const PubHtml5Param& param);
    virtual bool makeFolders(const PubHtml5Param& param);
    virtual bool writeConfig(const PubHtml5Param& param);

    // True when the folder exists or, with `create`, was made (one level, no parents).
    bool ensureFolder(const QString& path, bool create);

protected:
    QString resDir;
    QString jsDir;
    QString cssDir;
    QString imagesDir;
    QString sceneDir;
};

} // namespace lumivaste
