// The update dialog driven by its AutoUpdate's signals and slots, offscreen; no request is made.

#include "EditorFixtures.h"
#include "UpdateDlg.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

using lumivaste::AutoUpdate;
using lumivaste::UpdateDlg;

namespace
{

// Matches the caption exactly, ampersand included, so callers pass "&Update" and not "Update".
// Gives null when no button has that text.
QPushButton* button(UpdateDlg& dialog, const QString& text)
{
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

QLabel* statusLabel(UpdateDlg& dialog)
{
    // Relies on the order in which the dialog's labels come out of findChildren: status first,
    // progress second. A label added ahead of them would shift both helpers; value() gives null
    // instead of failing when there are too few.
    return dialog.findChildren<QLabel*>().value(0);
}

QLabel* progressLabel(UpdateDlg& dialog)
{
    return dialog.findChildren<QLabel*>().value(1);
}

// Ends the download request the dialog started, as the request code would.
void finishDownload(AutoUpdate* updater, const QByteArray& body)
{
    // The file exists only once a download has started, so Update must have been clicked before
    // this.
    updater->file()->write(body);
    // The updater acts only on the end of the request whose id it holds, so the id is set to match
    // the one passed below.
    updater->setRequestId(7);
    QMetaObject::invokeMethod(updater, "fileRequestFinished", Q_ARG(int, 7), Q_ARG(bool, false));
}

void deleteClosedWidgets()
{
    // No event loop runs in these tests, and deleteLater() waits for one, so the deferred
    // deletions are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

TEST(UpdateDlg, VersionsAreComparedAsText)
{
    editorApplication();
    // Text order compares character by character: "9" beats "20140101" because '9' sorts after
    // '2', and "../x" loses because '.' sorts before the digits.
    const struct
    {
        const char* version;
        bool newer;
    } cases[] = {{"20130304", false}, {"20120101", false}, {"20140101", true}, {"9", true}, {"../x", false}};
    for (const auto& c : cases)
    {
        // A new dialog for each case, so that Update starts disabled and no earlier version's
        // state carries over.
        auto* dialog = new UpdateDlg;
        EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
        EXPECT_EQ(dialog->windowTitle(), "Brightweave Software Update");
        EXPECT_EQ(statusLabel(*dialog)->text(), "Vervison Checking......");
        QPushButton* update = button(*dialog, "&Update");
        ASSERT_NE(update, nullptr);
        EXPECT_FALSE(update->isEnabled());
        emit dialog->autoUpdate()->newVersion(c.version);
        if (c.newer)
        {
            EXPECT_EQ(statusLabel(*dialog)->text(), QString("New version found: %1").arg(c.version));
            // A palette holds a separate colour for each group, so a colour set for the active
            // group alone would fail here.
            for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                EXPECT_EQ(statusLabel(*dialog)->palette().color(group, QPalette::WindowText), QColor(Qt::blue));
            EXPECT_EQ(dialog->installerName(), QString("Brightweave_Pro_%1_win32_setup.exe").arg(c.version));
            EXPECT_TRUE(update->isEnabled());
        }
        else
        {
            EXPECT_EQ(statusLabel(*dialog)->text(), QString("Current version :%1 is the newest!").arg(c.version));
            EXPECT_FALSE(update->isEnabled());
        }
        delete dialog;
    }
}

TEST(UpdateDlg, DownloadProgressEndAndWebPage)
{
    editorApplication();
    QPointer<UpdateDlg> dialog = new UpdateDlg;
    AutoUpdate* updater = dialog->autoUpdate();
    emit updater->newVersion("20140101");
    button(*dialog, "&Update")->click();
    EXPECT_FALSE(button(*dialog, "&Update")->isEnabled());
    EXPECT_FALSE(dialog->findChild<QProgressBar*>()->isHidden());
    const QString installer = QDir::tempPath() + "/Brightweave_Pro_20140101_win32_setup.exe";
    EXPECT_TRUE(QFile::exists(installer)); // created empty at once

    // The label shows bytes divided by 1024, 1536000 / 1024 = 1500 and 3072000 / 1024 = 3000,
    // while the bar keeps plain bytes.
    QMetaObject::invokeMethod(updater, "fileDataReadProgress", Q_ARG(int, 1536000), Q_ARG(int, 3072000));
    EXPECT_EQ(progressLabel(*dialog)->text(), "1500/3000 KiB");
    EXPECT_EQ(dialog->findChild<QProgressBar*>()->maximum(), 3072000);
    EXPECT_EQ(dialog->findChild<QProgressBar*>()->value(), 1536000);

    // Another request's end, or one with an error, changes nothing.
    updater->setRequestId(7);
    QMetaObject::invokeMethod(updater, "fileRequestFinished", Q_ARG(int, 8), Q_ARG(bool, false));
    QMetaObject::invokeMethod(updater, "fileRequestFinished", Q_ARG(int, 7), Q_ARG(bool, true));
    EXPECT_TRUE(updater->file()->isOpen());

    // The server's web page instead of the installer: deleted, "Error", the dialog stays.
    finishDownload(updater, "<html>not found</html>");
    EXPECT_FALSE(QFile::exists(installer));
    EXPECT_EQ(progressLabel(*dialog)->text(), "Error");
    // Had the dialog closed, its delete-on-close would be carried out here and the QPointer would
    // turn null.
    deleteClosedWidgets();
    ASSERT_FALSE(dialog.isNull());
    delete dialog;

    // An installer: kept, the dialog accepts and deletes itself.
    dialog = new UpdateDlg;
    updater = dialog->autoUpdate();
    // The spy must be connected before the download ends, since accepted is emitted inside
    // finishDownload.
    QSignalSpy accepted(dialog.data(), &QDialog::accepted);
    emit updater->newVersion("20140101");
    button(*dialog, "&Update")->click();
    // Windows executables start with the letters "MZ", which sets this body apart from the web
    // page above.
    finishDownload(updater, "MZ installer");
    EXPECT_EQ(accepted.count(), 1);
    // Read before the deferred deletion is delivered, while the dialog still exists.
    EXPECT_EQ(dialog->downloadedFile(), installer);
    deleteClosedWidgets();
    EXPECT_TRUE(dialog.isNull());
    EXPECT_TRUE(QFile::exists(installer));
    // A leftover installer would let the "created empty at once" check pass by itself in a later
    // run with the same temp folder.
    QFile::remove(installer);
}

TEST(UpdateDlg, OnlyPlainFileNamesAreDownloaded)
{
    editorApplication();
    const QString temp = QDir::tempPath();
    QDir().mkpath(temp + "/inner");
    AutoUpdate updater;
    // The last name is joined from pieces because a plain literal would end at its null character.
    for (const QString& name : {QString("../x"), QString(".."), QString("."), QString(""), QString("a/b"),
                                QString("a") + QChar(0) + "b"})
    {
        EXPECT_FALSE(updater.download(name)) << name.toStdString();
        // A refusal comes before any file object is made, so nothing can have been written.
        EXPECT_EQ(updater.file(), nullptr);
    }
    EXPECT_FALSE(QFile::exists(temp + "/../x"));
    EXPECT_TRUE(updater.download("setup.exe"));
    EXPECT_EQ(updater.filePath(), temp + "/setup.exe");

    // A newer version holding a path: the dialog refuses it and writes nothing.
    QPointer<UpdateDlg> dialog = new UpdateDlg;
    // Starting with '9' makes this text count as newer, which enables Update and lets the click
    // reach the name check.
    emit dialog->autoUpdate()->newVersion("9/../../escaped");
    button(*dialog, "&Update")->click();
    EXPECT_EQ(progressLabel(*dialog)->text(), "Error");
    EXPECT_FALSE(QFile::exists(temp + "/../escaped_win32_setup.exe"));
    // cleanPath folds the ".." parts as text, so with a temp folder of /tmp this looks for
    // /escaped_win32_setup.exe. Unfolded, the path would run through a Brightweave_Pro_9 folder
    // that need not exist.
    EXPECT_FALSE(QFile::exists(QDir::cleanPath(temp + "/Brightweave_Pro_9/../../escaped_win32_setup.exe")));
    button(*dialog, "&Close")->click();
    deleteClosedWidgets();
    EXPECT_TRUE(dialog.isNull());
}
