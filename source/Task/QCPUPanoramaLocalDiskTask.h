#pragma once

// The CPU render task as the main window uses it: a modal progress dialog polled every 100 ms,
// cancel through the dialog, and one SaveState signal when the run is over. The receiver of
// SaveState may delete the wrapper in its slot.

#include "CPUPanoramaLocalDiskTask.h"

#include <QObject>
#include <QPointer>

class QProgressDialog;
class QTimer;
class QWidget;

class QCPUPanoramaLocalDiskTask : public QObject, public CPUPanoramaLocalDiskTask
{
    Q_OBJECT

public:
    explicit QCPUPanoramaLocalDiskTask(QObject* parent = nullptr);
    // Waits for a run still going; deletes the progress dialog.
    ~QCPUPanoramaLocalDiskTask() override;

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

private:
    QPointer<QProgressDialog> progressDialog;
    QTimer* pollTimer;
    bool polling = false; // a modal dialog's setValue runs the event loop, which may poll again
    bool cancelRequested = false;
};
