/*
 * Checks the publishing dialog as a round trip of one settings record, which goes in through
 * setPublishConf(), is changed through the widgets and comes back through getPublishConf(). Name,
 * folder and the two format boxes can be edited, view limits and viewport come back as fixed
 * values, and the panorama and sound fields pass through unchanged. The record is therefore filled
 * with values unlike the fixed ones, so that a field replaced can be told from one kept.
 */
#include "PublishDlg.h"

#include "DialogAnswer.h"
#include "GuiApplication.h"
#include "TestEnvironment.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace lumivaste;

namespace
{

class PublishDlgTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Qt widgets need a running application object, so it is made before a test body creates
        // its dialog.
        guiApplication();
        given.PublishName = "Harbour";
        given.PublishDir = QDir::tempPath() + "/tours";
        given.PanMin = 3;
        given.FovMax = 77;
        given.ViewPortWidth = 321;
        given.PanoType = 2;
        given.PanoFileName = "/pictures/harbour.jpg";
        given.SoundFn = "waves.mp3";
        given.PublishFlash = false;
    }

    // Types into a line edit and leaves it, as a user would.
    static void type(QLineEdit* edit, const QString& text)
    {
        edit->setText(text);
        // setText() does not emit editingFinished(), which Qt sends on Return or loss of focus, so
        // the signal is raised by hand.
        emit edit->editingFinished();
    }

    PublishConf given;
};

TEST_F(PublishDlgTest, OkWithoutTouchingYieldsTheGivenNameAndFolderAndTheFixedView)
{
    PublishDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "Publish Panorama");
    EXPECT_EQ(dialog.size(), QSize(511, 300));
    dialog.setPublishConf(given);
    EXPECT_FALSE(dialog.flashBox()->isChecked());
    EXPECT_TRUE(dialog.html5Box()->isChecked());
    EXPECT_EQ(dialog.nameEdit()->text(), "Harbour");

    // Only a press is sent and no release: the dialog has to finish on the press, not on a full
    // click.
    QTest::mousePress(dialog.okButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const PublishConf got = dialog.getPublishConf();
    EXPECT_FALSE(got.PublishFlash);
    EXPECT_TRUE(got.PublishHtml5);
    EXPECT_EQ(got.PublishName, "Harbour");
    EXPECT_EQ(got.PublishDir, given.PublishDir);
    // The given 3, 77 and 321 for PanMin, FovMax and ViewPortWidth must not come back.
    EXPECT_EQ(got.PanMin, -180);
    EXPECT_EQ(got.PanInit, 0);
    EXPECT_EQ(got.PanMax, 180);
    EXPECT_EQ(got.TiltMin, -90);
    EXPECT_EQ(got.TiltMax, 90);
    EXPECT_EQ(got.FovMin, 20);
    EXPECT_EQ(got.FovInit, 100);
    EXPECT_EQ(got.FovMax, 140);
    EXPECT_EQ(got.ViewPortWidth, 800);
    EXPECT_EQ(got.ViewPortHeight, 600);
    // Passed through.
    EXPECT_EQ(got.PanoType, 2);
    EXPECT_EQ(got.PanoFileName, "/pictures/harbour.jpg");
    EXPECT_EQ(got.SoundFn, "waves.mp3");
}

TEST_F(PublishDlgTest, EditsReachTheResult)
{
    PublishDlg dialog;
    dialog.setPublishConf(given);
    type(dialog.nameEdit(), "");
    dialog.flashBox()->setChecked(true);
    dialog.html5Box()->setChecked(false);
    const QString typed = QDir::tempPath() + "/typed-folder";
    // Removes what an earlier run may have left, so that a folder found afterwards was made by the
    // edit.
    QDir(typed).removeRecursively();
    type(dialog.pathEdit(), typed);
    EXPECT_TRUE(QDir(typed).exists());
    // A folder whose parent is missing is kept as typed, not made.
    const QString deep = QDir::tempPath() + "/missing-parent/tours";
    type(dialog.pathEdit(), deep);
    EXPECT_FALSE(QDir(deep).exists());

    QTest::mousePress(dialog.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Cancelling does not undo the edits: the record holds them either way, and a caller has to
    // look at result() before using it. The emptied name stays empty and does not fall back to
    // "Harbour".
    const PublishConf got = dialog.getPublishConf();
    EXPECT_TRUE(got.PublishName.isEmpty());
    EXPECT_TRUE(got.PublishFlash);
    EXPECT_FALSE(got.PublishHtml5);
    EXPECT_EQ(got.PublishDir, deep);
}

TEST_F(PublishDlgTest, TheFolderChooser)
{
    PublishDlg dialog;
    dialog.setPublishConf(given);
    // The answer is arranged before the press, because the dialog must have been opened and
    // answered by the time the mouse calls return.
    auto cancelled = testenv::answerNextDialog("Cancel");
    QTest::mousePress(dialog.folderButton(), Qt::LeftButton);
    QTest::mouseRelease(dialog.folderButton(), Qt::LeftButton);
    EXPECT_TRUE(cancelled->answered) << cancelled->error.toStdString();
    EXPECT_EQ(dialog.pathEdit()->text(), given.PublishDir);
    EXPECT_EQ(dialog.getPublishConf().PublishDir, given.PublishDir);

    const QString chosen = QDir::tempPath() + "/chosen";
    // The chooser is to pick an existing folder, so it is made first.
    ASSERT_TRUE(QDir().mkpath(chosen));
    auto picked = testenv::answerNextFileDialog(chosen);
    QTest::mousePress(dialog.folderButton(), Qt::LeftButton);
    QTest::mouseRelease(dialog.folderButton(), Qt::LeftButton);
    EXPECT_TRUE(picked->answered) << picked->error.toStdString();
    EXPECT_EQ(dialog.pathEdit()->text(), chosen);
    EXPECT_EQ(dialog.getPublishConf().PublishDir, chosen);
}

} // namespace
