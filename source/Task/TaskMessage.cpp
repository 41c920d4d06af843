#include "TaskMessage.h"

#include <atomic>
#include <cstdio>

namespace
{

void printToConsole(const char* format, va_list args)
{
    std::vprintf(format, args);
}

// Replaced at start-up before other threads exist; atomic so that a late replacement is still
// well defined.
std::atomic<TaskMessageCallbackFunction> taskMessageCallback{printToConsole};

} // namespace

void printTaskMessage(const char* format, ...)
{
    TaskMessageCallbackFunction callback = taskMessageCallback.load();
    if (!callback)
        return;
    va_list args;
    va_start(args, format);
    callback(format, args);
    va_end(args);
}

TaskMessageCallbackFunction setTaskMessageCallback(TaskMessageCallbackFunction callback)
{
    return taskMessageCallback.exchange(callback);
}
