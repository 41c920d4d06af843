#pragma once

// The render tasks as the main window uses them: a modal progress dialog polled every 100 ms,
// cancel through the dialog (which then stays, saying that the file is being finished, until it
// is complete), and one SaveState signal when the run is over. The receiver of
// SaveState may delete the wrapper in its slot. QCPUPanoramaLocalDiskTask wraps the CPU task,
// MyCudaPanoramaLocalDiskTask the GPU task; both are this class over their task.

#include "PanoramaLocalDiskTask.h"

#include <QObject>
#include <QPointer>

class QProgressDialog;
class QTimer;
class QWidget;

class QPanoramaLocalDiskTask : public QObject
{
    Q_OBJECT

public:
    // Starts the task and shows the progress over the widget; false (nothing shown) when the
    // task cannot start.
    bool startWithProgress(QWidget* parent);

signals:
    // ok: the run wrote the whole output, neither cancelled nor stopped by an error (whose text
    // getLastAsyncErrorMessage still holds).
    void SaveState(bool ok);

public slots:
    void timeout();
    void CancelSlot();

protected:
    explicit QPanoramaLocalDiskTask(QObject* parent);
    // Deletes the progress dialog.
    ~QPanoramaLocalDiskTask() override;
    // The wrapped task (the wrapper's other base).
    virtual PanoramaLocalDiskTask& task() = 0;

private:
    // After a cancel the dialog stays, without its cancel button, until the file is complete.
    void showFinishing();

    QPointer<QProgressDialog> progressDialog;
    QTimer* pollTimer;
    bool polling = false; // a modal dialog's setValue runs the event loop, which may poll again
    bool cancelRequested = false;
    bool finishing = false; // the dialog says that the file is being finished
};
