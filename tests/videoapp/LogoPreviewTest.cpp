// The logo preview under a private X server (this program runs under xvfb_run): slider and angle,
// the logo drawn into the flat view, the switch to the immersive view, and the output settings'
// Preview button. Pictures are kept in the artifacts folder.

#include "DialogAnswer.h"
#include "InputViewsSupport.h"
#include "OutputConfig.h"
#include "PanoInteractiveCanvas.h"
#include "PanoViewWidget.h"
#include "SaveToLocalFileDlg.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

namespace
{

QImage greyFrame()
{
    QImage frame(512, 256, QImage::Format_RGB888);
    frame.fill(QColor(90, 110, 130));
    return frame;
}

QString redLogo()
{
    const QString path = QDir::tempPath() + "/red-logo.png";
    QImage logo(64, 64, QImage::Format_RGB888);
    logo.fill(Qt::red);
    logo.save(path);
    return path;
}

QPushButton* eyeButton(PanoViewWidget& dialog)
{
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->toolTip() == "Flat/Immersion Viewer Switching")
            return button;
    return nullptr;
}

// The label of the flat view: the one showing a picture.
QLabel* flatLabel(PanoViewWidget& dialog)
{
    for (QLabel* label : dialog.findChildren<QLabel*>())
        if (!label->pixmap(Qt::ReturnByValue).isNull())
            return label;
    return nullptr;
}

QImage flatPicture(PanoViewWidget& dialog)
{
    QLabel* label = flatLabel(dialog);
    if (!label)
        return {};
    return label->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_RGB888);
}

// Share of pixels of the rows [y0, y1) that are pure-ish red.
double redShare(const QImage& image, int y0, int y1)
{
    int red = 0, all = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < image.width(); ++x, ++all)
        {
            const QColor c = image.pixelColor(x, y);
            red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
        }
    return all ? double(red) / all : 0;
}

void saveArtifact(const QImage& image, const QString& name)
{
    QDir().mkpath(SPH_TEST_ARTIFACTS);
    image.save(QString(SPH_TEST_ARTIFACTS) + "/" + name);
}

} // namespace

TEST(LogoPreview, SliderAndAngle)
{
    inputviews::application();
    const QImage frame = greyFrame();
    const QString logo = redLogo();
    const struct
    {
        int opened, slider, logoSize;
    } openings[] = {{36, 20, 36}, {50, 27, 48}, {180, 100, 180}};
    for (const auto& o : openings)
    {
        PanoViewWidget dialog(&frame, logo, o.opened, nullptr);
        auto* slider = dialog.findChild<QSlider*>();
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->value(), o.slider) << o.opened;
        EXPECT_EQ(dialog.logoSize, o.logoSize) << o.opened;
        QLabel* percent = nullptr;
        for (QLabel* label : dialog.findChildren<QLabel*>())
            if (label->text().endsWith('%'))
                percent = label;
        ASSERT_NE(percent, nullptr);
        EXPECT_EQ(percent->text(), QString("%1%").arg(o.slider));
    }

    PanoViewWidget dialog(&frame, logo, 36, nullptr);
    auto* slider = dialog.findChild<QSlider*>();
    for (auto [value, angle] : {std::pair{100, 180}, {1, 1}, {0, 0}, {55, 99}})
    {
        slider->setValue(value);
        EXPECT_EQ(dialog.logoSize, angle) << value;
    }
    // A kept dialog refilled: the new size goes through the slider again.
    dialog.setPreviewData(nullptr, QString(), 50);
    EXPECT_EQ(slider->value(), 27);
    EXPECT_EQ(dialog.logoSize, 48);
}

TEST(LogoPreview, RedLogoCoversTheBottomRowsOnly)
{
    inputviews::application();
    const QImage frame = greyFrame();
    PanoViewWidget dialog(&frame, redLogo(), 36, nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QImage picture = flatPicture(dialog);
    ASSERT_FALSE(picture.isNull());
    saveArtifact(picture, "logo_preview_flat.png");
    const int h = picture.height();
    // 20 % of 180 degrees reaches 18 degrees up from the nadir: a tenth of the height.
    EXPECT_GT(redShare(picture, h - h / 40, h), 0.95);
    EXPECT_EQ(redShare(picture, 0, h / 2), 0.0);
    const QColor top = picture.pixelColor(picture.width() / 2, h / 4);
    EXPECT_EQ(top, QColor(90, 110, 130));
    // The kept frame stays clean: a larger logo repaints from it.
    dialog.findChild<QSlider*>()->setValue(40);
    const QImage larger = flatPicture(dialog);
    EXPECT_GT(redShare(larger, h - h / 6, h), 0.9);
    EXPECT_EQ(redShare(larger, 0, h / 2), 0.0);
}

TEST(LogoPreview, EyeButtonSwitchesViews)
{
    inputviews::application();
    const QImage frame = greyFrame();
    PanoViewWidget dialog(&frame, redLogo(), 36, nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* slider = dialog.findChild<QSlider*>();
    auto* canvas = dialog.findChild<panoInteractiveCanvas*>();
    QPushButton* eye = eyeButton(dialog);
    ASSERT_TRUE(slider && canvas && eye);
    EXPECT_TRUE(slider->isVisible());
    EXPECT_FALSE(canvas->isVisible());
    EXPECT_EQ(eye->size(), QSize(32, 32));

    QTest::mouseClick(eye, Qt::LeftButton);
    EXPECT_FALSE(slider->isVisible());
    EXPECT_TRUE(canvas->isVisible());
    QTest::qWait(100);
    const QImage immersive = canvas->grabFrameBuffer();
    saveArtifact(immersive, "logo_preview_immersive.png");
    EXPECT_GT(canvas->textureCount(), 0);

    QTest::mouseClick(eye, Qt::LeftButton);
    EXPECT_TRUE(slider->isVisible());
    ASSERT_NE(flatLabel(dialog), nullptr);
    EXPECT_TRUE(flatLabel(dialog)->isVisible());
    EXPECT_FALSE(canvas->isVisible());
}

TEST(LogoPreview, PreviewButtonOfTheOutputSettings)
{
    inputviews::application();
    const QImage frame = greyFrame();
    OutputConfig config;
    config.logoUsage = true;
    config.logoFov = 50;
    config.logoFilePath = redLogo();
    saveToLocalFileDlg settings(&config, {"No Audio"}, &frame);
    QPushButton* preview = nullptr;
    for (QPushButton* button : settings.findChildren<QPushButton*>())
        if (button->text() == "Preview")
            preview = button;
    ASSERT_NE(preview, nullptr);

    auto accepted = testenv::answerNextDialog("OK");
    preview->click();
    EXPECT_TRUE(accepted->answered) << accepted->error.toStdString();
    // 50 degrees open the preview at 27 %, i.e. 48 degrees; the percent box then shows 26 %,
    // which stores 46 degrees.
    auto* previewDialog = settings.findChild<PanoViewWidget*>();
    ASSERT_NE(previewDialog, nullptr);
    EXPECT_EQ(previewDialog->logoSize, 48);
    EXPECT_EQ(config.logoFov, 46);

    auto cancelled = testenv::answerNextDialog("Cancel");
    preview->click();
    EXPECT_TRUE(cancelled->answered) << cancelled->error.toStdString();
    EXPECT_EQ(config.logoFov, 46);
    EXPECT_EQ(settings.findChildren<PanoViewWidget*>().size(), 1); // made once, kept

    config.logoFilePath.clear(); // no logo file: nothing opens
    preview->click();
    EXPECT_EQ(config.logoFov, 46);
}
