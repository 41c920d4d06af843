#pragma once

// A private environment for one test process, set up before the QApplication exists: a fresh
// home without a Documents folder, private XDG folders and temporary folder, the C.UTF-8 locale
// and a fake xdg-open first on PATH that records its arguments. Qt reads HOME, the XDG variables
// and TMPDIR each time it needs them, so tests running in parallel share no settings file, log,
// shared-memory key or local socket. ctest runs every test suite as its own process.

#include <string>
#include <vector>

namespace testenv
{

struct TestEnvironment
{
    std::string root;       // removed when the process ends
    std::string home;       // HOME; holds no Documents folder
    std::string documents;  // home + "/Documents", where Qt puts the documents location
    std::string configHome; // XDG_CONFIG_HOME
    std::string dataHome;   // XDG_DATA_HOME
    std::string tempDir;    // TMPDIR, Qt's QDir::tempPath()
    std::string xdgOpenLog; // one line per xdg-open call, its arguments separated by tabs
};

// Sets the environment up on the first call and returns it; later calls return the same one.
// Call it before the QApplication is constructed.
const TestEnvironment& testEnvironment();

// The calls recorded by the fake xdg-open so far, oldest first, arguments joined by tabs.
std::vector<std::string> xdgOpenCalls();

// A whole file's bytes (empty when it cannot be read), and a file replaced by `text`.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);

// Waits (at most timeoutMs) until xdg-open has been called `count` times; it is started detached.
bool waitForXdgOpenCalls(size_t count, int timeoutMs = 30000);

} // namespace testenv
