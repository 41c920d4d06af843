/*
 * Exercises the file picker by typing, browsing and dropping, and counts filePathChanged to tell
 * user edits from calls that must stay silent. The browse tests arrange the answer to the coming
 * dialog before they click, because click() returns only after the modal dialog has closed. Path,
 * line edit and signal count are then checked together, so a path that changes without its signal,
 * or a signal without a change, fails.
 */
#include "DialogAnswer.h"
#include "FilePickerCtrl.h"
#include "InputViewsSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

namespace
{

// An existing folder is fine for mkpath, so later runs reuse the same one and find the files left
// in it.
QString scratchFolder(const QString& name)
{
    const QString folder = QDir::tempPath() + "/picker-" + name;
    QDir().mkpath(folder);
    return folder;
}

// Gives the open dialog a real file to choose, and returns the path so that the call can
// initialise a variable.
QString touch(const QString& path)
{
    testenv::writeFile(QFile::encodeName(path).toStdString(), "x");
    return path;
}

} // namespace

TEST(FilePickerCtrl, TypingStoresThePathAndRefusesForbiddenCharacters)
{
    inputviews::application();
    QFilePickerCtrl picker;
    QSignalSpy changed(&picker, &QFilePickerCtrl::filePathChanged);
    auto* edit = picker.findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, "/a|b*c?d\"e<f>g");
    EXPECT_EQ(edit->text(), "/abcdefg");
    EXPECT_EQ(picker.filePath(), "/abcdefg");
    // One signal for each accepted character: 14 are typed, 6 are refused, 8 remain.
    EXPECT_EQ(changed.count(), 8);

    changed.clear();
    picker.setFilePath("/videos/out.mp4");
    EXPECT_EQ(edit->text(), "/videos/out.mp4");
    EXPECT_EQ(picker.property("m_strPath").toString(), "/videos/out.mp4");
    // Setting the path from code updates the edit without a signal, so a caller can load a stored
    // path without setting off its own change handler.
    EXPECT_EQ(changed.count(), 0);
}

TEST(FilePickerCtrl, BrowseTakesANewChoiceOnly)
{
    inputviews::application();
    const QString folder = scratchFolder("browse");
    const QString logo = touch(folder + "/logo.png");
    QFilePickerCtrl picker;
    picker.m_strFilter = "Images (*.png *.jpg)";
    QSignalSpy changed(&picker, &QFilePickerCtrl::filePathChanged);
    auto* browse = picker.findChild<QPushButton*>();

    auto cancelled = testenv::answerNextDialog("Cancel");
    browse->click();
    EXPECT_TRUE(cancelled->answered) << cancelled->error.toStdString();
    // A cancelled dialog leaves the path empty and sends nothing.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(picker.filePath().isEmpty());

    auto chosen = testenv::answerNextFileDialog(logo);
    browse->click();
    EXPECT_TRUE(chosen->answered) << chosen->error.toStdString();
    EXPECT_EQ(picker.filePath(), logo);
    EXPECT_EQ(changed.count(), 1);

    // Choosing the path already held counts as no change, so the signal count stays at 1.
    auto again = testenv::answerNextFileDialog(logo);
    browse->click();
    EXPECT_TRUE(again->answered) << again->error.toStdString();
    EXPECT_EQ(changed.count(), 1);
}

TEST(FilePickerCtrl, SaveModeProposesANameAndAddsTheFilterSuffix)
{
    inputviews::application();
    const QString folder = scratchFolder("save");
    QFilePickerCtrl picker;
    // With both flags off the picker asks for a file to save instead of one to open or a folder.
    picker.m_bOpenFile = false;
    picker.m_bDirectory = false;
    QSignalSpy changed(&picker, &QFilePickerCtrl::filePathChanged);
    auto* browse = picker.findChild<QPushButton*>();

    QString proposed;
    // Reads the proposed name while the dialog is open, then rejects it, so the path stays
    // unchanged. The variable is captured by reference and filled before click() returns.
    inputviews::onNextModal([&proposed](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal))
            proposed = QFileInfo(dialog->selectedFiles().value(0)).fileName();
        static_cast<QDialog*>(modal)->reject();
    });
    browse->click();
    EXPECT_EQ(proposed, "sphaerion");
    EXPECT_EQ(changed.count(), 0);

    auto saved = testenv::answerNextFileDialog(folder + "/out");
    browse->click();
    EXPECT_TRUE(saved->answered) << saved->error.toStdString();
    // The name was given without a suffix, and the picker's preset filter supplies .mp4.
    EXPECT_EQ(picker.filePath(), folder + "/out.mp4");
    EXPECT_EQ(changed.count(), 1);

    // The first pattern's suffix is added only to a name that has none: out.mov stays as it is
    // even under an mp4 filter, "*" offers no suffix, and an empty path stays empty instead of
    // becoming ".mp4".
    const struct
    {
        const char* path;
        const char* filter;
        const char* expected;
    } cases[] = {
        {"/v/out", "video Files(*.mp4 *.MP4)", "/v/out.mp4"},
        {"/v/out.mov", "video Files(*.mp4)", "/v/out.mov"},
        {"/v/out", "All (*)", "/v/out"},
        {"", "video Files(*.mp4)", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withFilterSuffix(c.path, c.filter), QString(c.expected)) << c.path << " " << c.filter;
}

TEST(FilePickerCtrl, DropTakesTheFirstFile)
{
    inputviews::application();
    QFilePickerCtrl picker;
    QSignalSpy changed(&picker, &QFilePickerCtrl::filePathChanged);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/videos/cam1.mp4"), QUrl::fromLocalFile("/videos/cam2.mp4")});
    // Qt delivers a drop only to a widget that accepted the drag on entry, so acceptance is
    // checked before the drop is sent.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&picker, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&picker, &drop);
    EXPECT_EQ(picker.filePath(), "/videos/cam1.mp4");
    // Two files are dropped, yet the path changes once, to the first.
    EXPECT_EQ(changed.count(), 1);

    // Plain text carries no URLs, so the earlier path must survive and no signal may follow.
    QMimeData text;
    text.setText("not a file");
    QDropEvent ignored(QPointF(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&picker, &ignored);
    EXPECT_EQ(picker.filePath(), "/videos/cam1.mp4");
    EXPECT_EQ(changed.count(), 1);
}
