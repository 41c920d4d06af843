#pragma once

// Whether a file is a video the stitcher can use, asked of FFmpeg before an import replaces the
// current work.

#include <QString>

// True when FFmpeg opens the file, finds a video stream and decodes its first picture. Otherwise
// `reason` holds FFmpeg's words for what failed ("Invalid data found when processing input").
bool canDecodeVideo(const QString& path, QString& reason);

// For a video file cut short (a card that ran full, a copy that broke off), whose index still
// lists frames its data no longer holds, or an AVI that lost its index with its end while its
// header still counts them: true with the frames its index lists (an AVI's header, its empty place
// holders left out) and the frames it holds. Told from the index, or an AVI's stamps the reader
// keeps for the run, without decoding. False for a whole file, or one whose index cannot tell.
bool isVideoCutShort(const QString& path, int& framesListed, int& framesHeld);
