#pragma once

#include <QString>

// <Documents>/Sphaerion/ with a trailing separator, where the video stitcher keeps its settings,
// configuration, log and working files; created (with the Documents folder) when missing.
QString sphaerionFolder();

// The platform's writable documents location.
QString documentsFolder();
