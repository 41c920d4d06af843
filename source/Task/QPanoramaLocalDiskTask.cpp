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
    if (progressDialog)
        progressDialog->setValue(progress);
    const bool cancelled = cancelRequested || (progressDialog && progressDialog->wasCanceled());
    if (progress != 100 && !cancelled)
    {
        polling = false;
        return;
    }

    qDebug() << "waitForCompletion";
    // A dialog cancelled other than by its button (its cancel slot) has not told the task.
    if (cancelled)
        task().cancel();
    pollTimer->stop();
    if (progressDialog)
        progressDialog->hide();
    task().waitForCompletion();
    const bool ok = progress == 100 && !cancelled && !task().hasAsyncErrorMessage();
    polling = false;
    // The receiver may delete this wrapper: nothing may follow.
    emit SaveState(ok);
}

void QPanoramaLocalDiskTask::CancelSlot()
{
    cancelRequested = true;
    task().cancel();
}

