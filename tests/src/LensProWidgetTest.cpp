/*
 * Tests the lens page: how its boxes, type list and nudge buttons change the photos of the
 * document, and which signals tell the rest of the program. Input takes two paths. What the user
 * changes is written to the photos and announced by lensTypeChanged or lensPosChanged, whereas a
 * circle that is merely displayed goes out as lensCircleShown and leaves the photos alone. "Apply
 * to all" decides whether a circle value reaches each photo or the selected one, and an empty path
 * in lensPosChanged stands for all of them.
 */
#include "LensProWidget.h"

#include "LensTestSupport.h"

#include <QAbstractEventDispatcher>
#include <QFocusEvent>
#include <QSignalSpy>

#include <array>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

using lumivaste::LensProWidget;

namespace
{

class LensProWidgetTest : public LensDocumentTest
{
protected:
    // Made after the base fixture is set up and destroyed before that is torn down, so the page
    // does not outlive the document it works on.
    std::unique_ptr<LensProWidget> page;

    void SetUp() override
    {
        LensDocumentTest::SetUp();
        page = std::make_unique<LensProWidget>(nullptr);
    }
    void TearDown() override
    {
        page.reset();
        LensDocumentTest::TearDown();
    }

    // EXPECT is used because the function returns a value. A child that is not found is named in
    // the failure message and comes back as null.
    template <typename T> T* child(const char* name) const
    {
        T* found = page->findChild<T*>(name);
        EXPECT_TRUE(found) << name;
        return found;
    }
    QLineEdit* edit(const char* name) const { return child<QLineEdit>(name); }
    // QLineEdit::setText does not emit editingFinished, the signal on which the page takes over a
    // value, so it is emitted by hand.
    void type(const char* box, const QString& text)
    {
        edit(box)->setText(text);
        emit edit(box)->editingFinished();
    }
};

} // namespace

TEST_F(LensProWidgetTest, StartsWithItsDefaultsAndDisabledGroups)
{
    EXPECT_EQ(edit("pCenterXValue")->text(), "500");
    EXPECT_EQ(edit("pCenterYValue")->text(), "500");
    EXPECT_EQ(edit("pCenterRadiusValue")->text(), "500");
    EXPECT_EQ(edit("pHFovValue")->text(), "88");
    EXPECT_TRUE(child<QCheckBox>("pSyncCheckBox")->isChecked());
    EXPECT_EQ(child<QComboBox>("pLensTypeValue")->currentIndex(), 0);
    EXPECT_EQ(child<QComboBox>("pLensTypeValue")->itemText(2), "Drum Fisheye");
    EXPECT_FALSE(child<QGroupBox>("pCropGroup")->isEnabled());
    EXPECT_FALSE(child<QGroupBox>("pLensSetGroup")->isEnabled());
}

TEST_F(LensProWidgetTest, ChoosingATypeGivesEveryPhotoTheTypesAngles)
{
    struct Case
    {
        int firstWidth, firstHeight;
        double hfov, vfov;
    };
    // The 180 degrees of a drum fisheye lie along the longer side of the first photo: 400 x 300
    // gives 180 across and 110 down, 300 x 400 the reverse.
    for (const Case& c : {Case{400, 300, 180, 110}, Case{300, 400, 110, 180}})
    {
        SCOPED_TRACE(c.firstWidth);
        // Each row needs a fresh document and a page whose type is back at index 0, since the
        // combo box reports only a change of index.
        TearDown();
        SetUp();
        // The first photo (smallest path) decides; the second has the other orientation.
        ASSERT_TRUE(addPhoto("a.png", c.firstWidth, c.firstHeight));
        ASSERT_TRUE(addPhoto("b.png", c.firstHeight, c.firstWidth));
        QSignalSpy types(page.get(), &LensProWidget::lensTypeChanged);

        child<QComboBox>("pLensTypeValue")->setCurrentIndex(2);
        for (const QString& photo : document->imagePaths())
        {
            EXPECT_EQ(document->image(photo)->lensType(), 2);
            EXPECT_EQ(document->image(photo)->hfov(), c.hfov);
            EXPECT_EQ(document->image(photo)->vfov(), c.vfov);
        }
        ASSERT_EQ(types.count(), 1);
        EXPECT_EQ(types[0][0].toFloat(), static_cast<float>(c.hfov));
        EXPECT_EQ(types[0][1].toInt(), 2);
        EXPECT_EQ(edit("pHFovValue")->text(), QString::number(c.hfov));
        EXPECT_TRUE(child<QGroupBox>("pCropGroup")->isEnabled());
        EXPECT_TRUE(child<QGroupBox>("pLensSetGroup")->isEnabled());

        // The same type again does nothing.
        document->setAllHfov(33);
        // The slot is called directly, because the combo box would not emit anything for an index
        // it already has. The 33 set beforehand would be overwritten if the type's angles were
        // applied again.
        page->lenIndexChanged(2);
        EXPECT_EQ(types.count(), 1);
        EXPECT_EQ(document->firstImage()->hfov(), 33);
    }
}

TEST_F(LensProWidgetTest, TypedValuesReachThePhotosOrTheSignal)
{
    ASSERT_TRUE(addPhoto("a.png", 120, 90));
    OriginalImage* second = addPhoto("b.png", 120, 90);
    ASSERT_TRUE(second);
    QSignalSpy types(page.get(), &LensProWidget::lensTypeChanged);
    QSignalSpy circles(page.get(), &LensProWidget::lensPosChanged);

    // A field of view goes to every photo even with "Apply to all" off.
    child<QCheckBox>("pSyncCheckBox")->setChecked(false);
    type("pHFovValue", "95.5");
    for (const QString& photo : document->imagePaths())
        EXPECT_EQ(document->image(photo)->hfov(), 95.5);
    ASSERT_EQ(types.count(), 1);
    // 95.5 is exact in both float and double, so it can be compared for equality although the
    // signal carries a float.
    EXPECT_EQ(types[0][0].toFloat(), 95.5f);
    type("pHFovValue", "wide");
    // Text that is not a number counts as 0, and that 0 is written to the photos like a typed
    // value.
    EXPECT_EQ(document->firstImage()->hfov(), 0);

    // Circle values are announced, for the current photo while "Apply to all" is off.
    second->setCentre(30, 40);
    second->setRadius(50);
    // Selecting the photo fills the boxes with 30, 40 and 50. The signals below carry all three
    // box values, so the ones not typed come from here.
    page->currentImageChanged(second->path());
    circles.clear();
    type("pCenterXValue", "640");
    type("pCenterYValue", "x");
    child<QCheckBox>("pSyncCheckBox")->setChecked(true);
    type("pCenterRadiusValue", "321");
    ASSERT_EQ(circles.count(), 3);
    EXPECT_EQ(circles[0], (QList<QVariant>{640, 40, 50, second->path()}));
    // The "x" typed for the row is announced as 0, and this 0 stays in force for the next signal
    // too.
    EXPECT_EQ(circles[1], (QList<QVariant>{640, 0, 50, second->path()}));
    EXPECT_EQ(circles[2], (QList<QVariant>{640, 0, 321, QString()}));
}

// Photos whose circles differ, the first one's shown: "Apply to all" gives every photo the one
// value the user changed and nothing else; with it off only the selected photo changes.
TEST_F(LensProWidgetTest, AChangedValueIsTheOnlyOneWritten)
{
    // No two photos agree in any value, so copying a whole circle from the first photo to the
    // others would be noticed.
    const double circles[3][3] = {{719, 721, 691}, {700, 735, 688.5}, {731, 702, 693}};
    std::vector<OriginalImage*> photos;
    for (const char* name : {"a.png", "b.png", "c.png"})
        photos.push_back(addPhoto(name, 144, 144));
    for (size_t i = 0; i < photos.size(); ++i)
    {
        ASSERT_TRUE(photos[i]);
        LensCircleRecord circle;
        circle.centreX = circles[i][0];
        circle.centreY = circles[i][1];
        circle.radius = circles[i][2];
        photos[i]->setLensCircle(circle);
    }
    // Compares all three values of each photo after a step, and so also catches a value that was
    // written along with the changed one.
    auto expectCircles = [&](const std::vector<std::array<double, 3>>& expected) {
        for (size_t i = 0; i < photos.size(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(photos[i]->lensCircle().centreX, expected[i][0]);
            EXPECT_EQ(photos[i]->lensCircle().centreY, expected[i][1]);
            EXPECT_EQ(photos[i]->lensCircle().radius, expected[i][2]);
        }
    };
    // Puts the first photo's circle into the boxes without writing it anywhere. The edits that
    // follow start from these values.
    page->setLensParams(QPoint(719, 721), 691, 190, 3);
    ASSERT_TRUE(child<QCheckBox>("pSyncCheckBox")->isChecked());
    QSignalSpy changes(page.get(), &LensProWidget::lensPosChanged);

    type("pCenterRadiusValue", "687");
    expectCircles({{719, 721, 687}, {700, 735, 687}, {731, 702, 687}});
    type("pCenterXValue", "640");
    expectCircles({{640, 721, 687}, {640, 735, 687}, {640, 702, 687}});
    // A held nudge button steps its one value too.
    page->upValue();
    ASSERT_TRUE(processEventsUntil([&] { return changes.count() >= 3; }, 30000));
    // Stops the repeat that upValue started. Without this, further steps could arrive between the
    // checks below.
    page->rTimer();
    // Two of the signals come from the typed values, and each later one is a step of one pixel up:
    // three signals mean one step, and 721 becomes 720. The number of steps depends on timing, so
    // it is counted.
    const double up = 721 - (changes.count() - 2);
    // The steps start from the 721 in the box, not from each photo's own row, so the 735 and 702
    // of the other photos give way to the same value.
    expectCircles({{640, up, 687}, {640, up, 687}, {640, up, 687}});
    ASSERT_EQ(changes.count(), 2 + int(721 - up));
    EXPECT_EQ(changes[0], (QList<QVariant>{719, 721, 687, QString()}));
    EXPECT_EQ(changes[1], (QList<QVariant>{640, 721, 687, QString()}));

    // "Apply to all" off: the selected photo alone.
    child<QCheckBox>("pSyncCheckBox")->setChecked(false);
    page->currentImageChanged(photos[1]->path());
    type("pCenterYValue", "744");
    expectCircles({{640, up, 687}, {640, 744, 687}, {640, up, 687}});
}

// In Qt 5 a box that loses the focus finishes its editing: a box left as it was shown writes
// nothing and announces nothing, whatever it shows (also a turned centre's fractional text).
TEST_F(LensProWidgetTest, ABoxLeftAsShownWritesNothing)
{
    // The second photo differs from what the boxes will show in all four values. If leaving a box
    // wrote its content, the photo would lose its own.
    OriginalImage* first = addPhoto("a.png", 144, 144);
    OriginalImage* second = addPhoto("b.png", 144, 144);
    ASSERT_TRUE(first && second);
    first->setHfov(190);
    second->setHfov(185);
    second->setCentre(70, 75);
    second->setRadius(66.5);
    page->setLensParams(QPoint(72, 71), 69, 190, 3);
    page->RotateImage(QPointF(72.5, 71));
    QSignalSpy types(page.get(), &LensProWidget::lensTypeChanged);
    QSignalSpy changes(page.get(), &LensProWidget::lensPosChanged);

    // The events are sent straight to the box, so no window has to be visible or active. With the
    // mouse as the reason, QLineEdit emits editingFinished on losing the focus.
    auto focusInAndOut = [](QWidget* box) {
        QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
        QCoreApplication::sendEvent(box, &in);
        QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
        QCoreApplication::sendEvent(box, &out);
    };
    for (const char* box : {"pHFovValue", "pCenterXValue", "pCenterYValue", "pCenterRadiusValue"})
    {
        SCOPED_TRACE(box);
        QSignalSpy finished(edit(box), &QLineEdit::editingFinished);
        focusInAndOut(edit(box));
        EXPECT_EQ(finished.count(), 1); // what the page hears when a field is left
        // The same text typed again is no change either.
        type(box, edit(box)->text());
    }
    EXPECT_EQ(types.count(), 0);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(second->hfov(), 185);
    EXPECT_EQ(second->lensCircle().centreX, 70);
    EXPECT_EQ(second->lensCircle().centreY, 75);
    EXPECT_EQ(second->lensCircle().radius, 66.5);

    // An edit is written once, not again when the box is then left.
    edit("pCenterRadiusValue")->setText("80");
    // The first visit finds 80 in place of the value shown before and writes it. The second finds
    // nothing new, so one signal is all there is.
    focusInAndOut(edit("pCenterRadiusValue"));
    focusInAndOut(edit("pCenterRadiusValue"));
    EXPECT_EQ(changes.count(), 1);
    // "Apply to all" is on here, so the radius reaches the second photo as well, while its centre
    // stays at 70.
    EXPECT_EQ(second->lensCircle().radius, 80);
    EXPECT_EQ(second->lensCircle().centreX, 70);
}

TEST_F(LensProWidgetTest, SelectingAPhotoShowsItsCircle)
{
    ASSERT_TRUE(addPhoto("a.png", 120, 90));
    OriginalImage* photo = addPhoto("b.png", 120, 90);
    ASSERT_TRUE(photo);
    LensCircleRecord circle;
    // Centre and radius are converted differently for the boxes: the centre is rounded, 512.7 to
    // 513 and 300.2 to 300, but the radius is cut off, 333.9 to 333.
    circle.centreX = 512.7;
    circle.centreY = 300.2;
    circle.radius = 333.9;
    photo->setLensCircle(circle);
    QSignalSpy circles(page.get(), &LensProWidget::lensCircleShown);
    QSignalSpy changes(page.get(), &LensProWidget::lensPosChanged);

    page->currentImageChanged(photo->path());
    EXPECT_EQ(edit("pCenterXValue")->text(), "513");
    EXPECT_EQ(edit("pCenterYValue")->text(), "300");
    EXPECT_EQ(edit("pCenterRadiusValue")->text(), "333");
    // Shown to be drawn, not announced as a change of any photo's circle.
    ASSERT_EQ(circles.count(), 1);
    EXPECT_EQ(circles[0], (QList<QVariant>{513, 300, 333}));
    EXPECT_EQ(changes.count(), 0);

    // A path that is not in the document is ignored: nothing is drawn and the boxes keep the
    // previous photo's circle.
    page->currentImageChanged(path("unknown.png"));
    EXPECT_EQ(circles.count(), 1);
    EXPECT_EQ(edit("pCenterXValue")->text(), "513");
}

TEST_F(LensProWidgetTest, ShownLensAndTurnedCentre)
{
    ASSERT_TRUE(addPhoto("a.png", 120, 90));
    // Switched off first, so that the later check can show setLensParams switching it on again.
    child<QCheckBox>("pSyncCheckBox")->setChecked(false);
    page->currentImageChanged(document->firstImage()->path());
    // One list for all three signals records their order relative to each other, which separate
    // spies would not show.
    QStringList order;
    QObject::connect(page.get(), &LensProWidget::lensTypeChanged, [&](float hfov, int t) {
        order << QString("type %1 %2").arg(hfov).arg(t);
    });
    QObject::connect(page.get(), &LensProWidget::lensPosChanged, [&](int x, int y, int r, QString p) {
        order << QString("circle %1 %2 %3 %4").arg(x).arg(y).arg(r).arg(p.isEmpty() ? "all" : "one");
    });
    QObject::connect(page.get(), &LensProWidget::lensCircleShown,
                     [&](int x, int y, int r) { order << QString("shown %1 %2 %3").arg(x).arg(y).arg(r); });

    // Shown, not written into any photo.
    page->setLensParams(QPoint(610, 420), 398.75f, 187.5f, 3);
    // The type is announced before the circle. The signal takes whole numbers, so 398.75 goes out
    // as 398 while the box keeps the fraction.
    EXPECT_EQ(order, (QStringList{"type 187.5 3", "shown 610 420 398"}));
    EXPECT_TRUE(child<QCheckBox>("pSyncCheckBox")->isChecked());
    EXPECT_EQ(edit("pCenterRadiusValue")->text(), "398.75");
    EXPECT_EQ(edit("pHFovValue")->text(), "187.5");
    EXPECT_EQ(child<QComboBox>("pLensTypeValue")->currentIndex(), 3);
    EXPECT_EQ(document->firstImage()->lensType(), 0); // shown, not detected again
    EXPECT_TRUE(child<QGroupBox>("pCropGroup")->isEnabled());
    // Type 1 has no use for the crop group, which is enabled for types 2 and 3. The lens settings
    // stay available.
    page->setLensParams(QPoint(1, 2), 3, 90, 1);
    EXPECT_FALSE(child<QGroupBox>("pCropGroup")->isEnabled());
    EXPECT_TRUE(child<QGroupBox>("pLensSetGroup")->isEnabled());

    order.clear();
    // A turned centre changes the two boxes and emits nothing.
    page->RotateImage(QPointF(2500.5, 1000));
    EXPECT_TRUE(order.isEmpty());
    EXPECT_EQ(edit("pCenterXValue")->text(), "2500.5");
    EXPECT_EQ(edit("pCenterYValue")->text(), "1000");
    type("pCenterRadiusValue", "7");
    // The fraction of the turned centre is dropped when it is announced, 2500.5 as 2500. The path
    // is empty because setLensParams has switched "Apply to all" on.
    EXPECT_EQ(order, (QStringList{"circle 2500 1000 7 all"}));
}

TEST_F(LensProWidgetTest, HeldNudgeButtonStepsEveryFiftyMilliseconds)
{
    page->setLensParams(QPoint(600, 400), 300, 180, 3); // enables the buttons
    QPushButton* zoomIn = child<QPushButton>("pZoomInValue");
    QSignalSpy circles(page.get(), &LensProWidget::lensPosChanged);
    circles.clear();

    // Released before the first interval: nothing.
    pressLeft(zoomIn, QPoint(12, 12));
    releaseLeft(zoomIn, QPoint(12, 12));
    // Waits for three intervals, long enough for a timer that was left running to give itself
    // away.
    processEventsFor(150);
    EXPECT_EQ(circles.count(), 0);
    EXPECT_EQ(edit("pCenterRadiusValue")->text(), "300");

    // The repeat timer of the page, while held: one, every 50 ms, none once released.
    auto timers = [&] { return QAbstractEventDispatcher::instance()->registeredTimers(page.get()); };
    // The dispatcher lists timers by the object they are registered for. A QTimer would be
    // registered under itself, so this list shows a timer the page runs as its own.
    EXPECT_TRUE(timers().isEmpty());
    pressLeft(zoomIn, QPoint(12, 12));
    ASSERT_EQ(timers().size(), 1);
    EXPECT_EQ(timers()[0].interval, 50);
    EXPECT_EQ(timers()[0].timerType, Qt::CoarseTimer);
    // Returns as soon as three steps have been announced. The 30 seconds are only an upper limit
    // for a slow machine.
    ASSERT_TRUE(processEventsUntil([&] { return circles.count() >= 3; }, 30000));
    releaseLeft(zoomIn, QPoint(12, 12));
    EXPECT_TRUE(timers().isEmpty());
    // Counted after the release, since more than three steps may have come in by then. With three,
    // the radii are 301, 302 and 303, and the box ends at 303.
    const int steps = circles.count();
    for (int i = 0; i < steps; ++i)
        EXPECT_EQ(circles[i], (QList<QVariant>{600, 400, 301 + i, QString()}));
    EXPECT_EQ(edit("pCenterRadiusValue")->text(), QString::number(300 + steps));
    processEventsFor(150);
    EXPECT_EQ(circles.count(), steps); // stopped

    circles.clear();
    QPushButton* up = child<QPushButton>("pUpValue");
    pressLeft(up, QPoint(12, 12));
    ASSERT_TRUE(processEventsUntil([&] { return circles.count() >= 1; }, 30000));
    releaseLeft(up, QPoint(12, 12));
    // Up means a smaller row, 400 to 399, and the radius reached above is kept. Only the first
    // signal is compared, as more may have followed before the release.
    EXPECT_EQ(circles[0], (QList<QVariant>{600, 399, 300 + steps, QString()}));
}
