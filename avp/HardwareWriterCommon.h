#pragma once

// Pieces of the Quick Sync and NVENC writers: the frame check, the parameter sets as extradata,
// NV12 input planes and packet output.

#include "HardwareVideoStreamWriter.h"

#include <cstring>

extern "C" {
#include <libavutil/rational.h>
#include <libswscale/swscale.h>
}

namespace avp
{

// The stream's extradata: first followed by second, with FFmpeg's padding.
bool attachExtradata(AVStream* stream, const unsigned char* first, int firstLength,
                     const unsigned char* second, int secondLength);

// Fills NV12 planes of the given pitch: converted when a conversion is given, else copied from
// the frame's NV12 planes (one block when the row steps equal the pitch).
void fillNV12(const AudioVideoFrame& frame, SwsContext* conversion, unsigned char* y, unsigned char* uv,
              int pitch, int width, int height);

// Writes one encoded packet, its times rescaled from timeBase to the stream's. 0 or 1 (failed).
int writeEncodedPacket(AVFormatContext* outputContext, AVStream* stream, const unsigned char* data, int size,
                       bool key, long long int pts, long long int dts, AVRational timeBase);

} // namespace avp
