#include "PanoCanvasMath.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace panocanvas;

TEST(PanoCanvasTiling, ProjectionModeFromImageSize)
{
    struct Case
    {
        int w, h, requested, previous, expected;
    } cases[] = {
        {2048, 1024, 0, NoProjection, SphereProjection},
        {6144, 1024, 0, NoProjection, CubeProjection},
        {1024, 6144, 0, SphereProjection, CubeProjection},
        {1000, 700, 0, NoProjection, NoProjection},
        {1000, 700, 0, SphereProjection, SphereProjection},
        {1000, 700, 0, CubeProjection, CubeProjection},
        {1000, 700, SphereProjection, CubeProjection, SphereProjection},
        {2048, 1024, CubeProjection, NoProjection, CubeProjection},
        {0, 0, 0, SphereProjection, SphereProjection},
        {0, 0, 0, NoProjection, NoProjection},
    };
    for (const Case& c : cases)
        EXPECT_EQ(projectionModeFor(c.w, c.h, c.requested, c.previous), c.expected)
            << c.w << "x" << c.h << " requested " << c.requested << " previous " << c.previous;
}

TEST(PanoCanvasTiling, SphereAndCubeTables)
{
    const SphereTiling s = sphereTiling(2048, 1024, 256);
    EXPECT_EQ(s.columns, 9);
    EXPECT_EQ(s.rows, 5);
    EXPECT_EQ(s.tileWidth, 227);
    EXPECT_EQ(s.tileHeight, 204);
    EXPECT_EQ(s.segmentsAcross, 15);
    EXPECT_EQ(s.segmentsDown, 13);
    EXPECT_EQ(s.textureCount(), 45);

    // A strip either way round, and the tile size by the face size.
    struct Case
    {
        int w, h, face, tile, perSide, textures;
    } cases[] = {
        {6144, 1024, 1024, 512, 2, 24}, {1024, 6144, 1024, 512, 2, 24}, {3072, 512, 512, 256, 2, 24},
        {1536, 256, 256, 128, 2, 24},   {600, 100, 100, 32, 3, 54},      {6000, 1000, 1000, 256, 3, 54},
        {60, 10, 10, 32, 0, 0},         {0, 0, 0, 32, 0, 0},
    };
    for (const Case& c : cases)
    {
        const CubeTiling t = cubeTiling(c.w, c.h);
        EXPECT_EQ(t.faceSize, c.face) << c.w << "x" << c.h;
        EXPECT_EQ(t.tileSize, c.tile) << c.w << "x" << c.h;
        EXPECT_EQ(t.tilesPerSide, c.perSide) << c.w << "x" << c.h;
        EXPECT_EQ(t.textureCount(), c.textures) << c.w << "x" << c.h;
    }

    // An empty image creates no tiles and divides by nothing.
    EXPECT_EQ(sphereTiling(0, 0, 256).textureCount(), 0);
    EXPECT_TRUE(sphereTilePieces(0, 0, 256, sphereTiling(0, 0, 256), 0, 0, true).empty());
}

// Every piece of every tile lies inside the image and inside its texture, every tile fills its
// texel columns 0 .. tw and rows 0 .. th, and the far column and row T - 1 hold the neighbours.
TEST(PanoCanvasTiling, SpherePiecesStayInsideImageAndTexture)
{
    struct Case
    {
        int w, h, tile;
    } cases[] = {{2048, 1024, 256}, {1024, 512, 256}, {1000, 500, 256}, {4001, 2000, 512},
                 {6, 3, 256},       {2, 1, 32},       {777, 388, 64},   {512, 256, 32}};
    for (const Case& c : cases)
        for (bool wrap : {true, false})
        {
            const SphereTiling t = sphereTiling(c.w, c.h, c.tile);
            ASSERT_GT(t.textureCount(), 0);
            for (int i = 0; i < t.rows; ++i)
                for (int j = 0; j < t.columns; ++j)
                {
                    std::vector<std::vector<bool>> filled(c.tile, std::vector<bool>(c.tile, false));
                    for (const TilePiece& p : sphereTilePieces(c.w, c.h, c.tile, t, i, j, wrap))
                    {
                        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " T " << c.tile << " tile " << i
                                                        << "," << j << " piece " << p.x << "," << p.y << " "
                                                        << p.width << "x" << p.height);
                        ASSERT_GE(p.x, 0);
                        ASSERT_GE(p.y, 0);
                        ASSERT_LE(p.x + p.width, c.w);
                        ASSERT_LE(p.y + p.height, c.h);
                        ASSERT_LE(p.tx + p.width, c.tile);
                        ASSERT_LE(p.ty + p.height, c.tile);
                        for (int y = 0; y < p.height; ++y)
                            for (int x = 0; x < p.width; ++x)
                                filled[p.ty + y][p.tx + x] = true;
                    }
                    for (int y = 0; y <= t.tileHeight; ++y)
                        for (int x = 0; x <= t.tileWidth; ++x)
                            ASSERT_TRUE(filled[y][x]) << "texel " << x << "," << y << " of tile " << i << "," << j;
                    for (int k = 0; k <= t.tileWidth; ++k)
                        ASSERT_TRUE(filled[c.tile - 1][k]);
                    for (int k = 0; k <= t.tileHeight; ++k)
                        ASSERT_TRUE(filled[k][c.tile - 1]);
                    ASSERT_TRUE(filled[c.tile - 1][c.tile - 1]);
                }
        }
}

// The pieces that reach texel column c of a tile, as image columns.
static std::vector<int> columnSources(const std::vector<TilePiece>& pieces, int c)
{
    std::vector<int> xs;
    for (const TilePiece& p : pieces)
        if (p.width == 1 && p.tx == c && p.height > 1)
            xs.push_back(p.x);
    return xs;
}

TEST(PanoCanvasTiling, EdgeColumnsWrapOnlyForAFullTurnOfYaw)
{
    const int W = 2048, H = 1024, T = 256;
    const SphereTiling t = sphereTiling(W, H, T);
    for (int i = 0; i < t.rows; ++i)
    {
        // 360 degrees of yaw: the last tile's right border is the first image column, the first
        // tile's left neighbour the last one.
        const auto lastWrap = sphereTilePieces(W, H, T, t, i, t.columns - 1, true);
        const auto firstWrap = sphereTilePieces(W, H, T, t, i, 0, true);
        EXPECT_EQ(columnSources(lastWrap, t.tileWidth), std::vector<int>{0});
        EXPECT_EQ(columnSources(firstWrap, T - 1), std::vector<int>{W - 1});
        // Any other extent: the edge column repeats.
        const auto last = sphereTilePieces(W, H, T, t, i, t.columns - 1, false);
        const auto first = sphereTilePieces(W, H, T, t, i, 0, false);
        EXPECT_EQ(columnSources(last, t.tileWidth), std::vector<int>{W - 1});
        EXPECT_EQ(columnSources(first, T - 1), std::vector<int>{0});
    }
    // An inner tile's left neighbour column is the last column the tile to its left shows.
    const auto inner = sphereTilePieces(W, H, T, t, 2, 3, true);
    EXPECT_EQ(columnSources(inner, T - 1), std::vector<int>{static_cast<int>(2 * t.pitchX) + t.tileWidth - 1});
}

TEST(PanoCanvasTiling, CubeWrapFromVersionString)
{
    struct Case
    {
        const char* version;
        CubeWrap expected;
    } cases[] = {
        {"1.1.0", CubeWrap::Repeat},
        {"1.0", CubeWrap::Repeat},
        {"1.1.0 Microsoft", CubeWrap::Repeat},
        {"2.1.0", CubeWrap::Clamp},
        {"3.1.0", CubeWrap::Clamp},
        {"4.1.0", CubeWrap::Clamp},
        {"4.6.0", CubeWrap::Clamp},
        {"4.5 (Compatibility Profile) Mesa 22.3.6", CubeWrap::Clamp},
        {"", CubeWrap::Clamp},
        // Only the leading run of digits and dots counts, and only its first 31 characters.
        {"4.6 1.1", CubeWrap::Clamp},
        {"1.1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.2.1", CubeWrap::Repeat},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cubeWrapForVersion(c.version), c.expected) << c.version;
}

TEST(PanoCanvasNavigation, KeyTicksAtFov90OnA1024x512Viewport)
{
    struct Case
    {
        NavigationInput input;
        double yaw, pitch, fov;
    };
    NavigationInput left, right, up, down, in, out;
    left.left = right.right = up.up = down.down = in.zoomIn = out.zoomOut = true;
    const Case cases[] = {
        {left, -3.6, 0, 0}, {right, 3.6, 0, 0}, {up, 0, -1.8, 0}, {down, 0, 1.8, 0}, {in, 0, 0, -0.027}, {out, 0, 0, 0.027},
    };
    for (const Case& c : cases)
    {
        Speeds v;
        const ViewChange d = tickSpeeds(c.input, v, 90, 1024, 512, 2.0);
        EXPECT_NEAR(d.yaw, c.yaw, 1e-12);
        EXPECT_NEAR(d.pitch, c.pitch, 1e-12);
        EXPECT_NEAR(d.fieldOfView, c.fov, 1e-12);
    }
    // The later key wins: right over left, down over up.
    NavigationInput both = left;
    both.right = both.up = both.down = true;
    Speeds v;
    const ViewChange d = tickSpeeds(both, v, 90, 1024, 512, 2.0);
    EXPECT_NEAR(d.yaw, 3.6, 1e-12);
    EXPECT_NEAR(d.pitch, 1.8, 1e-12);
}

TEST(PanoCanvasNavigation, LimitsDropOnlyTheComponentThatLeaves)
{
    struct Case
    {
        View view;
        ViewChange change;
        ViewChange expected;
    } cases[] = {
        {{0, 0, 88}, {0, 0, 4.4}, {0, 0, 0}},      // 92.4 * 2 >= 180
        {{0, 0, 90}, {0, 0, -4.5}, {0, 0, -4.5}},  // 85.5 is taken
        {{0, 0, 10.4}, {0, 0, -0.5}, {0, 0, 0}},   // 9.9 <= 10
        {{0, 88, 90}, {2, 3, 0}, {2, 0, 0}},       // pitch 91: only the pitch step goes
        {{0, -88, 60}, {0, -2, 0}, {0, 0, 0}},     // exactly -90 is out
        {{0, -88, 60}, {0, -1.5, 0}, {0, -1.5, 0}},
        {{350, 0, 60}, {400, 0, 0}, {400, 0, 0}},  // yaw is not limited
    };
    for (const Case& c : cases)
    {
        const ViewChange r = limitChange(c.view, c.change, 2.0);
        EXPECT_DOUBLE_EQ(r.yaw, c.expected.yaw);
        EXPECT_DOUBLE_EQ(r.pitch, c.expected.pitch);
        EXPECT_DOUBLE_EQ(r.fieldOfView, c.expected.fieldOfView);
    }
}

TEST(PanoCanvasNavigation, DragRampsToItsTargetIn25Ticks)
{
    NavigationInput drag;
    drag.dragging = true;
    drag.dx = 100;
    const double target = std::log(100 * 0.5 / 512 + 1) * 90 * 0.25 / 0.01;
    EXPECT_NEAR(target, 209.7, 0.06);
    Speeds v;
    for (int tick = 1; tick <= 30; ++tick)
    {
        tickSpeeds(drag, v, 90, 1024, 512, 2.0);
        if (tick < 25)
            EXPECT_NEAR(v.yaw, tick * 0.04 * target, 1e-9) << tick;
        else
            EXPECT_NEAR(v.yaw, target, 1e-9) << tick;
        EXPECT_EQ(v.pitch, 0);
    }
    // A pull to the left ramps down to the negative target; the smaller pull of a diagonal drag
    // aims twice as high (it is scaled by the other axis).
    drag.dx = -100;
    for (int tick = 0; tick < 60; ++tick)
        tickSpeeds(drag, v, 90, 1024, 512, 2.0);
    EXPECT_NEAR(v.yaw, -target, 1e-9);
    drag.dx = 100;
    drag.dy = -200;
    Speeds w;
    for (int tick = 0; tick < 60; ++tick)
        tickSpeeds(drag, w, 90, 1024, 512, 2.0);
    EXPECT_NEAR(w.yaw, 2 * target, 1e-9);
    EXPECT_NEAR(w.pitch, -std::log(200 * 0.5 / 1024 + 1) * 90 * 0.25 / 0.01, 1e-9);
    // A viewport not sized yet gives the pull no scale.
    Speeds z;
    tickSpeeds(drag, z, 90, -1, -1, 1.0);
    EXPECT_EQ(z.yaw, 0);
    EXPECT_EQ(z.pitch, 0);
}

TEST(PanoCanvasNavigation, FrictionStopsAtFovOver80)
{
    Speeds v;
    v.yaw = 100;
    double expected = 100;
    int ticks = 0;
    while (true)
    {
        ++ticks;
        const bool rest = applyFriction(v, 90);
        expected *= 0.92;
        if (expected <= 1.125)
        {
            EXPECT_TRUE(rest);
            EXPECT_EQ(v.yaw, 0);
            break;
        }
        ASSERT_FALSE(rest) << ticks;
        ASSERT_NEAR(v.yaw, expected, 1e-9);
    }
    EXPECT_EQ(ticks, 54);
    // A negative speed stops the same way; one axis still moving keeps the timer running.
    Speeds w;
    w.pitch = -1.2;
    w.zoom = 5;
    EXPECT_FALSE(applyFriction(w, 90));
    EXPECT_EQ(w.pitch, 0);
    EXPECT_NEAR(w.zoom, 4.6, 1e-12);
}
