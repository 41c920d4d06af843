#pragma once

// Whether a file is a video the stitcher can use, asked of FFmpeg before an import replaces the
// current work.

#include <QString>

// True when FFmpeg opens the file, finds a video stream and decodes its first picture. Otherwise
// `reason` holds FFmpeg's words for what failed ("Invalid data found when processing input").
bool canDecodeVideo(const QString& path, QString& reason);

// For a video file cut short (a card that ran full, a copy that broke off), whose index still
// lists frames its data no longer holds: true with the frames its index lists and the frames it
// holds. Told from the index alone, without decoding. False for a whole file, or one whose index
// cannot tell.
bool isVideoCutShort(const QString& path, int& framesListed, int& framesHeld);
