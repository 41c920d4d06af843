#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

// Collects the messages of one printf-style message channel while alive; `Set` installs a
// callback on the channel and returns the one it replaces.
using MessageChannelCallback = void (*)(const char* format, va_list args);

template <MessageChannelCallback (*Set)(MessageChannelCallback)>
class MessageChannelCapture
{
public:
    MessageChannelCapture()
    {
        text().clear();
        previous = Set(&MessageChannelCapture::collect);
    }
    ~MessageChannelCapture() { Set(previous); }
    MessageChannelCapture(const MessageChannelCapture&) = delete;
    MessageChannelCapture& operator=(const MessageChannelCapture&) = delete;

    const std::string& messages() const { return text(); }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
    void clear() { text().clear(); }

private:
    static std::string& text()
    {
        static std::string collected;
        return collected;
    }
    static void collect(const char* format, va_list args)
    {
        char buffer[1024];
        std::vsnprintf(buffer, sizeof(buffer), format, args);
        text() += buffer;
    }

    MessageChannelCallback previous;
};
