#include "GuiApplication.h"
#include "TimeLineCell.h"
#include "TimeLineWidget.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

namespace
{

// A track-area cell of a timeline, shown on its own at a chosen size so that its geometry is known.
struct CellFixture
{
    explicit CellFixture(int width = 1005, int height = 120)
        : app(guiApplication())
        , cell(&timeline, 1)
    {
        cell.resize(width, height);
        cell.show();
    }

    void toFrameMode(double scale)
    {
        cell.SwitchMode();
        cell.setScale(scale);
    }

    // x of the middle of a cell at the current scroll offset.
    int xOf(int c) const { return cell.xOfCell(c) + 5; }

    QApplication& app;
    TimeLineWidget timeline;
    TimeLineCell cell;
};

constexpr int trackRowY = 45;  // inside row 0, below the 30 px ruler

// A move with the left button held. QTest's mouseMove only moves the cursor, which the offscreen
// platform does not turn into an event.
void dragTo(QWidget* widget, QPoint pos)
{
    QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

} // namespace

TEST(TimeLineCellTest, DefaultsGiveFourHundredCellsLabelledEveryTenSeconds)
{
    CellFixture f;
    EXPECT_FALSE(f.cell.frameMode());
    EXPECT_EQ(f.cell.totalFrames(), 9600);
    EXPECT_DOUBLE_EQ(f.cell.fps(), 24.0);
    EXPECT_EQ(f.cell.cellOfUnits(f.cell.totalUnits()), 400);
    EXPECT_EQ(f.cell.position(), -1);

    EXPECT_EQ(f.cell.pageColumns(), 101);
    EXPECT_EQ(f.cell.scrollBar()->maximum(), 3020);
    EXPECT_EQ(f.cell.scrollBar()->pageStep(), 1010);

    const QStringList texts = {"00:00", "00:10", "00:20", "00:30", "00:40", "00:50",
                               "01:00", "01:10", "01:20", "01:30", "01:40", "01:50"};
    const auto labels = f.cell.rulerLabels();
    ASSERT_EQ(labels.size(), texts.size());  // one past the page, so the right edge is labelled
    for (int i = 0; i < labels.size(); ++i)
    {
        EXPECT_EQ(labels[i].first, 10 * i);
        EXPECT_EQ(labels[i].second, texts[i]);
    }
}

TEST(TimeLineCellTest, FormatsTimeWithHoursFromOneHourOn)
{
    EXPECT_EQ(TimeLineCell::formatTime(0), "00:00");
    EXPECT_EQ(TimeLineCell::formatTime(3599), "59:59");
    EXPECT_EQ(TimeLineCell::formatTime(3600), "01:00:00");
    EXPECT_EQ(TimeLineCell::formatTime(3725), "01:02:05");
}

TEST(TimeLineCellTest, ClickMovesThePlayheadToTheClickedCell)
{
    CellFixture f;
    f.toFrameMode(2);
    f.cell.scrollBar()->setValue(200);
    ASSERT_EQ(f.cell.frameOffset(), 20);

    QSignalSpy moved(&f.cell, &TimeLineCell::positionChanged);
    QTest::mouseClick(&f.cell, Qt::LeftButton, Qt::NoModifier, QPoint(57, 10));
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved[0][0].toInt(), 50);
    EXPECT_EQ(f.cell.position(), 50);

    // A click past the end stops at the end.
    f.cell.scrollBar()->setValue(f.cell.scrollBar()->maximum());
    QTest::mouseClick(&f.cell, Qt::LeftButton, Qt::NoModifier, QPoint(1000, trackRowY));
    ASSERT_EQ(moved.count(), 2);
    EXPECT_EQ(moved[1][0].toInt(), 9600);
}

TEST(TimeLineCellTest, DraggingABeginHandleStaysBetweenItsNeighbours)
{
    CellFixture f;
    f.toFrameMode(1);
    TimeLineTrack* track = f.timeline.GetTrack(0);
    track->AddRange(10, 50);
    track->AddRange(80, 120);
    f.cell.setPosition(5);

    QSignalSpy moved(&f.cell, &TimeLineCell::positionChanged);
    QSignalSpy changed(&f.cell, &TimeLineCell::TimeRangeChanged);
    QTest::mousePress(&f.cell, Qt::LeftButton, Qt::NoModifier, QPoint(f.xOf(80), trackRowY));
    ASSERT_EQ(f.cell.selectedRange(), track->ranges[1]);
    EXPECT_EQ(f.cell.dragLimits(), qMakePair(51, 119));

    // Past the lower limit the edge stops at it; then back to cell 60.
    dragTo(&f.cell, QPoint(f.xOf(20), trackRowY));
    EXPECT_EQ(track->ranges[1]->begin, 51);
    dragTo(&f.cell, QPoint(f.xOf(60), trackRowY));
    EXPECT_EQ(track->ranges[1]->begin, 60);
    QTest::mouseRelease(&f.cell, Qt::LeftButton, Qt::NoModifier, QPoint(f.xOf(60), trackRowY));

    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toInt(), 0);
    EXPECT_EQ(changed[0][1].toInt(), 60);
    EXPECT_EQ(changed[0][2].toInt(), 120);
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(f.cell.position(), 5);
    EXPECT_EQ(f.cell.selectedRange(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // The end handle of the first range is limited by the next range's begin.
    QTest::mousePress(&f.cell, Qt::LeftButton, Qt::NoModifier, QPoint(f.xOf(50), trackRowY));
    EXPECT_EQ(f.cell.dragLimits(), qMakePair(11, 59));
    dragTo(&f.cell, QPoint(f.xOf(90), trackRowY));
    QTest::mouseRelease(&f.cell, Qt::LeftButton, Qt::NoModifier, QPoint(f.xOf(90), trackRowY));
    EXPECT_EQ(track->ranges[0]->end, 59);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[1][2].toInt(), 59);
}

// The export range's end handle, dragged back to shorten the range and then past the timeline's
// end again, reaches the last place the untouched range ended at, whatever a cell spans: frames
// (1, 4 or 10 a cell) or seconds. (With 4 or 10 frames a cell it stopped at 280 of 282 frames, in
// seconds at 270.)
TEST(TimeLineCellTest, TheEndHandleDraggedBackPastTheEndReachesTheLastPlace)
{
    for (const double scale : {0.0, 1.0, 4.0, 10.0}) // 0: seconds
    {
        SCOPED_TRACE(scale == 0 ? std::string("seconds") : std::to_string(scale) + " frames a cell");
        CellFixture f;
        f.cell.setTotalFrames(282, 30);
        if (scale > 0)
            f.toFrameMode(scale);
        f.cell.updateScrollRange();
        TimeLineTrack* track = f.timeline.GetTrack(0);
        track->AddRange(0, 282);
        QSignalSpy changed(&f.cell, &TimeLineCell::TimeRangeChanged);

        const int last = f.cell.cellOfFrame(282);
        QTest::mousePress(&f.cell, Qt::LeftButton, Qt::NoModifier, QPoint(f.xOf(last), trackRowY));
        ASSERT_EQ(f.cell.selectedRange(), track->ranges[0]);
        dragTo(&f.cell, QPoint(f.xOf(last - 3), trackRowY));
        QTest::mouseRelease(&f.cell, Qt::LeftButton, Qt::NoModifier, QPoint(f.xOf(last - 3), trackRowY));
        ASSERT_LT(track->ranges[0]->end, 282);

        const int shortened = f.cell.cellOfFrame(track->ranges[0]->end);
        QTest::mousePress(&f.cell, Qt::LeftButton, Qt::NoModifier, QPoint(f.xOf(shortened), trackRowY));
        ASSERT_EQ(f.cell.selectedRange(), track->ranges[0]);
        dragTo(&f.cell, QPoint(f.xOf(last + 20), trackRowY));
        EXPECT_EQ(track->ranges[0]->end, 282);
        QTest::mouseRelease(&f.cell, Qt::LeftButton, Qt::NoModifier, QPoint(f.xOf(last + 20), trackRowY));
        EXPECT_EQ(track->ranges[0]->end, 282);
        ASSERT_EQ(changed.count(), 2);
        EXPECT_EQ(changed[1][2].toInt(), 282);
        EXPECT_EQ(track->ranges[0]->begin, 0);
    }
}

TEST(TimeLineCellTest, DragBackToItsPressCellIsAClick)
{
    CellFixture f;
    f.toFrameMode(1);
    f.timeline.GetTrack(0)->AddRange(10, 50);
    QSignalSpy moved(&f.cell, &TimeLineCell::positionChanged);
    QSignalSpy changed(&f.cell, &TimeLineCell::TimeRangeChanged);
    QTest::mousePress(&f.cell, Qt::LeftButton, Qt::NoModifier, QPoint(f.xOf(50), trackRowY));
    dragTo(&f.cell, QPoint(f.xOf(40), trackRowY));
    dragTo(&f.cell, QPoint(f.xOf(50), trackRowY));
    QTest::mouseRelease(&f.cell, Qt::LeftButton, Qt::NoModifier, QPoint(f.xOf(50), trackRowY));
    EXPECT_EQ(changed.count(), 0);
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved[0][0].toInt(), 50);
}

TEST(TimeLineCellTest, RangeInsideOneCellStopsTheHandleSearch)
{
    CellFixture f;  // time mode: one cell is 24 frames
    TimeLineTrack* track = f.timeline.GetTrack(0);
    track->AddRange(24, 30);
    track->AddRange(240, 480);
    QSignalSpy moved(&f.cell, &TimeLineCell::positionChanged);
    QTest::mousePress(&f.cell, Qt::LeftButton, Qt::NoModifier, QPoint(f.xOf(10), trackRowY));
    EXPECT_EQ(f.cell.selectedRange(), nullptr);
    QTest::mouseRelease(&f.cell, Qt::LeftButton, Qt::NoModifier, QPoint(f.xOf(10), trackRowY));
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved[0][0].toInt(), 240);
}

TEST(TimeLineCellTest, ZoomKeepsAtLeastOneUnitPerCell)
{
    CellFixture f;
    f.cell.setTotalFrames(9600, 25);
    // Past a second a cell, the time display goes on in frames, half a second a cell.
    QSignalSpy modes(&f.cell, &TimeLineCell::modeChanged);
    f.cell.ZoomOutSlot();
    EXPECT_TRUE(f.cell.frameMode());
    EXPECT_EQ(f.cell.scale(), 12.0);
    ASSERT_EQ(modes.count(), 1);
    EXPECT_TRUE(modes[0][0].toBool());
    // One frame a cell is the finest.
    f.cell.setScale(1);
    f.cell.ZoomOutSlot();
    EXPECT_EQ(f.cell.scale(), 1.0);
    EXPECT_TRUE(f.cell.frameMode());
    f.cell.ZoomInSlot();
    f.cell.ZoomInSlot();
    EXPECT_EQ(f.cell.scale(), 3.0);

    // The wheel turned towards the user zooms out, away from the user zooms in.
    QWheelEvent towards(QPointF(55, 10), QPointF(55, 10), QPoint(), QPoint(0, -120), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&f.cell, &towards);
    EXPECT_EQ(f.cell.scale(), 4.0);
    EXPECT_EQ(f.cell.hoverValue(), 20);  // cell 5 at 4 units a cell
    QWheelEvent away(QPointF(55, 10), QPointF(55, 10), QPoint(), QPoint(0, 120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&f.cell, &away);
    EXPECT_EQ(f.cell.scale(), 3.0);
}

TEST(TimeLineCellTest, TheClockButtonTurnsACellOfFramesIntoTheNearestWholeSeconds)
{
    // A clip of 5 s at 25 fps, zoomed in past a second a cell and on to 7 frames a cell: the
    // ruler labels frames 0, 70, 140.
    CellFixture f;
    f.cell.setTotalFrames(125, 25);
    f.cell.updateScrollRange();
    f.cell.ZoomOutSlot();
    ASSERT_TRUE(f.cell.frameMode());
    while (f.cell.scale() > 7)
        f.cell.ZoomOutSlot();
    ASSERT_EQ(f.cell.rulerLabels().value(1).second, "70");

    // In seconds, each label is the time of the frame at its cell, and the clip keeps a cell a
    // second instead of shrinking into one.
    f.cell.SwitchMode();
    ASSERT_FALSE(f.cell.frameMode());
    EXPECT_EQ(f.cell.scale(), 1.0);
    const auto labels = f.cell.rulerLabels();
    ASSERT_GE(labels.size(), 3);
    EXPECT_EQ(labels[1].second, "00:10");
    EXPECT_EQ(labels[2].second, "00:20");
    for (const auto& label : labels)
        EXPECT_EQ(label.second, TimeLineCell::formatTime(static_cast<int>(f.cell.frameOfCell(label.first) / 25)));
    EXPECT_EQ(f.cell.cellOfFrame(125) - f.cell.cellOfFrame(0), 5);
    EXPECT_EQ(f.cell.unitsText(f.cell.totalUnits()), "00:05");

    // Cells of frames become the nearest whole seconds, one at least.
    struct Case
    {
        double fps;
        double frames;
        double seconds;
    };
    for (const Case c : {Case{25, 12, 1}, Case{25, 50, 2}, Case{25, 62, 2}, Case{24, 240, 10}, Case{30, 44, 1}})
    {
        SCOPED_TRACE(testing::Message() << c.frames << " frames a cell at " << c.fps << " fps");
        f.cell.setTotalFrames(9600, c.fps);
        f.cell.SwitchMode();
        ASSERT_TRUE(f.cell.frameMode());
        f.cell.setScale(c.frames);
        f.cell.SwitchMode();
        EXPECT_EQ(f.cell.scale(), c.seconds);
    }
}

TEST(TimeLineCellTest, EndMarkerAndPlayheadInFrameMode)
{
    CellFixture f;
    f.toFrameMode(2);
    EXPECT_EQ(f.cell.cellOfUnits(f.cell.totalUnits()), 4800);
    EXPECT_EQ(f.cell.unitsText(f.cell.totalUnits()), "9600");

    f.cell.setPosition(20000);
    EXPECT_EQ(f.cell.position(), 9600);

    // The playhead is drawn as a blue column over the rows.
    f.cell.setPosition(0);
    f.cell.scrollBar()->setValue(0);
    const QImage picture = f.cell.grab().toImage();
    const QColor playhead = picture.pixelColor(5, 100);
    EXPECT_GT(playhead.blue(), playhead.red() + 60);
    const QColor row = picture.pixelColor(500, 100);
    EXPECT_EQ(row, QColor(75, 75, 75));
}

TEST(TimeLineTrackTest, RangesAreOrderedAndNormalised)
{
    TimeLineTrack track("t");
    TimeLineRange* first = track.AddRange(30, 10);
    EXPECT_EQ(first->begin, 10);
    EXPECT_EQ(first->end, 30);
    track.AddRange(40, 60);
    track.AddRange(0, 5);
    ASSERT_EQ(track.ranges.size(), 3);
    EXPECT_EQ(track.ranges[0]->begin, 0);
    EXPECT_EQ(track.ranges[1]->begin, 10);
    EXPECT_EQ(track.ranges[2]->begin, 40);
}

TEST(TimeLineTrackTest, OverlappingRangesAreOrderedByTheirBeginning)
{
    // Mask ranges of several videos overlap; a range holding the others must still come first.
    TimeLineTrack track("t");
    track.AddRange(10, 20);
    track.AddRange(50, 60);
    track.AddRange(0, 100);
    track.AddRange(10, 15);
    ASSERT_EQ(track.ranges.size(), 4);
    const int begins[] = {0, 10, 10, 50};
    const int ends[] = {100, 15, 20, 60};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(track.ranges[i]->begin, begins[i]) << i;
        EXPECT_EQ(track.ranges[i]->end, ends[i]) << i;
    }
}

TEST(TimeLineWidgetTest, OneExportTrackAndItsSizeHints)
{
    guiApplication();
    TimeLineWidget timeline;
    ASSERT_NE(timeline.GetTrack(0), nullptr);
    EXPECT_EQ(timeline.GetTrack(0)->name, "Export range");
    EXPECT_EQ(timeline.GetTrack(1), nullptr);
    EXPECT_EQ(timeline.GetTrack(-1), nullptr);
    EXPECT_EQ(timeline.sizeHint(), QSize(-1, 228));
    EXPECT_EQ(timeline.minimumSizeHint(), QSize(-1, 108));
}

TEST(TimeLineWidgetTest, ClearTrackEmptiesTheNamedTrackOrAll)
{
    guiApplication();
    TimeLineWidget timeline;
    TimeLineTrack* exportRange = timeline.GetTrack(0);
    exportRange->AddRange(0, 100);
    timeline.ClearTrack(3);
    EXPECT_EQ(exportRange->ranges.size(), 1);
    timeline.ClearTrack(0);
    EXPECT_TRUE(exportRange->ranges.isEmpty());
    exportRange->AddRange(0, 100);
    exportRange->AddRange(200, 300);
    timeline.ClearTrack(-1);
    EXPECT_TRUE(exportRange->ranges.isEmpty());
}

TEST(TimeLineWidgetTest, TotalFramesChangeOnlyWithANewLength)
{
    guiApplication();
    TimeLineWidget timeline;
    TimeLineCell* area = timeline.trackArea();
    timeline.SetTotalFrames(9600, 30);
    EXPECT_DOUBLE_EQ(area->fps(), 24.0);
    timeline.SetTotalFrames(1000, 30);
    EXPECT_EQ(area->totalFrames(), 1000);
    EXPECT_DOUBLE_EQ(area->fps(), 30.0);
}

// Ten minutes of 29.97 fps footage: the ruler's seconds are the video's, which a rate cut to 29
// ran 3 % ahead of (10:20 at the end).
TEST(TimeLineWidgetTest, TheRulerKeepsARateThatIsNotAWholeNumber)
{
    guiApplication();
    TimeLineWidget timeline;
    timeline.resize(800, 200);
    TimeLineCell* area = timeline.trackArea();
    const double ntsc = 30000.0 / 1001;
    timeline.SetTotalFrames(18000, ntsc); // 600.6 s
    EXPECT_DOUBLE_EQ(area->fps(), ntsc);
    ASSERT_FALSE(area->frameMode());
    EXPECT_EQ(area->unitsText(area->totalUnits()), "10:00");
    // A cell of a minute: the tenth starts at the frame of 10:00 (17982.02 periods), a click there
    // shows that frame.
    area->setScale(60);
    EXPECT_EQ(area->frameOfCell(10), 17982);
    EXPECT_EQ(area->cellOfFrame(17983), 10);
}

TEST(TimeLineWidgetTest, RelaysTheTrackAreaAndIgnoresMaskEdits)
{
    guiApplication();
    TimeLineWidget timeline;
    timeline.resize(900, 228);
    timeline.show();
    QSignalSpy moved(&timeline, &TimeLineWidget::positionChanged);
    QSignalSpy changed(&timeline, &TimeLineWidget::TimeRangeChanged);
    QSignalSpy placed(&timeline, &TimeLineWidget::playheadMoved);

    // The program's moves are told apart from the user's: what follows the playhead hears them.
    timeline.SetPosition(48);
    EXPECT_EQ(timeline.trackArea()->position(), 48);
    EXPECT_EQ(moved.count(), 0);
    ASSERT_EQ(placed.count(), 1);
    EXPECT_EQ(placed[0][0].toInt(), 48);

    QTest::mouseClick(timeline.trackArea(), Qt::LeftButton, Qt::NoModifier, QPoint(25, 10));
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved[0][0].toInt(), 2 * 24);  // time mode: cell 2 is second 2
    EXPECT_EQ(placed.count(), 1);

    timeline.ModifiedSlot();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(timeline.tracks().size(), 1);
}

TEST(TimeLineWidgetTest, ToolButtonsDoWhatTheirLabelsSay)
{
    guiApplication();
    TimeLineWidget timeline;
    TimeLineCell* area = timeline.trackArea();
    auto* zoomIn = timeline.findChild<QToolButton*>("pZoomInBtn");
    auto* zoomOut = timeline.findChild<QToolButton*>("pZoomOutBtn");
    auto* mode = timeline.findChild<QToolButton*>("pModeBtn");
    ASSERT_TRUE(zoomIn && zoomOut && mode);
    EXPECT_EQ(zoomIn->toolTip(), "Zoom In");
    zoomOut->click();
    EXPECT_EQ(area->scale(), 2.0);  // fewer details: more units per cell
    zoomIn->click();
    EXPECT_EQ(area->scale(), 1.0);
    EXPECT_FALSE(mode->isChecked());
    // Zooming in past a second a cell goes on in frames; the mode button shows it and goes back.
    zoomIn->click();
    EXPECT_TRUE(area->frameMode());
    EXPECT_TRUE(mode->isChecked());
    mode->click();
    EXPECT_FALSE(area->frameMode());
    EXPECT_FALSE(mode->isChecked());
    mode->click();
    EXPECT_TRUE(area->frameMode());
    EXPECT_TRUE(mode->isChecked());
}

TEST(TimeLineDockTest, BottomOnlyWithoutFeatures)
{
    guiApplication();
    TimeLineDock dock("TimeLine");
    EXPECT_EQ(dock.allowedAreas(), Qt::BottomDockWidgetArea);
    EXPECT_EQ(dock.features(), QDockWidget::NoDockWidgetFeatures);
    ASSERT_NE(dock.titleBarWidget(), nullptr);
}
