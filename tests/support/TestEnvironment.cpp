#include "TestEnvironment.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace testenv
{

namespace
{

namespace fs = std::filesystem;

void setVariable(const char* name, const std::string& value)
{
    // The 1 overwrites a value inherited from the caller; with 0 the tests would keep using the
    // caller's own folders.
    if (setenv(name, value.c_str(), 1) != 0)
        throw std::runtime_error(std::string("testEnvironment: could not set ") + name);
}

void makeFolder(const std::string& path, fs::perms permissions = fs::perms::owner_all)
{
    fs::create_directories(path);
    // The permissions are set in a second step because the mode of a newly created folder is
    // subject to the process's umask.
    fs::permissions(path, permissions);
}

void removeRoot();

TestEnvironment& makeEnvironment()
{
    static TestEnvironment env;
    // The root lies in the caller's temporary folder, not in the build tree: local socket paths
    // must stay short.
    const char* outerTemp = std::getenv("TMPDIR");
    std::string pattern = std::string(outerTemp && *outerTemp ? outerTemp : "/tmp") + "/sph-test-XXXXXX";
    // mkdtemp writes the unique name over the six X characters in place, so pattern holds the real
    // path afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("testEnvironment: could not create " + pattern);
    env.root = pattern;
    env.home = env.root + "/home";
    env.documents = env.home + "/Documents";
    env.configHome = env.root + "/config";
    env.dataHome = env.root + "/data";
    env.tempDir = env.root + "/tmp";
    env.xdgOpenLog = env.root + "/xdg-open.log";
    const std::string runtimeDir = env.root + "/runtime";
    const std::string cacheHome = env.root + "/cache";
    const std::string binDir = env.root + "/bin";
    for (const std::string& folder : {env.home, env.configHome, env.dataHome, env.tempDir, cacheHome, binDir})
        makeFolder(folder);
    makeFolder(runtimeDir); // Qt wants 0700 here

    const std::string xdgOpen = binDir + "/xdg-open";
    {
        // The inner scope closes the script before anyone can start it; Linux refuses to execute a
        // file that is still open for writing.
        std::ofstream script(xdgOpen);
        script << "#!/bin/sh\n"
               << "# Records its arguments, one call per line, separated by tabs.\n"
               << "line=\"\"\n"
               << "for a in \"$@\"; do if [ -z \"$line\" ]; then line=\"$a\"; else line=\"$line\t$a\"; fi; done\n"
               << "printf '%s\\n' \"$line\" >> '" << env.xdgOpenLog << "'\n";
    }
    fs::permissions(xdgOpen, fs::perms::owner_all);

    setVariable("HOME", env.home);
    setVariable("XDG_CONFIG_HOME", env.configHome);
    setVariable("XDG_DATA_HOME", env.dataHome);
    setVariable("XDG_CACHE_HOME", cacheHome);
    setVariable("XDG_RUNTIME_DIR", runtimeDir);
    setVariable("TMPDIR", env.tempDir);
    setVariable("LC_ALL", "C.UTF-8");
    const char* path = std::getenv("PATH");
    // binDir has to come first, or an installed xdg-open would be found before the recording one.
    setVariable("PATH", binDir + ":" + (path ? path : "/usr/bin:/bin"));
    // Without a desktop Qt opens URLs with xdg-open.
    unsetenv("XDG_CURRENT_DESKTOP");
    unsetenv("DESKTOP_SESSION");
    unsetenv("BROWSER");
    // Exit handlers and static destructors run in reverse order of registration. env was completed
    // earlier in this function, so it still exists when removeRoot reads its root.
    std::atexit(removeRoot);
    return env;
}

void removeRoot()
{
    // The error_code overload reports failures without throwing; an exception leaving an exit
    // handler would terminate the process.
    std::error_code ignored;
    fs::remove_all(testEnvironment().root, ignored);
}

} // namespace

const TestEnvironment& testEnvironment()
{
    // The static reference makes makeEnvironment run once, even with several threads calling. If
    // it throws, nothing is stored and the next call tries again.
    static TestEnvironment& env = makeEnvironment();
    return env;
}

std::vector<std::string> xdgOpenCalls()
{
    std::vector<std::string> calls;
    // Before the first call the log does not exist; the stream then fails to open and the result
    // is an empty list.
    std::ifstream in(testEnvironment().xdgOpenLog);
    for (std::string line; std::getline(in, line);)
        calls.push_back(line);
    return calls;
}

std::string readFile(const std::string& path)
{
    // The stream's buffer throws when a read fails after the open (a directory, or the /proc
    // entry of a process that ended meanwhile): such a file cannot be read either.
    try
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    catch (const std::ios_base::failure&)
    {
        return std::string();
    }
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool waitForXdgOpenCalls(size_t count, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The count is checked before the deadline, so calls already recorded give true even with a
    // timeout of 0.
    while (xdgOpenCalls().size() < count)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace testenv
