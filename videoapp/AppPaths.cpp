/*
 * Finds the documents location and creates the program's folder in it on each call, before
 * returning the path.
 */
#include "AppPaths.h"

#include <QDir>
#include <QStandardPaths>

QString documentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString sphaerionFolder()
{
    const QString folder = documentsFolder() + QDir::separator() + "Sphaerion" + QDir::separator();
    QDir().mkpath(folder);
    return folder;
}
