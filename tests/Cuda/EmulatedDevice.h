/*
 * Puts tests on the emulated device and gives them helpers to move matrices between host and
 * device, draw random input and pick out channels.
 */
#pragma once

// Test fixture running the device layer on its host emulation.

#include "CudaCore.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <vector>

class EmulatedDevice : public ::testing::Test
{
protected:
    // Refused while a matrix or stream is alive, so none may outlive an earlier test.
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
    // For integer types the upper bound is exclusive. The generator advances, so reordering calls
    // changes later data.
    rng.fill(m, cv::RNG::UNIFORM, low, high);
    return m;
}

inline cv::Mat channelOf(const cv::Mat& m, int c)
{
    cv::Mat out;
    cv::extractChannel(m, out, c);
    return out;
}

// Channels 0 to 2 of a four-channel image.
inline cv::Mat firstThreeChannels(const cv::Mat& m)
{
    std::vector<cv::Mat> planes;
    cv::split(m, planes);
    // Drops the fourth plane before merging.
    planes.resize(3);
    cv::Mat out;
    cv::merge(planes, out);
    return out;
}
