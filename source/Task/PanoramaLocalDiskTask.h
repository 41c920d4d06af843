#pragma once

// The whole-video render task: the chosen frame range of a rig's videos becomes one panorama
// video, with the sound of one camera and an optional logo at the nadir. Three worker threads
// read, stitch and encode; the caller (the GUI thread) polls the progress, may cancel, and waits
// for the threads at the end. Failures reach the user as texts of the task message table.

#include "BoundedBlockingQueue.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class PanoramaLocalDiskTask
{
public:
    virtual ~PanoramaLocalDiskTask() {}
    // offsets: start frame of each video (synchronisation offset plus first exported frame).
    // audioIndex outside the videos: no sound. logoHFov <= 0 or an empty logoFile: no logo.
    // blendType 0 linear, else multiband. encoderName "h264_qsv", "nvenc_h264", anything else
    // "h264". frameCount <= 0: every frame the videos have.
    virtual bool init(const std::vector<std::string>& srcVideoFiles, std::vector<int> offsets, int audioIndex,
                      const std::string& paramFile, const std::string& projectFile, const std::string& logoFile,
                      int logoHFov, int blendType, const std::string& url, int width, int height,
                      int videoBitRate, const std::string& encoderName, const std::string& preset,
                      int frameCount) = 0;
    // Starts the threads, once per successful init.
    virtual bool start() = 0;
    // Joins the threads and frees the run's frames.
    virtual void waitForCompletion() = 0;
    // 0 to 100; 100 once the output is closed, however the run ended.
    virtual int getProgress() const = 0;
    virtual void cancel() = 0;
    // The user text of the last failed init.
    virtual void getLastSyncErrorMessage(std::string& message) const = 0;
    // Whether a worker thread stopped on an error whose text has not been taken yet.
    virtual bool hasAsyncErrorMessage() const = 0;
    // Takes the text of the worker failure (empty when there is none).
    virtual void getLastAsyncErrorMessage(std::string& message) = 0;
    // What the user should know of a run that went to its end: frames of a video that could not
    // be decoded, whose camera's frame before them stood in (or, where their places could not be
    // told, after which its frames moved), and a range asked for beyond what the videos hold.
    // Empty when there is nothing.
    virtual void getRunWarningMessage(std::string& message) const = 0;
};

// A task whose work lies in a private implementation of the same interface (the CPU and the GPU
// task keep their thread code out of their headers this way).
class ForwardingPanoramaLocalDiskTask : public PanoramaLocalDiskTask
{
public:
    // Waits for a run still going.
    ~ForwardingPanoramaLocalDiskTask() override;
    ForwardingPanoramaLocalDiskTask(const ForwardingPanoramaLocalDiskTask&) = delete;
    ForwardingPanoramaLocalDiskTask& operator=(const ForwardingPanoramaLocalDiskTask&) = delete;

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
    void getRunWarningMessage(std::string& message) const override;

protected:
    explicit ForwardingPanoramaLocalDiskTask(std::unique_ptr<PanoramaLocalDiskTask> impl);

private:
    std::unique_ptr<PanoramaLocalDiskTask> ptrImpl;
};

// Helpers shared by the whole-video tasks.

// Every how many written frames the progress is updated.
int getProgressStep(int frameCount);
// The progress after `written` of `frameCount` frames (100 frames when the count is unknown),
// kept below 100: 100 means that the output is complete.
int getRunningProgress(int written, int frameCount);
// The encoder a task opens for the user's choice.
std::string getTaskEncoderName(const std::string& encoderName);
// True for outputs behind a network protocol (rtsp://, rtmp://, ...).
bool isNetworkOutput(const std::string& url);
// True for a local output path that names something other than a regular file (a pipe, a
// device, a folder): the video's index is written back into the file at its end, which needs a
// file that can be gone back in, and a pipe without a reader would block the opening.
bool isNotAFileOutput(const std::string& url);
// The hash of a thread's identifier printed in the threads' start and end messages.
unsigned int threadTag();

// Places the panoramas of a run on the output's time line, at the output's frame rate. Phones and
// action cameras stamp their frames up to a good part of a period off their places; placed by
// those stamps, two frames would share one output frame (one of them lost) and leave a gap
// elsewhere.
// - With the grid of the source's frame indexes (reset with its origin), each panorama goes to its
//   own index on it, round((stamp - origin) / period), one panorama per index: a place no panorama
//   was made for stays empty, so that the sound stays in step with the picture (the render makes
//   one for every place, unstamped where the source lost its frame: it takes the next place).
// - Without one (stamps that scatter too far around their places to tell them), the n-th panorama
//   goes to the first one's stamp plus n periods, and only stamps that run ahead of their places
//   by more than one and a half periods keep a gap.
class OutputFrameClock
{
public:
    void reset(double frameRate);
    // gridOrigin: where the source's frame indexes count from (microseconds).
    void reset(double frameRate, long long int gridOrigin);
    // The time stamp (microseconds) of the next panorama, made of frames stamped sourceStamp (-1
    // unknown: the next place).
    long long int place(long long int sourceStamp);

private:
    double period = 0; // microseconds
    bool started = false;
    bool gridKnown = false;
    long long int origin = 0;
    long long int last = 0; // the place of the last panorama, in periods from the origin
};

// A producer that ends normally waits for its output queue to drain before closing it (a closed
// queue hands nothing out). The wait ends early on cancel or when the consumer closed the queue.
template <typename T>
void waitUntilDrained(const BoundedBlockingQueue<T>& queue, const std::atomic<bool>& cancelFlag)
{
    while (!cancelFlag.load() && !queue.isClosed() && queue.size() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
}
