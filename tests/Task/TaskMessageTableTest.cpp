/*
 * Checks the global table taskMessages, its rebuilding by initTaskMessages, and getTaskMessage,
 * which picks one of two texts for a code by the global taskMessageLanguage (0 Chinese, 1
 * English). The tests share that table and index, so the ones that change them put them back: the
 * rebuild undoes the edits made to the table, and the lookup test ends with the index at 0 again.
 */
#include "TaskMessageTable.h"

#include <gtest/gtest.h>

TEST(TaskMessageTable, EverySlotHoldsItsCode)
{
    // Stops the test on a wrong size, since the loop below indexes up to 57 unchecked.
    ASSERT_EQ(taskMessages.size(), 58u);
    for (int code = 0; code < 58; code++)
    {
        EXPECT_EQ(taskMessages[code].code, code);
        EXPECT_FALSE(taskMessages[code].text[0].empty()) << code;
        EXPECT_FALSE(taskMessages[code].text[1].empty()) << code;
    }
}

// Building the table again replaces what a caller changed in it instead of adding to it.
TEST(TaskMessageTable, BuildingAgainRestoresAChangedTable)
{
    // A copy of the entries, so the rebuild below cannot change what it is compared with.
    const std::vector<TaskMessage> before = taskMessages;
    taskMessages[6].text[1] = "changed";
    taskMessages[9].code = -1;
    // A rebuild that appended would leave 59 + 58 = 117 entries here instead of 58.
    taskMessages.push_back(TaskMessage{58, {"extra", "extra"}});
    initTaskMessages();
    ASSERT_EQ(taskMessages.size(), before.size());
    EXPECT_EQ(taskMessages[6].text[1], "Could not open videos");
    EXPECT_EQ(taskMessages[9].code, 9);
    for (size_t i = 0; i < before.size(); i++)
    {
        EXPECT_EQ(taskMessages[i].code, before[i].code) << i;
        EXPECT_EQ(taskMessages[i].text[0], before[i].text[0]) << i;
        EXPECT_EQ(taskMessages[i].text[1], before[i].text[1]) << i;
    }
}

TEST(TaskMessageTable, LookupFollowsTheLanguageIndex)
{
    ASSERT_EQ(taskMessageLanguage, 0);
    EXPECT_EQ(getTaskMessage(6), "打开视频失败");
    EXPECT_EQ(getTaskMessage(8), "写入视频失败，任务终止");
    EXPECT_EQ(getTaskMessage(9), "视频拼接发生错误，任务终止");
    taskMessageLanguage = 1;
    EXPECT_EQ(getTaskMessage(6), "Could not open videos");
    EXPECT_EQ(getTaskMessage(4), "Parameters check failed");
    EXPECT_EQ(getTaskMessage(5), "Could not initialize stitching");
    EXPECT_EQ(getTaskMessage(7), "Could not create panorama video");
    EXPECT_EQ(getTaskMessage(8), "Could not write panorama video, task terminated");
    EXPECT_EQ(getTaskMessage(9), "Could not stitch panorama frame, task terminated");
    EXPECT_EQ(getTaskMessage(10),
              "Audio video sources task is running, termiate current task before lanching a new one");
    EXPECT_EQ(getTaskMessage(57), "could not write into this file, saving to hard disk task terminated");
    taskMessageLanguage = 0;
    // The codes just below 0 and just past 57 give an empty text.
    EXPECT_EQ(getTaskMessage(-1), "");
    EXPECT_EQ(getTaskMessage(58), "");
}

TEST(TaskMessageTable, PunctuationAndLineFeeds)
{
    const char* chinese[] = {"。", "：", "\n", " "};
    const char* english[] = {".", ":", "\n", " "};
    for (int code = 0; code < 4; code++)
    {
        EXPECT_EQ(taskMessages[code].text[0], chinese[code]);
        EXPECT_EQ(taskMessages[code].text[1], english[code]);
    }
    // Apart from the line-feed entry itself, only code 50 ends in a line feed.
    for (int code = 3; code < 58; code++)
    {
        for (int language = 0; language < 2; language++)
            EXPECT_EQ(taskMessages[code].text[language].back() == '\n', code == 50) << code;
    }
}
