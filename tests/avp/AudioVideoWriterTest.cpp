/*
 * Drives avp::AudioVideoWriter3 through real files and checks the outcome from outside. Table rows
 * go through open and are judged by its return value and the messages captured meanwhile. The
 * other tests follow the order open, write, close, and then look at the finished file with ffprobe
 * helpers or read it back with AudioVideoReader3. Barcode pictures tie the two ends together: the
 * frame number is drawn into the picture, so a decoded frame tells which written one it was. Time
 * stamps are in microseconds, so 40000 is one frame at 25 fps.
 */
#include "AudioVideoReader.h"
#include "AudioVideoWriter.h"
#include "MediaCheck.h"
#include "MessageCapture.h"
#include "TestVideo.h"
#include "WriterTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <sys/sysmacros.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

using avp::AudioVideoFrame;
using avp::AudioVideoWriter3;
using testsupport::TestVideoSpec;

namespace
{

// Adds nothing to its base; it names the plain tests' suite and is the common parent of the two
// parameterised fixtures below.
class Writer : public writertest::QuietFFmpeg
{};

// One row of the open table: the arguments that vary, then the expected result. Arguments that are
// the same in all rows are written out in the test body instead.
struct OpenCase
{
    const char* name;
    std::string url; // "PORT" stands for a closed port on 127.0.0.1, "DIR" for the test folder
    const char* format;
    bool openAudio;
    // Rows without audio put 0 here; only the row about the audio rate combines 0 with audio
    // switched on.
    int sampleRate;
    bool openVideo;
    int width, height, pixelType;
    const char* videoEncoder;
    double frameRate;
    bool opens;
    const char* message;       // expected among the messages ("" none)
    const char* absentMessage; // expected not among them ("" none)
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// OpenCase. Without it a failing row would be shown as raw bytes rather than by its name.
void PrintTo(const OpenCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string resolved(std::string url, int port, const std::string& dir)
{
    const size_t p = url.find("PORT");
    if (p != std::string::npos)
        url.replace(p, 4, std::to_string(port));
    const size_t d = url.find("DIR");
    if (d != std::string::npos)
        url.replace(d, 3, dir);
    return url;
}

const int Yuv = avp::PixelTypeYUV420P;
// Serves both ways: as the text a probed url has to produce and as the text that must be missing
// where no probe is expected.
const char* const Probed = "cannot connect to url";

const OpenCase OpenCases[] = {
    {"upper-case RTSP address is probed", "RTSP://127.0.0.1:PORT/live", "", true, 48000, true, 64, 48, Yuv,
     "h264", 25, false,
     "Error in avp::AudioVideoWriter3::Impl::open, cannot connect to url RTSP://127.0.0.1:", ""},
    {"format Rtsp is probed whatever the url", "DIR/rtsp-format.mp4", "Rtsp", false, 0, true, 64, 48, Yuv,
     "h264", 25, false, Probed, ""},
    {"rtmp address is not probed", "rtmp://127.0.0.1:PORT/live/x", "", false, 0, true, 64, 48, Yuv, "h264",
     25, false, "Error in avp::AudioVideoWriter3::Impl::open, could not open 'rtmp://127.0.0.1:", Probed},
    {"file is not probed", "DIR/plain.mp4", "", true, 48000, true, 64, 48, Yuv, "h264", 25, true, "", Probed},
    {"odd width", "DIR/odd.mp4", "", false, 0, true, 1921, 960, Yuv, "h264", 25, false,
     "video width and height should be positive even numbers, but now 1921 960", ""},
    {"negative height", "DIR/negative.mp4", "", false, 0, true, 1920, -2, Yuv, "h264", 25, false,
     "video width and height should be positive even numbers, but now 1920 -2", ""},
    {"zero width", "DIR/zero.mp4", "", false, 0, true, 0, 960, Yuv, "h264", 25, false,
     "video width and height should be positive even numbers, but now 0 960", ""},
    {"pixel type 2", "DIR/pixel.mp4", "", false, 0, true, 64, 48, 2, "h264", 25, false,
     "invalid pixel type 2", ""},
    {"audio rate 0", "DIR/rate.mp4", "", true, 0, true, 64, 48, Yuv, "h264", 25, false,
     "audio sample rate and audio bit rate should be larger than zero", ""},
    {"neither audio nor video", "DIR/none.mp4", "", false, 0, false, 64, 48, Yuv, "h264", 25, false,
     "at least one of audio and video should be opened", ""},
    {"frame rate 12.5", "DIR/fps.mp4", "", false, 0, true, 64, 48, Yuv, "h264", 12.5, false,
     "Error in avp::AudioVideoWriter3::Impl::open, could not open video stream", ""},
    {"no Quick Sync in this build", "DIR/qsv.mp4", "", false, 0, true, 64, 48, Yuv, "h264_qsv", 25, false,
     "could not open video stream", ""},
    {"H264_QSV is a built-in name", "DIR/qsv-upper.mp4", "", false, 0, true, 64, 48, Yuv, "H264_QSV", 25,
     true, "", ""},
    {"h264_1", "DIR/h264_1.mp4", "", true, 44100, true, 64, 48, Yuv, "h264_1", 29.97, true, "", ""},
};

} // namespace

// WithParamInterface supplies only the parameter. TestWithParam would bring in a second
// testing::Test base beside the one Writer already inherits.
class WriterOpenCases : public Writer, public testing::WithParamInterface<OpenCase>
{};

TEST_P(WriterOpenCases, ValidatesProbesAndOpens)
{
    // The reference stays valid for the whole test, as GoogleTest owns the parameter.
    const OpenCase& c = GetParam();
    const std::string url = resolved(c.url, writertest::closedPort(), writertest::testDir("writer"));
    AudioVideoWriter3 writer;
    // Has to exist before open is called, since the messages under test are produced during that
    // call.
    MessageCapture messages;
    EXPECT_EQ(writer.open(url, c.format, false, c.openAudio, "aac", AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO,
                          c.sampleRate, 128000, c.openVideo, c.videoEncoder, c.pixelType, c.width, c.height,
                          c.frameRate, 1000000),
              c.opens)
        << messages.messages();
    // An empty text switches the check off, so such a row is judged by the return value alone.
    if (c.message[0])
    {
        EXPECT_TRUE(messages.contains(c.message)) << messages.messages();
    }
    if (c.absentMessage[0])
    {
        EXPECT_FALSE(messages.contains(c.absentMessage)) << messages.messages();
    }
    // Also reached in the rows where open returned false, so close has to cope with a writer that
    // did not open.
    writer.close();
}

// Makes one test per row; a new row in the table needs no other change here.
INSTANTIATE_TEST_SUITE_P(AudioVideoWriter3, WriterOpenCases, testing::ValuesIn(OpenCases));

// The choice of stream writer cannot be read from the public interface, so the test provokes an
// error and takes the class name from the message.
TEST_F(Writer, EncoderNameChoosesTheVideoStreamWriter)
{
    const struct
    {
        const char* encoder;
        const char* writer;
    } cases[] = {{"h264_1", "avp::BuiltinCodecVideoStreamWriter2::writeFrame"},
                 {"H264_QSV", "avp::BuiltinCodecVideoStreamWriter::writeFrame"},
                 {"h264", "avp::BuiltinCodecVideoStreamWriter::writeFrame"}};
    for (const auto& c : cases)
    {
        AudioVideoWriter3 writer;
        // Audio is off, so its encoder, sample format, layout, rate and bit rate are mere fillers.
        // The three rounds use the same path, each replacing the file of the round before.
        ASSERT_TRUE(writer.open(writertest::testDir("writer") + "/choice.mp4", "", false, false, "", -1, 0, 0,
                                0, true, c.encoder, avp::PixelTypeBGR24, 64, 48, 25, 1000000));
        // Created after open, so that only messages from the writes below are searched.
        MessageCapture messages;
        // cv::Mat takes rows before columns: this picture is 62 wide and 48 high, while the stream
        // was opened for 64 by 48.
        EXPECT_FALSE(writer.write(
            writertest::videoFrame(cv::Mat(48, 62, CV_8UC3, cv::Scalar::all(9)), avp::PixelTypeBGR24, 0)));
        // The "::writeFrame" ending matters in the expected text: BuiltinCodecVideoStreamWriter is
        // a prefix of BuiltinCodecVideoStreamWriter2, and without the ending the first would also
        // match the second.
        EXPECT_TRUE(messages.contains(std::string("Error in ") + c.writer + ", video frame unmatched"))
            << c.encoder << ": " << messages.messages();
        // A refused frame must leave the writer usable: the right size is accepted next, with the
        // same stamp.
        EXPECT_TRUE(writer.write(
            writertest::videoFrame(cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(9)), avp::PixelTypeBGR24, 0)));
    }
}

TEST_F(Writer, WriteRulesAndTheOriginOfExternalStamps)
{
    const std::string path = writertest::testDir("writer") + "/origin.mp4";
    const cv::Mat picture(48, 64, CV_8UC3, cv::Scalar(10, 200, 30));
    AudioVideoWriter3 writer;
    MessageCapture messages;
    // Writing before open is refused silently: false is returned and no message is left, unlike
    // the refusals further down.
    EXPECT_FALSE(writer.write(writertest::videoFrame(picture, avp::PixelTypeBGR24, 0)));
    EXPECT_EQ(messages.messages(), "");
    writer.close(); // never opened: nothing happens

    // The third argument, true here, makes the writer go by the stamps the frames carry.
    ASSERT_TRUE(writer.open(path, "", true, true, "aac", AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 48000,
                            128000, true, "h264", avp::PixelTypeBGR24, 64, 48, 25, 1000000));
    EXPECT_FALSE(writer.write(AudioVideoFrame()));
    EXPECT_TRUE(
        messages.contains("Error in avp::AudioVideoWriter3::Impl::write, frame data NULL, cannot write"));
    // A valid picture relabelled with a media type that is neither audio nor video, so the type
    // alone is the reason for the refusal.
    AudioVideoFrame other = writertest::videoFrame(picture, avp::PixelTypeBGR24, 0);
    other.mediaType = 2;
    EXPECT_FALSE(writer.write(other));
    EXPECT_TRUE(messages.contains("frame neither audio nor video, cannot write"));

    // Cleared so that the text found next must come from the first accepted frame. The refused
    // frame stamped 0 must not have become the origin: the message has to name 1000000.
    messages.clear();
    EXPECT_TRUE(
        writer.write(writertest::audioFrame(AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 48000, 1024, 1000000)));
    EXPECT_TRUE(messages.contains(
        "Info in avp::AudioVideoWriter3::Impl::write, use extern time stamp, first pts audio "
        "1000000"));
    // This stamp lies 1 ms before the origin that the audio frame set. The frame is skipped, yet
    // write returns true, so a caller cannot take true as proof that the frame is in the file.
    EXPECT_TRUE(writer.write(writertest::videoFrame(picture, avp::PixelTypeBGR24, 999000)));
    EXPECT_TRUE(
        messages.contains("current frame time stamp 999000 smaller than first time stamp 1000000, skip "
                          "writing this frame"));
    // 40000 after the origin, which is one frame period at 25 fps; this is the only picture that
    // ends up in the file.
    EXPECT_TRUE(writer.write(writertest::videoFrame(picture, avp::PixelTypeBGR24, 1040000)));
    writer.close();
    // Taken after the first close, when the file is complete; any byte added by the second close
    // would change it.
    const auto size = std::filesystem::file_size(path);
    writer.close(); // a second close writes nothing
    EXPECT_EQ(std::filesystem::file_size(path), size);
    // Two pictures were passed with a result of true, but the one before the origin must not be
    // counted.
    EXPECT_EQ(testsupport::countFramesWithFFprobe(path), 1);
    // After close the writer behaves as before open and takes no more frames.
    EXPECT_FALSE(writer.write(writertest::videoFrame(picture, avp::PixelTypeBGR24, 1080000)));
}

// A cancelled render closes its output without draining the encoders, or draining them for a
// bounded time. x264 holds tens of frames in its look-ahead (preset medium): a close encodes and
// writes them all, closeWithoutDrain drops them, closeDrainingAtMost drains for its limit once a
// picture came out of the drain (a limit of 0: the first), so that the file always holds a
// picture, also where the encoder had given none yet; a limit it does not reach drains all. What
// the encoder gave stays, the first frames in order (but the B-frames it still held among the last
// frames it gave: three at most), in a file that decodes without an error.
TEST_F(Writer, ClosesDrainingAllNoneOrForATimeKeepWhatWasWritten)
{
    TestVideoSpec spec;
    spec.width = 64;
    spec.height = 48;
    enum Close
    {
        Drained,
        Undrained,
        DrainedForNoTime,
        DrainedForAMinute
    };
    const struct
    {
        const char* name;
        Close close;
        // 60 pictures are enough for some to come out of the encoder before the close; 5 are few
        // enough that all are still held inside it.
        int written;
    } cases[] = {{"close", Drained, 60},
                 {"closeWithoutDrain", Undrained, 60},
                 {"closeDrainingAtMost 0 ms", DrainedForNoTime, 60},
                 {"closeDrainingAtMost 0 ms before any picture came out", DrainedForNoTime, 5},
                 {"closeDrainingAtMost 60 s", DrainedForAMinute, 60}};
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = writertest::testDir("writer") + "/closed-" + std::to_string(n++) + ".mp4";
        AudioVideoWriter3 writer;
        // The preset is named explicitly because the test depends on the encoder holding frames
        // back; a faster preset could leave too little to drop.
        ASSERT_TRUE(writer.open(path, "", false, true, "aac", AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 48000, 128000,
                                true, "h264", avp::PixelTypeBGR24, spec.width, spec.height, 25, 500000,
                                {{"preset", "medium"}}));
        for (int i = 0; i < c.written; i++)
        {
            // The barcode carries i, which later shows exactly which pictures survived the close.
            ASSERT_TRUE(writer.write(writertest::videoFrame(testsupport::renderBarcodeFrame(spec, i),
                                                            avp::PixelTypeBGR24, i * 40000LL)));
            // 1920 samples at 48000 Hz last 40 ms, the same as one picture, so both streams
            // advance in step.
            ASSERT_TRUE(writer.write(
                writertest::audioFrame(AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 48000, 1920, i * 40000LL)));
        }
        if (c.close == Drained)
            writer.close();
        else if (c.close == Undrained)
            writer.closeWithoutDrain();
        else
            writer.closeDrainingAtMost(std::chrono::milliseconds(c.close == DrainedForNoTime ? 0 : 60000));
        // A shortened file must still be well formed: no decoder complaint is accepted, whichever
        // way it was closed.
        EXPECT_EQ(testsupport::decodeErrorsWithFFprobe(path), "");

        avp::AudioVideoReader3 reader;
        // Opened without audio, so each successful read below gives a picture.
        ASSERT_TRUE(reader.open(path, false, -1, true, avp::PixelTypeBGR24));
        AudioVideoFrame frame;
        std::vector<int> barcodes;
        while (reader.read(frame))
            barcodes.push_back(testsupport::readBarcode(frame.data[0], frame.steps[0], frame.width, frame.height, 3));
        const int frames = static_cast<int>(barcodes.size());
        // The one-minute limit counts as a full drain, because 60 pictures of this size are
        // expected to be encoded long before it runs out.
        const bool all = c.close == Drained || c.close == DrainedForAMinute;
        if (all)
        {
            ASSERT_EQ(frames, c.written);
        }
        else
        {
            ASSERT_GE(frames, 1);
            // With 60 written, at most 50 may come back, which proves that at least 10 were
            // dropped. With 5 written there is no such margin, and the bound is just the number
            // written.
            EXPECT_LE(frames, c.written > 10 ? c.written - 10 : c.written);
        }
        // How far a barcode may run ahead of its position; 0 after a full drain, which together
        // with the lower bound forces barcode k at position k.
        const int missing = all ? 0 : 3;
        for (int k = 0; k < frames; k++)
        {
            // Barcodes must rise strictly and never fall behind their position, which rules out
            // repeats and reordering. For example, 0 1 2 3 6 passes in a shortened file: at
            // position 4, 6 is at least 4 and at most 4 + 3. After a full drain it would fail.
            EXPECT_GE(barcodes[k], std::max(k, k > 0 ? barcodes[k - 1] + 1 : 0)) << "frame " << k;
            EXPECT_LE(barcodes[k], k + missing) << "frame " << k;
        }
    }
}

// A render stopped before its first frame reached the writer leaves no file under the chosen name:
// the header and trailer alone play nowhere. Only the regular file open created, or emptied (open
// replaces a file the user agreed to replace), is removed: not an output a frame reached, not a
// device node, not a link, and not a file put in the output's place after open.
TEST_F(Writer, AnOutputNoFrameReachedIsRemoved)
{
    namespace fs = std::filesystem;
    const std::string dir = writertest::testDir("writer") + "/empty";
    fs::create_directories(dir);
    // Opens with audio and video alike in all the cases, so that they differ only in the url and
    // in what happens around the call.
    auto openAt = [](AudioVideoWriter3& writer, const std::string& url) {
        return writer.open(url, "", true, true, "aac", AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 48000, 128000, true,
                           "h264", avp::PixelTypeBGR24, 64, 48, 25, 500000, {{"preset", "ultrafast"}});
    };
    auto writeText = [](const std::string& path, const std::string& text) {
        // The stream is a temporary, so the text is flushed and the file closed when this
        // statement ends.
        std::ofstream(path, std::ios::binary) << text;
    };
    const struct
    {
        const char* name;
        // Prepares the ground for the case and returns what is handed to open, which need not be
        // the plain path: one case adds "file:" in front.
        std::function<std::string(const std::string& path)> before; // the url to open
        bool frame;                                                 // a frame is written
        // Left empty where nothing happens after open; the loop tests it before calling.
        std::function<void(const std::string& path)> afterOpen;
        // The expected result of removeIfEmpty, and at the same time the opposite of whether the
        // path must still exist.
        bool removed;
    } cases[] = {
        {"new file", [](const std::string& p) { return p; }, false, {}, true},
        {"file: url", [](const std::string& p) { return "file:" + p; }, false, {}, true},
        {"replaced file",
         [&](const std::string& p) {
             writeText(p, "an older render");
             return p;
         },
         false, {}, true},
        {"a frame reached it", [](const std::string& p) { return p; }, true, {}, false},
        {"a link to a file",
         [](const std::string& p) {
             fs::remove(p + ".target");
             // The link holds the bare file name, which is resolved against the link's own folder.
             // Its target does not exist yet, so open creates it through the link.
             fs::create_symlink(fs::path(p).filename().string() + ".target", p);
             return p;
         },
         false, {}, false},
        {"another file put in its place",
         [](const std::string& p) { return p; }, false,
         [&](const std::string& p) {
             // The writer keeps its open file, now under another name, while different content
             // takes over the path. A removal that went by the path alone would delete the notes.
             fs::rename(p, p + ".moved");
             writeText(p, "the user's notes");
         },
         false},
    };
    TestVideoSpec spec;
    spec.width = 64;
    spec.height = 48;
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/case" + std::to_string(n++) + ".mp4";
        // Clears what an earlier run may have left. Removing a link does not remove its target,
        // and creating the link again would throw if one were still there.
        fs::remove(path);
        fs::remove(path + ".moved");
        fs::remove(path + ".target");
        AudioVideoWriter3 writer;
        ASSERT_TRUE(openAt(writer, c.before(path)));
        // Follows links, so in the link case this also shows that open created the target.
        ASSERT_TRUE(fs::exists(path));
        if (c.frame)
        {
            ASSERT_TRUE(writer.write(
                writertest::videoFrame(testsupport::renderBarcodeFrame(spec, 0), avp::PixelTypeBGR24, 0)));
        }
        if (c.afterOpen)
            c.afterOpen(path);
        // Asked while the writer is still open; after close the answer is false, as checked at the
        // end of the round.
        EXPECT_EQ(writer.removeIfEmpty(), c.removed);
        EXPECT_EQ(fs::exists(path), !c.removed);
        // Must also work when the output has just been removed, or moved away from its path.
        writer.close();
        if (c.frame)
        {
            EXPECT_EQ(testsupport::countFramesWithFFprobe(path), 1);
        }
        if (c.afterOpen)
        {
            // Read after close, so it also shows that finishing the output did not write into the
            // file that took its place.
            std::ifstream in(path, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's notes");
        }
        // Closed, or never opened: nothing more to remove.
        EXPECT_FALSE(writer.removeIfEmpty());
    }

    // A device node (/dev/null's numbers, made in the test folder where the system lets a test
    // make one) stays.
    const std::string node = dir + "/null.mp4";
    // mknod fails when the name exists, so a node left by an interrupted run would otherwise
    // switch this part off.
    fs::remove(node);
    // Making a device node usually needs privileges; where the call fails, the check is left out
    // and the test does not fail.
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
    {
        AudioVideoWriter3 writer;
        ASSERT_TRUE(openAt(writer, node));
        EXPECT_FALSE(writer.removeIfEmpty());
        writer.close();
        EXPECT_TRUE(fs::exists(node));
        fs::remove(node);
    }
}

namespace
{

struct RoundTrip
{
    const char* name;
    // Kept as a fraction because 30000/1001 has no exact value as a double.
    int fpsNum, fpsDen;
    int pixelType;
    // Compared as text, so it has to agree with fpsNum and fpsDen in the same row.
    const char* frameRate; // as ffprobe writes it
};

void PrintTo(const RoundTrip& r, std::ostream* os)
{
    *os << r.name;
}

} // namespace

class WriterRoundTrip : public Writer, public testing::WithParamInterface<RoundTrip>
{};

// A barcode video with its click track, read and written again with the frames' own stamps.
TEST_P(WriterRoundTrip, BarcodeVideoWithClicksKeepsFramesRateKeysAndSync)
{
    const RoundTrip& r = GetParam();
    TestVideoSpec spec;
    spec.fpsNum = r.fpsNum;
    spec.fpsDen = r.fpsDen;
    spec.frameCount = 250;
    spec.sampleRate = 48000;
    spec.audioCodec = "aac";
    const std::string dir = writertest::testDir("writer");
    std::string error;
    // The rate numerator is part of both file names, which keeps the two parameter rows from
    // sharing a source or an output.
    const std::string source = testsupport::barcodeVideoFixture(
        dir, std::string("barcode-250-") + std::to_string(r.fpsNum) + "-48k.mp4", spec, &error);
    ASSERT_FALSE(source.empty()) << error;
    const std::string path = dir + "/round-trip-" + std::to_string(r.fpsNum) + ".mp4";

    {
        avp::AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(source, true, -1, true, r.pixelType));
        AudioVideoWriter3 writer;
        // The audio format and the picture size come from the reader, so the frames it delivers
        // fit the streams without conversion here.
        ASSERT_TRUE(writer.open(path, "", true, true, "aac", reader.getAudioSampleType(),
                                reader.getAudioChannelLayout(), reader.getAudioSampleRate(), 128000, true,
                                "h264", r.pixelType, reader.getVideoWidth(), reader.getVideoHeight(),
                                reader.getVideoFps(), 1000000));
        AudioVideoFrame frame;
        // Audio and video frames come from one read call and go to one write call in the order of
        // the source; write tells them apart by their media type.
        while (reader.read(frame))
            ASSERT_TRUE(writer.write(frame));
        writer.close();
    }

    const auto streams = testsupport::probeStreams(path);
    const testsupport::ProbedStream* video = testsupport::findStream(streams, "video");
    const testsupport::ProbedStream* audio = testsupport::findStream(streams, "audio");
    // Stops the test here if a stream is missing, as both pointers are dereferenced below.
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->get("codec_name"), "h264");
    EXPECT_EQ(video->get("r_frame_rate"), r.frameRate);
    EXPECT_EQ(audio->get("codec_name"), "aac");
    EXPECT_EQ(audio->number("sample_rate"), 48000);
    EXPECT_EQ(testsupport::countFramesWithFFprobe(path), 250);
    const double period = double(r.fpsDen) / r.fpsNum;
    // Two frame periods are allowed, 0.08 s at 25 fps, since audio and video are cut into pieces
    // of different length and rarely end together.
    EXPECT_NEAR(audio->number("duration"), video->number("duration"), 2 * period);

    // Decoding times rise strictly in each stream; key frames start the video and come at least
    // once a second (the encoder may add some at scene cuts).
    const auto packets = testsupport::probePackets(path);
    std::vector<std::pair<long long, bool>> videoFrames; // pts, key
    // Starts at the lowest value so that the first packet always passes, even with a negative
    // decoding time.
    long long lastDts[2] = {std::numeric_limits<long long>::min(), std::numeric_limits<long long>::min()};
    for (const auto& p : packets)
    {
        // Guards the two-element array that is indexed by the stream number just below.
        ASSERT_TRUE(p.streamIndex == 0 || p.streamIndex == 1);
        ASSERT_TRUE(p.hasDts);
        EXPECT_GT(p.dts, lastDts[p.streamIndex]);
        lastDts[p.streamIndex] = p.dts;
        if (p.codecType == "video")
            videoFrames.emplace_back(p.pts, p.key);
    }
    // Packets arrive in decoding order, which differs from display order when there are B-frames.
    // Sorting by pts makes the index the picture's place on screen.
    std::sort(videoFrames.begin(), videoFrames.end());
    ASSERT_EQ(videoFrames.size(), 250u);
    EXPECT_TRUE(videoFrames[0].second);
    // Frames per second, rounded: 25 stays 25, and 30000/1001 gives 29.97 + 0.5, cut to 30.
    const int keyInterval = static_cast<int>(double(r.fpsNum) / r.fpsDen + 0.5);
    int lastKey = 0;
    for (int i = 1; i < 250; i++)
    {
        if (videoFrames[i].second)
        {
            EXPECT_LE(i - lastKey, keyInterval) << i;
            lastKey = i;
        }
    }
    // The loop measures a gap only when it meets a key frame, so the stretch after the last one is
    // checked here. With keys every 25 frames the last is 225, and 24 remain.
    EXPECT_LE(249 - lastKey, keyInterval);

    // Every flash stays within a frame of its click.
    const std::vector<double> flashes = testsupport::flashTimes(path);
    const std::vector<double> clicks = testsupport::clickTimes(path);
    size_t expectedFlashes = 0;
    for (int i = 0; i < spec.frameCount; i++)
        expectedFlashes += testsupport::isFlashFrame(spec, i) ? 1 : 0;
    // Keeps the comparison below from passing on a source with hardly any flashes.
    EXPECT_GE(expectedFlashes, 8u);
    EXPECT_EQ(flashes.size(), expectedFlashes);
    EXPECT_EQ(clicks.size(), expectedFlashes);
    // The extra millisecond absorbs measuring error: the limit is 0.041 s at 25 fps.
    for (double distance : testsupport::flashToClickDistances(flashes, clicks))
        EXPECT_LE(distance, period + 1e-3);

    // The frames come back whole and in order.
    avp::AudioVideoReader3 reader;
    // Always read as BGR, whatever the row's pixel type, because the barcode is read from three
    // bytes per pixel.
    ASSERT_TRUE(reader.open(path, false, -1, true, avp::PixelTypeBGR24));
    AudioVideoFrame frame;
    int index = 0;
    while (reader.read(frame))
    {
        ASSERT_EQ(testsupport::readBarcode(frame.data[0], frame.steps[0], frame.width, frame.height, 3),
                  index);
        index++;
    }
    // The loop also ends quietly on a short file, so the total has to be checked separately.
    EXPECT_EQ(index, 250);
}

INSTANTIATE_TEST_SUITE_P(AudioVideoWriter3, WriterRoundTrip,
                         testing::Values(RoundTrip{"fps25_bgr24", 25, 1, avp::PixelTypeBGR24, "25/1"},
                                         RoundTrip{"fps2997_yuv420p", 30000, 1001, avp::PixelTypeYUV420P,
                                                   "30000/1001"}));
