// The video stitcher: one instance per user, its log under <Documents>/Sphaerion/, the main
// window shown maximised.

#include "AppPaths.h"
#include "AudioVideoGlobal.h"
#include "CPUPanoramaRender.h"
#include "LargeMatAllocator.h"
#include "Log.h"
#include "MainWindow.h"
#include "Resources.h"
#include "SingleApplication.h"
#include "TaskMessage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSplashScreen>
#include <QStandardPaths>
#include <QThread>

namespace
{

// Qt plug-ins are taken from beside the program only: a "plugins" folder under whatever folder
// the user starts from must not be able to plant code.
QString programFolder()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

} // namespace

int main(int argc, char** argv)
{
    useLargeMatAllocator();
    registerResources();
    setParallelBlend(true);
    const QString folder = programFolder();
    if (!folder.isEmpty())
        QCoreApplication::addLibraryPath(folder + QStringLiteral("/plugins"));
    QCoreApplication::setApplicationName(QStringLiteral("Zent Sphaerion Software Pro"));

    auto* app = new SingleApplication(argc, argv, 0);

    QFile styleSheet(QStringLiteral(":/Resources/qss/default.qss"));
    if (styleSheet.open(QIODevice::ReadOnly))
        app->setStyleSheet(QString::fromLatin1(styleSheet.readAll()));

    auto* splash = new QSplashScreen();
    splash->setPixmap(QPixmap(QStringLiteral(":/Resources/ToolBar/splash.png")));
    splash->show();
    QCoreApplication::processEvents();
    QThread::msleep(1000);

    const QString logFolder = sphaerionFolder();
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QDir::separator());
    initLogging(logFolder.toLocal8Bit().toStdString(), "log.log");
    setTaskMessageCallback(logPrintf);
    avp::setFFmpegLogCallback(ffmpegLogCallback);
    avp::setMessageCallback(logPrintf);

    auto* window = new MainWindow(nullptr);
    QObject::connect(app, &SingleApplication::showUp, window, &MainWindow::openKnockedProject);
    app->setWindowIcon(QIcon(QStringLiteral(":/Resources/ToolBar/64.png")));
    window->showMaximized();
    splash->finish(window);
    delete splash;

    const int code = app->exec();
    delete window;
    delete app;
    return code;
}
