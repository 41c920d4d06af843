#pragma once

// Small helpers the converters and tour writers share.

#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QString>

namespace lumivaste
{

// A copy never replaces an existing file; a failed copy leaves the file out of the tour.
// True when `to` holds a file afterwards.
inline bool copyIfAbsent(const QString& from, const QString& to)
{
    return QFileInfo::exists(to) || QFile::copy(from, to);
}

// The dialog may be absent.
inline void setProgress(QProgressDialog* progress, int value)
{
    if (progress)
        progress->setValue(value);
}

} // namespace lumivaste
