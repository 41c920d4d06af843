// "Edit Stitching Parameter" of the main window on the stitched sample rig, against the stand-in
// photo stitcher "Lumivaste" beside this program: what it receives, what comes back to the
// preview, the lens dialog afterwards, a missing photo stitcher and the close while it runs.

#include "ContourMask.h"
#include "CropDlg.h"
#include "DialogAnswer.h"
#include "ExchangeBlocks.h"
#include "GuiApplication.h"
#include "MainWindow.h"
#include "PanoViewDock.h"
#include "PhotoParamFile.h"
#include "PhotoStitcherLink.h"
#include "ProjectFile.h"
#include "RecordEquality.h"
#include "Resources.h"
#include "SampleRig.h"
#include "SeamMaskFixture.h"
#include "StandInEdits.h"
#include "TestEnvironment.h"
#include "VideoPlayer.h"
#include "VideoViewDock.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <functional>
#include <memory>

extern "C" {
#include <libavutil/log.h>
}

namespace
{

using testrecords::sameParam;
using testrecords::samePoint;

constexpr int kExchangeTimeoutMs = 120000;

// The sample rig as a stitched project (its true cameras and offsets) with a few control points.
QString stitchedSampleProject()
{
    const std::string folder = SPH_TEST_TMP "/sample";
    const samplerig::Sample sample = samplerig::makeSample(folder);
    if (sample.project.empty())
        return QString();
    const std::vector<PhotoParam> cameras = samplerig::cameras();
    ProjectFile project;
    project.globalInfo.state = 2;
    project.globalInfo.imageType = cameras[0].imageType;
    project.globalInfo.hfov = project.globalInfo.vfov = samplerig::kFieldOfView;
    for (size_t i = 0; i < sample.videos.size(); ++i)
    {
        ProjectVideo video;
        video.path = QString::fromStdString(sample.videos[i]);
        video.syncFrame = samplerig::kSampleDelays[i];
        video.cropRight = video.cropBottom = samplerig::kSide;
        video.yaw = cameras[i].yaw;
        video.pitch = cameras[i].pitch;
        video.roll = cameras[i].roll;
        project.videos.push_back(video);
        ControlPoint point;
        point.firstImage = static_cast<int32_t>(i);
        point.secondImage = static_cast<int32_t>((i + 1) % sample.videos.size());
        point.x1 = 400 + i;
        point.y1 = 240 - i;
        point.x2 = 80 + i;
        point.y2 = 240 + i;
        point.error = 0.5 * i;
        point.fromMatcher = true;
        project.controlPoints.push_back(point);
    }
    const QString path = QString::fromStdString(folder) + "/exchange.tqr";
    return project.save(path) ? path : QString();
}

// Running, neither gone nor a zombie waiting to be reaped.
bool photoStitcherAlive(qint64 pid)
{
    const std::string stat = testenv::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

cv::Mat grey(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    cv::Mat wrapped(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                    static_cast<size_t>(rgb.bytesPerLine()));
    cv::Mat result;
    cv::cvtColor(wrapped, result, cv::COLOR_RGB2GRAY);
    return result;
}

// The horizontal turn (pixels, in -width/2..width/2) that best maps `before` onto `after`: rows of
// the middle half, zero-mean, circularly cross-correlated.
int horizontalShift(const QImage& before, const QImage& after)
{
    const cv::Mat a = grey(before), b = grey(after);
    const int width = a.cols;
    std::vector<double> score(static_cast<size_t>(width), 0.0);
    for (int y = a.rows / 4; y < 3 * a.rows / 4; y += 2)
    {
        std::vector<double> ra(static_cast<size_t>(width)), rb(static_cast<size_t>(width));
        const double ma = cv::mean(a.row(y))[0], mb = cv::mean(b.row(y))[0];
        for (int x = 0; x < width; ++x)
        {
            ra[size_t(x)] = a.at<uchar>(y, x) - ma;
            rb[size_t(x)] = b.at<uchar>(y, x) - mb;
        }
        for (int s = 0; s < width; ++s)
            for (int x = 0; x < width; ++x)
                score[size_t(s)] += ra[size_t(x)] * rb[size_t((x + s) % width)];
    }
    const int best = static_cast<int>(std::max_element(score.begin(), score.end()) - score.begin());
    return best > width / 2 ? best - width : best;
}

// Runs `action` on the next modal dialog of type T from that dialog's own event loop; gives up
// after kExchangeTimeoutMs.
template <typename T>
void onNextModal(std::function<void(T*)> action)
{
    auto* timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, action, clock]() {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (dialog || clock->elapsed() > kExchangeTimeoutMs)
        {
            timer->stop();
            timer->deleteLater();
        }
        if (dialog)
            action(dialog);
    });
    timer->start(20);
}

// A message box nobody answers would keep a case waiting inside the box's own event loop, past
// every bound of the case: one left open for 30 s is closed, and the case fails with its text.
class UnansweredBoxes
{
public:
    UnansweredBoxes()
    {
        QObject::connect(&timer, &QTimer::timeout, [this]() {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box != open)
            {
                open = box;
                clock.start();
                return;
            }
            if (box && clock.elapsed() > 30000)
            {
                ADD_FAILURE() << "a message box was left open for 30 s: \"" << box->windowTitle().toStdString()
                              << "\": " << box->text().toStdString();
                box->reject();
            }
        });
        timer.start(100);
    }

private:
    QTimer timer;
    QPointer<QMessageBox> open;
    QElapsedTimer clock;
};


class MainWindowExchange : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        guiApplication();
        registerResources();
        av_log_set_level(AV_LOG_QUIET);
        projectPath = stitchedSampleProject();
    }

    void SetUp() override
    {
        ASSERT_FALSE(projectPath.isEmpty()) << "the sample could not be made";
        ASSERT_TRUE(peerDir.isValid());
        qputenv("SPH_PEER_DIR", peerDir.path().toLocal8Bit());
        qunsetenv("SPH_PEER_EXIT_MS");
        qunsetenv("SPH_PEER_ENDING");
        qunsetenv("SPH_PEER_ANSWER");
        window = std::make_unique<MainWindow>();
        window->resize(1600, 900);
        window->show();
        QTest::qWait(300);
        window->openProjectFile(projectPath);
        ASSERT_EQ(window->projectStage(), 2);
        ASSERT_EQ(window->currentFrames().size(), 4u);
        ASSERT_FALSE(window->panoramaImage().isNull());
    }

    void TearDown() override { window.reset(); }

    QByteArray peerFile(const char* name) const { return fileBytes(peerDir.path() + "/" + name); }

    // Waits (bounded) for the spy's signal; on failure says what was awaited and what the photo
    // stitcher stand-in did.
    testing::AssertionResult arrives(QSignalSpy& spy, const char* what) const
    {
        if (spy.count() > 0 || spy.wait(kExchangeTimeoutMs))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "waited " << kExchangeTimeoutMs / 1000 << " s for " << what
                                           << "; the photo stitcher's events: " << peerFile("events").toStdString();
    }

    static QString projectPath;
    UnansweredBoxes unansweredBoxes;
    QTemporaryDir peerDir;
    std::unique_ptr<MainWindow> window;
};

QString MainWindowExchange::projectPath;

} // namespace

TEST_F(MainWindowExchange, EditSendsTheCurrentFramesAndTheTurnedYawsComeBackToThePreview)
{
    qputenv("SPH_PEER_REPLY", "yaw30");
    qputenv("SPH_PEER_EXIT_MS", "1500");
    const std::vector<PhotoParam> before = window->cameraParams();
    const CPointVector points = window->controlPoints();
    ASSERT_EQ(points.size(), 4u);
    std::vector<cv::Mat> frames;
    for (const cv::Mat& frame : window->currentFrames())
        frames.push_back(frame.clone());
    const QImage previewBefore = window->panoramaImage();

    PhotoStitcherLink* link = window->photoStitcherLink();
    QSignalSpy started(link, &PhotoStitcherLink::photoStitcherStarted);
    QSignalSpy finished(link, &PhotoStitcherLink::photoStitcherFinished);
    QSignalSpy applied(link, &PhotoStitcherLink::paramsApplied);
    ASSERT_TRUE(window->editParamButton()->isEnabled());
    EXPECT_EQ(window->editParamButton()->toolTip(), "Edit Stitching Parameter");
    window->editParamButton()->click();
    ASSERT_TRUE(arrives(started, "the photo stitcher's start"));
    EXPECT_FALSE(window->editParamButton()->isEnabled());
    ASSERT_TRUE(arrives(applied, "the parameters coming back"));
    EXPECT_TRUE(applied.at(0).at(0).toBool());
    EXPECT_TRUE(window->hasUnsavedWork());

    // What the photo stitcher received.
    const QByteArray block = peerFile("block1.bin");
    exchange::BlockContent received;
    QString error;
    ASSERT_TRUE(exchange::readFrameBlock(block, received, &error)) << error.toStdString();
    qint64 expectedSize = 12 + 132 * 4 + 53 * qint64(points.size());
    for (const QString& path : received.imagePaths)
        expectedSize += 4 + 2 * path.size();
    EXPECT_EQ(block.size(), expectedSize);
    ASSERT_EQ(received.imagePaths.size(), 4);
    EXPECT_EQ(QSet<QString>(received.imagePaths.begin(), received.imagePaths.end()).size(), 4);
    for (int i = 0; i < 4; ++i)
    {
        const cv::Mat written = cv::imread(received.imagePaths[i].toStdString());
        ASSERT_EQ(written.size(), frames[size_t(i)].size()) << received.imagePaths[i].toStdString();
        const double psnr = cv::PSNR(written, frames[size_t(i)]);
        EXPECT_GE(psnr, 35) << i;
        std::printf("frame %d: %s, %.1f dB\n", i, qPrintable(received.imagePaths[i]), psnr);
        EXPECT_TRUE(sameParam(received.params[size_t(i)], before[size_t(i)])) << i;
    }
    ASSERT_EQ(received.points.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i)
        EXPECT_TRUE(samePoint(received.points[i], points[i])) << i;

    // What came back: the window's records and control points, param.xml and the preview. The
    // stand-in edited the points: the window holds its points, not those it sent.
    const CPointVector edited = standin::editedPoints(points);
    ASSERT_EQ(window->controlPoints().size(), edited.size());
    for (size_t i = 0; i < edited.size(); ++i)
        EXPECT_TRUE(samePoint(window->controlPoints()[i], edited[i])) << i;
    std::vector<PhotoParam> onFile;
    ASSERT_TRUE(loadPhotoParams(window->paramFilePath().toStdString(), onFile));
    ASSERT_EQ(onFile.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_DOUBLE_EQ(window->cameraParams()[i].yaw, before[i].yaw + 30) << i;
        EXPECT_NEAR(onFile[i].yaw, before[i].yaw + 30, 1e-3) << i;
    }
    const QImage previewAfter = window->panoramaImage();
    previewAfter.save(QString(SPH_TEST_TMP) + "/exchange-after.png");
    const int shift = horizontalShift(previewBefore, previewAfter);
    const double expected = previewBefore.width() * 30.0 / 360.0;
    std::printf("preview %dx%d turned by %d px (expected %.1f)\n", previewBefore.width(), previewBefore.height(),
                shift, expected);
    EXPECT_NEAR(std::abs(shift), expected, 2.0);

    // The button comes back when the photo stitcher has gone.
    ASSERT_TRUE(arrives(finished, "the photo stitcher's end"));
    EXPECT_TRUE(window->editParamButton()->isEnabled());

    // The lens dialog edits the records that came back, in the window's own list.
    videoPlayerCtrl* player = window->videoDock()->players().at(0);
    int editedCentreX = -1;
    onNextModal<CropDlg>([&editedCentreX](CropDlg* dialog) {
        dialog->centreXBox()->setValue(dialog->centreXBox()->value() + 5);
        editedCentreX = dialog->photoParam().circleX;
        dialog->accept();
    });
    player->crop();
    ASSERT_GE(editedCentreX, 0);
    EXPECT_EQ(window->cameraParams()[0].circleX, editedCentreX);
    EXPECT_DOUBLE_EQ(window->cameraParams()[0].yaw, before[0].yaw + 30);
}

TEST_F(MainWindowExchange, WithoutThePhotoStitcherTheErrorBoxAppearsAndNothingStarts)
{
    window->photoStitcherLink()->setProgramPath(peerDir.path() + "/Lumivaste");
    QSignalSpy started(window->photoStitcherLink(), &PhotoStitcherLink::photoStitcherStarted);
    auto answer = testenv::answerNextDialog("OK", kExchangeTimeoutMs);
    window->editParamButton()->click();
    EXPECT_TRUE(answer->answered) << answer->error.toStdString();
    EXPECT_EQ(answer->title, "Error!");
    EXPECT_TRUE(answer->text.startsWith("Software is not complete,please contact us : "));
    QTest::qWait(200);
    EXPECT_EQ(started.count(), 0);
    EXPECT_FALSE(window->photoStitcherLink()->isPhotoStitcherRunning());
    // The frames were written all the same.
    EXPECT_EQ(QDir(PhotoStitcherLink::sharedFolder()).entryList(QDir::Files).size(), 4);
}

// A photo stitcher that ignores its connection's end and SIGTERM: the window's close asks it to
// end, and kills it after the grace.
TEST_F(MainWindowExchange, ClosingTheWindowEndsThePhotoStitcherWithinThreeSeconds)
{
    qputenv("SPH_PEER_REPLY", "none");
    qputenv("SPH_PEER_ENDING", "stubborn");
    QSignalSpy sent(window->photoStitcherLink(), &PhotoStitcherLink::frameBlockSent);
    window->editParamButton()->click();
    ASSERT_TRUE(arrives(sent, "the frame block to be sent"));
    const qint64 pid = window->photoStitcherLink()->photoStitcherPid();
    ASSERT_GT(pid, 0);
    // The photo stitcher's end is watched from a thread of its own: the rest of the window's
    // destruction (the preview task) takes its own time.
    std::atomic<qint64> endedAfter{-1};
    QElapsedTimer clock;
    clock.start();
    std::thread watcher([pid, &clock, &endedAfter]() {
        while (clock.elapsed() < 10000)
        {
            if (!photoStitcherAlive(pid))
            {
                endedAfter = clock.elapsed();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // The link ends it itself: left to QProcess's destructor it would be killed with a warning.
    static QStringList processWarnings;
    processWarnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            if (text.startsWith("QProcess"))
                processWarnings << text;
        });
    window.reset();
    qInstallMessageHandler(previous);
    const qint64 closed = clock.elapsed();
    watcher.join();
    EXPECT_TRUE(processWarnings.isEmpty()) << processWarnings.join('\n').toStdString();
    EXPECT_GE(endedAfter.load(), 0);
    EXPECT_LT(endedAfter.load(), 3000);
    EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0); // reaped
    EXPECT_TRUE(peerFile("events").contains("SIGTERM ignored")) << peerFile("events").toStdString();
    std::printf("photo stitcher ended %lld ms after the close began; the window took %lld ms\n",
                static_cast<long long>(endedAfter.load()), static_cast<long long>(closed));
}

// After playback the photo stitcher gets the frames on screen, not those of the last seek.
TEST_F(MainWindowExchange, EditAfterPlaybackSendsTheFramesOnScreen)
{
    qputenv("SPH_PEER_REPLY", "echo");
    qputenv("SPH_PEER_EXIT_MS", "200");
    const int last = static_cast<int>(window->lastFrame());
    ASSERT_GT(last, 20);
    window->SeekTime(last - 12);
    std::vector<cv::Mat> seekFrames;
    for (const cv::Mat& frame : window->currentFrames())
        seekFrames.push_back(frame.clone());
    ASSERT_EQ(seekFrames.size(), 4u);
    QToolButton* play = window->panoDock()->m_playButton;
    play->click();
    QElapsedTimer played;
    played.start();
    while (window->isPlaying() && played.elapsed() < kExchangeTimeoutMs)
        QTest::qWait(20);
    ASSERT_FALSE(window->isPlaying());
    ASSERT_EQ(window->currentPosition(), last);

    PhotoStitcherLink* link = window->photoStitcherLink();
    QSignalSpy finished(link, &PhotoStitcherLink::photoStitcherFinished);
    window->editParamButton()->click();
    ASSERT_TRUE(finished.count() > 0 || finished.wait(kExchangeTimeoutMs)) << peerFile("events").toStdString();
    exchange::BlockContent received;
    ASSERT_TRUE(exchange::readFrameBlock(peerFile("block1.bin"), received));
    ASSERT_EQ(received.imagePaths.size(), 4);
    for (int i = 0; i < 4; ++i)
    {
        // The video's own frame at the position on screen, decoded here.
        cv::VideoCapture capture(window->inputVideos()[i].toStdString(), cv::CAP_FFMPEG);
        cv::Mat shown;
        const int index = last + static_cast<int>(window->syncOffsets()[size_t(i)]);
        for (int k = 0; k <= index; ++k)
            ASSERT_TRUE(capture.read(shown)) << i << " frame " << k;
        const cv::Mat written = cv::imread(received.imagePaths[i].toStdString());
        ASSERT_EQ(written.size(), shown.size()) << i;
        const double onScreen = cv::PSNR(written, shown), ofTheSeek = cv::PSNR(written, seekFrames[size_t(i)]);
        std::printf("camera %d: %.1f dB to the frame on screen, %.1f dB to the seek's\n", i, onScreen, ofTheSeek);
        EXPECT_GE(onScreen, 35) << i;
        EXPECT_GT(onScreen, ofTheSeek + 3) << i;
    }
}


// The photo stitcher closed with "Sync Parameter" and nothing edited: what comes back is what was
// sent, and the work has nothing to save.
TEST_F(MainWindowExchange, ParametersSentBackUnchangedLeaveTheWorkSaved)
{
    qputenv("SPH_PEER_REPLY", "echo");
    qputenv("SPH_PEER_EXIT_MS", "200");
    ASSERT_FALSE(window->hasUnsavedWork());
    const std::vector<PhotoParam> before = window->cameraParams();
    PhotoStitcherLink* link = window->photoStitcherLink();
    QSignalSpy applied(link, &PhotoStitcherLink::paramsApplied);
    QSignalSpy finished(link, &PhotoStitcherLink::photoStitcherFinished);
    window->editParamButton()->click();
    ASSERT_TRUE(arrives(applied, "the parameters coming back"));
    EXPECT_FALSE(applied.at(0).at(0).toBool());
    EXPECT_FALSE(window->hasUnsavedWork());
    ASSERT_EQ(window->cameraParams().size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_TRUE(sameParam(window->cameraParams()[i], before[i])) << i;
    EXPECT_EQ(window->controlPoints().size(), 4u);
    EXPECT_TRUE(arrives(finished, "the photo stitcher's end"));
}

// Four other videos for a second project: the sample's, under names of their own in `folder`.
QStringList otherVideos(const QString& projectPath, const QString& folder)
{
    QDir().mkpath(folder);
    ProjectFile sample;
    if (!sample.load(projectPath))
        return {};
    QStringList others;
    for (int i = 0; i < 4; ++i)
    {
        const QString copy = folder + QString("/other_%1.mp4").arg(i);
        if (!QFile::exists(copy) && !QFile::copy(sample.videos[size_t(i)].path, copy))
            return {};
        others << copy;
    }
    return others;
}

// An import starts a new project, whatever way the one before came: nothing of that one (its
// control points, seam masks, frames) is saved with the new videos or sent for them.
TEST_F(MainWindowExchange, AnImportStartsANewProjectWithoutTheOldOnesPointsMasksOrFrames)
{
    const QString folder = QStringLiteral(SPH_TEST_TMP "/import-new");
    const QStringList others = otherVideos(projectPath, folder);
    ASSERT_EQ(others.size(), 4);
    // The stitched sample with seam masks on its first two videos over frames 10-40.
    ProjectFile masked;
    ASSERT_TRUE(masked.load(projectPath));
    masked.contours.push_back(seammasks::firstTwoVideos());
    const QString maskedPath = folder + "/masked.tqr";
    ASSERT_TRUE(masked.save(maskedPath));

    struct Origin
    {
        const char* name;
        std::function<void()> reach;
    };
    const Origin origins[] = {
        {"opened", [&] { window->openProjectFile(maskedPath); }},
        {"handed over", [&] { window->openKnockedProject(maskedPath); }},
        {"stitched",
         [&] {
             window->openProjectFile(projectPath);
             window->stitchAction()->trigger();
         }},
    };
    for (const Origin& origin : origins)
    {
        SCOPED_TRACE(origin.name);
        // A window of its own for each: its photo stitcher goes with it.
        window.reset();
        window = std::make_unique<MainWindow>();
        window->resize(1600, 900);
        window->show();
        QTest::qWait(300);
        origin.reach();
        ASSERT_EQ(window->projectStage(), 2);
        ASSERT_FALSE(window->controlPoints().empty());
        const bool stitched = window->hasUnsavedWork();
        if (std::string(origin.name) != "stitched")
        {
            ASSERT_FALSE(stitched);
            ASSERT_TRUE(window->panoDock()->m_bCustomMask);
        }
        else
        {
            ASSERT_TRUE(stitched);
        }

        {
            std::shared_ptr<const testenv::DialogAnswer> question;
            if (stitched)
                question = testenv::answerNextDialog("Don't Save", kExchangeTimeoutMs);
            window->importVideos(others);
            if (question)
            {
                EXPECT_TRUE(question->answered) << question->error.toStdString();
            }
        }
        ASSERT_EQ(window->inputVideos(), others);
        EXPECT_EQ(window->projectStage(), 0);
        EXPECT_TRUE(window->controlPoints().empty());
        EXPECT_TRUE(window->currentFrames().empty());
        EXPECT_EQ(window->previewTask().getNumVideos(), 0);
        EXPECT_FALSE(window->panoDock()->m_bCustomMask);

        const QString saved = folder + "/after-import.tqr";
        QFile::remove(saved);
        auto named = testenv::answerNextFileDialog(saved, kExchangeTimeoutMs);
        window->saveProjectAction()->trigger();
        ASSERT_TRUE(named->answered) << named->error.toStdString();
        ProjectFile written;
        ASSERT_TRUE(written.load(saved));
        EXPECT_EQ(written.globalInfo.state, 0);
        ASSERT_EQ(written.videos.size(), 4u);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(QFileInfo(written.videos[size_t(i)].path).fileName(), QFileInfo(others[i]).fileName());
        EXPECT_TRUE(written.controlPoints.empty()) << written.controlPoints.size() << " points saved";
        std::vector<ContourMaskGroup> masks;
        loadContourMasks(saved.toStdString(), masks);
        EXPECT_TRUE(masks.empty()) << masks.size() << " mask groups saved";
        std::printf("%s, then imported: the saved project holds %zu control points and %zu mask groups\n",
                    origin.name, written.controlPoints.size(), masks.size());

        // What "Edit Stitching Parameter" hands to the photo stitcher for these videos.
        qputenv("SPH_PEER_REPLY", "none");
        QFile::remove(peerDir.path() + "/block1.bin");
        QSignalSpy sent(window->photoStitcherLink(), &PhotoStitcherLink::frameBlockSent);
        window->SaveCurFrame();
        ASSERT_TRUE(arrives(sent, "the frame block"));
        // The stand-in keeps what it read once it has read it.
        const int bytes = sent.at(0).at(0).toInt();
        QElapsedTimer waited;
        waited.start();
        while (peerFile("block1.bin").size() != bytes && waited.elapsed() < kExchangeTimeoutMs)
            QTest::qWait(20);
        exchange::BlockContent received;
        ASSERT_TRUE(exchange::readFrameBlock(peerFile("block1.bin"), received));
        EXPECT_EQ(received.params.size(), 4u);
        EXPECT_TRUE(received.points.empty()) << received.points.size() << " points sent";
        EXPECT_TRUE(QDir(PhotoStitcherLink::sharedFolder()).entryList(QDir::Files).isEmpty());
    }
}

// The photo stitcher left open on project A while project B (as many cameras) is imported: what its
// "Sync Parameter" sends afterwards must not become B's lenses, orientations and control points.
TEST_F(MainWindowExchange, ThePhotoStitcherOfTheWorkBeforeAnImportNoLongerReachesTheWork)
{
    const QStringList others = otherVideos(projectPath, QStringLiteral(SPH_TEST_TMP "/import-fenced"));
    ASSERT_EQ(others.size(), 4);
    qputenv("SPH_PEER_REPLY", "yaw30");
    qputenv("SPH_PEER_ENDING", "stays");
    qputenv("SPH_PEER_ANSWER", "ontrigger");
    PhotoStitcherLink* link = window->photoStitcherLink();
    QSignalSpy sent(link, &PhotoStitcherLink::frameBlockSent);
    QSignalSpy applied(link, &PhotoStitcherLink::paramsApplied);
    QSignalSpy refused(link, &PhotoStitcherLink::paramsRefused);
    window->editParamButton()->click();
    ASSERT_TRUE(arrives(sent, "the frame block of project A"));
    QElapsedTimer waited;
    waited.start();
    while (!peerFile("events").contains("received") && waited.elapsed() < kExchangeTimeoutMs)
        QTest::qWait(20);
    ASSERT_TRUE(peerFile("events").contains("received")) << peerFile("events").toStdString();

    window->importVideos(others);
    qunsetenv("SPH_PEER_ANSWER");
    ASSERT_EQ(window->inputVideos(), others);
    const std::vector<PhotoParam> imported = window->cameraParams();
    const QByteArray paramFile = fileBytes(window->paramFilePath());
    ASSERT_FALSE(window->hasUnsavedWork());

    // The photo stitcher's user presses "Sync Parameter" now.
    QFile(peerDir.path() + "/send").open(QIODevice::WriteOnly);
    waited.restart();
    auto answered = [this] {
        const QByteArray events = peerFile("events");
        return events.contains("answered") || events.contains("not connected");
    };
    while (!answered() && waited.elapsed() < kExchangeTimeoutMs)
        QTest::qWait(20);
    ASSERT_TRUE(answered()) << peerFile("events").toStdString();
    // Whatever it sent has had time to arrive.
    applied.wait(1500);
    const QByteArray events = peerFile("events");
    std::printf("the photo stitcher of project A after the import: %s", events.constData());
    EXPECT_TRUE(events.contains("not connected")) << events.toStdString();
    EXPECT_EQ(applied.count(), 0);
    EXPECT_EQ(refused.count(), 0);
    ASSERT_EQ(window->cameraParams().size(), imported.size());
    for (size_t i = 0; i < imported.size(); ++i)
    {
        EXPECT_TRUE(sameParam(window->cameraParams()[i], imported[i])) << i;
        std::printf("camera %zu: yaw %.2f (project A's photo stitcher sent A's yaw + 30)\n", i,
                    window->cameraParams()[i].yaw);
    }
    EXPECT_TRUE(window->controlPoints().empty()) << window->controlPoints().size() << " points";
    EXPECT_EQ(fileBytes(window->paramFilePath()), paramFile);
    EXPECT_FALSE(window->hasUnsavedWork());
    // The photo stitcher stays open for its user, who is told there; the window's close ends it.
    EXPECT_TRUE(link->isPhotoStitcherRunning());
}
