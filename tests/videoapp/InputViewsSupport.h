#pragma once

// What the tests of the input videos' views share: the application under the private test
// environment, generated lens frames, mouse input in a widget, and a watcher of modal dialogs.

#include "GuiApplication.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

namespace inputviews
{

inline QApplication& application()
{
    testenv::testEnvironment();
    return guiApplication();
}

// A black RGB888 frame with a white disc, as a fisheye lens throws it on the sensor.
inline QImage discFrame(int width, int height, QPoint centre, int radius)
{
    QImage frame(width, height, QImage::Format_RGB888);
    frame.fill(Qt::black);
    QPainter painter(&frame);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(centre), radius, radius);
    return frame;
}

// Mouse input as the window system delivers it: to the widget under the point.
inline void sendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, at, widget->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

inline void drag(QWidget* widget, QPoint from, QPoint to)
{
    sendMouse(widget, QEvent::MouseButtonPress, from);
    sendMouse(widget, QEvent::MouseMove, to);
    sendMouse(widget, QEvent::MouseButtonRelease, to);
}

// Calls `handle` with the next modal widget that opens (from the event loop it runs) and stops
// watching; gives up after timeoutMs. `handle` must close the widget.
inline void onNextModal(std::function<void(QWidget*)> handle, int timeoutMs = 10000)
{
    QPointer<QWidget> before = QApplication::activeModalWidget();
    auto* timer = new QTimer(qApp);
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    QObject::connect(timer, &QTimer::timeout, [timer, before, handle, elapsed, timeoutMs]() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal != before)
        {
            timer->stop();
            timer->deleteLater();
            handle(modal);
        }
        else if (elapsed->elapsed() > timeoutMs)
        {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

} // namespace inputviews
