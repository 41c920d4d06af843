#pragma once

// What the lens widget tests share: a project document of written photos made current, mouse
// events as a user's, and waiting for the event loop.

#include "GuiApplication.h"
#include "PhotoFixtures.h"
#include "ProjectDocument.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QThread>
#include <QWidget>

#include <functional>
#include <memory>

// The photo stitcher's document, current while the test runs, with photos of given sizes.
class LensDocumentTest : public CacheFolderTest
{
protected:
    std::shared_ptr<TyxData> document;

    void SetUp() override
    {
        CacheFolderTest::SetUp();
        guiApplication();
        document = std::make_shared<TyxData>();
        lumivaste::projectDocument() = document;
    }
    // The document goes before the cache its photos live in.
    void TearDown() override
    {
        lumivaste::projectDocument().reset();
        document.reset();
        CacheFolderTest::TearDown();
    }

    OriginalImage* addPhoto(const QString& name, int width, int height)
    {
        auto photo = std::make_unique<OriginalImage>();
        photo->setPath(writePhoto(path(name), width, height));
        if (!photo->load() || !document->addImage(photo.get()))
            return nullptr;
        return photo.release();
    }
};

// Runs the event loop until `done` holds or `timeoutMs` passed; whether it holds.
inline bool processEventsUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return done();
}

inline void processEventsFor(int ms)
{
    processEventsUntil([] { return false; }, ms);
}

inline void sendMouse(QWidget* target, QEvent::Type type, QPoint position, Qt::MouseButton button,
                      Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(position), target->mapToGlobal(position), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

inline void pressLeft(QWidget* target, QPoint position)
{
    sendMouse(target, QEvent::MouseButtonPress, position, Qt::LeftButton, Qt::LeftButton);
}

inline void dragLeft(QWidget* target, QPoint position)
{
    sendMouse(target, QEvent::MouseMove, position, Qt::NoButton, Qt::LeftButton);
}

inline void releaseLeft(QWidget* target, QPoint position)
{
    sendMouse(target, QEvent::MouseButtonRelease, position, Qt::LeftButton, Qt::NoButton);
}

