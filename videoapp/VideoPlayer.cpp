/*
 * Decodes a video picture by picture on a timer and shows it in a viewer with a slider, a time
 * label and buttons. While playing, a tick shows the picture decoded on the tick before, reports
 * its time and decodes one more. The reported time moves the slider, whose change comes back as a
 * seek; that seek ends at once when its frame is already shown. The index shown, the index to be
 * read next and the picture held ahead must stay in step. A thumbnail opens a dialog with a full
 * player of its own.
 */
#include "VideoPlayer.h"

#include "AppPaths.h"
#include "AppSettings.h"
#include "AudioVideoReader.h"
#include "CropDlg.h"
#include "ImageHelpers.h"
#include "ImageViewer.h"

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
#include <climits>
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
    // 3725 seconds give 1 hour, 2 minutes and 5 seconds.
    return QTime(int((seconds / 3600) % 60), int((seconds / 60) % 60), int(seconds % 60), 0);
}

} // namespace

QSettings* playerSettings()
{
    // Made once (a static's initialisation is thread-safe); destroyed, and so written, at exit
    // while the application still exists.
    static QSettings* settings = [] {
        // The pointer is cleared along with the object, so a call made after this routine gets
        // null and not a dangling pointer.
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
    // The duration picks the format for both halves, so the text keeps its width while playing: 75
    // of 600 seconds reads "01:15 / 10:00", 75 of 3725 reads "00:01:15 / 01:02:05".
    const QString format = durationSeconds > 3600 ? QStringLiteral("hh:mm:ss") : QStringLiteral("mm:ss");
    return clockTime(currentSeconds).toString(format) + " / " + clockTime(durationSeconds).toString(format);
}

// ---------------------------------------------------------------------------------------------

CVPlayer::CVPlayer() : QMediaPlayer(nullptr), reader(std::make_unique<avp::AudioVideoReader3>())
{
    timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("playbackTimer"));
    // A tick starts the next one when its own work is done, so slow decoding cannot pile up ticks.
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &CVPlayer::processOneThing);
}

CVPlayer::~CVPlayer()
{
    timer->stop();
    reader->close();
}

bool CVPlayer::open()
{
    // An open player returns here, so the file name is read only while the reader is closed. A
    // failed open leaves the flag false, and the next call tries again.
    if (opened)
        return true;
    // Pictures only, in OpenCV's order, of the file named as the preview and the render name it;
    // decoded on as many threads as the machine has, as a player of one video at a time wants.
    opened = reader->open(QFile::encodeName(fileName).toStdString(), false, -1, true, avp::PixelTypeBGR24,
                          std::string(), {{"threads", "0"}});
    nextIndex = 0;
    if (!opened)
        return false;
    numFrames = reader->getVideoNumFrames();
    // A container that counts no frames: the count its duration suggests, which may miss the
    // last frame or one more.
    framesCounted = numFrames > 0;
    // With an estimate, seekFrame does not refuse an index past the end but lets the reader try
    // it.
    if (!framesCounted)
        numFrames = std::max(reader->getVideoNumFramesEstimate(), 0);
    return true;
}

// Reads one picture and moves the reader's place on. On failure, picture, index and nextIndex keep
// their values, which lets callers hold on to the frame they have.
bool CVPlayer::decodeNext(cv::Mat& picture, int& index)
{
    if (!opened)
        return false;
    avp::AudioVideoFrame noSound, video;
    int mediaType = avp::MediaNone;
    if (!video.create(reader->getVideoPixelType(), reader->getVideoWidth(), reader->getVideoHeight()) ||
        !reader->read(noSound, video, mediaType) || mediaType != avp::MediaVideo)
        return false;
    // The first cv::Mat merely wraps the buffer of `video`, row step included; clone gives the
    // picture memory of its own before `video` goes out of scope.
    picture = cv::Mat(video.height, video.width, CV_8UC3, video.data[0], size_t(video.steps[0])).clone();
    // A frame without an index follows the one before.
    index = video.frameIndex >= 0 ? video.frameIndex : (nextIndex >= 0 ? nextIndex : shownIndex + 1);
    // Lets seekFrame see that the wanted frame comes next: after frame 41 is decoded, a request
    // for 42 needs no seek.
    nextIndex = index + 1;
    return true;
}

bool CVPlayer::readFrame()
{
    // Read aside, so that the last frame stays when the file has ended.
    cv::Mat next;
    int index = -1;
    if (!decodeNext(next, index))
        return false;
    frame = next;
    shownIndex = index;
    return true;
}

void CVPlayer::showFrame()
{
    if (display && !frame.empty())
        display->setPixmap(QPixmap::fromImage(imagehelpers::matToQImage(frame)));
}

void CVPlayer::loadFile()
{
    // A picture decoded ahead earlier must not turn up at the next tick.
    ahead.release();
    open();
    fps = opened ? reader->getVideoFps() : 0;
    // The negated comparison also catches NaN, and isfinite catches infinity; a rate of 0 then
    // stands for unknown.
    if (!(fps > 0) || !std::isfinite(fps))
        fps = 0;
    durationMs = opened ? qint64(numFrames * 1000.0 / countedFps()) : 0;
    emit fpsChanged(fps);
    // Sent before the position: videoPlayerCtrl stores the duration here and writes its label,
    // duration included, when the position arrives.
    emit durationChanged(durationMs);
    emit positionChanged(0);
    if (readFrame())
        showFrame();
}

QImage CVPlayer::currentImage() const
{
    return frame.empty() ? QImage() : imagehelpers::matToQImage(frame);
}

int CVPlayer::frameCount() const
{
    return opened ? numFrames : 0;
}

bool CVPlayer::placedByStamps() const
{
    // The call needs both variables, but just its result counts here.
    long long int first = 0, last = 0;
    return opened && reader->getVideoStampRange(first, last);
}

int CVPlayer::placeCount(double rigFps) const
{
    return placedByStamps() ? reader->getVideoPlaceCount(rigFps) : frameCount();
}

int CVPlayer::frameAtPlace(qint64 place, double rigFps) const
{
    // Without stamps a place is the frame index itself, limited to what an int holds.
    return placedByStamps() ? reader->getVideoFrameAtPlace(place, rigFps)
                            : int(std::clamp<qint64>(place, INT_MIN, INT_MAX));
}

bool CVPlayer::saveFrame() const
{
    if (frame.empty())
        return false;
    // baseName stops at the first dot, so clip.part2.mp4 is saved as clip.jpg.
    const QString path =
        sphaerionFolder() + "shared" + QDir::separator() + QFileInfo(fileName).baseName() + ".jpg";
    try
    {
        // imwrite can report failure by returning false or by throwing; callers get false for
        // both.
        return cv::imwrite(QFile::encodeName(path).toStdString(), frame);
    }
    catch (const cv::Exception&)
    {
        return false;
    }
}

bool CVPlayer::isPlaying() const
{
    // The single-shot timer is already inactive while its tick is handled, so a slot of
    // positionChanged can read false here in the middle of playback.
    return timer->isActive();
}

int CVPlayer::timerInterval() const
{
    // Cut to whole milliseconds, 33 for a rate of 29.97; playback itself is timed by
    // scheduleNextFrame.
    return int(1000.0 / countedFps());
}

void CVPlayer::scheduleNextFrame()
{
    // Due a whole number of periods after the start, so that a rate such as 29.97 plays at its
    // own pace rather than at the nearest whole period.
    const qint64 due = qint64(std::llround((playedFrames + 1) * 1000.0 / countedFps()));
    // At a rate of 29.97 the third frame is due at 100 ms; with 90 ms gone the timer waits 10. A
    // late frame waits 0 ms, so frames are not dropped but follow one another quickly until the
    // clock is met.
    timer->start(int(std::max<qint64>(0, due - playClock.elapsed())));
}

void CVPlayer::play()
{
    if (!open())
        return;
    // Clock and count start afresh together, so the time spent paused does not count as delay. The
    // next frame appears one period from now.
    playClock.start();
    playedFrames = 0;
    scheduleNextFrame();
}

void CVPlayer::pause()
{
    // The reader and the picture held ahead stay as they are, so play goes on with the very next
    // frame.
    timer->stop();
}

// Closes the reader but keeps the last picture and its index. The next open starts reading at
// frame 0.
void CVPlayer::stop()
{
    timer->stop();
    ahead.release();
    reader->close();
    opened = false;
}

// At 29.97 frames a second, 2000 ms gives 59.94 and so frame 60, the first of that second. The
// small amount taken off keeps a product such as 50.0000000001 from being rounded up to 51.
void CVPlayer::seek(qint64 ms)
{
    // The first frame at or after the time: the slider's seek to the start of the second that
    // playback has just entered finds the frame shown, and playback goes on (the frame before it
    // would send playback back into the second before, again and again).
    if (opened)
        seekFrame(int(std::ceil(double(ms) * countedFps() / 1000.0 - 1e-6)));
    else if (readFrame())
        showFrame();
}

void CVPlayer::seekFrame(int index)
{
    index = std::max(index, 0);
    // Must come before the picture held ahead is dropped: the slider's echo of playback ends here
    // and leaves the next tick its picture.
    if (index == shownIndex || !open())
        return;
    ahead.release();
    // The reader stands behind the picture held ahead. With 10 shown and 11 held, nextIndex is 12:
    // a request for 12 reads straight on, while 11 has to be sought because the held copy is gone.
    if (nextIndex != index)
    {
        // Past the end the frame shown stays.
        if (framesCounted && index >= numFrames)
            return;
        if (!reader->seekByIndex(index))
        {
            // The reader's place is unknown now; -1 matches no index, so the next request seeks
            // again.
            nextIndex = -1;
            return;
        }
        nextIndex = index;
    }
    if (readFrame())
        showFrame();
}

void CVPlayer::processOneThing()
{
    // A picture held ahead was already read, so it goes first; reading here would skip it. The
    // other branch serves the first tick after loading or seeking.
    if (!ahead.empty())
    {
        frame = ahead;
        shownIndex = aheadIndex;
        ahead.release();
    }
    else if (!readFrame())
    {
        // Nothing left to show (played to the end before, or a file that ends early).
        timer->stop();
        return;
    }
    showFrame();
    // Slots run before the next picture is decoded, so if one of them seeks, the decoding below
    // goes on from the new place.
    emit positionChanged(msOfFrame(shownIndex));
    // The end of the file: playback stops on the frame just shown, without another tick.
    cv::Mat next;
    int index = -1;
    if (decodeNext(next, index))
    {
        ahead = next;
        aheadIndex = index;
        ++playedFrames;
        // Scheduled after decoding, so that the time decoding took comes off the wait.
        scheduleNextFrame();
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

// A stopped state is stored but leaves the icon as it was.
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
    // The click changes neither state nor icon; the owner decides what to do and reports back
    // through setState.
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
    // Has no parent, so the destructor deletes it.
    videoPlayer = new CVPlayer();
    viewer = new ImageViewer(this, false, false);
    videoPlayer->setDisplay(viewer);

    slider = new QSlider(Qt::Horizontal, this);
    slider->setRange(0, int(videoPlayer->duration() / 1000));
    // A thumbnail shows a position but cannot be moved along; in exchange its crop button is the
    // one enabled.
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
    // Fires for changes made by the program too, so code that moves the slider without wanting a
    // seek has to block its signals.
    connect(slider, &QSlider::valueChanged, this, &videoPlayerCtrl::seek);
    playerControls->setState(videoPlayer->state());
    connect(playerControls, &PlayerControls::open, this, &videoPlayerCtrl::open);
    connect(playerControls, &PlayerControls::play, videoPlayer, &CVPlayer::play);
    connect(playerControls, &PlayerControls::pause, videoPlayer, &CVPlayer::pause);
    connect(playerControls, &PlayerControls::changeMuting, videoPlayer, &QMediaPlayer::setMuted);
}

videoPlayerCtrl::~videoPlayerCtrl()
{
    // Done while the viewer and the slider still exist, as the player draws into one and signals
    // the other.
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
    // A newly set video starts with the whole picture as its crop.
    record->cropX = 0;
    record->cropY = 0;
    record->cropWidth = image.width();
    record->cropHeight = image.height();
    // Type 1 is shown without a circle, and a radius other than 0 means that one is already there,
    // which detection must not replace.
    if (record->imageType != 1 && record->circleR == 0)
    {
        lenssettings::detectCircle(image, *record);
        // Copies the record's circle onto itself; the call is made for its second half, which
        // draws the circle.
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
    // Leaving early for the same type keeps fields of view that were edited by hand from going
    // back to the defaults.
    if (!record || record->imageType == lensType)
        return;
    record->imageType = lensType;
    lenssettings::defaultFieldsOfView(lensType, record->hfov, record->vfov);
    const QImage image = videoPlayer->currentImage();
    if (!image.isNull())
    {
        // The two defaults change places for a picture wider than it is high; a square one, or
        // none at all, keeps them.
        if (image.width() > image.height())
            std::swap(record->hfov, record->vfov);
        if (lensType != 1 && record->circleR == 0)
            lenssettings::detectCircle(image, *record);
    }
    showCircle();
}

// Takes the three circle values and ignores the rest of `param`.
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
    // The seek comes from the slider's own signal: 3400 ms sets it to 3, and if it stood at 3
    // already, just the label is written.
    slider->setValue(int(ms / 1000));
    updateDurationInfo(ms / 1000);
}

void videoPlayerCtrl::showFrame(qint64 index, double rigFps)
{
    index = std::max<qint64>(index, 0);
    // A video placed by its stamps shows the frame of the place's time, counted from its first
    // frame at the first video's rate.
    const bool byStamps = rigFps > 0 && videoPlayer->placedByStamps();
    // Falls back to 1 when no rate is known, so the division below cannot be by zero.
    const double rate = byStamps ? rigFps : videoPlayer->fps > 0 ? videoPlayer->fps : 1;
    const qint64 ms = qint64(index * 1000.0 / rate);
    {
        // The slider's own seek goes to the start of a second: the frame is shown below.
        const QSignalBlocker quiet(slider);
        slider->setValue(int(ms / 1000));
    }
    updateDurationInfo(ms / 1000);
    // The slider knows whole seconds only. At 30 frames a second, index 75 is 2.5 s and sets it to
    // 2, from where its own seek would show frame 60.
    videoPlayer->seekFrame(byStamps ? videoPlayer->frameAtPlace(index, rigFps) : int(index));
}

void videoPlayerCtrl::durationChanged(qint64 ms)
{
    duration = ms / 1000;
    slider->setMaximum(int(duration));
}

void videoPlayerCtrl::positionChanged(qint64 ms)
{
    // While the user holds the handle, playback leaves it alone, but the label goes on following.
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
    // Swallows the mouse events and lets the others through, so the slider is still painted.
    if (thumbnail)
        return mouse;
    if (type == QEvent::MouseButtonPress)
    {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton && slider->width() > 0)
        {
            // On a slider 400 pixels wide with a maximum of 120, a press at x = 100 means 30.
            const int value = int(double(press->pos().x()) / slider->width() *
                                      (slider->maximum() - slider->minimum()) +
                                  slider->minimum());
            // A press farther off than a page step jumps there and is used up. A nearer one goes
            // on to the slider, so that its handle can still be grabbed.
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
        // Blocks until the dialog is closed; the full player is its child and goes with it at the
        // end of this block.
        window.exec();
        playerControls->setState(QMediaPlayer::PausedState);
        return;
    }
    // The state kept by the controls decides, not the player's timer, so the two are changed
    // together in both branches.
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
    // Compared before the record is overwritten, after which no difference would be left. Applying
    // to all counts as a change even with equal values.
    const bool changed = edited.imageType != record->imageType || edited.hfov != record->hfov ||
                         edited.vfov != record->vfov || edited.circleX != record->circleX ||
                         edited.circleY != record->circleY || edited.circleR != record->circleR ||
                         dialog.applyToAll();
    if (edited.imageType != record->imageType)
    {
        playerSettings()->setValue(settingskeys::lensType, edited.imageType);
        playerSettings()->sync();
        // Sent before the record takes the edited values. If a slot calls setLensType on this
        // widget, the default fields of view it sets are replaced by those from the dialog.
        emit lensTypeChanged(filePath, edited.imageType);
    }
    *record = edited;
    if (dialog.applyToAll())
        emit ApplyAll(edited);
    showCircle();
    // Comes last, when the record and the circle on display already hold the new values.
    if (changed)
        emit recordEdited();
}
