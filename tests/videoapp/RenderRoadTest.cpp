// The render and the project saves from the window on the sample rig, under a private X server:
// import, synchronisation by sound, stitch, an export range dragged on the timeline, the output
// settings filled in, and the rendered file judged by ffprobe and against the preview; cancel and
// a source cut during the run; "Save project" and a reload; the close question's "Save Project".

#include "AudioVideoReader.h"
#include "DialogAnswer.h"
#include "ContourMask.h"
#include "FilePickerCtrl.h"
#include "MediaCheck.h"
#include "MessageChannelCapture.h"
#include "PanoViewDock.h"
#include "ParameterStichWidget.h"
#include "ProjectFile.h"
#include "SaveToLocalFileDlg.h"
#include "SyncVideoSetDlg.h"
#include "TaskMessage.h"
#include "TaskMessageTable.h"
#include "TestEnvironment.h"
#include "TimeLineCell.h"
#include "TimeLineWidget.h"
#include "RenderFixtures.h"
#include "WindowFixtures.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>

using namespace windowtest;

namespace
{

const QString RenderDir = QStringLiteral(SPH_TEST_TMP "/render");

double psnr(const cv::Mat& a, const cv::Mat& b)
{
    const double mse = cv::norm(a, b, cv::NORM_L2SQR) / double(a.total() * a.channels());
    return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

cv::Mat firstFrame(const QString& video)
{
    cv::VideoCapture capture(video.toStdString());
    cv::Mat frame;
    capture.read(frame);
    return frame;
}

// The sample's videos copied for this suite alone: cases cut one of them, which must not reach
// the other programs and suites that read the sample at the same time. The copies keep their index
// in front of their data, as phones write it, so that a cut copy still opens and lists every frame.
QStringList privateSampleCopy(const QString& folder)
{
    QDir().mkpath(folder);
    QStringList copies;
    for (const QString& video : sampleVideos())
    {
        const QString copy = folder + "/" + QFileInfo(video).fileName();
        QFile::remove(copy);
        if (QProcess::execute("ffmpeg", {"-v", "error", "-nostdin", "-y", "-i", video, "-c", "copy", "-movflags",
                                         "+faststart", copy}) != 0)
            return {};
        copies << copy;
    }
    return copies;
}

// Keeps a file's bytes and writes them back into the same file when it goes, so that readers that
// still have it open (the preview's) read the whole file again.
struct RestoredFile
{
    explicit RestoredFile(const QString& path) : path(path)
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
    }
    ~RestoredFile()
    {
        QFile file(path);
        if (!bytes.isEmpty() && file.open(QIODevice::ReadWrite))
            file.write(bytes);
    }
    RestoredFile(const RestoredFile&) = delete;
    RestoredFile& operator=(const RestoredFile&) = delete;

    QString path;
    QByteArray bytes;
};

} // namespace

// One rig imported, synchronised and stitched once for the suite; each case sets the export range
// and takes the preview it compares with itself, so that it runs alone and in any order.
class RenderRoad : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        prepare();
        videos = privateSampleCopy(RenderDir + "/road-rig");
        if (videos.size() != 4)
            return;
        window = newWindow().release();
        window->importVideos(videos);
        whenModal<SyncVideoSetDlg>([](SyncVideoSetDlg* dialog) {
            dialog->audioButton()->click();
            dialog->okButton()->click();
        });
        window->syncAction()->trigger();
        window->stitchAction()->trigger();
        QDir().mkpath(RenderDir);
    }
    static void TearDownTestSuite()
    {
        if (!window)
            return;
        ModalAnswers answers([](const QString&) { return QStringLiteral("Close Project"); });
        window->close();
        delete window;
        window = nullptr;
    }
    void SetUp() override
    {
        ASSERT_EQ(videos.size(), 4) << "the sample could not be made";
        ASSERT_EQ(window->projectStage(), 2);
    }

    // Presses Render with the dialog filled in and waits for the end of the run. The output file
    // of an earlier run goes first: replacing it would ask.
    static int render(const QString& output, bool openFolder,
                      std::function<void(QProgressDialog*)> duringRun = {})
    {
        QFile::remove(output + ".mp4");
        whenModal<saveToLocalFileDlg>(
            [output, openFolder](saveToLocalFileDlg* dialog) { fillOutputSettings(dialog, output, openFolder); });
        if (duringRun)
            whenModal<QProgressDialog>(duringRun);
        window->renderAction()->trigger();
        waitUntil([] { return window->lastRenderResult() != -1; }, 300000);
        return window->lastRenderResult();
    }

    // The export range [begin, end], its edges dragged on the timeline as a user would.
    static void setExportRange(int begin, int end)
    {
        TimeLineCell* area = window->timeLine()->trackArea();
        frameByFrame(area);
        TimeLineTrack* track = window->timeLine()->GetTrack(0);
        ASSERT_EQ(track->ranges.size(), 1);
        if (begin > track->ranges[0]->end)
            dragRangeEdge(area, track->ranges[0]->end, end);
        if (track->ranges[0]->begin != begin)
            dragRangeEdge(area, track->ranges[0]->begin, begin);
        if (track->ranges[0]->end != end)
            dragRangeEdge(area, track->ranges[0]->end, end);
        ASSERT_EQ(track->ranges[0]->begin, begin);
        ASSERT_EQ(track->ranges[0]->end, end);
    }

    // The preview of frame 20, shown by a click on the timeline.
    static QImage previewAt20()
    {
        TimeLineCell* area = window->timeLine()->trackArea();
        frameByFrame(area);
        clickFrame(area, 20);
        EXPECT_EQ(window->currentPosition(), 20);
        return window->panoramaImage().copy();
    }

    static QStringList videos;
    static MainWindow* window;
};

QStringList RenderRoad::videos;
MainWindow* RenderRoad::window = nullptr;

TEST_F(RenderRoad, ExportRangeRendersToH264WithSound)
{
    TimeLineCell* area = window->timeLine()->trackArea();
    frameByFrame(area);
    TimeLineTrack* track = window->timeLine()->GetTrack(0);
    ASSERT_EQ(track->ranges.size(), 1);
    dragRangeEdge(area, track->ranges[0]->begin, 20);
    dragRangeEdge(area, track->ranges[0]->end, 50);
    ASSERT_EQ(track->ranges[0]->begin, 20);
    ASSERT_EQ(track->ranges[0]->end, 50);
    const QImage preview = previewAt20();
    ASSERT_EQ(preview.size(), QSize(1024, 512));

    const size_t opened = testenv::xdgOpenCalls().size();
    ModalAnswers answers; // any box the run shows would be a failure; its text is kept
    const QString output = RenderDir + "/first/pano";
    QDir().mkpath(RenderDir + "/first");
    ASSERT_EQ(render(output, true), 1) << answers.texts.join("; ").toStdString();
    EXPECT_TRUE(answers.texts.isEmpty()) << answers.texts.join("; ").toStdString();

    const std::string file = (output + ".mp4").toStdString();
    const auto streams = testsupport::probeStreams(file);
    const testsupport::ProbedStream* video = testsupport::findStream(streams, "video");
    const testsupport::ProbedStream* audio = testsupport::findStream(streams, "audio");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->get("codec_name"), "h264");
    EXPECT_EQ(video->get("width"), "2048");
    EXPECT_EQ(video->get("height"), "1024");
    EXPECT_EQ(video->get("pix_fmt"), "yuv420p");
    EXPECT_EQ(testsupport::countFramesWithFFprobe(file), 30);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->get("codec_name"), "aac");
    EXPECT_LT(std::abs(audio->number("duration") - video->number("duration")), 1.0 / samplerig::kFps)
        << audio->get("duration") << " vs " << video->get("duration");

    // Frame 0 of the output is the preview of frame 20.
    cv::Mat first = firstFrame(QString::fromStdString(file));
    ASSERT_FALSE(first.empty());
    cv::resize(first, first, cv::Size(1024, 512), 0, 0, cv::INTER_AREA);
    const double db = psnr(first, bgrOf(preview));
    std::printf("output frame 0 against the preview of frame 20: %.2f dB\n", db);
    EXPECT_GE(db, 36.0); // measured 36.7 to 37.2 dB
    saveArtifact(preview, "render-preview-20.png");

    ASSERT_TRUE(testenv::waitForXdgOpenCalls(opened + 1));
    EXPECT_EQ(QString::fromStdString(testenv::xdgOpenCalls().back()),
              QUrl::fromLocalFile(RenderDir + "/first").toString());
    // project.xml was written before the render, with the stage and the offsets.
    ProjectFile copy;
    ASSERT_TRUE(copy.load(QString::fromStdString(testenv::testEnvironment().documents) + "/Sphaerion/project.xml"));
    EXPECT_EQ(copy.globalInfo.state, 2);
    EXPECT_EQ(copy.videos[2].syncFrame, 13);
}

TEST_F(RenderRoad, WithTheExplorerBoxOffNothingOpens)
{
    ASSERT_NO_FATAL_FAILURE(setExportRange(20, 30));
    const size_t opened = testenv::xdgOpenCalls().size();
    QDir().mkpath(RenderDir + "/quiet");
    ASSERT_EQ(render(RenderDir + "/quiet/pano", false), 1);
    QTest::qWait(500);
    EXPECT_EQ(testenv::xdgOpenCalls().size(), opened);
    EXPECT_TRUE(QFile::exists(RenderDir + "/quiet/pano.mp4"));
}

// Render pressed while the preview plays stops the playback: after the render the players show
// the frames of the playhead where it stopped, as the preview does.
TEST_F(RenderRoad, AfterARenderThePlayersShowThePlayheadsFrames)
{
    ASSERT_NO_FATAL_FAILURE(setExportRange(20, 30));
    window->SeekTime(10);
    ASSERT_TRUE(playersAtThePlayhead(*window)) << "before the playback";
    window->panoDock()->m_playButton->click();
    ASSERT_TRUE(waitUntil([] { return window->currentPosition() >= 20; }, 60000));
    QDir().mkpath(RenderDir + "/played");
    ModalAnswers answers;
    ASSERT_EQ(render(RenderDir + "/played/pano", false), 1) << answers.texts.join("; ").toStdString();
    EXPECT_FALSE(window->isPlaying());
    std::printf("playback stopped by Render at %d\n", window->currentPosition());
    EXPECT_TRUE(playersAtThePlayhead(*window)) << "after the render";
    QTest::qWait(300);
    saveArtifact(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), "render-players-after.png");
}

TEST_F(RenderRoad, CancelAtTheFirstPollEndsFalseAndOpensNothing)
{
    ASSERT_NO_FATAL_FAILURE(setExportRange(20, 50));
    const size_t opened = testenv::xdgOpenCalls().size();
    QDir().mkpath(RenderDir + "/cancelled");
    ModalAnswers answers;
    EXPECT_EQ(render(RenderDir + "/cancelled/pano", true, [](QProgressDialog* progress) { progress->cancel(); }), 0);
    QTest::qWait(500);
    EXPECT_EQ(testenv::xdgOpenCalls().size(), opened);
    EXPECT_TRUE(answers.texts.isEmpty()) << answers.texts.join("; ").toStdString();
    // Pressed before the first panorama reached the encoder, the render leaves no file; a file
    // the user keeps plays: the frames handed to the encoder before the press are in it, and its
    // sound ends no later than its picture.
    const std::string kept = (RenderDir + "/cancelled/pano.mp4").toStdString();
    const int frames = std::max(0, testsupport::countFramesWithFFprobe(kept));
    EXPECT_EQ(QFile::exists(QString::fromStdString(kept)), frames > 0) << "a file without a picture was left";
    saveArtifact(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), "render-cancelled-at-once.png");
    if (frames == 0)
        return;
    EXPECT_EQ(testsupport::decodeErrorsWithFFprobe(kept), "");
    const std::vector<testsupport::ProbedStream> streams = testsupport::probeStreams(kept);
    const double picture = testsupport::streamEnd(streams, "video"), sound = testsupport::streamEnd(streams, "audio");
    std::printf("cancelled from the window: %d frames, picture ends at %.3f s, sound at %.3f s\n", frames, picture,
                sound);
    if (!std::isnan(sound))
    {
        EXPECT_LE(sound, picture + 0.001) << "sound without its picture"; // NaN without a picture
    }
}

// Cancelled from its progress dialog midway, the render leaves a file that plays with the frames
// handed to the encoder before the press (the dialog's value lags them) and no sound past them.
TEST_F(RenderRoad, CancelMidwayKeepsThePicture)
{
    ASSERT_NO_FATAL_FAILURE(setExportRange(20, 60));
    QDir().mkpath(RenderDir + "/cancelled-midway");
    ModalAnswers answers;
    MessageChannelCapture<&setTaskMessageCallback> capture;
    int valueAtCancel = -1;
    EXPECT_EQ(render(RenderDir + "/cancelled-midway/pano", false,
                     [&valueAtCancel](QProgressDialog* progress) {
                         QObject::connect(progress->findChild<QProgressBar*>(), &QProgressBar::valueChanged, progress,
                                          [progress, &valueAtCancel](int value) {
                                              if (value >= 40 && valueAtCancel < 0)
                                              {
                                                  valueAtCancel = value;
                                                  progress->cancel();
                                                  // The dialog that stays while the file is
                                                  // finished, as the user sees it.
                                                  QTimer::singleShot(20, progress, [progress] {
                                                      if (progress->isVisible())
                                                          saveArtifact(QGuiApplication::primaryScreen()
                                                                           ->grabWindow(0)
                                                                           .toImage(),
                                                                       "render-cancel-finishing.png");
                                                  });
                                              }
                                          });
                     }),
              0);
    ASSERT_GE(valueAtCancel, 40) << "the run ended before the cancel";
    const std::string kept = (RenderDir + "/cancelled-midway/pano.mp4").toStdString();
    EXPECT_EQ(testsupport::decodeErrorsWithFFprobe(kept), "");
    const int frames = testsupport::countFramesWithFFprobe(kept);
    // A busy machine may cut the encoder's drain a second after the press: its first frames stay.
    const bool drainCut = capture.contains("the encoder was drained for its time after the cancel");
    EXPECT_GE(frames, drainCut ? 1 : valueAtCancel * 40 / 100)
        << "frames handed to the encoder before the press are missing";
    const std::vector<testsupport::ProbedStream> streams = testsupport::probeStreams(kept);
    const double picture = testsupport::streamEnd(streams, "video"), sound = testsupport::streamEnd(streams, "audio");
    std::printf("cancelled from the window at %d %%: %d frames, picture ends at %.3f s, sound at %.3f s%s\n",
                valueAtCancel, frames, picture, sound, drainCut ? ", the drain cut" : "");
    if (!drainCut)
    {
        EXPECT_LE(sound, picture + 0.001) << "the sound runs on past the picture";
    }
    EXPECT_TRUE(answers.texts.isEmpty()) << answers.texts.join("; ").toStdString();
}

TEST_F(RenderRoad, AnExistingOutputFileIsReplacedOnlyWhenTheUserSaysSo)
{
    ASSERT_NO_FATAL_FAILURE(setExportRange(20, 30));
    const QString folder = RenderDir + "/existing";
    const QString output = folder + "/pano";
    QDir().mkpath(folder);
    const QByteArray notes = "notes of the shoot, kept in a file the render was pointed at\n";
    {
        QFile file(output + ".mp4");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(notes);
    }
    const QString question = QDir::toNativeSeparators(output + ".mp4") + " already exists.\nDo you want to replace it?";

    // No: nothing is rendered, the file is as it was.
    {
        ModalAnswers answers([](const QString&) { return QStringLiteral("No"); });
        answers.grabFirstAs = "render-replace-question.png";
        auto filled = whenModal<saveToLocalFileDlg>(
            [output](saveToLocalFileDlg* dialog) { fillOutputSettings(dialog, output, false); });
        window->renderAction()->trigger();
        EXPECT_TRUE(*filled);
        EXPECT_EQ(answers.texts.join("|"), question);
        QTest::qWait(300);
        EXPECT_EQ(window->lastRenderResult(), -1);
        QFile file(output + ".mp4");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), notes);
    }

    // Yes: the render replaces it.
    ModalAnswers answers([](const QString&) { return QStringLiteral("Yes"); });
    whenModal<saveToLocalFileDlg>([output](saveToLocalFileDlg* dialog) { fillOutputSettings(dialog, output, false); });
    window->renderAction()->trigger();
    ASSERT_TRUE(waitUntil([] { return window->lastRenderResult() != -1; }, 300000));
    EXPECT_EQ(window->lastRenderResult(), 1);
    EXPECT_EQ(answers.texts.join("|"), question);
    EXPECT_EQ(testsupport::countFramesWithFFprobe((output + ".mp4").toStdString()), 10);
}

TEST_F(RenderRoad, ASourceCutDuringTheRunFailsWithAMessage)
{
    // A longer range, so that the cut third video ends well before it.
    ASSERT_NO_FATAL_FAILURE(setExportRange(20, 100));

    const QString third = videos[2];
    std::optional<RestoredFile> restore;
    restore.emplace(third);
    ASSERT_FALSE(restore->bytes.isEmpty());
    const size_t opened = testenv::xdgOpenCalls().size();
    QDir().mkpath(RenderDir + "/cut");
    ModalAnswers answers;
    const int result = render(RenderDir + "/cut/pano", true, [third](QProgressDialog*) {
        QFile file(third);
        file.resize(file.size() / 2);
    });
    restore.reset();
    EXPECT_EQ(result, 0);
    ASSERT_EQ(answers.texts.size(), 1);
    EXPECT_FALSE(answers.texts[0].isEmpty());
    std::printf("message after the cut: %s\n", answers.texts[0].toStdString().c_str());
    // The English interface shows the task's English text, not the Chinese one, and names the
    // file that ended.
    bool english = false;
    for (int code = TaskMessageParametersCheckFailed; code <= TaskMessageStitchFailed; ++code)
        english = english ||
                  answers.texts[0].startsWith(QString::fromStdString(taskMessages[code].text[TaskMessageEnglish]));
    EXPECT_TRUE(english) << answers.texts[0].toStdString();
    EXPECT_TRUE(answers.texts[0].contains(third)) << answers.texts[0].toStdString();
    QTest::qWait(500);
    EXPECT_EQ(testenv::xdgOpenCalls().size(), opened);
}

// A camera's file cut to 40 % of its bytes, as `head -c` leaves it (its index, in front, still
// lists every frame): a click on the timeline where that camera has no frame says so, naming the
// camera and its file, and blanks the panorama instead of leaving the last one for that frame; a
// render that runs past the cut ends with a text naming the file and the frame it ends before.
TEST_F(RenderRoad, ACutCameraIsNamedByThePreviewAndTheRender)
{
    const QString third = videos[2];
    const RestoredFile restore(third);
    const QByteArray& whole = restore.bytes;
    ASSERT_FALSE(whole.isEmpty());
    ASSERT_NO_FATAL_FAILURE(setExportRange(20, 100));
    ASSERT_FALSE(previewAt20().isNull());
    {
        QFile file(third);
        ASSERT_TRUE(file.resize(whole.size() * 2 / 5));
    }

    {
        ModalAnswers answers;
        answers.grabFirstAs = "preview-cut-camera.png";
        TimeLineCell* area = window->timeLine()->trackArea();
        frameByFrame(area);
        clickFrame(area, 90);
        ASSERT_TRUE(waitUntil([&] { return !answers.texts.isEmpty(); }, 30000));
        EXPECT_EQ(window->currentPosition(), 90);
        const QString text = answers.texts.join("|");
        std::printf("preview at frame 90: %s\n", text.toStdString().c_str());
        EXPECT_TRUE(text.startsWith("The preview cannot show frame 90: camera 3 has no frame 103.")) << text.toStdString();
        EXPECT_TRUE(text.contains(QDir::toNativeSeparators(third))) << text.toStdString();
        // No panorama of an earlier frame stands for frame 90.
        const cv::Scalar mean = cv::mean(bgrOf(window->panoramaImage()));
        EXPECT_LT(mean[0] + mean[1] + mean[2], 3.0);
    }
    {
        // Playback from frame 20 stops where camera 3's video ends, and says so once.
        ModalAnswers answers;
        window->SeekTime(20);
        QToolButton* play = window->panoDock()->m_playButton;
        play->click();
        EXPECT_TRUE(waitUntil([] { return !window->isPlaying(); }, 30000));
        EXPECT_FALSE(play->isChecked());
        QTest::qWait(300);
        ASSERT_EQ(answers.texts.size(), 1) << answers.texts.join("|").toStdString();
        const QString text = answers.texts[0];
        std::printf("playback into the cut: %s\n", text.toStdString().c_str());
        const QRegularExpressionMatch match =
            QRegularExpression("^The preview cannot show frame (\\d+): camera 3 has no frame (\\d+)\\.").match(text);
        ASSERT_TRUE(match.hasMatch()) << text.toStdString();
        EXPECT_EQ(match.captured(2).toInt(), match.captured(1).toInt() + 13);
        EXPECT_EQ(match.captured(1).toInt(), window->currentPosition() + 1);
        EXPECT_LT(window->currentPosition(), 90);
    }

    // The render takes the frames the cut file holds (its index tells them) and says, when it
    // ends, that the range asked for runs past them.
    ModalAnswers answers;
    QDir().mkpath(RenderDir + "/cut-before");
    EXPECT_EQ(render(RenderDir + "/cut-before/pano", false), 1);
    ASSERT_EQ(answers.texts.size(), 1);
    const QString text = answers.texts[0];
    std::printf("render past the cut: %s\n", text.toStdString().c_str());
    EXPECT_TRUE(text.startsWith("The video of camera 3 (" + third + ") ends before its frame ")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(" frames were rendered.")) << text.toStdString();
}

// Random bytes over a tenth of a camera's file, in the middle of its data: the render keeps every
// frame of the range, evenly spaced, and when it ends a box names the camera, its file and the
// frames that could not be decoded; the run is still a success. The bytes hit the camera's frames
// 56-72, the timeline's 49-65: the range holds them with frames on either side.
TEST_F(RenderRoad, ADamagedCameraIsToldWhenTheRenderEnds)
{
    const QString second = videos[1];
    const RestoredFile restore(second);
    const QByteArray& whole = restore.bytes;
    ASSERT_FALSE(whole.isEmpty());
    {
        QByteArray damaged = whole;
        std::mt19937 random(59);
        for (int i = damaged.size() / 2; i < damaged.size() * 6 / 10; i++)
            damaged[i] = static_cast<char>(random() & 0xff);
        QFile file(second);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_EQ(file.write(damaged), damaged.size());
    }
    ASSERT_NO_FATAL_FAILURE(setExportRange(40, 80));
    ModalAnswers answers;
    answers.grabFirstAs = "render-damaged-camera.png";
    QDir().mkpath(RenderDir + "/damaged");
    const QString output = RenderDir + "/damaged/pano";
    EXPECT_EQ(render(output, false), 1);
    ASSERT_EQ(answers.texts.size(), 1);
    const QString text = answers.texts[0];
    std::printf("render of a damaged camera: %s\n", text.toStdString().c_str());
    EXPECT_TRUE(text.startsWith("Camera 2 (" + second + "): its frames ")) << text.toStdString();
    EXPECT_TRUE(text.contains("could not be decoded")) << text.toStdString();

    const std::string file = (output + ".mp4").toStdString();
    EXPECT_EQ(testsupport::countFramesWithFFprobe(file), 40);
    std::vector<double> times;
    for (const testsupport::ProbedPacket& packet : testsupport::probePackets(file))
    {
        if (packet.codecType == "video")
            times.push_back(packet.ptsTime);
    }
    std::sort(times.begin(), times.end());
    for (size_t k = 1; k < times.size(); k++)
        EXPECT_NEAR(times[k] - times[k - 1], 1.0 / samplerig::kFps, 1e-3) << k;
}

TEST_F(RenderRoad, SavedProjectKeepsEveryVideosRecordAndReloadsThePreview)
{
    const QString rig = RenderDir + "/rig";
    auto named = testenv::answerNextFileDialog(rig);
    window->saveProjectAction()->trigger();
    ASSERT_TRUE(named->answered) << named->error.toStdString();
    const QString saved = rig + ".tqr";
    ASSERT_TRUE(QFile::exists(saved));
    EXPECT_FALSE(window->hasUnsavedWork());
    EXPECT_EQ(window->projectFile(), saved);
    ASSERT_NE(window->parameterManager(), nullptr);
    EXPECT_FALSE(window->parameterManager()->isVisible());
    ParameterStichWidget* manager = window->parameterManager();
    auto secondName = testenv::answerNextFileDialog(rig + "2");
    window->saveProjectAction()->trigger();
    EXPECT_TRUE(secondName->answered) << secondName->error.toStdString();
    EXPECT_EQ(window->parameterManager(), manager); // made once

    ProjectFile project;
    ASSERT_TRUE(project.load(saved));
    EXPECT_EQ(project.globalInfo.state, 2);
    const std::vector<PhotoParam>& cameras = window->cameraParams();
    ASSERT_EQ(project.videos.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        const ProjectVideo& v = project.videos[i];
        EXPECT_EQ(v.cropLeft, cameras[i].cropX);
        EXPECT_EQ(v.cropRight, cameras[i].cropX + cameras[i].cropWidth);
        EXPECT_EQ(v.circleR, cameras[i].circleR);
        EXPECT_NEAR(v.yaw, cameras[i].yaw, 1e-3);
        EXPECT_NEAR(v.pitch, cameras[i].pitch, 1e-3);
        EXPECT_EQ(v.syncFrame, window->syncOffsets()[i]);
    }

    // The saved project in a window of its own gives the same preview.
    const QImage preview = previewAt20();
    ASSERT_FALSE(preview.isNull());
    auto reopened = newWindow();
    reopened->openProjectFile(saved);
    ASSERT_EQ(reopened->projectStage(), 2);
    EXPECT_EQ(reopened->syncOffsets(), window->syncOffsets());
    TimeLineCell* area = reopened->timeLine()->trackArea();
    frameByFrame(area);
    clickFrame(area, 20);
    ASSERT_EQ(reopened->currentPosition(), 20);
    const QImage again = reopened->panoramaImage();
    saveArtifact(again, "render-reloaded-20.png");
    ASSERT_EQ(again.size(), preview.size());
    cv::Mat difference;
    cv::absdiff(bgrOf(again), bgrOf(preview), difference);
    const double mean = cv::mean(cv::mean(difference))[0];
    std::printf("reloaded preview of frame 20: mean difference %.3f levels\n", mean);
    EXPECT_LT(mean, 1.0);
    ModalAnswers answers([](const QString&) { return QStringLiteral("Close Project"); });
    reopened->close();
}

// A camera whose rate drops in low light (the sample's camera 1 at 25 fps for 2 s, then 20, then
// 15 fps, its sound unchanged) reads at 25 fps like the others, its frames on the grid of its
// highest rate (or, without one, by count at the rate of its most common spacing): the window
// stitches and renders the rig, at 25 fps, every frame of the range.
TEST(RenderRoadSlowingCamera, ACameraWhoseRateChangesRendersFromTheWindow)
{
    prepare();
    QStringList videos = privateSampleCopy(RenderDir + "/slowing-rig");
    ASSERT_EQ(videos.size(), 4) << "the sample could not be made";
    const QString slowing = RenderDir + "/slowing-rig/slowing-" + QFileInfo(videos[1]).fileName();
    ASSERT_EQ(QProcess::execute("ffmpeg", {"-v", "error", "-nostdin", "-y", "-i", videos[1], "-vf",
                                           "setpts=if(lt(N\\,50)\\,N/25\\,if(lt(N\\,90)\\,2+(N-50)/20\\,4+(N-90)/15))/TB",
                                           "-fps_mode", "passthrough", "-enc_time_base", "1:90000",
                                           "-video_track_timescale", "90000", "-c:v", "libx264", "-crf", "16",
                                           "-c:a", "copy", slowing}),
              0);
    videos[1] = slowing;
    {
        avp::AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(slowing.toStdString(), false, -1, true, avp::PixelTypeBGR24));
        EXPECT_EQ(reader.getVideoFps(), 25);
    }
    std::unique_ptr<MainWindow> window = newWindow();
    window->importVideos(videos);
    {
        // The slowing camera's sound no longer matches its picture's stamps, so the sound may not
        // vouch for the offsets; Cancel ("Check it again?" no) takes them.
        ModalAnswers keep([](const QString&) { return QStringLiteral("Cancel"); });
        whenModal<SyncVideoSetDlg>([](SyncVideoSetDlg* dialog) {
            dialog->audioButton()->click();
            dialog->okButton()->click();
        });
        window->syncAction()->trigger();
    }
    window->stitchAction()->trigger();
    ASSERT_EQ(window->projectStage(), 2);

    TimeLineCell* area = window->timeLine()->trackArea();
    frameByFrame(area);
    TimeLineTrack* track = window->timeLine()->GetTrack(0);
    ASSERT_EQ(track->ranges.size(), 1);
    dragRangeEdge(area, track->ranges[0]->begin, 10);
    dragRangeEdge(area, track->ranges[0]->end, 70);
    ASSERT_EQ(track->ranges[0]->begin, 10);
    ASSERT_EQ(track->ranges[0]->end, 70);

    ModalAnswers answers; // any box the run shows would be a failure; its text is kept
    const QString output = RenderDir + "/slowing/pano";
    QDir().mkpath(RenderDir + "/slowing");
    QFile::remove(output + ".mp4");
    whenModal<saveToLocalFileDlg>([output](saveToLocalFileDlg* dialog) { fillOutputSettings(dialog, output, false); });
    window->renderAction()->trigger();
    waitUntil([&window] { return window->lastRenderResult() != -1; }, 300000);
    ASSERT_EQ(window->lastRenderResult(), 1) << answers.texts.join("; ").toStdString();
    EXPECT_TRUE(answers.texts.isEmpty()) << answers.texts.join("; ").toStdString();

    const std::string file = (output + ".mp4").toStdString();
    const auto streams = testsupport::probeStreams(file);
    const testsupport::ProbedStream* video = testsupport::findStream(streams, "video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->get("r_frame_rate"), "25/1");
    EXPECT_EQ(testsupport::countFramesWithFFprobe(file), 60);
    ModalAnswers closing([](const QString&) { return QStringLiteral("Close Project"); });
    window->close();
}

TEST(RenderCloseQuestion, SaveProjectWithNothingClosesAndACancelledSaveKeepsTheWindow)
{
    prepare();
    {
        auto window = newWindow();
        ModalAnswers answers([](const QString&) { return QStringLiteral("Save Project"); });
        EXPECT_TRUE(window->close());
        EXPECT_TRUE(answers.texts.contains("There has nothing to be saved !"))
            << answers.texts.join("; ").toStdString();
        EXPECT_FALSE(window->isVisible());
    }
    const QStringList videos = sampleVideos();
    ASSERT_EQ(videos.size(), 4);
    auto window = newWindow();
    window->importVideos(videos);
    window->useApplyResult({0, 7, 13, 3});
    {
        // The file dialog of the save is rejected.
        ModalAnswers answers([](const QString&) { return QStringLiteral("Save Project"); },
                             [] { return QString(); });
        EXPECT_FALSE(window->close());
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->hasUnsavedWork());
        EXPECT_TRUE(window->projectFile().isEmpty());
    }
    ModalAnswers answers([](const QString&) { return QStringLiteral("Close Project"); });
    window->close();
}

TEST(RenderProjects, AGoldenCircularProjectSavesItsCirclesAndMasksBack)
{
    prepare();
    const QStringList videos = sampleVideos();
    ASSERT_EQ(videos.size(), 4);

    // Two circular fisheyes, each with its own circle, and one mask per video over frames 10-40.
    const ProjectFile golden = goldenCircularProject(videos);
    const QString goldenPath = RenderDir + "/golden.tqr";
    QDir().mkpath(RenderDir);
    ASSERT_TRUE(golden.save(goldenPath));

    // Loaded and saved, then the saved one loaded and saved again.
    auto loadAndSave = [](const QString& from, const QString& to) {
        auto window = newWindow();
        window->openProjectFile(from);
        EXPECT_EQ(window->projectStage(), 2);
        auto named = testenv::answerNextFileDialog(to);
        window->saveProjectAction()->trigger();
        EXPECT_TRUE(named->answered) << named->error.toStdString();
        ModalAnswers answers([](const QString&) { return QStringLiteral("Close Project"); });
        window->close();
    };
    loadAndSave(goldenPath, RenderDir + "/golden-once");
    loadAndSave(RenderDir + "/golden-once.tqr", RenderDir + "/golden-twice");

    ProjectFile once;
    ASSERT_TRUE(once.load(RenderDir + "/golden-once.tqr"));
    ASSERT_EQ(once.videos.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(once.videos[i].circleX, golden.videos[i].circleX);
        EXPECT_EQ(once.videos[i].circleY, golden.videos[i].circleY);
        EXPECT_EQ(once.videos[i].circleR, golden.videos[i].circleR);
        EXPECT_EQ(once.videos[i].syncFrame, golden.videos[i].syncFrame);
    }
    // One "Contour" a mask: read back, each is a group of its own.
    std::vector<ContourMaskGroup> groups;
    ASSERT_TRUE(loadContourMasks((RenderDir + "/golden-once.tqr").toStdString(), groups));
    std::vector<ContourMask> masks;
    for (const ContourMaskGroup& read : groups)
        masks.insert(masks.end(), read.begin(), read.end());
    ASSERT_EQ(masks.size(), 2u);
    for (const ContourMask& mask : masks)
    {
        SCOPED_TRACE(mask.video);
        EXPECT_EQ(mask.begin, 10); // per-video frame indexes, as loaded
        EXPECT_EQ(mask.end, 40);
        ASSERT_EQ(mask.polygons.size(), 1u);
        const cv::Rect box = cv::boundingRect(mask.polygons[0]);
        const int left = mask.video == 0 ? 440 : 700;
        // The drawing size is the preview's; the outline is the filled rectangle's.
        EXPECT_EQ(mask.width, 1024);
        EXPECT_NEAR(box.x, left, 1);
        EXPECT_NEAR(box.y, 200, 1);
        EXPECT_NEAR(box.width, 121, 1);
        EXPECT_NEAR(box.height, 101, 1);
    }
    // A second round trip changes nothing at all.
    EXPECT_EQ(testenv::readFile((RenderDir + "/golden-twice.tqr").toStdString()),
              testenv::readFile((RenderDir + "/golden-once.tqr").toStdString()));
}
