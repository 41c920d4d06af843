#pragma once

// The players of the input videos. `CVPlayer` decodes one video, one frame per tick of its timer,
// through the reader the preview and the render use, so that its rate, frame count and frame
// indexes are theirs whatever the container's header states; it reports duration and position
// through the signals of QMediaPlayer (whose own playback is never used). `videoPlayerCtrl` shows the current
// frame with the lens's image circle, a play button, a position slider, the time and the lens setting button;
// in thumbnail mode (the video dock) it edits the video's camera record in place through the lens crop
// dialog.

#include "PhotoParam.h"

#include <opencv2/core.hpp>

#include <QElapsedTimer>
#include <QImage>
#include <QMediaPlayer>
#include <QMetaType>
#include <QString>
#include <QWidget>

#include <memory>

namespace avp
{
class AudioVideoReader3;
}

class ImageViewer;
class QHBoxLayout;
class QLabel;
class QSettings;
class QSlider;
class QTimer;
class QToolButton;
class QVBoxLayout;

Q_DECLARE_METATYPE(PhotoParam)

class CVPlayer : public QMediaPlayer
{
    Q_OBJECT

public:
    CVPlayer();
    ~CVPlayer() override;

    // Opens the file named by fileName (unless open) and shows its first frame.
    void loadFile();
    // The current frame as an RGB image; null when none was read.
    QImage currentImage() const;
    // The end of the video's frame indexes as the reader gives them (of a camera that lost frames,
    // the index after its last frame; of a file cut short, the frames it holds), 0 when it is not
    // open.
    int frameCount() const;
    // On a rig's time line at the first video's rate rigFps: the places this video covers, and
    // the index of its frame shown at a place. A video whose stamps fit no grid is placed by them
    // (its frame stamped last at or before the place's time, avp::AudioVideoReader3::
    // getVideoFrameAtPlace); for other video these are its frame count and the place itself.
    bool placedByStamps() const;
    int placeCount(double rigFps) const;
    int frameAtPlace(qint64 place, double rigFps) const;
    // Shows the frame with this index (from 0), reading on when it is the next one and seeking
    // otherwise; nothing when it is the frame shown. A frame past the end keeps the last one read.
    void seekFrame(int index);
    // The index of the frame shown, -1 before any.
    int shownFrame() const { return shownIndex; }
    // Writes the current frame as <Documents>/Sphaerion/shared/<base name>.jpg (the folder must
    // exist). False when there is no frame or it could not be written.
    bool saveFrame() const;
    // Where new frames are shown; none: frames are read but not shown.
    void setDisplay(ImageViewer* viewer) { display = viewer; }
    bool isPlaying() const;
    int timerInterval() const;

    QString fileName;
    // Frames per second as the reader gives them (29.97 stays 29.97); 0 when unknown, which counts
    // as 1 wherever the player divides by it.
    double fps = 0;
    qint64 durationMs = 0;

signals:
    void fpsChanged(double fps);

public slots:
    void play();
    void pause();
    void stop();
    void seek(qint64 ms);
    void processOneThing();

private:
    bool open();
    bool isOpen() const { return opened; }
    // The next frame of the video and its index; false at its end.
    bool decodeNext(cv::Mat& picture, int& index);
    // Reads the next frame into the one shown.
    bool readFrame();
    void showFrame();
    double countedFps() const { return fps > 0 ? fps : 1; }
    qint64 msOfFrame(int index) const { return qint64(index * 1000.0 / countedFps()); }
    // Arms the timer for the next frame of playback, due a whole number of periods after play().
    void scheduleNextFrame();

    QTimer* timer = nullptr;
    ImageViewer* display = nullptr;
    std::unique_ptr<avp::AudioVideoReader3> reader;
    bool opened = false;
    int numFrames = 0;
    bool framesCounted = false; // numFrames is the reader's count, not an estimate
    // The index of the frame the next read gives, -1 when not known (after a failed seek).
    int nextIndex = 0;
    cv::Mat frame;
    // While playing, the frame after the one shown and its index, read one tick ahead so that
    // playback stops with the last frame instead of a tick later; empty when not read.
    cv::Mat ahead;
    int aheadIndex = -1;
    int shownIndex = -1;
    // Playback shows frame n of the run n periods after its start, late ticks catching up.
    QElapsedTimer playClock;
    qint64 playedFrames = 0;
};

class PlayerControls : public QWidget
{
    Q_OBJECT

public:
    explicit PlayerControls(QWidget* parent = nullptr);

    QMediaPlayer::State state() const { return playerState; }
    bool isMuted() const { return muted; }
    QToolButton* playButton() const { return button; }

signals:
    void open();
    void play();
    void pause();
    void changeMuting(bool muting);

public slots:
    void setState(QMediaPlayer::State state);
    void setMuted(bool muted);
    void playClicked();
    void muteClicked();

private:
    QMediaPlayer::State playerState = QMediaPlayer::StoppedState;
    bool muted = false;
    QToolButton* button = nullptr;
};

class videoPlayerCtrl : public QWidget
{
    Q_OBJECT

public:
    videoPlayerCtrl(bool thumbnail, QWidget* parent = nullptr);
    ~videoPlayerCtrl() override;

    // Loads the video; with a record, sets its crop to the whole frame and, for a fisheye circle
    // not yet set, detects the circle.
    void setVideo(const QString& path);
    // A lens type chosen for another video: default fields of view and, when needed, the circle.
    void setLensType(int lensType);
    // Takes the circle centre and radius of `param`; lens type, crop and fields of view stay.
    void applyCircle(const PhotoParam& param);
    // The timeline's position in this video, in milliseconds.
    void showPosition(qint64 ms);
    // The timeline's frame in this video: that very frame, its time on the slider and the label.
    // rigFps (when given): the first video's rate, which the timeline's frames count in; a video
    // whose stamps fit no grid shows the frame of that place's time (CVPlayer::frameAtPlace).
    void showFrame(qint64 index, double rigFps = 0);
    QString fileName() const { return filePath; }

    // The video's entry in the caller's list of camera records, edited in place; may be null.
    void setRecord(PhotoParam* param) { record = param; }
    CVPlayer* player() const { return videoPlayer; }
    PlayerControls* controls() const { return playerControls; }
    ImageViewer* imageViewer() const { return viewer; }
    QSlider* positionSlider() const { return slider; }
    QLabel* timeLabel() const { return labelDuration; }
    QToolButton* lensButton() const { return cropButton; }

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void lensTypeChanged(QString path, int lensType);
    // The lens dialog changed the video's record (lens type, fields of view or circle).
    void recordEdited();
    void ApplyAll(PhotoParam param);

public slots:
    void open();
    void durationChanged(qint64 ms);
    void positionChanged(qint64 ms);
    void seek(int seconds);
    void crop();

private:
    void updateDurationInfo(qint64 currentSeconds);
    void showCircle();

    QHBoxLayout* rowLayout = nullptr;
    QVBoxLayout* mainLayout = nullptr;
    QSlider* slider = nullptr;
    QLabel* labelDuration = nullptr;
    qint64 duration = 0; // seconds
    QString filePath;
    ImageViewer* viewer = nullptr;
    CVPlayer* videoPlayer = nullptr;
    PlayerControls* playerControls = nullptr;
    QToolButton* cropButton = nullptr;
    PhotoParam* record = nullptr;
    bool thumbnail = false;
};

// The players' own settings object on <Documents>/Sphaerion/SphaerionConfig.xml, made on first
// use, destroyed at exit. They write only "General/LensType".
QSettings* playerSettings();

// The time label's text: "mm:ss / mm:ss", hours shown when the duration exceeds an hour; empty
// when both are 0.
QString durationText(qint64 currentSeconds, qint64 durationSeconds);
