#pragma once

// QImage rows are padded to 4 bytes; the converters want packed 24-bit rows. These helpers hand
// pictures over and back with explicit row lengths.

#include <QImage>

#include <vector>

namespace lumivaste
{

// The picture as packed 24-bit RGB rows (converted to RGB888 first).
std::vector<unsigned char> packRgb888(const QImage& image);

// A deep copy of packed 24-bit RGB rows as a QImage; null when the buffer is too short.
QImage unpackRgb888(const std::vector<unsigned char>& pixels, int width, int height);

} // namespace lumivaste
