/*
 * Tests a custom dock title bar in both orientations: its size hint, the strip at its end that
 * closes the dock, and the close mark painted there. Each case builds a shown main window with one
 * dock carrying the bar, handles pending events so that the layout is settled, then measures,
 * presses or grabs the bar.
 */
#include "BlueTitleBar.h"

#include "EditorFixtures.h"

#include <QDockWidget>
#include <QImage>
#include <QMainWindow>
#include <QPixmap>

namespace
{

// The window owns the dock once addDockWidget has run, and the dock owns the bar, so destroying
// the window frees both. dock is declared before bar because bar's initialiser uses it.
struct TitleBarDock
{
    QMainWindow window;
    QDockWidget* dock = new QDockWidget("Gallery");
    BlueTitleBar* bar = new BlueTitleBar(dock);

    explicit TitleBarDock(bool vertical)
    {
        dock->setTitleBarWidget(bar);
        if (vertical)
            dock->setFeatures(dock->features() | QDockWidget::DockWidgetVerticalTitleBar);
        window.addDockWidget(Qt::BottomDockWidgetArea, dock);
        window.resize(400, 300);
        window.show();
        QApplication::processEvents();
    }
};

// Whether a column (or row) of the grabbed bar holds any of the close mark's white strokes.
bool holdsMark(const QImage& image, int from, int to, bool columns)
{
    for (int a = from; a < to; ++a)
        for (int b = 0; b < (columns ? image.height() : image.width()); ++b)
        {
            const QColor colour = columns ? image.pixelColor(a, b) : image.pixelColor(b, a);
            // A slightly dimmed stroke such as (235, 235, 255) still counts, while a blue pixel
            // fails on red.
            if (colour.red() > 230 && colour.green() > 230)
                return true;
        }
    return false;
}

TEST(BlueTitleBarTest, SizeHintFollowsThePictures)
{
    editorApplication();
    const int pictureWidth = QPixmap(":/titlebarRight.png").width();
    // A picture 16 wide would make both orientations' hints 16 x 16 and hide a missing swap.
    ASSERT_GT(pictureWidth, 16) << "the close picture is not compiled in, or is square";

    TitleBarDock horizontal(false);
    EXPECT_EQ(horizontal.bar->sizeHint(), QSize(pictureWidth, 16));
    EXPECT_EQ(horizontal.bar->minimumSizeHint(), QSize(pictureWidth, 16));
    EXPECT_EQ(horizontal.bar->height(), 16);

    TitleBarDock vertical(true);
    EXPECT_EQ(vertical.bar->sizeHint(), QSize(16, pictureWidth));
    EXPECT_EQ(vertical.bar->width(), 16);
}

TEST(BlueTitleBarTest, PressOnTheRightEndClosesTheDock)
{
    editorApplication();
    struct Case
    {
        bool vertical;
        int fromEnd;
        bool closes;
    };
    // Offsets 0 to 15 from the end close the dock and 16 no longer does, so the active strip is 16
    // pixels long.
    for (const Case& c : {Case{false, 16, false}, Case{false, 15, true}, Case{false, 0, true},
                          Case{false, 200, false}, Case{true, 16, false}, Case{true, 15, true}})
    {
        TitleBarDock dock(c.vertical);
        const QRect rect = dock.bar->rect();
        // A vertical bar is a horizontal one turned anticlockwise: its right end lies at the top.
        const QPoint press = c.vertical ? QPoint(8, rect.top() + c.fromEnd) : QPoint(rect.right() - c.fromEnd, 8);
        sendMouse(dock.bar, QEvent::MouseButtonPress, press);
        // A press left to the dock starts its drag; the release ends it.
        if (!dock.dock->isHidden())
            sendMouse(dock.bar, QEvent::MouseButtonRelease, press);
        QApplication::processEvents();
        EXPECT_EQ(dock.dock->isHidden(), c.closes) << (c.vertical ? "vertical, " : "horizontal, ") << c.fromEnd
                                                   << " px from the end";
    }
}

TEST(BlueTitleBarTest, CloseMarkIsPaintedAtTheEnd)
{
    editorApplication();
    TitleBarDock horizontal(false);
    const QImage flat = horizontal.bar->grab().toImage();
    // Also requires a device pixel ratio of 1, since a grab at ratio 2 would be 32 high.
    ASSERT_EQ(flat.height(), 16);
    EXPECT_TRUE(holdsMark(flat, flat.width() - 16, flat.width(), true));
    EXPECT_FALSE(holdsMark(flat, 0, flat.width() - 40, true));

    TitleBarDock vertical(true);
    const QImage turned = vertical.bar->grab().toImage();
    ASSERT_EQ(turned.width(), 16);
    EXPECT_TRUE(holdsMark(turned, 0, 16, false));
    EXPECT_FALSE(holdsMark(turned, 40, turned.height(), false));
}

} // namespace
