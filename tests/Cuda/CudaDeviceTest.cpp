// The CUDA backend on a machine without a usable device: every device call fails with the
// runtime's text, and the frame renderer reports it instead of crashing.
#include "CudaCore.h"
#include "CudaPanoramaRender2.h"
#include "PhotoParamFile.h"
#include "TaskMessageLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{

// The exact text is compared, so these tests expect the driver failure and not some other device
// error.
const char* kNoDriver = "CUDA driver version is insufficient for CUDA runtime version";

} // namespace

TEST(CudaBackendWithoutDevice, DeviceCallsRaiseTheRuntimesText)
{
    // Nothing here selects a backend, so the program must already be running on CUDA.
    ASSERT_EQ(zcuda::getBackend(), zcuda::Backend::Cuda);
    if (zcuda::getDeviceCount() > 0)
        GTEST_SKIP() << "a CUDA device is present";
    // Caught by hand because the code, function and text are all inspected. Reaching the line
    // after the constructor is reported as a failure.
    try
    {
        zcuda::GpuMat m(4, 4, CV_8UC4);
        ADD_FAILURE() << "no error";
    }
    catch (const cv::Exception& e)
    {
        EXPECT_EQ(e.code, cv::Error::GpuApiCallError);
        EXPECT_EQ(e.func, "zcuda::GpuMat::create");
        EXPECT_EQ(e.err, kNoDriver);
    }
    EXPECT_THROW(zcuda::Stream(), cv::Exception);
    EXPECT_THROW(zcuda::HostMem(2, 2, CV_8UC1), cv::Exception);
}

TEST(CudaBackendWithoutDevice, RendererPrepareFailsWithTheMessage)
{
    if (zcuda::getDeviceCount() > 0)
        GTEST_SKIP() << "a CUDA device is present";
    // The directory has to exist before the parameter file is saved into it.
    std::filesystem::create_directories(SPH_TEST_TMP);
    PhotoParam p;
    p.imageType = 1;
    p.hfov = 180;
    const std::string path = std::string(SPH_TEST_TMP) + "/device.xml";
    ASSERT_TRUE(savePhotoParams(path, {p, p}));
    TaskMessageLog log;
    std::vector<std::string>& messages = TaskMessageLog::lines();
    for (int blendType : {0, 1})
    {
        // Each blend type starts with an empty log, so the count of one below belongs to this
        // prepare call alone.
        messages.clear();
        CudaPanoramaRender2 render;
        EXPECT_FALSE(render.prepare(path, blendType, cv::Size(64, 48), cv::Size(64, 32)));
        // An assertion that ends the test, because the next lines index the first message.
        ASSERT_EQ(messages.size(), 1u);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(messages[0].rfind("Error in CudaPanoramaRender2::prepare, exception caught: ", 0), 0u) << messages[0];
        EXPECT_NE(messages[0].find(kNoDriver), std::string::npos) << messages[0];
        zcuda::GpuMat out;
        // After a failed prepare, render must also return false, even with two images of the
        // prepared size.
        EXPECT_FALSE(render.render({cv::Mat(48, 64, CV_8UC4), cv::Mat(48, 64, CV_8UC4)}, out, {}));
    }
}
