/*
 * Cuts a panorama into OpenGL textures and draws them around a camera at the origin, on a sphere
 * of radius 1 or a cube reaching from -1 to 1. setImage picks the shape, drops the old textures
 * and loads new ones; paintGL then sets up the camera and draws what `textures` holds, or only
 * black when it is empty. The load methods leave behind the tiling numbers by which the draw
 * methods find and place each texture, so mode, tiling and textures have to change together.
 * initializeGL must come before a sphere load, because it sets tileSize.
 */
#include "PanoCanvas.h"

#include <GL/glu.h>

#include <cmath>

using namespace panocanvas;

namespace
{

// Textures of at most this size hold a sphere's tiles.
constexpr int kMaxSphereTile = 256;

// Uploads rectangle (x, y, w, h) of an RGBA8888 image to texel (tx, ty) of the bound texture,
// top row first, straight from the image's rows.
void uploadPiece(const QImage& rgba, int x, int y, int w, int h, int tx, int ty)
{
    // RGBA8888 takes four bytes a pixel, so this is the row length in pixels. Together with the
    // two skips it lets GL find (x, y) inside the whole image.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rgba.bytesPerLine() / 4);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, x);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, y);
    glTexSubImage2D(GL_TEXTURE_2D, 0, tx, ty, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.constBits());
}

// Pixel-store settings belong to the context and outlast an upload. Left in place, they would make
// the next upload from a plain buffer start at the old offsets and step by the old row length.
void resetUnpacking()
{
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
}

} // namespace

panoCanvas::panoCanvas(QWidget* parent, const QGLWidget* shareWidget)
    : QGLWidget(parent, shareWidget), viewMat(viewMatrix(0, 0))
{
}

panoCanvas::~panoCanvas()
{
    // This has to happen here, while the QGLWidget base and its context still exist; the base
    // destructor runs after this body.
    if (!textures.empty())
        deleteTextures();
}

// Called by Qt, and directly by setImage or paintGL while glInitialised is false, so it has to
// tolerate running more than once.
void panoCanvas::initializeGL()
{
    makeCurrent();
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    tileSize = std::min(static_cast<int>(maxSize), kMaxSphereTile);
    glClearColor(0, 0, 0, 0);
    glShadeModel(GL_SMOOTH);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glInitialised = true;
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_CULL_FACE);
}

void panoCanvas::resizeGL(int w, int h)
{
    makeCurrent();
    glViewport(0, 0, w, h);
    viewportWidth = w;
    viewportHeight = h;
    // A window squeezed to no height keeps the last finite aspect.
    if (h > 0)
        aspect = static_cast<double>(w) / h;
}

void panoCanvas::paintGL()
{
    qglClearColor(Qt::black);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    makeCurrent();
    if (!glInitialised)
        initializeGL();

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The planes at 0.01 and 10 enclose the geometry: the sphere lies at distance 1, the cube's
    // corners at √3, about 1.73.
    gluPerspective(view.fieldOfView, aspect, 0.01, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glMultMatrixf(viewMat.data());
    // A panorama point p is seen at view matrix * Ry(180) * p.
    glRotatef(180, 0, 1, 0);

    if (!textures.empty())
    {
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        if (mode == SphereProjection)
        {
            glCullFace(GL_BACK);
            drawSphere();
        }
        else if (mode == CubeProjection)
        {
            // drawCube lists each tile's corners clockwise as seen from inside, which GL counts as
            // the back by default, so the front is culled. drawSphere's quads run
            // counter-clockwise, hence the opposite setting above. Reversing either vertex order
            // alone would make that shape vanish.
            glCullFace(GL_FRONT);
            drawCube();
        }
    }
    glFlush();
}

void panoCanvas::setView(double yaw, double pitch, double fieldOfView)
{
    view = {yaw, pitch, fieldOfView};
    viewMat = viewMatrix(yaw, pitch);
}

void panoCanvas::rotateView(double dYaw, double dPitch, double dFov)
{
    view.yaw = wrapYaw(view.yaw + dYaw);
    view.pitch += dPitch;
    view.fieldOfView += dFov;
    // Turning the stored matrix by dPitch about the camera's horizontal axis and by dYaw about
    // the panorama's vertical axis gives exactly Rx(pitch) * Ry(yaw) of the new angles; building
    // it from them keeps rounding from piling up over many ticks.
    viewMat = viewMatrix(view.yaw, view.pitch);
}

void panoCanvas::setImage(const QImage& image, int requestedMode)
{
    // Settled before the context check, so the mode changes even when the image cannot be shown,
    // and it is the `previous` of the next call. A null image with requestedMode 0 keeps the mode
    // and empties the canvas.
    mode = projectionModeFor(image.width(), image.height(), requestedMode, mode);
    if (!context() || !context()->isValid())
    {
        qWarning("panoCanvas::setImage: no OpenGL context, the panorama is not shown");
        return;
    }
    if (!glInitialised)
        initializeGL();
    makeCurrent();
    if (!textures.empty())
        deleteTextures();
    if (!image.isNull())
    {
        if (mode == SphereProjection)
            loadSphere(image);
        else if (mode == CubeProjection)
        {
            const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
            // Clamping is loaded as clamping to the edge texel: plain GL_CLAMP mixes the border
            // colour into linear filtering and draws dark lines along every tile edge.
            cubeWrap = cubeWrapForVersion(version ? version : "") == CubeWrap::Repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
            loadCube(image);
        }
    }
    updateGL();
}

void panoCanvas::deleteTextures()
{
    // Without a valid context there is nothing to delete through GL, but the names are still
    // dropped below, so that paintGL and textureCount stop counting on them.
    if (context() && context()->isValid())
    {
        makeCurrent();
        if (!textures.empty())
            glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    }
    textures.clear();
    textures.shrink_to_fit();
}

// A 4096 × 2048 image with T = 256 gives 17 columns and 9 rows of 240 × 227 pixel tiles, each in a
// 256 × 256 texture with neighbouring pixels around it for filtering. imageExtent is turned into
// drawing constants here, so changing it later has no effect until the next sphere load.
void panoCanvas::loadSphere(const QImage& image)
{
    const int W = image.width(), H = image.height(), T = tileSize;
    sphere = sphereTiling(W, H, T);
    if (sphere.textureCount() == 0)
        return;
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    textures.resize(sphere.textureCount());
    glGenTextures(static_cast<GLsizei>(textures.size()), textures.data());
    const bool wrap = imageExtent.yawMax - imageExtent.yawMin == 360;
    for (int i = 0; i < sphere.rows; ++i)
        for (int j = 0; j < sphere.columns; ++j)
        {
            glBindTexture(GL_TEXTURE_2D, textures[i * sphere.columns + j]);
            // Repeating is part of the border scheme: at coordinate 0 linear filtering mixes texel
            // 0 with texel T - 1, where sphereTilePieces puts the pixel to the left or above. With
            // clamping that neighbour would go unread and seams would show.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, T, T, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            for (const TilePiece& p : sphereTilePieces(W, H, T, sphere, i, j, wrap))
                uploadPiece(rgba, p.x, p.y, p.width, p.height, p.tx, p.ty);
        }
    resetUnpacking();

    const double degree = M_PI / 180;
    yawPerTile = (imageExtent.yawMax - imageExtent.yawMin) * degree / sphere.columns;
    pitchPerTile = (imageExtent.pitchMax - imageExtent.pitchMin) * degree / sphere.rows;
    yawStep = yawPerTile / sphere.segmentsAcross;
    pitchStep = pitchPerTile / sphere.segmentsDown;
    yawStart = imageExtent.yawMin * degree;
    pitchStart = imageExtent.pitchMin * degree;
    // Drawing stops where the tile's own pixels end, not at the texture's edge: 240 / 256 =
    // 0.9375. Filtering there also reads texel 240, the border pixel.
    uMax = static_cast<double>(sphere.tileWidth) / T;
    vMax = static_cast<double>(sphere.tileHeight) / T;
}

void panoCanvas::drawSphere()
{
    auto vertex = [](double a, double e) {
        glVertex3d(std::cos(a) * std::cos(e), -std::sin(e), std::sin(a) * std::cos(e));
    };
    const int across = sphere.segmentsAcross, down = sphere.segmentsDown;
    for (int i = 0; i < sphere.rows; ++i)
        for (int j = 0; j < sphere.columns; ++j)
        {
            glBindTexture(GL_TEXTURE_2D, textures[i * sphere.columns + j]);
            glBegin(GL_QUAD_STRIP);
            // Each row runs from the tile's right edge to its left; the quads joining one row's
            // end to the next row's start face away and fall to the culling.
            for (int l = 0; l < down; ++l)
            {
                const double e0 = pitchStart + i * pitchPerTile + l * pitchStep;
                const double e1 = e0 + pitchStep;
                for (int m = 0; m <= across; ++m)
                {
                    // The quarter turn puts yaw 0 at a = 90°, the point (0, 0, 1), which paintGL's
                    // half turn brings to (0, 0, -1), straight ahead. With a yaw range of -180 ..
                    // 180 that is the middle of the image. m = 0 is the tile's right edge, where s
                    // is uMax.
                    const double a = yawStart + M_PI / 2 + (j + 1) * yawPerTile - m * yawStep;
                    const double s = uMax - (static_cast<double>(m) / across) * uMax;
                    glTexCoord2d(s, static_cast<double>(l + 1) / down * vMax);
                    vertex(a, e1);
                    glTexCoord2d(s, static_cast<double>(l) / down * vMax);
                    vertex(a, e0);
                }
            }
            glEnd();
        }
}

void panoCanvas::loadCube(const QImage& image)
{
    const int W = image.width(), H = image.height();
    const CubeTiling cube = cubeTiling(W, H);
    tileSize = cube.tileSize; // later sphere loads use it too
    cubeTiles = cube.tilesPerSide;
    if (cube.textureCount() == 0)
        return;
    const int T = tileSize, N = cubeTiles, F = cube.faceSize;
    textures.resize(cube.textureCount());
    glGenTextures(static_cast<GLsizei>(textures.size()), textures.data());
    // Counts by face, row and column, the order behind drawCube's index (f * N + r) * N + k.
    // Changing one of the two alone would put tiles in the wrong places.
    size_t next = 0;
    for (int f = 0; f < 6; ++f)
    {
        const QImage face = W > H ? image.copy(f * F, 0, F, H) : image.copy(0, f * F, W, F);
        if (face.isNull())
            break;
        // Shrinks the face to a whole number of tiles, so that no texture is partly filled: 1500
        // pixels with T = 512 become 1024, two tiles a side.
        const QImage scaled = face.scaled(face.width() - face.width() % T, face.height() - face.height() % T,
                                          Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                  .convertToFormat(QImage::Format_RGBA8888);
        const int across = std::min(N, scaled.width() / T), down = std::min(N, scaled.height() / T);
        for (int r = 0; r < down; ++r)
            for (int k = 0; k < across; ++k)
            {
                glBindTexture(GL_TEXTURE_2D, textures[next++]);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, cubeWrap);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, cubeWrap);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
                glPixelStorei(GL_UNPACK_ROW_LENGTH, scaled.bytesPerLine() / 4);
                glPixelStorei(GL_UNPACK_SKIP_PIXELS, k * T);
                glPixelStorei(GL_UNPACK_SKIP_ROWS, r * T);
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, T, T, 0, GL_RGBA, GL_UNSIGNED_BYTE, scaled.constBits());
            }
    }
    resetUnpacking();
}

void panoCanvas::drawCube()
{
    const int N = cubeTiles;
    const double b = 2.0 / N, c = 2.0 / N;
    glColor3f(1, 1, 1);
    for (int f = 0; f < 6; ++f)
        for (int r = 0; r < N; ++r)
            for (int k = 0; k < N; ++k)
            {
                glBindTexture(GL_TEXTURE_2D, textures[(f * N + r) * N + k]);
                const double x0 = -1 + k * b, x1 = -1 + (k + 1) * b;
                const double y0 = 1 - r * c, y1 = 1 - (r + 1) * c;
                // The four corners of the tile on its face, in texture order (0,0) (1,0) (1,1) (0,1).
                const double corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
                const double tex[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
                glBegin(GL_QUADS);
                for (int v = 0; v < 4; ++v)
                {
                    const double x = corners[v][0], y = corners[v][1];
                    glTexCoord2d(tex[v][0], tex[v][1]);
                    // Faces 0 to 3 go round the horizon, 4 is the top and 5 the bottom. After
                    // paintGL's half turn face 2 is straight ahead at yaw 0, with face 3 to its
                    // right. The signs make every face read unmirrored from inside and keep the
                    // winding that paintGL's culling relies on.
                    switch (f)
                    {
                    case 0: glVertex3d(x, y, -1); break;
                    case 1: glVertex3d(1, y, x); break;
                    case 2: glVertex3d(-x, y, 1); break;
                    case 3: glVertex3d(-1, y, -x); break;
                    case 4: glVertex3d(x, 1, y); break;
                    default: glVertex3d(x, -1, -y); break;
                    }
                }
                glEnd();
            }
}
