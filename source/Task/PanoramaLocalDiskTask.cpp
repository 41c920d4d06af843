#include "PanoramaLocalDiskTask.h"

#include <functional>

int getProgressStep(int frameCount)
{
    if (frameCount < 1)
        return 1;
    const int step = static_cast<int>(frameCount / 100.0 + 0.5);
    return step > 1 ? step : 1;
}

int getRunningProgress(int written, int frameCount)
{
    const double frames = frameCount < 1 ? 100.0 : frameCount;
    const int progress = static_cast<int>(written / frames * 100);
    return progress < 0 ? 0 : progress > 99 ? 99 : progress;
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

unsigned int threadTag()
{
    return static_cast<unsigned int>(std::hash<std::thread::id>()(std::this_thread::get_id()));
}
