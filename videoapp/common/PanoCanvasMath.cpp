/*
 * Does the viewer's arithmetic without calling GL: the shape of an image, its tiles, the view
 * rotation and the motion from drag and keys. sphereTiling lays out the grid and sphereTilePieces
 * lists what to copy into one tile; both need the same image and tile sizes. tickSpeeds updates
 * the caller's Speeds and returns one tick's change, limitChange refuses what would leave the
 * allowed range, and applyFriction slows the Speeds down. Nothing is remembered here between
 * calls.
 */
#include "PanoCanvasMath.h"

#include <algorithm>
#include <cmath>

namespace panocanvas
{

int projectionModeFor(int w, int h, int requested, int previous)
{
    if (requested != NoProjection)
        return requested;
    // An empty image would pass both tests below (0 == 2 * 0) and turn the canvas into a cube
    // for the next image of neither shape; it has no shape.
    if (w <= 0 || h <= 0)
        return previous;
    int mode = previous;
    if (w == 2 * h)
        mode = SphereProjection;
    if (w == 6 * h || 6 * w == h)
        mode = CubeProjection;
    return mode;
}

// Two texels each way are held back, hence tileSize - 2: texels tileWidth and tileSize - 1 stay
// free for neighbouring pixels. For 4096 pixels and tiles of 256, ceil(4096 / 254) = 17 columns,
// tileWidth is 240 and pitchX about 240.94. A tileSize of 2 would divide by zero.
SphereTiling sphereTiling(int width, int height, int tileSize)
{
    SphereTiling t;
    if (width <= 0 || height <= 0 || tileSize <= 2)
        return t;
    // Single precision, as the tile origins are computed from these pitches.
    t.columns = static_cast<int>(std::ceil(static_cast<float>(width) / static_cast<float>(tileSize - 2)));
    t.rows = static_cast<int>(std::ceil(static_cast<float>(height) / static_cast<float>(tileSize - 2)));
    t.tileWidth = width / t.columns;
    t.tileHeight = height / t.rows;
    t.pitchX = static_cast<float>(width) / static_cast<float>(t.columns);
    t.pitchY = static_cast<float>(height) / static_cast<float>(t.rows);
    t.segmentsAcross = static_cast<int>(std::ceil(static_cast<float>(kSphereSegments) / static_cast<float>(t.columns)));
    t.segmentsDown = static_cast<int>(std::ceil(static_cast<float>(kSphereSegments) / static_cast<float>(2 * t.rows)));
    return t;
}

std::vector<TilePiece> sphereTilePieces(int width, int height, int tileSize, const SphereTiling& tiling,
                                        int i, int j, bool wrap)
{
    std::vector<TilePiece> pieces;
    if (tiling.columns <= 0 || i < 0 || j < 0 || i >= tiling.rows || j >= tiling.columns)
        return pieces;
    const int T = tileSize;
    const int tw = tiling.tileWidth, th = tiling.tileHeight;
    const bool lastCol = j == tiling.columns - 1;
    const bool lastRow = i == tiling.rows - 1;
    // Starting from the fractional pitch keeps rounding from adding up: with pitchX about 240.94
    // tile 16 starts at 3855, where 16 * 240 would give 3840.
    const int x0 = static_cast<int>(static_cast<float>(j) * tiling.pitchX);
    const int y0 = static_cast<int>(static_cast<float>(i) * tiling.pitchY);
    // The last column of the tile to the left and the last row of the tile above.
    const int xl = static_cast<int>(static_cast<float>(j - 1) * tiling.pitchX) + tw - 1;
    const int yu = static_cast<int>(static_cast<float>(i - 1) * tiling.pitchY) + th - 1;
    // The neighbours beyond the right and the left image edge.
    const int xw = wrap ? 0 : width - 1;
    const int xe = wrap ? width - 1 : 0;
    // Inner tiles also take the pixel after their last one, for filtering at that edge. In the
    // last column or row it could lie outside the image, so the pieces below supply it.
    const int bw = lastCol ? tw : tw + 1;
    const int bh = lastRow ? th : th + 1;
    auto column = [&](int x, int tx) { pieces.push_back({x, y0, 1, bh, tx, 0}); };
    auto row = [&](int y, int ty) { pieces.push_back({x0, y, bw, 1, 0, ty}); };
    auto pixel = [&](int x, int y, int tx, int ty) { pieces.push_back({x, y, 1, 1, tx, ty}); };

    pieces.push_back({x0, y0, bw, bh, 0, 0});
    if (j > 0)
        column(xl, T - 1);
    if (i > 0)
        row(yu, T - 1);
    if (lastCol)
    {
        column(xw, tw);
        pixel(xw, i > 0 ? yu : 0, tw, T - 1);
        if (lastRow)
            pixel(xw, height - 1, tw, th);
    }
    if (j == 0)
    {
        column(xe, T - 1);
        pixel(xe, i > 0 ? yu : 0, T - 1, T - 1);
    }
    if (lastRow)
    {
        row(height - 1, th);
        pixel(j > 0 ? xl : xe, height - 1, T - 1, th);
    }
    if (i == 0)
    {
        // Nothing lies above the top row, so it is repeated; otherwise filtering would mix in
        // texels that were never filled.
        row(0, T - 1);
        if (j > 0)
            pixel(xl, 0, T - 1, T - 1);
    }
    if (i > 0 && j > 0)
        pixel(xl, yu, T - 1, T - 1);
    return pieces;
}

CubeTiling cubeTiling(int width, int height)
{
    CubeTiling t;
    t.faceSize = std::max(0, std::min(width, height));
    const int F = t.faceSize;
    t.tileSize = 32;
    if (F >= 128)
        t.tileSize = 64;
    if (F >= 256)
        t.tileSize = 128;
    if (F >= 512)
        t.tileSize = 256;
    if (F >= 1024)
        t.tileSize = 512;
    // Rounds down: F = 1500 gives tiles of 512, two a side. A face under 32 pixels gets 0, so no
    // tiles.
    t.tilesPerSide = F / t.tileSize;
    return t;
}

CubeWrap cubeWrapForVersion(const std::string& glVersion)
{
    std::string run;
    for (char c : glVersion)
    {
        if (!((c >= '0' && c <= '9') || c == '.') || run.size() >= 31)
            break;
        run += c;
    }
    auto has = [&run](const char* s) { return run.find(s) != std::string::npos; };
    // The exclusions are needed because the search matches anywhere: "2.1.0" contains "1.0" too.
    // "1.1.0" gives Repeat and "1.4.0" Clamp.
    if ((has("1.0") || has("1.1")) && !has("2.1") && !has("3.1") && !has("4.1"))
        return CubeWrap::Repeat;
    return CubeWrap::Clamp;
}

Matrix4 viewMatrix(double yaw, double pitch)
{
    const double y = yaw * M_PI / 180, p = pitch * M_PI / 180;
    const double cy = std::cos(y), sy = std::sin(y), cp = std::cos(p), sp = std::sin(p);
    // Rx(p) * Ry(y), row by row.
    const double m[3][3] = {
        {cy, 0, sy},
        {sp * sy, cp, -sp * cy},
        {-cp * sy, sp, cp * cy},
    };
    Matrix4 out{};
    // GL reads matrices column by column, so element (r, c) goes to c * 4 + r. Stored the other
    // way round, the rotation would be reversed.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[c * 4 + r] = static_cast<float>(m[r][c]);
    out[15] = 1;
    return out;
}

// Corrects by one turn at most, so steps must stay below a turn: 350 + 20 gives 10, but 730 gives
// 370. Exactly 360 stays.
double wrapYaw(double yaw)
{
    if (yaw > 360)
        yaw -= 360;
    if (yaw < 0)
        yaw += 360;
    return yaw;
}

// A refused step is dropped whole, not shortened: at pitch 88 a step of 3 leaves the view at 88.
// With an aspect of 2, a field of 91 degrees counts as 182 across and is refused. Yaw passes
// unchanged.
ViewChange limitChange(const View& view, const ViewChange& change, double aspect)
{
    ViewChange c = change;
    const double pitch = view.pitch + c.pitch;
    if (pitch <= -90 || pitch >= 90)
        c.pitch = 0;
    const double f = view.fieldOfView + c.fieldOfView;
    const double g = f * aspect;
    if (std::min(f, g) <= 10 || std::max(f, g) >= 180)
        c.fieldOfView = 0;
    return c;
}

namespace
{

// Ramps one axis's speed towards the target of a pull `offset` across `scale` pixels; `across`
// is the other axis's pull, which doubles the target when this one is the smaller.
void rampTowardsPull(double& speed, int offset, int across, int scale, double fieldOfView)
{
    const int a = std::abs(offset);
    const double k = a < std::abs(across) ? 2 : 1;
    // The logarithm flattens long pulls. With k = 1, 100 pixels on a scale of 1000 at a field of
    // 80 give ln(1.05) * 80 * 0.25, about 0.98 degrees per tick at full speed.
    const double target = std::log(a * 0.5 / scale + 1) * fieldOfView * 0.25 * k / kTickSeconds;
    const double step = 4 * target * kTickSeconds;
    if (offset > 0)
        speed = std::min(speed + step, target);
    else
        speed = std::max(speed - step, -target);
}

} // namespace

ViewChange tickSpeeds(const NavigationInput& in, Speeds& v, double fov, int viewportWidth, int viewportHeight,
                      double aspect)
{
    // A viewport that has no size yet gives no scale for the pull.
    if (in.dragging && viewportWidth > 0 && viewportHeight > 0)
    {
        if (in.dy != 0)
            rampTowardsPull(v.pitch, in.dy, in.dx, viewportWidth, fov);
        if (in.dx != 0)
            rampTowardsPull(v.yaw, in.dx, in.dy, viewportHeight, fov);
    }
    // Each held key overrides what was set before it.
    if (in.zoomIn)
        v.zoom = -0.03 * fov;
    if (in.zoomOut)
        v.zoom = 0.03 * fov;
    if (in.left)
        v.yaw = -0.02 * fov * aspect / kTickSeconds;
    if (in.right)
        v.yaw = 0.02 * fov * aspect / kTickSeconds;
    if (in.up)
        v.pitch = -0.02 * fov / kTickSeconds;
    if (in.down)
        v.pitch = 0.02 * fov / kTickSeconds;
    // The speeds stay in v, so motion goes on after the input ends until friction stops it. At fov
    // 90 and aspect 2 a held right key turns 0.02 * 90 * 2 = 3.6 degrees per tick.
    return {v.yaw * kTickSeconds, v.pitch * kTickSeconds, v.zoom * kTickSeconds};
}

bool applyFriction(Speeds& v, double fov)
{
    const double rest = fov / 80;
    for (double* s : {&v.yaw, &v.pitch, &v.zoom})
    {
        *s *= 0.92;
        // Shrinking by 8 percent alone would tail off for very long before reaching 0, and the
        // result would stay false. At fov 80 the threshold is 1, and a speed of 10 stops on the
        // 28th call.
        if (std::abs(*s) <= rest)
            *s = 0;
    }
    return v.yaw == 0 && v.pitch == 0 && v.zoom == 0;
}

} // namespace panocanvas
