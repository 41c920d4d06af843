/*
 * Sends printf-style messages and FFmpeg's log output through Boost.Log to a file and to
 * std::clog. initLogging builds the sink and swaps it for the previous one; logPrintf and
 * ffmpegLogCallback format into shared static buffers and pass finished lines to emitRecord. Both
 * hold logMutex from formatting until the record is pushed, because the buffers are shared. FFmpeg
 * may deliver a line in several calls, so its parts are collected in ffmpegLine until one ends the
 * line.
 */
#include "Log.h"

#include <boost/core/null_deleter.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/sources/logger.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>

extern "C"
{
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>

namespace logging = boost::log;

namespace
{

typedef logging::sinks::synchronous_sink<logging::sinks::text_ostream_backend> TextSink;

constexpr size_t kBufferSize = 16384;

// Process-wide state, guarded by logMutex (sink replacement by sinkMutex).
std::mutex logMutex;
char messageBuffer[kBufferSize];
char ffmpegLine[kBufferSize];
char ffmpegPart[kBufferSize];
size_t ffmpegLineLength = 0; // 0: no partial line pending

std::mutex sinkMutex;
boost::shared_ptr<TextSink> currentSink;

logging::sources::logger& logger()
{
    // Created on first use, so logging does not depend on the order in which static objects are
    // constructed.
    static logging::sources::logger instance;
    return instance;
}

void emitRecord(const char* text)
{
    logging::record record = logger().open_record();
    // The logging core may decline a record, and an empty one must not be written to.
    if (record)
    {
        logging::record_ostream stream(record);
        stream << text;
        // Moves buffered text into the record; it has to happen before the record is pushed.
        stream.flush();
        logger().push_record(std::move(record));
    }
}

// vsnprintf's result clamped to what the buffer holds.
size_t formattedLength(int result, size_t capacity)
{
    // vsnprintf returns the length the full text would have had: 20000 for a buffer of 16384
    // becomes 16383, the last byte being the terminator. An error, reported as a negative value,
    // counts as length 0.
    if (result < 0)
        return 0;
    return static_cast<size_t>(result) < capacity ? static_cast<size_t>(result) : capacity - 1;
}

} // namespace

void initLogging(const std::string& folder, const std::string& name)
{
    std::string fileName = name;
    if (fileName.empty())
    {
        char stamp[1024];
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        std::strftime(stamp, sizeof(stamp), "%Y-%m-%d-%H-%M-%S.log", &local);
        fileName = stamp;
    }
    std::string path = folder;
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
        path += '/';
    path += fileName;

    auto sink = boost::make_shared<TextSink>();
    sink->locked_backend()->add_stream(boost::make_shared<std::ofstream>(path, std::ios::out | std::ios::trunc));
    // std::clog is not ours to delete, hence the deleter that does nothing.
    sink->locked_backend()->add_stream(boost::shared_ptr<std::ostream>(&std::clog, boost::null_deleter()));
    // One line per record, also for a message that ends in a line feed of its own ("x\n\n" logs "x"
    // and an empty line).
    sink->locked_backend()->set_auto_newline_mode(logging::sinks::auto_newline_mode::always_insert);
    sink->set_formatter(logging::expressions::stream << logging::expressions::smessage);

    // The new sink is fully set up before the lock is taken; the old one is detached before it is
    // flushed, so no new records reach it. Without the removal a second call would log each
    // message twice.
    std::lock_guard<std::mutex> lock(sinkMutex);
    boost::shared_ptr<logging::core> core = logging::core::get();
    if (currentSink)
    {
        core->remove_sink(currentSink);
        currentSink->flush();
    }
    core->add_sink(sink);
    currentSink = sink;
    logging::add_common_attributes();
}

void logPrintf(const char* format, va_list args)
{
    std::lock_guard<std::mutex> lock(logMutex);
    size_t length = formattedLength(std::vsnprintf(messageBuffer, kBufferSize, format, args), kBufferSize);
    // The sink adds a line feed to each record, so one at the end of the message is taken off.
    if (length > 0 && messageBuffer[length - 1] == '\n')
        messageBuffer[--length] = '\0';
    emitRecord(messageBuffer);
}

void ffmpegLogCallback(void* context, int level, const char* format, va_list args)
{
    // FFmpeg's levels grow with verbosity, so this drops the verbose, debug and trace output.
    if (level > AV_LOG_INFO)
        return;
    std::lock_guard<std::mutex> lock(logMutex);

    const int fullLength = std::vsnprintf(ffmpegPart, kBufferSize, format, args);
    const size_t partLength = formattedLength(fullLength, kBufferSize);
    // A part cut at the buffer still ends its line when its format does.
    const bool endsLine = fullLength >= 0 && static_cast<size_t>(fullLength) >= kBufferSize
                              ? std::strlen(format) > 0 && format[std::strlen(format) - 1] == '\n'
                              : partLength > 0 && ffmpegPart[partLength - 1] == '\n';
    // The pending line is logged unfinished when the new part would not fit: 10000 pending and
    // 7000 new make 17000, over 16384. The part then starts a new line without a "[name] " prefix,
    // since it continues the old one.
    if (ffmpegLineLength > 0 && ffmpegLineLength + partLength >= kBufferSize)
    {
        ffmpegLine[ffmpegLineLength] = '\0';
        emitRecord(ffmpegLine);
        ffmpegLineLength = 0;
        std::memcpy(ffmpegLine, ffmpegPart, partLength);
        ffmpegLineLength = partLength;
    }
    else
    {
        // Only the start of a line gets the prefix. By FFmpeg's convention the first member of a
        // logging context is a pointer to its AVClass, which the cast reads.
        if (ffmpegLineLength == 0 && context)
        {
            const AVClass* avClass = *static_cast<AVClass**>(context);
            if (avClass && avClass->item_name)
                ffmpegLineLength = formattedLength(
                    std::snprintf(ffmpegLine, kBufferSize, "[%s] ", avClass->item_name(context)), kBufferSize);
        }
        // Leaves one byte for the terminator: after a prefix of 10 characters at most 16373 are
        // copied.
        const size_t copied = std::min(partLength, kBufferSize - 1 - ffmpegLineLength);
        std::memcpy(ffmpegLine + ffmpegLineLength, ffmpegPart, copied);
        ffmpegLineLength += copied;
    }
    ffmpegLine[ffmpegLineLength] = '\0';

    // A part that does not end the line stays in ffmpegLine, and the next call adds to it.
    if (endsLine)
    {
        if (ffmpegLineLength > 0 && ffmpegLine[ffmpegLineLength - 1] == '\n')
            ffmpegLine[--ffmpegLineLength] = '\0';
        emitRecord(ffmpegLine);
        ffmpegLineLength = 0;
    }
}
