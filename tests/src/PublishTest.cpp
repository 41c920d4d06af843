/*
 * Checks how a panorama is published as a Flash tour, an HTML5 tour or both, down to file contents
 * and progress values. Page templates, viewer configuration and scene scrambling are tested alone
 * first; whole runs then use a fixture with stub resources, an empty output folder and a settings
 * record. CPubTour writes into a folder named after the tour and returns the names of the tours
 * that failed, while CPubHtml5 writes one tour and returns 0 or -2. Scrambled scene files are read
 * back through an inverse written here.
 */
#include "GuiApplication.h"
#include "PubHtml5.h"
#include "PubTour.h"
#include "TestEnvironment.h"
#include "TourTemplates.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPoint>
#include <QProgressBar>
#include <QProgressDialog>

#include <json/json.h>

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

using namespace lumivaste;

namespace
{

void application()
{
    // The test environment comes first: its private folders must be in place before Qt picks a
    // temporary folder, and the helpers below delete and recreate folders there.
    testenv::testEnvironment();
    guiApplication();
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // Moves on by one character, not by the length of the match, so overlapping matches count:
    // "%%" is found twice in "%%%".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string readAll(const QString& path)
{
    return testenv::readFile(QFile::encodeName(path).toStdString());
}

// A fresh folder under the private temporary folder.
QString freshFolder(const QString& name)
{
    const QString path = QDir::tempPath() + "/" + name;
    // Emptied first, so that files of an earlier test cannot satisfy a check for existence.
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

QString writePanorama(const QString& path, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    // The masks keep the channels within 0 to 255 by wrapping: x = 40 gives 280 & 255 = 24.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7) & 255, (y * 5) & 255, ((x + y) * 3) & 255));
    EXPECT_TRUE(image.save(path));
    return path;
}

// Stub viewer files, as the resources folder beside the program would hold them.
QString stubResources()
{
    const QString dir = freshFolder("resources");
    // A stub contains its own name, so a file copied under the wrong name shows in its content.
    for (const char* name : {"swfObject.js", "PanoViewer.swf", "VTload.js", "iphone.css", "ipad.css", "loading.gif"})
        testenv::writeFile((dir + "/" + name).toStdString(), std::string("stub ") + name);
    return dir;
}

// Distinct progress values in the order the dialog showed them.
struct ProgressLog
{
    std::vector<int> values;
    void attach(QProgressDialog& dialog)
    {
        // QProgressDialog has no signal for its value, so the bar inside it is watched. The
        // connection ends with the dialog but holds a plain pointer to this log, which must stay
        // alive as long as progress is reported.
        QObject::connect(dialog.findChild<QProgressBar*>(), &QProgressBar::valueChanged, &dialog, [this](int v) {
            // Negative values and direct repeats are skipped: 10, 10, 15 is logged as 10, 15.
            if (v >= 0 && (values.empty() || values.back() != v))
                values.push_back(v);
        });
    }
};

// Inverse of CPubTour::scrambleBytes(). The key byte depends on a byte's place in the scrambled
// data, so the XOR has to be undone before the bytes are moved back.
std::vector<unsigned char> unscramble(const std::string& scrambled)
{
    const size_t n = scrambled.size();
    std::vector<unsigned char> xored(n), text(n);
    for (size_t j = 0; j < n; ++j)
        xored[j] = static_cast<unsigned char>(scrambled[j]) ^ SceneKey[j % 20];
    size_t i = 0;
    // A block of 20 is moved only if at least one byte follows it, hence < and not <=. With 40
    // bytes only the first block was permuted, with 20 bytes none.
    for (; i + 20 < n; i += 20)
        for (size_t k = 0; k < 20; ++k)
            text[i + k] = xored[i + size_t(ScenePermutation[k])];
    for (; i < n; ++i)
        text[i] = xored[i];
    return text;
}

TEST(TourTemplatesTest, MarkersAndEndings)
{
    EXPECT_EQ(count(FlashPageTemplate, FlashViewWidthMarker), 1u);
    EXPECT_EQ(count(FlashPageTemplate, FlashViewHeightMarker), 1u);
    EXPECT_EQ(count(FlashPageTemplate, FlashConfigXmlMarker), 1u);
    // The HTML5 page has no markers because it is written out as it stands; the Flash page has
    // three to fill in.
    EXPECT_EQ(count(Html5PageTemplate, "%%"), 0u);
    for (const std::string* page : {&FlashPageTemplate, &Html5PageTemplate})
        EXPECT_EQ(page->substr(page->size() - 8), "</html>\n");
    EXPECT_EQ(count(FlashPageTemplate, "</script></body>\n"), 1u);
    EXPECT_EQ(count(Html5PageTemplate, "UsrBsrIni();\n"), 1u);
}

TEST(VTConfigTest, FacePathsLimitsAndLayout)
{
    PubHtml5Param param;
    param.name = "pano";
    param.panoFile = "/some/where/pano.jpg";
    // Angles are cut towards zero when written: 12.9 becomes "12" and -0.5 becomes "0". Index 1
    // holds the starting angle.
    param.pan[1] = 12.9;
    param.tilt[1] = -0.5;
    const std::string script = writeVTConfig(param);
    ASSERT_EQ(script.rfind("var VTconfig={", 0), 0u);
    Json::Value root;
    Json::Reader reader;
    // Skips the 13 characters of "var VTconfig=", which leaves plain JSON from the opening brace
    // on.
    ASSERT_TRUE(reader.parse(script.substr(13), root));
    const Json::Value& pano = root["VT"]["PanoramaSet"]["Panorama"][0];
    const Json::Value& pc = pano["VTimages"]["VTpc"]["VTimage"];
    // The odd spelling of this key, and of others below, is part of the format and has to match
    // letter by letter.
    const Json::Value& mobile = pano["VTimages"]["VTmoblie"]["VTimage"];
    ASSERT_EQ(pc.size(), 6u);
    ASSERT_EQ(mobile.size(), 6u);
    EXPECT_EQ(pc[0]["attributes"]["VTpath"].asString(), "VTscene/pano/Ipad/pano_0.jpg");
    EXPECT_EQ(pc[0]["attributes"]["VTtype"].asString(), "right");
    EXPECT_EQ(mobile[5]["attributes"]["VTpath"].asString(), "VTscene/pano/Iphone/pano_5.jpg");
    EXPECT_EQ(mobile[3]["attributes"]["VTtype"].asString(), "backend");
    const Json::Value& property = pano["PanoPoperty"];
    EXPECT_EQ(property["VTinit"]["attributes"]["VTpan"].asString(), "12");
    EXPECT_EQ(property["VTinit"]["attributes"]["VTtilt"].asString(), "0");
    EXPECT_EQ(property["VTmin"]["attributes"]["VTpan"].asString(), "-180");
    EXPECT_EQ(property["VTmax"]["attributes"]["VTfov"].asString(), "140");
    EXPECT_EQ(pano["VTpreview"]["attributes"]["VTpath"].asString(), "VTscene/preview.jpg");
    EXPECT_EQ(root["VT"]["SystemInfo"]["attributes"]["VTisRejusted"].asString(), "true");
    EXPECT_EQ(root["VT"]["SystemInfo"]["ViewerPort"]["attributes"]["WinInfo"]["VTloadimg"].asString(),
              "VTimages/loading.gif");

    // A face's suffix starts at the first dot of the panorama's file name, so "x.final.jpg" gives
    // ".final.jpg". TIFF names turn into ".jpg" whether upper or lower case, and folders in the
    // tour name are dropped: "dir/sub/t" counts as "t".
    struct Suffix
    {
        const char *file, *name, *expected;
    } suffixes[] = {
        {"/a/x.final.jpg", "t", "VTscene/t/Ipad/t_0.final.jpg"},
        {"/a/x.TIF", "t", "VTscene/t/Ipad/t_0.jpg"},
        {"/a/x.tiff", "t", "VTscene/t/Ipad/t_0.jpg"},
        {"/a/x.png", "dir/sub/t", "VTscene/t/Ipad/t_0.png"},
    };
    for (const Suffix& s : suffixes)
    {
        param.panoFile = s.file;
        param.name = s.name;
        ASSERT_TRUE(reader.parse(writeVTConfig(param).substr(13), root));
        EXPECT_EQ(root["VT"]["PanoramaSet"]["Panorama"][0]["VTimages"]["VTpc"]["VTimage"][0]["attributes"]["VTpath"]
                      .asString(),
                  s.expected);
    }
}

TEST(SceneScrambleTest, BlocksPermutedOnlyWhenFollowedAndUndone)
{
    // A set drops repeats, so 20 entries mean that no place is used twice; a repeated place would
    // lose a byte of the block.
    std::set<int> positions(ScenePermutation.begin(), ScenePermutation.end());
    EXPECT_EQ(positions.size(), 20u);
    EXPECT_EQ(*positions.rbegin(), 19);

    const std::string text = "0123456789abcdefghijABCDEFGHIJKLMNOPQRST"; // 40 bytes
    std::vector<unsigned char> out(text.size());
    CPubTour::scrambleBytes(reinterpret_cast<const unsigned char*>(text.data()), out.data(), out.size());
    for (size_t j = 20; j < 40; ++j) // the last block stays in place
        EXPECT_EQ(out[j] ^ SceneKey[j % 20], static_cast<unsigned char>(text[j]));
    // Byte k lands at place ScenePermutation[k] and is XORed with the key byte of that new place,
    // not of the one it came from.
    for (size_t k = 0; k < 20; ++k)
        EXPECT_EQ(out[size_t(ScenePermutation[k])] ^ SceneKey[size_t(ScenePermutation[k])],
                  static_cast<unsigned char>(text[k]));
    EXPECT_EQ(unscramble(std::string(out.begin(), out.end())), std::vector<unsigned char>(text.begin(), text.end()));

    // The lengths sit around the block rule: nothing, a single byte, one block with nothing after
    // it (not moved), one block and a byte (moved), and 57, which is two moved blocks with 17
    // bytes left in place.
    for (size_t n : {0u, 1u, 20u, 21u, 57u})
    {
        const std::string part = (text + text).substr(0, n);
        std::vector<unsigned char> s(n);
        CPubTour::scrambleBytes(reinterpret_cast<const unsigned char*>(part.data()), s.data(), n);
        EXPECT_EQ(unscramble(std::string(s.begin(), s.end())), std::vector<unsigned char>(part.begin(), part.end()))
            << n;
    }
}

// The scene file before scrambling. TotalSize follows the record's FileSize of 1500000, in the
// form a C++ stream gives a floating-point number by default: six digits, with an exponent from a
// million on.
const char* const kGoldenScene = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
                                 "<Root>\n"
                                 "    <Scene>\n"
                                 "        <name>pano</name>\n"
                                 "        <PanoType>0</PanoType>\n"
                                 "        <pan>0</pan>\n"
                                 "        <tilt>0</tilt>\n"
                                 "        <fov>70</fov>\n"
                                 "        <maxPan>180</maxPan>\n"
                                 "        <minPan>-180</minPan>\n"
                                 "        <maxTilt>90</maxTilt>\n"
                                 "        <minTilt>-90</minTilt>\n"
                                 "        <maxFov>100</maxFov>\n"
                                 "        <minFov>10</minFov>\n"
                                 "        <speed>10</speed>\n"
                                 "        <path>scene/pano.jpg</path>\n"
                                 "        <TotalSize>1.5e+06</TotalSize>\n"
                                 "        <hfov>360</hfov>\n"
                                 "    </Scene>\n"
                                 "</Root>\n";

class PublicationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        application();
        resources = stubResources();
        out = freshFolder("out");
        conf.PublishName = "pano";
        conf.PublishDir = out;
        // Set by hand and not measured from the panorama, so the expected scene text does not
        // depend on how well the image compresses.
        conf.FileSize = 1500000;
    }

    QString resources, out;
    PublishConf conf;
};

TEST_F(PublicationTest, BothToursOfAPngPanorama)
{
    conf.PanoFileName = writePanorama(QDir::tempPath() + "/saved.png", 2048, 1024);
    QProgressDialog dialog;
    dialog.setRange(0, 100);
    ProgressLog log;
    // Attached before publish(), or the first steps would be missing from the log.
    log.attach(dialog);
    const QStringList failed = CPubTour(conf, &dialog, resources).publish();
    EXPECT_TRUE(failed.isEmpty()) << failed.join(",").toStdString();

    const QString flash = out + "/pano/Flash";
    const std::string page = readAll(flash + "/pano.html");
    EXPECT_EQ(count(page, "%%"), 0u);
    EXPECT_EQ(count(page, "so.addVariable(\"iniFile\", \"pano.xml\");"), 1u);
    EXPECT_EQ(count(page, "\"100%\", \"100%\""), 1u);
    const std::vector<unsigned char> scene = unscramble(readAll(flash + "/pano.xml"));
    EXPECT_EQ(std::string(scene.begin(), scene.end()), kGoldenScene);
    // The panorama is copied byte for byte and merely named ".jpg": the content is still PNG.
    EXPECT_EQ(readAll(flash + "/scene/pano.jpg"), readAll(conf.PanoFileName));
    EXPECT_EQ(readAll(flash + "/swfObject.js"), "stub swfObject.js");
    EXPECT_EQ(readAll(flash + "/PanoViewer.swf"), "stub PanoViewer.swf");

    const QString html5 = out + "/pano/Html5";
    // Unlike the Flash page, this one must equal its template exactly.
    EXPECT_EQ(readAll(html5 + "/pano.html"), Html5PageTemplate);
    EXPECT_EQ(readAll(html5 + "/js/VTConfig.js").rfind("var VTconfig={", 0), 0u);
    for (const char* copied : {"js/VTload.js", "css/iphone.css", "css/ipad.css", "VTimages/loading.gif"})
        EXPECT_TRUE(QFileInfo::exists(html5 + "/" + copied)) << copied;
    for (int i = 0; i < 6; ++i)
    {
        // The faces keep the panorama's suffix, here PNG. QImageReader takes the size from the
        // file's header, which spares decoding twelve pictures.
        EXPECT_EQ(QImageReader(html5 + QString("/VTscene/pano/Ipad/pano_%1.png").arg(i)).size(), QSize(1000, 1000));
        EXPECT_EQ(QImageReader(html5 + QString("/VTscene/pano/Iphone/pano_%1.png").arg(i)).size(), QSize(500, 500));
    }
    QImageReader preview(html5 + "/VTscene/preview.jpg");
    EXPECT_EQ(preview.format(), "jpeg");
    // 768 x 128 has room for six squares of 128 in a row. The preview is JPEG even though the
    // panorama is PNG.
    EXPECT_EQ(preview.size(), QSize(768, 128));

    // 10, 15, 50 (Flash), 50 to 60 (cube conversion), 62, 70 to 95 in fives, 99, 100.
    const std::vector<int>& v = log.values;
    // Three values at the start and nine at the end are fixed. With fewer than 12 in the log the
    // slices below would overlap or leave the vector, so the test stops here.
    ASSERT_GE(v.size(), 12u);
    EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + 3), (std::vector<int>{10, 15, 50}));
    const std::vector<int> tail(v.end() - 9, v.end());
    EXPECT_EQ(tail, (std::vector<int>{62, 70, 75, 80, 85, 90, 95, 99, 100}));
    // How many steps the cube conversion reports is left open; they only have to stay above 50,
    // not exceed 60, and end on 60.
    for (auto it = v.begin() + 3; it != v.end() - 9; ++it)
        EXPECT_TRUE(*it > 50 && *it <= 60) << *it;
    EXPECT_EQ(*(v.end() - 10), 60);
}

TEST_F(PublicationTest, SoundOnlyWithItsFlagAndAnExistingFile)
{
    conf.PanoFileName = writePanorama(QDir::tempPath() + "/small.jpg", 64, 32);
    conf.PublishHtml5 = false;
    const QString sound = QDir::tempPath() + "/theme.mp3";
    testenv::writeFile(sound.toStdString(), "sound");
    // Neither a file without the flag nor a flag without the file copies anything, and a missing
    // sound file is not reported as a failure.
    struct Case
    {
        QString file;
        bool flag, copied;
    } cases[] = {{sound, false, false}, {sound, true, true}, {QDir::tempPath() + "/absent.mp3", true, false}};
    for (const Case& c : cases)
    {
        // Starts without the previous case's tour, so that a file found afterwards was written by
        // this run.
        QDir(out + "/pano").removeRecursively();
        conf.SoundFn = c.file;
        conf.Sound2Flash = c.flag;
        // A null dialog is allowed; the tour is then written without progress.
        EXPECT_TRUE(CPubTour(conf, nullptr, resources).publish().isEmpty());
        EXPECT_EQ(QFileInfo::exists(out + "/pano/Flash/" + QFileInfo(c.file).fileName()), c.copied);
        EXPECT_FALSE(QFileInfo::exists(out + "/pano/Html5"));
    }
}

TEST_F(PublicationTest, NothingRequestedOrNowhereToWrite)
{
    conf.PanoFileName = writePanorama(QDir::tempPath() + "/small.jpg", 64, 32);
    conf.PublishFlash = conf.PublishHtml5 = false;
    QProgressDialog dialog;
    dialog.setRange(0, 100);
    ProgressLog log;
    log.attach(dialog);
    EXPECT_TRUE(CPubTour(conf, &dialog, resources).publish().isEmpty());
    // The tour's own folder is made even when neither format is requested, and it stays empty.
    EXPECT_EQ(QDir(out).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"pano"});
    EXPECT_TRUE(QDir(out + "/pano").isEmpty());
    // With no tour to write, the intermediate steps are left out and progress goes straight to
    // 100.
    EXPECT_EQ(log.values, std::vector<int>{100});

    conf.PublishFlash = conf.PublishHtml5 = true;
    // Only the tour's folder is made, not the one it should go into, so a missing publish folder
    // makes both tours fail.
    conf.PublishDir = out + "/missing";
    // A second log records this run alone. The first stays connected to the same dialog and goes
    // on collecting, so it has to remain in scope.
    ProgressLog second;
    second.attach(dialog);
    const QStringList failed = CPubTour(conf, &dialog, resources).publish();
    EXPECT_EQ(failed, (QStringList{"Flash", "HTML5"}));
    EXPECT_FALSE(QFileInfo::exists(out + "/missing"));
    // Progress ends at 100 even though both tours failed.
    EXPECT_EQ(second.values.back(), 100);

    // A file where the Flash tour's folder would go: that tour is reported, the other written.
    conf.PublishDir = out;
    QDir(out + "/pano").removeRecursively();
    ASSERT_TRUE(QDir().mkpath(out + "/pano"));
    testenv::writeFile((out + "/pano/Flash").toStdString(), "a file in the way");
    EXPECT_EQ(CPubTour(conf, nullptr, resources).publish(), (QStringList{"Flash"}));
    EXPECT_TRUE(QFileInfo::exists(out + "/pano/Html5/pano.html"));

    conf.PanoFileName = QDir::tempPath() + "/no-such-panorama.jpg";
    // The file in the way of the Flash folder is still there; what the missing panorama adds is
    // the HTML5 failure, for a tour that was written a moment ago.
    EXPECT_EQ(CPubTour(conf, nullptr, resources).publish(), (QStringList{"Flash", "HTML5"}));
}

TEST_F(PublicationTest, FlashPageKeepsAQuotedNameInItsString)
{
    conf.PanoFileName = writePanorama(QDir::tempPath() + "/small.jpg", 64, 32);
    conf.PublishHtml5 = false;
    // Inside the page's script string the quote is escaped with a backslash, while folder and file
    // names keep it bare. The test therefore needs a file system that allows quotes in names.
    conf.PublishName = "a\"b";
    EXPECT_TRUE(CPubTour(conf, nullptr, resources).publish().isEmpty());
    const std::string page = readAll(out + "/a\"b/Flash/a\"b.html");
    EXPECT_EQ(count(page, "so.addVariable(\"iniFile\", \"a\\\"b.xml\");"), 1u);
    EXPECT_TRUE(QFileInfo::exists(out + "/a\"b/Flash/a\"b.xml"));
    EXPECT_TRUE(QFileInfo::exists(out + "/a\"b/Flash/scene/a\"b.jpg"));
}

// The tour's cube faces, checked against the directions they show: the panorama's colour is the
// direction itself (red, green and blue grow with x, y and z; x towards longitude 0 on the
// horizon, z up), so every face pixel must hold the colour of its own direction, whatever the
// panorama's height. The faces: 0 to 3 around the horizon, 90 degrees apart, then up and down.
TEST_F(PublicationTest, OddAndEvenHeightsGiveFacesOfTheirDirections)
{
    // Only the direction counts, as the vector is brought to length 1 first. Channels stay between
    // 28 and 228, so nothing is clipped: (1, 0, 0) gives (228, 128, 128).
    const auto colourOf = [](double x, double y, double z) {
        const double n = std::sqrt(x * x + y * y + z * z);
        return cv::Vec3d(128 + 100 * x / n, 128 + 100 * y / n, 128 + 100 * z / n);
    };
    // With 1001 rows the horizon runs through the middle of row 500; with 1002 it falls between
    // two rows. A mistake of half a row would show in one of the two.
    for (const QSize size : {QSize(2002, 1001), QSize(2004, 1002)})
    {
        SCOPED_TRACE(size.height());
        QImage sphere(size, QImage::Format_RGB888);
        for (int row = 0; row < size.height(); ++row)
            for (int col = 0; col < size.width(); ++col)
            {
                // Angles are taken at pixel centres, hence the 0.5. Longitude starts at the left
                // edge and the polar angle at the top, where z is 1.
                const double lon = (col + 0.5) * 2 * CV_PI / size.width();
                const double polar = (row + 0.5) * CV_PI / size.height();
                const cv::Vec3d c = colourOf(std::sin(polar) * std::cos(lon), std::sin(polar) * std::sin(lon),
                                             std::cos(polar));
                sphere.setPixel(col, row, qRgb(int(c[0] + 0.5), int(c[1] + 0.5), int(c[2] + 0.5)));
            }
        // A PNG panorama gives PNG faces, so no JPEG loss enters the comparison.
        const QString panoFile = QDir::tempPath() + QString("/sphere%1.png").arg(size.height());
        ASSERT_TRUE(sphere.save(panoFile));
        PubHtml5Param param;
        param.panoFile = panoFile;
        param.name = "t";
        param.outDir = freshFolder(QString("html5_%1").arg(size.height()));
        ASSERT_EQ(CPubHtml5().publish(param, resources, nullptr), 0);

        for (int face = 0; face < 6; ++face)
        {
            const QImage written =
                QImage(param.outDir + QString("/VTscene/t/Ipad/t_%1.png").arg(face)).convertToFormat(QImage::Format_RGB888);
            ASSERT_EQ(written.size(), QSize(1000, 1000)) << "face " << face;
            double worst = 0;
            QPoint worstAt;
            for (int row = 0; row < 1000; ++row)
                for (int col = 0; col < 1000; ++col)
                {
                    // Right and down on the face, from its centre, in half edges.
                    const double right = (col + 0.5) / 500 - 1, down = (row + 0.5) / 500 - 1;
                    // Neighbouring faces must agree along their shared edge. The bottom edge of
                    // face 4, down = 1, gives (1, right, 1), the same directions as the top edge
                    // of face 0.
                    cv::Vec3d expected;
                    if (face < 4)
                    {
                        // The face's centre looks along (cos a, sin a, 0), and right moves towards
                        // growing longitude. Face 1 has a = 90 degrees, so its centre looks along
                        // y and is coloured (128, 228, 128).
                        const double a = face * CV_PI / 2;
                        expected = colourOf(std::cos(a) - right * std::sin(a), std::sin(a) + right * std::cos(a), -down);
                    }
                    else if (face == 4)
                        expected = colourOf(down, right, 1);
                    else
                        expected = colourOf(-down, right, -1);
                    const QRgb got = written.pixel(col, row);
                    // The largest difference among the three channels, so an error in one is not
                    // averaged away by the others.
                    const double off = cv::norm(cv::Vec3d(qRed(got), qGreen(got), qBlue(got)) - expected, cv::NORM_INF);
                    if (off > worst)
                        worst = off, worstAt = QPoint(col, row);
                }
            // The worst pixel is judged, not the mean: a wrong seam one pixel wide would vanish in
            // the mean of a million pixels. Three levels leave room for rounding and resampling.
            EXPECT_LE(worst, 3.0) << "face " << face << " at " << worstAt.x() << "," << worstAt.y();
        }
    }
}

TEST_F(PublicationTest, Html5FailuresEndWithMinusTwo)
{
    // Qt writes TIFF only with its TIFF image plugin installed; without it the save check in
    // writePanorama() fails.
    const QString panoFile = writePanorama(QDir::tempPath() + "/x.tif", 400, 200);
    PubHtml5Param param;
    param.panoFile = panoFile;
    param.name = "t";

    // A "VTscene" that cannot be made: nothing but the folders before it is written.
    param.outDir = freshFolder("blocked");
    testenv::writeFile((param.outDir + "/VTscene").toStdString(), "a file in the way");
    EXPECT_EQ(CPubHtml5().publish(param, resources, nullptr), -2);
    EXPECT_FALSE(QFileInfo::exists(param.outDir + "/js/VTConfig.js"));
    EXPECT_FALSE(QFileInfo::exists(param.outDir + "/t.html"));

    // A cancelled cube conversion leaves no faces and is reported.
    param.outDir = freshFolder("cancelled");
    QProgressDialog dialog;
    dialog.setRange(0, 100);
    // The cube conversion reports between 50 and 60, so cancelling from 52 on falls in the middle
    // of it.
    cancelWhen(dialog, [](int value) { return value >= 52; });
    EXPECT_EQ(CPubHtml5().publish(param, resources, &dialog), -2);
    EXPECT_FALSE(QFileInfo::exists(param.outDir + "/VTscene/t/Ipad/t_0.jpg"));
    EXPECT_FALSE(QFileInfo::exists(param.outDir + "/VTscene/preview.jpg"));

    // A tif panorama gives JPEG faces named ".jpg".
    param.outDir = freshFolder("tif");
    EXPECT_EQ(CPubHtml5().publish(param, resources, nullptr), 0);
    QImageReader face(param.outDir + "/VTscene/t/Iphone/t_5.jpg");
    // The name alone does not prove that the face was converted, so the format is read from the
    // file.
    EXPECT_EQ(face.format(), "jpeg");
    EXPECT_EQ(face.size(), QSize(500, 500));
}

} // namespace
