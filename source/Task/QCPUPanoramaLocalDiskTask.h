#pragma once

// The CPU render task with the progress dialog of QPanoramaLocalDiskTask.

#include "CPUPanoramaLocalDiskTask.h"
#include "QPanoramaLocalDiskTask.h"

class QCPUPanoramaLocalDiskTask : public QPanoramaLocalDiskTask, public CPUPanoramaLocalDiskTask
{
    Q_OBJECT

public:
    explicit QCPUPanoramaLocalDiskTask(QObject* parent = nullptr) : QPanoramaLocalDiskTask(parent) {}
    // The task base goes first: its clearing step waits for a run still going.
    ~QCPUPanoramaLocalDiskTask() override = default;

protected:
    PanoramaLocalDiskTask& task() override { return *this; }
};
