/*
 * Works out a photo's lens type, fields of view and lens circle by giving the circle detector the
 * best starting angles available. Focal length and crop factor from the EXIF data and the camera
 * list come first; without both, the angles come from the known type, from the askImageType
 * callback or from a fixed fallback. The detector then has the last word on the angles and the
 * circle.
 */
#include "LensAutoDetect.h"

#include "CameraLenDB.h"
#include "ImageTypeDlg.h"
#include "LenCalc.h"
#include "PhotoLensCircleDetector.h"

#include <exception>
#include <string>

namespace lumivaste
{

namespace
{

constexpr int kThreshold = 24;

struct DefaultAngles
{
    double hfov, vfov;
};

// The usual angles of each lens type, when nothing else tells them.
DefaultAngles defaultAngles(int type)
{
    switch (type)
    {
    case 1:
        return {88.0, 135.0};
    case 2:
        return {110.0, 180.0};
    case 3:
        return {180.0, 180.0};
    // Type 0 and any value outside 1 to 3 end here.
    default:
        return {50.0, 70.0};
    }
}

std::string exifText(const Exiv2::ExifData& exif, const char* key)
{
    try
    {
        const auto found = exif.findKey(Exiv2::ExifKey(key));
        return found == exif.end() ? std::string() : found->toString();
    }
    catch (const std::exception&)
    {
        return std::string();
    }
}

double exifNumber(const Exiv2::ExifData& exif, const char* key)
{
    try
    {
        // A tag without a value, a missing tag and an exception all give 0, which detect() treats
        // as unknown.
        const auto found = exif.findKey(Exiv2::ExifKey(key));
        return found == exif.end() || found->count() == 0 ? 0.0 : found->toFloat();
    }
    catch (const std::exception&)
    {
        return 0.0;
    }
}

} // namespace

LensAutoDetect::LensAutoDetect(const QString& cameraListPath) : listPath(cameraListPath) {}

bool LensAutoDetect::showImageTypeDialog(int* type, double* hfov, double* vfov)
{
    ImageTypeDlg dialog(nullptr);
    // On cancel the outputs are left untouched and false is returned.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    dialog.getImageType(type, hfov, vfov);
    return true;
}

// The focal length is written even when the camera is not found. The result tells only whether a
// crop factor was; detect() ignores it and tests both numbers instead.
bool LensAutoDetect::readExifLens(const QString& cameraListPath, const Exiv2::ExifData& exif, double* focalLength,
                                  double* cropFactor)
{
    const std::string make = exifText(exif, "Exif.Image.Make");
    const std::string model = exifText(exif, "Exif.Image.Model");
    *focalLength = exifNumber(exif, "Exif.Photo.FocalLength");
    *cropFactor = 0;
    CameraLenDB db;
    db.createDocument();
    db.load(cameraListPath);
    const bool found = db.findCropFactor(make, model, cropFactor);
    db.destroyDocument();
    return found;
}

void LensAutoDetect::detect(const unsigned char* pixels, const Exiv2::ExifData& exif, int width, int height,
                            bool typeKnown, int* type, double* hfov, double* vfov, LensCircleRecord* circle)
{
    LensCircleDetector detector(width, height);
    double focal = 0, crop = 0;
    if (!exif.empty())
        readExifLens(listPath, exif, &focal, &crop);

    if (focal > 0 && crop > 0)
    {
        double h = 0, v = 0;
        LenCalc(focal, crop).calcFov(width, height, &h, &v);
        // A type of -1 tells the detector that none is known, and its own finding is then taken
        // over. The other branch has settled on a type before it calls the detector.
        detector.detect(pixels, kThreshold, h, v, typeKnown ? *type : -1);
        if (!typeKnown)
            *type = detector.imageType();
    }
    else
    {
        double h = 0, v = 0;
        if (typeKnown)
        {
            const DefaultAngles angles = defaultAngles(*type);
            h = angles.hfov;
            v = angles.vfov;
        }
        else if (!askImageType || !askImageType(type, &h, &v))
        {
            *type = 0;
            h = 50.0;
            v = 80.0;
        }
        // The angle is taken across the shorter side; the other follows the proportions.
        if ((*type == 0 || *type == 1) && width > 0 && height > 0)
        {
            // A full-frame fisheye of 88 degrees on a 4000 x 3000 picture gets v = 88 and h = 4000
            // * 88 / 3000, about 117.3; in portrait the two swap. The second default angle is thus
            // replaced for types 0 and 1, and the size test above keeps the division from meeting
            // a zero.
            if (width < height)
            {
                v = static_cast<double>(height) * h / width;
            }
            else
            {
                v = h;
                h = static_cast<double>(width) * v / height;
            }
        }
        detector.detect(pixels, kThreshold, h, v, *type);
    }
    *hfov = detector.hfov();
    *vfov = detector.vfov();
    *circle = detector.circle();

    // Only drum and circular fisheyes have their centre and radius copied to the members and
    // written over those in the record.
    if (*type == 2 || *type == 3)
    {
        centreX = detector.centre().x();
        centreY = detector.centre().y();
        circleRadius = detector.radius();
        circle->centreX = centreX;
        circle->centreY = centreY;
        circle->radius = circleRadius;
    }
}

} // namespace lumivaste
