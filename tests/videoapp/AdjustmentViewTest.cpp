#include "AdjustmentView.h"

#include "GuiApplication.h"
#include "TestEnvironment.h"

#include <QLabel>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace
{

constexpr int W = 1024, H = 512;

// Column x carries x mod 256 in red and its quarter in green; blue carries the row.
QImage columnCodedFrame()
{
    QImage frame(W, H, QImage::Format_RGB888);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            frame.setPixel(x, y, qRgb(x & 255, (x >> 8) * 64 + 32, y / 2));
    return frame;
}

class AdjustmentViewTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        testenv::testEnvironment();
        guiApplication();
    }

    void SetUp() override
    {
        view.resize(W, H);
        view.show();
        QCoreApplication::processEvents();
        label = view.findChild<QLabel*>();
        ASSERT_TRUE(label);
        ASSERT_EQ(label->height(), H);
        view.setImage(columnCodedFrame());
    }

    void mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, pos, view.mapToGlobal(pos), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
    }

    void drag(QPoint from, QPoint to)
    {
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }

    QImage shown() const
    {
        const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
        return pixmap.isNull() ? QImage() : pixmap.toImage().convertToFormat(QImage::Format_RGB32);
    }

    // Every column x of the picture shows the frame's column x - shift (±1), rows unchanged;
    // grid lines and the columns where the red code wraps are skipped.
    void expectShifted(const QImage& picture, int shift)
    {
        ASSERT_EQ(picture.size(), QSize(W, H));
        int checked = 0;
        for (int y : {50, 200, 300, 400})
            for (int x = 0; x < W; ++x)
            {
                bool gridColumn = false;
                for (int i = 1; i <= 11; ++i)
                    gridColumn = gridColumn || x == W * i / 12;
                if (gridColumn)
                    continue;
                const int expected = ((x - shift) % W + W) % W;
                if ((expected & 255) < 2 || (expected & 255) > 253)
                    continue;
                const QRgb p = picture.pixel(x, y);
                const int column = ((qGreen(p) - 32 + 32) / 64) * 256 + qRed(p);
                ASSERT_LE(std::abs(column - expected), 1) << "column " << x << " row " << y;
                ASSERT_LE(std::abs(qBlue(p) - y / 2), 1) << "column " << x << " row " << y;
                ++checked;
            }
        EXPECT_GT(checked, 3500);
    }

    void expectRotation(double yaw, double pitch, double roll)
    {
        double y, p, r;
        view.getRotation(y, p, r);
        EXPECT_NEAR(y, yaw, 1e-3);
        EXPECT_NEAR(p, pitch, 1e-3);
        EXPECT_NEAR(r, roll, 1e-3);
    }

    AdjustmentView view;
    QLabel* label = nullptr;
};

TEST_F(AdjustmentViewTest, DragRightByAQuarterTurnsYawByNinetyDegrees)
{
    view.setEditing(true);
    drag({300, 256}, {556, 256});
    expectShifted(shown(), 256);
    expectRotation(M_PI / 2, 0, 0);
    // The grid is drawn while editing: a white line every 30 degrees.
    EXPECT_EQ(shown().pixel(W / 12, 100), qRgb(255, 255, 255));
    EXPECT_EQ(shown().pixel(100, H / 6), qRgb(255, 255, 255));
}

TEST_F(AdjustmentViewTest, TwoDragsContinueFromTheCommittedRotation)
{
    view.setEditing(true);
    drag({300, 256}, {428, 256});
    expectRotation(M_PI / 4, 0, 0);
    drag({428, 256}, {556, 256});
    expectShifted(shown(), 256);
    expectRotation(M_PI / 2, 0, 0);
}

TEST_F(AdjustmentViewTest, WithoutEditingDragsChangeNothing)
{
    const QImage before = shown();
    drag({300, 256}, {556, 256});
    EXPECT_EQ(shown(), before);
    expectShifted(shown(), 0);
    expectRotation(0, 0, 0);

    // Turning editing off after a drag keeps the committed angles and shows the frame unrotated.
    view.setEditing(true);
    drag({300, 256}, {556, 256});
    view.setEditing(false);
    expectShifted(shown(), 0);
    drag({300, 256}, {400, 300});
    expectRotation(M_PI / 2, 0, 0);
    view.clearRotation();
    expectRotation(0, 0, 0);
}

TEST_F(AdjustmentViewTest, NewFrameStartsThePoseOverAndAnEmptyOneKeepsIt)
{
    view.setEditing(true);
    drag({300, 256}, {556, 256});
    // A new frame: the drag starts from the identity again, the angles stay until replaced.
    view.setImage(columnCodedFrame());
    expectShifted(shown(), 0);
    expectRotation(M_PI / 2, 0, 0);
    drag({300, 256}, {556, 256});
    expectRotation(M_PI / 2, 0, 0);

    // An empty frame shows nothing and keeps the pose at its size: a further quarter drag adds up
    // to a half turn, without a picture to turn.
    view.setImage(QImage());
    EXPECT_TRUE(shown().isNull());
    expectRotation(M_PI / 2, 0, 0);
    drag({300, 256}, {556, 256});
    double yaw, pitch, roll;
    view.getRotation(yaw, pitch, roll);
    EXPECT_NEAR(std::abs(yaw), M_PI, 1e-3);
    view.setEditing(false);
    EXPECT_TRUE(shown().isNull());
}

} // namespace
