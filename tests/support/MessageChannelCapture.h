#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

// Collects the messages of one printf-style message channel while alive; `Set` installs a
// callback on the channel and returns the one it replaces. Messages may come from several
// threads at once (the task layer's channel does not serialise its callback).
using MessageChannelCallback = void (*)(const char* format, va_list args);

template <MessageChannelCallback (*Set)(MessageChannelCallback)>
class MessageChannelCapture
{
public:
    MessageChannelCapture()
    {
        clear();
        previous = Set(&MessageChannelCapture::collect);
    }
    ~MessageChannelCapture() { Set(previous); }
    MessageChannelCapture(const MessageChannelCapture&) = delete;
    MessageChannelCapture& operator=(const MessageChannelCapture&) = delete;

    std::string messages() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return text();
    }
    bool contains(const std::string& part) const { return messages().find(part) != std::string::npos; }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex());
        text().clear();
    }

private:
    static std::string& text()
    {
        static std::string collected;
        return collected;
    }
    static std::mutex& mutex()
    {
        static std::mutex guard;
        return guard;
    }
    static void collect(const char* format, va_list args)
    {
        char buffer[1024];
        std::vsnprintf(buffer, sizeof(buffer), format, args);
        std::lock_guard<std::mutex> lock(mutex());
        text() += buffer;
    }

    MessageChannelCallback previous;
};
