/*
 * Drives an image viewer through its public calls and real Qt events, and checks how the scale
 * follows from view and picture size, how wheel and mouse change scale and scroll position, and
 * how a lens circle is turned, drawn and handed to photos. A viewer is sized before it gets its
 * picture, because the fitted scale depends on both. Results are read back from the label's
 * pixmap, the scroll bars and the viewer's getters. Drags go through press, move and release
 * helpers that have to be called in that order.
 */
#include "PhotoImageViewer.h"

#include "LensTestSupport.h"

#include <QSignalSpy>

#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

using lumivaste::ImageViewer;

namespace
{

QPixmap blackPixmap(int width, int height)
{
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::black);
    return pixmap;
}

void wheel(ImageViewer& viewer, int delta)
{
    // Qt counts wheel angles in eighths of a degree, so 120 is one notch of an ordinary mouse
    // wheel.
    QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // A scroll area gets its wheel events at the viewport; sendEvent() delivers at once, so the
    // new scale can be read right after the call.
    QCoreApplication::sendEvent(viewer.viewport(), &event);
}

QColor shownColour(const ImageViewer& viewer, int x, int y)
{
    // The coordinates are those of the scaled pixmap on the label and match the source picture
    // only at scale 1.
    return viewer.imageLabel()->pixmap(Qt::ReturnByValue).toImage().pixelColor(x, y);
}

using PhotoImageViewerTest = LensDocumentTest;

} // namespace

TEST_F(PhotoImageViewerTest, FitsThePictureToTheView)
{
    ImageViewer viewer(nullptr);
    viewer.resize(1000, 600);
    viewer.setPixmap(blackPixmap(4000, 3000));
    EXPECT_FLOAT_EQ(viewer.scale(), 0.2f); // 600 / 3000 is below 1000 / 4000
    EXPECT_EQ(viewer.imageLabel()->pixmap(Qt::ReturnByValue).size(), QSize(800, 600));

    viewer.resize(3001, 600); // refitted on resize; wider than 3000: scale 1
    // Qt holds back the resize event of a hidden widget until it is shown, so the refit can only
    // be seen after this.
    viewer.show();
    QCoreApplication::processEvents();
    EXPECT_FLOAT_EQ(viewer.scale(), 1.0f);
    viewer.setPixmap(QPixmap());
    EXPECT_TRUE(viewer.imageLabel()->pixmap(Qt::ReturnByValue).isNull());
}

TEST_F(PhotoImageViewerTest, WheelZoomsByQuarterStepsWithinBounds)
{
    // A notch multiplies the scale by 1.25 or 0.8: 2.9 x 1.25 = 3.625 and 2.9 x 0.8 = 2.32. From
    // 3.2 a step up would give 4.0; the step is then refused as a whole, not cut to a limit.
    struct Case
    {
        int view;
        int delta;
        float before, after;
    };
    // A 100 x 100 picture in a square view of `view` pixels starts at view / 100.
    const Case cases[] = {{290, 120, 2.9f, 3.625f}, {320, 120, 3.2f, 3.2f}, {290, -120, 2.9f, 2.32f},
                          {290, 0, 2.9f, 2.9f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.view);
        ImageViewer viewer(nullptr);
        viewer.resize(c.view, c.view);
        viewer.setPixmap(blackPixmap(100, 100));
        ASSERT_FLOAT_EQ(viewer.scale(), c.before);
        wheel(viewer, c.delta);
        EXPECT_FLOAT_EQ(viewer.scale(), c.after);
        // The scaled width is cut to an integer: 362.5 becomes 362.
        EXPECT_EQ(viewer.imageLabel()->pixmap(Qt::ReturnByValue).width(), static_cast<int>(100 * c.after));
    }
}

TEST_F(PhotoImageViewerTest, QuarterTurnsMoveTheCircleCentre)
{
    // On a 4000 x 3000 picture a clockwise turn takes (x, y) to (3000 - y, x), so (1000, 500)
    // becomes (2500, 1000). Anticlockwise it goes to (y, 4000 - x), which is (500, 3000).
    struct Case
    {
        bool anticlockwise;
        QPointF centre;
    };
    for (const Case& c : {Case{false, {2500, 1000}}, Case{true, {500, 3000}}})
    {
        SCOPED_TRACE(c.anticlockwise);
        ImageViewer viewer(nullptr);
        viewer.resize(1000, 600);
        viewer.setPixmap(blackPixmap(4000, 3000));
        viewer.lensPosChanged(1000, 500, 800, QString());
        // The spy must be connected before the turn, or it would miss the signal.
        QSignalSpy centres(&viewer, &ImageViewer::RotateCenter);
        viewer.RotateImage(c.anticlockwise);
        ASSERT_EQ(centres.count(), 1);
        const QPointF emitted = centres[0][0].toPointF();
        EXPECT_NEAR(emitted.x(), c.centre.x(), 1e-3);
        EXPECT_NEAR(emitted.y(), c.centre.y(), 1e-3);
        EXPECT_EQ(viewer.circleCentre(), emitted);
        // Fitting the turned picture anew would give 600 / 4000 = 0.15, so the check after this
        // one tells a kept scale from a refit.
        EXPECT_EQ(viewer.pixmap().size(), QSize(3000, 4000));
        EXPECT_FLOAT_EQ(viewer.scale(), 0.2f); // the scale is kept
    }
}

TEST_F(PhotoImageViewerTest, CircleShownForFisheyesAndStoredInTheProject)
{
    OriginalImage* first = addPhoto("a.png", 120, 90);
    OriginalImage* second = addPhoto("b.png", 120, 90);
    ASSERT_TRUE(first && second);

    ImageViewer viewer(nullptr);
    viewer.resize(400, 400);
    // Picture and view have the same size, so the scale is 1 and circle coordinates can be used
    // directly as label pixels below.
    viewer.setPixmap(blackPixmap(400, 400));
    viewer.lensPosChanged(200, 200, 100, second->path());
    EXPECT_EQ(second->centre(), QPoint(200, 200));
    EXPECT_EQ(second->radius(), 100);
    EXPECT_EQ(first->radius(), 0);
    viewer.lensPosChanged(150, 160, 90, QString()); // every photo
    EXPECT_EQ(first->centre(), QPoint(150, 160));
    EXPECT_EQ(second->radius(), 90);
    // A path that matches no photo leaves the first photo's circle alone, but the viewer's own
    // circle goes back to radius 100 about (200, 200). Its rightmost point is the pixel (300, 200)
    // read below.
    viewer.lensPosChanged(200, 200, 100, path("unknown.png"));
    EXPECT_EQ(first->centre(), QPoint(150, 160));

    struct Case
    {
        int type;
        bool shown;
    };
    // Shown and hidden alternate, so a circle left over from the step before, or one not drawn
    // again, fails the next case.
    for (const Case& c : {Case{3, true}, Case{1, false}, Case{2, true}, Case{0, false}, Case{-1, true}})
    {
        SCOPED_TRACE(c.type);
        viewer.lensTypeChanged(0, c.type);
        EXPECT_EQ(viewer.circleShown(), c.shown);
        // The circle's rightmost point, white when drawn; the picture's centre stays black.
        EXPECT_EQ(shownColour(viewer, 300, 200) == QColor(Qt::white), c.shown);
        EXPECT_EQ(shownColour(viewer, 200, 200), QColor(Qt::black));
    }
}

TEST_F(PhotoImageViewerTest, DraggingPansUnlessPanningIsOff)
{
    for (bool noPan : {false, true})
    {
        SCOPED_TRACE(noPan);
        ImageViewer viewer(nullptr, noPan);
        viewer.resize(400, 300);
        viewer.setPixmap(blackPixmap(400, 300));
        viewer.show();
        QCoreApplication::processEvents();
        wheel(viewer, 120); // 1.25: larger than the view
        QCoreApplication::processEvents();
        QScrollBar* horizontal = viewer.horizontalScrollBar();
        QScrollBar* vertical = viewer.verticalScrollBar();
        ASSERT_GT(horizontal->maximum(), 30);
        // Dragging right and down lowers both values, so they must start above 0 to have room. The
        // travel counts from the press: 40 - 20 = 20 across and 30 - 10 = 20 down.
        horizontal->setValue(40);
        vertical->setValue(30);
        pressLeft(viewer.viewport(), QPoint(100, 100));
        dragLeft(viewer.viewport(), QPoint(101, 100)); // one pixel: below the pan threshold
        dragLeft(viewer.viewport(), QPoint(120, 110));
        releaseLeft(viewer.viewport(), QPoint(120, 110));
        EXPECT_EQ(horizontal->value(), noPan ? 40 : 20);
        EXPECT_EQ(vertical->value(), noPan ? 30 : 20);
        EXPECT_EQ(viewer.horizontalScrollBarPolicy(), noPan ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    }
}
