#pragma once

#include "AudioVideoFrame.h"
#include "AudioVideoGlobal.h"

#include <memory>
#include <string>
#include <vector>

namespace avp
{

// Reads one media file (or any input FFmpeg opens) and delivers its audio and video frames in
// decoding order, stamped with time and frame index; seeks exactly to a time or a video frame.
// Copies of a reader share one open input.
class AudioVideoReader3
{
public:
    AudioVideoReader3();

    // sampleType and pixelType are the requested output formats (-1 keeps the decoder's). An
    // empty formatName lets FFmpeg detect the format. The option "threads" also sets the number
    // of video decoder threads (0: as many as the machine has).
    bool open(const std::string& url, bool openAudio, int sampleType, bool openVideo, int pixelType,
              const std::string& formatName = std::string(),
              const std::vector<Option>& options = std::vector<Option>());
    // The next audio or video frame as a view over the reader's memory, valid until the next
    // read, seek or close. At the end of the input the audio decoder is drained, then the video
    // decoder; then false.
    bool read(AudioVideoFrame& frame);
    // The next frame decoded into the caller's frames (created with the reader's output formats):
    // audio into audioFrame, video into videoFrame; mediaType says which (0 audio, 1 video).
    bool read(AudioVideoFrame& audioFrame, AudioVideoFrame& videoFrame, int& mediaType);
    // The next sound frame decoded into the caller's frame, the video packets before it passed
    // over undecoded (their frames are lost to later reads until a seek): for the sound a
    // container places after the last picture a caller wants (MPEG-TS carries it in bursts).
    // False also at the first video packet stamped at or past pictureBound (microseconds): where
    // the sound track has ended, the input is not read through to its end.
    bool readAudio(AudioVideoFrame& audioFrame, long long int pictureBound);
    // Seeks so that the next frame of that media type (0 audio, 1 video) read is the one at
    // timeStamp (microseconds). For video the seek is exact: it fails rather than stand after
    // the target.
    bool seek(long long int timeStamp, int mediaType);
    // Seeks so that the next video frame read is the frame of that index; the sound read next
    // starts at that index's time (its place), also where the video lost the frames there.
    bool seekByIndex(int frameIndex);
    void close();

    int getVideoWidth() const;
    int getVideoHeight() const;
    // The rate of the grid the video's stamps lie on (its standard rate for scattered stamps, its
    // own for even ones), whatever its container states; for stamps that fit no grid the standard
    // rate nearest their average.
    double getVideoFps() const;
    // The frames' places: for video on a frame grid the index after the last frame held (a frame
    // the camera lost keeps its place in the count), else the frames the input holds (0 unknown).
    int getVideoNumFrames() const;
    // The frame count the input's duration and the frame rate suggest (rounded), for inputs that
    // do not count their frames (Matroska); 0 when either is unknown.
    int getVideoNumFramesEstimate() const;
    // Where the video's frame indexes count from (microseconds): frame k lies k frame periods
    // after it (for unevenly stamped video, its stamp near that place on the grid fitted to the
    // stamps, whose period can differ from the rate's by the camera clock's few ppm). False when
    // the stamps fit no grid (they scatter too far around their places to tell them), or, for an
    // input whose stamps cannot be read through (not a file), when they look uneven.
    // For stamps that fit no grid but are known, origin is the first frame's stamp: such video is
    // placed on a rig's time line by its stamps, from there (getVideoFrameAt).
    bool getVideoFrameGrid(long long int& origin) const;
    // For video whose stamps fit no grid but are known (numbered in the order they come): the
    // stamps of its first and its last frame (microseconds). False on a grid, or when the stamps
    // are not known (an input that cannot be read through).
    bool getVideoStampRange(long long int& first, long long int& last) const;
    // The index of the frame shown at a time on the file's clock (microseconds): the last frame
    // stamped at or before it, the first frame for a time before it; -1 when the frames' stamps
    // are not known.
    int getVideoFrameAt(long long int timeStamp) const;
    // Such video (getVideoStampRange) is placed on a rig's time line by its stamps: place p, a
    // frame of the rig's rate rigFps, lies p periods after its first frame and shows the frame
    // stamped last at or before that time, so frames that come faster than the rig's rate are
    // passed over and slower ones held. The index of the frame shown at a place; for other video
    // the place itself (its frame indexes are its places).
    int getVideoFrameAtPlace(long long int place, double rigFps) const;
    // The places such video covers, up to the first its last frame shows at; for other video its
    // frame count (getVideoNumFrames).
    int getVideoPlaceCount(double rigFps) const;
    // Video packets the decoder refused since the open: the frames they held are missing from
    // what read() gives, as a gap in the frame indexes after them.
    int getVideoDecodeFailures() const;
    int getVideoPixelType() const;
    int getAudioSampleType() const;
    int getAudioNumChannels() const;
    int getAudioChannelLayout() const;
    int getAudioSampleRate() const;
    int getAudioNumFrames() const;
    int getAudioNumSamples() const;

    struct Impl;

private:
    std::shared_ptr<Impl> ptrImpl;
};

// The frame record of the older reader: one plane in the reader's own buffer.
struct PlainAudioVideoFrame
{
    unsigned char* data = nullptr;
    int step = 0;
    int mediaType = -1;
    int pixelType = -1;
    int width = 0;
    int height = 0;
    int sampleType = -1;
    int numChannels = 0;
    int channelLayout = 0;
    int numSamples = 0;
    long long int timeStamp = -1;
    int frameIndex = -1;
};

// The older reader: video only as BGR24 or BGR0, audio in the decoder's own sample format
// (planar channels one after another, step bytes apart, in one buffer).
class AudioVideoReader
{
public:
    AudioVideoReader();
    ~AudioVideoReader();

    bool open(const std::string& path, bool openAudio, bool openVideo, int pixelType,
              const std::string& formatName = std::string(),
              const std::vector<Option>& options = std::vector<Option>());
    bool read(PlainAudioVideoFrame& frame);
    bool seek(long long int timeStamp, int mediaType);
    int getAudioSampleRate() const;

    struct Impl;

private:
    std::shared_ptr<Impl> ptrImpl;
};

} // namespace avp
