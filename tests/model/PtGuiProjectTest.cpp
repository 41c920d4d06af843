/*
 * Checks how PTGui project text becomes camera records. A table of line lists is written to
 * scratch files, once with LF and once with CR LF endings, and read directly as well as through
 * loadPhotoParams. In these texts one lens line supplies the field of view and distortion for the
 * records, while each image line adds its own type, angles and crop. Nothing counts before the
 * header line, but after it the lens line may follow the image lines.
 */
#include "PtGuiProject.h"
#include "PhotoParamFile.h"

#include "FileFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
const char* kHeader = "# ptGui project file";
// Here v becomes hfov and b becomes beta. The final t0 matters: the "no lens line" case leaves it
// out and yields no records.
const char* kLens = "o f0 y0 r0 p0 v60 a0 b0.01 c0 d0 e0 g0 t0";

} // namespace

TEST(PtGuiProject, Cases)
{
    using Records = std::vector<PhotoParam>;
    struct Case
    {
        const char* name;
        std::vector<std::string> fileLines;
        size_t count;
        std::function<void(const Records&)> check;
    };
    const Case cases[] = {
        {"two full-frame cameras",
         {"some preamble", kHeader, kLens, "o f3 y0 r0 p0", "o f3 y90 r0 p5"},
         2,
         [](const Records& r) {
             for (const PhotoParam& p : r)
             {
                 EXPECT_EQ(p.imageType, 1);
                 EXPECT_EQ(p.hfov, 60);
                 EXPECT_EQ(p.beta, 0.01);
                 EXPECT_EQ(p.vfov, 0);
                 EXPECT_EQ(p.cropMode, 0);
                 EXPECT_EQ(p.cropWidth, 0);
             }
             EXPECT_EQ(r[0].yaw, 0);
             EXPECT_EQ(r[1].yaw, 90);
             EXPECT_EQ(r[1].pitch, 5);
         }},
        {"lens type codes",
         {kHeader, kLens, "o f2 y0 r0 p0", "o f1 y0 r0 p0", "o f4 y0 r0 p0", "o f2.6 y0 r0 p0",
          "o f-0.2 y0 r0 p0", "o f1e300 y0 r0 p0"},
         6,
         [](const Records& r) {
             // The code is rounded before it is looked up, so 2.6 counts as 3 and gives type 1.
             // Other codes, even one far beyond an int, give 0.
             const int expected[] = {3, 0, 0, 1, 0, 0};
             for (int i = 0; i < 6; ++i)
                 EXPECT_EQ(r[i].imageType, expected[i]) << i;
         }},
        {"crop of four numbers; any other count drops the line",
         {kHeader, kLens, "o f2 y1 r0 p0 C10,1010,20,980", "o f2 y2 r0 p0 C10,1010,20",
          "o f2 y3 r0 p0 C1,2,3,4,5"},
         1,
         [](const Records& r) {
             // The four numbers are left, right, top and bottom: 1010 - 10 = 1000 wide and 980 -
             // 20 = 960 high.
             EXPECT_EQ(r[0].yaw, 1);
             EXPECT_EQ(r[0].cropX, 10);
             EXPECT_EQ(r[0].cropWidth, 1000);
             EXPECT_EQ(r[0].cropY, 20);
             EXPECT_EQ(r[0].cropHeight, 960);
         }},
        {"a letter is read at its first occurrence",
         {kHeader, "o f0 y0 r0 p0 v75 na0.5 a0.1 b0 c0 d0 e0 g0 t0", "o f3 y10 r0 p0"},
         1,
         [](const Records& r) {
             // The search finds the a inside "na0.5" first, so the later a0.1 is not used.
             EXPECT_EQ(r[0].alpha, 0.5);
             EXPECT_EQ(r[0].hfov, 75);
         }},
        {"lines before the header are ignored",
         {"o f3 y45 r0 p0", kLens, kHeader, "o f0 y0 r0 p0 v90 a0 b0 c0 d0 e0 g0 t0", "o f3 y5 r0 p0"},
         1,
         [](const Records& r) {
             EXPECT_EQ(r[0].yaw, 5);
             EXPECT_EQ(r[0].hfov, 90);
         }},
        {"image lines before the lens line get its values",
         {kHeader, "o f3 y7 r1 p2", "", "#o f0 y0 r0 p0 v10 a0 b0 c0 d0 e0 g0 t0", "# o f3 y8 r0 p0", kLens},
         1,
         [](const Records& r) {
             // Lines starting with # are skipped, so neither v10 nor the camera at y8 has an
             // effect.
             EXPECT_EQ(r[0].yaw, 7);
             EXPECT_EQ(r[0].roll, 1);
             EXPECT_EQ(r[0].pitch, 2);
             EXPECT_EQ(r[0].hfov, 60);
         }},
        {"a letter without a number reads as 0",
         {kHeader, kLens, "o f3 r5 p=2 y"},
         1,
         [](const Records& r) {
             // No number follows the p in "p=2", and the y ends its line.
             EXPECT_EQ(r[0].pitch, 0);
             EXPECT_EQ(r[0].yaw, 0);
             EXPECT_EQ(r[0].roll, 5);
         }},
        {"lines lacking one of f, y, p, r are skipped",
         {kHeader, kLens, "o f3 y0 r0", "x f3 y0 r0 p0"},
         0,
         nullptr},
        {"no lens line", {kHeader, "o f0 y0 r0 p0 v60 a0 b0 c0 d0 e0 g0", "o f3 y0 r0 p0"}, 0, nullptr},
        {"no header", {"# project file", kLens, "o f3 y0 r0 p0"}, 0, nullptr},
    };
    for (const char* ending : {"\n", "\r\n"})
    {
        int index = 0;
        for (const Case& c : cases)
        {
            std::string text;
            for (const std::string& l : c.fileLines)
                text += l + ending;
            std::string path = writeScratchFile("case" + std::to_string(index++) + ".pts", text);
            // Two old records go in, so a case expecting none also shows that the list is cleared.
            std::vector<PhotoParam> read(2);
            readPtGuiProject(path, read);
            ASSERT_EQ(read.size(), c.count) << c.name << (ending[0] == '\r' ? " (CR LF)" : " (LF)");
            if (c.check)
                c.check(read);

            std::vector<PhotoParam> loaded;
            // Loading succeeds only when the project gave at least one record.
            EXPECT_EQ(loadPhotoParams(path, loaded), c.count > 0) << c.name;
        }
    }

    std::vector<PhotoParam> read(1);
    readPtGuiProject(scratchPath("missing.pts"), read);
    EXPECT_TRUE(read.empty());
}
