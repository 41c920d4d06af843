/*
 * Drives the video synchronisation dialog the way a user does: a test opens it with paths and
 * offsets, types into the table or the time edits, clicks a button, then reads back the offsets,
 * the columns and the range. The sound and motion runs need real clips, which are rendered once
 * into the test directory and reused by later tests. A button's click returns only after its run
 * and the message boxes it raised, so whatever answers a box or cancels the progress must be set
 * up before the click. The application object has to exist before a dialog is made.
 */
#include "InputViewsSupport.h"
#include "SyncFixtures.h"
#include "SyncVideoSetDlg.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTimeEdit>

#include <cstdio>
#include <unistd.h>

namespace
{

// A dialog as the main window opens it; it deletes itself when closed.
QPointer<SyncVideoSetDlg> openDialog(int start, int range, double fps, int shortestMs,
                                     const QStringList& paths, const std::vector<qint64>& offsets)
{
    // The guarded pointer turns null once the dialog is destroyed, which lets a test see the
    // self-deletion. Tests that never close the dialog have to delete it themselves.
    QPointer<SyncVideoSetDlg> dialog = new SyncVideoSetDlg();
    dialog->SetVideos(start, range, fps, shortestMs, paths, offsets);
    return dialog;
}

// Reads one column from top to bottom: column 0 holds milliseconds, column 1 frames. Each row
// needs an item in that column, as the pointer is used unchecked.
std::vector<qint64> column(const SyncVideoSetDlg& dialog, int c)
{
    std::vector<qint64> values;
    for (int row = 0; row < dialog.table()->rowCount(); row++)
        values.push_back(dialog.table()->item(row, c)->data(Qt::EditRole).toLongLong());
    return values;
}

// Setting the item's data makes the table report a change just as an edit by hand does, and that
// is what brings the row's other column up to date.
void type(SyncVideoSetDlg& dialog, int row, int c, qint64 value)
{
    dialog.table()->item(row, c)->setData(Qt::EditRole, qlonglong(value));
}

// Three cameras of a turning rig, each with the same random clicks on its sound track; camera i
// is delayed[i] frames late in both picture and sound. 90 frames at 25 fps (3.6 s).
QStringList turningRigWithClicks(const std::vector<int>& delays, bool silentLast)
{
    const std::string directory = std::string(SPH_TEST_TMP) + "/inputviews";
    QDir().mkpath(QString::fromStdString(directory));
    const syncfixtures::RigMotion motion(5);
    const int frameCount = 90;
    const int sampleRate = 48000;
    const std::vector<float> clicks = syncfixtures::randomClicks(sampleRate, frameCount / 25.0, 11);
    QStringList paths;
    for (size_t i = 0; i < delays.size(); i++)
    {
        const bool silent = silentLast && i + 1 == delays.size();
        // The name carries whatever differs between callers: index, delay and silence. The frame
        // count, sample rate and motion are not in it, so after changing one of those the clips
        // already on disk must be removed, or they are used as they are.
        const std::string path = directory + "/rig_clicks_" + std::to_string(i) + "_" + std::to_string(delays[i]) +
                                 (silent ? "_silent" : "") + ".mp4";
        if (!QFile::exists(QString::fromStdString(path)))
        {
            testsupport::TestVideoSpec spec;
            spec.width = syncfixtures::kRigWidth;
            spec.height = syncfixtures::kRigHeight;
            spec.fpsNum = syncfixtures::kRigFps;
            spec.frameCount = frameCount;
            spec.sampleRate = sampleRate;
            if (silent)
                spec.audioCodec.clear();
            // The delay in samples: 8 frames are 8 / 25 * 48000 = 15360.
            const size_t delay = size_t(std::lround(delays[i] / 25.0 * sampleRate));
            spec.audio.assign(delay, 0.0f);
            // As many samples are dropped at the end as silence was put in front, so the track
            // keeps its length. The min keeps the end iterator from running before the beginning
            // when the delay is longer than the clicks.
            spec.audio.insert(spec.audio.end(), clicks.begin(), clicks.end() - std::min(delay, clicks.size()));
            const PhotoParam camera = syncfixtures::fisheye(120.0 * i);
            // The clip is written under a name of this process and renamed only once it is closed.
            // The existence check above therefore never finds a half-written clip, even when
            // several test processes render at once.
            const std::string part = path + ".part" + std::to_string(::getpid()) + ".mp4";
            testsupport::TestVideoWriter writer;
            if (!writer.open(part, spec))
                return {};
            // Frame f shows the rig at (f - delay) / 25 s, so a camera 8 frames late shows at
            // frame 8 what an undelayed one shows at frame 0. Its first frames lie before time
            // zero, from -0.32 s on.
            for (int f = 0; f < frameCount; f++)
                writer.writeFrame(synth::renderCamera(syncfixtures::turned(camera, motion, double(f - delays[i]) / 25.0),
                                                      spec.width, spec.height, 0.0, 1));
            if (!writer.close() || std::rename(part.c_str(), path.c_str()) != 0)
                return {};
        }
        paths << QString::fromStdString(path);
    }
    // A failed write returns an empty list instead, which is why callers assert the size before
    // they open a dialog.
    return paths;
}

} // namespace

TEST(SyncVideoSetDlg, TheRangeFitsTheShortestVideo)
{
    inputviews::application();
    const QStringList paths = {"/v/front.cam.mp4", "/v/back.mp4"};
    // From 100 s on, a video of 110.5 s has 10.5 s left; whole seconds count, so the 30 s asked
    // for become 10.
    QPointer<SyncVideoSetDlg> dialog = openDialog(100, 30, 30, 110500, paths, {0, 0});
    EXPECT_EQ(dialog->searchRange(), 10);
    EXPECT_EQ(dialog->startTime(), 100);
    EXPECT_EQ(dialog->rangeTimeEdit()->time(), QTime(0, 0, 10));
    EXPECT_EQ(dialog->startTimeEdit()->time(), QTime(0, 1, 40));
    // Only the last suffix is taken off the row's label.
    EXPECT_EQ(dialog->table()->verticalHeaderItem(0)->text(), "front.cam");
    EXPECT_EQ(dialog->table()->horizontalHeaderItem(0)->text(), "Start Time(ms)");

    dialog->startTimeEdit()->setTime(QTime(0, 0, 7));
    dialog->rangeTimeEdit()->setTime(QTime(0, 0, 20));
    EXPECT_EQ(dialog->startTime(), 7);
    EXPECT_EQ(dialog->searchRange(), 20);
    delete dialog;
}

TEST(SyncVideoSetDlg, TimeAndFrameColumnsFollowEachOther)
{
    inputviews::application();
    QPointer<SyncVideoSetDlg> dialog = openDialog(0, 30, 30, 60000, {"/v/a.mp4", "/v/b.mp4", "/v/c.mp4"}, {0, 6});
    // Given offsets fill both columns; a missing one is 0.
    EXPECT_EQ(column(*dialog, 1), (std::vector<qint64>{0, 6, 0}));
    // 6 frames at 30 fps are 200 ms.
    EXPECT_EQ(column(*dialog, 0), (std::vector<qint64>{0, 200, 0}));
    type(*dialog, 0, 0, 1500);
    type(*dialog, 2, 1, 10);
    EXPECT_EQ(column(*dialog, 1), (std::vector<qint64>{45, 6, 10}));
    // 1500 ms gave 45 frames, and 10 frames give 333.3 ms, cut to 333.
    EXPECT_EQ(column(*dialog, 0), (std::vector<qint64>{1500, 200, 333}));
    EXPECT_EQ(dialog->offsets(), (std::vector<qint64>{45, 6, 10}));

    // Reset zeroes the offsets and the range, and keeps the start time.
    dialog->startTimeEdit()->setTime(QTime(0, 0, 5));
    dialog->rangeTimeEdit()->setTime(QTime(0, 0, 12));
    dialog->resetButton()->click();
    EXPECT_EQ(dialog->offsets(), (std::vector<qint64>{0, 0, 0}));
    EXPECT_EQ(column(*dialog, 0), (std::vector<qint64>{0, 0, 0}));
    // 55 s remain after the start time, so the full 30 s fit again.
    EXPECT_EQ(dialog->searchRange(), 30);
    EXPECT_EQ(dialog->startTime(), 5);
    delete dialog;
}

// At 29.97 fps a time is converted at that rate: 60 s are 1798 frames, not 1740.
TEST(SyncVideoSetDlg, TheColumnsKeepARateThatIsNotAWholeNumber)
{
    inputviews::application();
    QPointer<SyncVideoSetDlg> dialog =
        openDialog(0, 30, 30000.0 / 1001, 600000, {"/v/a.mp4", "/v/b.mp4"}, {0, 7});
    // 7 frames last 233.57 ms, which is cut, not rounded.
    EXPECT_EQ(column(*dialog, 0), (std::vector<qint64>{0, 233}));
    type(*dialog, 0, 0, 60000);
    // The untouched row must keep its 7: 233 ms converted back are only 6.98 frames.
    EXPECT_EQ(column(*dialog, 1), (std::vector<qint64>{1798, 7}));
    delete dialog;
}

TEST(SyncVideoSetDlg, OkSendsTheOffsetsOnceAndCancelNothing)
{
    inputviews::application();
    // The spy stores signal arguments as variants, so the vector type is registered before it is
    // created.
    qRegisterMetaType<std::vector<qint64>>();
    for (const bool ok : {true, false})
    {
        QPointer<SyncVideoSetDlg> dialog = openDialog(0, 30, 25, 60000, {"/v/a.mp4", "/v/b.mp4"}, {3, 0});
        QSignalSpy applied(dialog.data(), &SyncVideoSetDlg::applySync);
        type(*dialog, 1, 1, 12);
        dialog->show();
        (ok ? dialog->okButton() : dialog->cancelButton())->click();
        EXPECT_EQ(dialog->result(), ok ? QDialog::Accepted : QDialog::Rejected);
        ASSERT_EQ(applied.count(), ok ? 1 : 0);
        if (ok)
        {
            EXPECT_EQ(applied[0][0].value<std::vector<qint64>>(), (std::vector<qint64>{3, 12}));
        }
        // The deletion waits for the event loop, so the result could still be read above; it takes
        // place here.
        inputviews::processEventsFor(20);
        EXPECT_TRUE(dialog.isNull()) << "the dialog deletes itself when closed";
    }
}

TEST(SyncVideoSetDlg, RangesTheVideosCannotGiveAreRefused)
{
    inputviews::application();
    const QString clip = inputviews::barcodeClip("four_s_25.mp4", 100, 25);
    struct Case
    {
        const char* name;
        int start, range;
        bool sound;
        const char* message; // part of the warning
    };
    // The clip lasts 4 s. A start at 4 leaves a range of 0, which sound refuses at once while
    // motion runs and finds nothing; a start at 6 is refused by both.
    const Case cases[] = {
        {"no range, sound", 4, 30, true, "exceeds"},
        {"no range, motion runs", 4, 30, false, "No usable motion"},
        {"start beyond the video, sound", 6, 30, true, "exceeds"},
        {"start beyond the video, motion", 6, 30, false, "exceeds"},
    };
    for (const Case& c : cases)
    {
        QPointer<SyncVideoSetDlg> dialog = openDialog(c.start, c.range, 25, 4000, {clip, clip}, {0, 5});
        dialog->show();
        auto answer = inputviews::answerNextMessageBox("OK");
        (c.sound ? dialog->audioButton() : dialog->motionButton())->click();
        EXPECT_TRUE(answer->answered) << c.name;
        EXPECT_TRUE(answer->text.contains(c.message)) << c.name << ": " << answer->text.toStdString();
        EXPECT_EQ(dialog->offsets(), (std::vector<qint64>{0, 5})) << c.name;
        delete dialog;
    }
}

TEST(SyncVideoSetDlg, SoundAndMotionFindTheDelaysOfARig)
{
    inputviews::application();
    const std::vector<int> delays = {0, 8, 14};
    const QStringList paths = turningRigWithClicks(delays, false);
    ASSERT_EQ(paths.size(), 3);
    // The opening offsets differ from the true delays, so a run that applied nothing would show.
    QPointer<SyncVideoSetDlg> dialog = openDialog(0, 30, 25, 3600, paths, {1, 2, 3});
    dialog->show();
    ASSERT_EQ(dialog->searchRange(), 3);

    dialog->audioButton()->click();
    EXPECT_EQ(dialog->offsets(), (std::vector<qint64>{0, 8, 14}));
    EXPECT_EQ(column(*dialog, 0), (std::vector<qint64>{0, 320, 560}));

    // Zeroes the offsets, so that the motion check cannot pass on what sound has just found.
    dialog->resetButton()->click();
    dialog->rangeTimeEdit()->setTime(QTime(0, 0, 3));
    // Motion vouches for no offsets over less than 4 s of turn: the dialog warns, and Cancel
    // ("Check it again?" no) takes them all the same. The warning comes after the whole motion
    // analysis, which a busy machine under the sanitizers stretched past 10 s.
    auto warning = inputviews::answerNextMessageBox("Cancel", 120000);
    dialog->motionButton()->click();
    EXPECT_TRUE(warning->answered);
    EXPECT_TRUE(warning->text.contains("not reliable")) << warning->text.toStdString();
    const std::vector<qint64> motion = dialog->offsets();
    ASSERT_EQ(motion.size(), 3u);
    for (size_t i = 0; i < 3; i++)
        EXPECT_NEAR(double(motion[i]), delays[i], 1) << "video " << i;
    delete dialog;
}

TEST(SyncVideoSetDlg, ACancelOrASilentVideoKeepsTheTypedOffsets)
{
    inputviews::application();
    const QStringList paths = turningRigWithClicks({0, 8, 14}, false);
    ASSERT_EQ(paths.size(), 3);
    QPointer<SyncVideoSetDlg> dialog = openDialog(0, 30, 25, 3600, paths, {1, 2, 3});
    dialog->show();
    // Cancelled at 20 %: nothing is applied and nothing is said.
    inputviews::ChildWatcher<QProgressDialog> watcher(dialog.data(), [](QProgressDialog* progress) {
        cancelWhen(*progress, [](int value) { return value >= 20; });
    });
    // Set up only to prove that no box appears. It is stopped afterwards so that it does not
    // linger into the silent run, which expects a box of its own.
    auto unexpected = inputviews::answerNextMessageBox("OK");
    dialog->audioButton()->click();
    EXPECT_EQ(dialog->offsets(), (std::vector<qint64>{1, 2, 3}));
    EXPECT_FALSE(unexpected->answered) << unexpected->text.toStdString();
    *unexpected->stop = true;
    delete dialog;

    // Only the last clip is new here; the first two have the same names as before and are reused.
    const QStringList withSilent = turningRigWithClicks({0, 8, 14}, true);
    ASSERT_EQ(withSilent.size(), 3);
    QPointer<SyncVideoSetDlg> silent = openDialog(0, 30, 25, 3600, withSilent, {1, 2, 3});
    silent->show();
    auto warning = inputviews::answerNextMessageBox("OK");
    silent->audioButton()->click();
    EXPECT_TRUE(warning->answered);
    EXPECT_TRUE(warning->text.contains("No usable sound")) << warning->text.toStdString();
    EXPECT_EQ(silent->offsets(), (std::vector<qint64>{1, 2, 3}));
    delete silent;
}

TEST(SyncVideoSetDlg, ResetFitsTheRangeToWhatTheShortestVideoHolds)
{
    inputviews::application();
    struct Case
    {
        int start;
        int shortestMs;
        int range;
    };
    // 30 s, or what the shortest video holds after the start time when that is less.
    for (const Case& c : {Case{0, 3600, 3}, Case{5, 20900, 15}, Case{5, 60000, 30}})
    {
        // With a start of 5 s, 20.9 s leave 15.9 s, hence 15, while 60 s leave 55 s and the range
        // stays at 30.
        QPointer<SyncVideoSetDlg> dialog = openDialog(c.start, 30, 25, c.shortestMs, {"/v/a.mp4", "/v/b.mp4"}, {0, 4});
        // Moves the range away from the expected value, so that the reset has to work it out anew.
        dialog->rangeTimeEdit()->setTime(QTime(0, 0, 1));
        dialog->resetButton()->click();
        EXPECT_EQ(dialog->searchRange(), c.range) << c.shortestMs;
        EXPECT_EQ(dialog->rangeTimeEdit()->time(), QTime(0, 0).addSecs(c.range)) << c.shortestMs;
        EXPECT_EQ(dialog->startTime(), c.start);
        EXPECT_EQ(dialog->offsets(), (std::vector<qint64>{0, 0}));
        delete dialog;
    }

    // On videos shorter than 30 s the sound synchronisation still runs after a reset.
    const QStringList paths = turningRigWithClicks({0, 8, 14}, false);
    ASSERT_EQ(paths.size(), 3);
    QPointer<SyncVideoSetDlg> dialog = openDialog(0, 30, 25, 3600, paths, {1, 2, 3});
    dialog->show();
    dialog->resetButton()->click();
    // A box here would mean the run was refused, as a range of 30 s would be on clips of 3.6 s.
    auto refused = inputviews::answerNextMessageBox("OK");
    dialog->audioButton()->click();
    EXPECT_FALSE(refused->answered) << refused->text.toStdString();
    *refused->stop = true;
    EXPECT_EQ(dialog->offsets(), (std::vector<qint64>{0, 8, 14}));
    delete dialog;
}
