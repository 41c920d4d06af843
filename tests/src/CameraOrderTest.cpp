#include "CameraOrder.h"

#include "ControlPointFixture.h"

#include <gtest/gtest.h>

using namespace lumivaste;
using testcp::controlPoint;

namespace
{

TEST(CameraOrderTest, FramesThatDoNotSortInCameraOrder)
{
    // Cameras 0 ... 3; sorted, "cam10" comes before "cam2".
    const QStringList frames{"/f/cam1.jpg", "/f/cam2.jpg", "/f/cam10.jpg", "/f/cam3.jpg"};
    QStringList sorted = frames;
    sorted.sort();
    const std::vector<int> imageOfCamera = imageNumbersOfCameras(frames, sorted);
    EXPECT_EQ(imageOfCamera, (std::vector<int>{0, 2, 1, 3}));
    ASSERT_TRUE(isPermutation(imageOfCamera));

    // Records land on their photos and come back in camera order.
    const std::vector<int> records{100, 101, 102, 103};
    const std::vector<int> byImage = reordered(records, imageOfCamera);
    EXPECT_EQ(byImage, (std::vector<int>{100, 102, 101, 103}));
    std::vector<int> cameraOfImage(4);
    for (int camera = 0; camera < 4; ++camera)
        cameraOfImage[static_cast<size_t>(imageOfCamera[static_cast<size_t>(camera)])] = camera;
    EXPECT_EQ(reordered(byImage, cameraOfImage), records);

    // Point ends the same way; a point on a camera without photo is left out.
    const std::vector<ControlPoint> points{controlPoint(1, 2, 1, 2, 3, 4), controlPoint(0, 5, 1, 1, 1, 1)};
    const std::vector<ControlPoint> onImages = renumbered(points, imageOfCamera);
    ASSERT_EQ(onImages.size(), 1u);
    EXPECT_EQ(onImages[0].firstImage, 2);
    EXPECT_EQ(onImages[0].secondImage, 1);
    EXPECT_EQ(onImages[0].x2, 3);
    const std::vector<ControlPoint> back = renumbered(onImages, cameraOfImage);
    EXPECT_EQ(back[0].firstImage, 1);
    EXPECT_EQ(back[0].secondImage, 2);
}

TEST(CameraOrderTest, WhatIsNoPermutation)
{
    EXPECT_TRUE(isPermutation({}));
    EXPECT_FALSE(isPermutation({0, 0}));
    EXPECT_FALSE(isPermutation({0, 2}));
    EXPECT_FALSE(isPermutation({-1, 0}));
    // A frame the project does not hold.
    EXPECT_EQ(imageNumbersOfCameras({"/a", "/b"}, {"/a"}), (std::vector<int>{0, -1}));
}

} // namespace
