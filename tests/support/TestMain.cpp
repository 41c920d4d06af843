// The main function of every test program.
#include "DialogAnswer.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <QCoreApplication>

int main(int argc, char** argv)
{
    // Every test process gets its own home, XDG and temporary folders before anything (a
    // QApplication, a log, a settings file) reads them.
    testenv::testEnvironment();
    // Whatever QApplication a test makes watches for dialogs left open with nothing to answer them.
    qAddPreRoutine(testenv::watchForgottenDialogs);
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer OpenCV's parallel loops run on the calling thread: their hand-offs
    // happen inside the uninstrumented thread pool, so every loop would look like a race. The
    // threads under test are the project's own (the parallel blender's workers, the readers').
    cv::setNumThreads(0);
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
