#include "VideoPlayer.h"

#include "AppPaths.h"
#include "AppSettings.h"
#include "CropDlg.h"
#include "ImageHelpers.h"
#include "ImageViewer.h"
#include "VideoProbe.h"

#include <opencv2/imgcodecs.hpp>

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSettings>
#include <QSignalBlocker>
#include <QSlider>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace
{

const char* const kToolButtonStyle =
    "QToolButton{background-color:rgba(160,160,160,75);color: rgb(255,255,255); border-radius: 2px; border: 0px "
    "groove rgb(110,110,110);border-style: flat;}QToolButton:hover{background-color:rgb(60,135,200);}"
    "QToolButton:checked{background-color:rgba(160,160,160,75);}QToolButton:disabled{background-color:rgb(128,128,"
    "128);}";

QTime clockTime(qint64 seconds)
{
    return QTime(int((seconds / 3600) % 60), int((seconds / 60) % 60), int(seconds % 60), 0);
}

} // namespace

QSettings* playerSettings()
{
    // Made once (a static's initialisation is thread-safe); destroyed, and so written, at exit
    // while the application still exists.
    static QSettings* settings = [] {
        qAddPostRoutine([] {
            delete settings;
            settings = nullptr;
        });
        return newAppSettings();
    }();
    return settings;
}

QString durationText(qint64 currentSeconds, qint64 durationSeconds)
{
    if (currentSeconds == 0 && durationSeconds == 0)
        return QString();
    const QString format = durationSeconds > 3600 ? QStringLiteral("hh:mm:ss") : QStringLiteral("mm:ss");
    return clockTime(currentSeconds).toString(format) + " / " + clockTime(durationSeconds).toString(format);
}

// ---------------------------------------------------------------------------------------------

CVPlayer::CVPlayer() : QMediaPlayer(nullptr)
{
    timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("playbackTimer"));
    connect(timer, &QTimer::timeout, this, &CVPlayer::processOneThing);
}

CVPlayer::~CVPlayer()
{
    timer->stop();
    if (capture.isOpened())
        capture.release();
}

bool CVPlayer::open()
{
    if (!capture.isOpened())
        capture.open(QFile::encodeName(fileName).toStdString(), cv::CAP_FFMPEG);
    return capture.isOpened();
}

bool CVPlayer::readFrame()
{
    // Read aside, so that the last frame stays when the file has ended.
    cv::Mat next;
    if (!capture.isOpened() || !capture.read(next) || next.empty())
        return false;
    frame = next;
    shownIndex = int(capture.get(cv::CAP_PROP_POS_FRAMES)) - 1;
    return true;
}

void CVPlayer::showFrame()
{
    if (display && !frame.empty())
        display->setPixmap(QPixmap::fromImage(imagehelpers::matToQImage(frame)));
}

void CVPlayer::loadFile()
{
    ahead.release();
    open();
    fps = capture.isOpened() ? qint64(capture.get(cv::CAP_PROP_FPS)) : 0;
    // A file cut short lists frames it no longer holds: it counts those it holds.
    int listed = 0, held = 0;
    heldFrames = isVideoCutShort(fileName, listed, held) ? held : -1;
    durationMs = capture.isOpened() ? qint64(listedOrHeldFrames() * 1000.0 / countedFps()) : 0;
    emit fpsChanged(int(fps));
    emit durationChanged(durationMs);
    emit positionChanged(capture.isOpened() ? qint64(capture.get(cv::CAP_PROP_POS_MSEC)) : 0);
    if (readFrame())
        showFrame();
}

QImage CVPlayer::currentImage() const
{
    return frame.empty() ? QImage() : imagehelpers::matToQImage(frame);
}

double CVPlayer::listedOrHeldFrames() const
{
    const double listed = capture.get(cv::CAP_PROP_FRAME_COUNT);
    return heldFrames >= 0 && heldFrames < listed ? heldFrames : listed;
}

int CVPlayer::frameCount() const
{
    return capture.isOpened() ? int(listedOrHeldFrames()) : 0;
}

bool CVPlayer::saveFrame() const
{
    if (frame.empty())
        return false;
    const QString path =
        sphaerionFolder() + "shared" + QDir::separator() + QFileInfo(fileName).baseName() + ".jpg";
    try
    {
        return cv::imwrite(QFile::encodeName(path).toStdString(), frame);
    }
    catch (const cv::Exception&)
    {
        return false;
    }
}

bool CVPlayer::isPlaying() const
{
    return timer->isActive();
}

int CVPlayer::timerInterval() const
{
    return int(1000.0 / countedFps());
}

void CVPlayer::play()
{
    if (!open())
        return;
    timer->start(timerInterval());
}

void CVPlayer::pause()
{
    timer->stop();
}

void CVPlayer::stop()
{
    timer->stop();
    ahead.release();
    capture.release();
}

void CVPlayer::seek(qint64 ms)
{
    ahead.release();
    if (capture.isOpened())
        capture.set(cv::CAP_PROP_POS_MSEC, double(ms));
    if (readFrame())
        showFrame();
}

void CVPlayer::seekFrame(int index)
{
    index = std::max(index, 0);
    if (index == shownIndex || !open())
        return;
    ahead.release();
    if (int(capture.get(cv::CAP_PROP_POS_FRAMES)) != index)
        capture.set(cv::CAP_PROP_POS_FRAMES, double(index));
    if (readFrame())
        showFrame();
}

void CVPlayer::processOneThing()
{
    qint64 shownMs = 0;
    if (!ahead.empty())
    {
        frame = ahead;
        ahead.release();
        shownMs = aheadMs;
        ++shownIndex;
    }
    else if (readFrame())
    {
        shownMs = qint64(capture.get(cv::CAP_PROP_POS_MSEC));
    }
    else
    {
        // Nothing left to show (played to the end before, or a file that ends early).
        timer->stop();
        return;
    }
    showFrame();
    emit positionChanged(shownMs);
    // The end of the file: playback stops on the frame just shown, without another tick.
    cv::Mat next;
    if (capture.isOpened() && capture.read(next) && !next.empty())
    {
        ahead = next;
        aheadMs = qint64(capture.get(cv::CAP_PROP_POS_MSEC));
    }
    else
    {
        timer->stop();
    }
}

// ---------------------------------------------------------------------------------------------

PlayerControls::PlayerControls(QWidget* parent) : QWidget(parent)
{
    button = new QToolButton(this);
    button->setCheckable(true);
    button->setIcon(QIcon(QStringLiteral(":/Resources/ToolBar/play.png")));
    button->setIconSize(QSize(50, 50));
    button->setFixedSize(25, 20);
    button->setStyleSheet(QString::fromLatin1(kToolButtonStyle));
    connect(button, &QToolButton::clicked, this, &PlayerControls::playClicked);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button);
}

void PlayerControls::setState(QMediaPlayer::State state)
{
    if (state == playerState)
        return;
    playerState = state;
    if (state == QMediaPlayer::PlayingState)
        button->setIcon(QIcon(QStringLiteral(":/Resources/ToolBar/pause.png")));
    else if (state == QMediaPlayer::PausedState)
        button->setIcon(QIcon(QStringLiteral(":/Resources/ToolBar/play.png")));
}

void PlayerControls::setMuted(bool)
{
}

void PlayerControls::playClicked()
{
    emit open();
}

void PlayerControls::muteClicked()
{
    emit changeMuting(!muted);
}

// ---------------------------------------------------------------------------------------------

videoPlayerCtrl::videoPlayerCtrl(bool thumbnailMode, QWidget* parent) : QWidget(parent), thumbnail(thumbnailMode)
{
    if (thumbnail)
        setFixedSize(300, 300);
    videoPlayer = new CVPlayer();
    viewer = new ImageViewer(this, false, false);
    videoPlayer->setDisplay(viewer);

    slider = new QSlider(Qt::Horizontal, this);
    slider->setRange(0, int(videoPlayer->duration() / 1000));
    slider->setEnabled(!thumbnail);
    slider->installEventFilter(this);

    labelDuration = new QLabel(this);
    labelDuration->setFixedHeight(30);
    QPalette palette = labelDuration->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(118, 116, 108));
    labelDuration->setPalette(palette);

    playerControls = new PlayerControls(this);
    playerControls->setFixedHeight(30);

    cropButton = new QToolButton(this);
    cropButton->setIcon(QIcon(QStringLiteral(":/Resources/ToolBar/setting.png")));
    cropButton->setIconSize(QSize(50, 50));
    cropButton->setFixedSize(25, 20);
    cropButton->setStyleSheet(QString::fromLatin1(kToolButtonStyle));
    cropButton->setEnabled(thumbnail);
    connect(cropButton, &QToolButton::clicked, this, &videoPlayerCtrl::crop);

    rowLayout = new QHBoxLayout();
    rowLayout->addWidget(playerControls);
    rowLayout->addWidget(slider);
    rowLayout->addWidget(labelDuration);
    rowLayout->addWidget(cropButton);
    mainLayout = new QVBoxLayout(this);
    mainLayout->addWidget(viewer);
    mainLayout->addLayout(rowLayout);

    connect(videoPlayer, &QMediaPlayer::durationChanged, this, &videoPlayerCtrl::durationChanged);
    connect(videoPlayer, &QMediaPlayer::positionChanged, this, &videoPlayerCtrl::positionChanged);
    connect(slider, &QSlider::valueChanged, this, &videoPlayerCtrl::seek);
    playerControls->setState(videoPlayer->state());
    connect(playerControls, &PlayerControls::open, this, &videoPlayerCtrl::open);
    connect(playerControls, &PlayerControls::play, videoPlayer, &CVPlayer::play);
    connect(playerControls, &PlayerControls::pause, videoPlayer, &CVPlayer::pause);
    connect(playerControls, &PlayerControls::changeMuting, videoPlayer, &QMediaPlayer::setMuted);
}

videoPlayerCtrl::~videoPlayerCtrl()
{
    delete videoPlayer;
}

void videoPlayerCtrl::setVideo(const QString& path)
{
    filePath = path;
    videoPlayer->fileName = path;
    videoPlayer->loadFile();
    if (!record)
        return;
    const QImage image = videoPlayer->currentImage();
    if (image.isNull())
        return;
    record->cropX = 0;
    record->cropY = 0;
    record->cropWidth = image.width();
    record->cropHeight = image.height();
    if (record->imageType != 1 && record->circleR == 0)
    {
        lenssettings::detectCircle(image, *record);
        applyCircle(*record);
    }
}

void videoPlayerCtrl::showCircle()
{
    if (viewer && record)
        viewer->setCircle(record->imageType != 1, false, QPointF(record->circleX, record->circleY),
                          record->circleR);
}

void videoPlayerCtrl::setLensType(int lensType)
{
    if (!record || record->imageType == lensType)
        return;
    record->imageType = lensType;
    lenssettings::defaultFieldsOfView(lensType, record->hfov, record->vfov);
    const QImage image = videoPlayer->currentImage();
    if (!image.isNull())
    {
        if (image.width() > image.height())
            std::swap(record->hfov, record->vfov);
        if (lensType != 1 && record->circleR == 0)
            lenssettings::detectCircle(image, *record);
    }
    showCircle();
}

void videoPlayerCtrl::applyCircle(const PhotoParam& param)
{
    if (!record)
        return;
    record->circleX = param.circleX;
    record->circleY = param.circleY;
    record->circleR = param.circleR;
    showCircle();
}

void videoPlayerCtrl::showPosition(qint64 ms)
{
    slider->setValue(int(ms / 1000));
    updateDurationInfo(ms / 1000);
}

void videoPlayerCtrl::showFrame(qint64 index)
{
    index = std::max<qint64>(index, 0);
    const qint64 rate = videoPlayer->fps > 0 ? videoPlayer->fps : 1;
    const qint64 ms = qint64(index * 1000.0 / rate);
    {
        // The slider's own seek goes to the start of a second: the frame is shown below.
        const QSignalBlocker quiet(slider);
        slider->setValue(int(ms / 1000));
    }
    updateDurationInfo(ms / 1000);
    videoPlayer->seekFrame(int(index));
}

void videoPlayerCtrl::durationChanged(qint64 ms)
{
    duration = ms / 1000;
    slider->setMaximum(int(duration));
}

void videoPlayerCtrl::positionChanged(qint64 ms)
{
    if (!slider->isSliderDown())
        slider->setValue(int(ms / 1000));
    updateDurationInfo(ms / 1000);
}

void videoPlayerCtrl::seek(int seconds)
{
    videoPlayer->seek(qint64(seconds) * 1000);
}

void videoPlayerCtrl::updateDurationInfo(qint64 currentSeconds)
{
    labelDuration->setText(durationText(currentSeconds, duration));
}

bool videoPlayerCtrl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != slider)
        return QWidget::eventFilter(watched, event);
    const QEvent::Type type = event->type();
    const bool mouse = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                       type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove;
    if (thumbnail)
        return mouse;
    if (type == QEvent::MouseButtonPress)
    {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton && slider->width() > 0)
        {
            const int value = int(double(press->pos().x()) / slider->width() *
                                      (slider->maximum() - slider->minimum()) +
                                  slider->minimum());
            if (std::abs(value - slider->value()) > slider->pageStep())
            {
                slider->setValue(value);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void videoPlayerCtrl::open()
{
    if (thumbnail)
    {
        QDialog window;
        window.setStyleSheet(QStringLiteral("background:rgb(50,50,50)"));
        auto* layout = new QVBoxLayout(&window);
        auto* full = new videoPlayerCtrl(false, &window);
        layout->addWidget(full);
        full->setVideo(filePath);
        full->player()->play();
        full->controls()->setState(QMediaPlayer::PlayingState);
        playerControls->setState(QMediaPlayer::PlayingState);
        window.resize(640, 480);
        window.exec();
        playerControls->setState(QMediaPlayer::PausedState);
        return;
    }
    if (playerControls->state() == QMediaPlayer::PlayingState)
    {
        videoPlayer->pause();
        playerControls->setState(QMediaPlayer::PausedState);
    }
    else
    {
        videoPlayer->play();
        playerControls->setState(QMediaPlayer::PlayingState);
    }
}

void videoPlayerCtrl::crop()
{
    if (!record)
        return;
    CropDlg dialog(this);
    dialog.setData(videoPlayer->currentImage(), *record);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const PhotoParam edited = dialog.photoParam();
    const bool changed = edited.imageType != record->imageType || edited.hfov != record->hfov ||
                         edited.vfov != record->vfov || edited.circleX != record->circleX ||
                         edited.circleY != record->circleY || edited.circleR != record->circleR ||
                         dialog.applyToAll();
    if (edited.imageType != record->imageType)
    {
        playerSettings()->setValue(settingskeys::lensType, edited.imageType);
        playerSettings()->sync();
        emit lensTypeChanged(filePath, edited.imageType);
    }
    *record = edited;
    if (dialog.applyToAll())
        emit ApplyAll(edited);
    showCircle();
    if (changed)
        emit recordEdited();
}
