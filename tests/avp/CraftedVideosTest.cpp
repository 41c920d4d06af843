#include "AudioVideoGlobal.h"
#include "ReaderWorkout.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace
{

const std::string CraftedDir = SPH_AVP_TEST_DATA "/crafted-videos";

// A hang detector only, ten times the idle time of the slowest file: each file ends in well under a
// second when idle, but for slow-open-1.mp4, whose index of 16.7 million samples FFmpeg's demuxer
// builds at each of the workout's six opens (its workout takes about 10 s under the address
// sanitizer on an idle machine, 40 s and more on a busy one), slower again under the thread
// sanitizer.
#if defined(__SANITIZE_THREAD__)
constexpr std::chrono::seconds HangBound(300);
#else
constexpr std::chrono::seconds HangBound(120);
#endif

void dropMessage(const char*, va_list) {}

struct Outcome
{
    bool ended = false; // within the bound
    int status = -1;    // exit code, or 128 + the signal that ended the child
    double seconds = 0;
    readertest::WorkoutCounts counts;
};

// Works the file out in a child process: a reader that never ends is stopped at the bound and
// reported, and the sanitizers' abort on undefined behaviour names its file; the other files
// are still read.
Outcome workOutInChild(const std::string& path)
{
    Outcome outcome;
    int channel[2];
    if (pipe(channel) != 0)
        return outcome;
    std::fflush(stdout);
    std::fflush(stderr);
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
    {
        close(channel[0]);
        close(channel[1]);
        return outcome;
    }
    if (pid == 0)
    {
        close(channel[0]);
        avp::setMessageCallback(&dropMessage);
        av_log_set_level(AV_LOG_QUIET);
        const readertest::WorkoutCounts counts = readertest::workOut(path);
        const bool sent = write(channel[1], &counts, sizeof(counts)) == sizeof(counts);
        _exit(sent ? 0 : 1);
    }
    close(channel[1]);
    const auto deadline = begin + HangBound;
    for (;;)
    {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
        {
            outcome.ended = true;
            outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (outcome.ended && outcome.status == 0 &&
        read(channel[0], &outcome.counts, sizeof(outcome.counts)) != sizeof(outcome.counts))
        outcome.status = -1;
    close(channel[0]);
    return outcome;
}

} // namespace

// Videos made by fuzzing the readers, and what the fuzz target found since: each is opened, read to
// the end and sought by index as the video stitcher does (ReaderWorkout.h), and must end quickly,
// with a clear failure or a normal read, without undefined behaviour.
TEST(CraftedVideos, EachEndsQuicklyWithoutUndefinedBehaviour)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(CraftedDir))
    {
        if (entry.is_regular_file() && entry.path().extension() != ".md")
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    std::set<std::string> names;
    for (const std::string& file : files)
        names.insert(std::filesystem::path(file).filename().string());
    for (const char* name : {"reading-never-ends-1.mp4", "reading-never-ends-2.mp4", "seek-stamp-overflow-1.mp4",
                             "seek-stamp-overflow-2.mp4", "slow-open-1.mp4"})
        EXPECT_EQ(names.count(name), 1u) << name << " is missing from " << CraftedDir;

    for (const std::string& file : files)
    {
        const std::string name = std::filesystem::path(file).filename().string();
        const Outcome outcome = workOutInChild(file);
        EXPECT_TRUE(outcome.ended) << name << ": still reading or seeking after " << HangBound.count() << " s";
        if (outcome.ended)
        {
            EXPECT_EQ(outcome.status, 0) << name << ": failed (a sanitizer's report above names the fault)";
        }
        std::printf("%-40s %6.3f s  opened %d, %d frames (%d video), %d of 5 seeks by index, %d frames after "
                    "seeks, estimate %d, %d frames into own frames\n",
                    name.c_str(), outcome.seconds, outcome.counts.opened, outcome.counts.frames,
                    outcome.counts.videoFrames, outcome.counts.seeks, outcome.counts.framesAfterSeeks,
                    outcome.counts.estimate, outcome.counts.framesIntoOwnFrames);
    }
}
