// The real program's start-up: its log, its window, one instance per user, the project a later
// start hands over, and the project named on the command line.

#include "GuiApplication.h"
#include "IpcNames.h"
#include "ProjectFile.h"
#include "SampleRig.h"
#include "SingleApplication.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSharedMemory>
#include <QThread>

#include <filesystem>
#include <functional>

namespace
{

const QString Program = QStringLiteral(SPH_SPHAERION);
const std::string SampleDir = SPH_TEST_TMP "/sample";

QString documentsFolder()
{
    return QString::fromStdString(testenv::testEnvironment().documents) + "/Sphaerion";
}

QString logPath()
{
    return documentsFolder() + "/log.log";
}

QString paramPath()
{
    return documentsFolder() + "/param.xml";
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition())
    {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(50);
    }
    return true;
}

// The X server resets whenever its last client leaves, and a program started during a reset
// cannot connect: the test stays connected from start to end.
void stayConnectedToTheDisplay()
{
    guiApplication();
}

// The names of the top-level windows on the display with the title, through xwininfo.
bool windowShown(const QString& title)
{
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    if (!info.waitForFinished(5000))
        return false;
    return QString::fromUtf8(info.readAllStandardOutput()).contains(title);
}

const QString WindowTitle = QStringLiteral("Zent-Sphaerion Software Pro(Marquell)");

// A refused start ends by itself at once: under a second in the sanitizer build on an idle
// machine (bench_startup measures it beside a first start). The bound only tells a refused start
// from one that waits for something, with room for a loaded machine and the sanitizers' start-up.
constexpr int RefusedStartMs = 30000;

// A started program, killed when the test ends.
struct Running
{
    explicit Running(const QStringList& arguments = {})
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(Program, arguments);
        process.waitForStarted(10000);
    }
    ~Running()
    {
        if (process.state() != QProcess::NotRunning)
        {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // Ends the program as a crash would, without clean-up.
    void killHard()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    QProcess process;
};

// Runs a later start to its end; its exit code, or -1 when it did not end in time.
int runToEnd(const QStringList& arguments, int timeoutMs, qint64* elapsedMs = nullptr)
{
    QElapsedTimer clock;
    clock.start();
    QProcess later;
    later.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    later.start(Program, arguments);
    const bool ended = later.waitForFinished(timeoutMs);
    if (elapsedMs)
        *elapsedMs = clock.elapsed();
    if (!ended)
    {
        later.kill();
        later.waitForFinished(5000);
        return -1;
    }
    return later.exitStatus() == QProcess::NormalExit ? later.exitCode() : -1;
}

// A stage-0 project of the sample's first two videos.
QString writeProject(const QString& path)
{
    const samplerig::Sample sample = samplerig::makeSample(SampleDir);
    if (sample.project.empty())
        return QString();
    ProjectFile project;
    project.globalInfo.imageType = 1;
    project.globalInfo.hfov = 88;
    project.globalInfo.vfov = 135;
    for (int i = 0; i < 2; ++i)
    {
        ProjectVideo video;
        video.path = QString::fromStdString(sample.videos[i]);
        video.cropRight = samplerig::kSide;
        video.cropBottom = samplerig::kSide;
        video.yaw = 11 + i; // told apart from an import's zero angles
        project.videos.push_back(video);
    }
    return project.save(path) ? path : QString();
}

// True when param.xml names the yaws of writeProject.
bool paramFileOfProject()
{
    QFile file(paramPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.readAll();
    return text.contains("<YAW>11</YAW>") && text.contains("<YAW>12</YAW>");
}

} // namespace

TEST(SphaerionStartup, OneInstanceLogsAndTakesLaterProjects)
{
    stayConnectedToTheDisplay();
    QFile::remove(logPath());
    Running first;
    ASSERT_TRUE(waitFor([] { return QFile::exists(logPath()); }, 60000)) << "no log";
    ASSERT_TRUE(waitFor([] { return windowShown(WindowTitle); }, 60000)) << "no window";
    // The window is shown after the log starts; wait until it has settled.
    QThread::msleep(500);
    const QByteArray log = [] {
        QFile file(logPath());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();

    for (const QStringList& arguments : {QStringList(), QStringList{QStringLiteral("--secondary")}})
    {
        qint64 elapsed = 0;
        EXPECT_EQ(runToEnd(arguments, 2 * RefusedStartMs, &elapsed), 0) << arguments.join(' ').toStdString();
        EXPECT_LT(elapsed, RefusedStartMs) << arguments.join(' ').toStdString();
        ::testing::Test::RecordProperty("refusedStartMs", std::to_string(elapsed));
    }
    QFile file(logPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith(log)) << "a later start rewrote the log";
    EXPECT_EQ(first.process.state(), QProcess::Running);

    // A later start with a project: the first opens it, which rewrites param.xml.
    const QString project = writeProject(QString::fromStdString(SampleDir) + "/b.tqr");
    ASSERT_FALSE(project.isEmpty());
    QFile::remove(paramPath());
    const QString relative = QDir::current().relativeFilePath(project);
    EXPECT_EQ(runToEnd({relative}, 2 * RefusedStartMs), 0);
    EXPECT_TRUE(waitFor(paramFileOfProject, 30000)) << "the running window did not open b.tqr";

    // A first instance killed without clean-up leaves its block and socket behind; the next
    // start still comes up.
    first.killHard();
    QFile::remove(logPath());
    Running next;
    EXPECT_TRUE(waitFor([] { return QFile::exists(logPath()); }, 60000)) << "no start after a kill";
    EXPECT_TRUE(waitFor([] { return windowShown(WindowTitle); }, 60000));
    EXPECT_EQ(next.process.state(), QProcess::Running);
}

TEST(SphaerionStartup, OpensTheProjectNamedOnTheCommandLine)
{
    stayConnectedToTheDisplay();
    const QString folder = QString::fromStdString(SampleDir);
    struct Case
    {
        QString name;
        bool opens;
    };
    for (const Case& c : {Case{"x.TQR", true}, Case{"x.tqr.bak", false}})
    {
        const QString project = writeProject(folder + "/" + c.name);
        ASSERT_FALSE(project.isEmpty());
        QFile::remove(paramPath());
        QFile::remove(logPath());
        Running program({project});
        ASSERT_TRUE(waitFor([] { return windowShown(WindowTitle); }, 60000)) << c.name.toStdString();
        // The window looks at its command line 200 ms after it is made; a project it does not open
        // is given 5 s to show that nothing happens.
        const bool opened = waitFor(paramFileOfProject, c.opens ? 30000 : 5000);
        EXPECT_EQ(opened, c.opens) << c.name.toStdString();
        program.killHard();
    }
}

TEST(SphaerionStartup, TakesOverABlockWithoutPrimaryKeepingTheSecondaryCount)
{
    stayConnectedToTheDisplay();
    const QString key = SingleApplication::instanceKey(QString(), QStringLiteral("Zent Sphaerion Software Pro"));
    EXPECT_EQ(key, "Zent Sphaerion Software Pro");
    EXPECT_EQ(SingleApplication::instanceKey("Org/a:b", "App\\1"), "OrgabApp1");

    // A block some process still holds, with no primary and two secondaries counted.
    QSharedMemory block;
    ASSERT_TRUE(ipc::createBlock(block, key, 2));
    block.lock();
    static_cast<quint8*>(block.data())[0] = 0;
    static_cast<quint8*>(block.data())[1] = 2;
    block.unlock();

    Running program;
    ASSERT_TRUE(waitFor([] { return windowShown(WindowTitle); }, 60000));
    block.lock();
    const quint8 primary = static_cast<const quint8*>(block.data())[0];
    const quint8 secondaries = static_cast<const quint8*>(block.data())[1];
    block.unlock();
    EXPECT_EQ(primary, 1);
    EXPECT_EQ(secondaries, 2);
    program.killHard();
}
