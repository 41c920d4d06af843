#pragma once

// The immersive panorama viewer of both programs: a panorama seen from inside, as textures on a
// sphere (equirectangular image, width twice the height) or on the six faces of a cube (a strip of
// six square faces, either way round). Fixed-function OpenGL with GLU, GUI thread only. It has no
// input handling of its own; panoInteractiveCanvas moves the view.

#include "PanoCanvasMath.h"

#include <QGLWidget>
#include <QImage>

#include <vector>

// The angles an image covers, in degrees.
struct panoViewLimits
{
    double pitchMin, pitchMax;
    double yawMin, yawMax;
    double fovMin, fovMax; // kept for the owner; the canvas does not read them
};

class panoCanvas : public QGLWidget
{
    Q_OBJECT
public:
    explicit panoCanvas(QWidget* parent = nullptr, const QGLWidget* shareWidget = nullptr);
    ~panoCanvas() override;

    // Loads a panorama and repaints. mode 1 forces the sphere, 2 the cube, 0 detects the shape
    // from the image size (neither shape keeps the previous mode). The image is read only during
    // the call.
    void setImage(const QImage& image, int mode);
    // Stores the view (degrees; the field of view is the vertical one) without repainting.
    void setView(double yaw, double pitch, double fieldOfView);
    // Deletes the textures of the last load in this widget's own context.
    void deleteTextures();

    // The angles the panorama image covers; set by the owner before setImage.
    panoViewLimits imageExtent = {-90, 90, -180, 180, 0, 180};

    double yaw() const { return view.yaw; }
    double pitch() const { return view.pitch; }
    double fieldOfView() const { return view.fieldOfView; }
    int projectionMode() const { return mode; }
    // The number of textures the last load created (0 when nothing is loaded).
    int textureCount() const { return static_cast<int>(textures.size()); }

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

    // Adds an increment (degrees) to the view: the yaw wraps into 0 .. 360, nothing else is
    // limited. It does not repaint.
    void rotateView(double dYaw, double dPitch, double dFov);

    panocanvas::View view;
    double aspect = 1.0;
    int viewportWidth = -1, viewportHeight = -1;

private:
    void loadSphere(const QImage& image);
    void loadCube(const QImage& image);
    void drawSphere();
    void drawCube();

    panocanvas::Matrix4 viewMat;
    std::vector<GLuint> textures;
    bool glInitialised = false;
    int tileSize = 256;
    int mode = panocanvas::NoProjection;
    GLenum cubeWrap = GL_CLAMP_TO_EDGE;

    // Sphere drawing constants from the last sphere load.
    panocanvas::SphereTiling sphere;
    double yawPerTile = 0, pitchPerTile = 0, yawStep = 0, pitchStep = 0;
    double yawStart = 0, pitchStart = 0;
    double uMax = 0, vMax = 0;
    // Cube tiles per face side from the last cube load.
    int cubeTiles = 0;
};
