/*
 * Looks up a camera's crop factor in an XML lens list. cameraListPath picks the list, load parses
 * it into the document held by the object, and findCropFactor walks its camera entries. A failed
 * load may leave a document behind, so findCropFactor checks the root element again for itself.
 */
#include "CameraLenDB.h"

#include "XmlFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <tinyxml.h>

#include <locale>
#include <sstream>

namespace lumivaste
{

namespace
{

// Only the blank counts as space: a tab around a name is part of it.
std::string stripBlanks(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string attribute(const TiXmlElement* element, const char* name)
{
    const char* value = element ? element->Attribute(name) : nullptr;
    return value ? std::string(value) : std::string();
}

// The whole text as a number in the classic locale; surrounding blanks allowed.
bool parseNumber(const char* text, double* value)
{
    if (!text)
        return false;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double number = 0;
    if (!(in >> number))
        return false;
    in >> std::ws;
    // Rejects trailing text: "1.5 " passes, while "1.5x" and "1,5" leave characters behind. The
    // test is for the end, not for failure, because skipping blanks at the end of the stream can
    // set the fail bit.
    if (!in.eof())
        return false;
    *value = number;
    return true;
}

} // namespace

CameraLenDB::CameraLenDB() = default;
CameraLenDB::~CameraLenDB() = default;

void CameraLenDB::createDocument()
{
    document = std::make_unique<TiXmlDocument>();
}

void CameraLenDB::destroyDocument()
{
    document.reset();
}

bool CameraLenDB::load(const QString& path)
{
    if (!document)
        createDocument();
    bool loaded = false;
    if (path.startsWith(':'))
    {
        QFile file(path);
        // A leading colon marks a Qt resource, which only Qt's own file classes can open. The size
        // is checked before anything is read into memory.
        if (file.open(QIODevice::ReadOnly) && file.size() <= static_cast<qint64>(kMaxXmlBytes))
            loaded = parseXmlText(file.readAll().toStdString(), *document);
    }
    else
    {
        loaded = loadXmlFile(QFile::encodeName(path).toStdString(), *document);
    }
    const TiXmlElement* root = loaded ? document->RootElement() : nullptr;
    return root && root->ValueStr() == "lensdatabase";
}

bool CameraLenDB::findCropFactor(const std::string& make, const std::string& model, double* cropFactor) const
{
    // A missing attribute reads as an empty string, so empty arguments would match incomplete
    // entries.
    if (make.empty() || model.empty() || !document)
        return false;
    const TiXmlElement* root = document->RootElement();
    if (!root || root->ValueStr() != "lensdatabase")
        return false;
    const TiXmlElement* cameras = root->FirstChildElement("cameras");
    if (!cameras)
        return false;
    for (const TiXmlElement* camera = cameras->FirstChildElement("camera"); camera;
         camera = camera->NextSiblingElement("camera"))
    {
        const TiXmlElement* exif = camera->FirstChildElement("exif");
        // Blanks are stripped from the list's names but not from the arguments, and the comparison
        // is case-sensitive.
        if (!exif || stripBlanks(attribute(exif, "make")) != make || stripBlanks(attribute(exif, "model")) != model)
            continue;
        double value = 0;
        // The first matching camera decides: if its factor is missing or unreadable, the search
        // ends without trying later entries, and *cropFactor stays untouched.
        if (!parseNumber(camera->Attribute("cropfactor"), &value))
            return false;
        if (cropFactor)
            *cropFactor = value;
        return true;
    }
    return false;
}

QString cameraListPath()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString userList = QDir(documents).filePath("lens.xml");
    // A list in the user's documents folder replaces the built-in one entirely; the two are not
    // merged.
    return QFileInfo::exists(userList) ? userList : QStringLiteral(":/Resources/lens.xml");
}

} // namespace lumivaste
