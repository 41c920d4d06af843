#pragma once

// The photo stitcher's own folders under the user's Documents folder. Every path ends in "/".
// The working folder and everything in it belong to the program: it may empty or remove them.
// Nothing else under Documents is ever emptied or removed.

#include <QString>

namespace lumivaste
{

// <Documents>/Lumivaste/: settings, log, camera database.
QString programFolder();
// <Documents>/Lumivaste/temp/
QString workingFolder();
// The image cache's data files.
QString cacheFolder();
// The stitch's model folder.
QString panoFolder();
// Conversions of camera RAW files.
QString rawFolder();

// Makes the Documents folder, the program folder, the working folder and its three subfolders;
// false when one of them cannot be made.
bool makeWorkingFolders();

} // namespace lumivaste
