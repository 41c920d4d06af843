#include "CPUPanoramaRender.h"
#include "GuiApplication.h"
#include "QCPUPanoramaLocalDiskTask.h"
#include "RenderTaskFixture.h"
#include "TaskMessageTable.h"
#include "TestEnvironment.h"
#include "WrapperCancel.h"

#include <QElapsedTimer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

extern "C" {
#include <libavutil/log.h>
}

using namespace renderfixture;

namespace
{

class RenderTaskWrapper : public RigTest
{
protected:
    static void SetUpTestSuite()
    {
        testenv::testEnvironment();
        guiApplication();
        av_log_set_level(AV_LOG_QUIET);
        RigTest::SetUpTestSuite();
    }
};

// Runs the event loop until the spy has seen a signal, at most timeoutMs.
bool waitForSignal(QSignalSpy& spy, int timeoutMs)
{
    return spy.count() > 0 || spy.wait(timeoutMs);
}

// Lets queued events and timers run for a while.
void processEventsFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

const char* const ChildResultVariable = "SPH_RENDER_CHILD_RESULT";
const char* const ChildOutputVariable = "SPH_RENDER_CHILD_OUTPUT";

} // namespace

// A finished run shows its progress, ends with one SaveState(true), and the receiver may delete
// the wrapper in its slot.
TEST_F(RenderTaskWrapper, FinishedRunSavesOnce)
{
    QWidget window;
    auto* task = new QCPUPanoramaLocalDiskTask;
    RenderSettings s = settings("wrapper-finished.mp4");
    s.frameCount = 20;
    TaskMessageCapture quiet;
    ASSERT_TRUE(initTask(*task, s));

    QSignalSpy spy(task, &QCPUPanoramaLocalDiskTask::SaveState);
    std::vector<bool> received;
    QObject::connect(task, &QCPUPanoramaLocalDiskTask::SaveState, &window, [&](bool ok) {
        received.push_back(ok);
        delete task;
    });
    ASSERT_TRUE(task->startWithProgress(&window));
    QProgressDialog* dialog = window.findChild<QProgressDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), "Generating Panorama Video ......");
    EXPECT_EQ(dialog->maximum(), 100);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);

    ASSERT_TRUE(waitForSignal(spy, 120000));
    processEventsFor(300);
    EXPECT_EQ(received, std::vector<bool>{true});
    // The dialog went with the wrapper.
    EXPECT_EQ(window.findChild<QProgressDialog*>(), nullptr);
    EXPECT_EQ(testsupport::countFramesWithFFprobe(s.url), 20);
}

TEST_F(RenderTaskWrapper, FailedInitShowsNothing)
{
    QWidget window;
    QCPUPanoramaLocalDiskTask task;
    RenderSettings s = settings("wrapper-failed.mp4");
    s.videos[3] = TestDir + "/missing.mp4";
    TaskMessageCapture quiet;
    EXPECT_FALSE(initTask(task, s));
    std::string message;
    task.getLastSyncErrorMessage(message);
    EXPECT_EQ(message, getTaskMessage(TaskMessageOpenVideosFailed));

    QSignalSpy spy(&task, &QCPUPanoramaLocalDiskTask::SaveState);
    EXPECT_FALSE(task.startWithProgress(&window));
    EXPECT_EQ(window.findChild<QProgressDialog*>(), nullptr);
    processEventsFor(300);
    EXPECT_EQ(spy.count(), 0);
}

// A camera's file cut short (after its first 40 frames, its index still in front and listing all
// 80): the reader counts the frames it holds, so the run ends with that camera's last frame and
// succeeds. (It counted 80: the run ran into the cut and failed, "videos ended after 37 of 71
// frames".)
TEST_F(RenderTaskWrapper, AVideoCutShortEndsTheRunWithItsLastFrame)
{
    const std::string cut = cutVideo(videos[1], 40, "cam1-cut40");
    ASSERT_FALSE(cut.empty());
    QWidget window;
    QCPUPanoramaLocalDiskTask task;
    RenderSettings s = settings("wrapper-cut.mp4");
    s.videos[1] = cut;
    TaskMessageCapture capture;
    ASSERT_TRUE(initTask(task, s));
    QSignalSpy spy(&task, &QCPUPanoramaLocalDiskTask::SaveState);
    const int language = taskMessageLanguage;
    taskMessageLanguage = TaskMessageEnglish;
    ASSERT_TRUE(task.startWithProgress(&window));
    const bool ended = waitForSignal(spy, 120000);
    taskMessageLanguage = language;
    ASSERT_TRUE(ended);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(0).toBool()) << capture.messages();
    EXPECT_EQ(testsupport::countFramesWithFFprobe(s.url), 37);
    EXPECT_FALSE(task.hasAsyncErrorMessage());
}

// Cancel while stitching is the slow stage: the threads stop after the frame in hand, the file
// keeps what was written before the cancel and decodes, and the run ends as not saved.
TEST_F(RenderTaskWrapper, CancelEndsTheRunEarly)
{
    // The blender the program uses (one worker thread per camera), so that the frame in hand is
    // stitched as fast as in the program.
    setParallelBlend(true);
    struct SerialBlendAgain
    {
        ~SerialBlendAgain() { setParallelBlend(false); }
    } serialBlendAgain;
    QWidget window;
    QCPUPanoramaLocalDiskTask task;
    RenderSettings s = settings("wrapper-cancel.mp4");
    s.size = cv::Size(1024, 512);
    TaskMessageCapture quiet;
    ASSERT_TRUE(initTask(task, s));
    const CancelledRun run = cancelAtTwentyPercent(task, window);
    expectCancelHeard(run, FullRun * 20 / 100);
    EXPECT_FALSE(task.hasAsyncErrorMessage());
    expectWrittenBeforeTheCancel(run, s.url, FullRun);
}

// Cancelled through its button, a run's dialog stays, without the button and saying that the
// file is being finished, until the file is complete: when it goes, the file plays. x264 still
// encodes the frames of its look-ahead ("medium"), for a second at most. (The dialog went at the
// press while the file was unreadable for seconds at 3840 x 1920: "moov atom not found".)
TEST_F(RenderTaskWrapper, ACancelledRunsDialogStaysUntilItsFileIsComplete)
{
    QWidget window;
    QCPUPanoramaLocalDiskTask task;
    RenderSettings s = settings("wrapper-cancel-finishing.mp4");
    s.size = cv::Size(1024, 512);
    s.preset = "medium";
    TaskMessageCapture quiet;
    ASSERT_TRUE(initTask(task, s));
    QSignalSpy spy(&task, &QPanoramaLocalDiskTask::SaveState);
    ASSERT_TRUE(task.startWithProgress(&window));
    QProgressDialog* dialog = window.findChild<QProgressDialog*>();
    ASSERT_TRUE(dialog);

    // What the dialog showed after the press, and whether the file played each time it went.
    struct Watch : QObject
    {
        QProgressDialog* dialog = nullptr;
        std::string url;
        bool pressed = false;
        QStringList labelsShown;
        std::vector<bool> wholeWhenHidden;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (watched == dialog && pressed && event->type() == QEvent::Show)
                labelsShown << dialog->labelText();
            if (watched == dialog && pressed && event->type() == QEvent::Hide)
                wholeWhenHidden.push_back(testsupport::countFramesWithFFprobe(url) > 0 && decodeErrors(url).empty());
            return false;
        }
    } watch;
    watch.dialog = dialog;
    watch.url = s.url;
    dialog->installEventFilter(&watch);
    QObject::connect(dialog->findChild<QProgressBar*>(), &QProgressBar::valueChanged, dialog, [&](int value) {
        QPushButton* cancel = dialog->findChild<QPushButton*>();
        if (value >= 20 && !watch.pressed && cancel)
        {
            watch.pressed = true;
            cancel->click();
        }
    });
    ASSERT_TRUE(waitForSignal(spy, 180000)) << "no SaveState within 180 s";
    ASSERT_TRUE(watch.pressed) << "the progress never reached 20 percent";
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(spy.at(0).at(0).toBool());
    EXPECT_TRUE(watch.labelsShown.contains("Cancelled. Finishing the video file..."))
        << "the dialog did not stay to say that the file is being finished: "
        << watch.labelsShown.join(" | ").toStdString();
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_FALSE(watch.wholeWhenHidden.empty());
    EXPECT_TRUE(watch.wholeWhenHidden.back()) << "the dialog went before the file could be played";
    EXPECT_GT(testsupport::countFramesWithFFprobe(s.url), 0);
    EXPECT_EQ(decodeErrors(s.url), "");
}

// The render in a child process whose files may not grow beyond a third of the full output
// (with SIGXFSZ ignored, writes past the limit fail): the run ends by itself at the failure, with
// the text of a write failure, which is handed out once.
TEST_F(RenderTaskWrapper, WriteFailureEndsTheRun)
{
    RenderSettings s = settings("full-silent.mp4");
    s.audioIndex = -1;
    {
        CPUPanoramaLocalDiskTask task;
        TaskMessageCapture quiet;
        ASSERT_TRUE(initTask(task, s));
        ASSERT_TRUE(runToEnd(task).finished);
    }
    const auto fullSize = std::filesystem::file_size(s.url);
    ASSERT_GT(fullSize, 30000u);

    const std::string result = TestDir + "/child-result.txt";
    const std::string output = outputPath("limited.mp4");
    std::filesystem::remove(result);
    const std::string resultVariable = std::string(ChildResultVariable) + "=" + result;
    const std::string outputVariable = std::string(ChildOutputVariable) + "=" + output;
    std::vector<std::string> environment = {resultVariable, outputVariable};
    for (char** e = environ; *e; e++)
        environment.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=RenderTaskChild.DISABLED_RenderUnderFileSizeLimit";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {&program[0], &filter[0], &disabled[0], nullptr};
    const std::string log = TestDir + "/child.log";
    const int logFile = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(logFile, 0);
    const rlim_t limit = fullSize / 3;

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Only async-signal-safe calls between fork and exec.
        const struct rlimit size = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &size);
        signal(SIGXFSZ, SIG_IGN);
        dup2(logFile, 1);
        dup2(logFile, 2);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    close(logFile);

    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (waitpid(child, &status, WNOHANG) == child)
        {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended)
    {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << "the render under the file size limit did not end within 60 s";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testenv::readFile(log);

    std::ifstream in(result);
    std::string finished, hadError, first, second;
    std::getline(in, finished);
    std::getline(in, hadError);
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(finished, "finished 1");
    EXPECT_EQ(hadError, "has error 1");
    EXPECT_EQ(first, "first " + getTaskMessage(TaskMessageWriteFailed));
    EXPECT_EQ(second, "second ");
    // The failure ended the run: the frames after it were neither read nor written (the file-size
    // limit would keep the file small whatever the task did).
    const std::string childLog = testenv::readFile(log);
    const auto countAfter = [&](const std::string& text) {
        const size_t at = childLog.find(text);
        return at == std::string::npos ? -1 : std::atoi(childLog.c_str() + at + text.size());
    };
    const int encoded = countAfter("In CPUPanoramaLocalDiskTask::Impl::encode, total encode ");
    const int decoded = countAfter("In CPUPanoramaLocalDiskTask::Impl::decode, total decode ");
    EXPECT_TRUE(childLog.find("Error in CPUPanoramaLocalDiskTask::Impl::encode, write frame failed") !=
                std::string::npos)
        << childLog;
    EXPECT_GE(encoded, 1) << childLog;
    EXPECT_LT(encoded, FullRun * 2 / 3) << childLog;
    EXPECT_GE(decoded, encoded);
    EXPECT_LT(decoded, FullRun) << childLog;
}

// The child's half of WriteFailureEndsTheRun; it runs only when started from there.
TEST(RenderTaskChild, DISABLED_RenderUnderFileSizeLimit)
{
    const char* result = std::getenv(ChildResultVariable);
    const char* output = std::getenv(ChildOutputVariable);
    ASSERT_TRUE(result && output);
    av_log_set_level(AV_LOG_QUIET);
    RenderSettings s;
    s.videos = rigVideos();
    s.paramFile = TestDir + "/param4.xml";
    s.url = output;
    s.audioIndex = -1;
    CPUPanoramaLocalDiskTask task;
    ASSERT_TRUE(initTask(task, s));
    const RunTrace trace = runToEnd(task, std::string(), std::chrono::seconds(50));
    const bool hadError = task.hasAsyncErrorMessage();
    std::string first, second;
    task.getLastAsyncErrorMessage(first);
    task.getLastAsyncErrorMessage(second);
    std::ofstream out(result);
    out << "finished " << trace.finished << "\n"
        << "has error " << hadError << "\n"
        << "first " << first << "\n"
        << "second " << second << "\n";
}
