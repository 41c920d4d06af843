#include "PhotoAdjustmentView.h"

#include "LensTestSupport.h"
#include "RotateImage.h"
#include "SyntheticRig.h"
#include "ViewFit.h"
#include "util.h"

#include <QLabel>

#include <cmath>

using lumivaste::AdjustmentView;

namespace
{

constexpr double kPi = 3.14159265358979323846;

// The synthetic scene as a 2048 x 1024 panorama, RGB888.
const QImage& scenePanorama()
{
    static const QImage panorama = cvMat2QImage(synth::renderEquirect(2048, 1024, 0.0, 1));
    return panorama;
}

// Mean absolute difference of the 9 x 9 patches about two points of two RGB888 pictures.
double patchDifference(const QImage& a, QPoint pa, const QImage& b, QPoint pb)
{
    double sum = 0;
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx)
        {
            const QColor x = a.pixelColor(pa + QPoint(dx, dy));
            const QColor y = b.pixelColor(pb + QPoint(dx, dy));
            sum += std::abs(x.red() - y.red()) + std::abs(x.green() - y.green()) + std::abs(x.blue() - y.blue());
        }
    return sum / (81 * 3);
}

double meanDifference(const QImage& a, const QImage& b)
{
    const cv::Mat x = QImage2cvMat(a.convertToFormat(QImage::Format_RGB888));
    const cv::Mat y = QImage2cvMat(b.convertToFormat(QImage::Format_RGB888));
    return cv::norm(x, y, cv::NORM_L1) / static_cast<double>(x.total() * 3);
}

class PhotoAdjustmentViewTest : public LensDocumentTest
{
protected:
    std::unique_ptr<AdjustmentView> view;

    void SetUp() override
    {
        LensDocumentTest::SetUp();
        view = std::make_unique<AdjustmentView>(nullptr);
    }
    void TearDown() override
    {
        view.reset();
        LensDocumentTest::TearDown();
    }

    // Shows the view at a size and lets its layout place the label.
    void showAt(int width, int height)
    {
        view->resize(width, height);
        view->show();
        QCoreApplication::processEvents();
    }

    // The widget position of a picture position.
    QPoint at(int x, int y) const
    {
        const QLabel* label = view->findChild<QLabel*>();
        const QPoint offset((label->width() - view->baseImage().width()) / 2,
                            (label->height() - view->baseImage().height()) / 2);
        return label->mapToParent(QPoint(x, y) + offset);
    }

    cv::Vec3d rotation() const
    {
        cv::Vec3d angles;
        view->getRotation(&angles[0], &angles[1], &angles[2]);
        return angles;
    }

    void drag(QPoint from, QPoint to)
    {
        pressLeft(view.get(), from);
        dragLeft(view.get(), (from + to) / 2);
        dragLeft(view.get(), to);
        releaseLeft(view.get(), to);
    }
};

} // namespace

TEST_F(PhotoAdjustmentViewTest, QuarterWidthDragTurnsYawByAQuarterAndLeavesTheProjectAlone)
{
    document->resultPano = std::make_unique<PanoImage>(scenePanorama(), true);
    showAt(900, 700);
    view->setImage(scenePanorama());
    ASSERT_EQ(view->baseImage().size(), QSize(900, 450));
    EXPECT_TRUE(samePixels(view->shownImage(), view->baseImage()));

    // A press and release without a move gives no turn.
    pressLeft(view.get(), at(300, 225));
    releaseLeft(view.get(), at(300, 225));
    EXPECT_EQ(rotation(), cv::Vec3d(0, 0, 0));

    drag(at(300, 225), at(300 + 225, 225));
    const cv::Vec3d angles = rotation();
    EXPECT_NEAR(angles[0], kPi / 2, 1e-3);
    EXPECT_NEAR(angles[1], 0, 1e-3);
    EXPECT_NEAR(angles[2], 0, 1e-3);
    EXPECT_GT(meanDifference(view->shownImage(), view->baseImage()), 10);

    ASSERT_TRUE(document->resultPano);
    EXPECT_EQ(document->resultPano->width(), 2048);
    EXPECT_TRUE(document->resultPano->isOpened());
    ASSERT_TRUE(document->resultPano->image());
    EXPECT_TRUE(samePixels(*document->resultPano->image(), scenePanorama()));

    // Only the left button drags.
    sendMouse(view.get(), QEvent::MouseButtonPress, at(100, 100), Qt::RightButton, Qt::RightButton);
    sendMouse(view.get(), QEvent::MouseMove, at(400, 100), Qt::NoButton, Qt::RightButton);
    sendMouse(view.get(), QEvent::MouseButtonRelease, at(400, 100), Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(rotation(), angles);
}

TEST_F(PhotoAdjustmentViewTest, ThePictureFollowsThePointerWhereverTheLabelPlacesIt)
{
    // The fitted 900 x 450 picture sits 150 px right of the label's left, or 125 px below its top.
    for (const QSize& size : {QSize(1200, 450), QSize(900, 700)})
    {
        SCOPED_TRACE(size.width());
        TearDown();
        SetUp();
        showAt(size.width(), size.height());
        view->setImage(scenePanorama());
        ASSERT_EQ(view->baseImage().size(), QSize(900, 450));
        const QImage base = view->baseImage().copy();

        const QPoint from(675, 160), to(675, 230);
        pressLeft(view.get(), at(from.x(), from.y()));
        dragLeft(view.get(), at(to.x(), to.y()));
        const QImage shown = view->shownImage();
        // What was under the pointer is under it still; the picture did move.
        EXPECT_LT(patchDifference(shown, to, base, from), 4.0);
        EXPECT_GT(patchDifference(shown, to, base, to), 4 * patchDifference(shown, to, base, from) + 2);
        releaseLeft(view.get(), at(to.x(), to.y()));
        // A tilt along the meridian a quarter turn right of the centre is a roll.
        const cv::Vec3d angles = rotation();
        EXPECT_NEAR(std::abs(angles[2]), 70.0 / 225 * kPi / 2, 0.02);
        EXPECT_NEAR(angles[1], 0, 0.02);
    }
}

TEST_F(PhotoAdjustmentViewTest, ThePoseSurvivesResizesAndNewPictures)
{
    document->resultPano = std::make_unique<PanoImage>(scenePanorama(), true);
    showAt(900, 700);
    view->setImage(scenePanorama());
    drag(at(300, 225), at(525, 225));
    const cv::Vec3d angles = rotation();

    view->resize(700, 500);
    QCoreApplication::processEvents();
    EXPECT_EQ(rotation(), angles);
    const float scale = viewfit::fitScale(QSize(700, 500), scenePanorama().size());
    const QImage fitted = scenePanorama()
                              .scaled(static_cast<int>(2048 * scale), static_cast<int>(1024 * scale),
                                      Qt::KeepAspectRatio, Qt::FastTransformation)
                              .convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(view->baseImage().size(), fitted.size());
    cv::Mat expected;
    mapBilinearParallel(QImage2cvMat(fitted), expected, rotationMatrix(angles[0], angles[1], angles[2]));
    EXPECT_TRUE(samePixels(view->shownImage(), cvMat2QImage(expected)));

    // The full panorama turned by the same angles, brought to the view's size, is what it shows.
    const QImage turned = view->turnedImage(scenePanorama());
    ASSERT_EQ(turned.size(), scenePanorama().size());
    const QImage turnedSmall = turned.scaled(fitted.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_LT(meanDifference(turnedSmall, view->shownImage()), 0.3 * meanDifference(fitted, view->shownImage()));

    // The next drag continues from there: another quarter, half a turn in all.
    drag(at(200, 175), at(200 + view->baseImage().width() / 4, 175));
    EXPECT_NEAR(std::abs(rotation()[0]), kPi, 2e-3);

    // A new picture keeps the angles too.
    view->setImage(scenePanorama().scaled(1024, 512));
    EXPECT_NEAR(std::abs(rotation()[0]), kPi, 2e-3);
    EXPECT_FALSE(samePixels(view->shownImage(), view->baseImage()));
}

TEST_F(PhotoAdjustmentViewTest, WithoutAPictureTheMouseIsIgnored)
{
    showAt(900, 700);
    view->setImage(QImage());
    EXPECT_TRUE(view->shownImage().isNull());
    drag(QPoint(100, 300), QPoint(400, 300));
    EXPECT_EQ(rotation(), cv::Vec3d(0, 0, 0));
    // Resizing without a stitched panorama changes nothing.
    view->resize(600, 500);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->baseImage().isNull());
}
