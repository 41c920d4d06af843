#include "QPanoramaLocalDiskTask.h"

#include <QDebug>
#include <QProgressDialog>
#include <QTimer>

QPanoramaLocalDiskTask::QPanoramaLocalDiskTask(QObject* parent) : QObject(parent), pollTimer(new QTimer(this))
{
    connect(pollTimer, &QTimer::timeout, this, &QPanoramaLocalDiskTask::timeout);
}

QPanoramaLocalDiskTask::~QPanoramaLocalDiskTask()
{
    // The dialog belongs to the widget it was shown over; one render leaves none behind.
    delete progressDialog.data();
}

bool QPanoramaLocalDiskTask::startWithProgress(QWidget* parent)
{
    if (!task().start())
        return false;
    cancelRequested = false;
    if (progressDialog && finishing)
    {
        // The dialog of a cancelled run, shown again for a new one.
        progressDialog->setCancelButtonText(QProgressDialog::tr("Cancel"));
        progressDialog->setLabelText(QString());
        progressDialog->setRange(0, 100);
    }
    finishing = false;
    if (!progressDialog)
    {
        progressDialog = new QProgressDialog(parent);
        progressDialog->setMinimumSize(400, 50);
        progressDialog->resize(400, 50);
        progressDialog->setModal(true);
        progressDialog->setWindowModality(Qt::WindowModal);
        progressDialog->setWindowTitle(tr("Generating Panorama Video ......"));
        progressDialog->setRange(0, 100);
        connect(progressDialog.data(), &QProgressDialog::canceled, this, &QPanoramaLocalDiskTask::CancelSlot);
    }
    progressDialog->setValue(0);
    progressDialog->show();
    pollTimer->start(100);
    return true;
}

void QPanoramaLocalDiskTask::timeout()
{
    if (polling)
        return;
    polling = true;
    qDebug() << "timeout";
    const int progress = task().getProgress();
    if (progressDialog && !cancelRequested)
        progressDialog->setValue(progress);
    const bool cancelled = cancelRequested || (progressDialog && progressDialog->wasCanceled());
    // A dialog cancelled other than by its button (its cancel slot) has not told the task.
    if (cancelled && !cancelRequested)
        CancelSlot();
    // The task reads 100 once its threads have ended and its file is closed: until then a
    // cancelled run still writes the end of its file, and the dialog stays to say so.
    if (progress != 100)
    {
        if (cancelled)
            showFinishing();
        polling = false;
        return;
    }

    qDebug() << "waitForCompletion";
    pollTimer->stop();
    if (progressDialog)
        progressDialog->hide();
    task().waitForCompletion();
    const bool ok = !cancelled && !task().hasAsyncErrorMessage();
    polling = false;
    // The receiver may delete this wrapper: nothing may follow.
    emit SaveState(ok);
}

void QPanoramaLocalDiskTask::CancelSlot()
{
    cancelRequested = true;
    task().cancel();
    showFinishing();
}

void QPanoramaLocalDiskTask::showFinishing()
{
    if (!progressDialog)
        return;
    if (!finishing)
    {
        finishing = true;
        // Nothing is left to cancel: the dialog only tells that the file is being finished.
        progressDialog->setCancelButton(nullptr);
        progressDialog->setLabelText(tr("Cancelled. Finishing the video file..."));
        progressDialog->setRange(0, 0);
    }
    // Cancelling hid the dialog (as Escape would again).
    if (!progressDialog->isVisible())
        progressDialog->show();
}
