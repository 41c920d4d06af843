#pragma once

// What the Quick Sync and NVENC writers do alike: the frame check, the planned presentation
// times, the parameter sets as extradata, NV12 input planes and packet output.

#include "HardwareVideoStreamWriter.h"

#include <cstring>
#include <functional>

extern "C" {
#include <libavutil/rational.h>
#include <libswscale/swscale.h>
}

namespace avp
{

struct PlannedWriteState
{
    bool externalTimeStamps;
    const long long int* firstTimeStamp;
    double microsecondsPerFrame;
};

// Reports a frame that is not a video frame of the writer's size and pixel type.
bool checkHardwareFrame(const char* operation, const AudioVideoFrame& frame, int width, int height,
                        int pixelType);

// Encodes the frame once per presentation time the planner gives it, through encode(pts);
// frameCount counts the encode calls. A repeated external stamp above 0 is skipped with a warning.
bool writePlannedFrame(const char* operation, const AudioVideoFrame& frame, const PlannedWriteState& state,
                       FrameTimePlanner& planner, int& frameCount, const std::function<int(long long int)>& encode);

// The stream's extradata: first followed by second, with FFmpeg's padding.
bool attachExtradata(AVStream* stream, const unsigned char* first, int firstLength, const unsigned char* second,
                     int secondLength);

// Fills NV12 planes of the given pitch: converted when a conversion is given, else copied from
// the frame's NV12 planes (one block when the row steps equal the pitch).
void fillNV12(const AudioVideoFrame& frame, SwsContext* conversion, unsigned char* y, unsigned char* uv, int pitch,
              int width, int height);
SwsContext* nv12Conversion(int pixelType, int width, int height);

// Writes one encoded packet, its times rescaled from timeBase to the stream's. 0 or 1 (failed).
int writeEncodedPacket(AVFormatContext* outputContext, AVStream* stream, const unsigned char* data, int size,
                       bool key, long long int pts, long long int dts, AVRational timeBase);

} // namespace avp
