#pragma once

#include <cstdarg>
#include <string>
#include <utility>

namespace avp
{

// A (name, value) option handed to FFmpeg, in list order.
typedef std::pair<std::string, std::string> Option;

// A printf-style message sink: a format and its argument list.
typedef void (*LogCallbackFunction)(const char* format, va_list args);
// FFmpeg's own log-callback signature (context, level, format, argument list).
typedef void (*FFmpegLogCallbackFunction)(void* context, int level, const char* format, va_list args);

// Registers FFmpeg's network layer and capture devices once per process; callers that arrive
// while registration runs wait for it. Always true.
bool initFFmpeg();

// The media layer's message channel. Every line begins "Error in %s, ", "Warning in %s, " or
// "Info in %s, " with the reporting operation's qualified name and ends in a line feed.
// Serialised by a mutex, so the callback itself need not be thread-safe.
void printMessage(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Replaces the media layer's message callback (initially a printer to standard output) and
// returns the previous one. Null silences the channel.
LogCallbackFunction setMessageCallback(LogCallbackFunction callback);

// Stores the callback, installs it in FFmpeg and returns the previously stored one (FFmpeg's
// default callback the first time).
FFmpegLogCallbackFunction setFFmpegLogCallback(FFmpegLogCallbackFunction callback);

// Encoder types: 0, 1 and 2 are always available; 3 (NVENC) and 4 (Quick Sync) only when their
// hardware probe succeeds; anything else is unsupported.
bool isEncoderSupported(int encoderType);

// FFmpeg's text for an error code. Like every error text of the media layer it is cut at 63
// characters; the buffer is the caller's, not shared between threads.
std::string errorText(int errorCode);

} // namespace avp
