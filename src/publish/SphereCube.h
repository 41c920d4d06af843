#pragma once

// Conversion between an equirectangular panorama (a sphere, width twice the height) and a cube
// strip (six square faces side by side). The converters work on packed 24-bit RGB buffers: rows
// of width x 3 bytes following each other with no gap, top row first.
//
// Strip faces from left to right: 0 looks at longitude 0 (the sphere's left and right edge),
// 1 at 90 degrees, 2 at 180 degrees (the middle), 3 at 270 degrees, 4 up, 5 down. The top face's
// lower edge and the bottom face's upper edge join face 0, their right edges join face 1.

#include <QString>

#include <vector>

class QEvent;
class QImage;
class QObject;
class QProgressDialog;

namespace lumivaste
{

// Separable Catmull-Rom interpolation of a packed sphere at column x, row y; the taps are clamped
// into the picture (no wrap at the 0/360 column). Writes three bytes to `rgb`.
void sampleCatmullRom(const unsigned char* pixels, int width, int height, double x, double y,
                      unsigned char* rgb);

class SphereToCube
{
public:
    // Face edge 0 lets convert() derive it from the sphere's height.
    explicit SphereToCube(int faceEdge = 0);

    // face 0 makes the whole strip (6 f x f), face k in 1..6 only strip face k - 1 (f x f).
    // False when the buffer cannot be allocated or the dialog is cancelled; `out` is then empty.
    bool convert(const unsigned char* pixels, int width, int height, std::vector<unsigned char>& out,
                 QProgressDialog* progress, int progressStart, int progressEnd, int face = 0);

    int faceEdge() const { return f; }
    int stripWidth() const { return stripW; }

    // Direction of a strip position given in half-pixel units (twice the pixel coordinate plus
    // 1): longitude and polar angle, in [0, 2 pi) and [0, pi].
    void faceAngles(int a, int b, double& lon, double& polar) const;

private:
    int f = 0;
    int stripW = 0;
    int sphereH = 0;
    int sphereW = 0;
    double scale = 0.0; // pixels per radian: height / pi
};

class CubeToSphere
{
public:
    // The sphere is 2 H x H.
    explicit CubeToSphere(int sphereHeight);

    // 1 on success; -1 when the width is not six times the height (a vertical strip is not
    // converted) or the buffer cannot be allocated. Not cancellable.
    int convert(const unsigned char* pixels, int width, int height, std::vector<unsigned char>& out,
                QProgressDialog* progress, int progressStart, int progressEnd);

    int sphereWidth() const { return sphereW; }
    int sphereHeight() const { return sphereH; }

    // The strip's colour seen at longitude `lon` and polar angle `polar` (radians).
    void sampleCube(const unsigned char* pixels, double lon, double polar, unsigned char* rgb) const;

private:
    int sphereW = 0;
    int sphereH = 0;
    int stripW = 0;
    int stripH = 0;
    int topOffset = 0;    // 4 f
    int bottomOffset = 0; // 5 f
    double halfEdge = 0.0;
    double step = 0.0; // pi / H
};

// Converts a saved panorama file into the other form and writes the result to the target file:
// a 2:1 sphere becomes a strip whose face edge is about 0.6 of its height, a strip (6:1 or 1:6)
// becomes a sphere about 1.67 times the strip's height high. Sizes are kept even so that every
// 24-bit row stays a multiple of 4 bytes. Posts S2CEvent or C2SEvent to the receiver after a
// written conversion; posts nothing, and leaves no file under the target's name, on failure
// (also of the write), cancellation or another proportion.
class SphereCubeConverter
{
public:
    SphereCubeConverter(const QString& sourcePath, const QString& targetPath, QObject* receiver,
                        QProgressDialog* progress, int flag = 1);

    // True when the converted panorama was written.
    bool run();

private:
    void post(QEvent* event);
    bool write(const QImage& picture) const;

    QProgressDialog* progress;
    QObject* receiver;
    QString source;
    QString target;
};

} // namespace lumivaste
