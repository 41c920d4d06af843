#pragma once

// The panorama canvas with navigation: hold the left button and pull away from where it was
// pressed to turn (the further, the faster), turn with the arrow keys, zoom with + and - and with
// the wheel. A 10 ms timer ramps the speeds up while the button or a key is held and lets them
// coast to rest with friction afterwards; it stops once everything is at rest.

#include "PanoCanvas.h"

#include <QPoint>

#include <memory>

class QTimer;

class panoInteractiveCanvas : public panoCanvas
{
    Q_OBJECT
public:
    explicit panoInteractiveCanvas(QWidget* parent = nullptr, const QGLWidget* shareWidget = nullptr);
    ~panoInteractiveCanvas() override;

    // Applies an increment (degrees) within the navigation limits; does not repaint.
    void moveView(double dYaw, double dPitch, double dFov);

    // True while the navigation timer runs (something moves or is held).
    bool isNavigating() const;
    // The held button and keys and the pull the next tick works from.
    const panocanvas::NavigationInput& navigationInput() const { return input; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private slots:
    void OnTimer();

private:
    panocanvas::NavigationInput input;
    QPoint pressPoint;
    std::unique_ptr<QTimer> timer;
    int timerInterval = panocanvas::kTickIntervalMs;
    panocanvas::Speeds speeds;
};
