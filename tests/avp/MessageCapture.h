#pragma once

#include "AudioVideoGlobal.h"

#include <cstdio>
#include <string>

// Collects the media layer's messages while alive.
class MessageCapture
{
public:
    MessageCapture()
    {
        previous = avp::setMessageCallback(&MessageCapture::collect);
        text().clear();
    }
    ~MessageCapture() { avp::setMessageCallback(previous); }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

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

    avp::LogCallbackFunction previous;
};
