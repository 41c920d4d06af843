#pragma once

// Answers the next modal dialog the code under test opens, as a user would: a message box or any
// other dialog by clicking the button with the given text, a file dialog by choosing a path. Arm
// it just before the call that opens the dialog; it looks for the dialog from the event loop that
// dialog runs, and gives up after timeoutMs. A dialog without the wanted button is rejected, so a
// wrong answer fails the test instead of hanging it.

#include <QString>

#include <memory>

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

// Selects `path` in the next QFileDialog and accepts it.
std::shared_ptr<const DialogAnswer> answerNextFileDialog(const QString& path, int timeoutMs = 30000);

} // namespace testenv
