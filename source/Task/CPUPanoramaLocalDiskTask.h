#pragma once

// The whole-video render task on the CPU: frames are decoded as BGR24, stitched by the CPU frame
// renderer and encoded from BGR24.

#include "PanoramaLocalDiskTask.h"

#include <memory>

class CPUPanoramaLocalDiskTask : public PanoramaLocalDiskTask
{
public:
    CPUPanoramaLocalDiskTask();
    // Waits for a run still going.
    ~CPUPanoramaLocalDiskTask() override;
    CPUPanoramaLocalDiskTask(const CPUPanoramaLocalDiskTask&) = delete;
    CPUPanoramaLocalDiskTask& operator=(const CPUPanoramaLocalDiskTask&) = delete;

    bool init(const std::vector<std::string>& srcVideoFiles, std::vector<int> offsets, int audioIndex,
              const std::string& paramFile, const std::string& projectFile, const std::string& logoFile,
              int logoHFov, int blendType, const std::string& url, int width, int height, int videoBitRate,
              const std::string& encoderName, const std::string& preset, int frameCount) override;
    bool start() override;
    void waitForCompletion() override;
    int getProgress() const override;
    void cancel() override;
    void getLastSyncErrorMessage(std::string& message) const override;
    bool hasAsyncErrorMessage() const override;
    void getLastAsyncErrorMessage(std::string& message) override;

    struct Impl;

private:
    std::unique_ptr<Impl> ptrImpl;
};
