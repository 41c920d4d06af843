#include "PhotoParam.h"

#include <gtest/gtest.h>

TEST(PhotoParam, NewRecordIsZero)
{
    PhotoParam p;
    EXPECT_EQ(p.imageType, 0);
    EXPECT_EQ(p.circleR, 0);
    EXPECT_EQ(p.hfov, 0.0);
    EXPECT_EQ(p.roll, 0.0);
}
