/*
 * Supplies the user-visible texts of the stitching tasks in Chinese or English, from two constant
 * tables. Plain messages are copied once into a global vector indexed by code, and looking one up
 * returns a copy of its text. Details are printf formats that are searched directly in their own
 * table and filled with the caller's arguments. Both lookups read the same global language index
 * at the moment of the call, so a text already returned keeps its language when the index changes.
 */
#include "TaskMessageTable.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace
{

// One record shape serves both tables, but the code means a different thing in each: a message
// code in the first, a TaskMessageDetail value in the second. The two ranges overlap from 0, so a
// code must be looked up in its own table. The members are plain pointers to literals, so the
// tables are ready before any constructor in this file runs.
struct StaticTaskMessage
{
    int code;
    const char* chinese;
    const char* english;
};

// In code order. The English texts are kept letter for letter, misspellings included: codes 10 to
// 57 belong to live-source, streaming, disk-saving and exposure-correction tasks and are never
// looked up.
const StaticTaskMessage StaticTaskMessages[] = {
    {0, "。", "."},
    {1, "：", ":"},
    {2, "\n", "\n"},
    {3, " ", " "},
    {4, "参数校验失败", "Parameters check failed"},
    {5, "视频拼接初始化失败", "Could not initialize stitching"},
    {6, "打开视频失败", "Could not open videos"},
    {7, "无法创建全景视频", "Could not create panorama video"},
    {8, "写入视频失败，任务终止", "Could not write panorama video, task terminated"},
    {9, "视频拼接发生错误，任务终止", "Could not stitch panorama frame, task terminated"},
    {10, "音视频源任务正在运行，请先终止当前任务再启动新任务",
     "Audio video sources task is running, termiate current task before lanching a new one"},
    {11, "视频源任务正在运行，请先终止当前任务再启动新任务",
     "Video sources task is running, terminate current task before launching a new one"},
    {12, "视频源地址为空，请重新设置", "Video sources URLs are empty, please reset"},
    {13, "所有视频源的分辨率和帧率必须相同",
     "All video sources should share the same resolution and the same frame rate"},
    {14, "无法打开视频源", "Could not open video sources"},
    {15, "成功打开视频源", "Successfully opened video sources"},
    {16, "视频源任务已启动", "Video sources task launched"},
    {17, "视频源任务已结束", "Video sources task finished"},
    {18, "视频源已关闭", "Video sources closed"},
    {19, "音频源任务正在运行，请先终止当前任务再启动新任务",
     "Audio source task is running, terminate current task before launching a new one"},
    {20, "音频源地址为空，请重新设置", "Audio source URL is empty, please reset"},
    {21, "无法打开音频源", "Could not open audio source"},
    {22, "成功打开音频源", "Successfully opened audio source"},
    {23, "音频源任务已启动", "Audio source task launched"},
    {24, "音频源任务已结束", "Audio source task finished"},
    {25, "音频源已关闭", "Audio source closed"},
    {26, "音视频源尚未打开，无法启动拼接任务",
     "Video (and audio) sources have not been opened, cannot launch stitching task"},
    {27, "拼接任务正在运行，请先终止当前任务再启动新任务",
     "Stitching task is running, terminate current task before launching a new one"},
    {28, "拼接初始化成功", "Successfull initialized stitching"},
    {29, "拼接任务已启动", "Stitching task launched"},
    {30, "拼接任务已结束", "Stitching task finished"},
    {31, "音视频源尚未打开，无法启动直播任务",
     "Video (and audio) sources have not been opened, cannot launch live stream task"},
    {32, "拼接任务尚未启动，无法启动直播任务",
     "Stitching task has not been launched, cannot launch live stream task"},
    {33, "直播任务正在运行，请先终止当前任务再启动新任务",
     "Live stream task is running, terminate current task before launching a new one"},
    {34, "参数无效，无法启动直播任务", "Invalid pamameters, cannot launch live stream task"},
    {35, "启动直播任务失败", "Failed to launch live stream task"},
    {36, "成功连接流媒体服务器", "Sucessfully connected to stream media server"},
    {37, "直播任务已启动", "Live stream task launched"},
    {38, "直播任务已结束", "Live stream task finished"},
    {39, "已断开流媒体服务器", "Disconnected stream media server"},
    {40, "音视频源尚未打开，无法启动保存到硬盘任务",
     "Video (and audio) sources have not been opened, cannot launch saving to hard disk task"},
    {41, "拼接任务尚未启动，无法启动保存到硬盘任务",
     "Stitching task has not been launched, cannot launch saving to hard disk task"},
    {42, "保存到硬盘任务正在运行，请先终止当前任务再启动新任务",
     "Saving to hard disk task is running, terminate current task before launching a new one"},
    {43, "参数无效，无法启动保存到硬盘任务", "Invalid pamameters, cannot launch saving to hard disk task"},
    {44, "保存到硬盘任务已启动", "Saving to hard disk task launched"},
    {45, "保存到硬盘任务已结束", "Saving to hard disk task finished"},
    {46, "音视频源尚未打开，无法进行曝光校正",
     "Video (and audio) sources have not been opened, cannot apply exposure correction"},
    {47, "拼接任务尚未启动，无法进行曝光校正",
     "Stitching task has not been launched, cannot apply exposure correction"},
    {48, "直播任务正在运行，请先终止再进行曝光校正",
     "Live stream task is running, terminate it before applying exposure correction"},
    {49, "保存到硬盘任务正在运行，请先终止再进行曝光校正",
     "Saving to hard disk task is running, terminate it before applying exposure correction"},
    {50, "曝光校正失败\n", "Exposure correction failed\n"},
    {51, "无法从视频源获取数据，所有运行中的任务已终止",
     "Could not acquire data from video source(s), all the running tasks terminated"},
    {52, "无法从音频源获取数据，所有运行中的任务已终止",
     "Could not acquire data from audio source, all the running tasks terminated"},
    {53, "无法向流媒体服务器发送数据，所有运行中的任务已终止",
     "Could not send data to stream media server, all the running tasks terminated"},
    {54, "文件无法打开，保存到硬盘任务已终止",
     "file could not be opened, saving to hard disk task terminated"},
    {55, "开始写入此文件", "began writing into this file"},
    {56, "结束写入此文件", "finished writing into this file"},
    {57, "无法写入此文件，保存到硬盘任务已终止",
     "could not write into this file, saving to hard disk task terminated"},
};

// One more than the highest code, 57. It sets the size of the built table, so a record added with
// code 58 would not be copied until this number is raised as well.
constexpr int NumTaskMessages = 58;

// The detail formats, in the order of TaskMessageDetail.
const StaticTaskMessage TaskDetailFormats[] = {
    {TaskDetailFrameRatesDiffer, "摄像机 %d（%s）的帧率为 %s 帧/秒，摄像机 %d（%s）为 %s 帧/秒。",
     "Camera %d (%s) runs at %s frames per second, camera %d (%s) at %s."},
    {TaskDetailVideoEnded, "摄像机 %d（%s）的视频在第 %d 帧之前结束：已输出 %d 帧，共 %d 帧。",
     "The video of camera %d (%s) ends before its frame %d: %d of %d frames were rendered."},
    {TaskDetailFramesNotDecoded, "摄像机 %d（%s）的第 %s 帧无法解码，以其前一帧代替。",
     "Camera %d (%s): its frames %s could not be decoded; its frame before each shows in its place."},
    {TaskDetailFrameMissing, "摄像机 %d（%s）没有第 %d 帧。", "Camera %d (%s) has no frame %d."},
    {TaskDetailFramesMoved, "摄像机 %d（%s）有 %d 帧无法解码（在第 %d 帧之前）；其后各帧提前了相同的帧数。",
     "Camera %d (%s): %d of its frames before its frame %d could not be decoded; its frames from there on show "
     "as many places early."},
    {TaskDetailFrameRateNotWritable,
     "摄像机 %d（%s）的帧率为 %s 帧/秒，全景视频取其帧率；只能写入整数帧率或以 1001 为分母的帧率（如 25 或 29.97）。",
     "Camera %d (%s) runs at %s frames per second, which the panorama video takes: only whole rates and "
     "1001-based ones (such as 25 or 29.97) can be written."},
    {TaskDetailOutputNotAFile, "%s 不是可写入视频的文件（管道、设备或文件夹）：请选择新文件或普通文件。",
     "%s is not a file a video can be written to (a pipe, a device or a folder): choose a new or a regular "
     "file."},
    {TaskDetailOutputNotRemoved, "%s 不含画面，且无法删除：任何播放器都打不开它，请手动删除。",
     "%s holds no picture and could not be removed: no player opens it, delete it yourself."},
};

// Builds the table before main runs.
struct TaskMessageTableInit
{
    TaskMessageTableInit() { initTaskMessages(); }
};

} // namespace

std::vector<TaskMessage> taskMessages;
// A plain int without a lock: change it only while no other thread is asking for a text. It is
// constant-initialised, so it has its value before the table is built.
int taskMessageLanguage = 0;

// Every slot starts with code -1 and empty texts, so a code without a record would give an empty
// message instead of shifting its neighbours. Calling this again rebuilds the same contents, but
// it replaces the strings in place and must not overlap with a lookup on another thread.
void initTaskMessages()
{
    taskMessages.assign(NumTaskMessages, TaskMessage{-1, {}});
    for (int code = 0; code < NumTaskMessages; code++)
    {
        // Searching by code makes the slot depend on the record's code and not on its position in
        // the source list; with a duplicate code the first record would win.
        for (const StaticTaskMessage& record : StaticTaskMessages)
        {
            if (record.code == code)
            {
                taskMessages[code] = TaskMessage{code, {record.chinese, record.english}};
                break;
            }
        }
    }
}

// The language is checked as well as the code because it indexes a two-element array. With
// language 1, code 6 gives "Could not open videos"; code 58 or language 2 gives an empty string.
std::string getTaskMessage(int code)
{
    if (code < 0 || code >= static_cast<int>(taskMessages.size()) || taskMessageLanguage < 0 ||
        taskMessageLanguage > 1)
        return std::string();
    return taskMessages[code].text[taskMessageLanguage];
}

// The arguments are not type-checked against the format, so they must match the detail's list in
// number, order and type, with paths and rates passed as C strings. Both languages of a detail
// need the same conversions in the same order, because one argument list serves whichever format
// is chosen.
std::string formatTaskDetail(TaskMessageDetail detail, ...)
{
    // Unlike getTaskMessage, any index other than Chinese selects English here, so an out-of-range
    // language still yields a text.
    const int language = taskMessageLanguage == TaskMessageChinese ? 0 : 1;
    const char* format = nullptr;
    for (const StaticTaskMessage& record : TaskDetailFormats)
    {
        if (record.code == detail)
            format = language == 0 ? record.chinese : record.english;
    }
    if (!format)
        return std::string();
    va_list args;
    va_start(args, detail);
    va_list copy;
    // Formatting runs twice and the first pass uses up its argument list, so it works on a copy
    // and leaves the original for the second pass.
    va_copy(copy, args);
    // With a null buffer of size 0 this writes nothing and returns the length needed without the
    // terminator. A negative result, meaning a formatting error, skips the block below and leaves
    // the text empty.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0)
    {
        // The extra byte is for the terminator vsnprintf writes, and it is cut off again
        // afterwards. "Camera 2 (b.mp4) has no frame 120." has length 34, so the string grows to
        // 35 and ends at 34.
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(&text[0], text.size(), format, args);
        text.resize(static_cast<size_t>(length));
    }
    va_end(args);
    return text;
}

namespace
{

// After the table's definition, so that the vector is constructed before it is filled.
const TaskMessageTableInit taskMessageTableInit;

} // namespace
