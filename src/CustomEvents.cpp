/*
 * Constructs the events: each constructor passes its class's fixed type number to QEvent, by which
 * receivers recognise the class, and the path-carrying ones also look up the starting path.
 */
#include "CustomEvents.h"

#include <QDir>
#include <QStandardPaths>

namespace
{

QString defaultEventPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QDir::separator();
}

} // namespace

prePanoCompleteEvent::prePanoCompleteEvent() : QEvent(eventType), path(defaultEventPath()) {}

CPEvent::CPEvent(int code) : QEvent(eventType), code(code) {}

// Leaves view null and pointIndex 0; the poster fills them in.
CPEvent::CPEvent(int code, const QPointF& position) : QEvent(eventType), code(code), position(position) {}

DelImageEvent::DelImageEvent() : QEvent(eventType), path(defaultEventPath()) {}

AddImageEvent::AddImageEvent() : QEvent(eventType), path(defaultEventPath()) {}

S2CEvent::S2CEvent() : QEvent(eventType), path(defaultEventPath()) {}

C2SEvent::C2SEvent() : QEvent(eventType), path(defaultEventPath()) {}
