/*
 * Feeds the crop dialog synthetic disc frames and hand-built lens records, then compares the
 * record it gives back with its boxes and its viewer. Each test calls inputviews::application()
 * first, since Qt widgets need an application object, and loads frame and record through setData
 * before it touches a control. Edits enter through the lens type box, the spin boxes or mouse
 * events on the picture label, and photoParam() is read afterwards as the outcome.
 */
#include "CropDlg.h"
#include "ImageViewer.h"
#include "InputViewsSupport.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>

#include <cmath>

namespace
{

// Circle and fields of view default to 0, so a case that starts from lens(1) and ends with a
// circle or 180 degrees can only have got them from the dialog.
PhotoParam lens(int type, int x = 0, int y = 0, int r = 0, double hfov = 0, double vfov = 0)
{
    PhotoParam p;
    p.imageType = type;
    p.circleX = x;
    p.circleY = y;
    p.circleR = r;
    p.hfov = hfov;
    p.vfov = vfov;
    p.yaw = 12.5; // passes through
    return p;
}

} // namespace

TEST(CropDlg, ChoosingALensTypeSetsItsFieldsOfViewAndFindsTheCircle)
{
    inputviews::application();
    const QImage landscape = inputviews::discFrame(1920, 1080, {960, 540}, 500);
    const QImage portrait = inputviews::discFrame(1080, 1920, {540, 960}, 500);
    // 1001 × 3 bytes: RGB888 rows carry a padding byte.
    const QImage odd = inputviews::discFrame(1001, 1000, {500, 500}, 400);
    // The index is the lens type box's position, one less than the record's imageType: index 2
    // stands for lens(3).
    struct Case
    {
        const char* name;
        QImage frame;
        PhotoParam start;
        int index;
        double hfov, vfov;
        QPoint centre;
        int radius;
        bool boxesEnabled;
    };
    // The drum's 180 degrees follow the longer side of the frame: 1920 × 1080 gives 180 by 110,
    // 1080 × 1920 gives 110 by 180. Leaving full frame looks for the circle, going back to it
    // clears the circle to 0.
    const Case cases[] = {
        {"full frame to circular", landscape, lens(1, 0, 0, 0, 88, 135), 2, 180, 180, {960, 540}, 500, true},
        {"full frame to drum", landscape, lens(1), 1, 180, 110, {960, 540}, 500, true},
        {"full frame to drum, portrait", portrait, lens(1), 1, 110, 180, {540, 960}, 500, true},
        {"circular to full frame", landscape, lens(3, 960, 540, 500, 180, 180), 0, 88, 135, {0, 0}, 0, false},
        // A circle of the user's own, well away from the one detection finds (960, 540, 500).
        {"circular to drum keeps the circle", landscape, lens(3, 900, 500, 420, 180, 180), 1, 180, 110, {900, 500},
         420, true},
        {"odd width to circular", odd, lens(1), 2, 180, 180, {500, 500}, 400, true},
    };
    for (const Case& c : cases)
    {
        CropDlg dialog;
        dialog.setData(c.frame, c.start);
        // A combo box signals only a real change, so each case picks an index other than its start
        // type minus one.
        dialog.lensTypeBox()->setCurrentIndex(c.index);
        const PhotoParam& p = dialog.photoParam();
        EXPECT_EQ(p.imageType, c.index + 1) << c.name;
        EXPECT_EQ(p.hfov, c.hfov) << c.name;
        EXPECT_EQ(p.vfov, c.vfov) << c.name;
        // Detection may be off by a pixel or two. The tolerance still tells the user's circle at x
        // 900 from the detected one at 960.
        EXPECT_LE(std::abs(p.circleX - c.centre.x()), 2) << c.name << " x " << p.circleX;
        EXPECT_LE(std::abs(p.circleY - c.centre.y()), 2) << c.name << " y " << p.circleY;
        EXPECT_LE(std::abs(p.circleR - c.radius), 2) << c.name << " r " << p.circleR;
        EXPECT_EQ(p.yaw, 12.5) << c.name;
        EXPECT_EQ(dialog.centreXBox()->isEnabled(), c.boxesEnabled) << c.name;
        EXPECT_EQ(dialog.radiusBox()->isEnabled(), c.boxesEnabled) << c.name;
        EXPECT_EQ(dialog.centreXBox()->value(), p.circleX) << c.name;
        EXPECT_EQ(dialog.centreYBox()->value(), p.circleY) << c.name;
        EXPECT_EQ(dialog.radiusBox()->value(), p.circleR) << c.name;
    }
}

TEST(CropDlg, TheBoxesKeepTheCircleInsideTheFrame)
{
    inputviews::application();
    CropDlg dialog;
    dialog.setData(inputviews::discFrame(640, 480, {320, 240}, 200), lens(3, 900, 240, 700));
    // In a 640 × 480 frame, x 900 is cut to the width and radius 700 to 480, the height.
    EXPECT_EQ(dialog.photoParam().circleX, 640);
    EXPECT_EQ(dialog.photoParam().circleR, 480);
    dialog.centreYBox()->setValue(100);
    EXPECT_EQ(dialog.photoParam().circleY, 100);
    // Editing y alone must reach the viewer too, together with the x that was cut earlier.
    EXPECT_EQ(dialog.imageViewer()->circleCentre(), QPointF(640, 100));

    // Without a frame nothing is detected and the boxes have no room.
    CropDlg empty;
    empty.setData(QImage(), lens(1));
    empty.lensTypeBox()->setCurrentIndex(2);
    EXPECT_EQ(empty.photoParam().imageType, 3);
    EXPECT_EQ(empty.photoParam().hfov, 180);
    EXPECT_EQ(empty.photoParam().circleR, 0);
}

TEST(CropDlg, DraggingTheRimUpdatesTheRadiusBoxOnRelease)
{
    inputviews::application();
    CropDlg dialog;
    dialog.setData(inputviews::discFrame(1920, 1080, {960, 540}, 500), lens(3, 960, 540, 500, 180, 180));
    dialog.show();
    ImageViewer* viewer = dialog.imageViewer();
    const float s = viewer->scale();
    // Scale and offset are read once the dialog is shown. A scale of 0 would put all mouse points
    // on one spot, hence the assert.
    ASSERT_GT(s, 0.0f);
    const QPoint o = viewer->pictureOffset();
    // A picture point lies on the label at offset + pixel × scale. At a scale of 0.5 the centre is
    // offset + (480, 270) and the rim 250 further right.
    const QPoint centre(o.x() + int(960 * s), o.y() + int(540 * s));
    const QPoint rim = centre + QPoint(int(500 * s), 0);
    // Rounded up to a whole label pixel: at a scale of 0.501, 200.4 becomes 201, which is 401.2 in
    // the picture. This is why the radius is compared with a tolerance.
    const QPoint inside = centre + QPoint(int(std::ceil(400 * s)), 0);

    QLabel* label = viewer->pictureLabel();
    inputviews::sendMouse(label, QEvent::MouseButtonPress, rim);
    inputviews::sendMouse(label, QEvent::MouseMove, inside);
    // While the button is down the box keeps the old radius; the release commits the new one.
    EXPECT_EQ(dialog.radiusBox()->value(), 500);
    inputviews::sendMouse(label, QEvent::MouseButtonRelease, inside);
    EXPECT_NEAR(dialog.radiusBox()->value(), 400, 2);
    EXPECT_EQ(dialog.photoParam().circleR, dialog.radiusBox()->value());
    EXPECT_EQ(dialog.photoParam().circleX, 960);
}

TEST(CropDlg, TheFieldOfViewBoxShowsTheRecordAndTakesNoEdit)
{
    inputviews::application();
    CropDlg dialog;
    dialog.setData(inputviews::discFrame(640, 480, {320, 240}, 200), lens(3, 320, 240, 200, 187.6, 187.6));
    dialog.show();
    QSpinBox* box = dialog.hfovBox();
    ASSERT_NE(box, nullptr);
    // The box shows whole degrees cut off, not rounded: 187.6 appears as 187.
    EXPECT_EQ(box->value(), 187);
    EXPECT_TRUE(box->isReadOnly());

    // Typed over, stepped with the keys and the wheel: the box keeps showing the record.
    box->setFocus();
    // Selecting everything first means that "45" would replace the number if the box took input.
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, "45");
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClick(box, Qt::Key_Up);
    // An angle delta of 120 is one notch of a common mouse wheel.
    QWheelEvent wheel(QPointF(5, 5), QPointF(box->mapToGlobal(QPoint(5, 5))), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(box, &wheel);
    EXPECT_EQ(box->value(), 187);
    // The text is checked besides the value, because a spin box can hold typed text that its value
    // does not reflect yet.
    EXPECT_EQ(box->text(), "187");

    // A lens type sets the field of view, which the box shows; "Apply" hands over the record.
    dialog.lensTypeBox()->setCurrentIndex(0);
    EXPECT_EQ(box->value(), 88);
    EXPECT_EQ(dialog.photoParam().hfov, 88);
}
