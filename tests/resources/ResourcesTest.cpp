/*
 * Reads pictures and a style sheet through Qt resource paths once registerResources() has run. A
 * picture that is missing or cannot be decoded comes back as a null QImage, which fails the test
 * with the icon's name.
 */
#include "Resources.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>

TEST(Resources, EveryNamedPictureAndTheStyleSheetLoad)
{
    // QGuiApplication keeps a reference to argc and uses argv for its whole life, so both are
    // static to outlive this function.
    static int argc = 1;
    static char name[] = "test_resources";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance())
        new QGuiApplication(argc, argv); // lives as long as the process
    registerResources();

    const char* toolBar[] = {"64", "apply", "custom", "edit_suture", "exit", "eye", "eye1", "feedback", "fileopen",
                             "help", "icon_frame", "icon_import_pano", "icon_open", "icon_publish", "icon_save_pano",
                             "icon_stitch", "icon_time", "icon_zoomin", "icon_zoomout", "manual_adjust",
                             "param_adjust", "pause", "play", "prePause", "prePlay", "setting", "splash",
                             "suture_adjust", "sync", "update"};
    for (const char* icon : toolBar)
    {
        const QImage image(QString(":/Resources/ToolBar/%1.png").arg(icon));
        EXPECT_FALSE(image.isNull()) << icon;
    }
    EXPECT_FALSE(QImage(":/ToolBar/trash.png").isNull());
    // The photo stitcher's lens page moves and sizes the circle with these: each must show something.
    for (const char* icon : {"add", "minus", "arrow-left", "arrow-right", "arrow-up", "arrow-down"})
    {
        // Converting a null image gives a null image, so the check below still catches a missing
        // file.
        const QImage image = QImage(QString(":/ToolBar/%1.png").arg(icon)).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(image.isNull()) << icon;
        // A fully transparent picture is not null, so pixels with alpha above 128 are counted; 41
        // are enough to pass, 40 are not.
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                opaque += qAlpha(image.pixel(x, y)) > 128;
        EXPECT_GT(opaque, 40) << icon;
    }
    EXPECT_EQ(QImage(":/Resources/ToolBar/64.png").size(), QSize(64, 64));

    QFile style(":/Resources/qss/default.qss");
    ASSERT_TRUE(style.open(QIODevice::ReadOnly));
    // indexOf gives -1 when the text is absent, so an empty sheet fails here too.
    EXPECT_NE(QString::fromLatin1(style.readAll()).indexOf("QWidget"), -1);
}
