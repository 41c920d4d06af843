/*
 * Resamples panoramas between a 2:1 sphere and a six-face cube strip by going backwards: for each
 * output pixel it computes the viewing direction, finds where that direction falls in the source
 * and interpolates there, so the output has no holes. SphereCubeConverter wraps this for files: it
 * loads and packs the image, picks the direction from the proportions, converts, writes the target
 * and only then posts an event. Both directions share the interpolation kernel and the same
 * shortened value of pi.
 */
#include "SphereCube.h"

#include "CustomEvents.h"
#include "PackedImage.h"
#include "TourFiles.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QProgressDialog>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <new>

namespace lumivaste
{

namespace
{

// The angles are written with these constants, not with M_PI: the sizes and sample positions of
// saved strips depend on them.
constexpr double kPi = 3.1415926;
// These are exact multiples and fractions of kPi, so a full turn, a quarter turn and an image
// height stay consistent with each other. Changing one alone would shift the seams between faces.
constexpr double kTwoPi = 6.2831852;
constexpr double kHalfPi = 1.5707963;
constexpr double kQuarterPi = 0.78539815;
// Face edge and sphere height of a converted file: divided and multiplied exactly so.
constexpr double kSizeRatio = 1.666666666;

// Weights for the four neighbours at fraction t between the second and the third. They add up to
// 1: t = 0 gives 0, 1, 0, 0 and t = 0.5 gives -0.0625, 0.5625, 0.5625, -0.0625. The negative outer
// weights can push a sum outside the byte range.
void catmullRomWeights(double t, double w[4])
{
    const double t2 = t * t;
    const double t3 = t2 * t;
    w[0] = (-t3 + 2 * t2 - t) / 2;
    w[1] = (3 * t3 - 5 * t2 + 2) / 2;
    w[2] = (-3 * t3 + 4 * t2 + t) / 2;
    w[3] = (t3 - t2) / 2;
}

int roundClampByte(double v)
{
    // The cast truncates towards zero, and what is still negative is then raised to 0: -3.2
    // becomes -2 and then 0, while 260 ends as 255.
    const int i = int(v + 0.5);
    return std::min(255, std::max(0, i));
}

// Separable Catmull-Rom over a 4 x 4 neighbourhood whose columns and rows are given.
void interpolate(const unsigned char* pixels, int rowBytes, const int cols[4], const int rows[4],
                 double tx, double ty, unsigned char* rgb)
{
    double wx[4], wy[4];
    catmullRomWeights(tx, wx);
    catmullRomWeights(ty, wy);
    for (int c = 0; c < 3; ++c)
    {
        double sum = 0.0;
        for (int r = 0; r < 4; ++r)
        {
            const unsigned char* row = pixels + size_t(rows[r]) * size_t(rowBytes);
            double rowSum = 0.0;
            for (int k = 0; k < 4; ++k)
                rowSum += wx[k] * row[cols[k] * 3 + c];
            // Each row's sum is rounded and clamped to a byte before the vertical pass. Keeping
            // the fraction instead would change output pixels.
            sum += wy[r] * roundClampByte(rowSum);
        }
        rgb[c] = static_cast<unsigned char>(roundClampByte(sum));
    }
}

bool cancelled(QProgressDialog* progress) { return progress && progress->wasCanceled(); }

double reduce(double v, double period) { return v - std::floor(v / period) * period; }

} // namespace

void sampleCatmullRom(const unsigned char* pixels, int width, int height, double x, double y,
                      unsigned char* rgb)
{
    const int ix = int(x); // truncation towards zero, as the taps are defined
    const int iy = int(y);
    int cols[4], rows[4];
    for (int k = 0; k < 4; ++k)
    {
        // Clamping repeats the edge pixel: in a picture 8 wide, x = 6.5 uses columns 5, 6, 7, 7
        // with the fraction 0.5.
        cols[k] = std::min(width - 1, std::max(0, ix - 1 + k));
        rows[k] = std::min(height - 1, std::max(0, iy - 1 + k));
    }
    interpolate(pixels, width * 3, cols, rows, x - cols[1], y - rows[1], rgb);
}

SphereToCube::SphereToCube(int faceEdge)
    : f(faceEdge)
    , stripW(6 * faceEdge)
{
}

void SphereToCube::faceAngles(int a, int b, double& lon, double& polar) const
{
    // In half-pixel units a face is 2f wide, so its centre lies f from each edge, and f is also
    // the distance from the cube's centre to the face. With f = 4, column 0 has a = 1, hence face
    // 0 and y = 1 - 4 = -3. The edge must not be zero, as it divides here.
    const int q = 2 * f;
    const int n = a / q;
    const double y = (a % q) - f;
    const double e = (b % q) - f;
    const double d = f;
    if (n < 4)
    {
        const double side = std::atan2(y, d);
        // The constant is three quarter turns, 3 x 1.5707963.
        lon = side + (n == 3 ? 4.7123889000000005 : n * kHalfPi);
        // cos(side) / d is one over the horizontal distance to the point, so this is the slope
        // below the horizon. Upper rows have negative e and give an angle under a quarter turn.
        polar = std::atan(std::cos(side) * e / d) + kHalfPi;
    }
    else if (n == 4)
    {
        // Measured from the face's centre, which is the zenith. Positive e is the lower edge and
        // gives longitude 0, which joins face 0; the bottom face negates e because there the upper
        // edge joins it.
        lon = std::atan2(y, e);
        polar = std::atan(std::sqrt(y * y + e * e) / d);
    }
    else
    {
        lon = std::atan2(y, -e);
        polar = kPi - std::atan(std::sqrt(y * y + e * e) / d);
    }
    // The longitude is negated here and convert() takes it from a full turn again, so columns
    // still run left to right. For a sphere 1000 high, the centre of face 1 becomes 270 degrees,
    // and the remaining 90 degrees are column 500, less the fixed 1.
    lon = reduce(-lon, kTwoPi);
    // The polar angle is within [0, pi] already; pi itself is the nadir (the centre of the bottom
    // face when the edge is odd), which a reduction modulo pi would turn into the zenith.
    polar = std::min(std::max(polar, 0.0), kPi);
}

bool SphereToCube::convert(const unsigned char* pixels, int width, int height,
                           std::vector<unsigned char>& out, QProgressDialog* progress, int progressStart,
                           int progressEnd, int face)
{
    out.clear();
    sphereH = height;
    sphereW = width;
    if (f == 0)
    {
        // With this edge a pixel in the middle of a face covers about the same angle as a sphere
        // pixel, 2 / f against pi / height. A height of 1000 gives 637. The object keeps the
        // derived edge, so a later call with another height uses it again.
        f = int(float(height) * 2.0f / 3.1415926f + 0.5f);
        stripW = 6 * f;
    }
    // One scale serves both axes, which presumes a sphere twice as wide as high.
    scale = height / kPi;
    if (f <= 0 || face < 0 || face > 6 || !pixels || width <= 0 || height <= 0)
        return false;

    const int outW = face == 0 ? stripW : f;
    // A single face is sampled at its own columns of the strip but stored from column 0: face 3
    // with edge 100 reads directions for columns 200 to 299.
    const int firstCol = face == 0 ? 0 : (face - 1) * f;
    try
    {
        // The factors are widened to size_t first, since the byte count of a large strip can
        // exceed an int.
        out.resize(size_t(outW) * size_t(f) * 3);
    }
    catch (const std::bad_alloc&)
    {
        out.clear();
        return false;
    }

    setProgress(progress, progressStart);
    if (cancelled(progress))
    {
        out.clear();
        return false;
    }
    for (int i = 0; i < f; ++i)
    {
        unsigned char* row = out.data() + size_t(i) * size_t(outW) * 3;
        for (int x = firstCol; x < firstCol + outW; ++x)
        {
            double lon, polar;
            faceAngles(2 * x + 1, 2 * i + 1, lon, polar);
            sampleCatmullRom(pixels, width, height, (kTwoPi - lon) * scale - 1, polar * scale,
                             row + size_t(x - firstCol) * 3);
        }
        if (progress)
        {
            const int percent = int(100.0 * i / f + 0.5);
            // Maps the share of finished rows into the caller's range: a quarter done between 10
            // and 30 shows 15. A modal dialog handles events inside setValue(), so a click on its
            // cancel button is seen by the test right after.
            progress->setValue(int(progressStart + 0.5 + (progressEnd - progressStart) * percent / 100));
            if (progress->wasCanceled())
            {
                out.clear();
                out.shrink_to_fit();
                return false;
            }
        }
    }
    setProgress(progress, progressEnd);
    // A cancellation that arrives with the last step still discards the finished picture.
    if (cancelled(progress))
    {
        out.clear();
        out.shrink_to_fit();
        return false;
    }
    return true;
}

CubeToSphere::CubeToSphere(int sphereHeight)
    : sphereW(2 * sphereHeight)
    , sphereH(sphereHeight)
{
}

// Relies on the strip sizes and half edge that convert() stores, so it is meaningful only after
// convert() has accepted a strip. The ray is first met with the plane of the nearest side face; if
// it passes above or below that face, the top or bottom face is used.
void CubeToSphere::sampleCube(const unsigned char* pixels, double lon, double polar, unsigned char* rgb) const
{
    const int f = stripH;
    const double d = halfEdge;
    const double t = std::tan(kHalfPi - polar);
    const double a = kTwoPi - lon;
    // Picks the side face whose centre is nearest: 100 degrees gives (100 + 45) / 90, so face 1,
    // and 350 degrees gives 4, which wraps to face 0. The second modulo keeps a negative angle in
    // range.
    const int side = ((int(std::floor((a + kQuarterPi) / kHalfPi)) % 4) + 4) % 4;
    // At 350 degrees on face 0 this stays 350 and not -10, which does no harm because only its
    // sine-based ratios with a full-turn period are used below.
    const double aSide = a - side * kHalfPi;
    const double v = d * t / std::cos(aSide); // height above the side face's centre
    // Distance from the vertical axis at which the ray meets the top or bottom plane, negative
    // below the horizon. At the horizon it is infinite, but then v is 0 and a side face is chosen,
    // which does not use it.
    const double r = d / t;

    int face;
    double col, row;
    if (v >= d)
    {
        face = 4;
        row = std::cos(a) * r + d - 0.5;
        col = std::sin(a) * r + d - 0.5;
    }
    else if (v <= -d)
    {
        face = 5;
        row = std::cos(a) * r + d;
        col = d - std::sin(a) * r;
    }
    else
    {
        face = side;
        row = d - v;
        col = (std::tan(aSide) + 1) * d;
    }
    // A value that is not finite has to go before the integer casts below, where it would be
    // undefined.
    if (!std::isfinite(col))
        col = 0;
    if (!std::isfinite(row))
        row = 0;
    // Clamped within the face before the face's offset is added, so a rounding error at an edge
    // cannot land on the next face of the strip.
    col = std::min(double(f - 1), std::max(0.0, col)) + face * f;
    row = std::min(double(f - 1), std::max(0.0, row));

    // The region the neighbourhood must stay in: the four side faces together (they join
    // seamlessly), or the top or the bottom face alone.
    const int regionFirst = face < 4 ? 0 : face * f;
    const int regionLast = face < 4 ? 4 * f - 1 : face * f + f - 1;
    const int ix = int(col);
    const int iy = int(row);
    // The full 4 x 4 neighbourhood must fit, otherwise the nearest pixel is taken. For the top
    // face with edge 100, columns 400 to 499, column 497.6 is interpolated, while 498.3 would need
    // column 500 and takes 498.
    if (ix - 1 >= regionFirst && ix + 2 <= regionLast && iy - 1 >= 0 && iy + 2 <= f - 1)
    {
        const int cols[4] = {ix - 1, ix, ix + 1, ix + 2};
        const int rows[4] = {iy - 1, iy, iy + 1, iy + 2};
        interpolate(pixels, stripW * 3, cols, rows, col - ix, row - iy, rgb);
        return;
    }
    const int nx = std::min(regionLast, std::max(regionFirst, int(col + 0.5)));
    const int ny = std::min(f - 1, std::max(0, int(row + 0.5)));
    const unsigned char* p = pixels + (size_t(ny) * size_t(stripW) + size_t(nx)) * 3;
    rgb[0] = p[0];
    rgb[1] = p[1];
    rgb[2] = p[2];
}

int CubeToSphere::convert(const unsigned char* pixels, int width, int height, std::vector<unsigned char>& out,
                          QProgressDialog* progress, int progressStart, int progressEnd)
{
    out.clear();
    if (!pixels || height <= 0 || width != 6 * height || sphereH <= 0)
        return -1;
    stripW = width;
    stripH = height;
    topOffset = 4 * height;
    bottomOffset = 5 * height;
    halfEdge = height * 0.5;
    step = kPi / sphereH;

    try
    {
        out.resize(size_t(sphereW) * size_t(sphereH) * 3);
    }
    catch (const std::bad_alloc&)
    {
        out.clear();
        return -1;
    }

    setProgress(progress, progressStart);
    for (int i = 0; i < sphereH; ++i)
    {
        // The offset keeps the angle above zero in the first row, so the tangent in sampleCube()
        // stays finite.
        const double polar = (i + 0.75) * step;
        unsigned char* row = out.data() + size_t(i) * size_t(sphereW) * 3;
        for (int j = 0; j < sphereW; ++j)
            sampleCube(pixels, (2.0 * sphereH - 0.75 - j) * step, polar, row + size_t(j) * 3);
        if (progress)
            progress->setValue(int(progressStart + 0.5 + int(100.0 * i / sphereH + 0.5) * (progressEnd - progressStart) / 100.0));
    }
    setProgress(progress, 100);
    return 1;
}

SphereCubeConverter::SphereCubeConverter(const QString& sourcePath, const QString& targetPath, QObject* receiver,
                                         QProgressDialog* progress, int /*flag*/)
    : progress(progress)
    , receiver(receiver)
    , source(sourcePath)
    , target(targetPath)
{
}

void SphereCubeConverter::post(QEvent* event)
{
    // postEvent() takes ownership of the event, so it must come from new and must not be touched
    // afterwards. Without a receiver it is deleted here.
    if (receiver)
        QCoreApplication::postEvent(receiver, event);
    else
        delete event;
}

// Writes the picture under the target's name only once it is written whole: a failed write
// (no format for the suffix, a full disk) leaves no file behind and an existing one as it was.
bool SphereCubeConverter::write(const QImage& picture) const
{
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The format is passed explicitly, taken from the target's suffix, because the picture is
    // saved to a device.
    if (!picture.save(&file, QFileInfo(target).suffix().toLatin1().constData()))
    {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool SphereCubeConverter::run()
{
    if (source.isEmpty() || !QFileInfo::exists(source))
        return false;
    const QImage picture(source);
    if (picture.isNull())
        return false;
    const int w = picture.width();
    const int h = picture.height();
    const std::vector<unsigned char> pixels = packRgb888(picture);
    std::vector<unsigned char> out;

    if (w == 2 * h)
    {
        // A height of 1005 gives 603, raised to 604. In the other direction 600 gives 999 after
        // truncation, since the ratio is slightly below 5/3, and the step to an even number makes
        // it 1000.
        int f = int(h / kSizeRatio);
        if (f % 2)
            ++f;
        SphereToCube converter(f);
        if (!converter.convert(pixels.data(), w, h, out, progress, 0, 100, 0) ||
            !write(unpackRgb888(out, 6 * f, f)))
            return false;
        // Posted only after the write has succeeded, so the receiver can open the path at once.
        // Type 2 is the cube strip and type 1 the sphere, as in PublishConf.
        auto* event = new S2CEvent;
        event->path = target;
        event->mode = 0;
        event->panoType = 2;
        post(event);
        return true;
    }
    else if (w == 6 * h || h == 6 * w)
    {
        int sphereH = int(h * kSizeRatio);
        if (sphereH % 2)
            ++sphereH;
        CubeToSphere converter(sphereH);
        if (converter.convert(pixels.data(), w, h, out, progress, 0, 100) != 1 ||
            !write(unpackRgb888(out, 2 * sphereH, sphereH)))
            return false;
        auto* event = new C2SEvent;
        event->path = target;
        event->panoType = 1;
        event->mode = 0;
        post(event);
        return true;
    }
    return false;
}

} // namespace lumivaste
