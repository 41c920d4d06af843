#pragma once

// Judges written media files independently of the project's readers: ffprobe's view of the
// streams and packets, and the flash and click events of barcode videos (TestVideo.h), decoded
// with FFmpeg's libraries.

#include <map>
#include <string>
#include <vector>

namespace testsupport
{

// One stream as ffprobe shows it: every field it printed, by ffprobe's key ("codec_type",
// "codec_name", "r_frame_rate", "sample_rate", "duration", ...).
struct ProbedStream
{
    std::map<std::string, std::string> fields;
    std::string get(const std::string& key) const;
    double number(const std::string& key) const; // NaN when missing or not a number
};

struct ProbedPacket
{
    int streamIndex = -1;
    std::string codecType; // "video" or "audio"
    long long pts = 0, dts = 0;
    bool hasPts = false, hasDts = false;
    double ptsTime = 0, dtsTime = 0; // seconds
    bool key = false;
};

// Empty when ffprobe fails (unreadable file).
std::vector<ProbedStream> probeStreams(const std::string& path);
// Every packet in file order.
std::vector<ProbedPacket> probePackets(const std::string& path);
// Number of frames of the first video stream as counted by ffprobe decoding the file; -1 when
// ffprobe fails.
int countFramesWithFFprobe(const std::string& path);
// What ffprobe reports as errors while decoding every frame of the file's streams: empty for a
// file that plays cleanly.
std::string decodeErrorsWithFFprobe(const std::string& path);
// The first stream of that type ("video", "audio"); null when there is none.
const ProbedStream* findStream(const std::vector<ProbedStream>& streams, const std::string& codecType);
// Where the first stream of that type ends on the file's time line (seconds): its start time
// plus its duration; NaN when there is none.
double streamEnd(const std::vector<ProbedStream>& streams, const std::string& codecType);

// Presentation times (seconds, on the file's time line) of the first frame of each run of flash
// frames: frames whose part above the barcode band is near white.
std::vector<double> flashTimes(const std::string& path);
// Times (seconds, on the file's time line) where the first audio channel rises above a third of
// full scale after at least 0.2 s below it: the onsets of clicks.
std::vector<double> clickTimes(const std::string& path);
// For each flash, the distance (seconds) to the nearest click; empty when either list is empty.
std::vector<double> flashToClickDistances(const std::vector<double>& flashes,
                                          const std::vector<double>& clicks);

} // namespace testsupport
