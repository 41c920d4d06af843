// The panorama canvases drawn by Mesa under a private X server (this program runs under
// xvfb_run), checked on what grabFrameBuffer() shows. Grabs are kept in the artifacts folder.

#include "PanoInteractiveCanvas.h"

#include "GuiApplication.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>

namespace
{

using Rgb = std::array<int, 3>;

// Twelve 30-degree sectors of longitude, and a band of its own over each pole.
Rgb sectorColour(int k)
{
    const QColor c = QColor::fromHsv(k * 30, 200, 230);
    return {c.red(), c.green(), c.blue()};
}
const Rgb kNorthBand = {250, 250, 250};
const Rgb kSouthBand = {90, 90, 90};

QImage sectorPanorama(int width)
{
    const int height = width / 2;
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            Rgb c = sectorColour(x * 12 / width);
            if (y < height / 12)
                c = kNorthBand;
            else if (y >= height - height / 12)
                c = kSouthBand;
            image.setPixel(x, y, qRgb(c[0], c[1], c[2]));
        }
    return image;
}

const Rgb kFaceColours[6] = {{220, 40, 40}, {40, 200, 40}, {40, 60, 220}, {230, 220, 40}, {40, 210, 220}, {220, 50, 210}};

QImage cubeStrip(int face)
{
    QImage image(6 * face, face, QImage::Format_RGB888);
    for (int f = 0; f < 6; ++f)
    {
        const Rgb& c = kFaceColours[f];
        for (int y = 0; y < face; ++y)
            for (int x = 0; x < face; ++x)
                image.setPixel(f * face + x, y, qRgb(c[0], c[1], c[2]));
    }
    return image;
}

Rgb at(const QImage& image, int x, int y)
{
    const QRgb p = image.pixel(x, y);
    return {qRed(p), qGreen(p), qBlue(p)};
}

int distance(const Rgb& a, const Rgb& b)
{
    int d = 0;
    for (int c = 0; c < 3; ++c)
        d = std::max(d, std::abs(a[c] - b[c]));
    return d;
}

// The index of the colour nearest to `c`.
template <size_t N>
int nearest(const Rgb& c, const std::array<Rgb, N>& colours)
{
    int best = 0;
    for (size_t i = 1; i < N; ++i)
        if (distance(c, colours[i]) < distance(c, colours[best]))
            best = static_cast<int>(i);
    return best;
}

// How far the pixel falls below the darker of two colours in its darkest channel (0 when it
// lies between them or above).
int darkerThanBoth(const Rgb& p, const Rgb& a, const Rgb& b)
{
    int worst = 0;
    for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::min(a[c], b[c]) - p[c]);
    return worst;
}

void saveArtifact(const QImage& image, const QString& name)
{
    QDir().mkpath(SPH_TEST_ARTIFACTS);
    image.save(QString(SPH_TEST_ARTIFACTS) + "/" + name);
}

class PanoCanvasGl : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        testenv::testEnvironment();
        guiApplication();
    }

    // Shows the canvas at 1024 x 512 and waits (bounded) until the server has exposed it.
    static void showAndWait(QWidget& widget)
    {
        widget.resize(1024, 512);
        widget.show();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000 &&
               !(widget.windowHandle() && widget.windowHandle()->isExposed() && widget.width() == 1024))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_TRUE(widget.windowHandle() && widget.windowHandle()->isExposed()) << "the canvas was never exposed";
    }

    static QImage grab(panoCanvas& canvas)
    {
        canvas.updateGL();
        return canvas.grabFrameBuffer().convertToFormat(QImage::Format_RGB32);
    }

    // The number of live texture names among the first `range` in the canvas's context.
    static int liveTextures(panoCanvas& canvas, GLuint range = 400)
    {
        canvas.makeCurrent();
        int n = 0;
        for (GLuint name = 1; name <= range; ++name)
            n += glIsTexture(name) == GL_TRUE;
        return n;
    }
};

TEST_F(PanoCanvasGl, SphereShowsTheSectorOfTheViewYaw)
{
    panoInteractiveCanvas canvas;
    canvas.imageExtent = {-90, 90, 0, 360, 40, 140};
    showAndWait(canvas);
    ASSERT_TRUE(canvas.isValid()) << "no OpenGL context";
    canvas.setImage(sectorPanorama(2048), 0);
    ASSERT_EQ(canvas.projectionMode(), panocanvas::SphereProjection);
    ASSERT_EQ(canvas.textureCount(), 45);

    std::array<Rgb, 14> colours;
    for (int k = 0; k < 12; ++k)
        colours[k] = sectorColour(k);
    colours[12] = kNorthBand;
    colours[13] = kSouthBand;
    const int cx = 512, cy = 256;
    for (int k = 0; k < 12; ++k)
    {
        canvas.setView(15 + 30 * k, 0, 90);
        const QImage shot = grab(canvas);
        ASSERT_EQ(shot.size(), QSize(1024, 512));
        if (k == 0)
            saveArtifact(shot, "sphere_yaw15.png");
        EXPECT_EQ(nearest(at(shot, cx, cy), colours), k) << "yaw " << 15 + 30 * k;
        EXPECT_LE(distance(at(shot, cx, cy), sectorColour(k)), 6) << "yaw " << 15 + 30 * k;
        // Looking from inside, the next sector lies to the right: 30 degrees of a 180-degree-wide
        // view is about 1/6 of the width away from the centre.
        EXPECT_EQ(nearest(at(shot, cx + 200, cy), colours), (k + 1) % 12) << "yaw " << 15 + 30 * k;
        EXPECT_EQ(nearest(at(shot, cx - 200, cy), colours), (k + 11) % 12) << "yaw " << 15 + 30 * k;
    }

    // Up and down: the polar bands.
    canvas.setView(0, -80, 90);
    EXPECT_EQ(nearest(at(grab(canvas), cx, cy), colours), 12);
    canvas.setView(0, 80, 90);
    EXPECT_EQ(nearest(at(grab(canvas), cx, cy), colours), 13);

    // Yaw 0 looks at the 0/360 join: no dark seam in the 20 columns about the centre.
    canvas.setView(0, 0, 90);
    const QImage join = grab(canvas);
    saveArtifact(join, "sphere_join.png");
    for (int row : {cy - 100, cy, cy + 100})
        for (int x = cx - 10; x < cx + 10; ++x)
            EXPECT_LE(darkerThanBoth(at(join, x, row), sectorColour(11), sectorColour(0)), 10) << x << "," << row;
}

TEST_F(PanoCanvasGl, CubeShowsSixFacesWithoutSeamsAtTileJoins)
{
    panoInteractiveCanvas canvas;
    showAndWait(canvas);
    canvas.setImage(cubeStrip(1024), 0);
    ASSERT_EQ(canvas.projectionMode(), panocanvas::CubeProjection);
    ASSERT_EQ(canvas.textureCount(), 24);

    std::array<Rgb, 6> colours;
    std::copy(std::begin(kFaceColours), std::end(kFaceColours), colours.begin());
    const struct
    {
        double yaw, pitch;
    } directions[] = {{0, 0}, {90, 0}, {180, 0}, {270, 0}, {0, 89}, {0, -89}};
    std::set<int> seen;
    for (const auto& d : directions)
    {
        canvas.setView(d.yaw, d.pitch, 90);
        const QImage shot = grab(canvas);
        if (d.yaw == 0 && d.pitch == 0)
            saveArtifact(shot, "cube_yaw0.png");
        const int face = nearest(at(shot, 512, 256), colours);
        seen.insert(face);
        // The four tiles of the face meet at its centre, where the view looks: with clamping to
        // the edge no darker line shows there.
        if (d.pitch != 0)
            continue;
        for (int y = 252; y <= 260; ++y)
            for (int x = 508; x <= 516; ++x)
                EXPECT_LE(darkerThanBoth(at(shot, x, y), colours[face], colours[face]), 10)
                    << "yaw " << d.yaw << " at " << x << "," << y;
    }
    EXPECT_EQ(seen.size(), 6u);

    // A strip standing upright is a cube too.
    QImage upright = cubeStrip(256).transformed(QTransform().rotate(90));
    canvas.setImage(upright, 0);
    EXPECT_EQ(canvas.projectionMode(), panocanvas::CubeProjection);
    EXPECT_EQ(canvas.textureCount(), 6 * 2 * 2);
}

TEST_F(PanoCanvasGl, EachLoadDeletesThePreviousTextures)
{
    panoInteractiveCanvas canvas;
    showAndWait(canvas);
    canvas.setImage(sectorPanorama(2048), 0);
    EXPECT_EQ(liveTextures(canvas), 45);
    canvas.setImage(cubeStrip(1024), 0);
    EXPECT_EQ(liveTextures(canvas), 24);
    // The cube load set the tile size to 512, which the next sphere load uses too.
    canvas.setImage(sectorPanorama(2048), 0);
    const int sphereAt512 = panocanvas::sphereTiling(2048, 1024, 512).textureCount();
    EXPECT_EQ(canvas.textureCount(), sphereAt512);
    EXPECT_EQ(liveTextures(canvas), sphereAt512);

    // A size of neither shape keeps the mode; an empty image loads nothing and shows black.
    canvas.setImage(QImage(1000, 700, QImage::Format_RGB888), 0);
    EXPECT_EQ(canvas.projectionMode(), panocanvas::SphereProjection);
    canvas.setImage(QImage(), 0);
    EXPECT_EQ(canvas.projectionMode(), panocanvas::SphereProjection);
    EXPECT_EQ(canvas.textureCount(), 0);
    EXPECT_EQ(liveTextures(canvas), 0);
    const QImage black = grab(canvas);
    EXPECT_EQ(at(black, 512, 256), (Rgb{0, 0, 0}));
    canvas.deleteTextures();
    EXPECT_EQ(canvas.textureCount(), 0);
}

TEST_F(PanoCanvasGl, LoadBeforeShowAndTwoCanvasesKeepTheirOwnTextures)
{
    panoInteractiveCanvas first;
    first.imageExtent = {-90, 90, 0, 360, 40, 140};
    first.setView(15, 0, 90);
    first.setImage(sectorPanorama(1024), 0);
    showAndWait(first);
    EXPECT_LE(distance(at(grab(first), 512, 256), sectorColour(0)), 6);

    {
        panoInteractiveCanvas second;
        showAndWait(second);
        second.setImage(cubeStrip(256), 0);
        EXPECT_EQ(second.textureCount(), 24);
        // Deleting the second canvas's textures leaves the first one's picture.
    }
    first.setView(45, 0, 90);
    EXPECT_LE(distance(at(grab(first), 512, 256), sectorColour(1)), 6);
}

TEST_F(PanoCanvasGl, PointerPullAndButtons)
{
    panoInteractiveCanvas canvas;
    showAndWait(canvas);
    canvas.setView(0, 0, 90);
    auto mouse = [&](QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, pos, canvas.mapToGlobal(pos), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&canvas, &event);
    };
    mouse(QEvent::MouseButtonPress, {500, 250}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(canvas.isNavigating());
    mouse(QEvent::MouseMove, {600, 230}, Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(canvas.navigationInput().dragging);
    EXPECT_EQ(canvas.navigationInput().dx, 100);
    EXPECT_EQ(canvas.navigationInput().dy, -20);
    // A right-button release during the drag forgets the pull until the next move.
    mouse(QEvent::MouseButtonPress, {600, 230}, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, {600, 230}, Qt::RightButton, Qt::LeftButton);
    EXPECT_TRUE(canvas.navigationInput().dragging);
    EXPECT_EQ(canvas.navigationInput().dx, 0);
    EXPECT_EQ(canvas.navigationInput().dy, 0);
    mouse(QEvent::MouseMove, {520, 250}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(canvas.navigationInput().dx, 20);
    // Leaving the canvas ends the drag and forgets held keys.
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QCoreApplication::sendEvent(&canvas, &up);
    EXPECT_TRUE(canvas.navigationInput().up);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&canvas, &leave);
    EXPECT_FALSE(canvas.navigationInput().dragging);
    EXPECT_FALSE(canvas.navigationInput().up);

    // The wheel zooms by 5 % within the limits: 90 is the widest a 2:1 viewport allows.
    auto wheel = [&](int delta) {
        QWheelEvent event(QPointF(512, 256), canvas.mapToGlobal(QPoint(512, 256)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&canvas, &event);
    };
    const double yaw = canvas.yaw(), pitch = canvas.pitch();
    canvas.setView(yaw, pitch, 88);
    wheel(-120);
    EXPECT_DOUBLE_EQ(canvas.fieldOfView(), 88);
    canvas.setView(yaw, pitch, 90);
    wheel(120);
    EXPECT_DOUBLE_EQ(canvas.fieldOfView(), 85.5);
}

// The Right key held through ten timer ticks turns the view by 10 x 3.6 degrees; after the release
// the view coasts to rest and the timer stops.
TEST_F(PanoCanvasGl, HeldKeyTurnsThenCoastsToRest)
{
    panoInteractiveCanvas canvas;
    canvas.imageExtent = {-90, 90, 0, 360, 40, 140};
    showAndWait(canvas);
    canvas.setImage(sectorPanorama(1024), 0);
    canvas.setView(0, 0, 90);

    QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QCoreApplication::sendEvent(&canvas, &press);
    ASSERT_TRUE(canvas.isNavigating());
    QElapsedTimer clock;
    clock.start();
    // One timer tick at most per pass of the event loop; stop right after the tenth.
    while (canvas.yaw() < 36 - 1e-6 && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
    QCoreApplication::sendEvent(&canvas, &release);
    ASSERT_NEAR(canvas.yaw(), 36, 1e-6);

    // Where the coast ends: the held key set 0.02 * 90 * 2 / 0.01 = 360 degrees per second before
    // each move, and friction slowed it after each, as nothing was dragged; from there it slows
    // by 8 % per tick until at most 90 / 80.
    panocanvas::Speeds v;
    v.yaw = 360;
    panocanvas::applyFriction(v, 90);
    double expected = 36;
    while (true)
    {
        expected += panocanvas::tickSpeeds({}, v, 90, 1024, 512, 2.0).yaw;
        if (panocanvas::applyFriction(v, 90))
            break;
    }
    while (canvas.isNavigating() && clock.elapsed() < 40000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    EXPECT_FALSE(canvas.isNavigating());
    EXPECT_NEAR(canvas.yaw(), panocanvas::wrapYaw(expected), 1e-6);
    EXPECT_GT(expected, 36 + 30);
    EXPECT_EQ(canvas.pitch(), 0);
    EXPECT_EQ(canvas.fieldOfView(), 90);
}

} // namespace
