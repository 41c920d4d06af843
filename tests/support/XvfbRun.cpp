// xvfb_run: runs one program under a private X server, for the tests that need a real display
// (OpenGL widgets, whole windows, screenshots of the root window).
//
//   xvfb_run <program> [arguments...]
//
// It starts `Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp`, which picks a free display
// itself and reports its number on descriptor 3 (race-free when many tests start at once, unlike
// xvfb-run -a), runs the program with DISPLAY set to it and QT_QPA_PLATFORM=xcb, then ends the
// server and exits with the program's status (128 + the signal's number when a signal ended it).
// The server is ended in every case: when the program crashes, when the wrapper is asked to stop
// (SIGTERM, SIGINT or SIGHUP are passed on to the program first), and when the wrapper itself is
// killed (the server gets SIGKILL as its parent dies). Mesa renders on the calling thread
// (LP_NUM_THREADS=0), so pictures do not depend on the machine and ThreadSanitizer sees no
// uninstrumented rendering threads. Under xcb Qt also runs a D-Bus thread (the accessibility
// bridge) that hands allocations to the GUI thread through Qt's own futex locks, which
// ThreadSanitizer cannot see; its allocator calls from uninstrumented libraries are therefore not
// checked (TSAN_OPTIONS gets ignore_noninstrumented_modules=1). The project's code stays checked.
//
// In CMake, a GL or whole-window test program is declared with the XVFB flag and runs every suite
// under its own server:
//
//   sph_add_test(test_something_gl XVFB SOURCES ... LIBS ...)
//
// Keep such programs apart from the offscreen widget tests, which need no server. To run one case
// by hand: build/test/tests/support/xvfb_run build/test/tests/.../test_something_gl --gtest_filter=...

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace
{

volatile sig_atomic_t testPid = 0;
volatile sig_atomic_t stopSignal = 0;

void passSignalOn(int sig)
{
    stopSignal = sig;
    if (testPid > 0)
        kill(testPid, sig);
}

// The full path of an executable found on PATH, or an empty string.
std::string findOnPath(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size())
    {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start);
        candidate = (candidate.empty() ? std::string(".") : candidate) + "/" + name;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Ends the server: SIGTERM, up to 5 s to go, then SIGKILL.
void endServer(pid_t server)
{
    if (server <= 0)
        return;
    kill(server, SIGTERM);
    const double deadline = now() + 5;
    while (now() < deadline)
    {
        const pid_t r = waitpid(server, nullptr, WNOHANG);
        if (r == server || (r < 0 && errno != EINTR))
            return;
        usleep(20000);
    }
    kill(server, SIGKILL);
    while (waitpid(server, nullptr, 0) < 0 && errno == EINTR)
    {
    }
}

// Prints the server's own output, kept in a file, when it failed to start.
void printServerLog(const std::string& logPath)
{
    FILE* f = std::fopen(logPath.c_str(), "r");
    if (!f)
        return;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        std::fwrite(buffer, 1, n, stderr);
    std::fclose(f);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: xvfb_run <program> [arguments...]\n");
        return 2;
    }
    const std::string xvfb = findOnPath("Xvfb");
    if (xvfb.empty())
    {
        std::fprintf(stderr, "xvfb_run: Xvfb was not found on PATH; this test needs an X server. "
                             "Install the xvfb package (bash scripts/install-deps.sh).\n");
        return 1;
    }

    struct sigaction action = {};
    action.sa_handler = passSignalOn;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0)
    {
        std::perror("xvfb_run: pipe");
        return 1;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string logPath = std::string(tmp && *tmp ? tmp : "/tmp") + "/xvfb_run-XXXXXX";
    const int logFd = mkstemp(logPath.data());

    const pid_t parent = getpid();
    const pid_t server = fork();
    if (server < 0)
    {
        std::perror("xvfb_run: fork");
        return 1;
    }
    if (server == 0)
    {
        // The server dies with the wrapper, however the wrapper ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        setpgid(0, 0); // a terminal's Ctrl-C reaches the wrapper, which ends the server itself
        dup2(pipeFds[1], 3);
        if (pipeFds[0] != 3)
            close(pipeFds[0]);
        if (pipeFds[1] != 3)
            close(pipeFds[1]);
        if (logFd >= 0)
        {
            dup2(logFd, 1);
            dup2(logFd, 2);
            close(logFd);
        }
        execl(xvfb.c_str(), "Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
              static_cast<char*>(nullptr));
        std::fprintf(stderr, "xvfb_run: could not start %s: %s\n", xvfb.c_str(), std::strerror(errno));
        _exit(127);
    }
    close(pipeFds[1]);
    if (logFd >= 0)
        close(logFd);

    // The display number, one line on the pipe; bounded, since a server that hangs would
    // otherwise hold the test until its time-out.
    std::string display;
    const double deadline = now() + 30;
    bool ready = false;
    while (!ready && !stopSignal)
    {
        const int left = static_cast<int>((deadline - now()) * 1000);
        if (left <= 0)
            break;
        pollfd p = {pipeFds[0], POLLIN, 0};
        const int r = poll(&p, 1, left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        char c;
        const ssize_t n = read(pipeFds[0], &c, 1);
        if (n <= 0)
            break;
        if (c == '\n')
            ready = !display.empty();
        else if (c >= '0' && c <= '9')
            display += c;
    }
    close(pipeFds[0]);
    if (!ready)
    {
        std::fprintf(stderr, "xvfb_run: Xvfb did not report a display within 30 s%s; its output:\n",
                     stopSignal ? " (stopped)" : "");
        endServer(server);
        printServerLog(logPath);
        unlink(logPath.c_str());
        return 1;
    }

    const pid_t test = fork();
    if (test < 0)
    {
        std::perror("xvfb_run: fork");
        endServer(server);
        unlink(logPath.c_str());
        return 1;
    }
    if (test == 0)
    {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        setenv("DISPLAY", (":" + display).c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("LP_NUM_THREADS", "0", 1);
        const char* tsan = std::getenv("TSAN_OPTIONS");
        const std::string tsanOptions =
            std::string(tsan && *tsan ? std::string(tsan) + ":" : "") + "ignore_noninstrumented_modules=1";
        setenv("TSAN_OPTIONS", tsanOptions.c_str(), 1);
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "xvfb_run: could not start %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }
    testPid = test;
    if (stopSignal)
        kill(test, stopSignal);

    int status = 0;
    while (waitpid(test, &status, 0) < 0)
    {
        if (errno != EINTR)
        {
            status = 1 << 8;
            break;
        }
    }
    testPid = 0;
    endServer(server);
    unlink(logPath.c_str());
    if (WIFSIGNALED(status))
    {
        std::fprintf(stderr, "xvfb_run: %s was ended by signal %d\n", argv[1], WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}
