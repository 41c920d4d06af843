#pragma once

// The left pane of the main window: one thumbnail player per input video, in rows. It loads the
// videos, keeps each video's synchronisation offset in frames, follows the timeline (a timeline
// position is a frame of every video shifted by its offset; each thumbnail shows that very frame,
// the one the preview stitches), passes a lens type or circle chosen
// for one video on to the others, and reports how many frames every video can show.

#include "PhotoParam.h"

#include <QScrollArea>
#include <QStringList>
#include <QVector>

#include <vector>

class FlowLayout;
class videoPlayerCtrl;

class VideoViewDock : public QScrollArea
{
    Q_OBJECT

public:
    explicit VideoViewDock(QWidget* parent = nullptr);
    ~VideoViewDock() override;

    // One thumbnail per path for which a record exists, pointed at that record: `records` must
    // keep its storage while the thumbnails exist.
    void LoadVideos(const QStringList& paths, std::vector<PhotoParam>& records);
    // One offset per video, in frames; emits the frames every video can show after its offset.
    void SetSyncOffsets(const std::vector<qint64>& offsets);
    // The first video's frame rate as its reader gives it; 1 without a video or with a rate of 0.
    double GetFps() const;
    void ClearVideos();

    // The smallest duration reported since the last load, in milliseconds.
    qint64 shortestDuration() const { return shortestDurationMs; }
    const QVector<videoPlayerCtrl*>& players() const { return controls; }
    const std::vector<qint64>& syncOffsets() const { return offsets; }

signals:
    void minTotalFrameChanged(qint64 frames);
    void fpsChanged(double fps);
    void globalSaved();
    // A video's lens dialog changed camera records.
    void recordsEdited();

public slots:
    void globalPlay();
    void globalPause();
    void globalStop();
    void globalSave();
    void seekVideoTime(qint32 position);
    void durationChanged(qint64 ms);
    void lensTypeChanged(QString path, int lensType);
    void ApplyAll(PhotoParam param);
    void SeekVideoTimeSlot();

private:
    double firstVideoFps() const;
    // The frames every video loaded holds, counted at the first video's rate: of videos at one
    // rate, the end of the shortest one's frame indexes.
    qint64 fewestFrames() const;

    std::vector<qint64> offsets;
    QVector<videoPlayerCtrl*> controls;
    FlowLayout* flowLayout = nullptr;
    qint64 shortestDurationMs = 86400000;
    qint32 position = 0;
    QWidget* content = nullptr;
};

// The loading progress after the k-th of n videos: 2 plus k 96ths of n, in single precision.
int videoLoadProgress(int k, int n);
