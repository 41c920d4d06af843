// The private X server wrapper: a clear failure without Xvfb, the program's status passed on, and
// the server ended however the program ends.

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace
{

// Runs a shell command line; returns its exit status and fills `output` with what it printed.
int run(const std::string& command, std::string& output)
{
    output.clear();
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A word for the shell: in single quotes, with its own single quotes escaped.
std::string shellQuoted(const std::string& word)
{
    std::string quoted = "'";
    for (char ch : word)
        quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return quoted + "'";
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(XvfbRun, MissingServerFailsWithAClearMessage)
{
    std::string output;
    EXPECT_EQ(run("PATH=/nonexistent " SPH_XVFB_RUN " /bin/true", output), 1);
    EXPECT_NE(output.find("Xvfb was not found"), std::string::npos) << output;
    EXPECT_NE(output.find("xvfb"), std::string::npos) << output;
}

TEST(XvfbRun, ProgramStatusPassesOnAndTheServerEndsEvenOnACrash)
{
    const std::string seen = testenv::testEnvironment().tempDir + "/xvfb_seen.txt";
    const struct
    {
        const char* ending;
        int status;
    } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -SEGV $$", 128 + 11}};
    for (const auto& c : cases)
    {
        std::remove(seen.c_str());
        std::string output;
        const std::string script = "echo \"$DISPLAY $QT_QPA_PLATFORM\" > '" + seen + "'; " + c.ending;
        EXPECT_EQ(run(std::string(SPH_XVFB_RUN) + " /bin/sh -c " + shellQuoted(script), output), c.status)
            << c.ending << ": " << output;
        const std::string line = testenv::readFile(seen);
        ASSERT_GT(line.size(), 5u) << c.ending << ": " << output;
        ASSERT_EQ(line[0], ':') << line;
        const std::string display = line.substr(1, line.find(' ') - 1);
        EXPECT_EQ(line.substr(line.find(' ') + 1), "xcb\n");
        // Xvfb removes its socket and lock file when it ends.
        EXPECT_FALSE(exists("/tmp/.X11-unix/X" + display)) << c.ending;
        EXPECT_FALSE(exists("/tmp/.X" + display + "-lock")) << c.ending;
    }
}

} // namespace
