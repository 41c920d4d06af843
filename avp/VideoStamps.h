#pragma once

#include "AudioVideoGlobal.h"
#include "FrameGrid.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

struct AVFormatContext;

namespace avp
{

// The stamps of the frames a file's video stream holds, for its frame grid and its frame count.
struct VideoStamps
{
    int streamIndex = -1;         // the stream FFmpeg finds best (av_find_best_stream)
    AVRational timeBase = {0, 1}; // of the stamps
    // Each frame's presentation stamp (its decoding stamp where the container keeps no other, as
    // AVI), in file order; empty packets (AVI's place holders of skipped frames) and a last packet
    // the end of the file cut off are no frames.
    std::vector<int64_t> stamps;
    int keyFrames = 0; // frames marked as key frames (a seek can start decoding at them)
    // The stamps are decoding stamps, ascending (AVI keeps no others): the decoder hands out the
    // frames in presentation order, and the n-th it presents takes the n-th stamp (with B-frames
    // a key frame's decoding stamp is its presentation's, every other frame's is not).
    bool decodingOrder = false;
    // For decoding stamps, each frame's byte position in the file: FFmpeg's AVI demuxer can stamp
    // the packets after a seek a tick off those it gives when reading from the start.
    std::vector<int64_t> positions;
    // Frames the stamps leave out: an index of decoding stamps (MP4, MOV) gives those of reordered
    // frames as the presentation stamps of the frames so many places before them, and guesses
    // before the first presentation for the first few, which are left out. As many frames are
    // presented after the last stamp, except in a file whose last packets gave theirs (0 then), or
    // whose edit list ends before its last frames (those after the edit, kept in the index to be
    // discarded, give the last stamps of the frames shown).
    int framesAfterLastStamp = 0;
    // The container's header counts more frames than the file holds (an AVI cut short: a camera
    // that lost power leaves no index, and its header still counts what it meant to write).
    bool cutShort = false;
    // The frames an AVI's header counts, its place holders of skipped frames left out (0 for
    // other containers, or when the stamps do not tell).
    int framesListed = 0;
    // The grid the stamps lie on (findFrameGrid, from the rate the container states), fitted once
    // for the stamps kept; null when they fit none.
    std::shared_ptr<const FrameGrid> grid;
};

// The stamps of an MP4's or MOV's video stream from its index, at little cost: those of the
// frames whose data lies inside the input (a damaged or cut file can list millions beyond its
// end), with their grid. In a file whose frames all lie inside it, the last frames presented,
// whose stamps an index of decoding stamps leaves out (B-frames), take theirs from the last
// packets of the file, read through a second input opened with the options. False for other
// containers, or an index of less than two frames.
bool indexedVideoStamps(AVFormatContext* formatContext, int streamIndex, VideoStamps& stamps,
                        const std::vector<Option>& options = std::vector<Option>());

// The stamps of a file's video stream, read once per run of the program while the file stays the
// same (path, size and modification time; also inode and status change time): the first call reads the file's packets without
// decoding them, later ones, from any thread, find them kept. Calls for a file being read wait
// for that read. Null for what is not a regular file, a file FFmpeg cannot read or without video,
// and when progress (the fraction read so far, 0 to 1) returns false; nothing is kept then.
// formatName and options: as the input is opened to be read. opened: the input, already opened
// so, of a reader that asks (an MP4's or MOV's index then gives the stamps).
std::shared_ptr<const VideoStamps> videoStampsOf(const std::string& url, const std::string& formatName = std::string(),
                                                 const std::vector<Option>& options = std::vector<Option>(),
                                                 const std::function<bool(double)>& progress = nullptr,
                                                 AVFormatContext* opened = nullptr);

// For the window, before it opens a video: reads and keeps the stamps of the file's video stream
// if not kept yet, telling progress the fraction read so far (0..1), which returns false to
// cancel. False when cancelled or the file cannot be read.
bool readVideoStamps(const std::string& url, const std::function<bool(double)>& progress);
// True when the stamps of the file, as it is now, are kept.
bool videoStampsKnown(const std::string& url);

} // namespace avp
