#pragma once

// Whether a file is a video the stitcher can use, asked of FFmpeg before an import replaces the
// current work.

#include <QString>

// True when FFmpeg opens the file, finds a video stream and decodes its first picture. Otherwise
// `reason` holds FFmpeg's words for what failed ("Invalid data found when processing input").
bool canDecodeVideo(const QString& path, QString& reason);
