#pragma once

// The photo stitcher's main window in a test: a fresh Documents folder and settings, photos of
// the synthetic scene, and a way to wait for what the window posts to itself.

#include "DialogAnswer.h"
#include "GuiApplication.h"
#include "LensTestSupport.h"
#include "MainWindow.h"
#include "PhotoAdjustmentView.h"
#include "PhotoFixtures.h"
#include "ProjectDocument.h"
#include "Resources.h"
#include "TestEnvironment.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>

#include <functional>
#include <memory>

inline QString documentsPath()
{
    return QString::fromStdString(testenv::testEnvironment().documents);
}

// Answers the next message box with the button of that text, leaving alone the progress forms
// that the window shows before it (they are modal too). Gives up after timeoutMs.
inline std::shared_ptr<const testenv::DialogAnswer> answerNextMessage(const QString& buttonText,
                                                                      int timeoutMs = 60000)
{
    auto answer = std::make_shared<testenv::DialogAnswer>();
    auto* timer = new QTimer(qApp);
    auto* elapsed = new QElapsedTimer;
    elapsed->start();
    QObject::connect(timer, &QTimer::timeout, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box && elapsed->elapsed() < timeoutMs)
            return;
        timer->stop();
        timer->deleteLater();
        delete elapsed;
        if (!box)
        {
            answer->error = "no message box appeared";
            return;
        }
        answer->title = box->windowTitle();
        answer->text = box->text();
        for (QAbstractButton* button : box->buttons())
            if (button->text().remove('&') == buttonText)
            {
                answer->answered = true;
                button->click();
                return;
            }
        answer->error = "no button " + buttonText;
        box->reject();
    });
    timer->start(10);
    return answer;
}

// A drag across the flat pose view, from the middle of its picture by `dx` picture pixels.
inline void dragFlatView(lumivaste::AdjustmentView* view, int dx)
{
    const QLabel* label = view->findChild<QLabel*>();
    const QSize picture = view->baseImage().size();
    const QPoint offset((label->width() - picture.width()) / 2, (label->height() - picture.height()) / 2);
    auto at = [&](int x, int y) { return label->mapToParent(QPoint(x, y) + offset); };
    const QPoint from = at(picture.width() / 2, picture.height() / 2);
    const QPoint to = at(picture.width() / 2 + dx, picture.height() / 2);
    pressLeft(view, from);
    dragLeft(view, (from + to) / 2);
    dragLeft(view, to);
    releaseLeft(view, to);
}

class WindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        guiApplication();
        registerResources();
        QDir(documentsPath()).removeRecursively();
        QSettings("Quillfern", "Brightweave").clear();
        photos = QDir::tempPath() + "/photos";
        QDir(photos).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(photos));
    }

    void TearDown() override
    {
        window.reset();
        lumivaste::projectDocument().reset();
    }

    lumivaste::MainWindow& makeWindow()
    {
        window = std::make_unique<lumivaste::MainWindow>();
        window->resize(1280, 800);
        window->show();
        QCoreApplication::processEvents();
        return *window;
    }

    QString photo(const QString& name, double yaw = 0, int width = 320, int height = 240)
    {
        return writePhoto(photos + "/" + name, width, height, yaw);
    }

    QString photos;
    std::unique_ptr<lumivaste::MainWindow> window;
};
