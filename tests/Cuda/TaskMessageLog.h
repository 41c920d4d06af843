/*
 * Routes task messages into one static vector while an object lives, then restores the callback it
 * replaced; lines survive the object until the next one clears them.
 */
#pragma once

// Collects the task layer's messages, one line per message, while alive.

#include "TaskMessage.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

class TaskMessageLog
{
public:
    TaskMessageLog() : previous(setTaskMessageCallback(&TaskMessageLog::collect)) { lines().clear(); }
    ~TaskMessageLog() { setTaskMessageCallback(previous); }
    TaskMessageLog(const TaskMessageLog&) = delete;
    TaskMessageLog& operator=(const TaskMessageLog&) = delete;

    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> collected;
        return collected;
    }
    static std::string last() { return lines().empty() ? std::string() : lines().back(); }

private:
    static void collect(const char* format, va_list args)
    {
        // vsnprintf cuts a longer message to 2047 characters and ends it with a null.
        char line[2048];
        std::vsnprintf(line, sizeof(line), format, args);
        lines().push_back(line);
    }

    TaskMessageCallbackFunction previous;
};
