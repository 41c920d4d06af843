#pragma once

// Documents of photos for the stitching-step tests: photos written to the test's folder and
// loaded into a project document, a receiver that counts completion events, and a progress
// dialog that records every value it shows.

#include "CustomEvents.h"
#include "GuiApplication.h"
#include "Image.h"
#include "PhotoFixtures.h"
#include "TyxData.h"

#include <QCoreApplication>
#include <QObject>
#include <QProgressBar>
#include <QProgressDialog>

#include <memory>
#include <vector>

// Counts the completion events posted to it.
class CompletionReceiver : public QObject
{
public:
    int completions = 0;
    QString lastPath;

    // Delivers what was posted and returns the count.
    int delivered()
    {
        QCoreApplication::sendPostedEvents(this);
        return completions;
    }

protected:
    void customEvent(QEvent* event) override
    {
        if (event->type() == prePanoCompleteEvent::eventType)
        {
            ++completions;
            lastPath = static_cast<prePanoCompleteEvent*>(event)->path;
        }
    }
};

// A progress dialog and the values it was given.
struct RecordingDialog
{
    RecordingDialog() : dialog("Stitching", "Cancel", 0, 100)
    {
        dialog.setMinimumDuration(1000000);
        QObject::connect(dialog.findChild<QProgressBar*>(), &QProgressBar::valueChanged,
                         [this](int v) { values.push_back(v); });
    }
    QProgressDialog dialog;
    std::vector<int> values;
};

class PanoTest : public CacheFolderTest
{
protected:
    void SetUp() override
    {
        CacheFolderTest::SetUp();
        guiApplication();
        document = std::make_shared<TyxData>();
    }
    void TearDown() override
    {
        document.reset();
        CacheFolderTest::TearDown();
    }

    // Writes `bgr` as a photo and adds it to the document with the lens settings.
    OriginalImage* addPhoto(const QString& name, const cv::Mat& bgr, int lensType, double hfov,
                            const LensCircleRecord& circle = LensCircleRecord())
    {
        const QString file = path(name);
        EXPECT_TRUE(cv::imwrite(file.toStdString(), bgr, {cv::IMWRITE_JPEG_QUALITY, 97}));
        auto* image = new OriginalImage;
        image->setPath(file);
        EXPECT_TRUE(image->load());
        image->setLensType(lensType);
        image->setHfov(hfov);
        image->setLensCircle(circle);
        EXPECT_TRUE(document->addImage(image));
        return image;
    }

    std::shared_ptr<TyxData> document;
    CompletionReceiver receiver;
};

// The circle record of a drum or circular fisheye photo.
inline LensCircleRecord circleRecord(int64_t width, int64_t height, double cx, double cy, double r)
{
    LensCircleRecord c;
    c.imageWidth = width;
    c.imageHeight = height;
    c.centreX = cx;
    c.centreY = cy;
    c.radius = r;
    return c;
}
