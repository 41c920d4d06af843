/*
 * Sends mouse, wheel and key events to a photo view on screen and checks the signals, markers and
 * scale that result. PhotoView owns the application, the photo and the view, and turns photo
 * positions into screen pixels for the events. Some reports are posted and not sent, so its
 * helpers process pending events before a test looks at the results. Zoom is counted in levels:
 * 250 is scale 1, 50 levels double it, and one wheel notch moves it by 6.
 */
#include "ControlPointViews.h"
#include "CustomEvents.h"

#include "EditorFixtures.h"

#include <QGraphicsSceneEvent>
#include <QImage>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QWheelEvent>

#include <cmath>

namespace
{

// labelExtent() takes whatever differs clearly from this colour as part of a marker.
const QColor background(0, 128, 0);

// A shown view of a flat 300 x 200 photo at scale 1.
struct PhotoView
{
    // Must stay the first member, since a widget cannot be created before the QApplication. The
    // photo precedes the view so that it outlives it.
    QApplication& application = editorApplication();
    QImage photo{300, 200, QImage::Format_RGB888};
    ViewBase view{nullptr, true, 6};

    PhotoView()
    {
        // A new QImage has undefined pixels until it is filled.
        photo.fill(background);
        view.initScene();
        view.setImage(&photo);
        view.resize(420, 320);
        view.show();
        QApplication::processEvents();
        view.ZoomIn(0); // back to the zoom level's own scale after the fit of the first showing
    }

    double scale() const { return view.transform().m11(); }
    // mapFromScene rounds to whole pixels, so mapping back can miss the original position by up to
    // a pixel. The tolerances in the tests allow for this.
    QPoint onScreen(const QPointF& imagePosition) const { return view.mapFromScene(imagePosition); }
    PointItem* marker(size_t i) const { return view.matchScene()->markers().at(i); }

    // Grabs marker `i` `grab` screen pixels right of and below its cross and drops it where its
    // cross is over `target`.
    void drag(size_t i, const QPointF& target, const QPoint& grab = QPoint(10, 10))
    {
        const QPoint from = onScreen(marker(i)->pos()) + grab;
        const QPoint to = onScreen(target) + grab;
        sendDrag(view.viewport(), QEvent::MouseButtonPress, from);
        sendDrag(view.viewport(), QEvent::MouseMove, (from + to) / 2);
        sendDrag(view.viewport(), QEvent::MouseMove, to);
        sendDrag(view.viewport(), QEvent::MouseButtonRelease, to);
        // Delivers whatever the view posted during the drag, so the caller can check `moves`
        // straight away.
        QApplication::processEvents();
    }

    void wheel(int delta)
    {
        // An angle delta of 120 is one notch of an ordinary wheel, and its sign gives the
        // direction.
        const QPoint centre = view.viewport()->rect().center();
        QWheelEvent event(centre, view.viewport()->mapToGlobal(centre), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.viewport(), &event);
    }

    // What the view reported: moves (position, number) and clicks.
    std::vector<std::pair<QPointF, int>> moves;
    std::vector<QPointF> clicks;
    // Call it once per object, as a second call would record each report twice. The lambdas hold
    // `this`, so the object must stay where it is.
    void record()
    {
        QObject::connect(&view, &ViewBase::pointChanged, [this](QPointF& p, int n) { moves.emplace_back(p, n); });
        QObject::connect(&view, &ViewBase::mouseClickEmit, [this](QPointF& p) { clicks.push_back(p); });
    }

    // Goes through the scene straight to the item, so the marker does not need the keyboard focus.
    void releaseKey(PointItem* item, int key)
    {
        QKeyEvent event(QEvent::KeyRelease, key, Qt::NoModifier);
        view.matchScene()->sendEvent(item, &event);
        QApplication::processEvents();
    }
};

TEST(ControlPointViewTest, DraggedMarkerReportsWhereItsCrossStands)
{
    PhotoView side;
    side.view.setPoints({QPointF(40, 30), QPointF(200, 150)});
    side.record();

    for (int wheelSteps : {0, 2})
    {
        for (int i = 0; i < wheelSteps; ++i)
            side.wheel(120);
        const double scale = side.scale();
        // The first round leaves the marker at (100, 50), so the second needs another target to be
        // a real move.
        const QPointF target = wheelSteps ? QPointF(120, 70) : QPointF(100, 50);
        side.drag(1, target);
        ASSERT_EQ(side.moves.size(), 1u) << wheelSteps << " wheel steps";
        const QPointF reported = side.moves.front().first;
        EXPECT_EQ(side.moves.front().second, 1);
        side.moves.clear();
        // The drop lands on whole screen pixels: within one of them of the target.
        EXPECT_NEAR(reported.x(), target.x(), 1 / scale) << wheelSteps << " wheel steps";
        EXPECT_NEAR(reported.y(), target.y(), 1 / scale) << wheelSteps << " wheel steps";
        // The reported position is exactly where the marker now stands, not where the mouse
        // grabbed it.
        EXPECT_EQ(reported, side.marker(1)->pos());
    }
    // Two notches of 6 levels give 2^(12/50), about 1.18. The first round did not zoom.
    EXPECT_NEAR(side.scale(), std::pow(2.0, 12 / 50.0), 1e-12);
    EXPECT_TRUE(side.clicks.empty());

    // A press and release on a marker without a move reports nothing, not even a click.
    const QPoint onMarker = side.onScreen(side.marker(0)->pos()) + QPoint(12, 12);
    sendDrag(side.view.viewport(), QEvent::MouseButtonPress, onMarker);
    sendDrag(side.view.viewport(), QEvent::MouseButtonRelease, onMarker);
    QApplication::processEvents();
    EXPECT_TRUE(side.moves.empty());
    EXPECT_TRUE(side.clicks.empty());
}

TEST(ControlPointViewTest, ReleaseOnThePhotoReportsItsPixelPosition)
{
    PhotoView side;
    side.record();
    side.wheel(120);
    const QPoint screen = side.onScreen(QPointF(150, 90));
    sendDrag(side.view.viewport(), QEvent::MouseButtonPress, screen);
    sendDrag(side.view.viewport(), QEvent::MouseButtonRelease, screen);
    EXPECT_TRUE(side.clicks.empty()) << "the click is posted, not sent";
    QApplication::processEvents();
    ASSERT_EQ(side.clicks.size(), 1u);
    const QPointF position = side.clicks.front();
    // Compared exactly, because the view maps the same whole pixel back. The wider check below
    // allows for the rounding on the way to the screen.
    EXPECT_EQ(position, side.view.mapToScene(screen));
    EXPECT_NEAR(position.x(), 150, 1);
    EXPECT_NEAR(position.y(), 90, 1);
}

TEST(ControlPointViewTest, MarkerColoursNumbersAndPending)
{
    editorApplication();
    PointColorTable table;
    // The table holds nine colour pairs and starts over, so 9 gets the colours of 0. A negative
    // number gets black on white.
    EXPECT_EQ(table.colorsFor(9), table.colorsFor(0));
    EXPECT_EQ(table.colorsFor(0), std::make_pair(QColor("blue"), QColor("white")));
    EXPECT_EQ(table.colorsFor(8), std::make_pair(QColor("darkGreen"), QColor("black")));
    EXPECT_EQ(table.colorsFor(-1), std::make_pair(QColor(Qt::white), QColor(Qt::black)));

    PhotoView side;
    std::vector<QPointF> ten;
    for (int i = 0; i < 10; ++i)
        ten.emplace_back(20 + 25 * i, 100);
    side.view.setPoints(ten);
    ASSERT_EQ(side.view.matchScene()->markers().size(), 10u);
    EXPECT_EQ(side.marker(9)->label(), "9");
    EXPECT_EQ(side.marker(9)->fillColor(), QColor("blue"));
    EXPECT_EQ(side.marker(9)->textColor(), QColor("white"));

    // A pending marker reads "new" in black on white; a second one replaces it.
    side.view.matchScene()->addPoint(11, 20, 0);
    side.view.matchScene()->addPoint(12, 21, 0);
    // Ten stored markers and one pending: the second addPoint() replaced the first pending marker.
    ASSERT_EQ(side.view.matchScene()->markers().size(), 11u);
    // The pending marker comes after the stored ones, so its index is 10 although its number is
    // -1.
    PointItem* pending = side.marker(10);
    EXPECT_EQ(pending->label(), "new");
    EXPECT_EQ(pending->number(), -1);
    EXPECT_EQ(pending->fillColor(), QColor(Qt::white));
    EXPECT_EQ(pending->textColor(), QColor(Qt::black));
    EXPECT_EQ(pending->pos(), QPointF(12, 21));

    // A view without a photo shows no markers.
    ViewBase empty(nullptr, true, 6);
    empty.initScene();
    empty.setImage(nullptr);
    empty.setPoints({QPointF(1, 1)});
    EXPECT_TRUE(empty.matchScene()->markers().empty());
}

TEST(ControlPointViewTest, DeletingThePendingMarkerRemovesItFirst)
{
    PhotoView side;
    side.view.setPoints({QPointF(40, 30)});
    side.view.matchScene()->addPoint(100, 100, 0);
    // Stays -1 if the signal never comes, which no marker count can equal.
    int markersWhenHeard = -1;
    QObject::connect(&side.view, &ViewBase::pointDeleted, [&](int) {
        markersWhenHeard = static_cast<int>(side.view.matchScene()->markers().size());
    });
    QSignalSpy deleted(&side.view, &ViewBase::pointDeleted);

    side.releaseKey(side.marker(1), Qt::Key_Delete);
    ASSERT_EQ(deleted.count(), 1);
    EXPECT_EQ(deleted.takeFirst().at(0).toInt(), -1);
    // Counted while the signal was being delivered: the pending marker had already gone and only
    // the stored one was left.
    EXPECT_EQ(markersWhenHeard, 1);

    // A stored marker is only asked for; Backspace works too, other keys do nothing.
    side.releaseKey(side.marker(0), Qt::Key_A);
    EXPECT_EQ(deleted.count(), 0);
    side.releaseKey(side.marker(0), Qt::Key_Backspace);
    ASSERT_EQ(deleted.count(), 1);
    EXPECT_EQ(deleted.takeFirst().at(0).toInt(), 0);
    // The view only reports the request; the stored marker stays until a listener removes it.
    EXPECT_EQ(side.view.matchScene()->markers().size(), 1u);
}

TEST(ControlPointViewTest, WheelAfterBestFitStartsFromTheLevel)
{
    PhotoView side;
    side.view.ZoomIn(20);
    side.view.BestFit();
    EXPECT_NEAR(side.scale(), std::min(side.view.viewport()->width() / 300.0,
                                       side.view.viewport()->height() / 200.0), 1e-9);
    // The fit changes the scale but not the level, which is still 250 + 20. The next notch
    // therefore gives 2^(26/50), about 1.43, whatever the fitted scale was.
    EXPECT_EQ(side.view.zoomLevel(), 270);
    side.wheel(120);
    EXPECT_NEAR(side.scale(), std::pow(2.0, (270 + 6 - 250) / 50.0), 1e-12);
    side.wheel(-120);
    side.wheel(-120);
    EXPECT_NEAR(side.scale(), std::pow(2.0, (270 - 6 - 250) / 50.0), 1e-12);

    QKeyEvent fitKey(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier);
    QApplication::sendEvent(&side.view, &fitKey);
    EXPECT_TRUE(fitKey.isAccepted());
    EXPECT_NEAR(side.scale(), std::min(side.view.viewport()->width() / 300.0,
                                       side.view.viewport()->height() / 200.0), 1e-9);
}

// The screen extent of marker 0's label: rows right of the cross and columns below it that are
// not the photo's colour.
QSize labelExtent(PhotoView& side)
{
    const QImage shot = side.view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint cross = side.onScreen(side.marker(0)->pos());
    auto isMarker = [&](int x, int y) {
        const QColor c = shot.pixelColor(x, y);
        return std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                   std::abs(c.blue() - background.blue()) > 96;
    };
    // If no marker pixel is found, these start values give a negative size, which fails the
    // caller's check.
    int top = 1 << 20, bottom = -1, left = 1 << 20, right = -1;
    // Starting 8 pixels right of the cross keeps its vertical arm out of the height. The second
    // scan starts 8 pixels below for the same reason with the width.
    for (int y = cross.y() - 12; y < cross.y() + 40; ++y)
        for (int x = cross.x() + 8; x < cross.x() + 40; ++x)
            if (isMarker(x, y))
                top = std::min(top, y), bottom = std::max(bottom, y);
    for (int y = cross.y() + 8; y < cross.y() + 40; ++y)
        for (int x = cross.x() - 12; x < cross.x() + 40; ++x)
            if (isMarker(x, y))
                left = std::min(left, x), right = std::max(right, x);
    return QSize(right - left + 1, bottom - top + 1);
}

TEST(ControlPointViewTest, LabelKeepsItsScreenSizeAtAnyZoom)
{
    PhotoView side;
    // Far enough from the photo's edges that the scanned area holds only photo and marker.
    side.view.setPoints({QPointF(60, 50)});
    // The steps add up: levels 250, 310 and 280, or scales of 1, about 2.30 and about 1.52.
    for (int steps : {0, 10, -5})
    {
        if (steps > 0)
            side.view.ZoomIn(steps * 6);
        else if (steps < 0)
            side.view.ZoomOut(-steps * 6);
        // Without this, zooming could push the label out of the viewport and cut off its measured
        // size.
        side.view.centerOn(side.marker(0)->pos());
        const QSize extent = labelExtent(side);
        EXPECT_NEAR(extent.width(), 21, 1) << "scale " << side.scale();
        EXPECT_NEAR(extent.height(), 19, 1) << "scale " << side.scale();
    }
}

} // namespace
