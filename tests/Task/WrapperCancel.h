#pragma once

// Cancel through a render wrapper's progress dialog, as a user would, once the progress has
// reached 20 percent, and the time until the wrapper's SaveState.

#include "QPanoramaLocalDiskTask.h"
#include "RenderTaskFixture.h"

#include <QElapsedTimer>
#include <QObject>
#include <QProgressBar>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

struct CancelledRun
{
    int saveStates = 0;    // SaveState signals seen
    bool saved = true;     // what the first one carried
    qint64 untilCancel = -1; // ms from the start to the cancel
    qint64 cancelToSave = -1; // ms from the cancel to SaveState
    int progressAtCancel = -1; // the dialog's reading that led to the press
    int progressAtPress = -1;  // the task's, read right after the cancel was set
};

// The wrapper (a QPanoramaLocalDiskTask that is also the task it wraps) has been initialised; it
// must outlive the call (the receiver does not delete it).
template <typename Wrapper> CancelledRun cancelAtTwentyPercent(Wrapper& wrapper, QWidget& window)
{
    CancelledRun run;
    QSignalSpy spy(&wrapper, &QPanoramaLocalDiskTask::SaveState);
    if (!wrapper.startWithProgress(&window))
    {
        ADD_FAILURE() << "the wrapper did not start";
        return run;
    }
    QProgressDialog* dialog = window.findChild<QProgressDialog*>();
    if (!dialog)
    {
        ADD_FAILURE() << "no progress dialog";
        return run;
    }
    EXPECT_EQ(dialog->windowTitle(), "Generating Panorama Video ......");
    QElapsedTimer sinceStart, sinceCancel;
    sinceStart.start();
    QObject::connect(dialog->findChild<QProgressBar*>(), &QProgressBar::valueChanged, dialog, [&](int value) {
        if (value >= 20 && !sinceCancel.isValid())
        {
            run.untilCancel = sinceStart.elapsed();
            run.progressAtCancel = value;
            sinceCancel.start();
            dialog->cancel();
            run.progressAtPress = wrapper.getProgress();
        }
    });
    if (spy.count() == 0 && !spy.wait(180000))
    {
        ADD_FAILURE() << "no SaveState within 180 s";
        return run;
    }
    run.saveStates = spy.count();
    run.saved = spy.at(0).at(0).toBool();
    if (sinceCancel.isValid())
        run.cancelToSave = sinceCancel.elapsed();
    return run;
}

// The run ends after the cancel instead of going on to its last frame; how quickly is measured by
// bench_render_cancel. The bound only catches a cancel that is not heard: 30 s, or ten frames'
// time where the machine (a sanitizer, a busy build host) makes a frame take longer than 3 s.
// framesBefore: the frames written when the progress reached 20 percent.
inline void expectCancelHeard(const CancelledRun& run, int framesBefore)
{
    ASSERT_GE(run.cancelToSave, 0) << "the progress never reached 20 percent";
    const qint64 perFrame = run.untilCancel / std::max(1, framesBefore);
    std::printf("cancel to SaveState: %lld ms, %lld ms per frame before\n", static_cast<long long>(run.cancelToSave),
                static_cast<long long>(perFrame));
    EXPECT_LT(run.cancelToSave, std::max<qint64>(30000, 10 * perFrame)) << perFrame << " ms per frame";
    EXPECT_EQ(run.saveStates, 1);
    EXPECT_FALSE(run.saved);
}

// The output of a cancelled run of `fullRun` frames plays: it holds the frames handed to the
// writer before the cancel, none handed after it, and no sound past its picture.
inline void expectWrittenBeforeTheCancel(const CancelledRun& run, const std::string& url, int fullRun)
{
    renderfixture::expectKeepsItsPicture(url, run.progressAtCancel, fullRun, run.progressAtPress);
}
