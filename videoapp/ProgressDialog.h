#pragma once

#include <QProgressDialog>
#include <QString>

// The window's long steps (loading videos, synchronising, computing parameters) show one kind of
// progress dialog: modal to its window, 400×50, counting percent.
inline void prepareProgressDialog(QProgressDialog& progress, const QString& title)
{
    progress.setMinimumSize(400, 50);
    progress.resize(400, 50);
    progress.setWindowModality(Qt::WindowModal);
    progress.setWindowTitle(title);
    progress.setRange(0, 100);
}
