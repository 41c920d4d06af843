/*
 * Checks that printTaskMessage formats as printf does and writes to standard output by default, to
 * a callback once one is set, and to neither when the callback is null. setTaskMessageCallback
 * returns the callback it replaces, which the second test uses to restore the default for later
 * tests.
 */
#include "TaskMessage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{

std::string captured;

void captureMessage(const char* format, va_list args)
{
    // Holds 255 characters and the end mark; vsnprintf cuts longer text.
    char buffer[256];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    captured += buffer;
}

} // namespace

TEST(TaskMessage, DefaultsToStandardOutput)
{
    testing::internal::CaptureStdout();
    printTaskMessage("Error in %s, dstSize not qualified\n", "CPUPanoramaRender::prepare");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error in CPUPanoramaRender::prepare, dstSize not qualified\n");
}

TEST(TaskMessage, CallbackReplacementAndSilence)
{
    captured.clear();
    TaskMessageCallbackFunction previous = setTaskMessageCallback(captureMessage);
    ASSERT_NE(previous, nullptr);
    printTaskMessage("Info in %s, %d frames\n", "prepareSrcVideos", 895);
    EXPECT_EQ(captured, "Info in prepareSrcVideos, 895 frames\n");

    EXPECT_EQ(setTaskMessageCallback(nullptr), captureMessage);
    testing::internal::CaptureStdout();
    printTaskMessage("Error in %s, silenced\n", "x");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(captured, "Info in prepareSrcVideos, 895 frames\n");
    setTaskMessageCallback(previous);
}
