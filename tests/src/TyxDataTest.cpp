/*
 * Exercises the project document that holds photos sorted by path, control points naming photos by
 * number, linked-image lists and an images-changed flag. A table of operations runs each one on
 * the same small project and compares result, flag, paths and point numbers. Separate tests cover
 * the fresh state, group lookup, and turning and swapping points, and a fixture with real pictures
 * checks that points stay on coloured markers. Because numbers follow path order, adding, removing
 * or swapping photos has to renumber the points, and much of the checking is about that.
 */
#include "ImageCache.h"
#include "TyxData.h"

#include "ControlPointFixture.h"
#include "PhotoFixtures.h"

#include <QPainter>

#include <array>
#include <functional>
#include <stdexcept>

namespace
{

OriginalImage* photo(const QString& path, int width, int height)
{
    auto* image = new OriginalImage;
    image->setPath(path);
    image->setSize(width, height);
    return image;
}

ControlPoint point(int first, int second, double x1 = 1, double y1 = 2, double x2 = 3, double y2 = 4)
{
    return testcp::controlPoint(first, second, x1, y1, x2, y2);
}

std::vector<std::array<int, 2>> pointImages(const TyxData& data)
{
    // Only the photo numbers are kept, in point order, so a renumbered or reordered list shows in
    // a plain comparison.
    std::vector<std::array<int, 2>> images;
    for (const ControlPoint& p : data.getControlPoints())
        images.push_back({p.firstImage, p.secondImage});
    return images;
}

// Every row starts from photos a.jpg (100 x 50) and c.jpg (100 x 60), a point from a to c and
// one on c alone, linked-image lists and the images-changed flag as the row says.
struct Operation
{
    const char* what;
    bool flagBefore;
    std::function<int(TyxData&)> run; // the operation's result: 0 or 1, -1 when it has none
    int result;
    bool flagAfter;
    QStringList paths;
    std::vector<std::array<int, 2>> points;
    std::function<void(TyxData&)> check;
};

const QString a = "/p/a.jpg";
const QString c = "/p/c.jpg";
const LensCircleRecord someCircle = {4000, 3000, 2800, 2700, 0, 0, 2100.5, 1400.5, 1350};

TEST(TyxDataTest, Operations)
{
    const QStringList ac = {a, c};
    // Point 0 joins a and c, point 1 lies on c alone. With /p/0.jpg in front each number goes up
    // by one, giving {1, 2} and {2, 2}.
    const std::vector<std::array<int, 2>> unchanged = {{0, 1}, {1, 1}};
    const std::vector<Operation> operations = {
        {"adding a path already present keeps the first photo", false,
         [](TyxData& d) {
             // The refused photo stays with the caller, so the unique_ptr frees it. The flag is
             // still raised, as it also is when no photo is passed.
             std::unique_ptr<OriginalImage> second(photo(a, 7, 7));
             return int(d.addImage(second.get()));
         },
         0, true, ac, unchanged, [](TyxData& d) { EXPECT_EQ(d.image(a)->width(), 100); }},
        {"adding a path that sorts first moves the points' numbers up",
         false,
         [](TyxData& d) { return int(d.addImage(photo("/p/0.jpg", 1, 1))); },
         1,
         true,
         {"/p/0.jpg", a, c},
         {{1, 2}, {2, 2}},
         nullptr},
        {"adding a path that sorts last",
         false,
         [](TyxData& d) { return int(d.addImage(photo("/p/z.jpg", 1, 1))); },
         1,
         true,
         {a, c, "/p/z.jpg"},
         unchanged,
         nullptr},
        {"adding no photo", false, [](TyxData& d) { return int(d.addImage(nullptr)); }, 0, true, ac,
         unchanged, nullptr},
        {"removing an absent path", false,
         [](TyxData& d) {
             d.removeImage("/p/b.jpg");
             return -1;
         },
         -1, true, ac, unchanged, nullptr},
        {"removing a photo drops its points and moves higher numbers down",
         false,
         [](TyxData& d) {
             // Point {0, 1} goes because one end lies on a; {1, 1} stays and becomes {0, 0}, as c
             // moves down to number 0.
             d.removeImage(a);
             return -1;
         },
         -1,
         true,
         {c},
         {{0, 0}},
         nullptr},
        {"swapping photos swaps their numbers in the points",
         false,
         [](TyxData& d) {
             // The photos change places under the paths, so the path list stays the same while a
             // now leads to the photo 60 high. Points follow their photo: {0, 1} becomes {1, 0}
             // and {1, 1} becomes {0, 0}.
             d.swapImages(a, c);
             return -1;
         },
         -1,
         true,
         ac,
         {{1, 0}, {0, 0}},
         [](TyxData& d) { EXPECT_EQ(d.image(a)->height(), 60); }},
        {"isSameSize of photos of two sizes", false, [](TyxData& d) { return int(d.isSameSize()); }, 0, false,
         ac, unchanged, nullptr},
        {"isSameSize of one photo",
         false,
         [](TyxData& d) {
             d.removeImage(c);
             // removeImage has raised the flag; lowering it again shows that isSameSize leaves it
             // alone. A single photo gives false, not true. Both points touch c, so none remain.
             d.imagesChanged = false;
             return int(d.isSameSize());
         },
         0,
         false,
         {a},
         {},
         nullptr},
        {"isSameSize of an empty project",
         false,
         [](TyxData& d) {
             d.clear();
             return int(d.isSameSize());
         },
         0,
         false,
         {},
         {},
         nullptr},
        {"a lens circle for every photo of an empty project",
         false,
         [](TyxData& d) {
             d.clear();
             // QString() stands for every photo. With no photo there the call still succeeds and
             // raises the flag, unlike a path that is not found.
             return int(d.setLensCircle(QPoint(5, 6), 7, QString()));
         },
         1,
         true,
         {},
         {},
         nullptr},
        {"a lens circle for every photo", false,
         [](TyxData& d) { return int(d.setLensCircle(QPoint(5, 6), 7, "")); }, 1, true, ac, unchanged,
         [](TyxData& d) {
             EXPECT_EQ(d.image(c)->centre(), QPoint(5, 6));
             EXPECT_EQ(d.image(a)->radius(), 7);
         }},
        {"a lens circle for an absent path", false,
         [](TyxData& d) { return int(d.setLensCircle(QPoint(5, 6), 7, "/p/b.jpg")); }, 0, false, ac,
         unchanged, nullptr},
        {"one circle value for every photo keeps their other values", false,
         [](TyxData& d) {
             d.image(a)->setCentre(10, 20);
             d.image(a)->setRadius(30.5);
             d.image(c)->setCentre(40, 50);
             d.image(c)->setRadius(60);
             // Only the radius is replaced: 30.5 and 60 both become 687, while the two different
             // centres must survive.
             return int(d.setLensCircleValue(TyxData::CircleValue::Radius, 687, QString()));
         },
         1, true, ac, unchanged,
         [](TyxData& d) {
             EXPECT_EQ(d.image(a)->centre(), QPoint(10, 20));
             EXPECT_EQ(d.image(c)->centre(), QPoint(40, 50));
             EXPECT_EQ(d.image(a)->radius(), 687);
             EXPECT_EQ(d.image(c)->radius(), 687);
         }},
        {"one circle value for one photo", false,
         [](TyxData& d) {
             d.image(a)->setCentre(10, 20);
             d.image(c)->setCentre(40, 50);
             return int(d.setLensCircleValue(TyxData::CircleValue::CentreY, 7, c));
         },
         1, true, ac, unchanged,
         [](TyxData& d) {
             EXPECT_EQ(d.image(a)->centre(), QPoint(10, 20));
             EXPECT_EQ(d.image(c)->centre(), QPoint(40, 7));
         }},
        {"one circle value for an absent path", false,
         [](TyxData& d) { return int(d.setLensCircleValue(TyxData::CircleValue::CentreX, 7, "/p/b.jpg")); }, 0,
         false, ac, unchanged, nullptr},
        {"setLens of an absent path", false,
         [](TyxData& d) { return int(d.setLens("/p/b.jpg", 90, 60, 3, someCircle, QPoint(1, 2), 3)); }, 0,
         false, ac, unchanged, nullptr},
        {"setLens of one photo leaves the flag", false,
         [](TyxData& d) { return int(d.setLens(c, 90, 60, 3, someCircle, QPoint(1, 2), 3)); }, 1, false, ac,
         unchanged,
         [](TyxData& d) {
             EXPECT_EQ(d.image(c)->lensType(), 3);
             EXPECT_EQ(d.image(c)->lensCircle().boxWidth, 2800);
             // This centre comes from the separate argument, while the box values come from the
             // record. Unlike setAllLens, setLens leaves the flag as it was.
             EXPECT_EQ(d.image(c)->centre(), QPoint(1, 2));
             EXPECT_EQ(d.image(a)->lensType(), 0);
         }},
        {"setAllHfov leaves the flag", false, [](TyxData& d) { return int(d.setAllHfov(77)); }, 1, false, ac,
         unchanged, [](TyxData& d) { EXPECT_EQ(d.image(c)->hfov(), 77); }},
        {"setAllLens: the centre and radius given apart win over the record's", false,
         [](TyxData& d) { return int(d.setAllLens(90, 60, 2, someCircle, QPoint(11, 12), 13)); }, 1, true, ac,
         unchanged,
         [](TyxData& d) {
             for (const QString& path : {a, c})
             {
                 const OriginalImage& image = *d.image(path);
                 EXPECT_EQ(image.hfov(), 90);
                 EXPECT_EQ(image.vfov(), 60);
                 EXPECT_EQ(image.lensType(), 2);
                 EXPECT_EQ(image.lensCircle().imageWidth, 4000);
                 // The separate centre is written into the stored record in place of the record's
                 // own, while imageWidth is kept from it.
                 EXPECT_EQ(image.lensCircle().centreX, 11);
                 EXPECT_EQ(image.radius(), 13);
             }
         }},
        {"copyLensFromFirst of no photo", false, [](TyxData& d) { return int(d.copyLensFromFirst(nullptr)); },
         0, false, ac, unchanged, nullptr},
        {"copyLensFromFirst truncates the centre", false,
         [](TyxData& d) {
             LensCircleRecord circle = someCircle;
             // The fractions tell cutting from rounding: 512.7 must arrive as 512, where rounding
             // would give 513. The stored record of the copy holds the cut value too.
             circle.centreX = 512.7;
             circle.centreY = 300.2;
             d.image(a)->setLensCircle(circle);
             d.image(a)->setLensType(3);
             d.image(a)->setHfov(190);
             return int(d.copyLensFromFirst(d.image(c)));
         },
         1, true, ac, unchanged,
         [](TyxData& d) {
             const OriginalImage& copy = *d.image(c);
             EXPECT_EQ(copy.centre(), QPoint(512, 300));
             EXPECT_EQ(copy.lensCircle().centreX, 512);
             EXPECT_EQ(copy.lensCircle().boxHeight, 2700);
             EXPECT_EQ(copy.radius(), 1350);
             EXPECT_EQ(copy.lensType(), 3);
             EXPECT_EQ(copy.hfov(), 190);
         }},
        {"copyLensFromFirst in an empty project",
         false,
         [](TyxData& d) {
             d.clear();
             OriginalImage lone;
             return int(d.copyLensFromFirst(&lone));
         },
         0,
         false,
         {},
         {},
         nullptr},
        {"adding a control point",
         true,
         [](TyxData& d) { return int(d.addControlPoint(point(1, 0))); },
         1,
         false,
         ac,
         {{0, 1}, {1, 1}, {1, 0}},
         nullptr},
        {"removing a control point keeps the order of the rest",
         true,
         [](TyxData& d) {
             d.addControlPoint(point(1, 0));
             // addControlPoint has just lowered the flag; raising it again shows that the removal
             // lowers it by itself.
             d.imagesChanged = true;
             return int(d.removeControlPoint(0));
         },
         1,
         false,
         ac,
         {{1, 1}, {1, 0}},
         nullptr},
        {"removing a control point out of range", true,
         [](TyxData& d) { return int(d.removeControlPoint(2)) + int(d.removeControlPoint(-1)); }, 0, true, ac,
         unchanged, nullptr},
        {"replacing a control point",
         true,
         [](TyxData& d) { return int(d.replaceControlPoint(1, point(0, 0))); },
         1,
         false,
         ac,
         {{0, 1}, {0, 0}},
         nullptr},
        {"replacing a control point out of range throws", true,
         [](TyxData& d) {
             // Two points exist, so 0 and 1 are valid. An index outside throws here, while
             // removeControlPoint returns false; both leave the points and the flag alone.
             EXPECT_THROW(d.replaceControlPoint(2, point(0, 0)), std::out_of_range);
             EXPECT_THROW(d.replaceControlPoint(-1, point(0, 0)), std::out_of_range);
             return -1;
         },
         -1, true, ac, unchanged, nullptr},
        {"rotating the points of an absent path", false,
         [](TyxData& d) {
             d.rotateImage("/p/b.jpg", 90);
             return -1;
         },
         -1, false, ac, unchanged, nullptr},
        {"clear keeps the linked-image lists",
         false,
         [](TyxData& d) {
             d.resultPano = std::make_unique<PanoImage>(QImage(20, 10, QImage::Format_RGB888), false);
             d.clear();
             return -1;
         },
         -1,
         false,
         {},
         {},
         [](TyxData& d) {
             EXPECT_EQ(d.linkedImageNames.size(), 2u);
             EXPECT_EQ(d.resultPano, nullptr);
             EXPECT_EQ(d.firstImage(), nullptr);
         }},
    };

    for (const Operation& op : operations)
    {
        SCOPED_TRACE(op.what);
        TyxData data;
        // Added in reverse, so that the numbers used below come from the path order and not from
        // the order of adding.
        ASSERT_TRUE(data.addImage(photo(c, 100, 60)));
        ASSERT_TRUE(data.addImage(photo(a, 100, 50)));
        // Assigned directly and only after both photos are in, since addImage renumbers existing
        // points when a path sorts in front.
        data.controlPoints = {point(0, 1), point(1, 1)};
        data.linkedImageNames = {{a.toStdString(), c.toStdString()}, {c.toStdString(), a.toStdString()}};
        // Last step of the setup, as each addImage raises the flag.
        data.imagesChanged = op.flagBefore;

        EXPECT_EQ(op.run(data), op.result);
        EXPECT_EQ(data.imagesChanged, op.flagAfter);
        EXPECT_EQ(data.imagePaths(), op.paths);
        EXPECT_EQ(pointImages(data), op.points);
        if (op.check)
            op.check(data);
    }
}

TEST(TyxDataTest, FreshDocument)
{
    TyxData data;
    EXPECT_TRUE(data.imagesChanged);
    EXPECT_TRUE(data.imagePaths().isEmpty());
    EXPECT_EQ(data.firstImage(), nullptr);
    EXPECT_EQ(data.image(a), nullptr);
    EXPECT_EQ(data.imageData(a), nullptr);
    EXPECT_EQ(data.resultPano, nullptr);

    ASSERT_TRUE(data.addImage(photo(c, 10, 10)));
    ASSERT_TRUE(data.addImage(photo(a, 10, 10)));
    EXPECT_TRUE(data.isSameSize());
    EXPECT_EQ(data.firstImage(), data.image(a));
}

TEST(TyxDataTest, GroupImageIndices)
{
    TyxData data;
    data.addImage(photo(a, 1, 1));
    data.addImage(photo(c, 1, 1));
    // Paths of the linked-image lists are UTF-8.
    const QString accented = QString::fromUtf8("/p/\xC3\xA9t\xC3\xA9.jpg");
    data.addImage(photo(accented, 1, 1));
    data.linkedImageNames = {{a.toStdString(), accented.toStdString()},
                             {c.toStdString(), "/p/gone.jpg", a.toStdString()}};
    // Numbers come in the order of the list. The accented name sorts after c, as U+00E9 lies above
    // the ASCII letters, so it is photo 2.
    EXPECT_EQ(data.groupImageIndices(0), (std::vector<int>{0, 2}));
    // An absent photo keeps its place as -1, so positions still match those in the list; an index
    // without a list gives an empty result.
    EXPECT_EQ(data.groupImageIndices(1), (std::vector<int>{1, -1, 0}));
    EXPECT_TRUE(data.groupImageIndices(2).empty());
    EXPECT_TRUE(data.groupImageIndices(-1).empty());
}

TEST(TyxDataTest, RotatePointsOfATurnedPhoto)
{
    TyxData data;
    // 600 x 800 is the size after the turn, which rotateImage expects: the photo was 800 wide
    // before.
    data.addImage(photo(a, 600, 800));
    data.addImage(photo(c, 600, 800));
    // Both ends on the turned photo, one end, none.
    data.controlPoints = {point(0, 0, 10, 20, 10, 20), point(1, 0, 10, 20, 10, 20),
                          point(1, 1, 10, 20, 10, 20)};
    data.imagesChanged = false;
    // A quarter turn anticlockwise takes (x, y) to (y, old width - x), here (10, 20) to (20, 800 -
    // 10) = (20, 790).
    data.rotateImage(a, 90);
    EXPECT_TRUE(data.imagesChanged);

    const std::vector<ControlPoint> points = data.getControlPoints();
    // The tolerance covers a cosine that misses zero by about 4.4e-8; times several hundred pixels
    // that is an error near 1e-5.
    EXPECT_NEAR(points[0].x1, 20, 2e-5);
    EXPECT_NEAR(points[0].y1, 790, 2e-5);
    EXPECT_NEAR(points[0].x2, 20, 2e-5);
    EXPECT_NEAR(points[0].y2, 790, 2e-5);
    EXPECT_EQ(points[1].x1, 10);
    EXPECT_NEAR(points[1].x2, 20, 2e-5);
    EXPECT_NEAR(points[1].y2, 790, 2e-5);
    EXPECT_EQ(points[2].x1, 10);
    EXPECT_EQ(points[2].y2, 20);
    // The single-precision cosine of 90 degrees leaves its trace.
    EXPECT_NE(points[0].x1, 20);
}

TEST(TyxDataTest, ControlPointSwapSides)
{
    ControlPoint p = point(1, 2, 10, 20, 30, 40);
    // error and mode belong to the pair as a whole, so the swap leaves them; each end's
    // coordinates move with its photo number.
    p.error = 0.5;
    p.mode = 3;
    p.swapSides();
    EXPECT_EQ(p.firstImage, 2);
    EXPECT_EQ(p.secondImage, 1);
    EXPECT_EQ(p.x1, 30);
    EXPECT_EQ(p.y1, 40);
    EXPECT_EQ(p.x2, 10);
    EXPECT_EQ(p.y2, 20);
    EXPECT_EQ(p.error, 0.5);
    EXPECT_EQ(p.mode, 3);
}

// Photos with coloured markers and a control point joining the markers: whatever the gallery does
// to the photos, each end of the point must still land on its marker.
class PointsFollowPictures : public CacheFolderTest
{
protected:
    // A grey photo with a 7 x 7 marker centred on (x, y).
    QString markedPhoto(const QString& name, int width, int height, QPoint marker, QRgb colour)
    {
        QImage picture(width, height, QImage::Format_RGB888);
        picture.fill(qRgb(128, 128, 128));
        // The painter is a temporary that ends with this statement, so the drawing is finished
        // before the picture is saved. The rectangle reaches three pixels each way from the
        // marker's centre.
        QPainter(&picture).fillRect(marker.x() - 3, marker.y() - 3, 7, 7, QColor(colour));
        EXPECT_TRUE(picture.save(path(name)));
        return path(name);
    }

    static QRgb pixelAt(TyxData& data, int imageNumber, double x, double y)
    {
        const QString path = data.imagePaths().value(imageNumber);
        const QImage* picture = data.imageData(path);
        // No picture, or a position outside it, gives 0, black, which matches neither red nor
        // green.
        if (!picture || !picture->valid(qRound(x), qRound(y)))
            return 0;
        return picture->pixel(qRound(x), qRound(y)) & 0xffffff;
    }

    static void expectOnMarkers(TyxData& data, QRgb first, QRgb second)
    {
        const std::vector<ControlPoint> points = data.getControlPoints();
        ASSERT_EQ(points.size(), 1u);
        EXPECT_EQ(pixelAt(data, points[0].firstImage, points[0].x1, points[0].y1), first & 0xffffff);
        EXPECT_EQ(pixelAt(data, points[0].secondImage, points[0].x2, points[0].y2), second & 0xffffff);
    }
};

TEST_F(PointsFollowPictures, ThroughTurnSwapAndRemove)
{
    const QRgb red = qRgb(255, 0, 0);
    const QRgb green = qRgb(0, 255, 0);
    // A marker at (-10, -10) covers -13 to -7 and so lies fully outside: this photo stays plain
    // grey.
    const QString plainPath = markedPhoto("a.png", 90, 60, QPoint(-10, -10), 0);
    const QString redPath = markedPhoto("b.png", 90, 60, QPoint(70, 15), red);
    const QString greenPath = markedPhoto("c.png", 90, 60, QPoint(20, 40), green);

    TyxData data;
    for (const QString& path : {greenPath, plainPath, redPath})
    {
        auto* image = new OriginalImage;
        image->setPath(path);
        ASSERT_TRUE(image->load());
        ASSERT_TRUE(data.addImage(image));
    }
    // By path the plain photo is 0, red 1 and green 2, whatever the order of adding; the point
    // runs from red's marker to green's.
    data.addControlPoint(point(1, 2, 70, 15, 20, 40));
    expectOnMarkers(data, red, green);

    // The gallery's clockwise turn of the red photo.
    OriginalImage& turned = *data.image(redPath);
    ASSERT_TRUE(turned.turnImage(90));
    turned.addRotation(90);
    turned.swapAxes();
    // rotateImage counts anticlockwise, so the clockwise 90 becomes 270, and it needs the axes
    // already swapped. The point goes to (60 - 15, 70) = (45, 70), while the marker's centre pixel
    // lands at (59 - 15, 70) = (44, 70); its three-pixel reach absorbs the difference.
    data.rotateImage(redPath, 270);
    EXPECT_EQ(turned.width(), 60);
    expectOnMarkers(data, red, green);

    // The gallery's arrow: the red photo changes places with the plain one.
    data.swapImages(redPath, plainPath);
    // Red now sits under the first path, so the point reads {0, 2}.
    EXPECT_EQ(data.getControlPoints()[0].firstImage, 0);
    expectOnMarkers(data, red, green);

    // The plain photo, now under the red one's path, leaves the project.
    data.removeImage(redPath);
    // With number 1 gone, green moves from 2 to 1 and the point becomes {0, 1}.
    EXPECT_EQ(data.imagePaths().size(), 2);
    expectOnMarkers(data, red, green);
}

} // namespace
