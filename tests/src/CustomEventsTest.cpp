/*
 * Fixes the type numbers and default values of the program's custom events and checks that Qt's
 * event queue delivers each posted event once. Both tests set up the environment and application
 * first, because the default paths are taken from the Documents folder. A receiver counts events
 * by type and copies the control-point event, so the results can be compared after delivery.
 */
#include "CustomEvents.h"
#include "GuiApplication.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <map>

namespace
{

// The private folders first: the events' default path is the Documents folder.
void application()
{
    testenv::testEnvironment();
    guiApplication();
}

// Counts the custom events it receives by type and keeps a copy of the last control-point event.
class Receiver : public QObject
{
public:
    std::map<int, int> received;
    CPEvent lastPoint{0};

protected:
    void customEvent(QEvent* event) override
    {
        ++received[event->type()];
        // The type number is checked before the cast. The event is copied because Qt deletes a
        // posted event once it has been handled.
        if (event->type() == CPEvent::eventType)
            lastPoint = *static_cast<CPEvent*>(event);
    }
};

TEST(CustomEventsTest, TypeNumbersAndDefaults)
{
    application();
    // The events' default path ends with a separator, so the expected text needs one too.
    const QString documents =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QDir::separator();

    prePanoCompleteEvent complete;
    EXPECT_EQ(complete.type(), 1001);
    EXPECT_EQ(complete.path, documents);
    EXPECT_EQ(complete.flag, 0);

    CPEvent released(4, QPointF(1.5, 2.5));
    EXPECT_EQ(released.type(), 1003);
    // Code 4, given as a plain number above, is the same value as ImageReleased.
    EXPECT_EQ(released.code, CPEvent::ImageReleased);
    EXPECT_EQ(released.position, QPointF(1.5, 2.5));
    EXPECT_EQ(released.view, nullptr);
    CPEvent deleted(6);
    EXPECT_EQ(deleted.position, QPointF(0, 0));
    deleted.pointIndex = -3;
    // A copy has to keep the type, code and index, since Receiver relies on copies.
    const CPEvent copy(deleted);
    EXPECT_EQ(copy.type(), 1003);
    EXPECT_EQ(copy.code, 6);
    EXPECT_EQ(copy.pointIndex, -3);

    DelImageEvent removed;
    EXPECT_EQ(removed.type(), 1004);
    EXPECT_EQ(removed.path, documents);
    EXPECT_EQ(removed.flag, 0);
    AddImageEvent added;
    EXPECT_EQ(added.type(), 1005);
    EXPECT_EQ(added.path, documents);

    S2CEvent toCube;
    EXPECT_EQ(toCube.type(), 1006);
    EXPECT_EQ(toCube.path, documents);
    EXPECT_EQ(toCube.mode, 0);
    EXPECT_EQ(toCube.panoType, 2);
    EXPECT_EQ(toCube.image, nullptr);
    C2SEvent toSphere;
    EXPECT_EQ(toSphere.type(), 1007);
    EXPECT_EQ(toSphere.panoType, 1);
    EXPECT_EQ(toSphere.image, nullptr);
    EXPECT_EQ(toSphere.mode, 0);
}

TEST(CustomEventsTest, EachPostedEventArrivesOnce)
{
    application();
    Receiver receiver;
    // Posted events must come from the heap, as the queue takes ownership of them.
    QCoreApplication::postEvent(&receiver, new prePanoCompleteEvent);
    // A delete request with a negative point index reaches the view unchanged.
    auto* point = new CPEvent(6);
    point->pointIndex = -1;
    QCoreApplication::postEvent(&receiver, point);
    QCoreApplication::postEvent(&receiver, new DelImageEvent);
    QCoreApplication::postEvent(&receiver, new AddImageEvent);
    QCoreApplication::postEvent(&receiver, new S2CEvent);
    QCoreApplication::postEvent(&receiver, new C2SEvent);
    QCoreApplication::sendPostedEvents(&receiver);
    // The second pass finds an empty queue, so a count of 2 would mean that an event was delivered
    // again.
    QCoreApplication::sendPostedEvents(&receiver);

    // The whole map is compared, so an event of a type not listed here would also fail the test.
    const std::map<int, int> once = {{1001, 1}, {1003, 1}, {1004, 1}, {1005, 1}, {1006, 1}, {1007, 1}};
    EXPECT_EQ(receiver.received, once);
    EXPECT_EQ(receiver.lastPoint.code, 6);
    EXPECT_EQ(receiver.lastPoint.pointIndex, -1);
}

} // namespace
