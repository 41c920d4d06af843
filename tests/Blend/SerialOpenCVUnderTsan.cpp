// Under ThreadSanitizer OpenCV's parallel loops run on the calling thread: their hand-offs happen
// inside TBB, which ThreadSanitizer cannot see, so every loop would look like a race. The threads
// under test here are the parallel blender's own workers.
#include <opencv2/core.hpp>

#if defined(__SANITIZE_THREAD__)
namespace
{
const bool serialOpenCV = [] {
    cv::setNumThreads(0);
    return true;
}();
} // namespace
#endif
