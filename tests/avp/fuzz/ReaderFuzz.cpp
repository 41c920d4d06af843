// libFuzzer target of the video readers: each input is read as a video file the user imported
// (ReaderWorkout.h). Built by the "fuzz" preset; see the README's Test section.

#include "AudioVideoGlobal.h"
#include "ReaderWorkout.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace
{

void dropMessage(const char*, va_list) {}

bool writeAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t written = write(fd, data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        avp::setMessageCallback(&dropMessage);
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    // The input lives in memory; FFmpeg opens it by path as a seekable file.
    const int fd = memfd_create("reader-fuzz-input", 0);
    if (fd < 0)
        return 0;
    if (writeAll(fd, data, size))
        readertest::workOut("/proc/self/fd/" + std::to_string(fd));
    close(fd);
    return 0;
}
