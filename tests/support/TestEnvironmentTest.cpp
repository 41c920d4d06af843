#include "DialogAnswer.h"
#include "TestEnvironment.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace
{

QApplication& application()
{
    testenv::testEnvironment();
    static int argc = 1;
    static char name[] = "test_support";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

} // namespace

TEST(TestEnvironment, QtFindsThePrivateFoldersAndNoDocuments)
{
    application();
    const testenv::TestEnvironment& env = testenv::testEnvironment();
    EXPECT_EQ(QDir::homePath().toStdString(), env.home);
    EXPECT_EQ(QDir::tempPath().toStdString(), env.tempDir);
    EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString(), env.documents);
    EXPECT_FALSE(QDir(QString::fromStdString(env.documents)).exists());
    EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString(),
              env.configHome);
    EXPECT_STREQ(std::getenv("LC_ALL"), "C.UTF-8");
    EXPECT_EQ(&env, &testenv::testEnvironment());
}

// Qt's generic Unix services (the xcb platform, under Xvfb) open URLs by starting the first
// xdg-open on PATH detached; the offscreen platform opens nothing.
TEST(TestEnvironment, TheFakeXdgOpenRecordsEachCall)
{
    application();
    const QString xdgOpen = QStandardPaths::findExecutable("xdg-open");
    EXPECT_EQ(QFileInfo(xdgOpen).absolutePath().toStdString(), testenv::testEnvironment().root + "/bin");
    const QString folder = QUrl::fromLocalFile(QDir::tempPath() + "/output folder").toString();
    ASSERT_TRUE(QProcess::startDetached("xdg-open", {folder}));
    ASSERT_TRUE(QProcess::startDetached("xdg-open", {"a", "b c"}));
    ASSERT_TRUE(testenv::waitForXdgOpenCalls(2));
    std::vector<std::string> calls = testenv::xdgOpenCalls();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"a\tb c", folder.toStdString()}));
}

// A read that fails after the open (a directory here; the /proc entry of a process that ends
// meanwhile in the window tests) gives an empty text instead of an exception out of the stream.
TEST(TestEnvironment, ReadFileOfWhatCannotBeReadIsEmpty)
{
    const std::string folder = testenv::testEnvironment().tempDir;
    EXPECT_EQ(testenv::readFile(folder), "");
    EXPECT_EQ(testenv::readFile(folder + "/no such file"), "");
    testenv::writeFile(folder + "/read-file.txt", std::string("a\0b", 3));
    EXPECT_EQ(testenv::readFile(folder + "/read-file.txt"), std::string("a\0b", 3));
}

TEST(DialogAnswer, ClicksTheNamedButtonOfAMessageBox)
{
    application();
    auto answer = testenv::answerNextDialog("No");
    const auto choice = QMessageBox::question(nullptr, "Warning", "Are you sure exit ?");
    EXPECT_EQ(choice, QMessageBox::No);
    EXPECT_TRUE(answer->answered) << answer->error.toStdString();
    EXPECT_EQ(answer->title, "Warning");
    EXPECT_EQ(answer->text, "Are you sure exit ?");
}

TEST(DialogAnswer, AMissingButtonRejectsTheDialogAndSaysWhichExist)
{
    application();
    auto answer = testenv::answerNextDialog("Maybe");
    const auto choice = QMessageBox::question(nullptr, "Question", "Go on?");
    EXPECT_NE(choice, QMessageBox::Yes);
    EXPECT_FALSE(answer->answered);
    EXPECT_NE(answer->error.indexOf("Yes"), -1) << answer->error.toStdString();
}

TEST(DialogAnswer, ChoosesAPathInAFileDialog)
{
    application();
    const QString file = QDir::tempPath() + "/rig.tqr";
    std::ofstream(file.toStdString()) << "x";
    auto answer = testenv::answerNextFileDialog(file);
    const QString chosen = QFileDialog::getOpenFileName(nullptr, "Open Project", QDir::tempPath(),
                                                        "Project Files(*.tqr)");
    EXPECT_TRUE(answer->answered) << answer->error.toStdString();
    EXPECT_EQ(chosen, file);
    EXPECT_EQ(answer->title, "Open Project");
}

// The path must come back whatever the dialog's state when the answer comes: here its name field
// already has the focus (as it has once the dialog is shown and active), which makes
// QFileDialog::selectFile leave the field alone, and the save dialog proposes a name of its own.
TEST(DialogAnswer, ChoosesAPathWhileTheNameFieldHasTheFocus)
{
    application();
    const QString folder = QDir::tempPath() + "/focused-answer";
    QDir().mkpath(folder);
    const QString existing = folder + "/logo.png";
    std::ofstream(existing.toStdString()) << "x";

    const struct
    {
        QFileDialog::AcceptMode mode;
        QString proposed;
        QString path;
    } cases[] = {
        {QFileDialog::AcceptOpen, QString(), existing},
        {QFileDialog::AcceptSave, "sphaerion", folder + "/out"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path.toStdString());
        QFileDialog dialog(nullptr, "Pick", QDir::tempPath());
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(c.mode);
        dialog.setFileMode(c.mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        if (!c.proposed.isEmpty())
            dialog.selectFile(c.proposed);
        auto* nameField = dialog.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(nameField, nullptr);

        // The dialog opens modal without a loop of its own, and its field takes the focus before
        // the answer's first look: no event is handled in between.
        auto answer = testenv::answerNextFileDialog(c.path);
        dialog.open();
        QApplication::setActiveWindow(&dialog);
        nameField->setFocus();
        ASSERT_TRUE(nameField->hasFocus());
        QElapsedTimer waited;
        waited.start();
        while (dialog.isVisible() && waited.elapsed() < 30000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(answer->answered) << answer->error.toStdString();
        EXPECT_EQ(dialog.selectedFiles(), QStringList{c.path});
    }
}

// A path the dialog refuses ends the dialog all the same, with the dialog's own reason.
TEST(DialogAnswer, AFileDialogThatRefusesThePathIsClosedWithItsReason)
{
    application();
    const QString missing = QDir::tempPath() + "/no-such-project.tqr";
    auto answer = testenv::answerNextFileDialog(missing);
    const QString chosen = QFileDialog::getOpenFileName(nullptr, "Open Project", QDir::tempPath(),
                                                        "Project Files(*.tqr)", nullptr,
                                                        QFileDialog::DontUseNativeDialog);
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_FALSE(answer->answered);
    EXPECT_NE(answer->error.indexOf("File not found"), -1) << answer->error.toStdString();
}

// A dialog that nothing answers fails the running case and is closed instead of holding the
// program until its time limit.
TEST(DialogAnswer, AForgottenDialogFailsTheCaseAndIsClosed)
{
    application();
    const int limit = testenv::setForgottenDialogLimit(200);
    EXPECT_NONFATAL_FAILURE(QMessageBox::question(nullptr, "Forgotten", "Nobody answers this."),
                            "Nobody answers this.");
    testenv::setForgottenDialogLimit(limit);
}
