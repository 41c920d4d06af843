/*
 * Checks a table of view and picture sizes: the smaller side ratio wins (1000/4000 = 0.25 against
 * 600/3000 = 0.2 gives 0.2), while a view side above 3000 or an empty picture gives 1.
 */
#include "ViewFit.h"

#include <gtest/gtest.h>

TEST(ViewFit, FitsBySmallerRatioUnlessTheViewIsHuge)
{
    struct Case
    {
        QSize view, picture;
        float scale;
    };
    const Case cases[] = {
        {{1000, 600}, {4000, 3000}, 0.2f},
        {{800, 800}, {400, 200}, 2.0f},
        {{3000, 3000}, {6000, 6000}, 0.5f},
        {{3001, 600}, {4000, 3000}, 1.0f},
        {{600, 3001}, {4000, 3000}, 1.0f},
        {{1000, 600}, {}, 1.0f},
        {{1000, 600}, {0, 300}, 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(viewfit::fitScale(c.view, c.picture), c.scale)
            << c.view.width() << "x" << c.view.height() << " " << c.picture.width() << "x" << c.picture.height();
}
