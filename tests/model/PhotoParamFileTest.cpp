/*
 * Checks how camera records are written as XML and read back from two XML layouts and from PTGui
 * text. Most tests put a text or a record list at a scratch path, run a reader and compare its
 * result with the records it leaves. A refused file must leave an empty list, while a path without
 * an extension leaves the list untouched. Some tests capture standard output to compare error
 * messages. Others change the locale or the file size limit of the whole process and must put them
 * back before they end, or later tests would run under them.
 */
#include "PhotoParamFile.h"

#include "FileFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <csignal>
#include <filesystem>
#include <functional>
#include <locale>
#include <thread>

#include <sys/resource.h>

namespace
{
// The records cover different number forms: the first has more than six significant digits and a
// small exponent, the second relies on default fields, and the third has a negative crop origin, a
// value large enough to need an exponent and a yaw that rounds to -180. The golden text below
// depends on these values and on their order.
std::vector<PhotoParam> threeRecords()
{
    PhotoParam a;
    a.imageType = 3;
    a.cropMode = 1;
    a.cropX = 58;
    a.cropY = 22;
    a.cropWidth = 264;
    a.cropHeight = 264;
    a.circleX = 190;
    a.circleY = 154;
    a.circleR = 132;
    a.hfov = 200;
    a.alpha = 0.0123456789;
    a.beta = -1.23e-05;
    a.shiftX = 3.5;
    a.shiftY = -2.25;
    a.shearX = 0.001;
    a.yaw = 12.3456789;
    a.pitch = -90;
    a.roll = 180;

    PhotoParam b;
    b.imageType = 1;
    b.cropWidth = 1920;
    b.cropHeight = 1440;
    b.hfov = 150.123456;
    b.yaw = 90;
    b.pitch = 0.5;
    b.roll = -1e-7;

    PhotoParam c;
    c.cropX = -5;
    c.cropY = 3;
    c.cropWidth = 100;
    c.cropHeight = 50;
    c.hfov = 1234567.8;
    c.vfov = 0.25;
    c.yaw = -179.9999999;
    return {a, b, c};
}

// The 21 values of one camera, with optional further children and another crop group.
std::string positionBody(const std::string& extra = "", const char* crop = nullptr)
{
    // A crop argument replaces the whole default group, so it has to bring all four edges itself.
    // The extra children come last, after ROLL.
    return std::string("<IMAGETYPE>1</IMAGETYPE><CROPMODE>0</CROPMODE><HFOV>120</HFOV>"
                       "<VFOV>90</VFOV><Alpha>0</Alpha><Beta>0.01</Beta><Gamma>0</Gamma><ShiftX>0</ShiftX>"
                       "<ShiftY>0</ShiftY><ShearX>0</ShearX><ShearY>0</ShearY>") +
           (crop ? std::string(crop)
                 : std::string("<CROPLEFT>0</CROPLEFT><CROPRIGHT>640</CROPRIGHT><CROPTOP>0</CROPTOP>"
                               "<CROPBOTTOM>480</CROPBOTTOM>")) +
           "<CircleX>0</CircleX><CircleY>0</CircleY><CircleR>0</CircleR><YAW>10</YAW><PITCH>0</PITCH>" +
           "<ROLL>0</ROLL>" + extra;
}

// Wraps the same body in the given element, so that POSITION and VIDEO records differ in nothing
// but the tag.
std::string position(const char* element, const std::string& extra = "", const char* crop = nullptr)
{
    return std::string("<") + element + ">" + positionBody(extra, crop) + "</" + element + ">";
}

// In this layout the lens values are shared by the cameras of a Root, while crop and angles come
// from the single elements. The Extra child checks that unknown elements do no harm.
const char* kLegacyGlobal = "<GlobalInfo><IMAGETYPE>3</IMAGETYPE><CROPMODE>1</CROPMODE><HFOV>195</HFOV>"
                            "<VFOV>0</VFOV><Alpha>0.1</Alpha><Beta>0.2</Beta><Gamma>0.3</Gamma>"
                            "<ShiftX>1</ShiftX><ShiftY>2</ShiftY><ShearX>3</ShearX><ShearY>4</ShearY>"
                            "<Extra>ignored</Extra></GlobalInfo>";

// Right, top and bottom edges are fixed, so left alone decides the width: 10 gives 1000 - 10 =
// 990. The height is 980 - 20 = 960 throughout.
std::string legacyVideo(int left, double yaw)
{
    return "<VIDEO><Path>/videos/cam.mp4</Path><CROPLEFT>" + std::to_string(left) +
           "</CROPLEFT><CROPRIGHT>1000</CROPRIGHT><CROPTOP>20</CROPTOP><CROPBOTTOM>980</CROPBOTTOM><YAW>" +
           std::to_string(yaw) + "</YAW><PITCH>1</PITCH><ROLL>2</ROLL><Offset>3</Offset></VIDEO>";
}
} // namespace

TEST(PhotoParamFile, WritesTheGoldenTextAndReadsBackSixSignificantDigits)
{
    std::string path = scratchPath("param.xml");
    ASSERT_TRUE(savePhotoParams(path, threeRecords()));

    auto block = [](const std::string& values) { return "    <POSITION>\n" + values + "    </POSITION>\n"; };
    auto line = [](const char* name, const char* value) {
        return std::string("        <") + name + ">" + value + "</" + name + ">\n";
    };
    // Names and values are paired by index, so the 21 texts passed in must follow the order of
    // this table, which is also the order in the file.
    auto record = [&](const char* const v[21]) {
        static const char* names[21] = {
            "IMAGETYPE",  "CROPMODE", "HFOV",    "VFOV",    "Alpha",    "Beta",      "Gamma",
            "ShiftX",     "ShiftY",   "ShearX",  "ShearY",  "CROPLEFT", "CROPRIGHT", "CROPTOP",
            "CROPBOTTOM", "CircleX",  "CircleY", "CircleR", "YAW",      "PITCH",     "ROLL"};
        std::string s;
        for (int i = 0; i < 21; ++i)
            s += line(names[i], v[i]);
        return block(s);
    };
    // The file stores edges rather than sizes: CROPRIGHT is 58 + 264 = 322 and CROPBOTTOM is 22 +
    // 264 = 286.
    const char* a[21] = {"3",   "1",     "200",   "0",   "0.0123457", "-1.23e-05", "0",
                         "3.5", "-2.25", "0.001", "0",   "58",        "322",       "22",
                         "286", "190",   "154",   "132", "12.3457",   "-90",       "180"};
    // Fields the record never set are still written, as 0. No element is left out, because the
    // reader of this layout needs all of them.
    const char* b[21] = {"1", "0",    "150.123", "0",    "0", "0", "0", "0",  "0",   "0",     "0",
                         "0", "1920", "0",       "1440", "0", "0", "0", "90", "0.5", "-1e-07"};
    // A negative left edge is kept: -5 + 100 gives 95 on the right. Six significant digits turn
    // 1234567.8 into 1.23457e+06 and -179.9999999 into -180.
    const char* c[21] = {"0",  "0",  "1.23457e+06", "0.25", "0", "0", "0", "0",    "0", "0", "0",
                         "-5", "95", "3",           "53",   "0", "0", "0", "-180", "0", "0"};
    std::string golden = "<Root>\n" + record(a) + record(b) + record(c) + "</Root>\n";
    EXPECT_EQ(readWholeFile(path), golden);

    std::vector<PhotoParam> read;
    ASSERT_TRUE(loadPhotoParams(path, read));
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].imageType, 3);
    EXPECT_EQ(read[0].cropMode, 1);
    EXPECT_EQ(read[0].cropX, 58);
    // The width is rebuilt from the edges, 322 - 58.
    EXPECT_EQ(read[0].cropWidth, 264);
    EXPECT_EQ(read[0].cropHeight, 264);
    EXPECT_EQ(read[0].circleR, 132);
    // The expected numbers from here on are the rounded ones in the file, not those of the
    // original records, since saving loses the digits beyond the sixth.
    EXPECT_DOUBLE_EQ(read[0].alpha, 0.0123457);
    EXPECT_DOUBLE_EQ(read[0].beta, -1.23e-05);
    EXPECT_DOUBLE_EQ(read[0].yaw, 12.3457);
    EXPECT_DOUBLE_EQ(read[1].hfov, 150.123);
    EXPECT_DOUBLE_EQ(read[1].roll, -1e-07);
    EXPECT_EQ(read[2].cropX, -5);
    EXPECT_EQ(read[2].cropWidth, 100);
    EXPECT_DOUBLE_EQ(read[2].hfov, 1.23457e+06);
    EXPECT_DOUBLE_EQ(read[2].yaw, -180);
}

TEST(PhotoParamFile, EmptyListGivesAnEmptyRootThatNoReaderAccepts)
{
    std::string path = scratchPath("empty.xml");
    ASSERT_TRUE(savePhotoParams(path, {}));
    EXPECT_EQ(readWholeFile(path), "<Root />\n");
    // The list starts with two records to show that a refusing reader empties it.
    std::vector<PhotoParam> read(2);
    EXPECT_FALSE(readPhotoParamsXml(path, read));
    EXPECT_TRUE(read.empty());
    // The reader before has emptied the list, so it is filled again for the next one.
    read.resize(2);
    EXPECT_FALSE(readPhotoParamsLegacyXml(path, read));
    EXPECT_TRUE(read.empty());
    EXPECT_FALSE(loadPhotoParamsXml(path, read));
    EXPECT_FALSE(loadPhotoParams(path, read));
}

// One table for the readers: file text, reader, expected result and a check of the records.
TEST(PhotoParamFile, ReadingCases)
{
    using Reader = bool (*)(const std::string&, std::vector<PhotoParam>&);
    struct Case
    {
        const char* name;
        std::string text;
        // The readers share one signature, so a plain function pointer lets one loop run them all.
        Reader reader;
        bool ok;
        size_t count;
        // May be null where the result and the number of records say enough.
        std::function<void(const std::vector<PhotoParam>&)> check;
    };
    // Edges are cut to integers before they are subtracted. Subtracting first would give 100.5 -
    // 10.9 = 89.6 and so a width of 89 instead of 90.
    const std::string cropFraction =
        "<CROPLEFT>10.9</CROPLEFT><CROPRIGHT>100.5</CROPRIGHT><CROPTOP>-0.5</CROPTOP>"
        "<CROPBOTTOM>20</CROPBOTTOM>";
    // In the current layout a value that is missing or unreadable fails the whole file, so such
    // rows expect no records even when a complete one comes first. Text after a number is ignored,
    // and of two elements with the same name the first counts: " 7.5xyz" gives roll 7.5 although a
    // ROLL of 0 follows. VIDEO elements are used only when there is no POSITION beside them.
    const Case cases[] = {
        {"crop values are truncated", "<Root>" + position("POSITION", "", cropFraction.c_str()) + "</Root>",
         readPhotoParamsXml, true, 1,
         [](const std::vector<PhotoParam>& r) {
             EXPECT_EQ(r[0].cropX, 10);
             EXPECT_EQ(r[0].cropWidth, 90);
             // The cut goes toward zero, so -0.5 becomes 0 and not -1, and the height is 20 - 0.
             EXPECT_EQ(r[0].cropY, 0);
             EXPECT_EQ(r[0].cropHeight, 20);
         }},
        {"VIDEO elements in the current layout", "<Root>" + position("VIDEO") + position("VIDEO") + "</Root>",
         readPhotoParamsXml, true, 2,
         [](const std::vector<PhotoParam>& r) { EXPECT_DOUBLE_EQ(r[1].beta, 0.01); }},
        {"POSITION wins over VIDEO",
         "<Root>" + position("VIDEO") + position("POSITION") + position("VIDEO") + position("POSITION") +
             "</Root>",
         readPhotoParamsXml, true, 2, nullptr},
        {"element order and other children do not matter",
         "<Root><Other/><POSITION><ROLL> 7.5xyz</ROLL><Note>n</Note>" + positionBody() + "</POSITION></Root>",
         readPhotoParamsXml, true, 1, [](const std::vector<PhotoParam>& r) { EXPECT_EQ(r[0].roll, 7.5); }},
        {"one incomplete record loses the file",
         "<Root>" + position("POSITION") + "<POSITION><IMAGETYPE>1</IMAGETYPE></POSITION></Root>",
         readPhotoParamsXml, false, 0, nullptr},
        {"empty text counts as missing",
         "<Root>" +
             std::string(position("POSITION")).replace(position("POSITION").find("<HFOV>120"), 9, "<HFOV>") +
             "</Root>",
         readPhotoParamsXml, false, 0, nullptr},
        {"text that is not a number counts as missing",
         "<Root>" + std::string(position("POSITION")).replace(position("POSITION").find("120"), 3, "abc") +
             "</Root>",
         readPhotoParamsXml, false, 0, nullptr},
        {"an integer beyond int32 counts as missing",
         "<Root>" +
             std::string(position("POSITION"))
                 .replace(position("POSITION").find("<IMAGETYPE>1"), 12, "<IMAGETYPE>3e9") +
             "</Root>",
         readPhotoParamsXml, false, 0, nullptr},
        {"not well-formed", "<Root><POSITION>", readPhotoParamsXml, false, 0, nullptr},
        {"no Root", "<Other>" + position("POSITION") + "</Other>", readPhotoParamsXml, false, 0, nullptr},
        {"project-style file fails the current reader",
         "<Root>" + std::string(kLegacyGlobal) + legacyVideo(10, 0) + legacyVideo(12, 90) + "</Root>",
         readPhotoParamsXml, false, 0, nullptr},
        {"project-style file is read by the older reader",
         "<Root>" + std::string(kLegacyGlobal) + legacyVideo(10, 0) + legacyVideo(12, 90) + "</Root>",
         readPhotoParamsLegacyXml, true, 2,
         [](const std::vector<PhotoParam>& r) {
             // Both cameras get the same GlobalInfo values. The circle is given nowhere in this
             // layout's text, so its radius stays 0.
             for (const PhotoParam& p : r)
             {
                 EXPECT_EQ(p.imageType, 3);
                 EXPECT_EQ(p.cropMode, 1);
                 EXPECT_EQ(p.hfov, 195);
                 EXPECT_EQ(p.gamma, 0.3);
                 EXPECT_EQ(p.shearY, 4);
                 EXPECT_EQ(p.circleR, 0);
                 EXPECT_EQ(p.pitch, 1);
             }
             EXPECT_EQ(r[0].cropX, 10);
             EXPECT_EQ(r[0].cropWidth, 990);
             EXPECT_EQ(r[1].cropX, 12);
             EXPECT_EQ(r[1].yaw, 90);
             EXPECT_EQ(r[1].cropHeight, 960);
         }},
        {"older layout with a shared crop over several Roots",
         "<Root><GlobalInfo><IMAGETYPE>1</IMAGETYPE><CROPMODE>0</CROPMODE><HFOV>150</HFOV><VFOV>0</VFOV>"
         "<CROPLEFT>1</CROPLEFT><CROPRIGHT>101</CROPRIGHT><CROPTOP>2</CROPTOP><CROPBOTTOM>52</CROPBOTTOM>"
         "<Alpha>0</Alpha><Beta>0</Beta><Gamma>0</Gamma><ShiftX>0</ShiftX><ShiftY>0</ShiftY><ShearX>0</"
         "ShearX>"
         "<ShearY>0</ShearY></GlobalInfo><POSITION><YAW>5</YAW><PITCH>0</PITCH><ROLL>0</ROLL></POSITION>"
         "<VIDEO><YAW>99</YAW></VIDEO></Root><Root>" +
             std::string(kLegacyGlobal) + legacyVideo(7, -45) + "</Root>",
         readPhotoParamsLegacyXml, true, 2,
         [](const std::vector<PhotoParam>& r) {
             // This Root has its crop in GlobalInfo: 101 - 1 = 100 wide and 52 - 2 = 50 high. Its
             // VIDEO with yaw 99 gives no record because a POSITION is present.
             EXPECT_EQ(r[0].cropX, 1);
             EXPECT_EQ(r[0].cropWidth, 100);
             EXPECT_EQ(r[0].cropHeight, 50);
             EXPECT_EQ(r[0].yaw, 5);
             // The second Root uses its own GlobalInfo and, having no POSITION, its VIDEO. The
             // choice between the two elements is thus made for each Root separately.
             EXPECT_EQ(r[1].imageType, 3);
             EXPECT_EQ(r[1].cropX, 7);
             EXPECT_EQ(r[1].yaw, -45);
         }},
        {"older layout without GlobalInfo", "<Root>" + legacyVideo(7, 0) + "</Root>",
         readPhotoParamsLegacyXml, false, 0, nullptr},
        {"older layout, second Root incomplete",
         "<Root>" + std::string(kLegacyGlobal) + legacyVideo(7, 0) + "</Root><Root>" + kLegacyGlobal +
             "</Root>",
         readPhotoParamsLegacyXml, false, 0, nullptr},
        {"loadPhotoParamsXml falls back to the older layout",
         "<Root>" + std::string(kLegacyGlobal) + legacyVideo(10, 0) + "</Root>", loadPhotoParamsXml, true, 1,
         nullptr},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        std::string path = writeScratchFile("case" + std::to_string(index++) + ".xml", c.text);
        std::vector<PhotoParam> read(3); // stale content must go
        EXPECT_EQ(c.reader(path, read), c.ok) << c.name;
        // This has to stop the test on a wrong count, because the checks index into the list.
        ASSERT_EQ(read.size(), c.count) << c.name;
        if (c.check)
            c.check(read);
    }

    std::vector<PhotoParam> read(1);
    EXPECT_FALSE(loadPhotoParamsXml(scratchPath("missing.xml"), read));
    EXPECT_TRUE(read.empty());

    // A folder where the file should be is refused like a missing file.
    for (const char* name : {"folder.xml", "folder.pts"})
    {
        // The two extensions send loadPhotoParams to different readers, so both of its branches
        // meet a folder.
        std::string folder = scratchPath(name);
        std::filesystem::create_directories(folder);
        for (Reader reader :
             {readPhotoParamsXml, readPhotoParamsLegacyXml, loadPhotoParamsXml, loadPhotoParams})
        {
            // Refilled before each call, or an earlier reader's clearing would hide that a later
            // one left old records behind.
            read.resize(1);
            EXPECT_FALSE(reader(folder, read)) << name;
            EXPECT_TRUE(read.empty()) << name;
        }
    }
}

TEST(PhotoParamFile, ExtensionChoosesTheReader)
{
    const std::string xml = "<Root>" + position("POSITION") + "</Root>";
    // The f0 line describes the lens and the f3 line one camera, so this text yields one record,
    // as the XML text does.
    const std::string pts = "# ptGui project file\no f0 y0 r0 p0 v60 a0 b0 c0 d0 e0 g0 t0\no f3 y0 r0 p0\n";
    struct Case
    {
        const char* file;
        // Points at one of the two texts above, which lets a row combine either text with any file
        // name.
        const std::string* content;
        bool ok;
    };
    const Case cases[] = {
        {"rig.pts", &pts, true},   // PTGui reader
        {"rig.PTS", &pts, false},  // case-sensitive: the XML readers refuse the text
        {"upper.PTS", &xml, true}, // ... and accept XML
        {"param.xml", &xml, true}, {"data.old/param", &xml, true}, // extension "old/param": XML readers
        {"text.pts", &xml, false},                                 // the PTGui reader finds no header in XML
    };
    for (const Case& c : cases)
    {
        std::vector<PhotoParam> read;
        EXPECT_EQ(loadPhotoParams(writeScratchFile(c.file, *c.content), read), c.ok) << c.file;
        EXPECT_EQ(read.size(), c.ok ? 1u : 0u) << c.file;
    }

    // Here the list keeps its two records, unlike after a failed read. The bare name matters: a
    // dot in a folder name would count as the start of an extension, as in the data.old row.
    std::vector<PhotoParam> untouched(2);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(loadPhotoParams("param_without_extension", untouched));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Error in loadPhotoParams, file does not have extention\n");
    EXPECT_EQ(untouched.size(), 2u);
}

TEST(PhotoParamFile, NumbersIgnoreTheProcessLocale)
{
    // Systems spell the same locale differently, so the names are tried until one is found.
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"};
    // The returned pointer may refer to storage that a later setlocale call overwrites, so the
    // name is copied.
    std::string oldC = std::setlocale(LC_ALL, nullptr);
    // A default-constructed locale is a copy of the current global one, so it must be taken before
    // the loop changes that.
    std::locale oldCpp;
    bool switched = false;
    for (const char* name : names)
    {
        try
        {
            // The constructor throws for a locale that is not installed, before anything has been
            // changed, and the loop moves on to the next name.
            std::locale::global(std::locale(name));
            std::setlocale(LC_ALL, name);
            switched = true;
            break;
        }
        catch (const std::exception&)
        {}
    }
    if (!switched)
        GTEST_SKIP() << "no locale with a decimal comma installed";

    std::vector<PhotoParam> params(1);
    // Both values are exact in binary and fit in six digits, so they can be compared for equality
    // after the round trip.
    params[0].hfov = 120.25;
    params[0].yaw = -0.5;
    std::string path = scratchPath("param.xml");
    // Results are only collected while the foreign locale is active. A failing ASSERT here would
    // return at once and leave that locale in place for the tests that follow.
    bool saved = savePhotoParams(path, params);
    std::vector<PhotoParam> read;
    bool loaded = loadPhotoParams(path, read);
    std::string text = readWholeFile(path);

    // The C locale is restored last, because setting a named global C++ locale also changes the C
    // one.
    std::locale::global(oldCpp);
    std::setlocale(LC_ALL, oldC.c_str());

    EXPECT_TRUE(saved);
    EXPECT_NE(text.find("<HFOV>120.25</HFOV>"), std::string::npos) << text;
    ASSERT_TRUE(loaded);
    EXPECT_EQ(read[0].hfov, 120.25);
    EXPECT_EQ(read[0].yaw, -0.5);
}

TEST(PhotoParamFile, FailedWriteIsReported)
{
    std::vector<PhotoParam> params(1);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(savePhotoParams(scratchPath("no/such") + "/folder/param.xml", params));
    std::string out = ::testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(out.rfind("Error in savePhotoParams, ", 0), 0u) << out;

    // On Linux this device can be opened, but writing to it fails as on a full disk, so the error
    // shows up later than with a missing folder. Systems without it skip this part.
    if (std::filesystem::exists("/dev/full"))
    {
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(savePhotoParams("/dev/full", params));
        EXPECT_EQ(::testing::internal::GetCapturedStdout().rfind("Error in savePhotoParams, ", 0), 0u);
    }
}

namespace
{
// The names of the files in path's folder that start with path's file name and ".saving".
std::vector<std::string> temporariesOf(const std::string& path)
{
    const std::filesystem::path p(path);
    const std::string prefix = p.filename().string() + ".saving";
    std::vector<std::string> names;
    // The iterator throws when the folder does not exist or the path has no folder part, so
    // callers pass a full path in an existing folder.
    for (const auto& entry : std::filesystem::directory_iterator(p.parent_path()))
    {
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            names.push_back(entry.path().filename().string());
    }
    return names;
}

// Limits the size of the files this process writes while it lives (a full disk, for root too).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Writing past the limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored the write fails with an error that the saver can report.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        // Only the soft limit is lowered. The hard limit stays, because a process without
        // privileges could not raise it again in the destructor.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        // The limit goes back before the handler, so that no write can exceed it while the signal
        // has its default action again.
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit previous;
    void (*previousHandler)(int);
};
} // namespace

TEST(PhotoParamFile, FailedWriteKeepsThePreviousFileAndLeavesNoTemporary)
{
    std::vector<PhotoParam> first(2), second(30);
    first[1].yaw = 90;
    const std::string path = scratchPath("kept.xml");
    ASSERT_TRUE(savePhotoParams(path, first));
    EXPECT_TRUE(temporariesOf(path).empty());
    // Remembered because the test changes the permissions of this file and restores them at its
    // end.
    const auto mode = std::filesystem::status(path).permissions();

    {
        // The inner block ends the limit before the file is read and saved again below.
        FileSizeLimit limit(1024); // the first document is smaller, the second larger
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(savePhotoParams(path, second));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error in savePhotoParams, could not write " + path + "\n");
    }
    std::vector<PhotoParam> read;
    // The failed save must leave the earlier document whole: two records, the second with yaw 90.
    ASSERT_TRUE(readPhotoParamsXml(path, read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].yaw, 90.0);
    EXPECT_TRUE(temporariesOf(path).empty());

    // A successful save keeps the permissions of the file it replaces.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The list that failed under the limit is now saved, so this really replaces the file.
    ASSERT_TRUE(savePhotoParams(path, second));
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::permissions(path, mode);
}

TEST(PhotoParamFile, SaversOfOnePathNeverMixTheirDocuments)
{
    const std::string path = scratchPath("shared.xml");
    // The lists differ in length, so the number of records read at the end tells whose document is
    // in the file.
    std::vector<std::vector<PhotoParam>> lists(2);
    lists[0].resize(3);
    lists[1].resize(5);
    for (size_t i = 0; i < lists[1].size(); i++)
        lists[1][i].yaw = 10.0 * i;

    // Both threads count here, so the counter is atomic. The checks themselves wait until the
    // threads have ended.
    std::atomic<int> failures{0};
    std::vector<std::thread> savers;
    // The index t is captured by value since the loop changes it while the thread runs. The rest
    // is captured by reference and has to outlive the threads.
    for (int t = 0; t < 2; t++)
        savers.emplace_back([&, t] {
            for (int i = 0; i < 40; i++)
                if (!savePhotoParams(path, lists[t]))
                    failures++;
        });
    // Joining first makes the file and the counter final. A thread object destroyed while still
    // joinable would end the program.
    for (auto& saver : savers)
        saver.join();

    EXPECT_EQ(failures, 0);
    std::vector<PhotoParam> read;
    ASSERT_TRUE(readPhotoParamsXml(path, read));
    // Either saver may come last, so both lengths are right. A mixed document would fail to parse
    // or give another count.
    EXPECT_TRUE(read.size() == 3 || read.size() == 5) << read.size();
    EXPECT_TRUE(temporariesOf(path).empty());
}

// Documents that would run TinyXML out of stack or memory are refused with the reader's name and
// the path, before parsing.
TEST(PhotoParamFile, HostileDocumentsFailCleanly)
{
    // A complete record comes before the nesting, so the file is refused for its depth and not for
    // lack of a camera.
    auto nestedRoot = [](std::size_t depth) {
        std::string text = "<Root>" + position("POSITION");
        // One level takes 7 characters, 3 to open and 4 to close. Even 500000 levels make only 3.5
        // MB, below the size limit, so the depth is what gets reported.
        text.reserve(depth * 7 + text.size() + 16);
        for (std::size_t i = 0; i < depth; ++i)
            text += "<a>";
        for (std::size_t i = 0; i < depth; ++i)
            text += "</a>";
        return text + "</Root>";
    };
    std::string longValue = "<Root><POSITION><HFOV>";
    // 50 shifted by 20 bits is 52428800 digits, well over the 16 MB limit.
    longValue.append(std::size_t(50) << 20, '1');
    longValue += "</HFOV></POSITION></Root>";
    struct Case
    {
        const char* file;
        std::string content;
        const char* reason;
    };
    // The long text is moved into its row to avoid copying it, so longValue must not be used
    // afterwards.
    const Case cases[] = {
        {"deep10k.xml", nestedRoot(10000), "nested deeper than 1000 levels"},
        {"deep500k.xml", nestedRoot(500000), "nested deeper than 1000 levels"},
        {"long.xml", std::move(longValue), "larger than 16 MB"},
    };
    for (const Case& c : cases)
    {
        const std::string path = writeScratchFile(c.file, c.content);
        // The name is paired with the function because the message has to name the reader that was
        // called, even when that one hands the work to another.
        const std::pair<const char*, std::function<bool(const std::string&, std::vector<PhotoParam>&)>> readers[] = {
            {"loadPhotoParams", loadPhotoParams},
            {"loadPhotoParamsXml", loadPhotoParamsXml},
            {"readPhotoParamsXml", readPhotoParamsXml},
            {"readPhotoParamsLegacyXml", readPhotoParamsLegacyXml},
        };
        for (const auto& [name, reader] : readers)
        {
            std::vector<PhotoParam> read(2);
            ::testing::internal::CaptureStdout();
            EXPECT_FALSE(reader(path, read)) << name << ' ' << c.file;
            // Comparing the whole output also shows that the message appears once, although
            // loadPhotoParamsXml can try two layouts.
            EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                      std::string("Error in ") + name + ", could not read " + path + ", " + c.reason + "\n");
            EXPECT_TRUE(read.empty());
        }
        // These files are large, so each is removed as soon as the readers are done with it.
        std::filesystem::remove(path);
    }

    // Declared entities are not expanded: TinyXML ends the DOCTYPE at its first '>' and stops at
    // the text after it, and undeclared references stay text.
    std::string laughs = "<!DOCTYPE Root [<!ENTITY l \"lol\"><!ENTITY l2 \"&l;&l;&l;&l;&l;&l;&l;&l;\">]>";
    // The record is complete, so the refusal below comes from the DOCTYPE in front of it.
    laughs += "<Root>" + position("POSITION") + "</Root>";
    std::string manyEntities = "<Root><POSITION>" + positionBody() + "<Note>";
    // One round adds 18 characters, 1.8 MB in all, which stays below the size limit so that the
    // text is really parsed.
    for (int i = 0; i < 100000; ++i)
        manyEntities += "&lt;&amp;&#65;&l2;";
    manyEntities += "</Note></POSITION></Root>";
    std::vector<PhotoParam> read;
    EXPECT_FALSE(loadPhotoParams(writeScratchFile("laughs.xml", laughs), read));
    ASSERT_TRUE(loadPhotoParams(writeScratchFile("entities.xml", manyEntities), read));
    EXPECT_EQ(read.size(), 1u);
}
