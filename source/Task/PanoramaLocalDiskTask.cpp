/*
 * Holds what the whole-video tasks have in common. The forwarding class passes each call on to the
 * implementation it owns. The free functions work out progress values, choose the encoder and
 * classify output addresses. OutputFrameClock turns source time stamps into places on an even
 * output time line; it needs a reset with the frame rate before the first panorama and then one
 * place call per panorama, in output order, because each place depends on the last.
 */
#include "PanoramaLocalDiskTask.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>

#include <sys/stat.h>

// Takes sole ownership of the implementation; the other methods call it without a test, so it must
// not be null.
ForwardingPanoramaLocalDiskTask::ForwardingPanoramaLocalDiskTask(std::unique_ptr<PanoramaLocalDiskTask> impl)
    : ptrImpl(std::move(impl))
{
}

ForwardingPanoramaLocalDiskTask::~ForwardingPanoramaLocalDiskTask() = default;

bool ForwardingPanoramaLocalDiskTask::init(const std::vector<std::string>& srcVideoFiles, std::vector<int> offsets,
                                           int audioIndex, const std::string& paramFile,
                                           const std::string& projectFile, const std::string& logoFile,
                                           int logoHFov, int blendType, const std::string& url, int width,
                                           int height, int videoBitRate, const std::string& encoderName,
                                           const std::string& preset, int frameCount)
{
    return ptrImpl->init(srcVideoFiles, std::move(offsets), audioIndex, paramFile, projectFile, logoFile, logoHFov,
                         blendType, url, width, height, videoBitRate, encoderName, preset, frameCount);
}

bool ForwardingPanoramaLocalDiskTask::start()
{
    return ptrImpl->start();
}

void ForwardingPanoramaLocalDiskTask::waitForCompletion()
{
    ptrImpl->waitForCompletion();
}

int ForwardingPanoramaLocalDiskTask::getProgress() const
{
    return ptrImpl->getProgress();
}

void ForwardingPanoramaLocalDiskTask::cancel()
{
    ptrImpl->cancel();
}

void ForwardingPanoramaLocalDiskTask::getLastSyncErrorMessage(std::string& message) const
{
    ptrImpl->getLastSyncErrorMessage(message);
}

bool ForwardingPanoramaLocalDiskTask::hasAsyncErrorMessage() const
{
    return ptrImpl->hasAsyncErrorMessage();
}

void ForwardingPanoramaLocalDiskTask::getLastAsyncErrorMessage(std::string& message)
{
    ptrImpl->getLastAsyncErrorMessage(message);
}

void ForwardingPanoramaLocalDiskTask::getRunWarningMessage(std::string& message) const
{
    ptrImpl->getRunWarningMessage(message);
}

int getProgressStep(int frameCount)
{
    if (frameCount < 1)
        return 1;
    // Rounds one hundredth of the frames to the nearest whole number: 250 frames give 2.5 + 0.5 =
    // 3, while 40 give 0 and are raised to 1, so the step can serve as a divisor.
    const int step = static_cast<int>(frameCount / 100.0 + 0.5);
    return step > 1 ? step : 1;
}

int getRunningProgress(int written, int frameCount)
{
    const double frames = frameCount < 1 ? 100.0 : frameCount;
    // 500 of 1000 frames give 50, and 1000 of 1000 are held at 99. With an unknown count, 30
    // written frames give 30 and anything from 99 on stays at 99.
    const int progress = static_cast<int>(written / frames * 100);
    return progress < 0 ? 0 : progress > 99 ? 99 : progress;
}

void OutputFrameClock::reset(double frameRate)
{
    // An unusable frame rate gives a period of 0, which makes place ignore the stamps when it
    // chooses an index.
    period = frameRate > 0 ? 1000000.0 / frameRate : 0;
    started = false;
    gridKnown = false;
    origin = 0;
    last = 0;
}

void OutputFrameClock::reset(double frameRate, long long int gridOrigin)
{
    // Has to come first, because the plain reset clears the grid flag and the origin set below.
    reset(frameRate);
    gridKnown = true;
    origin = gridOrigin;
}

long long int OutputFrameClock::place(long long int sourceStamp)
{
    const bool first = !started;
    started = true;
    // Without a grid the first stamp becomes the origin itself. If it is unknown, -1 is returned
    // and the later panoramas count from 0.
    if (first && !gridKnown)
    {
        origin = sourceStamp != -1 ? sourceStamp : 0;
        last = 0;
        return sourceStamp;
    }
    // In doubles: a damaged stamp far from the origin must not overflow.
    // -1 is the unknown stamp; other negative stamps are stamps (an MPEG-TS clock that wrapped).
    const double ahead = sourceStamp != -1 && period > 0 ? (double(sourceStamp) - double(origin)) / period : NAN;
    long long int index = first ? 0 : last + 1;
    // With a period of 40000 and origin 0 on the grid, stamp 85000 lies 2.125 periods ahead and
    // takes index 2; 95000 also rounds to 2 but is moved to 3, as that place is taken. The first
    // panorama may land on any index, even a negative one. Without a grid, if 5 is next, a stamp
    // at 6.4 still gets 5, while one at 6.6 is over 1.5 ahead and gets 7. An unknown stamp makes
    // ahead NaN, which fails both tests and leaves the next index.
    if (gridKnown && std::isfinite(ahead) && std::fabs(ahead) < 1e15)
        index = std::max(static_cast<long long int>(std::floor(ahead + 0.5)), first ? LLONG_MIN : last + 1);
    else if (!gridKnown && ahead - index > 1.5 && ahead < 1e15)
        index = std::llround(ahead);
    last = index;
    const double at = double(origin) + double(index) * period;
    // A value near the limit of a 64-bit integer, about 9.2e18, could not be rounded into one, so
    // it becomes the unknown stamp.
    return std::fabs(at) < 9e18 ? std::llround(at) : -1;
}

std::string getTaskEncoderName(const std::string& encoderName)
{
    if (encoderName == "h264_qsv" || encoderName == "nvenc_h264")
        return encoderName;
    return "h264";
}

bool isNetworkOutput(const std::string& url)
{
    const size_t scheme = url.find("://");
    return scheme != std::string::npos && scheme > 0 && url.compare(0, 5, "file:") != 0;
}

bool isNotAFileOutput(const std::string& url)
{
    if (url.empty() || isNetworkOutput(url))
        return false;
    // stat needs a bare path, so "file:/tmp/a.mp4" becomes "/tmp/a.mp4".
    const std::string path = url.compare(0, 5, "file:") == 0 ? url.substr(5) : url;
    struct stat file;
    // A path that does not exist yet makes stat fail and gives false, so a new output file is not
    // mistaken for a pipe or folder.
    return stat(path.c_str(), &file) == 0 && !S_ISREG(file.st_mode);
}

unsigned int threadTag()
{
    return static_cast<unsigned int>(std::hash<std::thread::id>()(std::this_thread::get_id()));
}
