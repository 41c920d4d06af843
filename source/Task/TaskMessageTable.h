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
