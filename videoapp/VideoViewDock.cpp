/*
 * Fills a scrolling pane with video players and keeps them on one timeline, counted at the first
 * video's frame rate. LoadVideos makes a control for each path that has a record and wires its
 * signals back here; the durations that players report then lead to a new common frame count.
 * SetSyncOffsets emits that count again with each video's offset taken off. A seek is stored first
 * and carried out by a timer shortly afterwards. Controls and offsets are paired by index but may
 * differ in number, so code that pairs them checks the sizes.
 */
#include "VideoViewDock.h"

#include "AppPaths.h"
#include "FlowLayout.h"
#include "ImageHelpers.h"
#include "ProgressDialog.h"
#include "VideoPlayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QProgressDialog>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace
{

// The second rule finds the content widget by the object name given in the constructor, so the two
// strings must change together. The zero-sized add-line and sub-line parts take away the arrow
// buttons.
const char* const kDockStyle =
    "QScrollArea{background-color:rgb(50,50,50);}"
    "QWidget#dockContent{background-color:rgb(50,50,50);}"
    "QScrollBar:horizontal{height:10px; background:rgba(75,75,75,255); padding:0px;}"
    "QScrollBar:vertical{width:10px; background:rgba(75,75,75,255); padding:0px;}"
    "QScrollBar::handle:horizontal{background:rgb(107,107,107); margin:2px 0px 1px 0px; border-radius:3px;"
    " border:none; min-width:10px;}"
    "QScrollBar::handle:vertical{background:rgb(107,107,107); margin:2px 0px 1px 0px; border-radius:3px;"
    " border:none; min-height:0px;}"
    "QScrollBar::handle:hover{background:rgb(200,200,200);}"
    "QScrollBar::add-line,QScrollBar::sub-line{width:0px; height:0px;}"
    "QScrollBar::add-page,QScrollBar::sub-page{background:none;}";

} // namespace

// With three videos the step is 32, so the results are 34, 66 and 98; LoadVideos sets the final
// 100 itself. n must not be 0, which holds there because the call sits inside the loop over the
// paths.
int videoLoadProgress(int k, int n)
{
    const float step = float(96.0 / n);
    return int(float(k) * step + 2.0f);
}

VideoViewDock::VideoViewDock(QWidget* parent) : QScrollArea(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setWidgetResizable(true);
    setViewportMargins(0, 0, 0, 0);
    content = new QWidget(this);
    content->setObjectName(QStringLiteral("dockContent"));
    flowLayout = new FlowLayout(-1, -1, -1);
    content->setLayout(flowLayout);
    flowLayout->setContentsMargins(0, 0, 0, 0);
    flowLayout->setSpacing(0);
    setWidget(content);
    setStyleSheet(QString::fromLatin1(kDockStyle));
}

VideoViewDock::~VideoViewDock()
{
    ClearVideos();
}

void VideoViewDock::ClearVideos()
{
    // Each control leaves the layout before it is deleted, so that the layout keeps no item for a
    // dead widget.
    for (videoPlayerCtrl* control : controls)
    {
        flowLayout->removeWidget(control);
        delete control;
    }
    controls.clear();
}

void VideoViewDock::LoadVideos(const QStringList& paths, std::vector<PhotoParam>& records)
{
    offsets.clear();
    // One day in milliseconds, a ceiling that the first shorter duration replaces.
    shortestDurationMs = 86400000;

    QProgressDialog progress(this);
    prepareProgressDialog(progress, tr("Loading Videos ......"));
    progress.show();

    ClearVideos();
    progress.setValue(2);

    const int n = paths.size();
    for (int k = 1; k <= n; k++)
    {
        // A path without a record gets no control, but the progress still advances for it.
        if (size_t(k - 1) < records.size())
        {
            auto* control = new videoPlayerCtrl(true);
            controls.append(control);
            offsets.push_back(0);
            // The signals are connected before setVideo, so that nothing the player reports while
            // opening its video is missed.
            connect(control->player(), &QMediaPlayer::durationChanged, this, &VideoViewDock::durationChanged);
            if (k == 1)
                connect(control->player(), &CVPlayer::fpsChanged, this, &VideoViewDock::fpsChanged);
            connect(control, &videoPlayerCtrl::lensTypeChanged, this, &VideoViewDock::lensTypeChanged);
            connect(control, &videoPlayerCtrl::ApplyAll, this, &VideoViewDock::ApplyAll);
            connect(control, &videoPlayerCtrl::recordEdited, this, &VideoViewDock::recordsEdited);
            control->setRecord(&records[k - 1]);
            control->setVideo(paths[k - 1]);
            flowLayout->addWidget(control);
        }
        progress.setValue(videoLoadProgress(k, n));
        QCoreApplication::processEvents();
    }
    content->adjustSize();
    progress.setValue(100);
}

double VideoViewDock::firstVideoFps() const
{
    // The negated comparison also sends a rate that is not a number to the fallback of 1.
    if (controls.isEmpty() || !controls.first()->player() || !(controls.first()->player()->fps > 0))
        return 1;
    return controls.first()->player()->fps;
}

double VideoViewDock::GetFps() const
{
    return firstVideoFps();
}

qint64 VideoViewDock::fewestFrames() const
{
    const double rate = firstVideoFps();
    // -1 means that no video has been counted yet; it becomes 0 on return if none is.
    qint64 fewest = -1;
    for (const videoPlayerCtrl* control : controls)
    {
        const CVPlayer* player = control->player();
        if (!player)
            continue;
        // Counted from the frames themselves: a duration in whole milliseconds, times a rate such
        // as 29.97, falls a frame short.
        // A video placed by its stamps covers the places up to its last frame's time.
        const double own = player->fps > 0 ? player->fps : 1;
        // A video at another rate is rescaled: 300 frames at 30 under a first video at 25 give 300
        // * 25 / 30 = 250. The 1e-9 keeps a result that rounding left just under a whole number
        // from losing a frame.
        const qint64 frames = player->placedByStamps() ? player->placeCount(rate)
                              : own == rate            ? player->frameCount()
                                            : qint64(std::floor(player->frameCount() * rate / own + 1e-9));
        fewest = fewest < 0 ? frames : std::min(fewest, frames);
    }
    return std::max<qint64>(fewest, 0);
}

void VideoViewDock::durationChanged(qint64 ms)
{
    // Only a duration below the smallest one since the last load leads to a new count. The offsets
    // play no part in that count, unlike the one SetSyncOffsets emits.
    if (ms >= shortestDurationMs)
        return;
    shortestDurationMs = std::max<qint64>(ms, 0);
    emit minTotalFrameChanged(fewestFrames());
}

void VideoViewDock::SetSyncOffsets(const std::vector<qint64>& syncOffsets)
{
    offsets = syncOffsets;
    // A project may give fewer offsets than videos, or more.
    const size_t count = std::min(offsets.size(), size_t(controls.size()));
    if (count == 0)
        return;
    qint32 fewest = 0;
    for (size_t i = 0; i < count; i++)
    {
        const CVPlayer* player = controls[int(i)]->player();
        // With 300 and 290 places and offsets of 20 and 0, the videos have 280 and 290 left, so
        // 280 is emitted. A control without a player counts as 0 places.
        const qint32 frames = qint32(player ? player->placeCount(firstVideoFps()) : 0) - qint32(offsets[i]);
        fewest = i == 0 ? frames : std::min(fewest, frames);
    }
    emit minTotalFrameChanged(fewest);
}

void VideoViewDock::seekVideoTime(qint32 timelinePosition)
{
    // The slot reads the position when the timer fires, so after several quick seeks even the
    // earlier timers show the latest position.
    position = timelinePosition;
    QTimer::singleShot(10, this, &VideoViewDock::SeekVideoTimeSlot);
}

void VideoViewDock::SeekVideoTimeSlot()
{
    // Each thumbnail shows the very frame the preview stitches for this position, not the start
    // of its second: the players, the playhead and the preview stay on one frame.
    for (int i = 0; i < controls.size(); i++)
    {
        if (!controls[i]->player())
            continue;
        // A video without an offset counts as offset 0; with offset 20, timeline position 100
        // shows the video's frame 120.
        const qint64 offset = size_t(i) < offsets.size() ? offsets[size_t(i)] : 0;
        controls[i]->showFrame(offset + position, firstVideoFps());
    }
}

void VideoViewDock::lensTypeChanged(QString path, int lensType)
{
    // The control that sent the change is recognised by its file name and left alone, as is any
    // other control showing the same file.
    for (videoPlayerCtrl* control : controls)
        if (control->fileName() != path)
            control->setLensType(lensType);
}

void VideoViewDock::ApplyAll(PhotoParam param)
{
    for (videoPlayerCtrl* control : controls)
        control->applyCircle(param);
}

void VideoViewDock::globalPlay()
{
    for (videoPlayerCtrl* control : controls)
        if (control->player())
            control->player()->play();
}

void VideoViewDock::globalPause()
{
    for (videoPlayerCtrl* control : controls)
        if (control->player())
            control->player()->pause();
}

void VideoViewDock::globalStop()
{
    globalPause();
}

void VideoViewDock::globalSave()
{
    // The folder is emptied but kept, or created if absent, before any player saves. The signal
    // goes out once every saveFrame call has returned.
    const QString folder = sphaerionFolder() + "shared";
    if (QDir(folder).exists())
        imagehelpers::removeDir(folder, false);
    else
        QDir().mkpath(folder);
    for (videoPlayerCtrl* control : controls)
        if (control->player())
            control->player()->saveFrame();
    emit globalSaved();
}
