#pragma once

// Answers the next modal dialog the code under test opens, as a user would: a message box or any
// other dialog by clicking the button with the given text, a file dialog by choosing a path. Arm
// it just before the call that opens the dialog; it looks for the dialog from the event loop that
// dialog runs, and gives up after timeoutMs. A dialog without the wanted button, or a file dialog
// that does not take the path, is rejected, so a wrong answer fails the test instead of hanging it.

#include <QString>

#include <memory>

class QFileDialog;

namespace testenv
{

struct DialogAnswer
{
    bool answered = false; // the button was clicked or the path accepted
    QString title;         // window title of the dialog met, empty when none appeared
    QString text;          // a message box's text
    QString error;         // what went wrong when not answered
};

// The button text is compared without its "&" shortcut marker.
std::shared_ptr<const DialogAnswer> answerNextDialog(const QString& buttonText, int timeoutMs = 30000);

// Types `path` into the next QFileDialog's name field and accepts it. The answer does not depend
// on what the dialog's file-system model has listed yet, nor on which of its fields has the focus.
std::shared_ptr<const DialogAnswer> answerNextFileDialog(const QString& path, int timeoutMs = 30000);

// Types `path` into the dialog's name field and accepts it, as answerNextFileDialog does, for
// code that meets the dialog itself. Returns whether the dialog took the path (closed accepted);
// a dialog that refuses it stays open.
bool typeIntoFileDialog(QFileDialog* dialog, const QString& path);

// A message box or file dialog that stays open longer than this with nothing answering it fails
// the running test and is closed, so a missed answer ends its case instead of holding the whole
// program until its time limit. Every test program's QApplication gets this watch (see TestMain).
// Returns the limit it replaces.
int setForgottenDialogLimit(int limitMs);
void watchForgottenDialogs();

} // namespace testenv
