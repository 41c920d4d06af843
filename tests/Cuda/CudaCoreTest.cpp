/*
 * Exercises the device layer on its host emulation: matrix memory and views, transfers and
 * conversions, backend selection, streams and launch grids. Matrix contents are compared with what
 * OpenCV computes on the host from the same input. The backend can change only while no matrix or
 * stream is alive, so the tests use inner scopes to end lifetimes at a known point. The emulation
 * also reports bytes in use and whether its guard bands are intact, which exposes leaks and stray
 * writes.
 */
#include "CudaCore.h"
#include "CudaLaunch.h"
#include "EmulatedDevice.h"
#include "ExpectCvError.h"

#include <gtest/gtest.h>

#include <cmath>

using zcuda::GpuMat;

namespace
{

bool sameMat(const cv::Mat& a, const cv::Mat& b)
{
    // The infinity norm is the largest absolute difference over all channels, so zero means equal
    // everywhere.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

using DeviceMatrix = EmulatedDevice;

} // namespace

TEST_F(DeviceMatrix, CreateKeepsMemoryOfTheSameSizeAndTypeAlsoForViews)
{
    GpuMat m(10, 7, CV_16SC4);
    EXPECT_EQ(m.step % 512, 0u); // pitched as a device pitches
    // Seven pixels of four 16-bit channels take 56 bytes, the least a row may occupy.
    EXPECT_GE(m.step, 7u * 8);
    unsigned char* data = m.data;
    m.create(10, 7, CV_16SC4);
    EXPECT_EQ(m.data, data);
    m.create(10, 7, CV_32SC4);
    EXPECT_NE(m.type(), CV_16SC4);

    GpuMat buffer(8, 8, CV_32SC1);
    GpuMat view(3, 2, CV_32SC1, buffer.data, 64);
    // The view has its own step of 64 bytes and does not own its memory. A matching size and type
    // is enough for create to leave it in place.
    view.create(3, 2, CV_32SC1);
    EXPECT_EQ(view.data, buffer.data);
    GpuMat roi = buffer(cv::Rect(2, 3, 4, 2));
    // The rectangle starts at x = 2, y = 3: three whole steps down, then two 4-byte elements
    // along.
    EXPECT_EQ(roi.data, buffer.data + 3 * buffer.step + 2 * 4);
    EXPECT_TRUE(roi.sharesMemoryWith(buffer));
    roi.create(5, 5, CV_32SC1); // another size: memory of its own
    EXPECT_FALSE(roi.sharesMemoryWith(buffer));

    m.create(0, 0, CV_8UC1);
    EXPECT_TRUE(m.empty());
}

TEST_F(DeviceMatrix, CopiesFillsAndConversions)
{
    cv::RNG rng(16);
    const cv::Mat bytes = randomMat(rng, 9, 13, CV_8UC4, 0, 256);
    GpuMat g = upload(bytes);
    EXPECT_TRUE(sameMat(download(g), bytes));
    GpuMat copy;
    g.copyTo(copy);
    EXPECT_FALSE(copy.sharesMemoryWith(g));
    EXPECT_TRUE(sameMat(download(copy), bytes));

    // A region keeps the rest of its matrix as it was.
    GpuMat whole = upload(bytes);
    whole(cv::Rect(1, 2, 5, 3)).setTo(cv::Scalar(1, 2, 3, 4));
    cv::Mat expected = bytes.clone();
    expected(cv::Rect(1, 2, 5, 3)).setTo(cv::Scalar(1, 2, 3, 4));
    EXPECT_TRUE(sameMat(download(whole), expected));
    whole.setTo(cv::Scalar::all(0));
    EXPECT_EQ(cv::countNonZero(download(whole).reshape(1)), 0);

    // The exclusive bound 2 gives a mask of zeros and ones, so 1 must select a pixel just as 255
    // would.
    const cv::Mat mask = randomMat(rng, 9, 13, CV_8UC1, 0, 2);
    GpuMat masked = upload(bytes);
    masked.setTo(cv::Scalar(0, 0, 0, 0), upload(mask));
    expected = bytes.clone();
    expected.setTo(cv::Scalar::all(0), mask);
    EXPECT_TRUE(sameMat(download(masked), expected));

    // Conversions with OpenCV's saturation and rounding (ties to even).
    cv::Mat ints = randomMat(rng, 9, 13, CV_32SC4, -1000, 1000);
    cv::Mat floats = randomMat(rng, 9, 13, CV_32FC4, -100, 400);
    // Ties go to the even neighbour: 2.5 becomes 2, 3.5 becomes 4 and 254.5 becomes 254. The value
    // just under one half must become 0, though adding 0.5 in single precision and truncating
    // would give 1. Negative values saturate to 0, and NaN must give whatever OpenCV gives.
    floats.at<cv::Vec4f>(0, 0) = cv::Vec4f(2.5f, 3.5f, -0.5f, 254.5f);
    floats.at<cv::Vec4f>(0, 1) = cv::Vec4f(std::nanf(""), 255.49f, -3.5f, 0.49999997f);
    struct
    {
        cv::Mat src;
        int depth;
    } cases[] = {{bytes, CV_16S}, {ints, CV_8U}, {floats, CV_8U}};
    for (auto& c : cases)
    {
        GpuMat out;
        upload(c.src).convertTo(out, c.depth);
        cv::Mat want;
        c.src.convertTo(want, c.depth);
        EXPECT_TRUE(sameMat(download(out), want)) << c.src.type();
    }
    GpuMat bad;
    expectCvError([&] { upload(bytes).convertTo(bad, CV_32F); }, cv::Error::StsUnsupportedFormat,
                  "zcuda::GpuMat::convertTo");
}

TEST_F(DeviceMatrix, EmulationCountsPitchedBytesAndWatchesItsGuards)
{
    const size_t before = zcuda::emulatedBytesInUse();
    {
        GpuMat a(100, 3, CV_8UC1);       // 100 rows of 512 bytes
        GpuMat b(2, 600, CV_16SC4);      // 4800 bytes a row: 5120
        GpuMat view = a(cv::Rect(0, 0, 2, 2));
        // The view adds nothing, since it shares a's memory: 51200 + 10240 = 61440 bytes.
        EXPECT_EQ(zcuda::emulatedBytesInUse() - before, 100u * 512 + 2u * 5120);
    }
    EXPECT_EQ(zcuda::emulatedBytesInUse(), before);

    // A header reaching past its allocation writes into the guard band, which the check sees.
    GpuMat small(2, 4, CV_8UC1);
    // This header claims three rows over an allocation of two, so filling it puts the third row
    // past the end. Creating it writes nothing, which is why the guards still pass at first.
    GpuMat beyond(3, 4, CV_8UC1, small.data, small.step);
    EXPECT_TRUE(zcuda::emulatedGuardsIntact());
    beyond.setTo(cv::Scalar(7));
    EXPECT_FALSE(zcuda::emulatedGuardsIntact());
    // Releasing the matrix takes its damaged guard out of the check, which the fixture's TearDown
    // needs to pass. The header now points at released memory and must not be used again.
    small.release();
    EXPECT_TRUE(zcuda::emulatedGuardsIntact());
}

TEST_F(DeviceMatrix, BackendChangesOnlyWithoutLiveObjects)
{
    {
        GpuMat m(2, 2, CV_8UC1);
        expectCvError([] { zcuda::setBackend(zcuda::Backend::None); }, cv::Error::StsError, "zcuda::setBackend");
    }
    {
        zcuda::Stream s;
        expectCvError([] { zcuda::setBackend(zcuda::Backend::None); }, cv::Error::StsError, "zcuda::setBackend");
    }
    // Allowed now, because both scopes above have ended. Until emulation is selected again,
    // creating a device object must fail.
    zcuda::setBackend(zcuda::Backend::None);
    try
    {
        GpuMat m(2, 2, CV_8UC1);
        ADD_FAILURE() << "no error";
    }
    catch (const cv::Exception& e)
    {
        EXPECT_EQ(e.code, cv::Error::GpuNotSupported);
        // The code is the same in both builds, and only the text tells a missing selection from
        // missing CUDA support.
        EXPECT_EQ(e.err, zcuda::builtWithCuda() ? "no GPU backend selected" : "built without CUDA");
    }
    expectCvError([] { zcuda::HostMem(2, 2, CV_8UC1); }, cv::Error::GpuNotSupported, "zcuda::HostMem::create");
    expectCvError([] { zcuda::Stream(); }, cv::Error::GpuNotSupported, "zcuda::Stream::Stream");
    EXPECT_EQ(zcuda::getDeviceCount(), 0);
    if (!zcuda::builtWithCuda())
        expectCvError([] { zcuda::setBackend(zcuda::Backend::Cuda); }, cv::Error::GpuNotSupported,
                      "zcuda::setBackend");
    // Selected again so that the test ends on the backend it began with.
    zcuda::setBackend(zcuda::Backend::Emulation);
    EXPECT_EQ(zcuda::getDeviceCount(), 1);
}

TEST_F(DeviceMatrix, PageLockedBufferAndStreams)
{
    zcuda::HostMem pinned(4, 6, CV_8UC4);
    cv::Mat header = pinned.createMatHeader();
    // The header is a view of the page-locked memory, so the fill below lands in that buffer
    // without a copy.
    ASSERT_EQ(header.data, pinned.data);
    header.setTo(cv::Scalar(9, 8, 7, 6));
    zcuda::Stream stream;
    GpuMat g;
    g.upload(header, stream);
    cv::Mat back;
    g.download(back, stream);
    // Both transfers are queued on one stream and so run in order. The host may read the result
    // only after this wait.
    stream.waitForCompletion();
    EXPECT_TRUE(sameMat(back, header));
}

TEST(LaunchGrid, RefusesWhatCannotBeLaunched)
{
    // Partial blocks count as whole ones: 1000 / 16 = 62.5 gives 63, and 500 / 16 = 31.25 gives
    // 32.
    const zcuda::Grid g = zcuda::makeGrid(1000, 500, 16, 16, "f");
    EXPECT_EQ(g.gridX, 63);
    EXPECT_EQ(g.gridY, 32);
    // An empty side is refused, and so are 65536 blocks in height. The last check shows that 65535
    // still pass.
    for (cv::Size bad : {cv::Size(0, 5), cv::Size(5, 0), cv::Size(4, 65536 * 8)})
        expectCvError([&] { zcuda::makeGrid(bad.width, bad.height, 32, 8, "someOperation"); },
                      cv::Error::GpuApiCallError, "someOperation");
    EXPECT_NO_THROW(zcuda::makeGrid(4, 65535 * 8, 32, 8, "f"));
}
