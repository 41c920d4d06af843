/*
 * Checks how the viewer fits a picture, draws the lens circle over it and turns mouse drags back
 * into picture coordinates. FittedViewer shows a frame at a quarter of its size, so screen
 * distances times 4 give picture distances. Drags are sent as press, move and release, and the
 * outcome is read from the circle's centre, its radius and the CircleChanged signal. Each test
 * calls inputviews::application() first, because widgets and pixmaps need a running application
 * object.
 */
#include "ImageViewer.h"
#include "InputViewsSupport.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>

namespace
{

// A 1920 × 1080 frame in a 480 × 300 viewer: scale 0.25, shown 480 × 270 at oy 15.
struct FittedViewer
{
    FittedViewer()
    {
        // The width decides the scale: 480 / 1920 = 0.25 is smaller than 300 / 1080, about 0.28.
        // Of the 300 rows, 270 are used and the other 30 are split above and below.
        viewer.resize(480, 300);
        viewer.show();
        viewer.setPixmap(QPixmap::fromImage(inputviews::discFrame(1920, 1080, {960, 540}, 500)));
        viewer.setCircle(true, true, QPointF(960, 540), 540);
    }

    // A point of the label at (dx, dy) from the drawn circle centre.
    QPoint fromCentre(int dx, int dy) const
    {
        // The circle centre (960, 540) times 0.25 is (240, 135) from the picture's corner.
        const QPoint o = viewer.pictureOffset();
        return QPoint(o.x() + 240 + dx, o.y() + 135 + dy);
    }

    ImageViewer viewer;
};

} // namespace

TEST(ImageViewer, FitsThePictureAndCentresIt)
{
    inputviews::application();
    FittedViewer fitted;
    ImageViewer& viewer = fitted.viewer;
    EXPECT_FLOAT_EQ(viewer.scale(), 0.25f);
    ASSERT_FALSE(viewer.pictureLabel()->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(viewer.pictureLabel()->pixmap(Qt::ReturnByValue).size(), QSize(480, 270));
    EXPECT_EQ(viewer.pictureOffset(), QPoint(0, 15));
    // The dashed circle is drawn over the picture: its rim crosses the centre row 135 px right.
    const QImage shown = viewer.pictureLabel()->pixmap(Qt::ReturnByValue).toImage();
    // The disc of radius 500 ends 125 px from the centre, so the frame is black at 135 px and the
    // white there can only be the circle's line.
    EXPECT_EQ(QColor(shown.pixel(240 + 135, 135)), QColor(Qt::white));

    // The resize alone must refit the picture: 960 / 1920 = 0.5.
    viewer.resize(960, 600);
    EXPECT_FLOAT_EQ(viewer.scale(), 0.5f);
    viewer.setPixmap(QPixmap());
    EXPECT_FLOAT_EQ(viewer.scale(), 1.0f);
}

TEST(ImageViewer, PressesGrabTheCentreOrTheRimOnly)
{
    inputviews::application();
    struct Case
    {
        const char* name;
        QPoint press;    // from the drawn centre
        QPoint moveTo;   // from the picture's top-left corner
        QPointF centre;  // after the release
        int radius;
        int emitted;
    };
    // The grab distance is not carried along. Released at (100, 50), the centre becomes (400, 200)
    // although the press was 4 px beside it. A rim released at (340, 135) is 100 px from the drawn
    // centre, which gives radius 400, not the 412 that keeping the 3 px would give.
    const Case cases[] = {
        {"4 px from the centre moves it", {4, 0}, {100, 50}, {400, 200}, 540, 1},
        {"3 px from the rim resizes", {132, 0}, {340, 135}, {960, 540}, 400, 1},
        {"10 px inside the rim does nothing", {125, 0}, {100, 50}, {960, 540}, 540, 0},
    };
    for (const Case& c : cases)
    {
        FittedViewer fitted;
        ImageViewer& viewer = fitted.viewer;
        QSignalSpy changed(&viewer, &ImageViewer::CircleChanged);
        QLabel* label = viewer.pictureLabel();
        const QPoint o = viewer.pictureOffset();
        inputviews::drag(label, fitted.fromCentre(c.press.x(), c.press.y()), o + c.moveTo);
        EXPECT_EQ(viewer.circleCentre(), c.centre) << c.name;
        EXPECT_EQ(viewer.circleRadius(), c.radius) << c.name;
        // Stops here on a wrong count, since changed[0] is read next. A whole drag counts as one
        // change.
        ASSERT_EQ(changed.count(), c.emitted) << c.name;
        if (c.emitted)
        {
            EXPECT_EQ(changed[0][0].toPointF(), c.centre) << c.name;
            EXPECT_EQ(changed[0][1].toInt(), c.radius) << c.name;
        }
    }
}

TEST(ImageViewer, ACircleThatIsNotEditableOrAViewerOfScaleZeroIgnoresDrags)
{
    inputviews::application();
    FittedViewer fitted;
    fitted.viewer.setCircle(true, false, QPointF(960, 540), 540);
    QSignalSpy changed(&fitted.viewer, &ImageViewer::CircleChanged);
    inputviews::drag(fitted.viewer.pictureLabel(), fitted.fromCentre(0, 0), fitted.fromCentre(50, 50));
    EXPECT_EQ(fitted.viewer.circleCentre(), QPointF(960, 540));
    EXPECT_EQ(changed.count(), 0);

    // Squeezed to nothing inside its window: the scale is 0.
    QWidget window;
    window.resize(200, 200);
    ImageViewer squeezed(&window);
    window.show();
    squeezed.setGeometry(0, 0, 0, 0);
    squeezed.setPixmap(QPixmap::fromImage(inputviews::discFrame(640, 480, {320, 240}, 200)));
    squeezed.setCircle(true, true, QPointF(320, 240), 200);
    // At scale 0 a screen position has no matching picture position, so the drag must leave the
    // circle as it was.
    ASSERT_EQ(squeezed.scale(), 0.0f);
    QSignalSpy squeezedChanged(&squeezed, &ImageViewer::CircleChanged);
    inputviews::drag(squeezed.viewport(), QPoint(0, 0), QPoint(3, 3));
    EXPECT_EQ(squeezed.circleCentre(), QPointF(320, 240));
    EXPECT_EQ(squeezed.circleRadius(), 200);
    EXPECT_EQ(squeezedChanged.count(), 0);
}

TEST(ImageViewer, TurningThePictureMovesTheCircleCentre)
{
    inputviews::application();
    ImageViewer viewer;
    viewer.setPixmap(QPixmap::fromImage(inputviews::discFrame(400, 300, {100, 50}, 20)));
    viewer.setCircle(true, false, QPointF(100, 50), 20);
    // A quarter turn clockwise takes (x, y) to (height - y, x): (100, 50) in 400 × 300 becomes
    // (300 - 50, 100) = (250, 100). Passing true turns back.
    viewer.RotateImage(false);
    EXPECT_EQ(viewer.picture().size(), QSize(300, 400));
    EXPECT_EQ(viewer.circleCentre(), QPointF(250, 100));
    viewer.RotateImage(true);
    EXPECT_EQ(viewer.picture().size(), QSize(400, 300));
    EXPECT_EQ(viewer.circleCentre(), QPointF(100, 50));
    EXPECT_EQ(viewer.circleRadius(), 20);
}
