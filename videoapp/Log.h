#pragma once

// The video stitcher's log: one text file plus the standard error stream, one line per message,
// the message text alone. logPrintf is the printf-style sink handed to the task and media layers,
// ffmpegLogCallback the callback handed to FFmpeg; both may be called from any thread.

#include <cstdarg>
#include <string>

// Starts writing the log to <folder>/<name> (the file is emptied) and to standard error. An empty
// name is made from the local time ("%Y-%m-%d-%H-%M-%S.log"); "/" is put between a folder and the
// name unless the folder ends in "/" or "\". A file that cannot be opened costs only the file
// output. A later call replaces the earlier file.
void initLogging(const std::string& folder, const std::string& name);

// One line per call; one trailing newline of the formatted text is dropped. Text beyond 16383
// bytes is cut.
void logPrintf(const char* format, va_list args);

// Drops messages more verbose than FFmpeg's info level; starts a line with "[<context name>] "
// and joins partial messages until one ends with a newline. A pending line that the next part
// would push past 16383 bytes is written as it is, and that part starts a new line.
void ffmpegLogCallback(void* context, int level, const char* format, va_list args);
