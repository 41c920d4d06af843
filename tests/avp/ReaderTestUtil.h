#pragma once

// What the reader tests ask of the frames they read.

#include "AudioVideoReader.h"
#include "TestVideo.h"

#include <fstream>
#include <string>
#include <vector>

namespace readertest
{

// The number a barcode frame shows (BGR24, BGR0, or the luma plane of the planar formats).
inline int barcodeOf(const avp::AudioVideoFrame& frame)
{
    const int bytes = frame.pixelType == avp::PixelTypeBGR24  ? 3
                      : frame.pixelType == avp::PixelTypeBGR0 ? 4
                                                              : 1;
    return testsupport::readBarcode(frame.data[0], frame.steps[0], frame.width, frame.height, bytes);
}

// The rows of a BGR24 frame's picture, without the padding of its steps.
inline std::vector<unsigned char> picturePixels(const avp::AudioVideoFrame& frame)
{
    std::vector<unsigned char> pixels;
    const size_t rowBytes = static_cast<size_t>(frame.width) * 3;
    for (int y = 0; y < frame.height; y++)
    {
        const unsigned char* row = frame.data[0] + static_cast<size_t>(y) * frame.steps[0];
        pixels.insert(pixels.end(), row, row + rowBytes);
    }
    return pixels;
}

// Reads until the next video frame; false at the end.
inline bool nextVideo(avp::AudioVideoReader3& reader, avp::AudioVideoFrame& frame)
{
    while (reader.read(frame))
    {
        if (frame.mediaType == 1)
            return true;
    }
    return false;
}

// Bytes this process has read from files so far.
inline long long bytesReadByProcess()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
    {
        if (key == "rchar:")
            return value;
    }
    return -1;
}

} // namespace readertest
