/*
 * Holds the process-wide services: one-time FFmpeg setup, messages through a replaceable callback,
 * the FFmpeg log callback, encoder checks and error texts.
 */
#include "AudioVideoGlobal.h"

#include "HardwareVideoStreamWriter.h"

#include <cstdio>
#include <mutex>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace avp
{

namespace
{

void printToConsole(const char* format, va_list args)
{
    std::vprintf(format, args);
}

std::once_flag registrationFlag;
std::mutex messageMutex;
LogCallbackFunction messageCallback = printToConsole;
FFmpegLogCallbackFunction ffmpegLogCallback = av_log_default_callback;

} // namespace

bool initFFmpeg()
{
    // Formats and codecs need no registration since FFmpeg 4; the network layer and the capture
    // devices still do.
    std::call_once(registrationFlag, [] {
        avformat_network_init();
        avdevice_register_all();
    });
    return true;
}

void printMessage(const char* format, ...)
{
    // The lock is held while the callback runs, so messages from several threads do not mix. The
    // mutex is not recursive: a callback must not call printMessage or setMessageCallback itself.
    std::lock_guard<std::mutex> lock(messageMutex);
    if (!messageCallback)
        return;
    va_list args;
    va_start(args, format);
    try
    {
        messageCallback(format, args);
    }
    catch (...)
    {
        va_end(args);
        // A callback may throw; va_end has to run first, and the lock is released on the way out.
        throw;
    }
    va_end(args);
}

// Waits for a message in progress, so the previous callback is no longer running once this
// returns. Null turns messages off.
LogCallbackFunction setMessageCallback(LogCallbackFunction callback)
{
    std::lock_guard<std::mutex> lock(messageMutex);
    LogCallbackFunction previous = messageCallback;
    messageCallback = callback;
    return previous;
}

FFmpegLogCallbackFunction setFFmpegLogCallback(FFmpegLogCallbackFunction callback)
{
    FFmpegLogCallbackFunction previous = ffmpegLogCallback;
    ffmpegLogCallback = callback;
    av_log_set_callback(callback);
    return previous;
}

bool isEncoderSupported(int encoderType)
{
    switch (encoderType)
    {
    case 0:
    case 1:
    case 2:
        return true;
    case 3:
        return isNvencSupported();
    case 4:
        return isQsvSupported();
    default:
        return false;
    }
}

std::string errorText(int errorCode)
{
    char buffer[64] = {};
    av_strerror(errorCode, buffer, sizeof(buffer));
    return buffer;
}

} // namespace avp
