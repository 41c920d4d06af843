#pragma once

// The arithmetic of the panorama canvases, free of OpenGL and widgets: how a panorama is cut into
// textures, which pieces of the image each sphere texture holds, the view matrix, and one tick of
// the interactive canvas's navigation. Angles are degrees unless a name says radians.

#include <array>
#include <string>
#include <vector>

namespace panocanvas
{

// Projection modes of the canvas.
enum ProjectionMode
{
    NoProjection = 0,
    SphereProjection = 1,
    CubeProjection = 2,
};

// The mode a load of a w x h image uses: `requested` when it is not 0; otherwise a sphere for
// w == 2h, a cube for a strip of six square faces (w == 6h or h == 6w), else (also for an empty
// image) `previous`.
int projectionModeFor(int w, int h, int requested, int previous);

// How an equirectangular W x H image is cut into square textures of T x T texels. Every tile
// carries one pixel of overlap to the right and below and its left and upper neighbours' last
// column and row at texel column and row T - 1, so a tile covers at most T - 2 image pixels
// across and down.
struct SphereTiling
{
    int columns = 0, rows = 0;                     // C and R; 0 for an empty image
    int tileWidth = 0, tileHeight = 0;             // image pixels shown by one tile
    float pitchX = 0, pitchY = 0;                  // W / C and H / R: tile (i, j) starts at trunc(j * pitchX), trunc(i * pitchY)
    int segmentsAcross = 0, segmentsDown = 0;      // tessellation of one tile
    int textureCount() const { return columns * rows; }
};
// The sphere segment budget: 128 around and half of it down, spread over the tiles.
constexpr int kSphereSegments = 128;
SphereTiling sphereTiling(int width, int height, int tileSize);

// One copy from the image into a tile's texture: the image rectangle (x, y, width, height) goes
// to texel (tx, ty), texel row 0 holding the rectangle's top row.
struct TilePiece
{
    int x, y, width, height;
    int tx, ty;
    bool operator==(const TilePiece& o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height && tx == o.tx && ty == o.ty;
    }
};
// The pieces of sphere tile (row, column), in upload order. `wrap` (the image covers 360 degrees
// of yaw) makes the opposite edge column the neighbour at the image's left and right edges;
// otherwise the edge column repeats. The top and bottom rows always repeat themselves.
std::vector<TilePiece> sphereTilePieces(int width, int height, int tileSize, const SphereTiling& tiling,
                                        int row, int column, bool wrap);

// How a strip of six square faces is cut: every face into N x N textures of T x T texels.
struct CubeTiling
{
    int faceSize = 0; // F = min(W, H)
    int tileSize = 0; // 32 .. 512 by the face size
    int tilesPerSide = 0; // N = floor(F / T)
    int textureCount() const { return 6 * tilesPerSide * tilesPerSide; }
};
CubeTiling cubeTiling(int width, int height);

// The texture wrap the cube textures use, chosen from the GL_VERSION text: its leading run of
// digits and dots (at most 31 characters) decides. Clamp is loaded as clamping to the edge texel,
// so that linear filtering never mixes in a border colour.
enum class CubeWrap
{
    Repeat,
    Clamp,
};
CubeWrap cubeWrapForVersion(const std::string& glVersion);

// 4 x 4 matrices in OpenGL's column order.
using Matrix4 = std::array<float, 16>;
// The view matrix of (yaw, pitch): Rx(pitch) * Ry(yaw), as glLoadIdentity, glRotated(pitch, 1, 0, 0),
// glRotated(yaw, 0, 1, 0) leave it.
Matrix4 viewMatrix(double yaw, double pitch);
// Folds a yaw that left 0 .. 360 by less than one turn back into it.
double wrapYaw(double yaw);

// The view of the canvas.
struct View
{
    double yaw = 0, pitch = 0, fieldOfView = 50;
};
// An increment of the view.
struct ViewChange
{
    double yaw = 0, pitch = 0, fieldOfView = 0;
};
// The navigation limits: a pitch step that would reach -90 or 90 is dropped, and so is a
// field-of-view step that would bring the vertical or the horizontal field of view (f * aspect)
// to 10 or less, or to 180 or more. The yaw is not limited. A dropped component is not clamped.
ViewChange limitChange(const View& view, const ViewChange& change, double aspect);

// What the interactive canvas's timer works from: the held button and keys and the pull.
struct NavigationInput
{
    bool dragging = false;
    int dx = 0, dy = 0; // pointer position minus the press point
    bool zoomIn = false, zoomOut = false, left = false, right = false, up = false, down = false;
};
// Speeds in degrees per second, carried from one tick to the next.
struct Speeds
{
    double yaw = 0, pitch = 0, zoom = 0;
};
// The timer interval, and the tick time in seconds.
constexpr int kTickIntervalMs = 10;
constexpr double kTickSeconds = kTickIntervalMs / 1000.0;

// The first half of a tick: ramps the speeds towards the pull's targets (the further the pull,
// the faster; the vertical pull is scaled by the viewport width, the horizontal one by its
// height), lets held keys set them, and returns the increment to move by this tick.
ViewChange tickSpeeds(const NavigationInput& input, Speeds& speeds, double fieldOfView, int viewportWidth,
                      int viewportHeight, double aspect);
// The second half, when nothing is dragged: friction of 8 % per tick, and speeds at most
// fov / 80 (the field of view after the move) become 0. True when all three are then 0, the
// moment the timer stops.
bool applyFriction(Speeds& speeds, double fieldOfView);

} // namespace panocanvas
