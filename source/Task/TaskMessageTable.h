#pragma once

// The texts the stitching tasks show the user when they fail, looked up by message code. Each
// code has one text per language: 0 Chinese, 1 English (both UTF-8). The table is built before
// main runs and never changes; the language index starts at Chinese.

#include <string>
#include <vector>

struct TaskMessage
{
    int code;
    std::string text[2];
};

// Slot k holds the message of code k; 58 slots.
extern std::vector<TaskMessage> taskMessages;
// Index into TaskMessage::text: 0 Chinese, 1 English. The table's own default is Chinese; the
// video stitcher's window sets the index of the interface's language.
enum TaskMessageLanguage
{
    TaskMessageChinese = 0,
    TaskMessageEnglish = 1
};
extern int taskMessageLanguage;

// The codes the whole-video tasks report.
enum TaskMessageCode
{
    TaskMessageParametersCheckFailed = 4,
    TaskMessageInitStitchingFailed = 5,
    TaskMessageOpenVideosFailed = 6,
    TaskMessageCreateOutputFailed = 7,
    TaskMessageWriteFailed = 8,
    TaskMessageStitchFailed = 9
};

// Fills taskMessages from the built-in records, code by code (run once at start-up).
void initTaskMessages();

// The text of a code in the current language; empty for a code outside the table.
std::string getTaskMessage(int code);

// What the user is told beside a table text: which camera, file and frame a failure or a warning
// of the whole-video tasks concerns. Printf formats, one per language like the table's texts;
// cameras are counted from 1 as the user sees them.
enum TaskMessageDetail
{
    // camera, path, rate; camera, path, rate (the rates as text, frames per second)
    TaskDetailFrameRatesDiffer,
    // camera, path, the frame the file ends before, the frames rendered, the frames of the range
    TaskDetailVideoEnded,
    // camera, path, the frames (a list such as "150-192, 201")
    TaskDetailFramesNotDecoded,
    // camera, path, frame
    TaskDetailFrameMissing,
    // camera, path, the frames not decoded (a number), the first frame read after them
    TaskDetailFramesMoved,
    // camera, path, rate (as text, frames per second)
    TaskDetailFrameRateNotWritable,
    // path
    TaskDetailOutputNotAFile,
    // path
    TaskDetailOutputNotRemoved
};

// The detail's text in the current language, formatted with the arguments its comment names.
std::string formatTaskDetail(TaskMessageDetail detail, ...);
