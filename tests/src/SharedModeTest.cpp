// The photo stitcher started with "-shared", the test playing the video stitcher: it listens on
// the exchange server, fills the frame block, announces it and reads the parameter block that
// "Sync Parameter" sends back. Under a private X server (the panorama page holds a GL canvas).

#include "WindowFixtures.h"

#include "CPEditorPanel.h"
#include "ControlPointFixture.h"
#include "ControlPointViews.h"
#include "CustomEvents.h"
#include "ExchangeBlocks.h"
#include "GalleryDockWidget.h"
#include "IpcNames.h"
#include "LensProWidget.h"
#include "MatchPointProWidget.h"
#include "Pano.h"
#include "PanoViewerWidget.h"
#include "PhotoAdjustmentView.h"
#include "PropertyDockWidget.h"
#include "SyntheticRig.h"

#include <QAction>
#include <QCheckBox>
#include <QFocusEvent>
#include <QDir>
#include <QProgressDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScreen>
#include <QSharedMemory>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <csignal>
#include <functional>
#include <random>

using namespace lumivaste;

namespace
{

// The one application of this program, started with "-shared" before anything else makes one.
void sharedApplication()
{
    static int argc = 2;
    static char name[] = "test";
    static char shared[] = "-shared";
    static char* argv[] = {name, shared, nullptr};
    if (!qApp)
        new QApplication(argc, argv);
}

const char* const cameraNames[6] = {"right", "front", "left", "back", "up", "down"};

double psnr(const cv::Mat& a, const cv::Mat& b)
{
    return cv::PSNR(a, b);
}

cv::Mat toMat(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                 static_cast<size_t>(rgb.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(view, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

double meanAbsDifference(const QImage& a, const QImage& b)
{
    const cv::Scalar d = cv::mean(cv::abs(toMat(a) - toMat(b)) + cv::abs(toMat(b) - toMat(a)));
    return (d[0] + d[1] + d[2]) / 3;
}

// `count` true correspondences between two cameras of a rig, from seeded random directions.
void addTruePoints(const synth::Rig& rig, int a, int b, int count, std::mt19937& random, std::vector<ControlPoint>& points)
{
    std::uniform_real_distribution<double> unit(-1, 1);
    int made = 0;
    for (int tries = 0; made < count && tries < 200000; ++tries)
    {
        cv::Vec3d dir(unit(random), unit(random), unit(random));
        if (cv::norm(dir) < 1e-3 || cv::norm(dir) > 1)
            continue;
        dir /= cv::norm(dir);
        double x1, y1, x2, y2;
        const int w = rig.frameWidth, h = rig.frameHeight;
        if (!synth::projectToCamera(rig.cameras[a], w, h, dir, x1, y1) ||
            !synth::projectToCamera(rig.cameras[b], w, h, dir, x2, y2))
            continue;
        if (x1 < 1 || y1 < 1 || x1 > w - 2 || y1 > h - 2 || x2 < 1 || y2 < 1 || x2 > w - 2 || y2 > h - 2)
            continue;
        points.push_back(testcp::controlPoint(a, b, x1, y1, x2, y2));
        ++made;
    }
    EXPECT_EQ(made, count) << "cameras " << a << " and " << b;
}

// Calls `action` with the object of every event of `type` the application delivers, until
// stopped.
class OnEvent : public QObject
{
public:
    OnEvent(QEvent::Type type, std::function<void(QObject*)> action) : type(type), action(std::move(action))
    {
        qApp->installEventFilter(this);
    }
    ~OnEvent() override { stop(); }
    void stop() { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == type)
            action(watched);
        return false;
    }

private:
    QEvent::Type type;
    std::function<void(QObject*)> action;
};

class SharedModeTest : public WindowTest
{
protected:
    void SetUp() override
    {
        sharedApplication();
        WindowTest::SetUp();
        QString reason;
        ASSERT_TRUE(ipc::listenServer(server, exchange::serviceName, &reason)) << reason.toStdString();
    }

    void TearDown() override
    {
        WindowTest::TearDown();
        frameBlock.detach();
    }

    // The window, connected to the test's server.
    MainWindow& connectedWindow()
    {
        MainWindow& w = makeWindow();
        EXPECT_NE(w.sharedSocket(), nullptr);
        EXPECT_TRUE(processEventsUntil([this] { return server.hasPendingConnections(); }, 30000));
        connection = server.nextPendingConnection();
        EXPECT_NE(connection, nullptr);
        return w;
    }

    // Writes the frames of the six-camera rig (frame names not in camera order) and returns the
    // block content the video stitcher would send: paths, true records and true points.
    exchange::BlockContent rigFrames(double scale = 3)
    {
        rig = synth::sixFullFrameFisheyes(scale);
        exchange::BlockContent content;
        content.imagePaths = writeFrames(synth::renderRig(rig, 0.0, 1),
                                         std::vector<QString>(std::begin(cameraNames), std::end(cameraNames)));
        content.params = rig.cameras;
        std::mt19937 random(29);
        const int pairs[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 0}, {4, 1}, {4, 2}, {4, 3},
                                  {5, 0}, {5, 1}, {5, 2}, {5, 3}};
        for (const auto& pair : pairs)
            addTruePoints(rig, pair[0], pair[1], 20, random, content.points);
        return content;
    }

    // Fills the frame block with `bytes` and announces it.
    void announce(const QByteArray& bytes)
    {
        QString reason;
        ASSERT_TRUE(exchange::publishBlock(frameBlock, exchange::frameBlockName, bytes, &reason))
            << reason.toStdString();
        connection->write(exchange::message);
        connection->flush();
    }

    // Waits for the stitched panorama on the page "Panorama Image".
    bool panoramaShown(MainWindow& w)
    {
        return processEventsUntil(
            [&w] {
                return projectDocument() && projectDocument()->resultPano && w.tabs()->currentIndex() == 2;
            },
            300000);
    }

    // "Sync Parameter" answered, then the parameter block the announcement points to.
    exchange::BlockContent sync(MainWindow& w, QByteArray* raw = nullptr)
    {
        connection->readAll();
        auto answer = answerNextMessage("OK");
        w.syncAction()->trigger();
        EXPECT_TRUE(answer->answered) << answer->error.toStdString();
        EXPECT_EQ(answer->title, "Information");
        EXPECT_EQ(answer->text, "Synchronization is successful! ");
        EXPECT_TRUE(processEventsUntil([this] { return connection->bytesAvailable() >= 8; }, 30000));
        EXPECT_EQ(connection->readAll(), exchange::message);
        QSharedMemory reader;
        QByteArray bytes;
        QString reason;
        EXPECT_TRUE(exchange::fetchBlock(reader, exchange::paramBlockName, bytes, &reason)) << reason.toStdString();
        if (raw)
            *raw = bytes;
        exchange::BlockContent content;
        EXPECT_TRUE(exchange::readParamBlock(bytes, content, &reason)) << reason.toStdString();
        return content;
    }

    // Writes the frames as "<name>.jpg" photos and returns their paths.
    QStringList writeFrames(const std::vector<cv::Mat>& frames, const std::vector<QString>& names)
    {
        QStringList paths;
        for (size_t c = 0; c < frames.size() && c < names.size(); ++c)
        {
            const QString file = photos + "/" + names[c] + ".jpg";
            EXPECT_TRUE(cv::imwrite(file.toStdString(), frames[c], {cv::IMWRITE_JPEG_QUALITY, 95}));
            paths << file;
        }
        return paths;
    }

    // The same frame set, its photos copied into a folder of their own.
    exchange::BlockContent framesCopiedTo(const exchange::BlockContent& content, const QString& folder)
    {
        exchange::BlockContent copied = content;
        QDir().mkpath(photos + folder);
        for (QString& path : copied.imagePaths)
        {
            const QString copy = photos + folder + "/" + QFileInfo(path).fileName();
            EXPECT_TRUE(QFile::copy(path, copy)) << copy.toStdString();
            path = copy;
        }
        return copied;
    }

    static void expectTurned(const std::vector<PhotoParam>& got, std::vector<PhotoParam> sent, const cv::Vec3d& angles)
    {
        rotatePhotoParams(sent, angles[0], angles[1], angles[2]);
        ASSERT_EQ(got.size(), sent.size());
        for (size_t i = 0; i < got.size(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_NEAR(got[i].yaw, sent[i].yaw, 1e-9);
            EXPECT_NEAR(got[i].pitch, sent[i].pitch, 1e-9);
            EXPECT_NEAR(got[i].roll, sent[i].roll, 1e-9);
            EXPECT_EQ(got[i].hfov, sent[i].hfov);
            EXPECT_EQ(got[i].imageType, sent[i].imageType);
        }
    }

    QLocalServer server;
    QLocalSocket* connection = nullptr;
    QSharedMemory frameBlock;
    synth::Rig rig;
};

TEST_F(SharedModeTest, FramesInStitchedAndEditedParametersSentBackInCameraOrder)
{
    MainWindow& w = connectedWindow();
    const exchange::BlockContent sent = rigFrames();
    announce(exchange::writeFrameBlock(sent));
    ASSERT_TRUE(panoramaShown(w));

    const std::shared_ptr<TyxData> document = projectDocument();
    ASSERT_EQ(document->imagePaths().size(), 6);
    EXPECT_EQ(document->imagePaths().front(), photos + "/back.jpg");
    EXPECT_EQ(w.tabs()->tabText(w.tabs()->currentIndex()), "Panorama Image");
    EXPECT_EQ(w.settingDock()->lensPage()->findChild<QLineEdit*>("pHFovValue")->text(), "140");
    EXPECT_EQ(w.stitchCameras(), (std::vector<int>{3, 5, 1, 2, 0, 4}));
    EXPECT_EQ(document->getControlPoints().size(), sent.points.size());

    QImage* result = document->resultPano->image();
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->size(), QSize(2048, 1024));
    const double stitched = psnr(toMat(*result), synth::renderEquirect(2048, 1024, 0.0, 1));
    std::cout << "[ MEASURED ] received stitch PSNR " << stitched << " dB" << std::endl;
    EXPECT_GE(stitched, 31.5);

    const QString artifacts = SPH_TEST_ARTIFACTS;
    QDir().mkpath(artifacts);
    QCoreApplication::processEvents();
    QGuiApplication::primaryScreen()->grabWindow(0).save(artifacts + "/shared-mode-window.png");

    // A quarter-width drag and one more point, then "Sync Parameter".
    const int quarter = w.panoViewer()->flatView()->baseImage().width() / 4;
    dragFlatView(w.panoViewer()->flatView(), quarter);
    cv::Vec3d angles;
    w.panoViewer()->flatView()->getRotation(&angles[0], &angles[1], &angles[2]);
    EXPECT_NEAR(angles[0], CV_PI / 2, 1e-2);

    w.tabs()->setCurrentIndex(1);
    CPEditorPanel* editor = w.editor();
    // Left "front" (image 2, camera 1), right "right" (image 4, camera 0): a true pair.
    editor->leftTabs()->setCurrentIndex(2);
    editor->rightTabs()->setCurrentIndex(4);
    ASSERT_EQ(editor->leftImage(), 2);
    ASSERT_EQ(editor->rightImage(), 4);
    std::vector<ControlPoint> truePair;
    std::mt19937 random(7);
    addTruePoints(rig, 1, 0, 1, random, truePair);
    ASSERT_EQ(truePair.size(), 1u);
    for (auto [view, x, y] : {std::tuple{editor->leftView(), truePair[0].x1, truePair[0].y1},
                              std::tuple{editor->rightView(), truePair[0].x2, truePair[0].y2}})
    {
        auto* click = new CPEvent(CPEvent::ImageReleased, QPointF(x, y));
        click->view = view;
        QCoreApplication::postEvent(view, click);
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(document->getControlPoints().size(), sent.points.size() + 1);

    QByteArray raw;
    const exchange::BlockContent back = sync(w, &raw);
    EXPECT_GE(raw.size(), 8 + 132 * 6 + 53 * static_cast<int>(sent.points.size() + 1));
    expectTurned(back.params, sent.params, angles);
    ASSERT_EQ(back.points.size(), sent.points.size() + 1);
    for (size_t i = 0; i < sent.points.size(); ++i)
    {
        EXPECT_EQ(back.points[i].firstImage, sent.points[i].firstImage) << i;
        EXPECT_EQ(back.points[i].secondImage, sent.points[i].secondImage) << i;
        EXPECT_EQ(back.points[i].x1, sent.points[i].x1) << i;
    }
    const ControlPoint& added = back.points.back();
    EXPECT_EQ(added.firstImage, 1);
    EXPECT_EQ(added.secondImage, 0);
    EXPECT_EQ(added.x1, truePair[0].x1);

    // The records sent, rendered, look like what the pose view shows.
    {
        auto check = std::make_shared<TyxData>();
        for (const QString& path : document->imagePaths())
        {
            auto* image = new OriginalImage;
            image->setPath(path);
            ASSERT_TRUE(image->load());
            check->addImage(image);
        }
        std::vector<PhotoParam> byImage(6);
        const std::vector<int> cameras = w.stitchCameras();
        for (size_t i = 0; i < 6; ++i)
            byImage[i] = back.params[static_cast<size_t>(cameras[i])];
        QObject receiver;
        ParamStitchPano render(check, &receiver);
        render.setParams(byImage);
        QProgressDialog dialog;
        ASSERT_EQ(render.stitch(&dialog), 0);
        const QImage shown = w.panoViewer()->flatView()->shownImage();
        const QImage rendered = check->resultPano->image()->scaled(shown.size(), Qt::IgnoreAspectRatio,
                                                                    Qt::SmoothTransformation);
        const double turned = meanAbsDifference(rendered, shown);
        const double unturned = meanAbsDifference(w.panoViewer()->flatView()->baseImage(), shown);
        std::cout << "[ MEASURED ] sent records vs pose view " << turned << ", unturned " << unturned << std::endl;
        EXPECT_LT(turned, unturned / 4);
    }

    // A second drag and sync deliver their own values.
    dragFlatView(w.panoViewer()->flatView(), -quarter / 2);
    cv::Vec3d second;
    w.panoViewer()->flatView()->getRotation(&second[0], &second[1], &second[2]);
    EXPECT_GT(cv::norm(second - angles), 0.1);
    expectTurned(sync(w).params, sent.params, second);

    // "Pano Stitch" re-aligns from the project's points.
    w.doStitch();
    ASSERT_TRUE(panoramaShown(w));
    PreViewPano* stitch = w.currentStitch();
    ASSERT_NE(stitch, nullptr);
    EXPECT_EQ(stitch->getGroups().size(), 1u);
    // The alignment keeps its first photo ("back", camera 3, yaw -90) facing forward: the truth
    // turned by a quarter.
    const cv::Mat truth = synth::renderEquirect(2048, 1024, 0.0, 1);
    cv::Mat turnedTruth;
    cv::hconcat(truth.colRange(1536, 2048), truth.colRange(0, 1536), turnedTruth);
    const double aligned = psnr(toMat(*projectDocument()->resultPano->image()), turnedTruth);
    std::cout << "[ MEASURED ] Pano Stitch mean error " << stitch->getModel()->meanError << " px, PSNR " << aligned
              << " dB" << std::endl;
    EXPECT_LT(stitch->getModel()->meanError, 1.0);
    EXPECT_GE(aligned, 30.0);
}

// Four fisheyes whose lens circles differ (one a drum fisheye): every photo keeps its own circle
// when the lens page shows the first camera's, and what goes back after "Pano Stitch" carries
// each camera's circle as it came.
TEST_F(SharedModeTest, EachPhotoKeepsItsOwnLensCircle)
{
    MainWindow& w = connectedWindow();
    rig = synth::fourCircularFisheyes(1);
    const int crops[4][3] = {{58, 22, 264}, {70, 30, 240}, {50, 16, 270}, {84, 40, 220}}; // x, y, side
    exchange::BlockContent sent;
    for (int c = 0; c < 4; ++c)
    {
        PhotoParam& p = rig.cameras[static_cast<size_t>(c)];
        p.imageType = c == 1 ? 2 : 3;
        p.cropX = crops[c][0];
        p.cropY = crops[c][1];
        p.cropWidth = p.cropHeight = crops[c][2];
        p.circleX = p.cropX + p.cropWidth / 2;
        p.circleY = p.cropY + p.cropHeight / 2;
        p.circleR = p.cropWidth / 2;
    }
    sent.imagePaths = writeFrames(synth::renderRig(rig, 0.0, 1), {"d", "b", "a", "c"});
    ASSERT_EQ(sent.imagePaths.size(), 4);
    sent.params = rig.cameras;
    std::mt19937 random(31);
    for (int c = 0; c < 4; ++c)
        addTruePoints(rig, c, (c + 1) % 4, 20, random, sent.points);

    auto expectOwnCircles = [&](const char* when) {
        SCOPED_TRACE(when);
        const std::shared_ptr<TyxData> document = projectDocument();
        ASSERT_TRUE(document);
        for (int c = 0; c < 4; ++c)
        {
            const OriginalImage* image = document->image(sent.imagePaths[c]);
            ASSERT_NE(image, nullptr) << c;
            const LensCircleRecord circle = image->lensCircle();
            EXPECT_EQ(circle.centreX, sent.params[static_cast<size_t>(c)].circleX) << c;
            EXPECT_EQ(circle.centreY, sent.params[static_cast<size_t>(c)].circleY) << c;
            EXPECT_EQ(circle.radius, sent.params[static_cast<size_t>(c)].circleR) << c;
        }
    };
    auto expectCirclesSentBack = [&](const exchange::BlockContent& back) {
        ASSERT_EQ(back.params.size(), 4u);
        for (size_t c = 0; c < 4; ++c)
        {
            EXPECT_EQ(back.params[c].circleX, sent.params[c].circleX) << c;
            EXPECT_EQ(back.params[c].circleY, sent.params[c].circleY) << c;
            EXPECT_EQ(back.params[c].circleR, sent.params[c].circleR) << c;
        }
    };

    announce(exchange::writeFrameBlock(sent));
    ASSERT_TRUE(panoramaShown(w));
    expectOwnCircles("received");
    // The lens page shows the first camera's circle.
    EXPECT_EQ(w.settingDock()->lensPage()->findChild<QLineEdit*>("pCenterRadiusValue")->text(),
              QString::number(sent.params[0].circleR));
    expectCirclesSentBack(sync(w));

    w.doStitch();
    ASSERT_TRUE(panoramaShown(w));
    expectOwnCircles("after Pano Stitch");
    expectCirclesSentBack(sync(w));
}

// The road of "Edit Stitching Parameter" on a circular and a full-frame rig: the records sent,
// the lens page's boxes entered and left, for the circular rig the radius changed with "Apply to
// all" (the only edit), "Pano Stitch", the records sent back. The lens comes back the same (the
// same angle per pixel of the box it is given over) and every circle as it was sent but for the
// radius the user typed.
TEST_F(SharedModeTest, ARoundTripGivesBackTheLensAndTheCirclesButWhatTheUserChanged)
{
    MainWindow& w = connectedWindow();
    LensProWidget* lensPage = w.settingDock()->lensPage();
    auto box = [lensPage](const char* name) { return lensPage->findChild<QLineEdit*>(name); };
    auto enterAndLeave = [](QWidget* widget) {
        QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
        QCoreApplication::sendEvent(widget, &in);
        QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
        QCoreApplication::sendEvent(widget, &out);
    };
    // Degrees per pixel of the width a record's field of view spans: its crop, else the frame.
    auto degreesPerPixel = [this](const PhotoParam& p) {
        return p.hfov / (p.cropWidth > 0 ? p.cropWidth : rig.frameWidth);
    };

    for (const bool circular : {true, false})
    {
        SCOPED_TRACE(circular ? "four circular fisheyes" : "six full-frame fisheyes");
        exchange::BlockContent sent;
        std::mt19937 random(circular ? 37 : 41);
        if (circular)
        {
            rig = synth::fourCircularFisheyes(1);
            // One lens, each camera's circle a few pixels off the others'; the first camera's is
            // the one the lens page shows.
            const int offsets[4][2] = {{0, 0}, {-2, 3}, {3, -1}, {1, 2}};
            for (int c = 0; c < 4; ++c)
            {
                PhotoParam& p = rig.cameras[static_cast<size_t>(c)];
                p.cropX += offsets[c][0];
                p.cropY += offsets[c][1];
                p.circleX = p.cropX + p.cropWidth / 2;
                p.circleY = p.cropY + p.cropHeight / 2;
                p.circleR = p.cropWidth / 2;
            }
            sent.imagePaths = writeFrames(synth::renderRig(rig, 0.0, 1), {"d", "b", "a", "c"});
            for (int c = 0; c < 4; ++c)
                addTruePoints(rig, c, (c + 1) % 4, 25, random, sent.points);
        }
        else
        {
            rig = synth::sixFullFrameFisheyes(2);
            sent.imagePaths = writeFrames(synth::renderRig(rig, 0.0, 1),
                                          std::vector<QString>(std::begin(cameraNames), std::end(cameraNames)));
            const int pairs[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 0}, {4, 1}, {4, 2}, {4, 3},
                                      {5, 0}, {5, 1}, {5, 2}, {5, 3}};
            for (const auto& pair : pairs)
                addTruePoints(rig, pair[0], pair[1], 20, random, sent.points);
        }
        sent.params = rig.cameras;
        const std::shared_ptr<TyxData> before = projectDocument();
        announce(exchange::writeFrameBlock(sent));
        ASSERT_TRUE(processEventsUntil([&] { return projectDocument() != before; }, 30000));
        ASSERT_TRUE(panoramaShown(w));

        // Boxes entered and left write nothing; then the one edit.
        for (const char* name : {"pHFovValue", "pCenterXValue", "pCenterYValue", "pCenterRadiusValue"})
            enterAndLeave(box(name));
        const int radius = sent.params[0].circleR - 3;
        if (circular)
        {
            ASSERT_TRUE(lensPage->findChild<QCheckBox*>("pSyncCheckBox")->isChecked());
            box("pCenterRadiusValue")->setText(QString::number(radius));
            enterAndLeave(box("pCenterRadiusValue"));
        }

        w.doStitch();
        ASSERT_TRUE(panoramaShown(w));
        ASSERT_NE(w.currentStitch(), nullptr);
        EXPECT_LT(w.currentStitch()->getModel()->meanError, 1.0);
        const exchange::BlockContent back = sync(w);
        ASSERT_EQ(back.params.size(), sent.params.size());
        for (size_t c = 0; c < sent.params.size(); ++c)
        {
            SCOPED_TRACE(c);
            const PhotoParam& p = sent.params[c];
            const PhotoParam& q = back.params[c];
            EXPECT_EQ(q.circleX, p.circleX);
            EXPECT_EQ(q.circleY, p.circleY);
            EXPECT_EQ(q.circleR, circular ? radius : p.circleR);
            EXPECT_EQ(q.imageType, p.imageType);
            // The field of view over the width the sent one spans.
            const double hfov = degreesPerPixel(q) * (p.cropWidth > 0 ? p.cropWidth : rig.frameWidth);
            std::cout << "[ MEASURED ] camera " << c << " field of view sent " << p.hfov << " over "
                      << (p.cropWidth > 0 ? p.cropWidth : rig.frameWidth) << " px, back " << q.hfov << " over "
                      << (q.cropWidth > 0 ? q.cropWidth : rig.frameWidth) << " px" << std::endl;
            EXPECT_NEAR(hfov, p.hfov, 0.1);
        }
    }
}

// Blocks announced while "Pano Stitch" runs arrive inside its progress form: they wait until the
// stitch has ended and are then read in order, the last one's frames becoming the project.
TEST_F(SharedModeTest, BlocksReceivedDuringAStitchAreReadAfterIt)
{
    MainWindow& w = connectedWindow();
    const exchange::BlockContent first = rigFrames(1);
    announce(exchange::writeFrameBlock(first));
    ASSERT_TRUE(panoramaShown(w));
    const std::shared_ptr<TyxData> stitched = projectDocument();

    // Two more frame sets, under other names, announced one after the other.
    const std::vector<exchange::BlockContent> later = {framesCopiedTo(first, "/second"),
                                                       framesCopiedTo(first, "/third")};
    // The announcements are written when the stitch's progress form shows and reach the window
    // inside it, where it first processes events.
    bool announcedInside = false;
    OnEvent filter(QEvent::Show, [&](QObject* watched) {
        if (announcedInside || !qobject_cast<QProgressDialog*>(watched))
            return;
        announcedInside = true;
        announce(exchange::writeFrameBlock(later[0]));
        QCoreApplication::processEvents();
        announce(exchange::writeFrameBlock(later[1]));
    });
    w.doStitch();
    filter.stop();
    ASSERT_TRUE(announcedInside);
    // Nothing was read while the stitch ran.
    EXPECT_EQ(projectDocument(), stitched);
    ASSERT_NE(w.currentStitch(), nullptr);

    ASSERT_TRUE(processEventsUntil(
        [&] { return projectDocument() && projectDocument()->imagePaths().contains(later[1].imagePaths[0]); }, 300000));
    ASSERT_TRUE(panoramaShown(w));
    EXPECT_NE(projectDocument(), stitched);
    EXPECT_EQ(projectDocument()->imagePaths().size(), 6);
    EXPECT_EQ(w.stitchCameras(), (std::vector<int>{3, 5, 1, 2, 0, 4}));
}

// The gallery's add, a save and a publication change the project or read it inside dialogs that
// process events: a block announced when their progress form shows is read after they end.
TEST_F(SharedModeTest, BlocksReceivedDuringAnAddASaveOrAPublicationAreReadAfterIt)
{
    MainWindow& w = connectedWindow();
    const exchange::BlockContent first = rigFrames(1);
    announce(exchange::writeFrameBlock(first));
    ASSERT_TRUE(panoramaShown(w));
    w.configuration().savePanoConf.SaveWidth = 1024;
    w.configuration().savePanoConf.SaveHeight = 512;
    w.configuration().publishConf.PublishDir = QDir::tempPath() + "/published";
    w.configuration().publishConf.PublishName = "tour";
    QDir(w.configuration().publishConf.PublishDir).removeRecursively();

    const QString extra = photos + "/extra.jpg";
    ASSERT_TRUE(QFile::copy(first.imagePaths[0], extra));
    w.galleryDock()->setOpenFilesPrompt([&](QWidget*, const QString&, const QString&, const QString&,
                                            QString* filter) {
        *filter = GalleryDockWidget::imageFilter;
        return QStringList{extra};
    });
    auto save = [&] {
        auto accept = testenv::answerNextDialog("OK");
        ASSERT_TRUE(QMetaObject::invokeMethod(&w, "save"));
        EXPECT_TRUE(accept->answered) << accept->error.toStdString();
    };
    struct Command
    {
        const char* name;
        std::function<void()> run;
    };
    const Command commands[] = {
        {"add", [&] { ASSERT_TRUE(QMetaObject::invokeMethod(w.galleryDock(), "addImgToList")); }},
        {"save", save},
        {"publish",
         [&] {
             save();
             // The tour viewer's files are not beside this program: the tour is written
             // without them and the publication says so.
             auto accept = testenv::answerNextDialog("OK");
             auto warning = answerNextMessage("OK");
             ASSERT_TRUE(QMetaObject::invokeMethod(&w, "publish"));
             EXPECT_TRUE(accept->answered) << accept->error.toStdString();
             EXPECT_TRUE(warning->answered) << warning->error.toStdString();
             EXPECT_TRUE(warning->text.startsWith("These tours were not completely written"))
                 << warning->text.toStdString();
         }},
    };
    const char* const folders[] = {"/second", "/third", "/fourth"};
    for (size_t i = 0; i < 3; ++i)
    {
        const Command& command = commands[i];
        SCOPED_TRACE(command.name);
        const exchange::BlockContent next = framesCopiedTo(first, folders[i]);
        const std::shared_ptr<TyxData> before = projectDocument();
        ASSERT_TRUE(before);

        // Announced when the command's own progress form shows (the save before a publication
        // announces nothing); the window hears it there.
        int progressForms = 0;
        bool announcedInside = false;
        OnEvent filter(QEvent::Show, [&](QObject* watched) {
            if (announcedInside || !qobject_cast<QProgressDialog*>(watched))
                return;
            if (i == 2 && progressForms++ == 0)
                return;
            announcedInside = true;
            bool heard = false;
            QMetaObject::Connection connection =
                QObject::connect(w.sharedSocket(), &QLocalSocket::readyRead, [&] { heard = true; });
            announce(exchange::writeFrameBlock(next));
            EXPECT_TRUE(processEventsUntil([&] { return heard; }, 30000));
            QObject::disconnect(connection);
        });
        command.run();
        filter.stop();
        ASSERT_TRUE(announcedInside);
        // Nothing was read while the command ran.
        EXPECT_EQ(projectDocument(), before);
        if (i == 0)
        {
            EXPECT_NE(before->image(extra), nullptr);
            EXPECT_TRUE(w.galleryDock()->pictureModel()->imagePaths().contains(extra));
        }

        ASSERT_TRUE(processEventsUntil(
            [&] { return projectDocument() && projectDocument()->imagePaths().contains(next.imagePaths[0]); },
            300000));
        ASSERT_TRUE(panoramaShown(w));
        // The rows and the editor's pages are those of the frames read, and nothing more.
        QStringList rows = w.galleryDock()->pictureModel()->imagePaths();
        rows.sort();
        EXPECT_EQ(rows, projectDocument()->imagePaths());
        QCoreApplication::processEvents();
        EXPECT_EQ(w.editor()->leftTabs()->count(), 6);
    }
}

// A baseline project to keep, and blocks that must not replace it.
TEST_F(SharedModeTest, BadFrameBlocksAreRefusedAndTheProjectKept)
{
    MainWindow& w = connectedWindow();
    w.loadImages({photo("a.jpg", -40), photo("b.jpg", 40)}, false);
    const std::shared_ptr<TyxData> kept = projectDocument();
    const QStringList keptPaths = kept->imagePaths();

    auto stream = [](const std::function<void(QDataStream&)>& fill) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(exchange::streamVersion);
        fill(out);
        return bytes;
    };
    exchange::BlockContent two;
    two.imagePaths = QStringList{photos + "/a.jpg", photos + "/b.jpg"};
    two.params = {synth::cameraParam(1, 140, 0, 0, 0), synth::cameraParam(1, 140, 180, 0, 0)};
    exchange::BlockContent sixWithBadPoint;
    for (int i = 0; i < 6; ++i)
        sixWithBadPoint.imagePaths << QString("%1/cam%2.jpg").arg(photos).arg(i);
    sixWithBadPoint.params.resize(6);
    sixWithBadPoint.points.resize(1);
    sixWithBadPoint.points[0].firstImage = 2;
    sixWithBadPoint.points[0].secondImage = 6;
    const QByteArray full = exchange::writeFrameBlock(two);
    const int recordsStart = static_cast<int>(exchange::frameBlockSize(two)) - 132 * 2 - 4;

    struct Case
    {
        const char* name;
        QByteArray bytes; // empty: no block at all
    };
    const Case cases[] = {
        {"n = 2^31 - 1", stream([](QDataStream& out) { out << qint32(2147483647); })},
        {"m = -1", stream([&](QDataStream& out) { out << qint32(1) << two.imagePaths[0] << qint32(-1) << qint32(0); })},
        {"cut inside the records", full.left(recordsStart + 132 + 60)},
        {"a point naming camera 6 of 6", exchange::writeFrameBlock(sixWithBadPoint)},
        {"no paths", stream([](QDataStream& out) { out << qint32(0) << qint32(0) << qint32(0); })},
        {"no block", QByteArray()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.bytes.isEmpty())
        {
            frameBlock.detach();
            connection->write(exchange::message);
            connection->flush();
        }
        else
        {
            announce(c.bytes);
        }
        auto answer = answerNextMessage("OK");
        EXPECT_TRUE(processEventsUntil([&] { return answer->answered || !answer->error.isEmpty(); }, 30000));
        EXPECT_EQ(answer->title, "Warning");
        EXPECT_TRUE(answer->text.contains("cannot be used")) << answer->text.toStdString();
        EXPECT_EQ(projectDocument(), kept);
        EXPECT_EQ(projectDocument()->imagePaths(), keptPaths);
        EXPECT_EQ(w.currentStitch(), nullptr);
    }

    // Two equal paths and two records: one photo, and the count warning.
    exchange::BlockContent twice;
    twice.imagePaths = QStringList{photos + "/a.jpg", photos + "/a.jpg"};
    twice.params = two.params;
    announce(exchange::writeFrameBlock(twice));
    auto answer = answerNextMessage("OK");
    EXPECT_TRUE(processEventsUntil([&] { return answer->answered || !answer->error.isEmpty(); }, 30000));
    EXPECT_EQ(answer->text, "The image num is not consist with parameter file.Please check it again! ");
    EXPECT_EQ(projectDocument()->imagePaths(), QStringList{photos + "/a.jpg"});
    EXPECT_EQ(w.currentStitch(), nullptr);
}

TEST_F(SharedModeTest, SyncWithoutAStitchAndAfterAKilledHolderOfTheParameterBlock)
{
    MainWindow& w = connectedWindow();
    auto answer = answerNextMessage("OK");
    w.syncAction()->trigger();
    EXPECT_TRUE(answer->answered) << answer->error.toStdString();
    EXPECT_EQ(answer->title, "Warning");
    QCoreApplication::processEvents();
    EXPECT_EQ(connection->bytesAvailable(), 0);
    QSharedMemory reader;
    QByteArray bytes;
    EXPECT_FALSE(exchange::fetchBlock(reader, exchange::paramBlockName, bytes));

    // A process that made the parameter block and was killed leaves it behind.
    QProcess holder;
    holder.start(SPH_IPC_HOLDER, {exchange::paramBlockName, "s29-holder"});
    ASSERT_TRUE(holder.waitForReadyRead(30000));
    EXPECT_EQ(holder.readAllStandardOutput().trimmed(), "ready");
    ::kill(static_cast<pid_t>(holder.processId()), SIGKILL);
    ASSERT_TRUE(holder.waitForFinished(10000));

    const exchange::BlockContent sent = rigFrames(1);
    announce(exchange::writeFrameBlock(sent));
    ASSERT_TRUE(panoramaShown(w));
    const exchange::BlockContent back = sync(w);
    expectTurned(back.params, sent.params, cv::Vec3d(0, 0, 0));
    EXPECT_EQ(back.points.size(), sent.points.size());
}

// The video stitcher closes the connection when the work it sent is replaced there: "Sync
// Parameter" then says that nothing was taken, whether the close has been noticed here yet or is
// met only by the write.
TEST_F(SharedModeTest, AfterTheVideoStitcherClosedTheExchangeSyncSaysNothingWasTaken)
{
    MainWindow& w = connectedWindow();
    announce(exchange::writeFrameBlock(rigFrames(1)));
    ASSERT_TRUE(panoramaShown(w));
    ASSERT_EQ(w.sharedSocket()->state(), QLocalSocket::ConnectedState);

    struct Case
    {
        const char* name;
        bool noticed; // the close has reached the photo stitcher's event loop before "Sync Parameter"
    };
    for (const Case c : {Case{"met by the write", false}, Case{"noticed before", true}})
    {
        SCOPED_TRACE(c.name);
        if (connection)
        {
            connection->abort();
            connection = nullptr;
        }
        if (c.noticed)
        {
            ASSERT_TRUE(processEventsUntil(
                [&w] { return w.sharedSocket()->state() == QLocalSocket::UnconnectedState; }, 30000));
        }
        // The box is kept on screen for a look before it is answered.
        QString title, text;
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            answerer.stop();
            title = box->windowTitle();
            text = box->text();
            QTest::qWait(300);
            QDir().mkpath(SPH_TEST_ARTIFACTS);
            QGuiApplication::primaryScreen()->grabWindow(0).save(QString(SPH_TEST_ARTIFACTS) + "/shared-sync-after-close-" +
                                                                 (c.noticed ? "noticed" : "at-write") + ".png");
            box->buttons().first()->click();
        });
        answerer.start(10);
        w.syncAction()->trigger();
        answerer.stop();
        std::cout << "[ MEASURED ] " << c.name << ": \"" << title.toStdString() << "\": " << text.toStdString()
                  << std::endl;
        EXPECT_EQ(title, "Warning");
        EXPECT_TRUE(text.contains("The video stitcher no longer takes these parameters")) << text.toStdString();
        EXPECT_NE(w.sharedSocket()->state(), QLocalSocket::ConnectedState);
    }
}

TEST_F(SharedModeTest, TheProgramItselfConnectsAndStitches)
{
    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(SPH_LUMIVASTE, {"-shared"});
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(processEventsUntil([this] { return server.hasPendingConnections(); }, 30000))
        << program.readAll().toStdString();
    connection = server.nextPendingConnection();

    exchange::BlockContent sent = rigFrames(1);
    // The stitch prints the alpha of its first photo, whichever camera that is.
    for (PhotoParam& record : sent.params)
        record.alpha = 0.0125;
    announce(exchange::writeFrameBlock(sent));
    QByteArray output;
    const bool printed = processEventsUntil(
        [&] {
            output += program.readAll();
            return output.contains("\n0.0125\n");
        },
        60000);
    QDir().mkpath(SPH_TEST_ARTIFACTS);
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString(SPH_TEST_ARTIFACTS) + "/program-shared.png");
    program.kill();
    program.waitForFinished(10000);
    EXPECT_TRUE(printed) << output.right(2000).toStdString();
}

} // namespace
