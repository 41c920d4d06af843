#pragma once

// The photo stitcher's editors under test: the private environment, the compiled-in icons and the
// one QApplication, in this order.

#include "ControlPoint.h"
#include "ControlPointFixture.h"
#include "GuiApplication.h"
#include "Resources.h"
#include "TestEnvironment.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QMouseEvent>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

inline QApplication& editorApplication()
{
    testenv::testEnvironment();
    static bool registered = false;
    if (!registered)
    {
        registerResources();
        registered = true;
    }
    return guiApplication();
}

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// Sends a left-button event of `type` at `position` straight to `widget`.
inline void sendMouse(QWidget* widget, QEvent::Type type, const QPoint& position)
{
    QMouseEvent event(type, position, widget->mapToGlobal(position), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Sends a mouse event with the left button held (or released) to a view's viewport.
inline void sendDrag(QWidget* viewport, QEvent::Type type, const QPoint& position)
{
    QMouseEvent event(type, position, viewport->mapToGlobal(position),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

// Checks a model with QAbstractItemModelTester for as long as it lives; every finding of the
// tester (a warning of the category "qt.modeltest") fails the test.
class CheckedModel
{
public:
    explicit CheckedModel(QAbstractItemModel* model)
    {
        previous() = qInstallMessageHandler(&report);
        tester = std::make_unique<QAbstractItemModelTester>(model,
                                                            QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    ~CheckedModel()
    {
        tester.reset();
        qInstallMessageHandler(previous());
    }
    CheckedModel(const CheckedModel&) = delete;
    CheckedModel& operator=(const CheckedModel&) = delete;

private:
    static QtMessageHandler& previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void report(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (context.category && qstrcmp(context.category, "qt.modeltest") == 0)
            ADD_FAILURE() << "model tester: " << text.toStdString();
        else if (previous())
            previous()(type, context, text);
    }

    std::unique_ptr<QAbstractItemModelTester> tester;
};

// A control point from the first image's position to the second's.
inline ControlPoint controlPoint(int first, int second, double x1, double y1, double x2, double y2,
                                 bool fromMatcher = false, double error = 0)
{
    ControlPoint p = testcp::controlPoint(first, second, x1, y1, x2, y2);
    p.fromMatcher = fromMatcher;
    p.error = error;
    return p;
}
