/*
 * Copies pictures row by row between QImage and packed buffers, because the two differ in row
 * length.
 */
#include "PackedImage.h"

#include <cstring>

namespace lumivaste
{

std::vector<unsigned char> packRgb888(const QImage& image)
{
    const QImage rgb = image.format() == QImage::Format_RGB888 ? image : image.convertToFormat(QImage::Format_RGB888);
    // A picture 5 pixels wide has 15 bytes per packed row, but 16 per QImage row.
    const size_t rowBytes = size_t(rgb.width()) * 3;
    std::vector<unsigned char> packed(rowBytes * size_t(rgb.height()));
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(packed.data() + rowBytes * size_t(y), rgb.constScanLine(y), rowBytes);
    return packed;
}

QImage unpackRgb888(const std::vector<unsigned char>& pixels, int width, int height)
{
    const size_t rowBytes = size_t(width) * 3;
    // A negative size makes rowBytes meaningless, so the signs are tested before it is used.
    if (width <= 0 || height <= 0 || pixels.size() < rowBytes * size_t(height))
        return QImage();
    QImage image(width, height, QImage::Format_RGB888);
    // Qt returns a null image when it cannot allocate the pixels.
    if (image.isNull())
        return image;
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), pixels.data() + rowBytes * size_t(y), rowBytes);
    return image;
}

} // namespace lumivaste
