#pragma once

#include <QApplication>
#include <QProgressBar>
#include <QProgressDialog>

#include <functional>

// The one QApplication of a test program, made on first use (progress dialogs need it), in the
// private environment the test main has set up.
inline QApplication& guiApplication()
{
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    if (!qApp)
        new QApplication(argc, argv);
    return *static_cast<QApplication*>(QApplication::instance());
}

// Cancels the dialog the first time its progress satisfies `when`, as a user pressing Cancel
// at that moment would.
inline void cancelWhen(QProgressDialog& dialog, std::function<bool(int)> when)
{
    auto done = std::make_shared<bool>(false);
    QObject::connect(dialog.findChild<QProgressBar*>(), &QProgressBar::valueChanged, &dialog,
                     [&dialog, when, done](int value) {
                         if (!*done && when(value))
                         {
                             *done = true;
                             dialog.cancel();
                         }
                     });
}
