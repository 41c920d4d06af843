#pragma once

// The GPU render task with the progress dialog of QPanoramaLocalDiskTask.

#include "CudaPanoramaLocalDiskTask.h"
#include "QPanoramaLocalDiskTask.h"

class MyCudaPanoramaLocalDiskTask : public QPanoramaLocalDiskTask, public CudaPanoramaLocalDiskTask
{
    Q_OBJECT

public:
    explicit MyCudaPanoramaLocalDiskTask(QObject* parent = nullptr) : QPanoramaLocalDiskTask(parent) {}
    // The task base goes first: its clearing step waits for a run still going.
    ~MyCudaPanoramaLocalDiskTask() override = default;

protected:
    PanoramaLocalDiskTask& task() override { return *this; }
};
