#include "DialogAnswer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <utility>

namespace testenv
{

namespace
{

QString withoutShortcut(QString text)
{
    return text.remove(QLatin1Char('&'));
}

void rejectOrClose(QWidget* modal)
{
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else
        modal->close();
}

// Polls for a modal widget that was not yet open when it was armed, answers it once, and then
// deletes itself.
class Answerer : public QObject
{
public:
    Answerer(QString buttonText, QString path, bool fileDialog, int timeoutMs)
        : buttonText(std::move(buttonText)), path(std::move(path)), fileDialog(fileDialog),
          timeoutMs(timeoutMs), result(std::make_shared<DialogAnswer>()),
          openBefore(QApplication::activeModalWidget())
    {
        elapsed.start();
        connect(&timer, &QTimer::timeout, this, &Answerer::poll);
        connect(&complaints, &QTimer::timeout, this, &Answerer::closeComplaint);
        timer.start(10);
    }

    std::shared_ptr<DialogAnswer> answer() const { return result; }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == openBefore)
        {
            if (elapsed.elapsed() > timeoutMs)
                finish(QStringLiteral("no modal dialog appeared"));
            return;
        }
        timer.stop();
        result->title = modal->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            result->text = box->text();

        if (fileDialog)
        {
            answerFileDialog(modal);
            return;
        }

        QStringList seen;
        for (QAbstractButton* button : modal->findChildren<QAbstractButton*>())
        {
            if (withoutShortcut(button->text()) == withoutShortcut(buttonText))
            {
                result->answered = true;
                button->click();
                finish(QString());
                return;
            }
            seen << button->text();
        }
        rejectAndFinish(modal, QStringLiteral("no button \"%1\"; buttons: %2").arg(buttonText, seen.join(", ")));
    }

    void answerFileDialog(QWidget* modal)
    {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog)
        {
            rejectAndFinish(modal, QStringLiteral("the dialog is not a file dialog"));
            return;
        }
        // A dialog that refuses the path may say why in a box of its own ("File not found"),
        // opened inside accept: that box is closed and its text kept.
        answering = dialog;
        complaints.start(10);
        typeIntoFileDialog(dialog, path);
        complaints.stop();
        if (dialog->isVisible())
        {
            const QString why = complaint.isEmpty() ? QString() : QStringLiteral(" (\"%1\")").arg(complaint);
            rejectAndFinish(dialog, QStringLiteral("the file dialog did not take %1%2").arg(path, why));
            return;
        }
        result->answered = dialog->result() == QDialog::Accepted;
        finish(result->answered ? QString() : QStringLiteral("the file dialog closed without taking the path"));
    }

    void closeComplaint()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == answering || modal == openBefore)
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            complaint = box->text().simplified();
        else
            complaint = modal->windowTitle();
        rejectOrClose(modal);
    }

    void rejectAndFinish(QWidget* modal, const QString& error)
    {
        rejectOrClose(modal);
        finish(error);
    }

    void finish(const QString& error)
    {
        result->error = error;
        timer.stop();
        deleteLater();
    }

    QString buttonText;
    QString path;
    bool fileDialog;
    int timeoutMs;
    std::shared_ptr<DialogAnswer> result;
    QPointer<QWidget> openBefore;
    QPointer<QWidget> answering;
    QString complaint;
    QTimer timer;
    QTimer complaints;
    QElapsedTimer elapsed;
};

int forgottenLimitMs = 30000;

const char* const kWatchName = "testenv-forgotten-dialog-watch";

// Closes a message box or file dialog that has stayed open past the limit: in a test nothing but
// an armed answer closes such a dialog, and an armed answer does so within its first poll.
class ForgottenDialogWatch : public QObject
{
public:
    explicit ForgottenDialogWatch(QObject* parent) : QObject(parent)
    {
        setObjectName(QString::fromLatin1(kWatchName));
        connect(&timer, &QTimer::timeout, this, &ForgottenDialogWatch::look);
        timer.start(50);
    }

private:
    void look()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !(qobject_cast<QMessageBox*>(modal) || qobject_cast<QFileDialog*>(modal)))
        {
            watched = nullptr;
            return;
        }
        if (modal != watched)
        {
            watched = modal;
            since.start();
            return;
        }
        if (since.elapsed() < forgottenLimitMs)
            return;
        watched = nullptr;
        QString what = modal->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            what += QStringLiteral(": ") + box->text().simplified();
        ADD_FAILURE() << "A dialog stayed open " << forgottenLimitMs << " ms with nothing to answer it, and was "
                      << "closed: \"" << what.toStdString() << "\"";
        rejectOrClose(modal);
    }

    QTimer timer;
    QPointer<QWidget> watched;
    QElapsedTimer since;
};

} // namespace

// Puts `path` into the dialog's name field and accepts, the way a user typing it and pressing
// Open would. QFileDialog::selectFile leaves the field as it is while the field has the focus and
// otherwise fills it from a file-system model that is still being listed on its own thread, so
// its result depends on timing; the name field and the views' selection do not.
bool typeIntoFileDialog(QFileDialog* dialog, const QString& path)
{
    auto* nameField = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (nameField)
    {
        const QFileInfo info(path);
        QString typed = info.absoluteFilePath();
        if (info.absoluteDir().exists())
        {
            dialog->setDirectory(info.absolutePath());
            typed = info.fileName();
        }
        for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>())
            if (view->selectionModel())
                view->selectionModel()->clearSelection();
        nameField->setText(typed);
    }
    else
    {
        dialog->selectFile(path);
    }
    static_cast<QDialog*>(dialog)->accept(); // QFileDialog's own accept checks the choice
    return !dialog->isVisible() && dialog->result() == QDialog::Accepted;
}

std::shared_ptr<const DialogAnswer> answerNextDialog(const QString& buttonText, int timeoutMs)
{
    return (new Answerer(buttonText, QString(), false, timeoutMs))->answer();
}

std::shared_ptr<const DialogAnswer> answerNextFileDialog(const QString& path, int timeoutMs)
{
    return (new Answerer(QString(), path, true, timeoutMs))->answer();
}

int setForgottenDialogLimit(int limitMs)
{
    return std::exchange(forgottenLimitMs, limitMs);
}

void watchForgottenDialogs()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app && !app->findChild<QObject*>(QString::fromLatin1(kWatchName), Qt::FindDirectChildrenOnly))
        new ForgottenDialogWatch(app);
}

} // namespace testenv
