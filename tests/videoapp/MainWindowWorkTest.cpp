// The main window where a user's work could be lost or the user left stuck: the save question
// after a save, files that are no videos, a failed stitch, a project handed over by a later
// start, playback behind the long steps, the seam masks of a loaded project and the timeline's
// zoom. Under a private X server; grabs are kept in artifacts/.

#include "AdjustmentView.h"
#include "DialogAnswer.h"
#include "PanoViewDock.h"
#include "ProjectFile.h"
#include "SaveToLocalFileDlg.h"
#include "SyncVideoSetDlg.h"
#include "TestVideo.h"
#include "TimeLineCell.h"
#include "TimeLineWidget.h"
#include "VideoViewDock.h"
#include "WindowFixtures.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QProgressDialog>
#include <QScreen>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <set>
#include <utility>

using namespace windowtest;

namespace
{

const QString WorkDir = QStringLiteral(SPH_TEST_TMP "/work");
const QString SaveQuestion = QStringLiteral("There already exists a project!Do you want to save your project ? ");

QString writeProject(const ProjectFile& project, const QString& name)
{
    QDir().mkpath(WorkDir);
    const QString path = WorkDir + "/" + name;
    return project.save(path) ? path : QString();
}

QImage grabScreen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

// What the widget shows, rendered from its current state (no wait for the screen to repaint).
QImage grabWidget(QWidget* widget)
{
    return widget->grab().toImage();
}

// Two videos without any detail to match: a flat grey picture, no sound.
QStringList featurelessVideos()
{
    QStringList paths;
    for (int i = 0; i < 2; ++i)
    {
        const QString path = WorkDir + QString("/flat_%1.mp4").arg(i);
        if (!QFile::exists(path))
        {
            QDir().mkpath(WorkDir);
            testsupport::TestVideoSpec spec;
            spec.width = 320;
            spec.height = 240;
            spec.frameCount = 30;
            spec.audioCodec.clear();
            testsupport::TestVideoWriter writer;
            const QString part = path + ".part.mp4";
            if (!writer.open(part.toStdString(), spec))
                return {};
            for (int f = 0; f < spec.frameCount; ++f)
                writer.writeFrame(cv::Mat(spec.height, spec.width, CV_8UC3, cv::Scalar::all(120 + 10 * i)));
            if (!writer.close() || !QFile::rename(part, path))
                return {};
        }
        paths << path;
    }
    return paths;
}

} // namespace

class MainWindowWork : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        prepareApplication();
        // Qt's own file dialogs, which the answers can find.
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        videos = sampleVideos();
    }
    void SetUp() override
    {
        ASSERT_EQ(videos.size(), 4) << "the sample could not be made";
        window = newWindow();
    }
    void TearDown() override
    {
        ModalAnswers answers([](const QString&) { return QStringLiteral("Close Project"); });
        window->close();
        window.reset();
    }

    static QStringList videos;
    std::unique_ptr<MainWindow> window;
};

QStringList MainWindowWork::videos;

TEST_F(MainWindowWork, AfterSavingInTheQuestionTheNextReplacementAsksAgain)
{
    window->importVideos(videos.mid(0, 2));
    const QString saved = WorkDir + "/saved-a.tqr";
    QDir().mkpath(WorkDir);
    QFile::remove(saved);
    {
        ModalAnswers answers([](const QString& text) { return text == SaveQuestion ? QStringLiteral("OK") : QString(); },
                             [saved] { return saved; });
        window->importVideos(videos.mid(1, 2));
        EXPECT_EQ(answers.texts.join("|"), SaveQuestion);
    }
    EXPECT_TRUE(QFile::exists(saved));
    EXPECT_EQ(window->inputVideos(), videos.mid(1, 2));

    // The new work changes; the next import must not drop it without asking.
    window->useApplyResult({0, 6});
    ModalAnswers answers([](const QString&) { return QStringLiteral("Cancel"); });
    window->importVideos(videos.mid(2, 2));
    EXPECT_EQ(answers.texts.join("|"), SaveQuestion);
    EXPECT_EQ(window->inputVideos(), videos.mid(2, 2));
}

TEST_F(MainWindowWork, AFileFfmpegCannotReadIsRefusedAndNothingChanges)
{
    window->importVideos(videos.mid(0, 2));
    window->useApplyResult({0, 7});
    QDir().mkpath(WorkDir);
    const QString fake = WorkDir + "/fake.mp4";
    const QString cut = WorkDir + "/cut.mp4";
    {
        QFile text(fake);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("These are notes about the shoot, not a video.\n");
        QFile whole(videos[3]);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        QFile part(cut);
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write(whole.read(1500));
    }
    struct Case
    {
        QString file;
        const char* reason;
    };
    for (const Case& c : {Case{fake, "Invalid data found when processing input"},
                          Case{cut, "Invalid data found when processing input"}})
    {
        SCOPED_TRACE(c.file.toStdString());
        ModalAnswers answers([](const QString& text) { return text == SaveQuestion ? QStringLiteral("Cancel") : QString(); });
        if (c.file == fake)
            answers.grabFirstAs = "work-not-a-video.png";
        window->importVideos({videos[2], c.file});
        ASSERT_EQ(answers.texts.size(), 1) << answers.texts.join("|").toStdString();
        const QString text = answers.texts[0];
        EXPECT_TRUE(text.contains(QDir::toNativeSeparators(c.file))) << text.toStdString();
        EXPECT_FALSE(text.contains(videos[2])) << text.toStdString();
        EXPECT_TRUE(text.contains(c.reason)) << text.toStdString();
        std::printf("%s\n", text.toStdString().c_str());
        EXPECT_EQ(window->inputVideos(), videos.mid(0, 2));
        EXPECT_EQ(window->syncOffsets(), (std::vector<qint64>{0, 7}));
        EXPECT_EQ(window->projectStage(), 1);
        EXPECT_EQ(window->videoDock()->players().size(), 2);
    }
}

TEST_F(MainWindowWork, AFailedStitchSaysWhyAndACancelSaysNothing)
{
    const QStringList flat = featurelessVideos();
    ASSERT_EQ(flat.size(), 2);
    // Copies of two videos, one of which goes away after the import (a disk unplugged).
    QStringList copies;
    for (int i = 0; i < 2; ++i)
    {
        copies << WorkDir + QString("/copy_%1.mp4").arg(i);
        QFile::remove(copies.last());
        ASSERT_TRUE(QFile::copy(videos[i], copies.last()));
    }
    struct Case
    {
        const char* name;
        QStringList videos;
        QString goneAfterImport;
        bool cancel;
        const char* says; // empty: nothing is said
    };
    const Case cases[] = {
        {"no detail", flat, QString(), false, "too few points"},
        {"a video gone", copies, copies[1], false, "could not be read"},
        {"cancelled", videos.mid(0, 2), QString(), true, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            ModalAnswers question([](const QString&) { return QStringLiteral("Cancel"); });
            window->importVideos(c.videos);
        }
        window->useApplyResult(std::vector<qint64>(size_t(c.videos.size()), 0));
        if (!c.goneAfterImport.isEmpty())
        {
            ASSERT_TRUE(QFile::remove(c.goneAfterImport));
        }
        std::shared_ptr<bool> cancelled;
        if (c.cancel)
            cancelled = whenModal<QProgressDialog>([](QProgressDialog* dialog) { dialog->cancel(); });
        ModalAnswers answers;
        if (QString(c.name) == "no detail")
            answers.grabFirstAs = "work-stitch-failed.png";
        window->stitchAction()->trigger();
        if (cancelled)
        {
            EXPECT_TRUE(*cancelled);
        }
        if (*c.says)
        {
            ASSERT_EQ(answers.texts.size(), 1) << answers.texts.join("|").toStdString();
            EXPECT_TRUE(answers.texts[0].contains(c.says)) << answers.texts[0].toStdString();
            EXPECT_TRUE(answers.texts[0].contains("Try another frame")) << answers.texts[0].toStdString();
        }
        else
        {
            EXPECT_TRUE(answers.texts.isEmpty()) << answers.texts.join("|").toStdString();
        }
        EXPECT_EQ(window->projectStage(), 1);
        EXPECT_FALSE(window->renderAction()->isEnabled());
        // The progress dialog is gone.
        EXPECT_TRUE(waitUntil([] { return QApplication::activeModalWidget() == nullptr; }, 5000));
    }
}

TEST_F(MainWindowWork, PlaybackStopsBeforeStitchRenderAndSynchro)
{
    window->openProjectFile(writeProject(goldenCircularProject(videos), "golden-play.tqr"));
    ASSERT_EQ(window->projectStage(), 2);
    QToolButton* play = window->panoDock()->m_playButton;
    struct Seen
    {
        bool opened = false;
        bool playing = true;
        bool checked = true;
    };
    auto look = [this, play](Seen& seen) {
        seen.opened = true;
        seen.playing = window->isPlaying();
        seen.checked = play->isChecked();
    };
    struct Case
    {
        const char* name;
        std::function<std::shared_ptr<bool>(Seen&)> watch;
        QAction* action;
    };
    const Case cases[] = {
        {"Stitch",
         [&](Seen& seen) {
             return whenModal<QProgressDialog>([&](QProgressDialog* dialog) {
                 look(seen);
                 QTest::qWait(300);
                 saveArtifact(grabScreen(), "work-stitch-stops-playback.png");
                 dialog->cancel();
             });
         },
         window->stitchAction()},
        {"Render",
         [&](Seen& seen) {
             return whenModal<saveToLocalFileDlg>([&](saveToLocalFileDlg* dialog) {
                 look(seen);
                 dialog->reject();
             });
         },
         window->renderAction()},
        {"Synchro",
         [&](Seen& seen) {
             return whenModal<SyncVideoSetDlg>([&](SyncVideoSetDlg* dialog) {
                 look(seen);
                 dialog->reject();
             });
         },
         window->syncAction()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        window->SeekTime(0);
        play->click();
        ASSERT_TRUE(waitUntil([this] { return window->currentPosition() >= 2; }, 30000));
        Seen seen;
        auto done = c.watch(seen);
        c.action->trigger();
        EXPECT_TRUE(*done);
        EXPECT_TRUE(seen.opened);
        EXPECT_FALSE(seen.playing);
        EXPECT_FALSE(seen.checked);
        // Nothing plays on after the step either.
        const int position = window->currentPosition();
        QTest::qWait(200);
        EXPECT_FALSE(window->isPlaying());
        EXPECT_EQ(window->currentPosition(), position);
        EXPECT_TRUE(window->panoDock()->m_orientationButton->isEnabled());
    }
}

TEST_F(MainWindowWork, LoadedSeamMasksShowOnTheTimelineAndGuardTheOrientation)
{
    const ProjectFile golden = goldenCircularProject(videos);
    window->openProjectFile(writeProject(golden, "golden-masks.tqr"));
    ASSERT_EQ(window->projectStage(), 2);
    TimeLineTrack* masks = window->timeLine()->GetTrack(1);
    ASSERT_NE(masks, nullptr);
    // Frames 10-40 of each video, on the timeline by each video's offset (0 and 7).
    std::set<std::pair<int, int>> ranges;
    for (const TimeLineRange* range : masks->ranges)
        ranges.insert({range->begin, range->end});
    EXPECT_EQ(ranges, (std::set<std::pair<int, int>>{{3, 33}, {10, 40}}));
    EXPECT_TRUE(window->panoDock()->m_bCustomMask);

    // On screen: the mask track's bar, frame by frame, from frame 3 to frame 40.
    TimeLineCell* area = window->timeLine()->trackArea();
    if (!area->frameMode())
        area->SwitchMode();
    area->setScale(1);
    QTest::qWait(300);
    saveArtifact(grabScreen(), "work-mask-track.png");
    const QImage track = grabWidget(area).convertToFormat(QImage::Format_RGB888);
    const int row = TimeLineCell::RowHeight * 2 + TimeLineCell::RowHeight / 3;
    int first = -1, last = -1;
    for (int x = 0; x < track.width(); ++x)
        if (track.pixelColor(x, row) == QColor(74, 135, 193))
        {
            first = first < 0 ? x : first;
            last = x;
        }
    std::printf("mask track bar from x = %d to %d\n", first, last);
    EXPECT_NEAR(first, area->xOfCell(area->cellOfFrame(3)) + TimeLineCell::CellWidth, 2);
    EXPECT_NEAR(last, area->xOfCell(area->cellOfFrame(40)) - 1, 2);

    // Turning the panorama asks first; No keeps the masks and leaves the orientation alone.
    {
        ModalAnswers answers([](const QString&) { return QStringLiteral("No"); });
        answers.grabFirstAs = "work-masks-question.png";
        window->panoDock()->m_orientationButton->click();
        ASSERT_EQ(answers.texts.size(), 1);
        EXPECT_EQ(answers.texts[0], "Perform one of the following actions will cause the loss of custom masks! Do you "
                                    "want to continue?");
    }
    EXPECT_FALSE(window->panoDock()->m_orientationButton->isChecked());
    EXPECT_TRUE(window->panoDock()->m_bCustomMask);
    EXPECT_EQ(masks->ranges.size(), 2);

    // Yes drops them, from the track too.
    {
        ModalAnswers answers([](const QString&) { return QStringLiteral("Yes"); });
        window->panoDock()->m_orientationButton->click();
        EXPECT_EQ(answers.texts.size(), 1);
    }
    EXPECT_FALSE(window->panoDock()->m_bCustomMask);
    EXPECT_TRUE(masks->ranges.isEmpty());
    window->panoDock()->m_orientationButton->click();

    // New work starts without the old masks.
    {
        ModalAnswers answers([](const QString&) { return QStringLiteral("Cancel"); });
        window->openProjectFile(writeProject(golden, "golden-masks.tqr"));
    }
    ASSERT_EQ(window->timeLine()->GetTrack(1)->ranges.size(), 2);
    {
        ModalAnswers answers([](const QString&) { return QStringLiteral("Cancel"); });
        window->importVideos(videos.mid(0, 2));
    }
    EXPECT_TRUE(window->timeLine()->GetTrack(1)->ranges.isEmpty());
    EXPECT_FALSE(window->panoDock()->m_bCustomMask);
}

TEST_F(MainWindowWork, TimelineZoomButtonsAndWheelChangeTheRangeOnScreen)
{
    window->importVideos(videos);
    TimeLineCell* area = window->timeLine()->trackArea();
    if (area->frameMode())
        area->SwitchMode();
    auto* zoomIn = window->timeLine()->findChild<QToolButton*>("pZoomInBtn");
    auto* zoomOut = window->timeLine()->findChild<QToolButton*>("pZoomOutBtn");
    ASSERT_TRUE(zoomIn && zoomOut);
    // The export range in row 0, on screen: everything drawn on the background there, from the
    // first handle (under the playhead) to the last (under the end marker).
    auto rangeWidth = [area](const QString& name) {
        QTest::qWait(300);
        const QImage shot = grabWidget(area).convertToFormat(QImage::Format_RGB888);
        saveArtifact(grabScreen(), name);
        const int y = TimeLineCell::RowHeight + 5;
        int first = -1, last = -1;
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixelColor(x, y) != QColor(75, 75, 75))
            {
                first = first < 0 ? x : first;
                last = x;
            }
        return first < 0 ? 0 : last - first + 1;
    };
    auto wheel = [area](int delta) {
        const QPoint at(5, 10); // over the range's first cell, where the hover marker then stands
        QWheelEvent event(QPointF(at), QPointF(area->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(area, &event);
    };
    auto click = [](QToolButton* button) {
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    };

    const int start = rangeWidth("work-zoom-start.png");
    click(zoomOut);
    const int out = rangeWidth("work-zoom-out.png");
    click(zoomIn);
    const int in = rangeWidth("work-zoom-in.png");
    wheel(-120); // towards the user: out
    const int wheelOut = rangeWidth("work-zoom-wheel-out.png");
    wheel(120);
    const int wheelIn = rangeWidth("work-zoom-wheel-in.png");
    std::printf("export range: %d px, zoomed out %d px, in again %d px; wheel out %d px, in %d px\n", start, out, in,
                wheelOut, wheelIn);
    EXPECT_GT(start, 0);
    EXPECT_LT(out, start);
    EXPECT_EQ(in, start);
    EXPECT_LT(wheelOut, start);
    EXPECT_EQ(wheelIn, start);

    // One second a cell is the finest the time display goes; frames, one a cell, go further.
    click(zoomIn);
    EXPECT_EQ(rangeWidth("work-zoom-finest-time.png"), start);
    auto* mode = window->timeLine()->findChild<QToolButton*>("pModeBtn");
    ASSERT_NE(mode, nullptr);
    click(mode);
    const int frames = rangeWidth("work-zoom-frames.png");
    std::printf("frame by frame: %d px\n", frames);
    EXPECT_EQ(frames, (static_cast<int>(window->lastFrame()) + 1) * TimeLineCell::CellWidth);
}

TEST_F(MainWindowWork, AProjectHandedOverAfterASaveAndAChangeAsksAndShowsItsPreview)
{
    ProjectFile first = goldenCircularProject(videos);
    first.contours.clear();
    window->openProjectFile(writeProject(first, "knock-first.tqr"));
    ASSERT_EQ(window->projectStage(), 2);
    window->SeekTime(100);
    // Saved, then changed: the change is not in the saved file.
    auto named = testenv::answerNextFileDialog(WorkDir + "/knock-saved");
    window->saveProjectAction()->trigger();
    ASSERT_TRUE(named->answered) << named->error.toStdString();
    window->useApplyResult({0, 8});
    QTest::qWait(300);
    const QImage before = grabWidget(window->panoFlatView());

    // A later start hands over a shorter project: two featureless cameras of 30 frames.
    const QStringList flat = featurelessVideos();
    ASSERT_EQ(flat.size(), 2);
    ProjectFile second;
    second.globalInfo.state = 2;
    second.globalInfo.imageType = 1;
    second.globalInfo.hfov = 150;
    second.globalInfo.vfov = 150;
    for (int i = 0; i < 2; ++i)
    {
        ProjectVideo video;
        video.path = flat[i];
        video.cropRight = 320;
        video.cropBottom = 240;
        video.yaw = 180.0 * i;
        second.videos.push_back(video);
    }
    ModalAnswers answers([](const QString&) { return QStringLiteral("Cancel"); });
    window->openKnockedProject(writeProject(second, "knock-second.tqr"));
    ASSERT_TRUE(waitUntil([this, &flat] { return window->inputVideos() == flat; }, 10000));
    EXPECT_EQ(answers.texts.join("|"), SaveQuestion);
    QTest::qWait(300);
    saveArtifact(grabScreen(), "work-handed-over.png");
    // The preview on screen is the new project's, at a position its videos have.
    EXPECT_LE(window->currentPosition(), static_cast<int>(window->lastFrame()));
    const QImage after = grabWidget(window->panoFlatView());
    ASSERT_EQ(after.size(), before.size());
    double difference = 0;
    for (int y = 0; y < before.height(); y += 2)
        for (int x = 0; x < before.width(); x += 2)
            difference += std::abs(qGray(before.pixel(x, y)) - qGray(after.pixel(x, y)));
    difference /= (before.height() / 2.0) * (before.width() / 2.0);
    std::printf("preview on screen changed by %.1f grey levels, now at position %d\n", difference,
                window->currentPosition());
    EXPECT_GT(difference, 10.0);
}

TEST_F(MainWindowWork, TheSampleOpensWithTheLensItsPicturesWereMadeWith)
{
    const samplerig::Sample sample = samplerig::makeSample(SampleDir);
    ASSERT_FALSE(sample.project.empty()) << sample.error;
    window->openProjectFile(QString::fromStdString(sample.project));
    const std::vector<PhotoParam> made = samplerig::cameras();
    ASSERT_EQ(window->cameraParams().size(), made.size());
    for (size_t i = 0; i < made.size(); ++i)
        EXPECT_EQ(window->cameraParams()[i].imageType, made[i].imageType) << "camera " << i;
    // A full-frame fisheye's picture reaches the frame's corners: no image circle to mark.
    samplerig::FrameRenderer renderer;
    const cv::Mat frame = renderer.render(made[0], 0.0);
    for (const cv::Point corner : {cv::Point(0, 0), cv::Point(frame.cols - 1, frame.rows - 1)})
        EXPECT_GT(cv::norm(frame.at<cv::Vec3b>(corner)), 0.0) << corner;
}
