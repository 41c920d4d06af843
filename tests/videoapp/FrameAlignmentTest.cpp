/*
 * Drives the alignment dialog with simulated clicks and arrow keys, then checks which video is
 * picked and which frame it shows. The suite setup makes the clips and the camera file once; each
 * test opens its own task on them and calls fill(), which must come before masks, indexes or items
 * are used. Tests look up a pixel by its coverage, click there and read the outcome from the
 * items, the scene and the moveFrame signals. The last test needs no fixture: it renders the
 * outlines off screen and checks their colours.
 */
#include "GuiApplication.h"
#include "ImageHelpers.h"
#include "PanoramaPreviewTask.h"
#include "PreviewFixture.h"
#include "VideoSyncMaualSetDlg.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>

extern "C" {
#include <libavutil/log.h>
}

namespace
{

const std::string TestDir = SPH_TEST_TMP "/alignment";
const long long int FramePeriod = 40000;  // microseconds at 25 fps

// The editor filled as the main window fills it: every video's next frame reprojected, cut to its
// coverage and outlined.
class FrameAlignment : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // gtest runs this before it constructs the first fixture object, and a Qt widget cannot be
        // constructed without an application.
        guiApplication();  // before the fixture's dialog
        av_log_set_level(AV_LOG_QUIET);
        std::filesystem::create_directories(TestDir);
        std::string error;
        videos = previewfixture::rigVideos(&error);
        for (const std::string& path : videos)
            ASSERT_FALSE(path.empty()) << error;
        ASSERT_TRUE(savePhotoParams(paramFile(), previewfixture::rectilinearRig(4, 320, 240)));
    }

    static std::string paramFile() { return TestDir + "/param.xml"; }

    void SetUp() override
    {
        ASSERT_TRUE(task.init(videos, paramFile(), 1024, 512));
    }

    // Fills the dialog's scene from the frames the task reads next.
    void fill()
    {
        std::vector<cv::Mat> images;
        // indexes receives the number of the frame read for each video; the expected timestamps
        // are worked out from it.
        ASSERT_TRUE(task.readNextAndReprojectForAll(images, indexes));
        ASSERT_TRUE(task.getMasks(masks));
        MyScene& scene = dialog.scene();
        for (int i = 0; i < static_cast<int>(images.size()); ++i)
        {
            auto* item = new MyItem;
            item->number = i;
            item->task = &task;
            item->picture = coveragePicture(images[i], masks[i]);
            ASSERT_FALSE(item->picture.isNull());
            QVector<QPolygon> outline;
            // A video whose mask yields no outline gets no entry here, but its item is still added
            // below.
            if (imagehelpers::maskToContours(masks[i], outline))
                scene.contour.contours[i] = outline;
            scene.addItem(item);
            items.push_back(item);
        }
        // The contour item spans the same rectangle as the pictures, so scene coordinates double
        // as panorama pixels; click() relies on this.
        scene.contour.setRect(0, 0, items[0]->picture.width(), items[0]->picture.height());
        dialog.show();
    }

    // A panorama pixel that the given videos cover and the others do not.
    cv::Point coveredOnlyBy(std::vector<int> videosThere) const
    {
        // Tries every fourth pixel each way and returns the first whose coverage matches exactly:
        // for {0, 1}, masks 0 and 1 must be non-zero there and masks 2 and 3 zero. An empty list
        // asks for a pixel outside all masks. A result of (-1, -1) means there is none.
        for (int y = 0; y < masks[0].rows; y += 4)
            for (int x = 0; x < masks[0].cols; x += 4)
            {
                bool match = true;
                for (int i = 0; i < static_cast<int>(masks.size()) && match; ++i)
                {
                    const bool wanted =
                        std::find(videosThere.begin(), videosThere.end(), i) != videosThere.end();
                    match = (masks[i].at<uchar>(y, x) != 0) == wanted;
                }
                if (match)
                    return {x, y};
            }
        return {-1, -1};
    }

    void click(cv::Point scenePoint)
    {
        // Mouse events of a graphics view go to its viewport, while key() addresses the view
        // itself. The added 0.5 aims at the middle of the pixel, so that rounding to view
        // coordinates is less likely to land on a neighbour.
        QGraphicsView& view = dialog.view();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier,
                          view.mapFromScene(QPointF(scenePoint.x + 0.5, scenePoint.y + 0.5)));
    }

    void key(Qt::Key k) { QTest::keyClick(&dialog.view(), k); }

    static std::vector<std::string> videos;
    // Declared before the dialog and so destroyed after it, because the items keep a pointer to
    // this task.
    CPUPanoramaPreviewTask task;
    VideoSyncMaualSetDlg dialog;
    // Borrowed pointers: addItem() gives the items to the scene, which deletes them.
    std::vector<MyItem*> items;
    std::vector<int> indexes;
    std::vector<cv::Mat> masks;
};

std::vector<std::string> FrameAlignment::videos;

// Adds up the second argument of the recorded moveFrame signals and checks that the first names
// the expected video. Three steps right and one left give 1 + 1 + 1 - 1 = 2.
int sumOfSteps(const QSignalSpy& spy, int video)
{
    int sum = 0;
    for (const QList<QVariant>& step : spy)
    {
        EXPECT_EQ(step[0].toInt(), video);
        sum += step[1].toInt();
    }
    return sum;
}

} // namespace

TEST_F(FrameAlignment, ClickPicksOnlyTheTopmostCoveringVideo)
{
    fill();
    MyScene& scene = dialog.scene();

    // The rectilinear cameras leave the poles uncovered.
    const cv::Point nowhere = coveredOnlyBy({});
    ASSERT_GE(nowhere.x, 0);
    // 7 is none of the four videos, so any rewrite of the list by the click would show.
    scene.contour.shown = {7};
    click(nowhere);
    EXPECT_FALSE(scene.selected);
    EXPECT_EQ(scene.contour.shown, QVector<int>{7});
    for (const MyItem* item : items)
        EXPECT_FALSE(item->active);

    const cv::Point overlap = coveredOnlyBy({0, 1});
    ASSERT_GE(overlap.x, 0);
    // Among items of equal z the one added later lies on top. Raising video 0 makes the expected
    // pick differ from the order of insertion.
    items[0]->setZValue(0.5);
    click(overlap);
    EXPECT_TRUE(scene.selected);
    EXPECT_TRUE(items[0]->active);
    EXPECT_FALSE(items[1]->active);
    EXPECT_EQ(scene.contour.shown, QVector<int>{0});
    // The scene passes key presses to its focus item, so the picked video must hold the focus for
    // the arrow keys to reach it.
    EXPECT_EQ(scene.focusItem(), items[0]);

    // The next click anywhere releases the pick.
    click(nowhere);
    EXPECT_FALSE(scene.selected);
    EXPECT_FALSE(items[0]->active);
}

TEST_F(FrameAlignment, ArrowKeysStepThePickedVideoOnly)
{
    fill();
    QSignalSpy steps(items[2], &MyItem::moveFrame);
    QSignalSpy others(items[1], &MyItem::moveFrame);
    // QImage shares pixels only until one side changes, so this copy keeps the first frame for the
    // comparison below.
    const QImage before = items[2]->picture;

    key(Qt::Key_Right);  // nothing picked yet
    EXPECT_EQ(steps.count(), 0);

    const cv::Point onlyTwo = coveredOnlyBy({2});
    ASSERT_GE(onlyTwo.x, 0);
    click(onlyTwo);
    ASSERT_TRUE(items[2]->active);
    key(Qt::Key_Right);
    key(Qt::Key_Right);
    key(Qt::Key_Right);
    key(Qt::Key_Left);
    ASSERT_EQ(steps.count(), 4);
    EXPECT_EQ(sumOfSteps(steps, 2), 2);
    // Net two frames on from the one fill() read: starting at frame 0, that would be 2 × 40000 =
    // 80000 microseconds.
    EXPECT_EQ(items[2]->lastTimeStamp, (indexes[2] + 2) * FramePeriod);
    EXPECT_EQ(others.count(), 0);

    // The new frame keeps the video's coverage as alpha.
    ASSERT_EQ(items[2]->picture.size(), before.size());
    EXPECT_NE(items[2]->picture, before);
    EXPECT_EQ(qAlpha(items[2]->picture.pixel(onlyTwo.x, onlyTwo.y)), 255);
    const cv::Point nowhere = coveredOnlyBy({});
    EXPECT_EQ(qAlpha(items[2]->picture.pixel(nowhere.x, nowhere.y)), 0);
}

TEST_F(FrameAlignment, StepPastTheLastFrameEmitsNothing)
{
    // The seek has to precede fill(), which reads the next frame of each video and so shows frame
    // 36.
    ASSERT_TRUE(task.seek(std::vector<int>(4, 36)));
    fill();
    ASSERT_EQ(indexes[2], 36);
    QSignalSpy steps(items[2], &MyItem::moveFrame);
    click(coveredOnlyBy({2}));
    // Three presses more than there are frames left. The surplus ones must leave the last picture
    // and its time, 39 × 40000 = 1560000 microseconds, in place.
    for (int i = 0; i < 6; ++i)
        key(Qt::Key_Right);
    EXPECT_EQ(steps.count(), 3);  // frames 37, 38 and 39 of 40
    EXPECT_EQ(items[2]->lastTimeStamp, 39 * FramePeriod);
    EXPECT_FALSE(items[2]->picture.isNull());
}

TEST(ContourItemTest, ElevenOutlinesEndInDarkYellow)
{
    guiApplication();
    EXPECT_EQ(ContourItem::outlineColor(0), QColor(Qt::green));
    EXPECT_EQ(ContourItem::outlineColor(9), QColor(Qt::darkYellow));
    EXPECT_EQ(ContourItem::outlineColor(10), QColor(Qt::darkYellow));

    // Eleven videos under the mouse; only the eleventh has an outline, a horizontal line.
    MyScene scene;
    scene.contour.setRect(0, 0, 64, 32);
    for (int i = 0; i < 11; ++i)
        scene.contour.shown.append(i);
    QPolygon line;
    line << QPoint(4, 16) << QPoint(60, 16);
    scene.contour.contours[10] = QVector<QPolygon>{line};

    QImage hidden(64, 32, QImage::Format_ARGB32);
    hidden.fill(Qt::black);
    {
        QPainter painter(&hidden);
        // Source and target rectangles are equal, so one scene unit is one pixel and (32, 16) lies
        // in the middle of the line from (4, 16) to (60, 16).
        scene.render(&painter, QRectF(0, 0, 64, 32), QRectF(0, 0, 64, 32));
    }
    EXPECT_EQ(hidden.pixelColor(32, 16), QColor(Qt::black));  // neither hovered nor picked

    // Hovering alone is enough to show the outlines; nothing has been picked in this scene.
    scene.contour.hovered = true;
    QImage shown(64, 32, QImage::Format_ARGB32);
    shown.fill(Qt::black);
    {
        QPainter painter(&shown);
        scene.render(&painter, QRectF(0, 0, 64, 32), QRectF(0, 0, 64, 32));
    }
    EXPECT_EQ(shown.pixelColor(32, 16), QColor(Qt::darkYellow));
}
