// The main function of every test program.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

int main(int argc, char** argv)
{
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer OpenCV's parallel loops run on the calling thread: their hand-offs
    // happen inside the uninstrumented thread pool, so every loop would look like a race. The
    // threads under test are the project's own (the parallel blender's workers, the readers').
    cv::setNumThreads(0);
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
