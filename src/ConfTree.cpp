/*
 * Holds the folders, save settings and publishing settings in memory and exchanges them with an
 * XML file whose Root element has a child per group. Reading creates the file if needed, remembers
 * its path, then fills the groups one after another, so a gap in one does not stop the next. The
 * reader and writer of SavePanoConf, like those of OpenConf, share element names and must change
 * together. The destructor saves to the remembered path, so a tree on which read was never called
 * saves nothing there.
 */
#include "ConfTree.h"

#include "ConfXml.h"
#include "XmlFile.h"

#include <tinyxml.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace lumivaste
{

namespace
{

QString documentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString inDocuments(const QString& name)
{
    return QDir::toNativeSeparators(documentsFolder() + "/" + name);
}

struct FileFormat
{
    const char* description;
    const char* patterns;
};

const FileFormat jpeg{"JPEG Image Format (*.jpeg;*.jpg)", "*.jpeg;*.jpg"};
const FileFormat png{"Portable Network Graphics (*.png)", "*.png"};
const FileFormat targa{"Targa Files (*.tga)", "*.tga"};
const FileFormat tiff{"Tiff Image Format (*.tiff;*.tif)", "*.tiff;*.tif"};
const FileFormat bitmap{"Windows Bitmap (*.bmp)", "*.bmp"};
const FileFormat raw{"Camera Raw(*.NEF;*.CRW;*.CR2;*.dng)", "*.NEF;*.CRW;*.CR2;*.dng"};
const FileFormat allSaved{"All Image Format", "*.jpeg;*.jpg;*.png;*.tiff;*.tif;*.bmp"};

// Targa alone gives "Targa Files (*.tga)|*.tga". A "|" inside a description or pattern would shift
// the pairs after it.
QString filterText(std::initializer_list<FileFormat> formats)
{
    QStringList parts;
    for (const FileFormat& format : formats)
        parts << format.description << format.patterns;
    return parts.join('|');
}

} // namespace

// The folder names match those the ConfTree constructor creates, so a change here needs the same
// change there. readOpenConf may replace the folders; the format lists and filters are not stored
// in the file.
OpenConf::OpenConf()
    : ImgsDir(inDocuments("samples"))
    , PanosDir(inDocuments("output"))
    , openFormats{jpeg.description, png.description, targa.description, tiff.description, bitmap.description}
    , saveFormats{jpeg.description, png.description, tiff.description, bitmap.description, allSaved.description}
    , openFilter(filterText({jpeg, png, targa, tiff, bitmap, raw}))
    , saveFilter(filterText({jpeg, png, tiff, bitmap, allSaved}))
{
}

ConfTree::ConfTree()
{
    // One level: the Documents folder itself must exist.
    for (const char* name : {"samples", "output"})
        if (QDir(documentsFolder()).exists() && !QDir(inDocuments(name)).exists())
            QDir().mkdir(inDocuments(name));
}

ConfTree::~ConfTree()
{
    // A failed save can only be logged, since a destructor has no result to return.
    if (!path.isEmpty() && !write(path))
        qWarning().noquote() << "Cannot write the configuration file" << path;
}

bool ConfTree::read(const QString& filePath)
{
    readProblems.clear();
    // A missing file is first written from the values in memory, so the load below has something
    // to read. A failed write is noted but does not end the read.
    if (!QFileInfo::exists(filePath) && !write(filePath))
        readProblems << "cannot create " + filePath;
    // Set before loading, so the destructor rewrites the file even when the load or the Root check
    // returns early.
    path = filePath;

    TiXmlDocument doc;
    std::string reason;
    if (!loadXmlFile(QFile::encodeName(filePath).toStdString(), doc, &reason))
    {
        readProblems << QString("cannot read %1: %2").arg(filePath, QString::fromStdString(reason));
        return false;
    }
    const TiXmlElement* root = doc.FirstChildElement("Root");
    if (!root)
    {
        readProblems << filePath + " has no element Root";
        return false;
    }
    // The groups are read independently: an incomplete one adds its own line to readProblems, and
    // a single line there makes the result false.
    if (!readSavePanoConf(root))
        readProblems << filePath + ": SavePanoConf is missing or incomplete";
    if (!readOpenConf(root))
        readProblems << filePath + ": OpenConf is missing or incomplete";
    if (!publishConf.read(root))
        readProblems << filePath + ": PublishConf is missing or incomplete";
    return readProblems.isEmpty();
}

bool ConfTree::write(const QString& filePath)
{
    TiXmlDocument doc;
    TiXmlElement root("Root");
    writeSavePanoConf(&root);
    writeOpenConf(&root);
    publishConf.write(&root);
    // TinyXML inserts a copy of the element, so the groups must already be in root; anything added
    // to root afterwards would not reach the file.
    doc.InsertEndChild(root);
    return doc.SaveFile(QFile::encodeName(filePath).constData());
}

bool ConfTree::readSavePanoConf(const TiXmlElement* root)
{
    const TiXmlElement* element = root->FirstChildElement("SavePanoConf");
    if (!element)
        return false;
    bool complete = confxml::readText(element, "PanoFn", savePanoConf.PanoFn);
    // The read stands left of && so that it runs even after an earlier value failed: with Type
    // missing, SaveWidth is still read while complete stays false.
    complete = confxml::readInt(element, "Type", savePanoConf.Type) && complete;
    complete = confxml::readInt(element, "SaveWidth", savePanoConf.SaveWidth) && complete;
    complete = confxml::readInt(element, "SaveHeight", savePanoConf.SaveHeight) && complete;
    complete = confxml::readInt(element, "ImgExt", savePanoConf.ImgExt) && complete;
    complete = confxml::readInt(element, "Bit", savePanoConf.Bit) && complete;
    return confxml::readInt(element, "JPGCompression", savePanoConf.JPGCompression) && complete;
}

bool ConfTree::readOpenConf(const TiXmlElement* root)
{
    const TiXmlElement* element = root->FirstChildElement("OpenConf");
    if (!element)
        return false;
    bool complete = confxml::readText(element, "ImgsDir", openConf.ImgsDir);
    complete = confxml::readText(element, "PanosDir", openConf.PanosDir) && complete;
    complete = confxml::readInt(element, "LastOpenFilterIndex", openConf.LastOpenFilterIndex) && complete;
    complete = confxml::readInt(element, "ImgsFilterIndex", openConf.ImgsFilterIndex) && complete;
    return confxml::readInt(element, "PanosFilterIndex", openConf.PanosFilterIndex) && complete;
}

void ConfTree::writeSavePanoConf(TiXmlElement* root) const
{
    TiXmlElement element("SavePanoConf");
    confxml::addText(element, "PanoFn", savePanoConf.PanoFn);
    confxml::addInt(element, "Type", savePanoConf.Type);
    confxml::addInt(element, "SaveWidth", savePanoConf.SaveWidth);
    confxml::addInt(element, "SaveHeight", savePanoConf.SaveHeight);
    confxml::addInt(element, "ImgExt", savePanoConf.ImgExt);
    confxml::addInt(element, "Bit", savePanoConf.Bit);
    confxml::addInt(element, "JPGCompression", savePanoConf.JPGCompression);
    // Inserted last, because root takes a copy of the element as it is at this moment.
    root->InsertEndChild(element);
}

void ConfTree::writeOpenConf(TiXmlElement* root) const
{
    // Only folders and filter indexes are stored; OpenConf's constructor builds the format lists
    // and filter texts anew.
    TiXmlElement element("OpenConf");
    confxml::addText(element, "ImgsDir", openConf.ImgsDir);
    confxml::addText(element, "PanosDir", openConf.PanosDir);
    confxml::addInt(element, "LastOpenFilterIndex", openConf.LastOpenFilterIndex);
    confxml::addInt(element, "ImgsFilterIndex", openConf.ImgsFilterIndex);
    confxml::addInt(element, "PanosFilterIndex", openConf.PanosFilterIndex);
    root->InsertEndChild(element);
}

} // namespace lumivaste
