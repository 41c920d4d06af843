#pragma once

// Events the photo stitcher posts through the application's event queue (QCoreApplication::
// postEvent) to report the end of long jobs and user actions in its views. Fixed type numbers,
// not registered with Qt. The path of the path-carrying events starts as the Documents folder
// followed by the directory separator; posters overwrite it.

#include <QEvent>
#include <QImage>
#include <QPointF>
#include <QString>

#include <cstdint>

class ViewBase;

// The preview panorama of a stitch is ready.
class prePanoCompleteEvent : public QEvent
{
public:
    static constexpr QEvent::Type eventType = static_cast<QEvent::Type>(1001);
    prePanoCompleteEvent();

    QString path;
    int32_t flag = 0; // always 0; nobody reads it
};

// A user action on a control-point view.
class CPEvent : public QEvent
{
public:
    static constexpr QEvent::Type eventType = static_cast<QEvent::Type>(1003);
    // Codes: released on an image, a point dragged, a point to delete.
    enum Code
    {
        PointMoved = 3,
        ImageReleased = 4,
        PointDeleted = 6
    };

    explicit CPEvent(int code);
    CPEvent(int code, const QPointF& position);
    CPEvent(const CPEvent& other) = default;

    int32_t code = 0;
    ViewBase* view = nullptr;
    // Code 4: the release position in the image item; code 3: where the dragged marker's cross
    // now stands in the image item; code 6: zero.
    QPointF position;
    int32_t pointIndex = 0;
};

// A photo left the gallery; `path` is its file name without folder.
class DelImageEvent : public QEvent
{
public:
    static constexpr QEvent::Type eventType = static_cast<QEvent::Type>(1004);
    DelImageEvent();

    QString path;
    int32_t flag = 0;
};

// A photo was added to the gallery; `path` is its file name without folder.
class AddImageEvent : public QEvent
{
public:
    static constexpr QEvent::Type eventType = static_cast<QEvent::Type>(1005);
    AddImageEvent();

    QString path;
    int32_t flag = 0;
};

// A sphere-to-cube conversion is done. The event does not own `image`.
class S2CEvent : public QEvent
{
public:
    static constexpr QEvent::Type eventType = static_cast<QEvent::Type>(1006);
    S2CEvent();

    QString path;
    int32_t mode = 0; // 1: the result is `image`; 0: it was written to `path`
    int32_t panoType = 2;
    QImage* image = nullptr;
};

// A cube-to-sphere conversion is done. The event does not own `image`.
class C2SEvent : public QEvent
{
public:
    static constexpr QEvent::Type eventType = static_cast<QEvent::Type>(1007);
    C2SEvent();

    QString path;
    int32_t panoType = 1;
    QImage* image = nullptr;
    int32_t mode = 0; // 1: the result is `image`; 0: it was written to `path`
};
