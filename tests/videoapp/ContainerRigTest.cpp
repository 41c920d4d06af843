// The sample rig's four cameras copied into other containers with their packets unchanged
// (ffmpeg -c copy), whose headers state other rates and counts than the frames they hold: AVI
// remuxed from MP4 lists an empty place holder after every frame (twice the rate and the frames),
// Matroska and FLV may state no rate, MPEG-TS counts no frames. Imported in the window, each copy
// is the MP4 rig it came from: the rate, the players, the timeline and the export range, the
// offsets found by sound and by motion, the preview and the rendered frames.

#include "MediaCheck.h"
#include "ProjectFile.h"
#include "RenderFixtures.h"
#include "SyncVideoSetDlg.h"
#include "TestVideo.h"
#include "TimeLineWidget.h"
#include "WindowFixtures.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProgressDialog>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cstdio>
#include <map>

using namespace windowtest;

namespace
{

const QString RigDir = QStringLiteral(SPH_TEST_TMP "/containers");

struct Container
{
    QString suffix;
    QStringList muxerOptions;
};

const std::vector<Container>& containers()
{
    static const std::vector<Container> all = {
        {"avi", {}}, {"mkv", {}}, {"flv", {"-flvflags", "no_metadata"}}, {"ts", {}}};
    return all;
}

// The sample's videos copied into a container, made once per build folder (each file appears
// whole); empty when ffmpeg failed.
QStringList sampleIn(const Container& container)
{
    QDir().mkpath(RigDir);
    QStringList copies;
    for (const QString& video : sampleVideos())
    {
        const QString copy = RigDir + "/" + QFileInfo(video).completeBaseName() + "." + container.suffix;
        if (!QFile::exists(copy))
        {
            const QString part =
                copy + ".part" + QString::number(QCoreApplication::applicationPid()) + "." + container.suffix;
            QStringList arguments = {"-v", "error", "-nostdin", "-y", "-i", video, "-c", "copy"};
            arguments << container.muxerOptions << part;
            if (QProcess::execute("ffmpeg", arguments) != 0 || !QFile::rename(part, copy))
                return {};
        }
        copies << copy;
    }
    return copies;
}

double psnrOf(const cv::Mat& a, const cv::Mat& b)
{
    if (a.empty() || a.size() != b.size() || a.type() != b.type())
        return 0;
    return cv::PSNR(a, b);
}

// What the window made of a rig after an import.
struct Reading
{
    double rate = 0;
    double timelineRate = 0;
    std::vector<double> playerRates;
    std::vector<int> playerFrames;
    double lastFrame = 0;
    int rangeBegin = -1, rangeEnd = -1;

    bool operator==(const Reading& o) const
    {
        return rate == o.rate && timelineRate == o.timelineRate && playerRates == o.playerRates &&
               playerFrames == o.playerFrames && lastFrame == o.lastFrame && rangeBegin == o.rangeBegin &&
               rangeEnd == o.rangeEnd;
    }
};

std::ostream& operator<<(std::ostream& out, const Reading& r)
{
    out << r.rate << " fps (timeline " << r.timelineRate << "), players";
    for (size_t i = 0; i < r.playerRates.size(); ++i)
        out << " " << r.playerRates[i] << " fps/" << r.playerFrames[i] << " frames";
    return out << ", last frame " << r.lastFrame << ", export range " << r.rangeBegin << "-" << r.rangeEnd;
}

Reading readingOf(MainWindow& window)
{
    Reading r;
    r.rate = window.frameRate();
    r.timelineRate = window.timeLine()->trackArea()->fps();
    for (videoPlayerCtrl* control : window.videoDock()->players())
    {
        r.playerRates.push_back(control->player()->fps);
        r.playerFrames.push_back(control->player()->frameCount());
    }
    r.lastFrame = window.lastFrame();
    if (TimeLineTrack* track = window.timeLine()->GetTrack(0); track && track->ranges.size() == 1)
    {
        r.rangeBegin = track->ranges[0]->begin;
        r.rangeEnd = track->ranges[0]->end;
    }
    return r;
}

} // namespace

// One window for the suite; the MP4 rig synchronised with its true delays, stitched and saved as
// a project once, so that every container's copy is stitched with the same cameras.
class ContainerRig : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        prepare();
        mp4 = sampleVideos();
        if (mp4.size() != 4)
            return;
        window = newWindow().release();
        importWithoutSaving(mp4);
        window->useApplyResult(delays());
        window->stitchAction()->trigger();
        if (window->projectStage() != 2)
            return;
        QDir().mkpath(RigDir);
        const QString name = RigDir + "/rig-mp4";
        QFile::remove(name + ".tqr");
        auto named = testenv::answerNextFileDialog(name);
        window->saveProjectAction()->trigger();
        if (named->answered && QFile::exists(name + ".tqr"))
            mp4Project = name + ".tqr";
    }
    static void TearDownTestSuite()
    {
        if (!window)
            return;
        ModalAnswers answers([](const QString&) { return QStringLiteral("Close Project"); },
                             [] { return QString(); });
        window->close();
        delete window;
        window = nullptr;
    }
    void SetUp() override
    {
        ASSERT_EQ(mp4.size(), 4) << "the sample could not be made";
        ASSERT_FALSE(mp4Project.isEmpty()) << "the MP4 rig could not be stitched and saved";
    }

    static std::vector<qint64> delays()
    {
        return std::vector<qint64>(samplerig::kSampleDelays.begin(), samplerig::kSampleDelays.end());
    }

    // Imports the videos, declining to save the work there is.
    static void importWithoutSaving(const QStringList& videos)
    {
        ModalAnswers answers([](const QString&) { return QStringLiteral("Don't Save"); },
                             [] { return QString(); });
        window->importVideos(videos);
    }

    // The MP4 rig's project with the videos of another container.
    static QString projectIn(const Container& container, const QStringList& videos)
    {
        ProjectFile project;
        if (!project.load(mp4Project) || project.videos.size() != size_t(videos.size()))
            return QString();
        for (size_t i = 0; i < project.videos.size(); ++i)
            project.videos[i].path = videos[int(i)];
        const QString path = RigDir + "/rig-" + container.suffix + ".tqr";
        return project.save(path) ? path : QString();
    }

    static void openWithoutSaving(const QString& project)
    {
        ModalAnswers answers([](const QString&) { return QStringLiteral("Don't Save"); },
                             [] { return QString(); });
        window->openProjectFile(project);
    }

    // Synchronises by sound or motion in the dialog, as a user would; the offsets it applied.
    static std::vector<qint64> synchronise(bool bySound)
    {
        ModalAnswers answers; // a warning would stop the road; its text is kept
        auto done = whenModal<SyncVideoSetDlg>([bySound](SyncVideoSetDlg* dialog) {
            (bySound ? dialog->audioButton() : dialog->motionButton())->click();
            dialog->okButton()->click();
        });
        window->syncAction()->trigger();
        EXPECT_TRUE(*done);
        EXPECT_TRUE(answers.texts.isEmpty()) << answers.texts.join("; ").toStdString();
        return window->syncOffsets();
    }

    // Renders the export range to <name>.mp4 in the folder; the file, empty when the run failed.
    static std::string render(const QString& name)
    {
        const QString output = RigDir + "/" + name;
        QFile::remove(output + ".mp4");
        ModalAnswers answers;
        // The two renders are compared with each other only: the encoder's quickest quality will do.
        whenModal<saveToLocalFileDlg>(
            [output](saveToLocalFileDlg* dialog) { fillOutputSettings(dialog, output, false, Quality::Low); });
        window->renderAction()->trigger();
        waitUntil([] { return window->lastRenderResult() != -1; }, 600000);
        EXPECT_EQ(window->lastRenderResult(), 1) << answers.texts.join("; ").toStdString();
        EXPECT_TRUE(answers.texts.isEmpty()) << answers.texts.join("; ").toStdString();
        return window->lastRenderResult() == 1 ? (output + ".mp4").toStdString() : std::string();
    }

    static QStringList mp4;
    static QString mp4Project;
    static MainWindow* window;
};

QStringList ContainerRig::mp4;
QString ContainerRig::mp4Project;
MainWindow* ContainerRig::window = nullptr;

// The rate, the players' frames, the timeline and the export range: the AVI copy read 50 fps and
// 250 frames a camera, and its range ran to 245.
TEST_F(ContainerRig, TheImportReadsEachCopyAsTheMp4Rig)
{
    importWithoutSaving(mp4);
    const Reading truth = readingOf(*window);
    std::printf("mp4: %s\n", testing::PrintToString(truth).c_str());
    EXPECT_EQ(truth.rate, samplerig::kFps);
    EXPECT_EQ(truth.timelineRate, samplerig::kFps);
    EXPECT_EQ(truth.playerFrames, std::vector<int>(4, samplerig::kFrames));
    EXPECT_EQ(truth.lastFrame, samplerig::kFrames - 5);
    EXPECT_EQ(truth.rangeEnd, samplerig::kFrames - 5);
    window->useApplyResult(delays());
    const double syncedEnd = window->lastFrame();

    for (const Container& container : containers())
    {
        SCOPED_TRACE(container.suffix.toStdString());
        const QStringList copies = sampleIn(container);
        ASSERT_EQ(copies.size(), 4);
        importWithoutSaving(copies);
        const Reading read = readingOf(*window);
        std::printf("%s: %s\n", qPrintable(container.suffix), testing::PrintToString(read).c_str());
        EXPECT_EQ(read, truth);
        // The synchronised range ends where the MP4 rig's does, and each player shows the frame of
        // the playhead the MP4 rig's player shows.
        window->useApplyResult(delays());
        EXPECT_EQ(window->lastFrame(), syncedEnd);
        window->videoDock()->seekVideoTime(60);
        QTest::qWait(100);
        for (int i = 0; i < 4; ++i)
        {
            CVPlayer* player = window->videoDock()->players()[i]->player();
            const int expected = 60 + int(samplerig::kSampleDelays[size_t(i)]);
            EXPECT_EQ(player->shownFrame(), expected) << "camera " << i;
            const double db = psnrOf(bgrOf(player->currentImage()), decodedFrame(mp4[i], expected));
            EXPECT_GE(db, 45.0) << "camera " << i << " against its MP4 frame " << expected;
        }
    }
    QTest::qWait(300);
    saveArtifact(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), "containers-ts-imported.png");
}

// Sound and motion find the rig's delays in every copy, as in the MP4 rig. (The AVI copy gave 0,
// 15, 26, 6 by sound: its header's 50 fps turned the sound's lag into twice the frames.)
TEST_F(ContainerRig, SoundAndMotionFindTheDelaysInEachCopy)
{
    importWithoutSaving(mp4);
    EXPECT_EQ(synchronise(true), delays()) << "mp4 by sound";
    EXPECT_EQ(synchronise(false), delays()) << "mp4 by motion";
    for (const Container& container : containers())
    {
        const QStringList copies = sampleIn(container);
        ASSERT_EQ(copies.size(), 4);
        importWithoutSaving(copies);
        const std::vector<qint64> bySound = synchronise(true);
        const std::vector<qint64> byMotion = synchronise(false);
        std::printf("%s: by sound %s, by motion %s\n", qPrintable(container.suffix),
                    testing::PrintToString(bySound).c_str(), testing::PrintToString(byMotion).c_str());
        EXPECT_EQ(bySound, delays()) << container.suffix.toStdString() << " by sound";
        EXPECT_EQ(byMotion, delays()) << container.suffix.toStdString() << " by motion";
    }
}

// The MP4 rig's stitched project with each copy's videos: the preview of a frame is the MP4
// rig's preview of it, at the start, the middle and the end of the range.
TEST_F(ContainerRig, ThePreviewOfEachCopyIsTheMp4Rigs)
{
    openWithoutSaving(mp4Project);
    ASSERT_EQ(window->projectStage(), 2);
    const int last = int(window->lastFrame());
    std::map<int, QImage> truth;
    for (const int frame : {0, 1, 50, last})
    {
        window->SeekTime(frame);
        truth[frame] = window->panoramaImage().copy();
        ASSERT_FALSE(truth[frame].isNull()) << "frame " << frame;
    }
    for (const Container& container : containers())
    {
        SCOPED_TRACE(container.suffix.toStdString());
        const QString project = projectIn(container, sampleIn(container));
        ASSERT_FALSE(project.isEmpty());
        ModalAnswers answers;
        openWithoutSaving(project);
        ASSERT_EQ(window->projectStage(), 2);
        EXPECT_EQ(window->lastFrame(), last);
        for (const auto& [frame, image] : truth)
        {
            window->SeekTime(frame);
            const double db = psnrOf(bgrOf(window->panoramaImage()), bgrOf(image));
            std::printf("%s: preview of frame %d against the MP4 rig's, %.1f dB\n",
                        qPrintable(container.suffix), frame, db);
            EXPECT_GE(db, 45.0) << "frame " << frame;
        }
        EXPECT_TRUE(answers.texts.isEmpty()) << answers.texts.join("; ").toStdString();
        if (container.suffix == "avi")
        {
            QTest::qWait(300);
            saveArtifact(QGuiApplication::primaryScreen()->grabWindow(0).toImage(),
                         "containers-avi-preview.png");
        }
    }
}

// The render of the whole export range of the AVI copy: as many frames as the MP4 rig's render,
// each of them the MP4 rig's frame. (It rendered 274 of 569 frames of a 30 fps rig and stopped.)
TEST_F(ContainerRig, TheAviCopyRendersTheMp4RigsFrames)
{
    openWithoutSaving(mp4Project);
    ASSERT_EQ(window->projectStage(), 2);
    const std::string truth = render("render-mp4");
    ASSERT_FALSE(truth.empty());
    const int range = int(window->lastFrame());

    const Container avi = containers()[0];
    const QString project = projectIn(avi, sampleIn(avi));
    ASSERT_FALSE(project.isEmpty());
    openWithoutSaving(project);
    ASSERT_EQ(window->projectStage(), 2);
    EXPECT_EQ(window->lastFrame(), range);
    const std::string copy = render("render-avi");
    ASSERT_FALSE(copy.empty());

    const int truthFrames = testsupport::countFramesWithFFprobe(truth);
    const int copyFrames = testsupport::countFramesWithFFprobe(copy);
    std::printf("rendered frames: mp4 %d, avi %d, range %d\n", truthFrames, copyFrames, range);
    EXPECT_EQ(truthFrames, range);
    EXPECT_EQ(copyFrames, truthFrames);
    cv::VideoCapture a(truth, cv::CAP_FFMPEG), b(copy, cv::CAP_FFMPEG);
    double lowest = 99;
    int compared = 0;
    for (cv::Mat x, y; a.read(x) && b.read(y); ++compared)
    {
        const double db = psnrOf(x, y);
        lowest = std::min(lowest, db);
        EXPECT_GE(db, 40.0) << "output frame " << compared;
    }
    std::printf("avi render against the mp4 render: %d frames compared, lowest %.1f dB\n", compared, lowest);
    EXPECT_EQ(compared, truthFrames);
}

// A rig filmed at 29.97 fps keeps that rate in the window: the timeline's seconds and the preview's
// playback are those of the video (a rate cut to 29 ran the ruler 3 % ahead).
TEST_F(ContainerRig, ARigAt2997FpsKeepsItsRate)
{
    QStringList ntsc;
    QDir().mkpath(RigDir + "/ntsc");
    for (int camera = 0; camera < 2; ++camera)
    {
        testsupport::TestVideoSpec spec;
        spec.fpsNum = 30000;
        spec.fpsDen = 1001;
        spec.frameCount = 150;
        spec.camera = camera;
        std::string error;
        const std::string path = testsupport::barcodeVideoFixture(
            (RigDir + "/ntsc").toStdString(), "ntsc_cam" + std::to_string(camera) + ".mp4", spec, &error);
        ASSERT_FALSE(path.empty()) << error;
        ntsc << QString::fromStdString(path);
    }
    importWithoutSaving(ntsc);
    EXPECT_NEAR(window->frameRate(), 30000.0 / 1001, 1e-9);
    EXPECT_NEAR(window->timeLine()->trackArea()->fps(), 30000.0 / 1001, 1e-9);
    EXPECT_EQ(window->lastFrame(), 145);
    EXPECT_EQ(window->videoDock()->players()[1]->player()->frameCount(), 150);
    TimeLineCell* area = window->timeLine()->trackArea();
    if (area->frameMode())
        area->SwitchMode();
    // 145 frames are 4.84 s: the end stands in second 4.
    EXPECT_EQ(area->totalUnits(), 4);
    // Frame 145 is at 4.838 s: the thumbnails' clocks stand in second 4.
    window->videoDock()->seekVideoTime(145);
    QTest::qWait(100);
    for (videoPlayerCtrl* control : window->videoDock()->players())
    {
        EXPECT_EQ(control->player()->shownFrame(), 145);
        EXPECT_EQ(control->timeLabel()->text(), "00:04 / 00:05");
    }
    QTest::qWait(300);
    saveArtifact(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), "containers-ntsc-frame-145.png");
    window->useApplyResult({0, 30});
    EXPECT_EQ(window->getVideoOffsetTime(1), 1001000);
}
