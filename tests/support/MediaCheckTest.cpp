#include "MediaCheck.h"
#include "TestVideo.h"

#include <gtest/gtest.h>

TEST(CountFramesWithFFprobe, CountsEveryContainerAndReadsTheWholeAnswer)
{
    // An MPEG-TS file lists its video stream twice (once more inside its program), so ffprobe
    // writes its answer in two parts; a reader that stops after the first one makes the second
    // write end ffprobe by SIGPIPE now and then.
    testsupport::TestVideoSpec spec;
    spec.frameCount = 20;
    spec.audioCodec.clear();
    for (const char* name : {"count-20.ts", "count-20.m2ts", "count-20.mp4"})
    {
        const std::string path = testsupport::barcodeVideoFixture(SPH_TEST_TMP "/mediacheck", name, spec);
        ASSERT_FALSE(path.empty()) << name;
        for (int run = 0; run < 10; run++)
            EXPECT_EQ(testsupport::countFramesWithFFprobe(path), 20) << name << " run " << run;
    }
    EXPECT_EQ(testsupport::countFramesWithFFprobe(SPH_TEST_TMP "/mediacheck/missing.ts"), -1);
}
