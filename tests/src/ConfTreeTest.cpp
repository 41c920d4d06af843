/*
 * Checks how settings travel between memory and an XML file, first for the whole tree and then for
 * the publishing element alone. Reading a missing file writes the defaults; later changes stay in
 * memory until the tree is destroyed, which is when the file is rewritten. The tests therefore put
 * trees in inner scopes and look at the file after the scope ends. Damaged input makes read()
 * return false but costs only the values that failed. The publishing tests need no file: they
 * write into a TinyXML element, alter one child and read it back.
 */
#include "ConfTree.h"

#include "PublishConf.h"
#include "TestEnvironment.h"

#include <tinyxml.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <string>

using namespace lumivaste;

namespace
{

// The file a first start writes, with "@DOCS@" for the Documents folder.
const char* const goldenText = R"(<Root>
    <SavePanoConf>
        <PanoFn>@DOCS@/output/pano.jpg</PanoFn>
        <Type>0</Type>
        <SaveWidth>4000</SaveWidth>
        <SaveHeight>2000</SaveHeight>
        <ImgExt>0</ImgExt>
        <Bit>8</Bit>
        <JPGCompression>90</JPGCompression>
    </SavePanoConf>
    <OpenConf>
        <ImgsDir>@DOCS@/samples</ImgsDir>
        <PanosDir>@DOCS@/output</PanosDir>
        <LastOpenFilterIndex>0</LastOpenFilterIndex>
        <ImgsFilterIndex>0</ImgsFilterIndex>
        <PanosFilterIndex>0</PanosFilterIndex>
    </OpenConf>
    <PublishConf>
        <PublishFlash>1</PublishFlash>
        <PublishHtml5>1</PublishHtml5>
        <PublishQTVR>0</PublishQTVR>
        <SoundFn></SoundFn>
        <Sound2Flash>0</Sound2Flash>
        <Sound2Html5>0</Sound2Html5>
        <Pan>-180.000000,0.000000,180.000000</Pan>
        <Tilt>-90.000000,0.000000,90.000000</Tilt>
        <Fov>10.000000,70.000000,100.000000</Fov>
        <ViewPortSize>640,480</ViewPortSize>
        <PublishName>Pano</PublishName>
        <PublishDir>@DOCS@/output/</PublishDir>
        <PanoFileName>@DOCS@/output/tyx_tmp_pano.jpg</PanoFileName>
        <PanoType>1</PanoType>
    </PublishConf>
</Root>
)";

std::string documents()
{
    return testenv::testEnvironment().documents;
}

// Each search resumes where the last replacement began, so the Documents path itself must not
// contain "@DOCS@", or the loop would never end. The 6 is the length of that marker.
std::string golden()
{
    std::string text = goldenText;
    for (size_t at = text.find("@DOCS@"); at != std::string::npos; at = text.find("@DOCS@", at))
        text.replace(at, 6, documents());
    return text;
}

// Replaces the first occurrence only. A text that is not found is reported as a failure, since the
// case would otherwise run on undamaged input. EXPECT is used because ASSERT cannot return from a
// function with a result.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

class ConfTreeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Every test begins with an empty Documents folder, so no configuration file or subfolder
        // survives from an earlier test.
        QDir(QString::fromStdString(documents())).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(documents())));
        file = QString::fromStdString(documents()) + "/LumivasteConfig.xml";
    }

    std::string fileText() const { return testenv::readFile(file.toStdString()); }

    QString file;
};

// Paths depend on the Documents folder, so they are compared with those of a newly built tree that
// has read nothing. The numbers are fixed and are written out.
void expectDefaults(const ConfTree& tree)
{
    const ConfTree fresh;
    EXPECT_EQ(tree.savePanoConf.PanoFn, fresh.savePanoConf.PanoFn);
    EXPECT_EQ(tree.savePanoConf.SaveWidth, 4000);
    EXPECT_EQ(tree.savePanoConf.JPGCompression, 90);
    EXPECT_EQ(tree.openConf.ImgsDir, fresh.openConf.ImgsDir);
    EXPECT_EQ(tree.openConf.PanosDir, fresh.openConf.PanosDir);
    EXPECT_EQ(tree.publishConf.PublishDir, fresh.publishConf.PublishDir);
    EXPECT_EQ(tree.publishConf.FovInit, 70);
}

TEST_F(ConfTreeTest, FirstStartWritesTheDefaultsAndReadsThemBackUnchanged)
{
    {
        ConfTree tree;
        // Building the tree is enough to create both folders; nothing has been read yet.
        EXPECT_TRUE(QFileInfo(QString::fromStdString(documents()) + "/samples").isDir());
        EXPECT_TRUE(QFileInfo(QString::fromStdString(documents()) + "/output").isDir());
        // The file does not exist here, and that counts as success: read() writes the defaults and
        // reports no problem.
        EXPECT_TRUE(tree.read(file)) << tree.readProblems.join("; ").toStdString();
        EXPECT_EQ(fileText(), golden());
        expectDefaults(tree);
        // The format lists live in memory only.
        EXPECT_EQ(tree.openConf.openFormats.size(), 5);
        EXPECT_TRUE(tree.openConf.openFilter.endsWith("Camera Raw(*.NEF;*.CRW;*.CR2;*.dng)|*.NEF;*.CRW;*.CR2;*.dng"));
        EXPECT_TRUE(tree.openConf.saveFilter.endsWith("All Image Format|*.jpeg;*.jpg;*.png;*.tiff;*.tif;*.bmp"));
        EXPECT_EQ(fileText().find("Targa"), std::string::npos);
    }
    // The tree has been destroyed by now, and writing unchanged settings again gives the same text
    // to the byte.
    EXPECT_EQ(fileText(), golden());

    // A chosen folder reaches the file only when the tree goes.
    {
        ConfTree tree;
        ASSERT_TRUE(tree.read(file));
        tree.openConf.ImgsDir = "/photos/trip";
        tree.savePanoConf.SaveWidth = 8000;
        EXPECT_EQ(fileText(), golden());
    }
    // Built only after the scope above has closed, because the changed folder and width are not in
    // the file before that.
    ConfTree again;
    ASSERT_TRUE(again.read(file));
    EXPECT_EQ(again.openConf.ImgsDir, "/photos/trip");
    EXPECT_EQ(again.savePanoConf.SaveWidth, 8000);
}

TEST_F(ConfTreeTest, DamagedFilesKeepTheDefaultsForWhatFailedAndAreRewritten)
{
    const std::string full = golden();
    struct Case
    {
        const char* name;
        std::string text;
        int expectedType;  // SavePanoConf/Type after reading
        int expectedWidth; // SavePanoConf/SaveWidth after reading
    };
    // Tags are renamed in pairs to keep the XML well formed, so that case tests a missing element
    // and not a syntax error. In "not a number", Type is set to 1 to show that a good value beside
    // a bad one is kept: the result is Type 1 with the default width 4000.
    const Case cases[] = {
        {"truncated", full.substr(0, full.size() / 2), 0, 4000},
        {"without OpenConf", replaced(replaced(full, "<OpenConf>", "<Other>"), "</OpenConf>", "</Other>"), 0, 4000},
        {"not a number", replaced(replaced(full, "<Type>0</Type>", "<Type>1</Type>"), "<SaveWidth>4000<",
                                  "<SaveWidth>wide<"), 1, 4000},
        {"a flag that is no flag", replaced(full, "<PublishFlash>1<", "<PublishFlash>yes<"), 0, 4000},
        {"empty", "", 0, 4000},
        {"no Root", "<Top/>", 0, 4000},
        {"nested too deep", [] {
             // Builds 3000 opening tags with no closing ones. TinyXML parses children recursively,
             // so depth has to be refused before it uses up the stack.
             std::string text;
             for (int i = 0; i < 3000; ++i)
                 text += "<a>";
             return text;
         }(), 0, 4000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testenv::writeFile(file.toStdString(), c.text);
        {
            ConfTree tree;
            EXPECT_FALSE(tree.read(file));
            EXPECT_FALSE(tree.readProblems.isEmpty());
            EXPECT_EQ(tree.savePanoConf.Type, c.expectedType);
            EXPECT_EQ(tree.savePanoConf.SaveWidth, c.expectedWidth);
            EXPECT_EQ(tree.openConf.ImgsDir, ConfTree().openConf.ImgsDir);
            EXPECT_TRUE(tree.publishConf.PublishFlash);
        }
        // Rewritten whole at exit: it reads cleanly again.
        ConfTree after;
        EXPECT_TRUE(after.read(file)) << after.readProblems.join("; ").toStdString();
        // The value 1 of the "not a number" case survives, so the rewrite stores what was read and
        // does not reset the file to defaults.
        EXPECT_EQ(after.savePanoConf.Type, c.expectedType);
    }
}

// The publishing element alone, under a root of its own.
struct PublishCase
{
    const char* element;
    const char* text;
    bool complete; // what read() says
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*check)(const PublishConf&);
};

// A stored element with one child's text replaced: a value that is missing or not a number keeps
// the field's value and makes read() false; the other fields are read all the same.
TEST(PublishConfTest, ReadingTheStoredElement)
{
    const PublishCase cases[] = {
        {"Pan", "5", false, [](const PublishConf& c) {
             // The single number goes to the first field. The two missing ones keep their
             // defaults, and read() returns false.
             EXPECT_EQ(c.PanMin, 5);
             EXPECT_EQ(c.PanInit, 0);
             EXPECT_EQ(c.PanMax, 180);
         }},
        {"Pan", "1,2,3,4", true, [](const PublishConf& c) {
             // A fourth number is ignored and does not count as an error.
             EXPECT_EQ(c.PanMin, 1);
             EXPECT_EQ(c.PanInit, 2);
             EXPECT_EQ(c.PanMax, 3);
         }},
        {"Tilt", "x,,30", false, [](const PublishConf& c) {
             // Empty parts keep their place: 30 is still the third value and becomes the maximum.
             // If the gap were skipped, it would land in TiltInit.
             EXPECT_EQ(c.TiltMin, -90);
             EXPECT_EQ(c.TiltInit, 0);
             EXPECT_EQ(c.TiltMax, 30);
         }},
        {"Tilt", "-45,5,", false, [](const PublishConf& c) {
             EXPECT_EQ(c.TiltMin, -45);
             EXPECT_EQ(c.TiltInit, 5);
             EXPECT_EQ(c.TiltMax, 90);
         }},
        {"Fov", "20,nan,1e999", false, [](const PublishConf& c) {
             // Neither "nan" nor 1e999, which is too large for a double, is accepted as a number.
             EXPECT_EQ(c.FovMin, 20);
             EXPECT_EQ(c.FovInit, 70);
             EXPECT_EQ(c.FovMax, 100);
         }},
        {"ViewPortSize", "800.9,-600.7", true, [](const PublishConf& c) {
             // Fractions are cut towards zero, so -600.7 becomes -600 and not -601. Negative sizes
             // are taken as they are.
             EXPECT_EQ(c.ViewPortWidth, 800);
             EXPECT_EQ(c.ViewPortHeight, -600);
         }},
        {"ViewPortSize", "1e12,5", true, [](const PublishConf& c) { EXPECT_EQ(c.ViewPortWidth, INT32_MAX); }},
        {"ViewPortSize", "1024", false, [](const PublishConf& c) {
             EXPECT_EQ(c.ViewPortWidth, 1024);
             EXPECT_EQ(c.ViewPortHeight, 480);
         }},
        {"ViewPortSize", "wide,high", false, [](const PublishConf& c) {
             EXPECT_EQ(c.ViewPortWidth, 640);
             EXPECT_EQ(c.ViewPortHeight, 480);
         }},
        {"PanoType", "0", true, [](const PublishConf& c) { EXPECT_EQ(c.PanoType, 1); }},
        {"PanoType", "3", true, [](const PublishConf& c) { EXPECT_EQ(c.PanoType, 1); }},
        {"PanoType", "-1", true, [](const PublishConf& c) { EXPECT_EQ(c.PanoType, 1); }},
        {"PanoType", "2", true, [](const PublishConf& c) { EXPECT_EQ(c.PanoType, 2); }},
        {"PublishFlash", "0", true, [](const PublishConf& c) { EXPECT_FALSE(c.PublishFlash); }},
        {"PublishName", "Tour \xc3\xa9t\xc3\xa9", true, [](const PublishConf& c) {
             EXPECT_EQ(c.PublishName, QString::fromUtf8("Tour \xc3\xa9t\xc3\xa9"));
         }},
        {"Sound2Flash", "0", true, [](const PublishConf& c) { EXPECT_FALSE(c.Sound2Flash); }},
    };
    for (const PublishCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.element) + " = " + c.text);
        // These values differ from what a new PublishConf holds, so finding them after the read
        // proves that they came from the element.
        PublishConf stored;
        stored.PanoType = 2;
        stored.SoundFn = "sound.mp3";
        stored.Sound2Flash = true;
        stored.Sound2Html5 = true;
        stored.PublishQTVR = true;
        TiXmlElement root("Root");
        stored.write(&root);
        TiXmlElement* element = root.FirstChildElement("PublishConf")->FirstChildElement(c.element);
        ASSERT_NE(element, nullptr);
        // The old text has to go first, or the new text would be a second child behind it.
        // InsertEndChild stores a copy, so the temporary text node may end with the statement.
        element->Clear();
        element->InsertEndChild(TiXmlText(c.text));

        PublishConf read;
        EXPECT_EQ(read.read(&root), c.complete);
        c.check(read);
        // The sound settings come back, so that sound is copied into the next tour too; the QTVR
        // field is never read back.
        EXPECT_EQ(read.SoundFn, "sound.mp3");
        EXPECT_TRUE(read.Sound2Html5);
        EXPECT_FALSE(read.PublishQTVR);
        // True was stored, so only the case that replaces this very element with 0 reads false.
        EXPECT_EQ(read.Sound2Flash, std::string(c.element) != "Sound2Flash");
    }
}

TEST(PublishConfTest, AnEmptyPanoramaNameIsStoredAsPano)
{
    PublishConf conf;
    conf.PanoFileName.clear();
    TiXmlElement root("Root");
    ASSERT_TRUE(conf.write(&root));
    // write() fills in the name in the object as well as in the element.
    EXPECT_EQ(conf.PanoFileName, "pano");
    EXPECT_STREQ(root.FirstChildElement("PublishConf")->FirstChildElement("PanoFileName")->GetText(), "pano");

    // Without the element nothing changes.
    TiXmlElement empty("Root");
    PublishConf untouched;
    untouched.PanMin = 7;
    // A missing element gives false and leaves the earlier 7 in place; only setDefaults() brings
    // back -180.
    EXPECT_FALSE(untouched.read(&empty));
    EXPECT_EQ(untouched.PanMin, 7);
    untouched.setDefaults();
    EXPECT_EQ(untouched.PanMin, -180);
}

} // namespace
