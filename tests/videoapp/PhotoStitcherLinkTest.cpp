// The video stitcher's side of the exchange, against the stand-in photo stitcher "Lumivaste" built
// beside this program (FakePhotoStitcher.cpp). Each suite runs in its own process with its own
// temporary folder, so its server and blocks meet no other test's.

#include "AppPaths.h"
#include "DialogAnswer.h"
#include "ExchangeBlocks.h"
#include "GuiApplication.h"
#include "IpcNames.h"
#include "Log.h"
#include "PhotoParamFile.h"
#include "PhotoStitcherLink.h"
#include "RecordEquality.h"
#include "StandInEdits.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <boost/log/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

// Readable texts in failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace
{

using testrecords::sameParam;
using testrecords::samePoint;

// This is an upper bound and not a delay: each wait ends as soon as its signal or file content
// arrives, so only a failing run takes this long.
constexpr int exchangeTimeoutMs = 60000;

// The file name has to match the one SetUp gives to initLogging, or every count of log lines would
// be 0.
std::string logPath()
{
    return testenv::testEnvironment().root + "/exchange.log";
}

// The log of this process, one line per message, written so far.
QStringList logLines()
{
    // Messages may still sit in the sinks; flushing first makes the file hold everything logged up
    // to this call.
    boost::log::core::get()->flush();
    QFile file(QString::fromStdString(logPath()));
    // A log that cannot be opened counts as an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Counts lines, not occurrences: a line that holds the part twice adds 1.
int countLines(const QStringList& lines, const QString& part)
{
    int count = 0;
    for (const QString& line : lines)
        count += line.contains(part) ? 1 : 0;
    return count;
}

// The fields get values of their own that mostly change with i, so swapped fields or records show
// up. The crop stays inside the 160 x 120 frame: its right edge is (10 + i) + (140 - i) = 150 and
// its bottom edge is 120 for any i. The yaws for i = 0 to 3 are -135, -45, 45 and 135, so a turn
// of 30 degrees ends at 165 at most and needs no wrapping at 180.
PhotoParam cameraRecord(int i)
{
    PhotoParam p;
    p.imageType = 3;
    p.cropMode = 1;
    p.cropX = 10 + i;
    p.cropY = 20 + i;
    p.cropWidth = 140 - i;
    p.cropHeight = 100 - i;
    p.circleX = 80 + i;
    p.circleY = 60 - i;
    p.circleR = 55 + i;
    p.hfov = 190.25 + i;
    p.vfov = 190.5 + i;
    p.alpha = 0.01 * i;
    p.beta = -0.02 * i;
    p.gamma = 0.003 * i;
    p.shiftX = 1.5 * i;
    p.shiftY = -2.5 * i;
    p.shearX = 0.001 * i;
    p.shearY = -0.001 * i;
    p.yaw = -135 + 90 * i;
    p.pitch = 2.5 * i;
    p.roll = -1.25 * i;
    return p;
}

// A smooth picture of its own for each camera: JPEG keeps such pictures well above 35 dB.
cv::Mat cameraFrame(int i)
{
    cv::Mat frame(120, 160, CV_8UC3);
    // Green reaches at most 2 * 119 = 238 and red falls no lower than 255 - 159 - 59 = 37. Blue
    // passes 255 only for i = 3, where 136 + 120 = 256 wraps to 0 from column 136 on; the blur
    // below softens that edge.
    for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols; ++x)
            frame.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x + 40 * i), static_cast<uchar>(2 * y),
                                                  static_cast<uchar>(255 - x - y / 2));
    // The disc moves 25 columns per camera, so frames saved under each other's names would not
    // compare as equal.
    cv::circle(frame, cv::Point(40 + 25 * i, 60), 20, cv::Scalar(30 * i, 200, 90), -1, cv::LINE_AA);
    // Sharp edges are what JPEG keeps worst, so they are smoothed before the frame is used.
    cv::GaussianBlur(frame, frame, cv::Size(5, 5), 1.5);
    return frame;
}

// The window's work for `videos` videos, with one frame each and ten control points.
struct WindowWork
{
    // Fills the lists and writes the matching param.xml, so that memory and file agree before an
    // exchange begins. With 0 videos the lists stay empty and a file without records is still
    // written.
    explicit WindowWork(int videos)
    {
        for (int i = 0; i < videos; ++i)
        {
            this->videos << QString("/media/rig/take%1/cam%2.mp4").arg(i).arg(i);
            frames.push_back(cameraFrame(i));
            params.push_back(cameraRecord(i));
        }
        // A point joins two different images, so a single video gets none. The pairs run round the
        // rig: with 4 videos point 3 joins images 3 and 0.
        for (int i = 0; i < 10 && videos > 1; ++i)
        {
            ControlPoint point;
            point.firstImage = i % videos;
            point.secondImage = (i + 1) % videos;
            point.x1 = 10.5 + i;
            point.y1 = 20.25 * i;
            point.x2 = 150 - i;
            point.y2 = 3.75 * i;
            point.error = 0.125 * i;
            // The mode repeats after three points and the flag after two, so the first six points
            // already cover each pairing of the two.
            point.mode = i % 3;
            point.fromMatcher = i % 2 == 0;
            points.push_back(point);
        }
        paramFile = (sphaerionFolder() + "param.xml").toLocal8Bit();
        savePhotoParams(paramFile.toStdString(), params);
    }

    // The link gets pointers into this object, not copies. The window must therefore outlive the
    // link, which is why the tests declare it first, and changes made between two exchanges are
    // seen by the next one.
    PhotoStitcherLink::Work work()
    {
        PhotoStitcherLink::Work w;
        w.videos = &videos;
        w.frames = &frames;
        w.params = &params;
        w.points = &points;
        w.paramFile = &paramFile;
        return w;
    }

    // Videos, frames and camera records belong together by index, and the control points name
    // their images by that same index.
    QStringList videos;
    std::vector<cv::Mat> frames;
    std::vector<PhotoParam> params;
    CPointVector points;
    QByteArray paramFile;
};

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class PhotoStitcherLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Signals, timers and dialogs need the application object, so it comes before anything
        // else.
        guiApplication();
        // SetUp runs for every case, but the log belongs to the process and is opened only once.
        static bool logging = false;
        if (!logging)
            initLogging(testenv::testEnvironment().root, "exchange.log");
        logging = true;
        ASSERT_TRUE(peerDir.isValid());
        qputenv("SPH_PEER_DIR", peerDir.path().toLocal8Bit());
        // Environment variables outlive a case: without this, an exit time or an ending set by an
        // earlier case would still hold here.
        qunsetenv("SPH_PEER_EXIT_MS");
        qunsetenv("SPH_PEER_ENDING");
        answerPeer("none");
        // Taken last, so that lines from earlier cases and from the setup above are not counted
        // for this case.
        logLinesBefore = logLines().size();
    }

    void answerPeer(const QByteArray& mode) { qputenv("SPH_PEER_REPLY", mode); }

    // The log is the process's: the lines this case added to it.
    QStringList caseLogLines() const { return logLines().mid(logLinesBefore); }

    int logLinesBefore = 0;

    QByteArray peerFile(const char* name) const { return fileBytes(peerDir.path() + "/" + name); }

    // Made anew with each fixture object and deleted with it, so "events" and "block1.bin" never
    // come from another case.
    QTemporaryDir peerDir;
};

} // namespace

TEST_F(PhotoStitcherLinkTest, SendsTheFramesRecordsAndPointsAndAppliesTheYawsThatComeBack)
{
    WindowWork window(4);
    // The exchange overwrites the window's records and points, so copies are kept to work out the
    // expected values.
    const std::vector<PhotoParam> sent = window.params;
    const CPointVector sentPoints = window.points;
    // Remembers the buffer itself: the reply has to be written into the existing records, and the
    // check further down fails if the vector was reallocated.
    const PhotoParam* storage = window.params.data();
    answerPeer("yaw30");
    qputenv("SPH_PEER_EXIT_MS", "500");

    PhotoStitcherLink link(window.work(), nullptr);
    // The spies are connected before the service opens, because a spy misses whatever was emitted
    // earlier.
    QSignalSpy started(&link, &PhotoStitcherLink::photoStitcherStarted);
    QSignalSpy finished(&link, &PhotoStitcherLink::photoStitcherFinished);
    QSignalSpy applied(&link, &PhotoStitcherLink::paramsApplied);
    EXPECT_EQ(link.saveCurrentFrames(), 4);
    ASSERT_TRUE(link.openSharedService());
    ASSERT_TRUE(applied.wait(exchangeTimeoutMs)) << peerFile("events").toStdString();
    EXPECT_TRUE(applied.at(0).at(0).toBool()); // changed
    EXPECT_EQ(started.count(), 1);
    // On Unix a local server with a plain name has its socket file in the temporary folder. No
    // group or other bits may be set, so that only the owner can connect.
    const QFileInfo socketFile(QDir::tempPath() + "/" + ipc::userName(exchange::serviceName));
    ASSERT_TRUE(socketFile.exists());
    EXPECT_EQ(socketFile.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther), 0);

    // What the peer received, byte for byte.
    const QByteArray block = peerFile("block1.bin");
    const QStringList paths = link.framePaths();
    // The block takes 12 bytes once, 132 per camera record and 53 per control point: 12 + 528 +
    // 530 = 1070 here. Each path adds 4 bytes and then 2 per UTF-16 unit.
    qint64 expectedSize = 12 + 132 * 4 + 53 * qint64(sentPoints.size());
    for (const QString& path : paths)
        expectedSize += 4 + 2 * path.size();
    EXPECT_EQ(block.size(), expectedSize);
    exchange::BlockContent received;
    QString error;
    ASSERT_TRUE(exchange::readFrameBlock(block, received, &error)) << error.toStdString();
    EXPECT_EQ(received.imagePaths, paths);
    // A set drops duplicates, so a size of 4 means that no two cameras share a picture file.
    EXPECT_EQ(QSet<QString>(received.imagePaths.begin(), received.imagePaths.end()).size(), 4);
    ASSERT_EQ(received.params.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_TRUE(sameParam(received.params[i], sent[i])) << i;
        const cv::Mat written = cv::imread(received.imagePaths[int(i)].toStdString());
        // imread reports failure by an empty picture, which must not reach the PSNR comparison.
        ASSERT_FALSE(written.empty()) << received.imagePaths[int(i)].toStdString();
        // JPEG is lossy, so the pictures are compared by their signal-to-noise ratio and not pixel
        // by pixel.
        const double psnr = cv::PSNR(written, window.frames[i]);
        EXPECT_GE(psnr, 35) << i;
        std::printf("frame %zu: %.1f dB\n", i, psnr);
    }
    // The sizes are asserted before the loop, since a mere expectation would let it index past the
    // end of a shorter list.
    ASSERT_EQ(received.points.size(), sentPoints.size());
    for (size_t i = 0; i < sentPoints.size(); ++i)
        EXPECT_TRUE(samePoint(received.points[i], sentPoints[i])) << i;

    // What came back: the same vector, every yaw 30 degrees on, and param.xml with it; the
    // points as the photo stitcher edited them.
    EXPECT_EQ(window.params.data(), storage);
    std::vector<PhotoParam> onFile;
    ASSERT_TRUE(loadPhotoParams(window.paramFile.toStdString(), onFile));
    ASSERT_EQ(onFile.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        PhotoParam expected = sent[i];
        // Only the yaw may differ from what was sent; the comparison covers the whole record.
        expected.yaw += 30;
        EXPECT_TRUE(sameParam(window.params[i], expected)) << i;
        // The file stores numbers as text, so the yaw read back is allowed a small rounding
        // difference.
        EXPECT_NEAR(onFile[i].yaw, expected.yaw, 1e-4) << i;
    }
    const CPointVector edited = standin::editedPoints(sentPoints);
    ASSERT_EQ(window.points.size(), edited.size());
    for (size_t i = 0; i < edited.size(); ++i)
        EXPECT_TRUE(samePoint(window.points[i], edited[i])) << i;

    // The peer ends by itself and the link says so.
    ASSERT_TRUE(finished.count() > 0 || finished.wait(exchangeTimeoutMs));
    EXPECT_FALSE(link.isPhotoStitcherRunning());
    EXPECT_EQ(countLines(caseLogLines(), "applied 4 camera records and 10 control points"), 1);
}

// Runs one full exchange per malformed reply and compares the window's data and param.xml with
// copies taken before it.
TEST_F(PhotoStitcherLinkTest, MalformedRepliesChangeNothingAndAreLoggedOnce)
{
    const QByteArray modes[] = {"m0", "m3", "huge", "cut100"};
    for (const QByteArray& mode : modes)
    {
        SCOPED_TRACE(mode.toStdString());
        WindowWork window(4);
        const std::vector<PhotoParam> before = window.params;
        const CPointVector pointsBefore = window.points;
        const QByteArray fileBefore = fileBytes(QString::fromLocal8Bit(window.paramFile));
        // All modes share one case and one log, so the refusals are counted as a difference around
        // each exchange.
        const int refusedBefore = countLines(logLines(), "parameters refused");
        answerPeer(mode);

        // The answer is arranged before the link starts, because the warning appears while this
        // thread is still busy waiting for the refusal.
        auto answer = testenv::answerNextDialog("OK", exchangeTimeoutMs);
        PhotoStitcherLink link(window.work(), nullptr);
        QSignalSpy refused(&link, &PhotoStitcherLink::paramsRefused);
        QSignalSpy applied(&link, &PhotoStitcherLink::paramsApplied);
        ASSERT_TRUE(link.openSharedService());
        ASSERT_TRUE(refused.count() > 0 || refused.wait(exchangeTimeoutMs)) << peerFile("events").toStdString();
        EXPECT_EQ(applied.count(), 0);
        EXPECT_TRUE(answer->answered) << answer->error.toStdString();
        EXPECT_EQ(answer->title, "Warning");
        std::printf("%s: %s\n", mode.constData(), qPrintable(refused.at(0).at(0).toString()));

        ASSERT_EQ(window.params.size(), before.size());
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_TRUE(sameParam(window.params[i], before[i])) << i;
        ASSERT_EQ(window.points.size(), pointsBefore.size());
        // Comparing bytes also catches a file that was rewritten with equal values in another
        // form.
        EXPECT_EQ(fileBytes(QString::fromLocal8Bit(window.paramFile)), fileBefore);
        EXPECT_EQ(countLines(logLines(), "parameters refused") - refusedBefore, 1);
    }
}

// With 4 images the valid indices are 0 to 3, so a point that names image 7 is out of range. It
// must not cost the other points or the camera records.
TEST_F(PhotoStitcherLinkTest, APointNamingAMissingImageIsDroppedAndTheRestApplied)
{
    WindowWork window(4);
    const CPointVector sentPoints = window.points;
    answerPeer("image7");
    qputenv("SPH_PEER_EXIT_MS", "200");
    PhotoStitcherLink link(window.work(), nullptr);
    QSignalSpy applied(&link, &PhotoStitcherLink::paramsApplied);
    QSignalSpy finished(&link, &PhotoStitcherLink::photoStitcherFinished);
    ASSERT_TRUE(link.openSharedService());
    ASSERT_TRUE(applied.wait(exchangeTimeoutMs)) << peerFile("events").toStdString();
    EXPECT_TRUE(applied.at(0).at(0).toBool()); // changed
    // It ends by itself, its block with it.
    EXPECT_TRUE(finished.count() > 0 || finished.wait(exchangeTimeoutMs));
    // The points as edited, but for the one naming image 7.
    const CPointVector edited = standin::editedPoints(sentPoints);
    // The expected list has no entry for the point with image 7, so equal sizes already show that
    // it was dropped.
    ASSERT_EQ(window.points.size(), edited.size());
    for (size_t i = 0; i < edited.size(); ++i)
        EXPECT_TRUE(samePoint(window.points[i], edited[i])) << i;
    EXPECT_EQ(countLines(caseLogLines(), "names images 0 and 7 of 4; dropped"), 1);
}

// Like the real photo stitcher, the stand-in stays when its connection closes: the link ends it
// itself, first asking (SIGTERM) and giving it time to finish, then killing one that does not
// end. Nothing is left to QProcess's destructor, which would kill at once with a warning.
TEST_F(PhotoStitcherLinkTest, ClosingTheWindowEndsThePhotoStitcher)
{
    struct Ending
    {
        const char* mode;
        QStringList events; // written by the stand-in after the frame block came
    };
    const Ending endings[] = {{"stays", {"terminated", "ended"}}, {"stubborn", {"SIGTERM ignored"}}};
    for (const Ending& ending : endings)
    {
        SCOPED_TRACE(ending.mode);
        qputenv("SPH_PEER_ENDING", ending.mode);
        // Both rounds share the folder: an old "received" line would end the polling below too
        // early, and old events would mix with the new ones.
        QFile::remove(peerDir.path() + "/events");
        WindowWork window(2);
        // Held by a pointer so that the test can destroy the link at a chosen moment and time its
        // destructor.
        auto link = std::make_unique<PhotoStitcherLink>(window.work(), nullptr);
        QSignalSpy sent(link.get(), &PhotoStitcherLink::frameBlockSent);
        ASSERT_TRUE(link->openSharedService());
        ASSERT_TRUE(sent.wait(exchangeTimeoutMs));
        // Received, and still there once its connection is gone.
        QElapsedTimer received;
        received.start();
        while (!peerFile("events").contains("received") && received.elapsed() < exchangeTimeoutMs)
            QTest::qWait(10);
        // Read now, because the link that knows the process id is gone when it is needed.
        const qint64 pid = link->photoStitcherPid();
        ASSERT_GT(pid, 0);

        // Qt takes a plain function pointer as message handler, so the lambda cannot capture
        // anything; a static list is within its reach. It outlives a round and is therefore
        // cleared.
        static QStringList processWarnings;
        processWarnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&,
                                                                    const QString& text) {
            if (text.startsWith("QProcess"))
                processWarnings << text;
        });
        QElapsedTimer clock;
        clock.start();
        link.reset();
        const qint64 elapsed = clock.elapsed();
        // Put back before the checks, so that messages go their usual way again.
        qInstallMessageHandler(previous);
        EXPECT_LT(elapsed, 3000);
        EXPECT_EQ(processWarnings, QStringList());
        // Signal 0 sends nothing and only asks whether the process exists. An ended child that
        // nobody has waited for still exists, so a failing call also proves that it was reaped.
        EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0); // gone, and reaped
        QStringList events = QString::fromUtf8(peerFile("events")).split('\n', Qt::SkipEmptyParts);
        // Drops everything up to and including the "received" line, which leaves what happened
        // after the block arrived.
        events = events.mid(events.indexOf(QRegularExpression("received .*")) + 1);
        EXPECT_EQ(events, ending.events);
        std::printf("%s: photo stitcher ended %lld ms after the close\n", ending.mode, static_cast<long long>(elapsed));
    }
    qunsetenv("SPH_PEER_ENDING");
}

TEST_F(PhotoStitcherLinkTest, WithoutThePhotoStitcherTheErrorBoxAppearsAndNothingStarts)
{
    WindowWork window(2);
    PhotoStitcherLink link(window.work(), nullptr);
    // The fresh folder holds no such file, so the link finds no program to start.
    link.setProgramPath(peerDir.path() + "/Lumivaste");
    QSignalSpy started(&link, &PhotoStitcherLink::photoStitcherStarted);
    auto answer = testenv::answerNextDialog("OK", exchangeTimeoutMs);
    EXPECT_FALSE(link.openSharedService());
    EXPECT_TRUE(answer->answered) << answer->error.toStdString();
    EXPECT_EQ(answer->title, "Error!");
    EXPECT_TRUE(answer->text.startsWith("Software is not complete,please contact us : ")) << answer->text.toStdString();
    // The box names the missing program and how to build it.
    EXPECT_TRUE(answer->text.contains(peerDir.path() + "/Lumivaste")) << answer->text.toStdString();
    EXPECT_TRUE(answer->text.contains("--target Lumivaste")) << answer->text.toStdString();
    EXPECT_FALSE(link.isPhotoStitcherRunning());
    // Gives a start signal that is still queued the chance to arrive before it is counted as
    // absent.
    QCoreApplication::processEvents();
    EXPECT_EQ(started.count(), 0);
}

// Checks how picture names are made from video names, and that the shared folder holds just the
// pictures of the latest save.
TEST(PhotoStitcherLinkFrames, EveryVideoGetsAFileOfItsOwn)
{
    guiApplication();
    struct Case
    {
        QStringList videos;
        int frames;
        QStringList names;
    };
    // In the second case cam.mp4 takes cam.jpg and cam_1.mp4 takes cam_1.jpg. cam.MOV finds both
    // taken and becomes cam_2.jpg, and cam.x.avi, cut at its first dot, becomes cam_3.jpg. The
    // third case has videos but no frames: the paths are still named, yet nothing is written.
    const Case cases[] = {
        {{"/a/cam.mp4", "/b/cam.mp4"}, 2, {"cam.jpg", "cam_1.jpg"}},
        {{"/a/cam.mp4", "/b/cam_1.mp4", "/c/cam.MOV", "/d/cam.x.avi"}, 4, {"cam.jpg", "cam_1.jpg", "cam_2.jpg", "cam_3.jpg"}},
        {{"/x/left.mp4", "/x/right.mp4", "/x/back.mp4"}, 0, {"left.jpg", "right.jpg", "back.jpg"}},
        {{}, 0, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.videos.join(",").toStdString());
        const QString folder = PhotoStitcherLink::sharedFolder();
        QDir().mkpath(folder);
        // A leftover from an earlier save: it must be gone afterwards, even when there are no
        // frames to write.
        testenv::writeFile((folder + "/stale.jpg").toStdString(), "old");

        WindowWork window(0);
        window.videos = c.videos;
        for (int i = 0; i < c.frames; ++i)
            window.frames.push_back(cameraFrame(i));
        PhotoStitcherLink link(window.work(), nullptr);
        EXPECT_EQ(link.saveCurrentFrames(), c.frames);

        QStringList expectedPaths;
        for (const QString& name : c.names)
            expectedPaths << folder + "/" + name;
        EXPECT_EQ(link.framePaths(), expectedPaths);
        QStringList onDisk = QDir(folder).entryList(QDir::Files, QDir::Name);
        QStringList expectedOnDisk = c.frames > 0 ? c.names : QStringList();
        // The folder listing is sorted by name, so the expected names are sorted as well.
        expectedOnDisk.sort();
        EXPECT_EQ(onDisk, expectedOnDisk);
    }
}

// Killed processes leave their shared blocks, locks and socket file behind; a new exchange has to
// get past them and still apply the reply.
TEST(PhotoStitcherLinkLeftovers, AfterAKilledPeerAndAKilledWindowANewExchangeWorks)
{
    guiApplication();
    // A window holding the server and the frame block, a peer holding the parameter block; both
    // with their block locked when killed.
    QProcess window;
    QProcess peer;
    window.start(SPH_IPC_HOLDER, {exchange::frameBlockName, exchange::serviceName});
    peer.start(SPH_IPC_HOLDER, {exchange::paramBlockName, "SphKilledPeer"});
    for (QProcess* holder : {&window, &peer})
    {
        // The holder's first output tells that it has its block and server. Killed any sooner, it
        // might leave nothing behind to test against.
        ASSERT_TRUE(holder->waitForReadyRead(30000)) << holder->readAllStandardError().toStdString();
        ::kill(static_cast<pid_t>(holder->processId()), SIGKILL);
        ASSERT_TRUE(holder->waitForFinished(10000));
    }

    QTemporaryDir peerDir;
    qputenv("SPH_PEER_DIR", peerDir.path().toLocal8Bit());
    qputenv("SPH_PEER_REPLY", "yaw30");
    WindowWork work(3);
    PhotoStitcherLink link(work.work(), nullptr);
    QSignalSpy applied(&link, &PhotoStitcherLink::paramsApplied);
    ASSERT_TRUE(link.openSharedService());
    ASSERT_TRUE(applied.wait(exchangeTimeoutMs)) << fileBytes(peerDir.path() + "/events").toStdString();
    // Camera 0 starts at yaw -135, so -105 is expected.
    EXPECT_DOUBLE_EQ(work.params[0].yaw, cameraRecord(0).yaw + 30);
}

// Uses one link for two rounds and changes the window's data in between, so a link that kept the
// first round's data would fail in the second.
TEST_F(PhotoStitcherLinkTest, ASecondExchangeSendsTheRecordsOfThatMoment)
{
    WindowWork window(3);
    answerPeer("echo");
    qputenv("SPH_PEER_EXIT_MS", "200");
    PhotoStitcherLink link(window.work(), nullptr);
    QSignalSpy finished(&link, &PhotoStitcherLink::photoStitcherFinished);
    QSignalSpy applied(&link, &PhotoStitcherLink::paramsApplied);
    for (int round = 0; round < 2; ++round)
    {
        // Yaw 10 with 4 points goes out in the first round, yaw 20 with 3 points in the second.
        window.params[1].yaw = 10.0 * (round + 1);
        window.points.resize(static_cast<size_t>(4 - round));
        ASSERT_TRUE(link.openSharedService());
        ASSERT_TRUE(finished.wait(exchangeTimeoutMs)) << peerFile("events").toStdString();
        exchange::BlockContent received;
        ASSERT_TRUE(exchange::readFrameBlock(peerFile("block1.bin"), received));
        ASSERT_EQ(received.params.size(), 3u);
        EXPECT_EQ(received.params[1].yaw, 10.0 * (round + 1)) << round;
        EXPECT_EQ(received.points.size(), static_cast<size_t>(4 - round)) << round;
        // What came back is what was sent: applied, and told unchanged.
        ASSERT_TRUE(applied.count() > round || applied.wait(exchangeTimeoutMs)) << round;
        EXPECT_FALSE(applied.at(round).at(0).toBool()) << round;
        // The exchange ended with the photo stitcher: its socket is gone, not kept until the end.
        QElapsedTimer waited;
        waited.start();
        // The socket may be deleted only after the finished signal has been handled, so events are
        // kept running until the link has no socket left.
        while (!link.findChildren<QLocalSocket*>().isEmpty() && waited.elapsed() < exchangeTimeoutMs)
            QTest::qWait(10);
        EXPECT_TRUE(link.findChildren<QLocalSocket*>().isEmpty()) << round;
    }
}
