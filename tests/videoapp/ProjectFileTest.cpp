/*
 * Checks that a rig project survives being saved and loaded, that it can be turned into a
 * parameter file, and that incomplete or broken files are refused. The tests start from one sample
 * project, save it to the temporary folder and then read it back or change its text first. Real
 * numbers are stored with six significant digits, so expected values go through the same rounding
 * before an exact comparison. The tests share one folder, and a file that should exist is written
 * by the test that reads it.
 */
#include "ContourMask.h"
#include "ControlPointFixture.h"
#include "PhotoParamFile.h"
#include "ProjectFile.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>


namespace
{

// Only builds the path; nothing is created, which the tests of missing files and folders rely on.
QString scratch(const std::string& name)
{
    return QString::fromStdString(testenv::testEnvironment().tempDir + "/" + name);
}

// encodeName turns the path into the bytes the file system uses, which matters for names such as
// "rig é.tqr".
std::string readFile(const QString& path)
{
    return testenv::readFile(QFile::encodeName(path).toStdString());
}

void writeFile(const QString& path, const std::string& text)
{
    testenv::writeFile(QFile::encodeName(path).toStdString(), text);
}

// Takes the crop as a corner and a size but stores its edges: left 100 and width 1700 give a right
// edge of 1800. The tests that edit saved text search for these edges.
ProjectVideo video(const char* path, int64_t sync, int64_t left, int64_t top, int64_t width, int64_t height,
                   double yaw, double pitch, double roll, int32_t cx, int32_t cy, int32_t r)
{
    ProjectVideo v;
    v.path = QString::fromUtf8(path);
    v.syncFrame = sync;
    v.cropLeft = left;
    v.cropRight = left + width;
    v.cropTop = top;
    v.cropBottom = top + height;
    v.yaw = yaw;
    v.pitch = pitch;
    v.roll = roll;
    v.circleX = cx;
    v.circleY = cy;
    v.circleR = r;
    return v;
}

// Adds the error, the mode and the matcher flag to the point that the shared helper builds from
// the images and coordinates.
ControlPoint point(int first, int second, double x1, double y1, double x2, double y2, double error, int mode,
                   bool fromMatcher)
{
    ControlPoint p = testcp::controlPoint(first, second, x1, y1, x2, y2);
    p.error = error;
    p.mode = mode;
    p.fromMatcher = fromMatcher;
    return p;
}

// Three circular fisheyes with distinct crops, orientations and circles, two seam-mask groups and
// five control points.
ProjectFile rigProject()
{
    ProjectFile project;
    project.globalInfo.state = 2;
    project.globalInfo.startTime = 4;
    project.globalInfo.searchTime = 30;
    project.globalInfo.imageType = 3;
    project.globalInfo.cropMode = 1;
    // More digits than the file keeps, so a loaded value that equals this one exactly would show
    // that no rounding took place.
    project.globalInfo.hfov = 195.123456789;
    project.globalInfo.vfov = 146.5;
    // Small enough to be written with an exponent, as 1.2e-05, so the reader has to understand
    // that form too.
    project.globalInfo.alpha = 0.000012;
    project.globalInfo.beta = -0.0123456789;
    project.globalInfo.gamma = 0.25;
    project.globalInfo.shiftX = 3.5;
    project.globalInfo.shiftY = -2.25;
    project.globalInfo.shearX = 0.001;
    project.globalInfo.shearY = -0.002;
    // The values cover a path with a non-ASCII letter, a negative sync frame, a yaw that rounds to
    // -140 and a pitch of 1e-7. The first and third videos share the right edge 1800, so a text
    // edit meant for the first must stop after one match.
    project.videos = {video("/rig/cam0.mp4", 0, 100, 20, 1700, 1040, 12.3456789, -3.25, 0.5, 960, 540, 845),
                      video("/rig/caméra 1.mp4", 7, 90, 10, 1720, 1060, 102.5, 4.75, -1.125, 955, 548, 850),
                      video("/rig/cam2.mp4", -3, 120, 0, 1680, 1080, -140.0000004, 1e-7, 179.9, 970, 530, 838)};

    ContourMask a;
    a.video = 0;
    a.width = 1024;
    a.height = 512;
    a.begin = 0;
    a.end = 100;
    // The second polygon is empty on purpose, to see what becomes of it in the file.
    a.polygons = {{{12, 40}, {13, 41}, {20, 44}}, {}};
    // Copied from the first mask, so it keeps the same size and the range 0 to 100; only the video
    // and the polygons differ.
    ContourMask b = a;
    b.video = 2;
    b.polygons = {{{500, 10}, {510, 10}, {505, 30}}};
    ContourMask c = a;
    c.video = 1;
    c.begin = 150;
    c.end = 300;
    c.polygons = {{{1, 2}, {3, 4}, {5, 6}, {7, 8}}};
    // Two groups holding three masks. The reader used in the round trip returns one group per
    // mask, so this grouping does not come back.
    project.contours = {{a, b}, {c}};

    // Some modes are not 0, so the round trip can show that the mode is dropped. In the third
    // point 1919.999 and 1079.999 round to 1920 and 1080.
    project.controlPoints = {point(0, 1, 10.5, 20.25, 30.125, 40.0625, 0.5, 0, true),
                             point(1, 2, 1234.56789, 5.5, 6.5, 7.5, 1.25, 3, true),
                             point(2, 0, 0, 0, 1919.999, 1079.999, 0, 0, false),
                             point(0, 2, 100, 200, 300, 400, 12.3456789, 1, true),
                             point(1, 0, 55, 66, 77, 88, 0.001, 0, false)};
    return project;
}

// The text without its <name>...</name> elements (only the first one when `firstOnly`).
std::string withoutElements(std::string text, const std::string& name, bool firstOnly = false)
{
    // Matches the bare tag only, so an element with attributes or one written as an empty tag
    // stays in the text.
    const std::string open = "<" + name + ">", close = "</" + name + ">";
    // After an erase the search goes on from the same position, because the text behind the
    // element has moved up to it.
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at))
    {
        const size_t end = text.find(close, at);
        // An opening tag without its closing tag ends the search and leaves the rest as it is.
        if (end == std::string::npos)
            break;
        text.erase(at, end + close.size() - at);
        if (firstOnly)
            break;
    }
    return text;
}

// Changes the first match only, so an edit of a crop edge reaches the first video and no other.
// Without a match the text comes back unchanged, which the test of broken files checks for.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Does to a number what saving and loading do: 12.3456789 is printed as "12.3457" and parsed
// again. Both sides then come from the same decimal text, so the tests can compare them exactly.
double sixDigits(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%g", value);
    return std::strtod(text, nullptr);
}

} // namespace

TEST(ProjectFile, ARigRoundTripsToSixDigits)
{
    const ProjectFile saved = rigProject();
    const QString path = scratch("rig é.tqr");
    ASSERT_TRUE(saved.save(path));
    const std::string text = readFile(path);
    // The file begins without an XML declaration.
    EXPECT_EQ(text.find("<?xml"), std::string::npos);
    EXPECT_NE(text.find("<YAW>12.3457</YAW>"), std::string::npos);
    EXPECT_NE(text.find("<Alpha>1.2e-05</Alpha>"), std::string::npos);
    // A polygon is written as one flat list, x before y: (12, 40), (13, 41), (20, 44).
    EXPECT_NE(text.find("<Points>12 40 13 41 20 44</Points>"), std::string::npos);

    ProjectFile loaded;
    ASSERT_TRUE(loaded.load(path));
    // Asserted, because the loop below indexes both lists up to 3.
    ASSERT_EQ(loaded.videos.size(), 3u);
    for (size_t i = 0; i < 3; i++)
    {
        const ProjectVideo& a = saved.videos[i];
        const ProjectVideo& b = loaded.videos[i];
        EXPECT_EQ(b.path, a.path);
        EXPECT_EQ(b.syncFrame, a.syncFrame);
        EXPECT_EQ(b.cropLeft, a.cropLeft);
        EXPECT_EQ(b.cropRight, a.cropRight);
        EXPECT_EQ(b.cropTop, a.cropTop);
        EXPECT_EQ(b.cropBottom, a.cropBottom);
        EXPECT_EQ(b.yaw, sixDigits(a.yaw));
        EXPECT_EQ(b.pitch, sixDigits(a.pitch));
        EXPECT_EQ(b.roll, sixDigits(a.roll));
        EXPECT_EQ(b.circleX, a.circleX);
        EXPECT_EQ(b.circleY, a.circleY);
        EXPECT_EQ(b.circleR, a.circleR);
    }
    EXPECT_EQ(loaded.videos[0].yaw, 12.3457);

    // Every field of the lens and the state, each a value of its own so that an exchange shows.
    const GlobalInfo& g = loaded.globalInfo;
    const GlobalInfo& s = saved.globalInfo;
    EXPECT_EQ(g.state, 2);
    EXPECT_EQ(g.startTime, 4);
    EXPECT_EQ(g.searchTime, 30);
    EXPECT_EQ(g.imageType, 3);
    EXPECT_EQ(g.cropMode, 1);
    // A table with names, so that a failure tells which lens field differs.
    const struct
    {
        const char* name;
        double loaded, saved;
    } lens[] = {
        {"hfov", g.hfov, s.hfov},       {"vfov", g.vfov, s.vfov},         {"alpha", g.alpha, s.alpha},
        {"beta", g.beta, s.beta},       {"gamma", g.gamma, s.gamma},      {"shiftX", g.shiftX, s.shiftX},
        {"shiftY", g.shiftY, s.shiftY}, {"shearX", g.shearX, s.shearX},   {"shearY", g.shearY, s.shearY},
    };
    for (const auto& field : lens)
        EXPECT_EQ(field.loaded, sixDigits(field.saved)) << field.name;

    ASSERT_EQ(loaded.controlPoints.size(), 5u);
    for (size_t i = 0; i < 5; i++)
    {
        const ControlPoint& a = saved.controlPoints[i];
        const ControlPoint& b = loaded.controlPoints[i];
        EXPECT_EQ(b.firstImage, a.firstImage);
        EXPECT_EQ(b.secondImage, a.secondImage);
        EXPECT_EQ(b.x1, sixDigits(a.x1)) << i;
        EXPECT_EQ(b.y1, sixDigits(a.y1)) << i;
        EXPECT_EQ(b.x2, sixDigits(a.x2)) << i;
        EXPECT_EQ(b.y2, sixDigits(a.y2)) << i;
        EXPECT_EQ(b.error, sixDigits(a.error));
        EXPECT_EQ(b.fromMatcher, a.fromMatcher);
        EXPECT_EQ(b.mode, 0); // the mode is not stored
    }

    // The contours are read by the preview's reader: one group per "Contour".
    std::vector<ContourMaskGroup> groups;
    ASSERT_TRUE(loadContourMasks(QFile::encodeName(path).toStdString(), groups));
    ASSERT_EQ(groups.size(), 3u);
    // The saved masks in file order, group after group, to pair each with the group the reader
    // makes of it.
    const ContourMask* written[] = {&saved.contours[0][0], &saved.contours[0][1], &saved.contours[1][0]};
    for (size_t i = 0; i < groups.size(); i++)
    {
        ASSERT_EQ(groups[i].size(), 1u) << i;
        EXPECT_EQ(groups[i][0].video, written[i]->video) << i;
        EXPECT_EQ(groups[i][0].width, written[i]->width) << i;
        EXPECT_EQ(groups[i][0].height, written[i]->height) << i;
        EXPECT_EQ(groups[i][0].begin, written[i]->begin) << i;
        EXPECT_EQ(groups[i][0].end, written[i]->end) << i;
    }
    EXPECT_EQ(groups[0][0].video, 0);
    // An empty polygon is written as an empty "Points", which draws nothing and is not read back.
    EXPECT_TRUE(text.find("<Points></Points>") != std::string::npos || text.find("<Points />") != std::string::npos);
    // Two polygons were saved, one of them empty, so one is left.
    ASSERT_EQ(groups[0][0].polygons.size(), 1u);
    EXPECT_EQ(groups[0][0].polygons[0], saved.contours[0][0].polygons[0]);
    EXPECT_EQ(groups[1][0].video, 2);
    EXPECT_EQ(groups[2][0].begin, 150);
    EXPECT_EQ(groups[2][0].end, 300);
    EXPECT_EQ(groups[2][0].polygons, saved.contours[1][0].polygons);
}

// Checks the conversion from a project to camera records, both through the separate parameter file
// and by reading the project file itself as one.
TEST(ProjectFile, TheParameterFileKeepsCropsAndCircles)
{
    const ProjectFile project = rigProject();
    const QString path = scratch("param.xml");
    ASSERT_TRUE(project.writeParamFile(path));
    std::vector<PhotoParam> params;
    ASSERT_TRUE(loadPhotoParams(QFile::encodeName(path).toStdString(), params));
    ASSERT_EQ(params.size(), 3u);
    for (size_t i = 0; i < 3; i++)
    {
        const ProjectVideo& v = project.videos[i];
        EXPECT_EQ(params[i].imageType, 3);
        EXPECT_EQ(params[i].cropMode, 1);
        EXPECT_EQ(params[i].cropX, v.cropLeft);
        EXPECT_EQ(params[i].cropY, v.cropTop);
        // The project keeps edges while the camera record keeps a position and a size: for the
        // second video 1810 - 90 gives 1720.
        EXPECT_EQ(params[i].cropWidth, v.cropRight - v.cropLeft);
        EXPECT_EQ(params[i].cropHeight, v.cropBottom - v.cropTop);
        EXPECT_EQ(params[i].circleX, v.circleX);
        EXPECT_EQ(params[i].circleY, v.circleY);
        EXPECT_EQ(params[i].circleR, v.circleR);
        // The lens values exist once per project, so all three records carry the same field of
        // view.
        EXPECT_EQ(params[i].hfov, sixDigits(project.globalInfo.hfov));
        EXPECT_EQ(params[i].yaw, sixDigits(v.yaw));
    }

    // A project file is also a parameter file of the older layout.
    const QString tqr = scratch("rig.tqr");
    ASSERT_TRUE(project.save(tqr));
    // Emptied so that the checks below see only what was read from the project file.
    params.clear();
    ASSERT_TRUE(readPhotoParamsLegacyXml(QFile::encodeName(tqr).toStdString(), params));
    ASSERT_EQ(params.size(), 3u);
    EXPECT_EQ(params[1].cropX, 90);
    EXPECT_EQ(params[1].cropWidth, 1720);
    EXPECT_EQ(params[2].yaw, sixDigits(-140.0000004));

    // The folder is not created on the way; writing fails and the call says so.
    EXPECT_FALSE(project.writeParamFile(scratch("missing folder/param.xml")));
}

// Covers two files that must load although something is absent: one without the circle elements,
// and one without contours and control points.
TEST(ProjectFile, AnOlderFileWithoutCirclesAndAnEmptyProject)
{
    // Written before the lens circles were kept: they read as 0.
    const ProjectFile project = rigProject();
    const QString path = scratch("old.tqr");
    ASSERT_TRUE(project.save(path));
    // Takes the circle elements out of a freshly saved file, for all its videos, to get the older
    // form.
    writeFile(path, withoutElements(withoutElements(withoutElements(readFile(path), "CircleX"), "CircleY"), "CircleR"));
    ProjectFile old;
    ASSERT_TRUE(old.load(path));
    ASSERT_EQ(old.videos.size(), 3u);
    EXPECT_EQ(old.videos[1].circleR, 0);
    // The crop is still read correctly: 90 + 1720.
    EXPECT_EQ(old.videos[1].cropRight, 1810);

    ProjectFile empty;
    // One video is needed even here, since a file without any is refused.
    empty.videos = {video("/a.mp4", 0, 0, 0, 10, 10, 0, 0, 0, 0, 0, 0)};
    ASSERT_TRUE(empty.save(path));
    const std::string text = readFile(path);
    // Empty lists are still written, as empty elements.
    EXPECT_NE(text.find("<Contours />"), std::string::npos) << text;
    EXPECT_NE(text.find("<ControlPoints />"), std::string::npos) << text;
    ProjectFile loaded;
    EXPECT_TRUE(loaded.load(path));
    EXPECT_TRUE(loaded.controlPoints.empty());
}

// Each case damages the text of a good file in one way and expects the load to fail.
TEST(ProjectFile, IncompleteOrBrokenFilesDoNotLoad)
{
    const QString good = scratch("good.tqr");
    ASSERT_TRUE(rigProject().save(good));
    const std::string text = readFile(good);
    // The number case has a letter O in place of the zero. Of the range cases, 2147483648 is one
    // past the largest 32-bit value; the wide crop has valid edges but a width of 4294967295, and
    // the high one a height of 2147483649. The negative cases put an edge one pixel before its
    // opposite: 99 - 100 and 19 - 20 both give -1.
    struct Case
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"no VIDEO", withoutElements(text, "VIDEO")},
        {"a CP without SysUser", withoutElements(text, "SysUser", true)},
        {"GlobalInfo without ShearY", withoutElements(text, "ShearY")},
        {"no GlobalInfo", withoutElements(text, "GlobalInfo")},
        {"a crop that is not a number", replaced(text, "<CROPTOP>20</CROPTOP>", "<CROPTOP>2O</CROPTOP>")},
        // Crops must fit the parameter file's 32-bit fields (and their differences 64-bit arithmetic).
        {"a crop right of the 32-bit range", replaced(text, "<CROPRIGHT>1800</CROPRIGHT>", "<CROPRIGHT>9223372036854775807</CROPRIGHT>")},
        {"a crop left of the 32-bit range", replaced(text, "<CROPLEFT>100</CROPLEFT>", "<CROPLEFT>-9223372036854775808</CROPLEFT>")},
        {"a bottom just past the 32-bit range", replaced(text, "<CROPBOTTOM>1060</CROPBOTTOM>", "<CROPBOTTOM>2147483648</CROPBOTTOM>")},
        {"a top just past the 32-bit range", replaced(text, "<CROPTOP>20</CROPTOP>", "<CROPTOP>-2147483649</CROPTOP>")},
        // Edges that fit, but a width or height that does not, or that is negative.
        {"a width past the 32-bit range",
         replaced(replaced(text, "<CROPLEFT>100</CROPLEFT>", "<CROPLEFT>-2147483648</CROPLEFT>"),
                  "<CROPRIGHT>1800</CROPRIGHT>", "<CROPRIGHT>2147483647</CROPRIGHT>")},
        {"a height past the 32-bit range",
         replaced(replaced(text, "<CROPTOP>20</CROPTOP>", "<CROPTOP>-2</CROPTOP>"), "<CROPBOTTOM>1060</CROPBOTTOM>",
                  "<CROPBOTTOM>2147483647</CROPBOTTOM>")},
        {"a negative width", replaced(text, "<CROPRIGHT>1800</CROPRIGHT>", "<CROPRIGHT>99</CROPRIGHT>")},
        {"a negative height", replaced(text, "<CROPBOTTOM>1060</CROPBOTTOM>", "<CROPBOTTOM>19</CROPBOTTOM>")},
        {"an empty path", replaced(text, "<VIDEONAME>/rig/cam0.mp4</VIDEONAME>", "<VIDEONAME></VIDEONAME>")},
        {"malformed XML", text.substr(0, text.size() / 2)},
        {"no Root", replaced(replaced(text, "<Root>", "<Project>"), "</Root>", "</Project>")},
    };
    for (const Case& c : cases)
    {
        // Fails if an edit found nothing to change; otherwise the good file would be tested under
        // the name of a broken one.
        ASSERT_NE(c.text, text) << c.name;
        const QString path = scratch("broken.tqr");
        writeFile(path, c.text);
        // A new project for each case, so that nothing from an earlier load carries over.
        ProjectFile project;
        EXPECT_FALSE(project.load(path)) << c.name;
    }
    ProjectFile project;
    EXPECT_FALSE(project.load(scratch("missing.tqr")));
    // A failed load of a missing file leaves the project without videos.
    EXPECT_TRUE(project.videos.empty());
    EXPECT_FALSE(rigProject().save(scratch("missing folder/rig.tqr")));
}
