// The photo stitcher's entry: splash, the user's folder and log, then the main window.

#include "LargeMatAllocator.h"
#include "Log.h"
#include "MainWindow.h"
#include "Resources.h"
#include "WorkingFolders.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QImageReader>
#include <QSplashScreen>
#include <QStyleFactory>
#include <QThread>

#include <cstdarg>

namespace
{

// The handler that was active before logQtMessage(); main() sets it on installation.
QtMessageHandler qtHandler = nullptr;

void logLine(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logPrintf(format, args);
    va_end(args);
}

// Warnings and errors go to the log (which also writes the console); debug lines stay on the
// console only.
void logQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
    {
        qtHandler(type, context, text);
        return;
    }
    // The text is passed as an argument, not as the format, so a "%" in a message is not taken for
    // a conversion.
    logLine("%s", text.toLocal8Bit().constData());
    // A fatal message is logged first, then goes to the earlier handler as well.
    if (type == QtFatalMsg)
        qtHandler(type, context, text);
}

} // namespace

int main(int argc, char* argv[])
{
    useLargeMatAllocator();
    // No handler is installed yet, so this list goes to Qt's default output and not to the log.
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        qDebug() << format;

    QApplication application(argc, argv);
    registerResources();
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setWindowIcon(QIcon(":/icon.png"));

    auto* splash = new QSplashScreen(QPixmap());
    splash->setPixmap(QPixmap(":/about.png"));
    splash->show();
    // The event loop is not running yet; without this call the splash would not be painted during
    // the pause.
    QApplication::processEvents();
    QThread::msleep(1000);

    // The folder must exist before the log is opened in it, and the log must be open before Qt's
    // messages are sent there.
    QDir().mkpath(lumivaste::programFolder());
    initLogging(QFile::encodeName(QDir::toNativeSeparators(lumivaste::programFolder())).toStdString(), "log.log");
    qtHandler = qInstallMessageHandler(logQtMessage);

    auto* window = new lumivaste::MainWindow();
    window->setStyleSheet("QMainWindow::separator{width:0}");
    window->showMaximized();
    splash->finish(window);
    delete splash;

    const int code = application.exec();
    // Widgets must be gone before the QApplication, which is destroyed when main() returns.
    delete window;
    return code;
}
