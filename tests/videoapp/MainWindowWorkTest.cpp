// The main window where a user's work could be lost or the user left stuck: the save question
// after a save, files that are no videos, a failed stitch, a project handed over by a later
// start, playback behind the long steps, the seam masks of a loaded project and the timeline's
// zoom. Under a private X server; grabs are kept in artifacts/.

#include "AdjustmentView.h"
#include "AppSettings.h"
#include "CropDlg.h"
#include "DialogAnswer.h"
#include "PanoViewDock.h"
#include "ProjectFile.h"
#include "SaveToLocalFileDlg.h"
#include "SyncVideoSetDlg.h"
#include "TestVideo.h"
#include "TimeLineCell.h"
#include "TimeLineWidget.h"
#include "VideoPlayer.h"
#include "VideoStamps.h"
#include "VideoSyncMaualSetDlg.h"
#include "VideoViewDock.h"
#include "SutureEditorScene.h"
#include "WindowFixtures.h"

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include <QAction>
#include <QComboBox>
#include <QGraphicsView>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QFile>
#include <QProgressBar>
#include <QProgressDialog>
#include <QElapsedTimer>
#include <QScreen>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

using namespace windowtest;

namespace
{

const QString WorkDir = QStringLiteral(SPH_TEST_TMP "/work");
const QString SaveQuestion = QStringLiteral("There already exists a project!Do you want to save your project ? ");
const QString MasksQuestion =
    QStringLiteral("Perform one of the following actions will cause the loss of custom masks! Do you want to continue?");

// Answers the save question with `answer` and any other box with its first button.
std::function<QString(const QString&)> saveQuestionAnswer(const QString& answer)
{
    return [answer](const QString& text) { return text == SaveQuestion ? answer : QString(); };
}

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

// Mean absolute grey difference of two pictures of one size; -1 for pictures of two sizes.
double meanGreyDifference(const QImage& a, const QImage& b)
{
    if (a.isNull() || a.size() != b.size())
        return -1;
    double sum = 0;
    for (int y = 0; y < a.height(); y += 2)
        for (int x = 0; x < a.width(); x += 2)
            sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
    return sum / ((a.height() / 2.0) * (a.width() / 2.0));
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

// The export range in row 0 of the timeline, on screen: everything drawn on the background
// there, from the first handle (under the playhead) to the last (under the end marker). The
// screen is kept as the artifact `name`.
int exportRangeWidth(TimeLineCell* area, const QString& name)
{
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
}

void clickButton(QToolButton* button)
{
    ASSERT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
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

// Changes a video's camera record through its lens button only: the lens type to drum and back
// (which leaves the lens setting as it was).
void editLensTwice(MainWindow& window)
{
    for (int index : {1, 0})
    {
        auto done = whenModal<CropDlg>([index](CropDlg* dialog) {
            dialog->lensTypeBox()->setCurrentIndex(index);
            dialog->accept();
        });
        window.videoDock()->players().first()->lensButton()->click();
        EXPECT_TRUE(*done);
    }
}

TEST_F(MainWindowWork, AfterSavingInTheQuestionTheNextReplacementAsksAgain)
{
    window->importVideos(videos.mid(0, 2));
    window->useApplyResult({0, 6});
    const QString saved = WorkDir + "/saved-a.tqr";
    QDir().mkpath(WorkDir);
    QFile::remove(saved);
    {
        // New work has no file of its own: Save asks for one.
        ModalAnswers answers(saveQuestionAnswer("Save"), [saved] { return saved; });
        window->importVideos(videos.mid(1, 2));
        EXPECT_EQ(answers.texts.join("|"), SaveQuestion);
    }
    ProjectFile written;
    ASSERT_TRUE(written.load(saved));
    ASSERT_EQ(written.videos.size(), 2u);
    EXPECT_EQ(written.videos[1].syncFrame, 6);
    EXPECT_EQ(window->inputVideos(), videos.mid(1, 2));
    EXPECT_FALSE(window->hasUnsavedWork());

    // The new work changes, through a lens button only (no step that marks the work by
    // itself); the next import must not drop it without asking.
    editLensTwice(*window);
    ModalAnswers answers(saveQuestionAnswer("Don't Save"));
    window->importVideos(videos.mid(2, 2));
    EXPECT_EQ(answers.texts.join("|"), SaveQuestion);
    EXPECT_EQ(window->inputVideos(), videos.mid(2, 2));
}

TEST_F(MainWindowWork, TheSaveQuestionComesOnlyForChangesAndItsCancelChangesNothing)
{
    ProjectFile golden = goldenCircularProject(videos);
    golden.contours.clear();
    const QString own = writeProject(golden, "own.tqr");
    ASSERT_FALSE(own.isEmpty());
    window->openProjectFile(own);
    ASSERT_EQ(window->projectStage(), 2);
    EXPECT_EQ(window->projectFile(), own);
    EXPECT_FALSE(window->hasUnsavedWork());

    // Unchanged work is replaced without a question; an Open dialog closed without a file
    // changes nothing.
    {
        ModalAnswers answers;
        window->importVideos(videos.mid(0, 2));
        window->openProjectFile(QString());
        window->openProjectFile(own);
        EXPECT_TRUE(answers.texts.isEmpty()) << answers.texts.join("|").toStdString();
    }
    ASSERT_EQ(window->inputVideos(), videos.mid(0, 2));

    // Changed work: Cancel stops the import, the open and the hand-over, and keeps the work.
    window->useApplyResult({0, 9});
    ASSERT_TRUE(window->hasUnsavedWork());
    ProjectFile other = goldenCircularProject(videos.mid(2, 2));
    other.contours.clear();
    const QString otherPath = writeProject(other, "other.tqr");
    struct Replacement
    {
        const char* name;
        std::function<void()> run;
    };
    const Replacement replacements[] = {
        {"import", [&] { window->importVideos(videos.mid(2, 2)); }},
        {"open", [&] { window->openProjectFile(otherPath); }},
        {"hand-over", [&] { window->openKnockedProject(otherPath); }},
        {"open dialog closed", [&] { window->openProjectFile(QString()); }},
    };
    for (const Replacement& r : replacements)
    {
        SCOPED_TRACE(r.name);
        ModalAnswers answers(saveQuestionAnswer("Cancel"), [] { return QString(); });
        r.run();
        QTest::qWait(100);
        EXPECT_EQ(answers.texts.join("|"), QString(r.name) == "open dialog closed" ? QString() : SaveQuestion);
        EXPECT_EQ(window->inputVideos(), videos.mid(0, 2));
        EXPECT_EQ(window->syncOffsets(), (std::vector<qint64>{0, 9}));
        EXPECT_EQ(window->projectStage(), 2);
        EXPECT_TRUE(window->hasUnsavedWork());
        EXPECT_EQ(window->projectFile(), own);
    }

    // Save writes the project's own file, without a file dialog, and the open goes on.
    bool fileDialog = false;
    {
        ModalAnswers answers(saveQuestionAnswer("Save"), [&fileDialog] {
            fileDialog = true;
            return QString();
        });
        answers.grabFirstAs = "work-save-question.png";
        window->openProjectFile(otherPath);
        EXPECT_EQ(answers.texts.join("|"), SaveQuestion);
    }
    EXPECT_FALSE(fileDialog);
    ProjectFile reread;
    ASSERT_TRUE(reread.load(own));
    ASSERT_EQ(reread.videos.size(), 2u);
    EXPECT_EQ(reread.videos[1].syncFrame, 9);
    EXPECT_EQ(window->inputVideos(), videos.mid(2, 2));
    EXPECT_EQ(window->projectFile(), otherPath);
    EXPECT_FALSE(window->hasUnsavedWork());
}

TEST_F(MainWindowWork, EveryChangeMarksTheWorkUnsaved)
{
    const QString path = writeProject(goldenCircularProject(videos), "changes.tqr");
    struct Change
    {
        const char* name;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"synchronisation", [&] { window->useApplyResult({0, 8}); }},
        {"lens button",
         [&] {
             auto done = whenModal<CropDlg>([](CropDlg* dialog) {
                 dialog->radiusBox()->setValue(dialog->radiusBox()->value() - 20);
                 dialog->accept();
             });
             window->videoDock()->players().first()->lensButton()->click();
             EXPECT_TRUE(*done);
         }},
        {"seam mask stroke", [&] { emit window->panoDock()->m_sutureScene->Modified(); }},
        {"seam masks dropped", [&] { window->panoDock()->m_sutureScene->ClearAllMasks(); }},
        {"photo stitcher's parameters", [&] { window->ProcessSharedParamSlot(); }},
    };
    for (const Change& c : changes)
    {
        SCOPED_TRACE(c.name);
        {
            ModalAnswers answers(saveQuestionAnswer("Don't Save"));
            window->openProjectFile(path);
        }
        ASSERT_EQ(window->projectStage(), 2);
        ASSERT_FALSE(window->hasUnsavedWork());
        c.make();
        EXPECT_TRUE(window->hasUnsavedWork());
    }
    // Applying the offsets the work already has changes nothing.
    {
        ModalAnswers answers(saveQuestionAnswer("Don't Save"));
        window->openProjectFile(path);
    }
    window->useApplyResult(std::vector<qint64>(window->syncOffsets()));
    EXPECT_FALSE(window->hasUnsavedWork());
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
        ModalAnswers answers(saveQuestionAnswer("Don't Save"));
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
            ModalAnswers question(saveQuestionAnswer("Don't Save"));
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
    // Without seam masks: Stitch goes straight to its calculation.
    ProjectFile golden = goldenCircularProject(videos);
    golden.contours.clear();
    window->openProjectFile(writeProject(golden, "golden-play.tqr"));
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

TEST_F(MainWindowWork, StitchKeepsThePointsUntilItsResultAndAsksBeforeTheMasksGo)
{
    // The sample's four cameras, stitched, with control points and the golden project's masks.
    const std::vector<PhotoParam> cameras = samplerig::cameras();
    ProjectFile rig;
    rig.globalInfo.state = 2;
    rig.globalInfo.imageType = 1;
    rig.globalInfo.hfov = samplerig::kFieldOfView;
    rig.globalInfo.vfov = samplerig::kFieldOfView;
    for (int i = 0; i < 4; ++i)
    {
        ProjectVideo video;
        video.path = videos[i];
        video.syncFrame = samplerig::kSampleDelays[size_t(i)];
        video.cropRight = samplerig::kSide;
        video.cropBottom = samplerig::kSide;
        video.yaw = cameras[size_t(i)].yaw;
        rig.videos.push_back(video);
    }
    for (int i = 0; i < 3; ++i)
    {
        ControlPoint point;
        point.firstImage = i;
        point.secondImage = i + 1;
        point.x1 = 400 + i;
        point.y1 = 200;
        point.x2 = 50;
        point.y2 = 210 + i;
        rig.controlPoints.push_back(point);
    }
    rig.contours = goldenCircularProject(videos).contours;
    window->openProjectFile(writeProject(rig, "rig-points-masks.tqr"));
    ASSERT_EQ(window->projectStage(), 2);
    ASSERT_EQ(window->controlPoints().size(), 3u);
    TimeLineTrack* masks = window->timeLine()->GetTrack(1);
    ASSERT_NE(masks, nullptr);
    ASSERT_EQ(masks->ranges.size(), 2);
    auto samePoints = [this] {
        if (window->controlPoints().size() != 3)
            return false;
        for (int i = 0; i < 3; ++i)
            if (window->controlPoints()[size_t(i)].x1 != 400 + i || window->controlPoints()[size_t(i)].y2 != 210 + i)
                return false;
        return true;
    };

    // No: nothing is computed, nothing changes.
    {
        ModalAnswers answers([](const QString&) { return QStringLiteral("No"); });
        answers.grabFirstAs = "work-stitch-masks-question.png";
        auto progress = whenModal<QProgressDialog>([](QProgressDialog* dialog) { dialog->cancel(); }, 2000);
        window->stitchAction()->trigger();
        EXPECT_EQ(answers.texts.join("|"), MasksQuestion);
        QTest::qWait(100);
        EXPECT_FALSE(*progress);
    }
    EXPECT_TRUE(samePoints());
    EXPECT_EQ(masks->ranges.size(), 2);
    EXPECT_TRUE(window->panoDock()->m_bCustomMask);
    EXPECT_FALSE(window->hasUnsavedWork());

    // Yes, then the calculation cancelled: the points and the masks stay.
    {
        ModalAnswers answers([](const QString&) { return QStringLiteral("Yes"); });
        auto cancelled = whenModal<QProgressDialog>([](QProgressDialog* dialog) { dialog->cancel(); });
        window->stitchAction()->trigger();
        EXPECT_TRUE(*cancelled);
        EXPECT_EQ(answers.texts.join("|"), MasksQuestion);
    }
    EXPECT_TRUE(samePoints());
    EXPECT_EQ(masks->ranges.size(), 2);
    EXPECT_TRUE(window->panoDock()->m_bCustomMask);
    EXPECT_EQ(window->projectStage(), 2);

    // Yes, and a result: its points replace the old ones, and the masks leave the track.
    {
        ModalAnswers answers([](const QString&) { return QStringLiteral("Yes"); });
        window->stitchAction()->trigger();
        EXPECT_EQ(answers.texts.join("|"), MasksQuestion);
    }
    EXPECT_FALSE(window->controlPoints().empty());
    EXPECT_FALSE(samePoints());
    EXPECT_TRUE(masks->ranges.isEmpty());
    EXPECT_FALSE(window->panoDock()->m_bCustomMask);
    EXPECT_TRUE(window->hasUnsavedWork());
    QTest::qWait(300);
    saveArtifact(grabScreen(), "work-restitched-without-masks.png");
}

namespace
{

// Keeps the value a progress bar shows each time it is painted.
class PaintedValues : public QObject
{
public:
    explicit PaintedValues(QProgressBar* bar) : bar(bar) { bar->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == bar && event->type() == QEvent::Paint)
            values.push_back(bar->value());
        return false;
    }
    QProgressBar* bar;
    std::vector<int> values;
};

} // namespace

TEST_F(MainWindowWork, TheStitchProgressBarMovesDuringTheRun)
{
    window->importVideos(videos);
    window->useApplyResult(std::vector<qint64>(samplerig::kSampleDelays.begin(), samplerig::kSampleDelays.end()));
    // What the bar shows on screen: the value at each of its paints while the dialog is open.
    std::unique_ptr<PaintedValues> painted;
    auto watch = whenModal<QProgressDialog>([&](QProgressDialog* dialog) {
        auto* bar = dialog->findChild<QProgressBar*>();
        ASSERT_NE(bar, nullptr);
        // The dialog repaints its bar at each value only when it counts itself shown from the
        // start; otherwise it does so only for a run it estimates longer than this duration,
        // which depends on the machine's speed.
        EXPECT_EQ(dialog->minimumDuration(), 0);
        painted = std::make_unique<PaintedValues>(bar);
        QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) {
            static bool grabbed = false;
            if (!grabbed && value >= 60 && value < 100)
            {
                grabbed = true;
                saveArtifact(grabScreen(), "work-stitch-progress.png");
            }
        });
    });
    window->stitchAction()->trigger();
    EXPECT_TRUE(*watch);
    ASSERT_EQ(window->projectStage(), 2);
    ASSERT_TRUE(painted);
    std::set<int> between;
    QStringList shown;
    for (int value : painted->values)
    {
        shown << QString::number(value);
        if (value > 0 && value < 100)
            between.insert(value);
    }
    std::printf("the bar was painted at %s\n", shown.join(" ").toStdString().c_str());
    // The bar is painted as it moves through the run, not in one jump.
    EXPECT_GE(between.size(), 10u);
    EXPECT_TRUE(std::any_of(between.begin(), between.end(), [](int v) { return v > 40; }));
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
        ModalAnswers answers(saveQuestionAnswer("Don't Save"));
        window->openProjectFile(writeProject(golden, "golden-masks.tqr"));
    }
    ASSERT_EQ(window->timeLine()->GetTrack(1)->ranges.size(), 2);
    {
        ModalAnswers answers(saveQuestionAnswer("Don't Save"));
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
    auto rangeWidth = [area](const QString& name) { return exportRangeWidth(area, name); };
    auto wheel = [area](int delta) {
        const QPoint at(5, 10); // over the range's first cell, where the hover marker then stands
        QWheelEvent event(QPointF(at), QPointF(area->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(area, &event);
    };
    auto click = [](QToolButton* button) { clickButton(button); };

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

    // One second a cell is the finest the time display goes: zooming in further goes on in
    // frames, half a second a cell, and the mode button shows it; then down to a frame a cell.
    auto* mode = window->timeLine()->findChild<QToolButton*>("pModeBtn");
    ASSERT_NE(mode, nullptr);
    ASSERT_FALSE(mode->isChecked());
    click(zoomIn);
    const int half = rangeWidth("work-zoom-past-finest-time.png");
    std::printf("past a second a cell: %d px\n", half);
    EXPECT_TRUE(area->frameMode());
    EXPECT_TRUE(mode->isChecked());
    EXPECT_NEAR(half, 2 * start, 4 * TimeLineCell::CellWidth);
    while (area->scale() > 1)
        click(zoomIn);
    const int frames = rangeWidth("work-zoom-frames.png");
    std::printf("frame by frame: %d px\n", frames);
    EXPECT_EQ(frames, (static_cast<int>(window->lastFrame()) + 1) * TimeLineCell::CellWidth);
    // The mode button takes the display back to seconds.
    click(mode);
    EXPECT_FALSE(area->frameMode());
    EXPECT_FALSE(mode->isChecked());
}

TEST_F(MainWindowWork, AfterZoomingInFramesTheClockButtonShowsTheClipInSeconds)
{
    // The sample: 5 s at 25 fps. Zoomed in past a second a cell, on to 7 frames a cell.
    window->importVideos(videos);
    TimeLineCell* area = window->timeLine()->trackArea();
    if (area->frameMode())
        area->SwitchMode();
    auto* zoomIn = window->timeLine()->findChild<QToolButton*>("pZoomInBtn");
    auto* mode = window->timeLine()->findChild<QToolButton*>("pModeBtn");
    ASSERT_TRUE(zoomIn && mode);
    for (int i = 0; i < 30 && !(area->frameMode() && area->scale() <= 7); ++i)
        clickButton(zoomIn);
    ASSERT_TRUE(area->frameMode());
    ASSERT_EQ(area->scale(), 7.0);
    const int inFrames = exportRangeWidth(area, "work-ruler-frames.png");
    saveArtifact(grabWidget(window->timeLine()), "work-ruler-frames-timeline.png");
    ASSERT_EQ(area->rulerLabels().value(1).second, "70");

    clickButton(mode);
    ASSERT_FALSE(area->frameMode());
    const int inSeconds = exportRangeWidth(area, "work-ruler-time.png");
    saveArtifact(grabWidget(window->timeLine()), "work-ruler-time-timeline.png");
    QStringList texts;
    for (const auto& label : area->rulerLabels())
    {
        texts << label.second;
        EXPECT_EQ(label.second, TimeLineCell::formatTime(static_cast<int>(area->frameOfCell(label.first) / 25)));
    }
    std::printf("export range: %d px in frames, %d px in seconds; the ruler reads %s\n", inFrames, inSeconds,
                texts.join(", ").toStdString().c_str());
    EXPECT_EQ(texts.value(1), "00:10");
    // The clip's 4.8 s: its range reaches from the cell of second 0 to that of second 4.
    EXPECT_GE(inSeconds, 4 * TimeLineCell::CellWidth);
    EXPECT_EQ(area->unitsText(area->totalUnits()), "00:04");
}

TEST_F(MainWindowWork, EditsThatChangeNothingLeaveTheWorkSaved)
{
    ProjectFile golden = goldenCircularProject(videos);
    golden.contours.clear();
    const QString path = writeProject(golden, "unchanged.tqr");
    PanoViewDock* dock = window->panoDock();
    auto frameAlignment = [dock](std::function<void()> steps) {
        auto done = whenModal<VideoSyncMaualSetDlg>([steps](VideoSyncMaualSetDlg* dialog) {
            steps();
            dialog->accept();
        });
        dock->m_syncButton->click();
        EXPECT_TRUE(*done);
    };
    // In the seam mask editor: a video chosen where it alone covers the panorama, the erase tool
    // taken, and a click there, on pixels that are that video's already.
    auto eraseClick = [this, dock] {
        std::vector<cv::Mat> coverage;
        ASSERT_TRUE(window->previewTask().getMasks(coverage));
        ASSERT_EQ(coverage.size(), 2u);
        QPoint alone(-1, -1);
        for (int x = 0; x < coverage[0].cols && alone.x() < 0; x += 8)
            if (coverage[0].at<uchar>(256, x) && !coverage[1].at<uchar>(256, x))
                alone = QPoint(x, 256);
        ASSERT_GE(alone.x(), 0);
        dock->m_maskButton->click();
        QGraphicsView* view = dock->m_sutureScene->view();
        ASSERT_TRUE(view->isVisible());
        const QPoint at = view->mapFromScene(QPointF(alone) + QPointF(0.5, 0.5));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        ASSERT_EQ(dock->m_sutureScene->m_nStatus, SutureEditorScene::Selected);
        dock->m_eraseButton->click();
        ASSERT_EQ(dock->m_sutureScene->m_nStatus, SutureEditorScene::Erasing);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::qWait(100);
        saveArtifact(grabScreen(), "work-erase-click.png");
        EXPECT_FALSE(dock->m_applyButton->isEnabled() && dock->m_applyButton->isVisible());
        dock->m_maskButton->click();
    };
    // The lens dialog: a field of view typed over the one shown, then "Apply".
    auto typedFieldOfView = [this] {
        const double hfov = window->cameraParams().front().hfov;
        auto done = whenModal<CropDlg>([hfov](CropDlg* dialog) {
            QSpinBox* box = dialog->hfovBox();
            box->setFocus();
            QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(box, "45");
            QTest::keyClick(box, Qt::Key_Up);
            box->clearFocus();
            QTest::qWait(300);
            saveArtifact(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), "work-lens-dialog.png");
            saveArtifact(dialog->grab().toImage(), "work-lens-dialog-alone.png");
            EXPECT_TRUE(box->isReadOnly());
            EXPECT_EQ(box->value(), static_cast<int>(hfov));
            dialog->accept();
        });
        window->videoDock()->players().first()->lensButton()->click();
        EXPECT_TRUE(*done);
        EXPECT_EQ(window->cameraParams().front().hfov, hfov);
    };
    struct Edit
    {
        const char* name;
        std::function<void()> make;
        bool changes;
    };
    const Edit edits[] = {
        {"frame alignment closed with OK, no step", [&] { frameAlignment([] {}); }, false},
        {"frame alignment, a step and its way back",
         [&] {
             frameAlignment([this] {
                 window->moveFrame(1, 1);
                 window->moveFrame(1, -1);
             });
         },
         false},
        {"an erase click in the seam mask editor", eraseClick, false},
        {"a field of view typed in the lens dialog", typedFieldOfView, false},
        {"frame alignment, a step", [&] { frameAlignment([this] { window->moveFrame(1, 1); }); }, true},
    };
    for (const Edit& e : edits)
    {
        SCOPED_TRACE(e.name);
        {
            ModalAnswers answers(saveQuestionAnswer("Don't Save"));
            window->openProjectFile(path);
        }
        ASSERT_EQ(window->projectStage(), 2);
        ASSERT_FALSE(window->hasUnsavedWork());
        e.make();
        EXPECT_EQ(window->hasUnsavedWork(), e.changes);
        // The question comes only for the work that changed.
        ModalAnswers answers(saveQuestionAnswer("Don't Save"));
        window->importVideos(videos.mid(2, 2));
        EXPECT_EQ(answers.texts.join("|"), e.changes ? SaveQuestion : QString());
    }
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
    ModalAnswers answers(saveQuestionAnswer("Don't Save"));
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

TEST_F(MainWindowWork, OffsetsFromTheSynchronisationDialogShowInThePreviewAtOnce)
{
    ProjectFile golden = goldenCircularProject(videos);
    golden.contours.clear();
    window->openProjectFile(writeProject(golden, "offsets.tqr"));
    ASSERT_EQ(window->projectStage(), 2);
    window->SeekTime(40);
    const QImage before = window->panoramaImage().copy();
    auto done = whenModal<SyncVideoSetDlg>([](SyncVideoSetDlg* dialog) {
        dialog->table()->item(1, 1)->setData(Qt::EditRole, qlonglong(30));
        dialog->okButton()->click();
    });
    window->syncAction()->trigger();
    EXPECT_TRUE(*done);
    ASSERT_EQ(window->syncOffsets(), (std::vector<qint64>{0, 30}));
    QTest::qWait(300);
    saveArtifact(grabScreen(), "work-offsets-applied.png");
    const QImage shown = window->panoramaImage().copy();
    // What a seek of the same position shows with the new offsets.
    window->SeekTime(window->currentPosition());
    const QImage fresh = window->panoramaImage().copy();
    const double changed = meanGreyDifference(before, fresh);
    const double stale = meanGreyDifference(shown, fresh);
    std::printf("new offsets change the preview by %.2f grey levels; shown against a fresh seek: %.2f\n", changed, stale);
    EXPECT_GT(changed, 2.0);
    EXPECT_GE(stale, 0.0);
    EXPECT_LT(stale, 0.5);
}

TEST_F(MainWindowWork, AnOpenedProjectStartsWithinItsSynchronisedVideos)
{
    ProjectFile first = goldenCircularProject(videos);
    first.contours.clear();
    window->openProjectFile(writeProject(first, "position-first.tqr"));
    ASSERT_EQ(window->projectStage(), 2);
    window->SeekTime(static_cast<int>(window->lastFrame()));
    const int end = window->currentPosition();

    // The same videos, the second starting 60 frames into its file: the synchronised videos
    // end 60 frames earlier than the position the window is at.
    ProjectFile second = first;
    second.videos[1].syncFrame = 60;
    ModalAnswers answers(saveQuestionAnswer("Don't Save"));
    window->openProjectFile(writeProject(second, "position-second.tqr"));
    ASSERT_EQ(window->syncOffsets(), (std::vector<qint64>{0, 60}));
    std::printf("position %d before, %d after; synchronised end %d\n", end, window->currentPosition(),
                static_cast<int>(window->lastFrame()));
    EXPECT_LT(window->lastFrame(), end);
    EXPECT_LE(window->currentPosition(), static_cast<int>(window->lastFrame()));
    EXPECT_EQ(window->currentFrames().size(), 2u);
    EXPECT_FALSE(window->panoramaImage().isNull());
    EXPECT_EQ(window->timeLine()->trackArea()->position(), window->currentPosition());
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
    // A full-frame fisheye's picture reaches the frame's corners: no image circle to mark. Read
    // in the frames the window decoded from the sample's videos and shows in its players.
    const QVector<videoPlayerCtrl*>& players = window->videoDock()->players();
    ASSERT_EQ(players.size(), static_cast<int>(made.size()));
    for (int i = 0; i < players.size(); ++i)
    {
        const QImage frame = players[i]->player()->currentImage().convertToFormat(QImage::Format_RGB888);
        ASSERT_FALSE(frame.isNull()) << "camera " << i;
        const int side = 6;
        for (const QPoint corner : {QPoint(0, 0), QPoint(frame.width() - side, 0), QPoint(0, frame.height() - side),
                                    QPoint(frame.width() - side, frame.height() - side)})
        {
            double sum = 0;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    sum += qGray(frame.pixel(corner + QPoint(x, y)));
            EXPECT_GT(sum / (side * side), 10.0) << "camera " << i << " corner " << corner.x() << "," << corner.y();
        }
        EXPECT_EQ(window->cameraParams()[size_t(i)].circleR, 0) << "camera " << i;
    }
}

// Wherever the program puts the playhead (a seek, playback to the end of the range, a project
// handed over by a later start), the players show its frame of each video and the preview its
// panorama.
TEST_F(MainWindowWork, ThePlayersThePlayheadAndThePreviewStayOnOneFrame)
{
    ProjectFile golden = goldenCircularProject(videos);
    golden.contours.clear();
    window->openProjectFile(writeProject(golden, "players-first.tqr"));
    ASSERT_EQ(window->projectStage(), 2);
    EXPECT_TRUE(playersAtThePlayhead(*window)) << "opened";

    window->SeekTime(40);
    EXPECT_TRUE(playersAtThePlayhead(*window)) << "sought";

    const int last = static_cast<int>(window->lastFrame());
    ASSERT_GT(last, 20);
    window->SeekTime(last - 15);
    window->panoDock()->m_playButton->click();
    ASSERT_TRUE(waitUntil([this] { return !window->isPlaying(); }, 60000));
    EXPECT_EQ(window->currentPosition(), last);
    EXPECT_TRUE(playersAtThePlayhead(*window)) << "played to the end";
    QTest::qWait(300);
    saveArtifact(grabScreen(), "work-players-after-playback.png");

    // A later start hands over another project of the same cameras, the second one 20 frames later.
    ProjectFile second = golden;
    second.videos[1].syncFrame += 20;
    ModalAnswers answers(saveQuestionAnswer("Don't Save"));
    window->openKnockedProject(writeProject(second, "players-second.tqr"));
    ASSERT_TRUE(waitUntil([this] { return window->syncOffsets().size() == 2 && window->syncOffsets()[1] == 27; }, 10000));
    EXPECT_EQ(window->currentPosition(), 0);
    EXPECT_TRUE(playersAtThePlayhead(*window)) << "handed over";
    QTest::qWait(300);
    saveArtifact(grabScreen(), "work-players-after-hand-over.png");
    // The preview on screen is the one of the playhead's frame set.
    const QImage shown = window->panoramaImage().copy();
    window->SeekTime(window->timeLine()->trackArea()->position());
    const double stale = meanGreyDifference(shown, window->panoramaImage());
    std::printf("preview after the hand-over against a seek of the playhead: %.2f grey levels\n", stale);
    EXPECT_GE(stale, 0.0);
    EXPECT_LT(stale, 0.5);
}

// A camera file cut short (copied to 40 % of its bytes) still lists all its frames: an MP4's index
// in front lists them, an AVI's header counts them (its index, written last, is lost with the
// end). The import names it with the frames it holds (it said nothing, and the range counted
// every listed frame, so the preview and the render ran into the cut), and the synchronised
// range ends with it. The AVI, remuxed from the MP4 by the ffmpeg program (with its sound and
// without), counts an empty place holder for every other tick in its header: it was meant to hold
// the frames of the MP4.
TEST_F(MainWindowWork, AVideoCutShortIsNamedAtImportAndEndsTheRange)
{
    QDir().mkpath(WorkDir);
    const struct
    {
        const char* name;
        const char* remux;
    } cases[] = {
        {"cut40.mp4", "-movflags +faststart"},
        {"cut40.avi", ""},
        {"cut40-silent.avi", "-an"},
    };
    // The frames of the whole file, read by OpenCV.
    cv::VideoCapture whole(videos[1].toStdString(), cv::CAP_FFMPEG);
    const int listed = int(whole.get(cv::CAP_PROP_FRAME_COUNT));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString cut = WorkDir + "/" + c.name;
        const QString remuxed = cut + ".whole." + QFileInfo(cut).suffix();
        QFile::remove(remuxed);
        ASSERT_EQ(std::system(("ffmpeg -v error -nostdin -y -i '" + videos[1] + "' -c copy " + c.remux + " '" +
                               remuxed + "'")
                                  .toUtf8()
                                  .constData()),
                  0);
        QFile::remove(cut);
        ASSERT_TRUE(QFile::copy(remuxed, cut));
        ASSERT_TRUE(QFile::resize(cut, QFileInfo(remuxed).size() * 4 / 10));

        // The frames the file holds, decoded by OpenCV one after another.
        cv::VideoCapture reader(cut.toStdString(), cv::CAP_FFMPEG);
        int held = 0;
        for (cv::Mat frame; reader.read(frame) && !frame.empty();)
            held++;
        ASSERT_GT(held, 10);
        ASSERT_LT(held, listed);

        {
            ModalAnswers answers(saveQuestionAnswer("Don't Save"));
            answers.grabFirstAs = QString("work-cut-short-%1.png").arg(QFileInfo(cut).suffix());
            window->importVideos({videos[0], cut});
            answers.texts.removeAll(SaveQuestion);
            ASSERT_EQ(answers.texts.size(), 1) << answers.texts.join("|").toStdString();
            const QString text = answers.texts[0];
            std::printf("%s\n", text.toStdString().c_str());
            EXPECT_TRUE(text.contains(QDir::toNativeSeparators(cut))) << text.toStdString();
            EXPECT_FALSE(text.contains(videos[0])) << text.toStdString();
            EXPECT_TRUE(text.contains(QString("holds %1 of the %2 frames").arg(held).arg(listed))) << text.toStdString();
        }
        EXPECT_EQ(window->inputVideos(), (QStringList{videos[0], cut}));
        ASSERT_EQ(window->videoDock()->players().size(), 2);
        EXPECT_EQ(window->videoDock()->players()[1]->player()->frameCount(), held);
        EXPECT_LE(window->lastFrame(), held);

        // An offset moves the range's end with it.
        window->useApplyResult({0, 7});
        EXPECT_LE(window->lastFrame(), held - 7);
    }

    // Whole files say nothing beyond the save question.
    ModalAnswers none(saveQuestionAnswer("Don't Save"));
    window->importVideos(videos.mid(0, 2));
    EXPECT_EQ(none.texts.join("|"), SaveQuestion);
}

namespace
{

// Keeps the labels of the progress dialogs shown that name something (the stamps' dialog names
// the video it reads), and cancels each when asked to.
class ProgressWatch : public QObject
{
public:
    explicit ProgressWatch(bool cancel) : cancel(cancel) { qApp->installEventFilter(this); }
    ~ProgressWatch() override { qApp->removeEventFilter(this); }
    QStringList labels;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<QProgressDialog*>(watched);
        if (event->type() == QEvent::Show && dialog && !dialog->labelText().isEmpty())
        {
            labels << dialog->labelText();
            if (cancel)
                QMetaObject::invokeMethod(dialog, &QProgressDialog::cancel, Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool cancel;
};

} // namespace

// The window reads the frame stamps of each video it has not read yet, once for the run, before
// it replaces the work (the players, sync, Stitch, the preview and the render then find them
// kept), behind a progress dialog that shows when the read takes long (here at once). A cancel
// stops the import before anything of the current work changes; a later import of the same
// files reads nothing again.
TEST_F(MainWindowWork, TheImportReadsTheVideosStampsOnceAndACancelKeepsTheWork)
{
    QDir().mkpath(WorkDir);
    // Copies never opened in this run.
    QStringList copies;
    for (int i = 0; i < 2; ++i)
    {
        const QString copy = WorkDir + QString("/stamps-%1.mp4").arg(i);
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy(videos[i], copy));
        ASSERT_FALSE(avp::videoStampsKnown(QFile::encodeName(copy).toStdString()));
        copies << copy;
    }
    window->importVideos(videos.mid(0, 2));
    window->useApplyResult({0, 6});
    const int frames = window->videoDock()->players()[1]->player()->frameCount();
    window->setStampProgressDelay(0);
    {
        ProgressWatch watch(true);
        ModalAnswers answers(saveQuestionAnswer("Cancel"));
        window->importVideos(copies);
        EXPECT_EQ(watch.labels, QStringList{QDir::toNativeSeparators(copies[0])});
        // Stopped before the save question.
        EXPECT_TRUE(answers.texts.isEmpty()) << answers.texts.join("|").toStdString();
    }
    EXPECT_EQ(window->inputVideos(), videos.mid(0, 2));
    EXPECT_EQ(window->syncOffsets(), (std::vector<qint64>{0, 6}));
    ASSERT_EQ(window->videoDock()->players().size(), 2);
    EXPECT_EQ(window->videoDock()->players()[1]->player()->frameCount(), frames);
    EXPECT_FALSE(avp::videoStampsKnown(QFile::encodeName(copies[0]).toStdString()));

    {
        ProgressWatch watch(false);
        ModalAnswers answers(saveQuestionAnswer("Don't Save"));
        window->importVideos(copies);
        EXPECT_EQ(watch.labels.size(), 1) << watch.labels.join("|").toStdString();
    }
    EXPECT_EQ(window->inputVideos(), copies);
    for (const QString& copy : copies)
        EXPECT_TRUE(avp::videoStampsKnown(QFile::encodeName(copy).toStdString())) << copy.toStdString();
    {
        ProgressWatch watch(false);
        ModalAnswers answers(saveQuestionAnswer("Don't Save"));
        window->importVideos(copies);
        EXPECT_TRUE(watch.labels.isEmpty()) << watch.labels.join("|").toStdString();
        EXPECT_EQ(window->inputVideos(), copies);
    }
}

TEST_F(MainWindowWork, TheImportDialogListsEveryContainerTheReadersTake)
{
    // A folder as a camera card leaves it: the containers the readers take, named in lower and
    // upper case, beside files that are no videos.
    const QString folder = WorkDir + "/card";
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    std::set<QString> videoNames, shown;
    for (const char* suffix : {"mp4", "mov", "avi", "mkv", "webm", "ts", "mts", "m2ts", "flv"})
        for (const QString& name : {QString("clip.%1").arg(suffix), QString("CLIP.%1").arg(suffix).toUpper()})
            videoNames.insert(name);
    for (const QString& name : videoNames)
    {
        QFile file(folder + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    for (const char* other : {"notes.txt", "sample.tqr", "clip.mp4.part"})
    {
        QFile file(folder + "/" + other);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    appSettings()->setValue(settingskeys::inputVideoDir, folder);

    auto looked = whenModal<QFileDialog>([&shown](QFileDialog* dialog) {
        auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
        // The folder is listed by a thread of the dialog's model: wait for the names to settle.
        auto names = [list] {
            std::set<QString> found;
            if (!list || !list->model())
                return found;
            const QModelIndex root = list->rootIndex();
            for (int row = 0; row < list->model()->rowCount(root); row++)
                found.insert(list->model()->index(row, 0, root).data().toString());
            return found;
        };
        std::set<QString> previous;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000)
        {
            QTest::qWait(200);
            std::set<QString> now = names();
            if (!now.empty() && now == previous)
                break;
            previous = std::move(now);
        }
        shown = names();
        saveArtifact(dialog->grab().toImage(), QStringLiteral("work-import-dialog.png"));
        dialog->reject();
    });
    window->importAction()->trigger();
    ASSERT_TRUE(*looked);
    auto text = [](const std::set<QString>& names) { return QStringList(names.begin(), names.end()).join(' ').toStdString(); };
    EXPECT_EQ(text(shown), text(videoNames));
    // The dialog closed without a file imports nothing.
    EXPECT_TRUE(window->inputVideos().isEmpty());
}
