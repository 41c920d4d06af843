#pragma once

// Guesses the lens that took a photo: its type, horizontal and vertical field of view and, for
// drum and circular fisheyes, where its image circle lies. The EXIF focal length with the
// camera's crop factor from the camera list comes first; without them a known type gives its
// usual angles, and an unknown one is asked of the user. GUI thread.

#include "Image.h"

#include <QPoint>
#include <QString>

#include <exiv2/exif.hpp>

#include <functional>

namespace lumivaste
{

class LensAutoDetect
{
public:
    // Asks for the lens type; true with the type and its two angles (degrees), false when the
    // user declined.
    using ImageTypePrompt = std::function<bool(int* type, double* hfov, double* vfov)>;

    explicit LensAutoDetect(const QString& cameraListPath);

    // `pixels`: packed RGB888 rows (see packRgb888Rows). `type` is read when `typeKnown`, and
    // written in every case.
    void detect(const unsigned char* pixels, const Exiv2::ExifData& exif, int width, int height, bool typeKnown,
                int* type, double* hfov, double* vfov, LensCircleRecord* circle);

    // The focal length (mm; not positive when missing) from the EXIF data and the crop factor of
    // the camera named there; true when the camera is in the list, else the crop factor is 0.
    static bool readExifLens(const QString& cameraListPath, const Exiv2::ExifData& exif, double* focalLength,
                             double* cropFactor);

    // Set by detect for drum and circular fisheyes; 0 otherwise.
    QPoint centre() const { return QPoint(centreX, centreY); }
    double radius() const { return circleRadius; }

    // Replaces the modal image type dialog.
    void setImageTypePrompt(ImageTypePrompt prompt) { askImageType = std::move(prompt); }
    // The default prompt: the image type dialog, shown modally.
    static bool showImageTypeDialog(int* type, double* hfov, double* vfov);

private:
    QString listPath;
    int centreX = 0;
    int centreY = 0;
    double circleRadius = 0;
    ImageTypePrompt askImageType = &LensAutoDetect::showImageTypeDialog;
};

} // namespace lumivaste
