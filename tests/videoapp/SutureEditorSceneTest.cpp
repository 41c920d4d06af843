// The seam mask editor over a preview task of the turning rig after one stitch, driven with the
// mouse through its view (offscreen).

#include "SutureEditorScene.h"

#include "GuiApplication.h"
#include "ImageHelpers.h"
#include "PanoramaPreviewTask.h"
#include "PreviewRigFixture.h"

#include <QGraphicsView>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

extern "C" {
#include <libavutil/log.h>
}

namespace
{

// An 8-bit one-channel image's pixels, copied.
cv::Mat pixelsOf(const QImage& image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    // The matrix header only borrows the pixels of the local grey image, so without the clone it
    // would point at freed memory on return. The row stride is passed because QImage pads rows to
    // a multiple of 4 bytes.
    return cv::Mat(grey.height(), grey.width(), CV_8UC1, const_cast<uchar*>(grey.constBits()),
                   static_cast<size_t>(grey.bytesPerLine()))
        .clone();
}

// The tests follow the scene through m_nStatus: 0 while choosing a video, 1 once one is selected,
// 2 while painting. The clips are made once for the suite; the task, the scene and the masks are
// new for each test, so painting in one test cannot reach the next.
class SutureEditor : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The fixture holds a scene with a view, and Qt needs its application object before a
        // widget is made. This static set-up runs before the first fixture is constructed.
        guiApplication();
        av_log_set_level(AV_LOG_QUIET);
        clips = previewrig::turningRigClips();
        ASSERT_TRUE(clips.error.empty()) << clips.error;
    }

    void SetUp() override
    {
        ASSERT_TRUE(task.init(clips.videos, clips.paramFile, 1024, 512));
        std::vector<cv::Mat> images;
        std::vector<int> indexes;
        cv::Mat panorama;
        ASSERT_TRUE(task.stitch(images, indexes, panorama));
        ASSERT_TRUE(task.getMasks(coverage));
        // The task has to be set before LoadImages: a scene without one loads no items.
        scene.m_task = &task;
        scene.view()->show();
        scene.LoadImages();
        items = scene.imageItems();
        ASSERT_EQ(items.size(), 4);
    }

    // Looks the item up by its video number, so the order of the list does not matter. The callers
    // use the result unchecked, which holds for videos 0 to 3 after SetUp.
    ImageItem* item(int number) const
    {
        for (ImageItem* i : items)
            if (i->m_nIndex == number)
                return i;
        return nullptr;
    }

    // The matrix takes the row first, hence y before x. There is no range check: callers keep x
    // below 1024 and y below 512.
    bool covers(int video, int x, int y) const { return coverage[video].at<uchar>(y, x) != 0; }

    QPoint viewPoint(const QPoint& scenePoint) const
    {
        // Half a pixel is added to aim at the pixel's centre: column 896 becomes 896.5. From the
        // pixel's corner, rounding to view coordinates could land on a neighbouring column or row.
        return scene.view()->mapFromScene(QPointF(scenePoint.x() + 0.5, scenePoint.y() + 0.5));
    }

    void click(const QPoint& scenePoint)
    {
        // A graphics view receives its mouse events through its viewport, so they are sent there
        // and not to the view itself.
        QTest::mouseClick(scene.view()->viewport(), Qt::LeftButton, Qt::NoModifier, viewPoint(scenePoint));
    }

    // A stroke with the left button held, in steps of 4 pixels.
    void stroke(const QPoint& from, const QPoint& to, QImage* beforeRelease = nullptr)
    {
        QWidget* viewport = scene.view()->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, viewPoint(from));
        // At least one step, which also keeps the division below from dividing by zero when both
        // points are the same. From column 760 to 776 the length is 16, giving 4 steps: 764, 768,
        // 772 and 776.
        const int steps = std::max(1, (to - from).manhattanLength() / 4);
        for (int k = 1; k <= steps; ++k)
        {
            const QPoint p = viewPoint(from + (to - from) * k / steps);
            // A move during a drag changes no button but has the left one held, so the event names
            // no button and lists the left one among those down.
            QMouseEvent move(QEvent::MouseMove, p, viewport->mapToGlobal(p), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(viewport, &move);
        }
        // Taken while the button is still down, as a deep copy, so a test can tell what the moves
        // painted from what the release does.
        if (beforeRelease)
            *beforeRelease = item(1)->m_blendMask.copy();
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, viewPoint(to));
    }

    static inline previewrig::Clips clips;
    CPUPanoramaPreviewTask task;
    // Declared after the task, so it is destroyed first and its m_task pointer does not outlive
    // the task.
    SutureEditorScene scene;
    QList<ImageItem*> items;
    std::vector<cv::Mat> coverage;
};

// The middle row of the 512-row panorama.
const int Equator = 256;

} // namespace

TEST_F(SutureEditor, ClickOnAnOverlapSelectsNothingAndAClickOnOneVideoSelectsIt)
{
    QSignalSpy status(&scene, &SutureEditorScene::SwitchEditStatus);
    // Camera 1 looks at column 768, camera 2 at column 0/1024; they overlap around column 896.
    ASSERT_TRUE(covers(1, 896, Equator) && covers(2, 896, Equator));
    // Video 3 is not under the click, so finding it still listed afterwards shows that an
    // ambiguous click leaves the outline alone.
    scene.m_outline->m_shown = {3};
    click(QPoint(896, Equator));
    EXPECT_EQ(scene.m_nStatus, 0);
    EXPECT_EQ(status.count(), 0);
    EXPECT_EQ(scene.m_hits.size(), 2);
    EXPECT_TRUE(item(1)->m_bSelected);
    EXPECT_TRUE(item(2)->m_bSelected);
    EXPECT_EQ(scene.m_outline->m_shown, QVector<int>{3});

    ASSERT_TRUE(covers(1, 768, Equator) && !covers(2, 768, Equator) && !covers(0, 768, Equator));
    click(QPoint(768, Equator));
    EXPECT_EQ(scene.m_nStatus, 1);
    ASSERT_EQ(status.count(), 1);
    EXPECT_EQ(status[0][0].toInt(), 1);
    EXPECT_EQ(scene.m_outline->m_shown, QVector<int>{1});
    EXPECT_TRUE(item(1)->m_bSelected);
    EXPECT_FALSE(item(2)->m_bSelected);
    EXPECT_FALSE(item(1)->m_workingMask.isNull());
    EXPECT_TRUE(item(2)->m_workingMask.isNull());
    // The selected video at full strength where it is blended, dimmed elsewhere in its coverage;
    // the others dimmed more; nothing outside a coverage.
    const cv::Mat blend1 = pixelsOf(item(1)->m_blendMask);
    ASSERT_EQ(blend1.at<uchar>(Equator, 768), 255);
    ASSERT_TRUE(covers(1, 950, Equator) && blend1.at<uchar>(Equator, 950) == 0);
    EXPECT_EQ(qAlpha(item(1)->m_display.pixel(768, Equator)), 255);
    // Column 950 is in camera 1's coverage but has blend 0, so the selected video drops from 255
    // to about 72 there, while video 2, not selected, gets about 32. At column 768 video 2 has no
    // coverage and stays fully transparent.
    EXPECT_NEAR(qAlpha(item(1)->m_display.pixel(950, Equator)), 72, 1);
    EXPECT_NEAR(qAlpha(item(2)->m_display.pixel(950, Equator)), 32, 1);
    EXPECT_EQ(qAlpha(item(2)->m_display.pixel(768, Equator)), 0);

    // The next click anywhere goes back to choosing.
    click(QPoint(100, Equator));
    EXPECT_EQ(scene.m_nStatus, 0);
    EXPECT_TRUE(item(1)->m_workingMask.isNull());
}

TEST_F(SutureEditor, StrokePaintsInsideTheCoverageAndTheNeighbourGivesThePixelsUp)
{
    click(QPoint(768, Equator));
    ASSERT_EQ(scene.m_nStatus, 1);
    scene.SwitchEditStatusSlot(true);  // the erase button
    ASSERT_EQ(scene.m_nStatus, 2);
    ASSERT_FALSE(scene.view()->viewport()->cursor().pixmap().isNull());

    const cv::Mat before1 = pixelsOf(item(1)->m_blendMask);
    const cv::Mat before2 = pixelsOf(item(2)->m_blendMask);
    // From camera 1's own part across the overlap to where only camera 2 reaches.
    int end = 800;
    // Stops at the first column right of 800 that camera 1 does not cover. The bound is tested
    // first, so the lookup stays inside the row.
    while (end < 1023 && covers(1, end, Equator))
        ++end;
    // Keeps the stroke's end, 16 columns further on, inside the 1024 columns.
    ASSERT_LT(end, 1000);
    ASSERT_TRUE(covers(2, end + 16, Equator));
    QSignalSpy modified(&scene, &SutureEditorScene::Modified);
    QImage painted;
    stroke(QPoint(800, Equator), QPoint(end + 16, Equator), &painted);

    const cv::Mat after1 = pixelsOf(item(1)->m_blendMask);
    const cv::Mat after2 = pixelsOf(item(2)->m_blendMask);
    // Counts only pixels that became fully white through the stroke; those already at 255 are left
    // out.
    const cv::Mat newWhite = (after1 == 255) & (before1 != 255);
    const int paintedCount = cv::countNonZero(newWhite);
    RecordProperty("newly_white_pixels", paintedCount);
    // 960 pixels, a band 24 rows high and 40 columns long.
    EXPECT_GT(paintedCount, 24 * 40);
    // Only inside the coverage.
    EXPECT_EQ(cv::countNonZero(newWhite & (coverage[1] == 0)), 0);
    EXPECT_EQ(cv::countNonZero(after1 & (coverage[1] == 0)), 0);
    // A 24-pixel brush: the painted band is 24 rows high in the overlap.
    const int column = (end + 896) / 2;
    const int bandHeight = cv::countNonZero(newWhite.col(column));
    RecordProperty("stroke_height_px", bandHeight);
    EXPECT_GE(bandHeight, 23);
    EXPECT_LE(bandHeight, 25);

    // The neighbour loses exactly the first video's white pixels; the first keeps its own mask.
    cv::Mat expected2 = before2.clone();
    // Built from the first video's finished mask: only its 255 pixels take anything from the
    // neighbour, and every other pixel of video 2 must be as before.
    expected2.setTo(0, after1 == 255);
    EXPECT_EQ(cv::countNonZero(after2 != expected2), 0);
    // Guards the comparison above, which would also pass if video 2 had had nothing to lose.
    EXPECT_GT(cv::countNonZero(before2 != after2), 0);
    // The first video's mask is already complete before the release.
    EXPECT_EQ(cv::countNonZero(pixelsOf(painted) != after1), 0);
    // One report for the whole stroke, not one for each move.
    EXPECT_EQ(modified.count(), 1);

    // Apply ends the erasing and keeps the painting; loading again shows the task's masks.
    scene.ApplyChangeSlot();
    EXPECT_EQ(scene.m_nStatus, 1);
    EXPECT_EQ(cv::countNonZero(pixelsOf(item(1)->m_blendMask) != after1), 0);
    scene.LoadImages();
    EXPECT_EQ(scene.m_nStatus, 0);
    // Loading may replace the items, so the list is fetched again before it is used.
    items = scene.imageItems();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(cv::countNonZero(pixelsOf(item(1)->m_blendMask) != before1), 0);
    EXPECT_EQ(cv::countNonZero(pixelsOf(item(2)->m_blendMask) != before2), 0);
}

TEST_F(SutureEditor, AClickOrAStrokeThatPaintsNothingNewChangesNoMaskAndReportsNothing)
{
    click(QPoint(768, Equator));
    ASSERT_EQ(scene.m_nStatus, 1);
    scene.SwitchEditStatusSlot(true);
    ASSERT_EQ(scene.m_nStatus, 2);
    std::vector<cv::Mat> before;
    for (int i = 0; i < 4; ++i)
        before.push_back(pixelsOf(item(i)->m_blendMask));
    // Around column 768 the mask is camera 1's already, wider than the 24-pixel brush.
    ASSERT_EQ(cv::countNonZero(before[1](cv::Rect(740, Equator - 16, 56, 32)) != 255), 0);

    QSignalSpy modified(&scene, &SutureEditorScene::Modified);
    click(QPoint(768, Equator));
    stroke(QPoint(760, Equator), QPoint(776, Equator));
    EXPECT_EQ(modified.count(), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(cv::countNonZero(pixelsOf(item(i)->m_blendMask) != before[size_t(i)]), 0) << "video " << i;

    // A stroke into the overlap paints pixels of another video: that one is reported.
    int end = 800;
    while (end < 1023 && covers(1, end, Equator))
        ++end;
    // Ends 4 columns short of camera 1's edge, so the brush centre stays within its coverage.
    stroke(QPoint(800, Equator), QPoint(end - 4, Equator));
    EXPECT_EQ(modified.count(), 1);
    EXPECT_GT(cv::countNonZero(pixelsOf(item(1)->m_blendMask) != before[1]), 0);
}

TEST_F(SutureEditor, ClearAllMasksEmptiesTheTasksCustomMasks)
{
    // Two videos with different frame ranges, so clearing just one video or one range would be
    // noticed. A single signal is still expected for both.
    ASSERT_TRUE(task.setCustomMaskForOne(1, 0, 20, coverage[1]));
    ASSERT_TRUE(task.setCustomMaskForOne(3, 5, 8, coverage[3]));
    QSignalSpy cleared(&scene, &SutureEditorScene::ClearMask);
    scene.ClearAllMasks();
    EXPECT_EQ(cleared.count(), 1);
    for (int video = 0; video < 4; ++video)
    {
        std::vector<int> begins, ends;
        std::vector<cv::Mat> masks;
        ASSERT_TRUE(task.getAllCustomMasksForOne(video, begins, ends, masks));
        EXPECT_TRUE(masks.empty()) << video;
    }

    // Without a task nothing is erased and nothing is said.
    SutureEditorScene alone;
    QSignalSpy silent(&alone, &SutureEditorScene::ClearMask);
    alone.ClearAllMasks();
    alone.LoadImages();
    EXPECT_EQ(silent.count(), 0);
    EXPECT_TRUE(alone.imageItems().isEmpty());
}

TEST_F(SutureEditor, TimelineSlotsRecordPositionAndTheMaskTrackOnly)
{
    scene.SeekTimeSlot(42);
    EXPECT_EQ(scene.m_position, 42);
    // Track 0 must leave the mask range at its initial zeros. Track 1 is recorded multiplied by
    // 1000, so 3 to 9 becomes 3000 to 9000.
    scene.TimeRangeChangedSlot(0, 3, 9);
    EXPECT_EQ(scene.m_maskBegin, 0);
    EXPECT_EQ(scene.m_maskEnd, 0);
    scene.TimeRangeChangedSlot(1, 3, 9);
    EXPECT_EQ(scene.m_maskBegin, 3000);
    EXPECT_EQ(scene.m_maskEnd, 9000);
}

TEST_F(SutureEditor, OutlineItemDrawsTheVideosUnderTheMouseOnlyWhileChoosing)
{
    SutureItem& outline = *scene.m_outline;
    QPolygon line;
    line << QPoint(10, 20) << QPoint(200, 20);
    // A contour under a number outside the rig's videos 0 to 3, so it cannot be mistaken for one
    // of theirs. The line runs along row 20 from column 10 to 200, and the lambda samples it at
    // column 100.
    outline.m_contours[7] = QVector<QPolygon>{line};
    outline.m_shown = {7};
    const auto drawn = [&outline]() {
        QImage image(1024, 512, QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        outline.paint(&painter, nullptr, nullptr);
        painter.end();
        return image.pixelColor(100, 20);
    };
    EXPECT_EQ(drawn(), QColor(Qt::black));  // not hovered
    outline.m_bHovered = true;
    EXPECT_EQ(drawn(), QColor(Qt::green));
    scene.SwitchEditStatusSlot(false);  // one video selected: editing
    EXPECT_TRUE(outline.m_bEditing);
    EXPECT_EQ(outline.zValue(), 0);
    // The item is still hovered and contour 7 was set to show, so black here means that editing
    // suppresses the drawing.
    EXPECT_EQ(drawn(), QColor(Qt::black));
    scene.LoadImages();
    EXPECT_FALSE(outline.m_bEditing);
    // While choosing, the outline lies above the images, whose z values are 0 or 1; while editing
    // it drops to 0.
    EXPECT_EQ(outline.zValue(), 100);
}

TEST_F(SutureEditor, HoverBringsTheVideosUnderTheMouseForwardWhileChoosing)
{
    QWidget* viewport = scene.view()->viewport();
    // A move with no button held, which is what tells hovering from a stroke.
    const auto hover = [&](int x, int y) {
        const QPoint p = viewPoint(QPoint(x, y));
        QMouseEvent move(QEvent::MouseMove, p, viewport->mapToGlobal(p), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
    };
    hover(896, Equator);
    // Column 896 is in the overlap of cameras 1 and 2, so both are listed and both rise to z 1
    // while the other two stay at 0.
    EXPECT_EQ(scene.m_outline->m_shown, (QVector<int>{1, 2}));
    for (int video = 0; video < 4; ++video)
        EXPECT_EQ(item(video)->zValue(), (video == 1 || video == 2) ? 1 : 0) << video;

    // Once a video is selected, hovering changes nothing.
    click(QPoint(768, Equator));
    ASSERT_EQ(scene.m_nStatus, 1);
    hover(512, Equator);
    EXPECT_TRUE(scene.m_outline->m_shown == QVector<int>{1});
    EXPECT_EQ(item(0)->zValue(), 0);
}
