#include "DialogAnswer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

namespace testenv
{

namespace
{

QString withoutShortcut(QString text)
{
    return text.remove(QLatin1Char('&'));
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
        result->title = modal->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            result->text = box->text();

        if (fileDialog)
        {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog)
            {
                rejectAndFinish(modal, QStringLiteral("the dialog is not a file dialog"));
                return;
            }
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept(); // QFileDialog's own accept checks the choice
            result->answered = true;
            finish(QString());
            return;
        }

        QStringList seen;
        for (QAbstractButton* button : modal->findChildren<QAbstractButton*>())
        {
            if (withoutShortcut(button->text()) == withoutShortcut(buttonText))
            {
                result->answered = true;
                timer.stop();
                button->click();
                finish(QString());
                return;
            }
            seen << button->text();
        }
        rejectAndFinish(modal, QStringLiteral("no button \"%1\"; buttons: %2").arg(buttonText, seen.join(", ")));
    }

    void rejectAndFinish(QWidget* modal, const QString& error)
    {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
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
    QTimer timer;
    QElapsedTimer elapsed;
};

} // namespace

std::shared_ptr<const DialogAnswer> answerNextDialog(const QString& buttonText, int timeoutMs)
{
    return (new Answerer(buttonText, QString(), false, timeoutMs))->answer();
}

std::shared_ptr<const DialogAnswer> answerNextFileDialog(const QString& path, int timeoutMs)
{
    return (new Answerer(QString(), path, true, timeoutMs))->answer();
}

} // namespace testenv
