#pragma once

// What the tests of the input videos' views share: the application under the private test
// environment, generated lens frames, mouse input in a widget, and a watcher of modal dialogs.

#include "GuiApplication.h"
#include "TestEnvironment.h"
#include "TestVideo.h"

#include <QAbstractButton>
#include <QApplication>
#include <QChildEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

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
// watching; gives up after timeoutMs. `handle` must close the widget. Progress dialogs are
// passed over: they are window-modal while a long step runs.
// Setting *stop ends the watch early.
inline void onNextModal(std::function<void(QWidget*)> handle, int timeoutMs = 10000,
                        std::shared_ptr<bool> stop = nullptr)
{
    QPointer<QWidget> before = QApplication::activeModalWidget();
    auto* timer = new QTimer(qApp);
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    QObject::connect(timer, &QTimer::timeout, [timer, before, handle, elapsed, timeoutMs, stop]() {
        if (stop && *stop)
        {
            timer->stop();
            timer->deleteLater();
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal != before && !modal->inherits("QProgressDialog"))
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

struct MessageBoxAnswer
{
    bool answered = false;
    QString text;
    std::shared_ptr<bool> stop = std::make_shared<bool>(false); // set to stop watching
};

// Clicks the button of the next message box whose text is `buttonText`.
inline std::shared_ptr<MessageBoxAnswer> answerNextMessageBox(const QString& buttonText,
                                                                   int timeoutMs = 10000)
{
    auto answer = std::make_shared<MessageBoxAnswer>();
    onNextModal(
        [answer, buttonText](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (box)
            {
                answer->text = box->text();
                for (QAbstractButton* button : box->buttons())
                    if (button->text() == buttonText)
                    {
                        answer->answered = true;
                        button->click();
                        return;
                    }
            }
            modal->close();
        },
        timeoutMs, answer->stop);
    return answer;
}

// A silent barcode clip of small frames (every frame shows its index), written once per run.
inline QString barcodeClip(const std::string& name, int frames, int fpsNum = 25, int fpsDen = 1)
{
    const std::string directory = std::string(SPH_TEST_TMP) + "/inputviews";
    QDir().mkpath(QString::fromStdString(directory));
    testsupport::TestVideoSpec spec;
    spec.fpsNum = fpsNum;
    spec.fpsDen = fpsDen;
    spec.frameCount = frames;
    spec.audioCodec.clear();
    std::string error;
    const std::string path = testsupport::barcodeVideoFixture(directory, name, spec, &error);
    return QString::fromStdString(path);
}

// The barcode index of an RGB frame.
int barcodeOf(const QImage& frame);

// Calls `seen` with every child of `parent` of type T once it is polished (shown), which is when
// a progress dialog made inside an operation becomes reachable.
template <typename T>
class ChildWatcher : public QObject
{
public:
    ChildWatcher(QObject* parent, std::function<void(T*)> seen) : seen(std::move(seen))
    {
        parent->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ChildPolished)
            if (T* child = qobject_cast<T*>(static_cast<QChildEvent*>(event)->child()))
                seen(child);
        return false;
    }

private:
    std::function<void(T*)> seen;
};

// Runs the event loop for `ms` milliseconds (pending single shots fire).
void processEventsFor(int ms);

} // namespace inputviews
