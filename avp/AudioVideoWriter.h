#pragma once

#include "AudioVideoFrame.h"
#include "AudioVideoGlobal.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace avp
{

// Writes one output, a media file or a live stream address (rtsp://, rtmp://), with at most one
// audio and one video stream. Copies of a writer share one output.
class AudioVideoWriter3
{
public:
    AudioVideoWriter3();

    // format: FFmpeg's output format name; empty picks it from the url ("rtsp" for rtsp://,
    // "flv" for rtmp://, else by the file name's extension). An rtsp output is opened only when
    // its server answers. With externalTimeStamps the frames' time stamps place them on the
    // output's time line, whose origin is the first frame written.
    // audioEncoder "aac" or "mp3"; videoEncoder "h264" (x264), "h264_1" (the same encoder set up
    // apart from the stream), "h264_qsv", "mpeg2_qsv", "nvenc_h264", "nvenc_hevc" (hardware), any
    // other name the output format's default codec. The options reach the video encoder only.
    bool open(const std::string& url, const std::string& format, bool externalTimeStamps, bool openAudio,
              const std::string& audioEncoder, int audioSampleType, int audioChannelLayout,
              int audioSampleRate, int audioBitRate, bool openVideo, const std::string& videoEncoder,
              int pixelType, int width, int height, double frameRate, int videoBitRate,
              const std::vector<Option>& options = std::vector<Option>());
    // Routes the frame to the stream of its kind. With external time stamps, frames before the
    // origin are skipped (true).
    bool write(const AudioVideoFrame& frame);
    // Drains the encoders (not for rtsp outputs), writes the trailer and closes the output. Safe
    // at any time, also twice.
    void close();
    // Writes the trailer and closes the output without draining the encoders, as a cancelled
    // render ends: the output keeps the packets written so far, and the frames the encoders still
    // hold (x264's look-ahead: tens of frames) are dropped instead of encoded. Safe at any time.
    void closeWithoutDrain();
    // Closes as close() does, but drains the video encoder for at most `limit` once the video
    // stream holds a picture (x264 at 3840x1920 holds seconds of encoding in its look-ahead): the
    // output keeps what was written and the frames the encoder still holds then are dropped.
    // False when it dropped frames so (the output's sound may then run past its picture).
    bool closeDrainingAtMost(std::chrono::milliseconds limit);
    // For an output that no frame has reached since open: closes it and removes its file, which
    // would hold no picture and no sound and play nowhere. Only the regular file that open
    // created (or emptied: open replaces an existing file) is removed; a device, a pipe, a link, a
    // stream address or a file put in its place since stays. True when the file was removed; an
    // output that got a frame is left open (close it as usual). notRemoved (when given) names the
    // file that should have gone but could not be removed (its folder not writable), else empty.
    bool removeIfEmpty(std::string* notRemoved = nullptr);
    // Makes a blocking network open, write or close fail at once; callable from any thread. A
    // network output also fails on its own after 10 s without progress. The next open clears it.
    void interrupt();
    // The time a blocking call of a network output is given without progress before it gives up
    // (as armed for the last such call; 0 before any), and whether the last open or write, or a
    // close since, gave up for that reason.
    std::chrono::milliseconds networkGiveUpTime() const;
    bool gaveUpOnStall() const;

    struct Impl;

private:
    std::shared_ptr<Impl> ptrImpl;
};

// Asks the rtsp server behind the url for its OPTIONS; true when it answers as an RTSP server.
// Gives up after 3 s.
bool probeRtspServer(const std::string& url);

// Whether the video writers take the rate: a whole one or a 1001-based one (n x 1000 / 1001).
bool isWritableFrameRate(double frameRate);

// The whole or 1001-based rate (n or n x 1000 / 1001) nearest to an average rate read from
// unevenly stamped footage (29.99, 30.02 ...), when it lies within 0.5 % of it; otherwise the rate
// as it is, which the writers refuse.
double nearestStandardFrameRate(double frameRate);

} // namespace avp
