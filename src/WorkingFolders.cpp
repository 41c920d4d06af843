/*
 * Builds each folder path on the one above it, so a change to programFolder() moves them all.
 */
#include "WorkingFolders.h"

#include <QDir>
#include <QStandardPaths>

namespace lumivaste
{

QString programFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Lumivaste/";
}

QString workingFolder()
{
    return programFolder() + "temp/";
}

QString cacheFolder()
{
    return workingFolder() + "cache/";
}

QString panoFolder()
{
    return workingFolder() + "pano/";
}

QString rawFolder()
{
    return workingFolder() + "raw/";
}

bool makeWorkingFolders()
{
    bool made = true;
    // mkpath() stands before made, so the remaining folders are still tried after a failure; it
    // creates the parents too.
    for (const QString& folder : {cacheFolder(), panoFolder(), rawFolder()})
        made = QDir().mkpath(folder) && made;
    return made;
}

} // namespace lumivaste
