/*
 * Checks how a panorama keeps its image numbers consistent while images, control points and
 * options change. A test builds a PanoramaImage, calls its setters one after another and compares
 * the set of changed images along the way. Nothing here clears that set, so an expected set also
 * holds the marks of earlier calls. The last two tests pick or remove images and trace how points
 * and references are renumbered.
 */
#include "PanoramaModel.h"

#include <gtest/gtest.h>

namespace
{

// The x values are ten times the image numbers, so point(2, 5) has x1 = 20 and x2 = 50. A test can
// then see that renumbering leaves the coordinates alone.
ControlPoint point(int32_t first, int32_t second, int32_t mode = 0)
{
    ControlPoint p;
    p.firstImage = first;
    p.secondImage = second;
    p.x1 = first * 10.0;
    p.y1 = 1.5;
    p.x2 = second * 10.0;
    p.y2 = 2.5;
    p.mode = mode;
    return p;
}

SrcPanoImg namedImage(const std::string& name)
{
    SrcPanoImg image;
    image.fileName = name;
    image.width = 100;
    image.height = 80;
    return image;
}

PanoramaImage panoramaWithImages(int count)
{
    PanoramaImage pano;
    for (int i = 0; i < count; ++i)
        pano.addImage(namedImage("image" + std::to_string(i)));
    return pano;
}

} // namespace

TEST(PanoramaModel, AddImageNumbersAndMarksTheNewImage)
{
    PanoramaImage pano;
    EXPECT_EQ(pano.addImage(namedImage("a")), 0u);
    // The set and the isChanged flag are separate: adding an image marks it but leaves the flag
    // false, whereas setting control points turns the flag on.
    EXPECT_EQ(pano.getChangedImages(), std::set<unsigned>{0});
    EXPECT_FALSE(pano.isChanged());
    EXPECT_EQ(pano.addImage(namedImage("b")), 1u);
    EXPECT_EQ(pano.getImageCount(), 2u);
    EXPECT_EQ(pano.getOptimizeVariables().size(), 2u);
    EXPECT_EQ(pano.getImage(1).getName(), "b");
}

TEST(PanoramaModel, SetControlPointsMarksTheImagesOfOldAndNewPoints)
{
    // No images, so that only the points mark anything.
    PanoramaImage pano;
    EXPECT_FALSE(pano.isChanged());
    pano.setControlPoints({point(1, 2)});
    EXPECT_EQ(pano.getChangedImages(), (std::set<unsigned>{1, 2}));
    EXPECT_TRUE(pano.isChanged());

    pano.setControlPoints({});
    EXPECT_TRUE(pano.getControlPoints().empty());
    EXPECT_EQ(pano.getChangedImages(), (std::set<unsigned>{1, 2}));

    pano.setControlPoints({point(4, 4, 1), point(3, 5, 2)});
    EXPECT_EQ(pano.getChangedImages(), (std::set<unsigned>{1, 2, 3, 4, 5}));
    // Modes 0 to 2 are not line groups: nothing is renumbered.
    EXPECT_EQ(pano.getControlPoints()[0].mode, 1);
    EXPECT_EQ(pano.getControlPoints()[1].mode, 2);
}

TEST(PanoramaModel, LineGroupsAreRenumberedFromThree)
{
    struct Case
    {
        std::vector<int32_t> modes;
        std::vector<int32_t> expected;
    };
    // New numbers follow the size of the old ones, not their place in the list: of 7, 4 and 9 the
    // 4 becomes 3, the 7 becomes 4 and the 9 becomes 5. Equal modes stay one group.
    const std::vector<Case> cases = {
        {{7, 4, 9}, {4, 3, 5}},
        {{5, 5, 12}, {3, 3, 4}},
        {{0, 1, 2, 3}, {0, 1, 2, 3}},
        {{0, 8, 2, 8, 1}, {0, 3, 2, 3, 1}},
    };
    for (const Case& c : cases)
    {
        PanoramaImage pano;
        CPointVector points;
        for (int32_t mode : c.modes)
            points.push_back(point(0, 1, mode));
        pano.setControlPoints(points);
        std::vector<int32_t> modes;
        for (const ControlPoint& p : pano.getControlPoints())
            modes.push_back(p.mode);
        EXPECT_EQ(modes, c.expected);
    }
}

TEST(PanoramaModel, SetOptionsMarksOnlyChangedReferences)
{
    PanoramaImage pano;
    PanoOptions options;
    pano.setOptions(options);
    EXPECT_TRUE(pano.getChangedImages().empty());

    options.referenceImage = 3;
    pano.setOptions(options);
    // Both the old reference 0 and the new reference 3 are marked.
    EXPECT_EQ(pano.getChangedImages(), (std::set<unsigned>{0, 3}));

    options.secondReferenceImage = 5;
    pano.setOptions(options);
    EXPECT_EQ(pano.getChangedImages(), (std::set<unsigned>{0, 3, 5}));
    EXPECT_EQ(pano.getOptions().secondReferenceImage, 5);
}

TEST(PanoramaModel, SubPanoramaRenumbersImagesPointsAndReferences)
{
    PanoramaImage pano = panoramaWithImages(6);
    OptimizeVector variables(6);
    variables[5] = {"y"};
    pano.setOptimizeVariables(variables);
    // The last point has an end in image 1, which is not picked below, so it is dropped.
    pano.setControlPoints({point(2, 5), point(5, 2), point(1, 2)});
    PanoOptions options;
    options.referenceImage = 5;
    options.secondReferenceImage = 3;
    pano.setOptions(options);

    // The picked images keep their old relative order whatever the order here: 2 becomes 0 and 5
    // becomes 1.
    const PanoramaImage sub = pano.subPanorama({5, 2});
    ASSERT_EQ(sub.getImageCount(), 2u);
    EXPECT_EQ(sub.getImage(0).getName(), "image2");
    EXPECT_EQ(sub.getImage(1).getName(), "image5");
    EXPECT_EQ(sub.getOptimizeVariables()[1], OptimizeVariableSet{"y"});
    ASSERT_EQ(sub.getControlPoints().size(), 2u);
    EXPECT_EQ(sub.getControlPoints()[0].firstImage, 0);
    EXPECT_EQ(sub.getControlPoints()[0].secondImage, 1);
    EXPECT_EQ(sub.getControlPoints()[0].x1, 20.0); // other fields unchanged
    EXPECT_EQ(sub.getControlPoints()[1].firstImage, 1);
    EXPECT_EQ(sub.getControlPoints()[1].secondImage, 0);
    EXPECT_EQ(sub.getOptions().referenceImage, 1);
    // Image 3 was not picked, so the reference to it falls back to 0.
    EXPECT_EQ(sub.getOptions().secondReferenceImage, 0);
    // The mark set and the flag are copied in the old numbering.
    EXPECT_EQ(sub.getChangedImages(), pano.getChangedImages());
    EXPECT_TRUE(sub.isChanged());
}

TEST(PanoramaModel, RemoveImageRenumbersPointsAndResetsReferences)
{
    PanoramaImage pano = panoramaWithImages(4);
    // Removing image 1 drops the first two points and shifts higher numbers down by one: (2, 3)
    // becomes (1, 2) and (3, 0) becomes (2, 0).
    pano.setControlPoints({point(0, 1), point(1, 3), point(2, 3), point(3, 0)});
    PanoOptions options;
    options.referenceImage = 3;
    pano.setOptions(options);

    pano.removeImage(1);
    ASSERT_EQ(pano.getImageCount(), 3u);
    EXPECT_EQ(pano.getOptimizeVariables().size(), 3u);
    EXPECT_EQ(pano.getImage(1).getName(), "image2");
    ASSERT_EQ(pano.getControlPoints().size(), 2u);
    EXPECT_EQ(pano.getControlPoints()[0].firstImage, 1);
    EXPECT_EQ(pano.getControlPoints()[0].secondImage, 2);
    EXPECT_EQ(pano.getControlPoints()[1].firstImage, 2);
    EXPECT_EQ(pano.getControlPoints()[1].secondImage, 0);
    // The reference goes back to 0 and does not follow image 3 to its new number 2.
    EXPECT_EQ(pano.getOptions().referenceImage, 0);
}
