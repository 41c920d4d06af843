/*
 * Compares the log file's exact text with messages sent straight to logPrintf and through the
 * FFmpeg callback, from single lines to overlong ones and the decoder's output for a damaged clip.
 * startLog() begins an emptied log inside the test environment, and logText() flushes Boost.Log
 * before reading, so that lines still buffered are not missed. Logging and the callbacks are state
 * of the whole process: each test therefore starts its own log, and the last one puts back the
 * callbacks it replaced.
 */
#include "AppPaths.h"
#include "AudioVideoGlobal.h"
#include "AudioVideoReader.h"
#include "Log.h"
#include "TestEnvironment.h"
#include "TestVideo.h"

#include <gtest/gtest.h>

#include <boost/log/core.hpp>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <QDir>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

void logLine(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logPrintf(format, args);
    va_end(args);
}

void ffmpegLine(void* context, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ffmpegLogCallback(context, level, format, args);
    va_end(args);
}

// A fresh log in <Documents>/Sphaerion/ of the test's own home.
std::string startLog()
{
    // Set up before the folder is asked for, so that it resolves inside the test's home. The
    // folder ends in a slash, as the file name is appended directly.
    testenv::testEnvironment();
    const std::string folder = sphaerionFolder().toStdString();
    initLogging(folder, "log.log");
    return folder + "log.log";
}

std::string logText(const std::string& path)
{
    boost::log::core::get()->flush();
    return testenv::readFile(path);
}

// An opened H.264 decoder context: FFmpeg names its messages after the codec.
struct H264Context
{
    H264Context()
    {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        context = avcodec_alloc_context3(codec);
        avcodec_open2(context, codec, nullptr);
    }
    ~H264Context() { avcodec_free_context(&context); }
    AVCodecContext* context = nullptr;
};

} // namespace

TEST(Log, StartsAFreshFileInAHomeWithoutDocuments)
{
    // The home may hold Documents from an earlier test of this process.
    QDir(QString::fromStdString(testenv::testEnvironment().documents)).removeRecursively();
    // With Documents removed, starting the log has to create the folders as well as the file.
    const std::string path = startLog();
    EXPECT_EQ(path, testenv::testEnvironment().documents + "/Sphaerion/log.log");
    logLine("first run %d\n", 1);
    EXPECT_EQ(logText(path), "first run 1\n");

    // A restart empties the file, and only the new sink writes.
    startLog();
    // If the first sink were still attached, this line could reach the file twice.
    logLine("second run");
    EXPECT_EQ(logText(path), "second run\n");
}

TEST(Log, OneLinePerMessageWithOneTrailingNewlineDropped)
{
    // One newline is taken off the end, if there is one, and one is written after each message. So
    // "x" and "x\n" log the same, "x\n\n" leaves a blank line, and an empty message still gives a
    // line.
    struct Case
    {
        const char* message;
        const char* logged;
    } cases[] = {{"x\n", "x\n"}, {"x", "x\n"}, {"x\n\n", "x\n\n"}, {"", "\n"}, {"a\nb", "a\nb\n"}};
    for (const Case& c : cases)
    {
        const std::string path = startLog();
        logLine("%s", c.message);
        EXPECT_EQ(logText(path), c.logged) << "message \"" << c.message << "\"";
    }
}

TEST(Log, FFmpegMessagesArePrefixedFilteredAndJoined)
{
    H264Context h264;
    ASSERT_STREQ(h264.context->av_class->item_name(h264.context), "h264");
    const std::string path = startLog();
    // Filtered out by its level; info, warning, error and panic below pass.
    ffmpegLine(h264.context, AV_LOG_VERBOSE, "verbose %d\n", 40);
    ffmpegLine(h264.context, AV_LOG_ERROR, "error while decoding MB %d %d\n", 3, 4);
    // Without a newline the text is held until the next part ends the line, so both parts share
    // one prefix even though their levels differ.
    ffmpegLine(h264.context, AV_LOG_WARNING, "abc");
    ffmpegLine(h264.context, AV_LOG_INFO, "def\n");
    ffmpegLine(nullptr, AV_LOG_PANIC, "no context\n");
    EXPECT_EQ(logText(path), "[h264] error while decoding MB 3 4\n[h264] abcdef\nno context\n");
}

TEST(Log, OverlongMessagesAreCutWithoutLosingTheNextLine)
{
    const std::string longText(20000, 'a');
    // A message keeps at most 16383 characters. Its own newline is cut off with the rest, yet the
    // line is still ended, so "next" starts on a new one.
    const std::string cut(16383, 'a');
    std::string path = startLog();
    logLine("%s\n", longText.c_str());
    logLine("next");
    EXPECT_EQ(logText(path), cut + "\nnext\n");

    // FFmpeg: a message longer than the buffer, and a pending line the next part would overflow.
    H264Context h264;
    path = startLog();
    // The 7 characters of "[h264] " count towards the limit, which leaves 16376 for the text.
    ffmpegLine(h264.context, AV_LOG_ERROR, "%s\n", longText.c_str());
    ffmpegLine(h264.context, AV_LOG_ERROR, "abc");
    // The pending "[h264] abc" has 10 characters, and 10 + 16380 exceeds 16383. The pending part
    // is therefore written as a line of its own, and this text follows uncut but without a prefix,
    // as it continues a started line.
    ffmpegLine(h264.context, AV_LOG_ERROR, "%s", std::string(16380, 'b').c_str());
    ffmpegLine(h264.context, AV_LOG_ERROR, "\n");
    ffmpegLine(h264.context, AV_LOG_ERROR, "after\n");
    EXPECT_EQ(logText(path), "[h264] " + std::string(16383 - 7, 'a') + "\n[h264] abc\n" + std::string(16380, 'b') +
                                 "\n[h264] after\n");
}

TEST(Log, ADamagedClipLogsPrefixedDecoderLines)
{
    const std::string path = startLog();
    const std::string clip = testenv::testEnvironment().tempDir + "/clip.mp4";
    testsupport::TestVideoSpec spec;
    spec.audioCodec.clear();
    spec.frameCount = 40;
    std::string error;
    ASSERT_TRUE(testsupport::writeBarcodeVideo(clip, spec, &error)) << error;
    // Bytes flipped in the middle of the coded pictures.
    std::string bytes = testenv::readFile(clip);
    // The fixed seed damages the same bytes with the same values on each run.
    std::mt19937 random(11);
    // Only the middle half is touched, every 97th byte, because the reader must still find the
    // container's structure at the ends of the file.
    for (size_t i = bytes.size() / 4; i < bytes.size() * 3 / 4; i += 97)
        bytes[i] = static_cast<char>(random());
    testenv::writeFile(clip, bytes);

    avp::FFmpegLogCallbackFunction previous = avp::setFFmpegLogCallback(ffmpegLogCallback);
    avp::LogCallbackFunction previousMessages = avp::setMessageCallback(logPrintf);
    {
        // The inner block destroys the reader while the callbacks are still in place, so messages
        // from closing it are logged too.
        avp::AudioVideoReader3 reader;
        if (reader.open(clip, false, -1, true, avp::PixelTypeBGR24))
        {
            avp::AudioVideoFrame frame;
            // The clip has 40 frames; the cap of 1000 ends the loop even if damaged data keeps
            // yielding frames.
            for (int count = 0; count < 1000 && reader.read(frame); count++)
            {
            }
        }
    }
    avp::setFFmpegLogCallback(previous);
    avp::setMessageCallback(previousMessages);

    std::istringstream lines(logText(path));
    int prefixed = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("[h264] ", 0) == 0)
            prefixed++;
    // At least one line is enough, as the number of complaints is the decoder's own affair.
    EXPECT_GT(prefixed, 0) << logText(path);
}
