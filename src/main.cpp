// The photo stitcher's entry: splash, the user's folder and log, then the main window.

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

int main(int argc, char* argv[])
{
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        qDebug() << format;

    QApplication application(argc, argv);
    registerResources();
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setWindowIcon(QIcon(":/icon.png"));

    auto* splash = new QSplashScreen(QPixmap());
    splash->setPixmap(QPixmap(":/about.png"));
    splash->show();
    QApplication::processEvents();
    QThread::msleep(1000);

    QDir().mkpath(lumivaste::programFolder());
    initLogging(QFile::encodeName(QDir::toNativeSeparators(lumivaste::programFolder())).toStdString(), "log.log");

    auto* window = new lumivaste::MainWindow();
    window->setStyleSheet("QMainWindow::separator{width:0}");
    window->showMaximized();
    splash->finish(window);
    delete splash;

    const int code = application.exec();
    delete window;
    return code;
}
