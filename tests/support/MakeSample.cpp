// Makes the sample a user starts the video stitcher with: four videos of a turning rig and the
// project "sample.tqr" naming them, in the folder given as the argument. A complete sample
// already there is kept.

#include "SampleRig.h"

#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

namespace
{

void reportVideo(int video)
{
    std::printf("video %d of 4 written\n", video + 1);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    const samplerig::Sample sample = samplerig::makeSample(argv[1], reportVideo);
    if (sample.project.empty())
    {
        std::fprintf(stderr, "Could not make the sample: %s\n", sample.error.c_str());
        return 1;
    }
    std::printf("%s\n", sample.project.c_str());
    return 0;
}
