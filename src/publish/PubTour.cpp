/*
 * Publishes a stitched panorama as a Flash tour, an HTML5 tour or both, in a folder named after
 * the tour. publish() sets the output folders and then runs each chosen format on its own, so the
 * failure of one does not stop the other. The Flash part writes a scene description, scrambles it
 * on disk, fills in the page template and copies the viewer and panorama beside it. The HTML5 part
 * only translates the settings and leaves the work to CPubHtml5.
 */
#include "PubTour.h"

#include "PubHtml5.h"
#include "TourFiles.h"
#include "TourTemplates.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProgressDialog>

#include <tinyxml.h>

#include <locale>
#include <sstream>
#include <vector>

namespace lumivaste
{

// Entry k is the new position of byte k within its block: byte 0 moves to position 7. Each of 0 to
// 19 must occur exactly once, or bytes would be lost.
const std::array<int, 20> ScenePermutation = {7, 13, 2, 18, 0, 11, 5, 16, 9, 3, 19, 14, 1, 8, 12, 6, 17, 4, 10, 15};
// Combined with the bytes by position, after the permutation. Whatever reads the scene file needs
// the same key and table.
const std::array<unsigned char, 20> SceneKey = {0x5a, 0xc3, 0x17, 0x8e, 0x21, 0xf4, 0x6b, 0x90, 0x3d, 0xa8,
                                                0x42, 0xe7, 0x1c, 0x79, 0xb5, 0x06, 0xd2, 0x64, 0x9f, 0x38};

namespace
{

// Numbers of the scene file as a standard stream writes them by default (six significant
// digits, exponent from one million), whatever the process locale.
std::string number(double value)
{
    std::ostringstream out;
    // A new stream takes the global locale, which could write 0.5 with a comma.
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

void addText(TiXmlElement& parent, const char* name, const std::string& text)
{
    TiXmlElement element(name);
    element.InsertEndChild(TiXmlText(text));
    parent.InsertEndChild(element);
}

// The tour name inside a double-quoted JavaScript string of the page: the value, and so the file
// it names, stays the same.
QString javaScriptString(const QString& text)
{
    // One pass over the original characters, so the backslashes added here are not escaped again.
    // The "<" is replaced so that a name containing "</script>" cannot end the script element.
    QString escaped;
    for (const QChar c : text)
    {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '<')
            escaped += "\\x3c";
        else
            escaped += c;
    }
    return escaped;
}

} // namespace

CPubTour::CPubTour(const PublishConf& conf, QProgressDialog* progress, const QString& resourcesDir)
    : conf(conf)
    , resources(resourcesDir.isEmpty() ? applicationFolderWithSeparator() + "resources" : resourcesDir)
    , progress(progress)
{
}

void CPubTour::setProgress(int value)
{
    // The qualification is needed: inside the class the plain name finds this one-argument member.
    lumivaste::setProgress(progress, value);
}

QStringList CPubTour::publish()
{
    const QString sep = QDir::separator();
    tourDir = conf.PublishDir + sep + conf.PublishName;
    // mkdir() makes one level, so PublishDir has to exist already. A missing tour folder shows up
    // later, when the formats check their own folders.
    QDir().mkdir(tourDir);
    QStringList failed;
    if (conf.PublishFlash)
    {
        flashDir = tourDir + sep + "Flash";
        QDir().mkdir(flashDir);
        if (!publishFlash())
            failed << "Flash";
    }
    if (conf.PublishHtml5)
    {
        html5Dir = tourDir + sep + "Html5";
        QDir().mkdir(html5Dir);
        if (!publishHtml5())
            failed << "HTML5";
    }
    setProgress(100);
    // Empty when every chosen format succeeded, and also when none was chosen.
    return failed;
}

bool CPubTour::publishFlash()
{
    // The picture is loaded only to see that it can be read; the file itself is copied further
    // down.
    if (!QFileInfo::exists(conf.PanoFileName) || QImage(conf.PanoFileName).isNull())
        return false;
    if (!QFileInfo(flashDir).isDir())
        return false;
    const QString sep = QDir::separator();
    const QString& name = conf.PublishName;
    setProgress(10);
    // Collects the result of the steps below. Each of them stands to the left of "&& written", so
    // it still runs after an earlier failure.
    bool written = writeSceneXml();

    std::string page = FlashPageTemplate;
    const std::pair<std::string, std::string> replacements[] = {
        {FlashViewWidthMarker, "100%"},
        {FlashViewHeightMarker, "100%"},
        {FlashConfigXmlMarker, javaScriptString(name + ".xml").toStdString()},
    };
    // The search goes on behind the inserted value, so a marker inside a value is not replaced
    // again and the loop ends.
    for (const auto& r : replacements)
        for (size_t at = page.find(r.first); at != std::string::npos; at = page.find(r.first, at + r.second.size()))
            page.replace(at, r.first.size(), r.second);
    QFile pageFile(flashDir + sep + name + ".html");
    written = pageFile.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
              pageFile.write(page.data(), qint64(page.size())) == qint64(page.size()) && written;
    // write() may only fill a buffer; an error such as a full disk can show up first at the flush.
    written = pageFile.flush() && written;
    pageFile.close();
    setProgress(15);

    // A viewer file missing from the program's resources is not this tour's fault; one that is
    // there and cannot be copied is.
    for (const char* viewerFile : {"swfObject.js", "PanoViewer.swf"})
    {
        const QString from = resources + sep + viewerFile;
        written = (copyIfAbsent(from, flashDir + sep + viewerFile) || !QFileInfo::exists(from)) && written;
    }
    // The sound is optional: when it is unset, missing or not wanted for Flash, the tour still
    // counts as written.
    if (!conf.SoundFn.isEmpty() && QFileInfo::exists(conf.SoundFn) && conf.Sound2Flash)
        written = copyIfAbsent(conf.SoundFn, flashDir + sep + QFileInfo(conf.SoundFn).fileName()) && written;

    const QString sceneDir = flashDir + sep + "scene";
    QDir().mkdir(sceneDir);
    setProgress(50);
    // The viewer always loads a ".jpg"; the bytes are those of the panorama file.
    written = copyIfAbsent(conf.PanoFileName, sceneDir + sep + name + ".jpg") && written;
    setProgress(50);
    return written;
}

bool CPubTour::writeSceneXml()
{
    TiXmlDocument doc;
    doc.InsertEndChild(TiXmlDeclaration("1.0", "UTF-8", ""));
    TiXmlElement root("Root");
    TiXmlElement scene("Scene");
    const std::string name = conf.PublishName.toStdString();
    addText(scene, "name", name);
    // Type 1 is written as "0", all others as "1".
    addText(scene, "PanoType", conf.PanoType == 1 ? "0" : "1");
    addText(scene, "pan", number(conf.PanInit));
    addText(scene, "tilt", number(conf.TiltInit));
    addText(scene, "fov", number(conf.FovInit));
    addText(scene, "maxPan", number(conf.PanMax));
    addText(scene, "minPan", number(conf.PanMin));
    addText(scene, "maxTilt", number(conf.TiltMax));
    addText(scene, "minTilt", number(conf.TiltMin));
    addText(scene, "maxFov", number(conf.FovMax));
    addText(scene, "minFov", number(conf.FovMin));
    addText(scene, "speed", "10");
    // Relative to the Flash folder; publishFlash() copies the panorama to this place.
    addText(scene, "path", "scene/" + name + ".jpg");
    addText(scene, "TotalSize", number(conf.FileSize));
    addText(scene, "hfov", "360");
    // TinyXML inserts a copy, so the scene must be complete before it goes into the root, and the
    // root before it goes into the document.
    root.InsertEndChild(scene);
    doc.InsertEndChild(root);

    const QString path = flashDir + QDir::separator() + conf.PublishName + ".xml";
    // Scrambling works on the saved file, so it follows a successful save.
    return doc.SaveFile(QFile::encodeName(path).constData()) && scrambleSceneFile(path);
}

bool CPubTour::scrambleSceneFile(const QString& path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.readAll();
    // Closed so that the same object can be opened again for writing; the text is already in
    // memory when the file is emptied.
    file.close();
    std::vector<unsigned char> scrambled(size_t(text.size()));
    scrambleBytes(reinterpret_cast<const unsigned char*>(text.constData()), scrambled.data(), scrambled.size());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const qint64 size = qint64(scrambled.size());
    return file.write(reinterpret_cast<const char*>(scrambled.data()), size) == size && file.flush();
}

// Permutes blocks of 20 bytes, then XORs every byte with the key. The two buffers must not
// overlap, since out is written out of order while in is still being read. To undo it, apply the
// XOR first and then the inverse permutation.
void CPubTour::scrambleBytes(const unsigned char* in, unsigned char* out, size_t length)
{
    size_t i = 0;
    for (; i + 20 < length; i += 20) // a block is permuted only when at least one byte follows it
        for (size_t k = 0; k < 20; ++k)
            out[i + size_t(ScenePermutation[k])] = in[i + k];
    // The rest keeps its order. With 40 bytes only the first block is permuted and the last 20 are
    // copied straight; with 41 both blocks are permuted and one byte is copied.
    for (; i < length; ++i)
        out[i] = in[i];
    for (size_t j = 0; j < length; ++j)
        out[j] ^= SceneKey[j % 20];
}

bool CPubTour::publishHtml5()
{
    if (!QFileInfo::exists(conf.PanoFileName))
        return false;
    const QString sep = QDir::separator();
    PubHtml5Param param;
    param.panoFile = conf.PanoFileName;
    param.name = conf.PublishName;
    // The same folder that publish() has just made as html5Dir.
    param.outDir = conf.PublishDir + sep + conf.PublishName + sep + "Html5";
    // Each triple is minimum, start value, maximum, the order in which writeVTConfig() reads it.
    param.pan[0] = conf.PanMin, param.pan[1] = conf.PanInit, param.pan[2] = conf.PanMax;
    param.tilt[0] = conf.TiltMin, param.tilt[1] = conf.TiltInit, param.tilt[2] = conf.TiltMax;
    param.fov[0] = conf.FovMin, param.fov[1] = conf.FovInit, param.fov[2] = conf.FovMax;
    CPubHtml5 writer;
    return writer.publish(param, resources, progress) == 0;
}

} // namespace lumivaste
