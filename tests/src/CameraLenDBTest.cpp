/*
 * Looks up camera crop factors in XML lens lists that the tests write to a temporary folder, then
 * checks which of two list files the program picks. The first two tests follow the order
 * createDocument, load, findCropFactor, while the last loads without createDocument. A lookup
 * answers through its bool result and touches the output number only on a match. The path test
 * works on the Documents folder, so it removes the user's list before and after it runs.
 */
#include "CameraLenDB.h"

#include "Resources.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

using lumivaste::CameraLenDB;

namespace
{

class CameraLenDBTest : public ::testing::Test
{
protected:
    // Members are initialised in declaration order, so the test environment is set up before the
    // temporary folder is made.
    const testenv::TestEnvironment& environment = testenv::testEnvironment();
    QTemporaryDir dir;

    // A second call with the same name overwrites the first file, so tests that need several lists
    // at once pass different names. The files go with `dir` at the end of the test.
    QString writeList(const std::string& text, const char* name = "lens.xml")
    {
        const QString path = dir.filePath(name);
        testenv::writeFile(path.toStdString(), text);
        return path;
    }
};

const char* const kList = R"(<?xml version="1.0"?>
<lensdatabase version="1">
  <cameras>
    <camera cropfactor="1.0"><exif make=" Canon " model="Canon EOS 5D "/></camera>
    <camera cropfactor="1.6"><exif make="Canon" model="Canon EOS 5D"/></camera>
    <camera><exif make="NoCrop" model="Camera"/></camera>
    <camera cropfactor="wide"><exif make="Text" model="Camera"/></camera>
    <camera cropfactor="1.5"><other make="NoExif" model="Camera"/></camera>
    <camera cropfactor="2.0"><exif make="&#9;Tab" model="Camera"/></camera>
    <camera cropfactor="1.3"><exif make="NIKON CORPORATION" model="NIKON D3"/><exif make="Second" model="Exif"/></camera>
  </cameras>
  <cameras>
    <camera cropfactor="9"><exif make="Later" model="List"/></camera>
  </cameras>
</lensdatabase>
)";

} // namespace

TEST_F(CameraLenDBTest, LooksCamerasUpByExactMakeAndModel)
{
    CameraLenDB db;
    db.createDocument();
    ASSERT_TRUE(db.load(writeList(kList)));
    struct Case
    {
        const char* make;
        const char* model;
        bool found;
        double crop;
    };
    const Case cases[] = {
        {"Canon", "Canon EOS 5D", true, 1.0}, // blanks of the file stripped; the first wins
        {"canon", "Canon EOS 5D", false, 0},  // letter case counts
        {" Canon", "Canon EOS 5D", false, 0}, // the EXIF text is compared as it comes
        {"Canon", "Canon EOS 5D ", false, 0},
        {"NoCrop", "Camera", false, 0}, // no cropfactor
        {"Text", "Camera", false, 0},   // cropfactor not a number
        {"NoExif", "Camera", false, 0},
        {"Tab", "Camera", false, 0}, // only blanks are stripped
        {"NIKON CORPORATION", "NIKON D3", true, 1.3},
        {"Second", "Exif", false, 0}, // only the first exif child counts
        {"Later", "List", false, 0},  // only the first cameras element counts
        {"", "Camera", false, 0},
        {"Canon", "", false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.make) + " / " + c.model);
        // No row expects -7, so a lookup that fails but still writes its result shows up.
        double crop = -7;
        EXPECT_EQ(db.findCropFactor(c.make, c.model, &crop), c.found);
        EXPECT_EQ(crop, c.found ? c.crop : -7); // untouched when not found
    }
    // With the document gone, even the pair that was found above must no longer match.
    db.destroyDocument();
    double crop = 0;
    EXPECT_FALSE(db.findCropFactor("Canon", "Canon EOS 5D", &crop));
}

TEST_F(CameraLenDBTest, UnusableFilesFindNothing)
{
    struct Case
    {
        const char* name;
        QString path;
    };
    // The "cut short" text ends inside the first camera's model value, at `model="Ca`, so neither
    // that attribute nor any element around it is closed.
    const Case cases[] = {
        {"missing file", dir.filePath("absent.xml")},
        {"folder", dir.path()},
        {"not XML", writeList("cropfactor 1.0 Canon", "text.xml")},
        {"cut short", writeList(std::string(kList).substr(0, 120), "cut.xml")},
        {"other root", writeList("<cameras><camera cropfactor=\"1\"><exif make=\"Canon\" model=\"Canon EOS 5D\"/>"
                                 "</camera></cameras>",
                                 "root.xml")},
        {"no cameras", writeList("<lensdatabase version=\"1\"/>", "empty.xml")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CameraLenDB db;
        db.createDocument();
        const bool loaded = db.load(c.path);
        // A list without cameras is well formed and has the right root, so it loads. The lookup
        // below still has to fail for it.
        EXPECT_EQ(loaded, std::string(c.name) == "no cameras");
        double crop = 0;
        EXPECT_FALSE(db.findCropFactor("Canon", "Canon EOS 5D", &crop));
    }
}

TEST_F(CameraLenDBTest, UserListReplacesTheStarterList)
{
    registerResources();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString userList = QDir(documents).filePath("lens.xml");
    // A list left in Documents would win over the built-in one and break the next check.
    QFile::remove(userList);

    EXPECT_EQ(lumivaste::cameraListPath(), ":/Resources/lens.xml");
    CameraLenDB starter;
    ASSERT_TRUE(starter.load(lumivaste::cameraListPath()));
    double crop = 0;
    EXPECT_TRUE(starter.findCropFactor("Canon", "Canon EOS 5D", &crop));
    EXPECT_EQ(crop, 1.0);

    ASSERT_TRUE(QDir().mkpath(documents));
    testenv::writeFile(userList.toStdString(), "<lensdatabase><cameras/></lensdatabase>");
    // The path is worked out anew on each call, so the file just written is seen at once.
    EXPECT_EQ(lumivaste::cameraListPath(), userList);
    CameraLenDB user;
    ASSERT_TRUE(user.load(lumivaste::cameraListPath()));
    // The user's list has no cameras, and there is no falling back to the starter list that knew
    // this camera.
    EXPECT_FALSE(user.findCropFactor("Canon", "Canon EOS 5D", &crop));
    QFile::remove(userList);
}
