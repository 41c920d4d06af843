/*
 * Checks how the flow layout places fixed-size items in rows and how it derives its height and
 * minimum size from a width. The first test sets the geometry directly, the second lets the
 * surrounding dock supply the width.
 */
#include "FlowLayout.h"
#include "InputViewsSupport.h"

#include <gtest/gtest.h>

#include <QWidget>


TEST(FlowLayout, RowsWrapOnceAnItemWouldStartPastTheRightEdge)
{
    inputviews::application();
    QWidget content;
    // No margin and gaps of 6, so 300 wide items start every 306 pixels.
    auto* layout = new FlowLayout(0, 6, 6);
    content.setLayout(layout);
    for (int i = 0; i < 4; i++)
    {
        auto* square = new QWidget;
        square->setFixedSize(300, 300);
        layout->addWidget(square);
    }
    content.show();
    layout->setGeometry(QRect(0, 0, 700, 1000));
    // 612 still lies inside 0 .. 699, so the third item starts there and sticks out.
    const QPoint expected[] = {{0, 0}, {306, 0}, {612, 0}, {0, 306}};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(layout->itemAt(i)->geometry().topLeft(), expected[i]) << i;
    // Two rows need 300 + 6 + 300. At 1300 the fourth item starts at 918, so one row is enough.
    EXPECT_EQ(layout->heightForWidth(700), 606);
    EXPECT_EQ(layout->heightForWidth(1300), 300);

    EXPECT_EQ(layout->count(), 4);
    EXPECT_EQ(layout->itemAt(4), nullptr);
    EXPECT_EQ(layout->itemAt(-1), nullptr);
    EXPECT_EQ(layout->takeAt(7), nullptr);
    // takeAt passes the item to the caller. The widget goes first, as it is reached through the
    // item.
    QLayoutItem* last = layout->takeAt(3);
    EXPECT_EQ(layout->count(), 3);
    delete last->widget();
    delete last;
}

TEST(FlowLayout, MinimumSizeRoundsToWholeItemsOfTheDockWidth)
{
    inputviews::application();
    QWidget dock;
    dock.resize(700, 400);
    // Without a grandparent widget: the largest item plus the margins.
    QWidget content;
    auto* layout = new FlowLayout(5, 0, 0);
    content.setLayout(layout);
    auto* small = new QWidget;
    small->setMinimumSize(120, 300);
    auto* wide = new QWidget;
    wide->setMinimumSize(300, 80);
    layout->addWidget(small);
    layout->addWidget(wide);
    // Width comes from one item and height from the other: 300 + 2 × 5 each.
    EXPECT_EQ(layout->minimumSize(), QSize(310, 310));
    EXPECT_EQ(layout->sizeHint(), layout->minimumSize());

    // Inside a dock of 700: ceil(690 / 300) = 3 items wide.
    content.setParent(&dock);
    // Three items of 300 plus both margins of 5.
    EXPECT_EQ(layout->minimumSize(), QSize(910, 310));
    EXPECT_TRUE(layout->hasHeightForWidth());
    EXPECT_EQ(layout->expandingDirections(), Qt::Orientations());
}
