#pragma once

// Test fixture videos written with FFmpeg's libraries directly (independent of the project's
// writers): barcode videos whose every frame carries its own index, with a click sound track,
// and videos of caller-supplied frames and sound.

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

namespace testsupport
{

struct TestVideoSpec
{
    int width = 160;
    int height = 96;
    int fpsNum = 25; // frame rate fpsNum / fpsDen, e.g. 30000 / 1001
    int fpsDen = 1;
    int frameCount = 50;
    int gop = 12; // a keyframe exactly every gop frames
    int bFrames = 0;
    double startOffset = 0.0; // seconds: presentation time of the first frame and sample
    // "aac", "mp3", "pcm_s16le", or empty for a file without sound.
    std::string audioCodec = "aac";
    int sampleRate = 44100;
    int audioChannels = 2;
    // Mono sound at sampleRate, put on every channel; empty: the click track of clickTrack().
    std::vector<float> audio;
    int camera = 0; // picks the barcode video's background colour
    // Video time stamps in units of 1 / timeScale seconds (0: one unit per frame). With a jitter,
    // frame i is stamped at (i + u) frame periods, u drawn uniformly from [-jitter, jitter] with
    // the seed, as phones and action cameras stamp their frames.
    int timeScale = 0;
    double jitter = 0.0;
    unsigned jitterSeed = 1;
    // With a timeScale, the stamps of the frames written (the n-th frame written at stamps[n]);
    // frames beyond them, and every frame when empty, are stamped as above.
    std::vector<long long> stamps;
};

// Frame index i of a barcode video: 16 blocks in a band across the middle, block b white when
// bit b of i is set (b = 0 at the left); elsewhere the camera's background colour, or white on
// flash frames.
cv::Mat renderBarcodeFrame(const TestVideoSpec& spec, int index);
// The background colour of a camera's barcode video.
cv::Scalar cameraBackground(int camera);
// True for the first frame at or after each whole second (1 s, 2 s, ...) of the video.
bool isFlashFrame(const TestVideoSpec& spec, int index);
// Mono sound of the video's length with a short click at each whole second.
std::vector<float> clickTrack(const TestVideoSpec& spec);

// Reads the index back from a decoded frame; -1 when a block is neither dark nor bright.
// bytesPerPixel 3 (BGR24), 4 (BGR0) or 1 (the luma plane of YUV420P or NV12).
int readBarcode(const unsigned char* data, int step, int width, int height, int bytesPerPixel);
int readBarcode(const cv::Mat& image);

// Writes spec.frameCount barcode frames. The container follows the extension (mp4, mov, mkv).
bool writeBarcodeVideo(const std::string& path, const TestVideoSpec& spec, std::string* error = nullptr);

// Writes a video of the caller's frames (CV_8UC3, spec's size) and of spec's sound (or clicks).
class TestVideoWriter
{
public:
    TestVideoWriter();
    ~TestVideoWriter();
    TestVideoWriter(const TestVideoWriter&) = delete;
    TestVideoWriter& operator=(const TestVideoWriter&) = delete;

    bool open(const std::string& path, const TestVideoSpec& spec, std::string* error = nullptr);
    bool writeFrame(const cv::Mat& bgr);
    // Writes the rest of the sound, flushes the encoders and closes the file.
    bool close();
    const std::string& lastError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// A barcode video at <directory>/<name>, written unless a previous run (or a test running in
// parallel) already made it; the file appears atomically. The name should carry every parameter
// that differs between fixtures, and its extension picks the container. Empty on failure.
std::string barcodeVideoFixture(const std::string& directory, const std::string& name,
                                const TestVideoSpec& spec, std::string* error = nullptr);

// The barcode video of spec with every frame's time stamp moved by up to 12 ms either way, as
// phones stamp their frames: FFmpeg's own filter, re-encoded with x264 at a 1/90000 time base, the
// sound copied. The moves are the same for every file. A video that starts at 0 (startOffset)
// keeps its first frame there: a stamp before 0 would make the muxer hide that frame. lostFrame
// >= 0 drops that frame first, as a camera that lost it (the later frames keep their stamps, and
// frame k of the file shows barcode k + 1 from there on). Made once, like barcodeVideoFixture;
// empty on failure.
std::string phoneStampedVideoFixture(const std::string& directory, const std::string& name,
                                     const TestVideoSpec& spec, std::string* error = nullptr, int lostFrame = -1);
// The same with every frame of lostFrames (ascending) dropped: file frame k shows the barcode of
// the k-th frame kept.
std::string phoneStampedVideoFixture(const std::string& directory, const std::string& name,
                                     const TestVideoSpec& spec, std::string* error,
                                     const std::vector<int>& lostFrames);

// A copy of the video at `source` in the container of `extension` (".avi", ".ts", ...), the
// packets as they are: FFmpeg's "-c copy", as users convert a camera's file. Made once beside
// it, like barcodeVideoFixture; empty on failure.
std::string remuxedVideoFixture(const std::string& source, const std::string& extension,
                                std::string* error = nullptr);

} // namespace testsupport
