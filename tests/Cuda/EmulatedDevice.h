#pragma once

// Test fixture running the device layer on its host emulation.

#include "CudaCore.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

class EmulatedDevice : public ::testing::Test
{
protected:
    void SetUp() override { zcuda::setBackend(zcuda::Backend::Emulation); }
    void TearDown() override { EXPECT_TRUE(zcuda::emulatedGuardsIntact()); }
};

inline cv::Mat download(const zcuda::GpuMat& m)
{
    cv::Mat host;
    m.download(host);
    return host;
}

inline zcuda::GpuMat upload(const cv::Mat& host)
{
    zcuda::GpuMat m;
    m.upload(host);
    return m;
}

inline cv::Mat randomMat(cv::RNG& rng, int rows, int cols, int type, double low, double high)
{
    cv::Mat m(rows, cols, type);
    rng.fill(m, cv::RNG::UNIFORM, low, high);
    return m;
}
