#pragma once

#include <QDockWidget>
#include <QList>
#include <QWidget>

class TimeLineCell;
class TimeLineTrack;

// The timeline: a tool strip, a header cell with the track names and the track-area cell with the
// ruler, the ranges and the playhead. Track 0, "Export range", holds the range a render exports.
class TimeLineWidget : public QWidget
{
    Q_OBJECT

public:
    explicit TimeLineWidget(QWidget* parent = nullptr);
    ~TimeLineWidget() override;

    // The track at `index`, or null when there is none.
    TimeLineTrack* GetTrack(int index) const;
    // Deletes the ranges of one track; a negative index clears every track.
    void ClearTrack(int index);
    // Appends a track below the others; the widget owns it.
    TimeLineTrack* AddTrack(const QString& name);
    // Stores a new length and frame rate; an unchanged length changes nothing.
    void SetTotalFrames(int totalFrames, double fps);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    const QList<TimeLineTrack*>& tracks() const { return m_tracks; }
    TimeLineCell* trackArea() const { return m_trackArea; }
    TimeLineCell* header() const { return m_header; }

signals:
    // The user put the playhead here (a click on the track area).
    void positionChanged(qint32 position);
    void TimeRangeChanged(int track, qint32 begin, qint32 end);
    // The program put the playhead here (a seek, a playback step, a loaded project), after the
    // track area kept it within the frames; what follows the playhead without seeking the preview
    // listens to this.
    void playheadMoved(qint32 position);

public slots:
    // Moves the playhead without emitting positionChanged (the preview has already been sought).
    void SetPosition(int position);
    // Adds a one-frame range at the playhead to the seam-mask track (track 1); nothing while
    // there is no such track.
    void ModifiedSlot();

private:
    QWidget* createToolBar();

    TimeLineCell* m_header = nullptr;
    TimeLineCell* m_trackArea = nullptr;
    QList<TimeLineTrack*> m_tracks;
};

// The bottom dock holding the timeline, without a title bar.
class TimeLineDock : public QDockWidget
{
    Q_OBJECT

public:
    explicit TimeLineDock(const QString& title, QWidget* parent = nullptr,
                          Qt::WindowFlags flags = Qt::WindowFlags());
};
