#pragma once

// The camera list: crop factors of camera models by their EXIF make and model, read from an XML
// file ("lensdatabase" / "cameras" / "camera cropfactor=..." / "exif make=... model=...").

#include <QString>

#include <memory>
#include <string>

class TiXmlDocument;

namespace lumivaste
{

class CameraLenDB
{
public:
    CameraLenDB();
    ~CameraLenDB();
    CameraLenDB(const CameraLenDB&) = delete;
    CameraLenDB& operator=(const CameraLenDB&) = delete;

    void createDocument();
    void destroyDocument();
    // False when the file cannot be read or parsed or has no "lensdatabase" root. Paths starting
    // with ":" are read from the program's resources.
    bool load(const QString& path);
    // The crop factor of the first camera whose make and model, stripped of surrounding blanks,
    // equal the given ones byte for byte. False, leaving `cropFactor` untouched, when none does
    // or its "cropfactor" is missing or not a number.
    bool findCropFactor(const std::string& make, const std::string& model, double* cropFactor) const;

private:
    std::unique_ptr<TiXmlDocument> document;
};

// The camera list lens detection reads: <Documents>/lens.xml when the user has one, else the
// starter list in the program's resources.
QString cameraListPath();

} // namespace lumivaste
