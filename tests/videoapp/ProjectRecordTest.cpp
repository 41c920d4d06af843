// The project record both saves write: every video's own crop, circle and orientation, the
// records of param.xml or the window's, and the parameter files listed for the manager.

#include "AppPaths.h"
#include "PanoramaPreviewTask.h"
#include "PhotoParamFile.h"
#include "ProjectRecord.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>

namespace
{

// Gives each camera its own crop, circle and orientation, so that a value stored under the wrong
// video fails a comparison. Camera index 2, for example, gets cropX 20, cropWidth 1002, circleR
// 444, yaw 240 and pitch -5.
std::vector<PhotoParam> threeCameras()
{
    std::vector<PhotoParam> records(3);
    for (int i = 0; i < 3; ++i)
    {
        PhotoParam& p = records[size_t(i)];
        p.imageType = 3;
        p.cropMode = 1;
        p.cropX = 10 * i;
        p.cropY = 5 + i;
        p.cropWidth = 1000 + i;
        p.cropHeight = 900 - i;
        p.circleX = 500 + i;
        p.circleY = 450 - i;
        p.circleR = 440 + 2 * i;
        p.hfov = 190 + i; // only the first camera's lens is shared
        p.vfov = 185;
        p.alpha = 0.01;
        p.yaw = 120.0 * i;
        p.pitch = -2.5 * i;
        p.roll = 0.25 * i;
    }
    return records;
}

} // namespace

TEST(ProjectRecord, EachVideoKeepsItsOwnCropCircleAndOrientation)
{
    testenv::testEnvironment();
    const QStringList videos = {"/rig/a.mp4", "/rig/b.mp4", "/rig/c.mp4"};
    const std::vector<PhotoParam> records = threeCameras();
    // The first point keeps its defaults; the second carries a distinct x1, so the check after
    // loading also shows that the order of the points is kept.
    CPointVector points(2);
    points[1].secondImage = 1;
    points[1].x1 = 12.5;
    // No image or mask is ever given to this task, so the record must come out without contours.
    CPUPanoramaPreviewTask uninitialised;
    const ProjectFile project = makeProjectRecord(2, videos, {0, 12, -3}, records, points, &uninitialised);
    EXPECT_TRUE(project.contours.empty());

    // The checks below read a second object loaded from disk, so they cover both the building of
    // the record and its way through save and load.
    const QString path = QDir::tempPath() + "/record.tqr";
    ASSERT_TRUE(project.save(path));
    ProjectFile loaded;
    ASSERT_TRUE(loaded.load(path));
    EXPECT_EQ(loaded.globalInfo.state, 2);
    EXPECT_EQ(loaded.globalInfo.searchTime, 30);
    EXPECT_EQ(loaded.globalInfo.imageType, 3);
    EXPECT_EQ(loaded.globalInfo.cropMode, 1);
    // The records hold 190, 191 and 192 here, so 190 can only be the first camera's.
    EXPECT_DOUBLE_EQ(loaded.globalInfo.hfov, 190);
    ASSERT_EQ(loaded.videos.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        const ProjectVideo& v = loaded.videos[size_t(i)];
        const PhotoParam& p = records[size_t(i)];
        EXPECT_EQ(v.path, videos[i]);
        // The outer parentheses keep the commas of the braced list from splitting the macro's
        // arguments. The -3 checks that a negative offset survives the file.
        EXPECT_EQ(v.syncFrame, (std::vector<qint64>{0, 12, -3}[size_t(i)]));
        EXPECT_EQ(v.cropLeft, p.cropX);
        // The record holds an origin and a size, the project holds edges: index 2 gives right 20 +
        // 1002 = 1022 and bottom 7 + 898 = 905.
        EXPECT_EQ(v.cropRight, p.cropX + p.cropWidth);
        EXPECT_EQ(v.cropTop, p.cropY);
        EXPECT_EQ(v.cropBottom, p.cropY + p.cropHeight);
        EXPECT_EQ(v.circleX, p.circleX);
        EXPECT_EQ(v.circleY, p.circleY);
        EXPECT_EQ(v.circleR, p.circleR);
        EXPECT_DOUBLE_EQ(v.yaw, p.yaw);
        EXPECT_DOUBLE_EQ(v.pitch, p.pitch);
        EXPECT_DOUBLE_EQ(v.roll, p.roll);
    }
    ASSERT_EQ(loaded.controlPoints.size(), 2u);
    EXPECT_DOUBLE_EQ(loaded.controlPoints[1].x1, 12.5);

    // Fewer records than videos: the missing ones are zero, nothing is read past the end.
    const ProjectFile short_ = makeProjectRecord(0, videos, {}, {records[0]}, {}, nullptr);
    ASSERT_EQ(short_.videos.size(), 3u);
    EXPECT_EQ(short_.videos[2].cropRight, 0);
    // The offsets were passed as an empty list, so a missing offset reads as zero too.
    EXPECT_EQ(short_.videos[2].syncFrame, 0);
    // Without records there is no first camera to take the shared values from, and imageType stays
    // 0.
    EXPECT_EQ(makeProjectRecord(0, {}, {}, {}, {}, nullptr).globalInfo.imageType, 0);
}

TEST(ProjectRecord, ExportTakesTheWindowsRecordsWhenTheFileHoldsFewer)
{
    testenv::testEnvironment();
    const std::vector<PhotoParam> window = threeCameras();
    const std::string one = (QDir::tempPath() + "/one.xml").toStdString();
    // The file's only record is the window's third, with cropX 20 against 0 for the window's
    // first, so cropX tells which source was used.
    ASSERT_TRUE(savePhotoParams(one, {window[2]}));
    EXPECT_EQ(exportRecords(one, window, 3).size(), 3u);
    EXPECT_EQ(exportRecords(one, window, 3)[0].cropX, window[0].cropX);
    EXPECT_EQ(exportRecords(one, window, 1)[0].cropX, window[2].cropX); // enough in the file
    // A file that cannot be read counts as one with too few records: the window's three are taken.
    EXPECT_EQ(exportRecords("/missing/param.xml", window, 3).size(), 3u);
}

TEST(ProjectRecord, ParameterFilesArePlainFilesOfTheFolder)
{
    testenv::testEnvironment();
    const QString folder = sphaerionFolder() + "syncparameter";
    // Has to run before mkpath below creates the folder.
    EXPECT_TRUE(syncParameterFiles().isEmpty()); // no folder yet
    // The subfolder must not appear in the list, which is compared whole.
    QDir().mkpath(folder + "/inner");
    testenv::writeFile((folder + "/b.xml").toStdString(), "b");
    // Written after b.xml yet expected first: the list is ordered by name, not by creation.
    testenv::writeFile((folder + "/a.xml").toStdString(), "a");
    EXPECT_EQ(syncParameterFiles(), (QStringList{folder + "/a.xml", folder + "/b.xml"}));
}
