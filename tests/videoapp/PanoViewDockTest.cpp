// The panorama dock under a private X server (this program runs under xvfb_run): its tool states
// through the roads of preview, playback, immersive view, orientation editing and the photo
// stitcher, the custom-mask question, and what the screen shows of stitched frames. Root-window
// grabs are kept in the artifacts folder.

#include "PanoViewDock.h"

#include "AdjustmentView.h"
#include "DialogAnswer.h"
#include "GuiApplication.h"
#include "ImageHelpers.h"
#include "PanoInteractiveCanvas.h"
#include "PanoramaPreviewTask.h"
#include "PreviewRigFixture.h"
#include "Resources.h"
#include "SutureEditorScene.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace
{

// The dock with the photo stitcher's process slots in reach, as the main window connects them.
class Dock : public PanoViewDock
{
public:
    using PanoViewDock::finished;
    using PanoViewDock::started;

    std::vector<QToolButton*> buttons() const
    {
        return {m_playButton, m_switchButton, m_orientationButton, m_syncButton,
                m_paramButton, m_maskButton,   m_eraseButton,       m_applyButton};
    }
};

void saveArtifact(const QImage& image, const QString& name)
{
    QDir().mkpath(SPH_TEST_ARTIFACTS);
    image.save(QString(SPH_TEST_ARTIFACTS) + "/" + name);
}

void waitExposed(QWidget& widget)
{
    QElapsedTimer clock;
    clock.start();
    QWidget* window = widget.window();
    while (clock.elapsed() < 30000 && !(window->windowHandle() && window->windowHandle()->isExposed()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QTest::qWait(100);
}

// Per button, in the row's order: E enabled, C checked, V not hidden; '-' for the opposite.
std::string buttonStates(const Dock& dock)
{
    std::string states;
    for (const QToolButton* button : dock.buttons())
    {
        if (!states.empty())
            states += ' ';
        states += button->isEnabled() ? 'E' : '-';
        states += button->isChecked() ? 'C' : '-';
        states += button->isHidden() ? '-' : 'V';
    }
    return states;
}

const QColor ColourA(200, 40, 40);
const QColor ColourB(40, 60, 220);

QImage solidFrame(const QColor& colour)
{
    QImage frame(1024, 512, QImage::Format_RGB888);
    frame.fill(colour);
    return frame;
}

// 'A' or 'B' for the solid frame a colour is nearest to, '-' for black or anything else.
char frameOf(const QColor& c)
{
    auto near = [&c](const QColor& d) {
        return std::abs(c.red() - d.red()) < 30 && std::abs(c.green() - d.green()) < 30 &&
               std::abs(c.blue() - d.blue()) < 30;
    };
    return near(ColourA) ? 'A' : near(ColourB) ? 'B' : '-';
}

// The frame the flat view holds: its picture's centre.
char flatShows(Dock& dock)
{
    const QLabel* label = dock.m_flatView->findChild<QLabel*>();
    if (!label)
        return '-';
    const QImage picture = label->pixmap(Qt::ReturnByValue).toImage();
    if (picture.isNull())
        return '-';
    return frameOf(picture.pixelColor(picture.width() / 2, picture.height() / 2));
}

// The frame the canvas draws: the centre of what OpenGL rendered.
char canvasShows(Dock& dock)
{
    waitExposed(*dock.m_canvas);
    dock.m_canvas->updateGL();
    const QImage shot = dock.m_canvas->grabFrameBuffer();
    return frameOf(shot.pixelColor(shot.width() / 2, shot.height() / 2));
}

struct DockCase
{
    const char* name;
    std::function<void(Dock&)> act;
    // play, switch, orientation, sync, parameter, blend mask, erase, apply
    const char* buttons;
    QList<bool> played;  // PlaySphaerion arguments in order
    int updates;         // UpdateParamter() count
    const char* shown;   // "flat" or "canvas": the view not hidden
    char flat;           // frame the flat view holds
    char canvas;         // frame the canvas draws ('.': not looked at)
};

void click(QToolButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

class PanoViewDockTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        testenv::testEnvironment();
        guiApplication();
        registerResources();
        av_log_set_level(AV_LOG_QUIET);
    }
};

} // namespace

TEST_F(PanoViewDockTest, ToolStatesAlongTheUsersRoads)
{
    const auto ready = [](Dock& d) { d.resetTools(true); };
    const auto playing = [ready](Dock& d) { ready(d); click(d.m_playButton); };
    const std::vector<DockCase> cases = {
        {"idle", [](Dock&) {}, "--V --V --V --V --V --- --- ---", {}, 0, "flat", '-', '.'},
        {"ready", ready, "E-V E-V E-V E-V E-V E-- --- ---", {}, 0, "flat", '-', '.'},
        {"playing", playing, "ECV E-V --V --V --V --- --- ---", {true}, 0, "flat", '-', '.'},
        {"stopped by the main window",
         [playing](Dock& d) { playing(d); d.setPlayState(false); },
         "E-V E-V E-V E-V E-V E-- --- ---", {true, false}, 0, "flat", '-', '.'},
        {"setPlayState(true) only checks play",
         [ready](Dock& d) { ready(d); d.setPlayState(true); },
         "ECV E-V E-V E-V E-V E-- --- ---", {}, 0, "flat", '-', '.'},
        {"immersive",
         [ready](Dock& d) { ready(d); d.setPanoImage(solidFrame(ColourA)); click(d.m_switchButton); },
         "E-V ECV E-V E-V E-V E-- --- ---", {}, 0, "canvas", 'A', 'A'},
        {"a frame while immersive goes to the canvas only",
         [ready](Dock& d) {
             ready(d);
             d.setPanoImage(solidFrame(ColourA));
             click(d.m_switchButton);
             d.setPanoImage(solidFrame(ColourB));
         },
         "E-V ECV E-V E-V E-V E-- --- ---", {}, 0, "canvas", 'A', 'B'},
        {"a null frame is kept and not shown",
         [ready](Dock& d) {
             ready(d);
             d.setPanoImage(solidFrame(ColourA));
             d.setPanoImage(QImage());
             EXPECT_TRUE(d.m_currentFrame.isNull());
             click(d.m_switchButton);
         },
         "E-V ECV E-V E-V E-V E-- --- ---", {}, 0, "canvas", 'A', '-'},
        {"reset in immersive mode returns to the flat view",
         [ready](Dock& d) {
             ready(d);
             d.setPanoImage(solidFrame(ColourA));
             click(d.m_switchButton);
             d.resetTools(true);
             d.setPanoImage(solidFrame(ColourB));
         },
         "E-V E-V E-V E-V E-V E-- --- ---", {}, 0, "flat", 'B', '.'},
        {"orientation editing",
         [ready](Dock& d) { ready(d); click(d.m_orientationButton); },
         "--V --V ECV --V --V --- --- ---", {}, 0, "flat", '-', '.'},
        {"orientation editing left without a drag",
         [ready](Dock& d) { ready(d); click(d.m_orientationButton); click(d.m_orientationButton); },
         "E-V E-V E-V E-V E-V E-- --- ---", {}, 1, "flat", '-', '.'},
        {"custom masks kept: the question answered No",
         [ready](Dock& d) {
             ready(d);
             d.m_bCustomMask = true;
             auto answer = testenv::answerNextDialog("No");
             click(d.m_orientationButton);
             EXPECT_TRUE(answer->answered) << answer->error.toStdString();
             EXPECT_EQ(answer->title, "Warnning");
             EXPECT_TRUE(d.m_bCustomMask);
         },
         "E-V E-V E-V E-V E-V E-- --- ---", {}, 0, "flat", '-', '.'},
        {"photo stitcher started",
         [ready](Dock& d) { ready(d); d.started(); },
         "E-V E-V E-V E-V --V E-- --- ---", {}, 0, "flat", '-', '.'},
        {"photo stitcher running: reset keeps parameters off",
         [ready](Dock& d) { ready(d); d.started(); d.resetTools(true); },
         "E-V E-V E-V E-V --V E-- --- ---", {}, 0, "flat", '-', '.'},
        {"photo stitcher finished during playback",
         [playing](Dock& d) {
             d.started();
             playing(d);
             d.finished(0, QProcess::NormalExit);
         },
         "ECV E-V --V --V E-V --- --- ---", {true}, 0, "flat", '-', '.'},
        {"stopping while the photo stitcher runs",
         [playing](Dock& d) {
             d.started();
             playing(d);
             d.setPlayState(false);
         },
         "E-V E-V E-V E-V --V E-- --- ---", {true, false}, 0, "flat", '-', '.'},
    };

    for (const DockCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Dock dock;
        dock.resetTools(false);  // as the main window does right after making it
        dock.show();
        waitExposed(dock);
        QSignalSpy played(&dock, &PanoViewDock::PlaySphaerion);
        QSignalSpy updates(&dock, &PanoViewDock::UpdateParamter);
        c.act(dock);

        EXPECT_EQ(buttonStates(dock), c.buttons);
        QList<bool> arguments;
        for (const QList<QVariant>& emitted : played)
            arguments.append(emitted[0].toBool());
        EXPECT_EQ(arguments, c.played);
        EXPECT_EQ(updates.count(), c.updates);
        const bool canvas = std::string(c.shown) == "canvas";
        EXPECT_EQ(dock.m_canvas->isHidden(), !canvas);
        EXPECT_EQ(dock.m_flatView->isHidden(), canvas);
        EXPECT_TRUE(dock.m_sutureScene->view()->isHidden());
        EXPECT_EQ(flatShows(dock), c.flat);
        if (c.canvas != '.')
        {
            EXPECT_EQ(canvasShows(dock), c.canvas);
        }
    }
}

TEST_F(PanoViewDockTest, ParameterButtonAndApplySendTheirSignals)
{
    Dock dock;
    dock.resetTools(true);
    dock.show();
    waitExposed(dock);
    QSignalSpy edits(&dock, &PanoViewDock::EditParamter);
    click(dock.m_paramButton);
    EXPECT_EQ(edits.count(), 1);

    // A seam change shows apply; with the flat view up, apply updates the parameters.
    QSignalSpy updates(&dock, &PanoViewDock::UpdateParamter);
    QSignalSpy applied(&dock, &PanoViewDock::ApplyChange);
    emit dock.m_sutureScene->Modified();
    EXPECT_EQ(buttonStates(dock).substr(28), "E-V");
    click(dock.m_applyButton);
    EXPECT_EQ(updates.count(), 1);
    EXPECT_EQ(applied.count(), 0);
    EXPECT_EQ(buttonStates(dock).substr(28), "---");
}

// The dock over a preview task of the turning rig, as the main window drives it.
class PanoViewDockPreview : public PanoViewDockTest
{
protected:
    static void SetUpTestSuite()
    {
        PanoViewDockTest::SetUpTestSuite();
        clips = previewrig::turningRigClips();
        ASSERT_TRUE(clips.error.empty()) << clips.error;
    }

    void SetUp() override
    {
        ASSERT_TRUE(task.init(clips.videos, clips.paramFile, 1024, 512));
        dock.m_sutureScene->m_task = &task;
        dock.resetTools(false);
    }

    // The next stitched frame after `skip` frames, as a copy the dock may keep.
    QImage stitch(int frameIncrement = 1)
    {
        std::vector<cv::Mat> images;
        std::vector<int> indexes;
        cv::Mat panorama;
        EXPECT_TRUE(task.stitch(images, indexes, panorama, frameIncrement));
        return imagehelpers::matToQImage(panorama);
    }

    static inline previewrig::Clips clips;
    CPUPanoramaPreviewTask task;
    Dock dock;
};

namespace
{

// Share of pixels of a region with any channel above 16.
double nonBlackShare(const QImage& image, const QRect& region)
{
    long long count = 0, lit = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
        {
            const QRgb p = image.pixel(x, y);
            ++count;
            lit += (qRed(p) > 16 || qGreen(p) > 16 || qBlue(p) > 16) ? 1 : 0;
        }
    return count ? double(lit) / count : 0;
}

// Mean absolute difference per channel between a screen region and a picture of its size.
double meanDifference(const QImage& screen, const QRect& region, const QImage& picture)
{
    double sum = 0;
    for (int y = 0; y < region.height(); ++y)
        for (int x = 0; x < region.width(); ++x)
        {
            const QRgb a = screen.pixel(region.left() + x, region.top() + y);
            const QRgb b = picture.pixel(x, y);
            sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        }
    return sum / (3.0 * region.width() * region.height());
}

// Grabs the screen until the grab `shows` what is expected (a loaded X server paints late), for
// at most 30 s; the last grab.
QImage grabScreenUntil(const std::function<bool(const QImage&)>& shows)
{
    QElapsedTimer clock;
    clock.start();
    QImage grab;
    do
    {
        QTest::qWait(100);
        grab = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    } while (!shows(grab) && clock.elapsed() < 30000);
    return grab;
}

QRect onScreen(const QWidget* widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

} // namespace

TEST_F(PanoViewDockPreview, ImmersiveFrameFillsTheCanvasAndAResetShowsTheNextFrameFlat)
{
    const QImage first = stitch();
    ASSERT_FALSE(first.isNull());
    dock.resetTools(true);
    dock.setPanoImage(first);
    dock.show();
    waitExposed(dock);
    click(dock.m_switchButton);
    ASSERT_FALSE(dock.m_canvas->isHidden());

    const QRect canvasRect = onScreen(dock.m_canvas);
    const QImage immersive =
        grabScreenUntil([canvasRect](const QImage& grab) { return nonBlackShare(grab, canvasRect) >= 0.8; });
    saveArtifact(immersive, "dock_immersive.png");
    const double lit = nonBlackShare(immersive, canvasRect);
    RecordProperty("immersive_non_black_percent", std::to_string(int(lit * 100)));
    EXPECT_GE(lit, 0.8);

    // A seek: the main window resets the tools and hands over the next frame.
    const QImage second = stitch(10);
    ASSERT_FALSE(second.isNull());
    dock.resetTools(true);
    dock.setPanoImage(second);
    const QLabel* label = dock.m_flatView->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    ASSERT_FALSE(label->isHidden());
    // The picture sits at the label's left, centred vertically, wherever the layout has put the
    // label by the time of the grab.
    const auto pictureRect = [label] {
        const QRect labelRect = onScreen(label);
        return QRect(labelRect.left(), labelRect.top() + (labelRect.height() - 512) / 2, 1024, 512);
    };
    const QImage secondRgb = second.convertToFormat(QImage::Format_RGB32);
    const QImage firstRgb = first.convertToFormat(QImage::Format_RGB32);
    const QImage flat = grabScreenUntil(
        [&](const QImage& grab) { return meanDifference(grab, pictureRect(), secondRgb) < 2.0; });
    saveArtifact(flat, "dock_after_reset.png");
    const QRect picture = pictureRect();
    const double toSecond = meanDifference(flat, picture, secondRgb);
    const double toFirst = meanDifference(flat, picture, firstRgb);
    RecordProperty("flat_difference_to_second", std::to_string(toSecond));
    RecordProperty("flat_difference_to_first", std::to_string(toFirst));
    EXPECT_LT(toSecond, 2.0);
    EXPECT_GT(toFirst, 4 * toSecond + 2.0);
}

TEST_F(PanoViewDockPreview, AgreeingToLoseTheCustomMasksErasesThem)
{
    stitch();
    std::vector<cv::Mat> masks;
    ASSERT_TRUE(task.getMasks(masks));
    ASSERT_TRUE(task.setCustomMaskForOne(1, 0, 20, masks[1]));
    dock.resetTools(true);
    dock.m_bCustomMask = true;
    dock.show();
    waitExposed(dock);
    QSignalSpy cleared(dock.m_sutureScene, &SutureEditorScene::ClearMask);
    QSignalSpy updates(&dock, &PanoViewDock::UpdateParamter);

    auto answer = testenv::answerNextDialog("Yes");
    click(dock.m_orientationButton);
    ASSERT_TRUE(answer->answered) << answer->error.toStdString();
    EXPECT_EQ(answer->text, "Perform one of the following actions will cause the loss of custom masks! Do you "
                            "want to continue?");
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_FALSE(dock.m_bCustomMask);
    std::vector<int> begins, ends;
    std::vector<cv::Mat> kept;
    ASSERT_TRUE(task.getAllCustomMasksForOne(1, begins, ends, kept));
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(buttonStates(dock), "--V --V ECV --V --V --- --- ---");
    EXPECT_EQ(updates.count(), 0);

    // Leaving the orientation mode now applies the orientation.
    click(dock.m_orientationButton);
    EXPECT_EQ(updates.count(), 1);
}

TEST_F(PanoViewDockPreview, SeamEditingEndsInApplyChangeAndMarksTheMasksCustom)
{
    stitch();
    dock.resetTools(true);
    dock.show();
    waitExposed(dock);
    QSignalSpy applied(&dock, &PanoViewDock::ApplyChange);
    QSignalSpy updates(&dock, &PanoViewDock::UpdateParamter);

    // Nothing offers the hidden blend-mask button to the user; it is reached by code alone.
    dock.m_maskButton->click();
    EXPECT_EQ(buttonStates(dock), "--V --V --V --V --V EC- --V ---");
    QGraphicsView* seamView = dock.m_sutureScene->view();
    ASSERT_FALSE(seamView->isHidden());
    EXPECT_TRUE(dock.m_flatView->isHidden());
    ASSERT_EQ(dock.m_sutureScene->imageItems().size(), 4);

    // Camera 1 alone covers column 768 of the equator: selecting it offers the erase tool.
    QWidget* viewport = seamView->viewport();
    const auto at = [seamView](int x, int y) { return seamView->mapFromScene(QPointF(x + 0.5, y + 0.5)); };
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, at(768, 256));
    EXPECT_EQ(buttonStates(dock).substr(24, 3), "E-V");
    click(dock.m_eraseButton);
    ASSERT_EQ(dock.m_sutureScene->m_nStatus, SutureEditorScene::Erasing);

    // A stroke from camera 1's own part on to column 950, which camera 1 covers but camera 2's
    // mask holds: it changes the masks.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at(800, 256));
    QMouseEvent move(QEvent::MouseMove, at(950, 256), viewport->mapToGlobal(at(950, 256)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at(950, 256));
    EXPECT_EQ(buttonStates(dock).substr(28), "E-V");

    click(dock.m_applyButton);
    EXPECT_EQ(applied.count(), 1);
    EXPECT_EQ(updates.count(), 0);
    EXPECT_TRUE(dock.m_bCustomMask);
    EXPECT_EQ(dock.m_sutureScene->m_nStatus, SutureEditorScene::Selected);
    EXPECT_EQ(buttonStates(dock).substr(24), "E-V ---");

    dock.m_maskButton->click();
    EXPECT_EQ(buttonStates(dock), "E-V E-V E-V E-V E-V E-- --- ---");
    EXPECT_FALSE(dock.m_flatView->isHidden());
    EXPECT_TRUE(seamView->isHidden());
}
