/*
 * Turns mouse, wheel and key events into movement of the panorama view. The button, pointer and
 * key handlers only record what is held in `input`; OnTimer reads it on each tick and turns it
 * into speeds and a step. The wheel skips the timer and moves the view at once. Both paths go
 * through moveView, so the navigation limits hold for either.
 */
#include "PanoInteractiveCanvas.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

using namespace panocanvas;

namespace
{

// The held-key flag of a navigation key, or null for any other key.
bool* keyFlag(NavigationInput& input, int key)
{
    switch (key)
    {
    case Qt::Key_Plus: return &input.zoomIn;
    case Qt::Key_Minus: return &input.zoomOut;
    case Qt::Key_Left: return &input.left;
    case Qt::Key_Right: return &input.right;
    case Qt::Key_Up: return &input.up;
    case Qt::Key_Down: return &input.down;
    default: return nullptr;
    }
}

} // namespace

panoInteractiveCanvas::panoInteractiveCanvas(QWidget* parent, const QGLWidget* shareWidget)
    : panoCanvas(parent, shareWidget), timer(std::make_unique<QTimer>())
{
    // Keys reach the canvas once it has been clicked or tabbed to.
    setFocusPolicy(Qt::StrongFocus);
    connect(timer.get(), &QTimer::timeout, this, &panoInteractiveCanvas::OnTimer);
}

panoInteractiveCanvas::~panoInteractiveCanvas() = default;

bool panoInteractiveCanvas::isNavigating() const
{
    return timer->isActive();
}

void panoInteractiveCanvas::moveView(double dYaw, double dPitch, double dFov)
{
    const ViewChange c = limitChange(view, {dYaw, dPitch, dFov}, aspect);
    rotateView(c.yaw, c.pitch, c.fieldOfView);
}

void panoInteractiveCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
    {
        input.dragging = true;
        pressPoint = event->pos();
        // Calling start() on a running timer only restarts its interval, so a press while the view
        // still coasts carries on from the current speeds.
        timer->start(timerInterval);
    }
    updateGL();
    event->accept();
}

void panoInteractiveCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        input.dragging = false;
    // Any button's release forgets the pull until the next move.
    input.dx = input.dy = 0;
    updateGL();
    event->accept();
}

void panoInteractiveCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (input.dragging)
    {
        // Measured from the press point, not the previous position, so a pointer held still away
        // from it keeps its pull.
        const QPoint offset = event->pos() - pressPoint;
        input.dx = offset.x();
        input.dy = offset.y();
    }
    updateGL();
    event->accept();
}

void panoInteractiveCanvas::wheelEvent(QWheelEvent* event)
{
    // The step is 5 % of the current field of view: at 50, scrolling down widens it to 52.5 and
    // scrolling up narrows it to 47.5.
    const double change = event->angleDelta().y() < 0 ? 0.05 * view.fieldOfView : -0.05 * view.fieldOfView;
    moveView(0, 0, change);
    updateGL();
    event->accept();
}

void panoInteractiveCanvas::keyPressEvent(QKeyEvent* event)
{
    if (bool* held = keyFlag(input, event->key()))
        *held = true;
    timer->start(timerInterval);
}

void panoInteractiveCanvas::keyReleaseEvent(QKeyEvent* event)
{
    if (bool* held = keyFlag(input, event->key()))
        *held = false;
}

void panoInteractiveCanvas::enterEvent(QEvent*)
{
}

void panoInteractiveCanvas::leaveEvent(QEvent*)
{
    // The speeds are left alone, so the view coasts to rest on the following ticks.
    input.dragging = false;
    input.zoomIn = input.zoomOut = input.left = input.right = input.up = input.down = false;
}

void panoInteractiveCanvas::OnTimer()
{
    const ViewChange step = tickSpeeds(input, speeds, view.fieldOfView, viewportWidth, viewportHeight, aspect);
    // Must come before applyFriction, whose rest threshold uses the field of view after the move:
    // at 50, speeds up to 0.625 become 0.
    moveView(step.yaw, step.pitch, step.fieldOfView);
    updateGL();
    // While dragging, friction is skipped and the timer keeps running, even with no pull.
    if (!input.dragging && applyFriction(speeds, view.fieldOfView))
        timer->stop();
}
