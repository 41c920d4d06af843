#include "PhotoParamFile.h"

#include "XmlFile.h"

#include <tinyxml.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The permissions a saved file gets: those of the file it replaces, else what creating it
// afresh would give (0666 less the process's umask, read without changing it).
mode_t permissionsForReplacing(const std::filesystem::path& target)
{
    struct stat existing;
    if (stat(target.c_str(), &existing) == 0)
        return existing.st_mode & 07777;
    mode_t umask = 022;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
    {
        if (line.rfind("Umask:", 0) == 0)
        {
            umask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
            break;
        }
    }
    return 0666 & ~umask;
}

// Leading white space is skipped and reading stops at the first character that cannot
// continue the number; the rest of the text is ignored.
bool parseDouble(const char* text, double& value)
{
    if (!text)
        return false;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double v = 0;
    if (!(in >> v) || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool fitsInt32(double v)
{
    return v >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
           v <= static_cast<double>(std::numeric_limits<int32_t>::max());
}

bool readDouble(const TiXmlElement* parent, const char* name, double& value)
{
    const TiXmlElement* e = parent->FirstChildElement(name);
    return e && parseDouble(e->GetText(), value);
}

bool readInt(const TiXmlElement* parent, const char* name, int32_t& value)
{
    double v;
    if (!readDouble(parent, name, v))
        return false;
    v = std::trunc(v);
    if (!fitsInt32(v))
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

// An edge pair ("CROPLEFT" and "CROPRIGHT", or "CROPTOP" and "CROPBOTTOM") gives the
// truncated start and the size, the size truncated from the difference to the truncated start.
bool readEdges(const TiXmlElement* parent, const char* startName, const char* endName, int32_t& start,
               int32_t& size)
{
    double first, second;
    if (!readDouble(parent, startName, first) || !readDouble(parent, endName, second))
        return false;
    first = std::trunc(first);
    double extent = std::trunc(second - first);
    if (!fitsInt32(first) || !fitsInt32(extent))
        return false;
    start = static_cast<int32_t>(first);
    size = static_cast<int32_t>(extent);
    return true;
}

bool readCrop(const TiXmlElement* e, PhotoParam& p)
{
    return readEdges(e, "CROPLEFT", "CROPRIGHT", p.cropX, p.cropWidth) &&
           readEdges(e, "CROPTOP", "CROPBOTTOM", p.cropY, p.cropHeight);
}

bool readLens(const TiXmlElement* e, PhotoParam& p)
{
    return readDouble(e, "Alpha", p.alpha) && readDouble(e, "Beta", p.beta) &&
           readDouble(e, "Gamma", p.gamma) && readDouble(e, "ShiftX", p.shiftX) &&
           readDouble(e, "ShiftY", p.shiftY) && readDouble(e, "ShearX", p.shearX) &&
           readDouble(e, "ShearY", p.shearY);
}

bool readAngles(const TiXmlElement* e, PhotoParam& p)
{
    return readDouble(e, "YAW", p.yaw) && readDouble(e, "PITCH", p.pitch) && readDouble(e, "ROLL", p.roll);
}

bool readCurrentRecord(const TiXmlElement* e, PhotoParam& p)
{
    return readInt(e, "IMAGETYPE", p.imageType) && readInt(e, "CROPMODE", p.cropMode) &&
           readDouble(e, "HFOV", p.hfov) && readDouble(e, "VFOV", p.vfov) && readLens(e, p) &&
           readCrop(e, p) && readInt(e, "CircleX", p.circleX) && readInt(e, "CircleY", p.circleY) &&
           readInt(e, "CircleR", p.circleR) && readAngles(e, p);
}

// Loads the document of a parameter file; a file that cannot be read or parsed (missing, a
// folder, too large, nested too deep, malformed) is reported with the reader's name and the path.
bool loadParamDocument(const char* reader, const std::string& path, TiXmlDocument& doc)
{
    std::string reason;
    if (loadXmlFile(path, doc, &reason))
        return true;
    std::printf("Error in %s, could not read %s, %s\n", reader, path.c_str(), reason.c_str());
    return false;
}

bool readCurrentLayout(const TiXmlDocument& doc, std::vector<PhotoParam>& params)
{
    params.clear();
    const TiXmlElement* root = doc.FirstChildElement("Root");
    if (!root)
        return false;
    const char* name = "POSITION";
    const TiXmlElement* camera = root->FirstChildElement(name);
    if (!camera)
    {
        name = "VIDEO";
        camera = root->FirstChildElement(name);
    }
    if (!camera)
        return false;
    for (; camera; camera = camera->NextSiblingElement(name))
    {
        PhotoParam p;
        if (!readCurrentRecord(camera, p))
        {
            params.clear();
            return false;
        }
        params.push_back(p);
    }
    return true;
}

bool readLegacyLayout(const TiXmlDocument& doc, std::vector<PhotoParam>& params)
{
    params.clear();
    const TiXmlElement* root = doc.FirstChildElement("Root");
    if (!root)
        return false;

    auto fail = [&params]() {
        params.clear();
        return false;
    };
    for (; root; root = root->NextSiblingElement("Root"))
    {
        PhotoParam shared;
        const TiXmlElement* global = root->FirstChildElement("GlobalInfo");
        if (!global)
            return fail();
        if (!readInt(global, "IMAGETYPE", shared.imageType) ||
            !readInt(global, "CROPMODE", shared.cropMode) || !readDouble(global, "HFOV", shared.hfov) ||
            !readDouble(global, "VFOV", shared.vfov))
            return fail();
        bool sharedCrop = global->FirstChildElement("CROPLEFT") != nullptr;
        if (sharedCrop && !readCrop(global, shared))
            return fail();
        if (!readLens(global, shared))
            return fail();

        const char* name = root->FirstChildElement("POSITION") ? "POSITION" : "VIDEO";
        const TiXmlElement* camera = root->FirstChildElement(name);
        if (!camera)
            return fail();
        for (; camera; camera = camera->NextSiblingElement(name))
        {
            PhotoParam p = shared;
            if (!sharedCrop && !readCrop(camera, p))
                return fail();
            if (!readAngles(camera, p))
                return fail();
            params.push_back(p);
        }
    }
    return true;
}

// Both layouts from one reading of the file.
bool loadEitherLayout(const char* reader, const std::string& path, std::vector<PhotoParam>& params)
{
    params.clear();
    TiXmlDocument doc;
    if (!loadParamDocument(reader, path, doc))
        return false;
    return readCurrentLayout(doc, params) || readLegacyLayout(doc, params);
}

void addValue(TiXmlElement* parent, const char* name, const std::string& text)
{
    TiXmlElement* e = new TiXmlElement(name);
    e->LinkEndChild(new TiXmlText(text.c_str()));
    parent->LinkEndChild(e);
}

void addInt(TiXmlElement* parent, const char* name, int64_t value)
{
    addValue(parent, name, std::to_string(value));
}

// Standard stream default format: six significant digits, %g's choice of notation.
void addDouble(TiXmlElement* parent, const char* name, double value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    addValue(parent, name, out.str());
}
} // namespace

bool readPhotoParamsXml(const std::string& path, std::vector<PhotoParam>& params)
{
    params.clear();
    TiXmlDocument doc;
    return loadParamDocument("readPhotoParamsXml", path, doc) && readCurrentLayout(doc, params);
}

bool readPhotoParamsLegacyXml(const std::string& path, std::vector<PhotoParam>& params)
{
    params.clear();
    TiXmlDocument doc;
    return loadParamDocument("readPhotoParamsLegacyXml", path, doc) && readLegacyLayout(doc, params);
}

bool loadPhotoParamsXml(const std::string& path, std::vector<PhotoParam>& params)
{
    return loadEitherLayout("loadPhotoParamsXml", path, params);
}

bool loadPhotoParams(const std::string& path, std::vector<PhotoParam>& params)
{
    std::string::size_type dot = path.rfind('.');
    if (dot == std::string::npos)
    {
        std::printf("Error in %s, file does not have extention\n", "loadPhotoParams");
        return false;
    }
    std::string extension = path.substr(dot + 1);
    if (extension == "pts")
        readPtGuiProject(path, params);
    else
        loadEitherLayout("loadPhotoParams", path, params);
    return !params.empty();
}

bool savePhotoParams(const std::string& path, const std::vector<PhotoParam>& params)
{
    TiXmlDocument doc;
    TiXmlElement* root = new TiXmlElement("Root");
    doc.LinkEndChild(root);
    for (const PhotoParam& p : params)
    {
        TiXmlElement* e = new TiXmlElement("POSITION");
        addInt(e, "IMAGETYPE", p.imageType);
        addInt(e, "CROPMODE", p.cropMode);
        addDouble(e, "HFOV", p.hfov);
        addDouble(e, "VFOV", p.vfov);
        addDouble(e, "Alpha", p.alpha);
        addDouble(e, "Beta", p.beta);
        addDouble(e, "Gamma", p.gamma);
        addDouble(e, "ShiftX", p.shiftX);
        addDouble(e, "ShiftY", p.shiftY);
        addDouble(e, "ShearX", p.shearX);
        addDouble(e, "ShearY", p.shearY);
        // Right and bottom edges, not sizes; int64 so that no sum overflows.
        addInt(e, "CROPLEFT", p.cropX);
        addInt(e, "CROPRIGHT", int64_t(p.cropX) + p.cropWidth);
        addInt(e, "CROPTOP", p.cropY);
        addInt(e, "CROPBOTTOM", int64_t(p.cropY) + p.cropHeight);
        addInt(e, "CircleX", p.circleX);
        addInt(e, "CircleY", p.circleY);
        addInt(e, "CircleR", p.circleR);
        addDouble(e, "YAW", p.yaw);
        addDouble(e, "PITCH", p.pitch);
        addDouble(e, "ROLL", p.roll);
        root->LinkEndChild(e);
    }

    // A regular file (or a new one) is replaced only once the whole document is written, so a
    // failed write (full disk, lost medium) keeps the previous parameters. The document is written
    // to a temporary file of its own in the same folder, so that two savers of one path never
    // write into each other's document. Anything else, such as a link or a device, is written in
    // place.
    std::error_code ec;
    const std::filesystem::path target(path);
    const bool viaTemporary =
        !std::filesystem::is_symlink(target, ec) &&
        (!std::filesystem::exists(target, ec) || std::filesystem::is_regular_file(target, ec));

    std::string writePath = path;
    FILE* file = nullptr;
    if (viaTemporary)
    {
        std::string pattern = path + ".saving-XXXXXX";
        const int descriptor = mkstemp(pattern.data());
        if (descriptor >= 0)
        {
            writePath = pattern;
            fchmod(descriptor, permissionsForReplacing(target));
            file = fdopen(descriptor, "w");
            if (!file)
            {
                close(descriptor);
                std::filesystem::remove(writePath, ec);
            }
        }
    }
    else
    {
        file = std::fopen(writePath.c_str(), "w");
    }
    if (!file)
    {
        std::printf("Error in %s, could not open %s for writing\n", "savePhotoParams", path.c_str());
        return false;
    }
    doc.SaveFile(file);
    bool written = !std::ferror(file);
    written = (std::fclose(file) == 0) && written;
    if (written && viaTemporary)
    {
        std::filesystem::rename(writePath, target, ec);
        written = !ec;
    }
    if (!written)
    {
        if (viaTemporary)
            std::filesystem::remove(writePath, ec);
        std::printf("Error in %s, could not write %s\n", "savePhotoParams", path.c_str());
    }
    return written;
}
