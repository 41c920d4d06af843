#pragma once

// What the tests of the whole window share: the application with the compiled-in resources, the
// sample rig's videos, a window on screen, answers to the window's own modal dialogs, and a look at
// whether the players show the playhead's frames.

#include "DialogAnswer.h"
#include "GuiApplication.h"
#include "MainWindow.h"
#include "ProjectFile.h"
#include "Resources.h"
#include "SampleRig.h"
#include "SeamMaskFixture.h"
#include "TimeLineCell.h"
#include "TimeLineWidget.h"
#include "VideoPlayer.h"
#include "VideoViewDock.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace windowtest
{

inline const std::string SampleDir = SPH_TEST_TMP "/sample";
inline const QString Artifacts = QStringLiteral(SPH_TEST_ARTIFACTS);

inline QStringList sampleVideos()
{
    const samplerig::Sample sample = samplerig::makeSample(SampleDir);
    QStringList videos;
    if (!sample.project.empty())
        for (const std::string& video : sample.videos)
            videos << QString::fromStdString(video);
    return videos;
}

// The golden project: the sample's first two videos as circular fisheyes, each with its own
// circle, synchronised and with the rig's true orientations (stage 2), and one seam mask per
// video over its frames 10-40.
inline ProjectFile goldenCircularProject(const QStringList& videos)
{
    const std::vector<PhotoParam> cameras = samplerig::cameras();
    ProjectFile golden;
    golden.globalInfo.state = 2;
    golden.globalInfo.imageType = 3;
    golden.globalInfo.hfov = samplerig::kFieldOfView;
    golden.globalInfo.vfov = samplerig::kFieldOfView;
    for (int i = 0; i < 2 && i < videos.size(); ++i)
    {
        ProjectVideo video;
        video.path = videos[i];
        video.syncFrame = samplerig::kSampleDelays[size_t(i)];
        video.cropRight = samplerig::kSide;
        video.cropBottom = samplerig::kSide;
        video.circleX = 240 + i;
        video.circleY = 239 - i;
        video.circleR = 236 + 2 * i;
        video.yaw = cameras[size_t(i)].yaw;
        golden.videos.push_back(video);
    }
    golden.contours.push_back(seammasks::firstTwoVideos());
    return golden;
}

inline void prepareApplication()
{
    guiApplication();
    registerResources();
    av_log_set_level(AV_LOG_QUIET);
}

// Runs `action` on the next modal widget of type T as soon as it is open, from its own event loop.
template <typename T>
std::shared_ptr<bool> whenModal(std::function<void(T*)> action, int timeoutMs = 120000)
{
    auto done = std::make_shared<bool>(false);
    auto* timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, action, done, clock, timeoutMs]() {
        if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget()))
        {
            timer->stop();
            timer->deleteLater();
            *done = true;
            action(modal);
        }
        else if (clock->elapsed() > timeoutMs)
        {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
    return done;
}

inline void saveArtifact(const QImage& image, const QString& name)
{
    QDir().mkpath(Artifacts);
    image.save(Artifacts + "/" + name);
}

inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition())
    {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

inline std::unique_ptr<MainWindow> newWindow()
{
    auto window = std::make_unique<MainWindow>();
    window->resize(1900, 1000);
    window->show();
    QTest::qWait(300); // the look at the command line 200 ms after construction
    return window;
}

// Frame `index` of a video, decoded from its start by a reader of its own.
inline cv::Mat decodedFrame(const QString& video, int index)
{
    cv::VideoCapture capture(video.toStdString(), cv::CAP_FFMPEG);
    cv::Mat frame;
    for (int k = 0; k <= index; ++k)
        if (!capture.read(frame))
            return cv::Mat();
    return frame;
}

inline cv::Mat bgrOf(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                 static_cast<size_t>(rgb.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(view, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

// Whether every player shows the playhead's frame of its video (the playhead's position plus the
// video's offset): that frame's index, picture and time; the preview stands at the playhead.
inline testing::AssertionResult playersAtThePlayhead(MainWindow& window)
{
    const int playhead = window.timeLine()->trackArea()->position();
    if (playhead != window.currentPosition())
        return testing::AssertionFailure() << "the playhead stands at " << playhead << ", the preview at "
                                           << window.currentPosition();
    // The players take the position 10 ms after it was given.
    const auto& players = window.videoDock()->players();
    auto frameOf = [&](int i) { return playhead + static_cast<int>(window.syncOffsets()[size_t(i)]); };
    waitUntil(
        [&] {
            for (int i = 0; i < players.size(); ++i)
                if (players[i]->player()->shownFrame() != frameOf(i))
                    return false;
            return true;
        },
        10000);
    for (int i = 0; i < players.size(); ++i)
    {
        CVPlayer* player = players[i]->player();
        const int expected = frameOf(i);
        const QString time =
            durationText(qint64(expected * 1000.0 / player->fps) / 1000, player->durationMs / 1000);
        const double db =
            cv::PSNR(bgrOf(player->currentImage()), decodedFrame(window.inputVideos()[i], expected));
        std::printf("player %d: frame %d (playhead %d + offset %d), \"%s\", %.1f dB to that frame\n", i,
                    player->shownFrame(), playhead, expected - playhead, qPrintable(players[i]->timeLabel()->text()),
                    db);
        if (player->shownFrame() != expected || players[i]->timeLabel()->text() != time || db < 35)
            return testing::AssertionFailure()
                   << "player " << i << " shows frame " << player->shownFrame() << " (" << db << " dB to frame "
                   << expected << "), \"" << players[i]->timeLabel()->text().toStdString() << "\"; the playhead stands at "
                   << playhead << ", the video's frame there is " << expected << ", \"" << time.toStdString() << "\"";
    }
    return testing::AssertionSuccess();
}

} // namespace windowtest

namespace windowtest
{

// Answers every modal dialog that opens while it lives, from the dialog's own event loop: a
// message box with the button whose text `choose` gives for its text (the first button when it
// gives an empty text); with `choosePath`, a file dialog with the path it gives (rejected when
// empty). Keeps the message boxes' texts.
class ModalAnswers
{
public:
    explicit ModalAnswers(std::function<QString(const QString&)> choose = {},
                          std::function<QString()> choosePath = {})
    {
        QObject::connect(&timer, &QTimer::timeout, [this, choose, choosePath]() {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal))
            {
                if (grabbing)
                    return;
                if (!grabFirstAs.isEmpty() && texts.isEmpty())
                {
                    grabbing = true;
                    QTest::qWait(300); // shown and painted
                    saveArtifact(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), grabFirstAs);
                    grabbing = false;
                }
                texts << box->text();
                const QString wanted = choose ? choose(box->text()) : QString();
                for (QAbstractButton* button : box->buttons())
                    if (!wanted.isEmpty() && button->text().remove('&') == wanted)
                        return button->click();
                box->buttons().first()->click();
            }
            else if (auto* files = qobject_cast<QFileDialog*>(modal); files && choosePath)
            {
                const QString path = choosePath();
                if (path.isEmpty())
                    return files->reject();
                if (!testenv::typeIntoFileDialog(files, path) && files->isVisible())
                    files->reject();
            }
        });
        timer.start(20);
    }
    QStringList texts;
    // When set, the screen with the first message box is kept as this artifact before the answer.
    QString grabFirstAs;

private:
    QTimer timer;
    bool grabbing = false;
};

} // namespace windowtest
