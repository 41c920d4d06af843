#pragma once

#include <cstdarg>

// The task layer's message channel, used by the stitching tasks, the source preparation and the
// frame renderers. Lines begin "Error in %s, ", "Warning in %s, " or "Info in %s, " with the
// reporting operation's name and end in a line feed.
typedef void (*TaskMessageCallbackFunction)(const char* format, va_list args);

// Passes the format and its arguments to the task-layer callback (initially a printer to standard
// output). Takes no lock: the callback installed by the application serialises itself.
void printTaskMessage(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Replaces the task-layer callback and returns the previous one. Null silences the channel.
TaskMessageCallbackFunction setTaskMessageCallback(TaskMessageCallbackFunction callback);
