/*
 * Checks the process-wide helpers of the avp library: FFmpeg start-up, the message channel, the
 * FFmpeg log callback and error texts. The message tests swap in a callback that appends to one
 * shared string, so each clears that string first and reinstalls the earlier callback at the end.
 * That restoring matters because callbacks outlive a test, and the default-output test relies on
 * finding the original one.
 */
#include "AudioVideoGlobal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace
{

std::string captured;

// Deliberately not thread-safe: the channel's mutex must keep calls apart.
void captureMessage(const char* format, va_list args)
{
    char buffer[256];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    // Appending one character at a time gives overlapping calls many chances to mix inside a line,
    // which the interleaving test would then see.
    for (const char* p = buffer; *p; ++p)
        captured.push_back(*p);
}

void ignoreFFmpegLog(void*, int, const char*, va_list) {}

} // namespace

TEST(AudioVideoGlobal, InitFFmpegIsIdempotentAndThreadSafe)
{
    std::vector<std::thread> threads;
    // Elements are char because vector<bool> packs several flags into one byte, and threads
    // writing neighbouring flags would race.
    std::vector<char> results(4, 0);
    for (int i = 0; i < 4; i++)
        threads.emplace_back([&results, i] { results[i] = avp::initFFmpeg(); });
    for (auto& t : threads)
        t.join();
    for (char r : results)
        EXPECT_TRUE(r);
    EXPECT_TRUE(avp::initFFmpeg());
}

TEST(AudioVideoGlobal, MessagesGoToStandardOutputByDefault)
{
    testing::internal::CaptureStdout();
    avp::printMessage("Error in %s, could not open %s\n", "avp::Test::open", "x.mp4");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in avp::Test::open, could not open x.mp4\n");
}

TEST(AudioVideoGlobal, CallbackReplacementAndSilence)
{
    captured.clear();
    avp::LogCallbackFunction previous = avp::setMessageCallback(captureMessage);
    ASSERT_NE(previous, nullptr);
    avp::printMessage("Info in %s, %d\n", "f", 42);
    EXPECT_EQ(captured, "Info in f, 42\n");

    // The setter returns the callback it replaces; null installs silence, so neither standard
    // output nor the captured text may change afterwards.
    EXPECT_EQ(avp::setMessageCallback(nullptr), captureMessage);
    testing::internal::CaptureStdout();
    avp::printMessage("Error in %s, silenced\n", "f");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(captured, "Info in f, 42\n");

    EXPECT_EQ(avp::setMessageCallback(previous), nullptr);
}

TEST(AudioVideoGlobal, MessagesFromManyThreadsDoNotInterleave)
{
    captured.clear();
    avp::LogCallbackFunction previous = avp::setMessageCallback(captureMessage);
    const int threadCount = 4, perThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < perThread; i++)
                avp::printMessage("Info in %s, %c%c%c%c\n", "t", 'a' + t, 'a' + t, 'a' + t, 'a' + t);
        });
    for (auto& t : threads)
        t.join();
    avp::setMessageCallback(previous);

    // Each message is 16 characters: "Info in t," is 10, then a blank, four equal letters and the
    // newline. 4 threads of 200 messages give 800 * 16 = 12800.
    ASSERT_EQ(captured.size(), size_t(threadCount * perThread) * 16);
    for (size_t pos = 0; pos < captured.size(); pos += 16)
    {
        const std::string line = captured.substr(pos, 16);
        ASSERT_EQ(line.substr(0, 10), "Info in t,");
        ASSERT_EQ(line[15], '\n');
        ASSERT_EQ(line.substr(11, 4), std::string(4, line[11])) << line;
    }
}

TEST(AudioVideoGlobal, FFmpegLogCallbackStartsAsFFmpegsDefault)
{
    EXPECT_EQ(avp::setFFmpegLogCallback(ignoreFFmpegLog), av_log_default_callback);
    // Checks the returned callback and also puts FFmpeg's default back for later tests.
    EXPECT_EQ(avp::setFFmpegLogCallback(av_log_default_callback), ignoreFFmpegLog);
}

TEST(AudioVideoGlobal, ErrorTextIsFFmpegsCutAt63Characters)
{
    EXPECT_EQ(avp::errorText(AVERROR_EOF), "End of file");
    // FFmpeg's error buffer holds 64 bytes including the terminator, leaving 63 characters.
    EXPECT_LE(avp::errorText(AVERROR(EINVAL)).size(), 63u);
    EXPECT_FALSE(avp::errorText(AVERROR(EINVAL)).empty());
}
