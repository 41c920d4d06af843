#pragma once

// Stand-ins for the Quick Sync and NVENC hardware behind the writers' backend interfaces: both
// encode with libx264 and follow the hardware interfaces' rules (packets in decode order, time
// stamps carried through, parameter sets on request). Scripts inject the statuses real devices
// give; counters tell the tests what the writers asked for.

#include "EncodingPipeline.h"
#include "NvEncoder.h"

#include <atomic>
#include <memory>

namespace fakehw
{

struct QsvScript
{
    mfxStatus initStatus = MFX_ERR_NONE;
    mfxStatus encodeInitStatus = MFX_ERR_NONE;
    int notEnoughBufferCalls = 0; // the first n submissions ask for a larger bitstream
    int busyCalls = 0;            // then n submissions find the device busy
    int failAtCall = -1;          // this submission (counted from 1) answers failStatus
    mfxStatus failStatus = MFX_ERR_DEVICE_LOST;
    mfxU16 bufferSizeInKB = 0; // what GetVideoParam reports (0: enough for any frame)
    int maxWidth = 4096;       // wider frames are refused, as H.264 hardware does

    // Observed.
    std::atomic<int> submissions{0};
    std::atomic<int> sessions{0};
    std::atomic<int> openSessions{0};
    mfxVideoParam initParams = {};
    std::atomic<mfxU32> largestBitstream{0};
};

struct NvencScript
{
    int cuInitError = 0;
    int deviceCount = 1;
    int major = 7, minor = 5;
    NVENCSTATUS openStatus = NV_ENC_SUCCESS;
    int maxWidth = 4096;

    // Observed.
    std::atomic<int> eosCount{0};
    std::atomic<int> contexts{0};    // created and not destroyed
    std::atomic<int> liveBuffers{0}; // input and bitstream buffers not destroyed
    std::atomic<int> lockedInputs{0}; // input buffers locked and not unlocked
    std::atomic<int> pictures{0};     // pictures submitted (the end of stream not counted)
    NV_ENC_INITIALIZE_PARAMS initParams = {};
    NV_ENC_CONFIG initConfig = {};
};

// Installs fake backends while alive; the previous factories come back afterwards.
class QsvFake
{
public:
    QsvFake();
    ~QsvFake();
    QsvScript& script() { return *script_; }

private:
    std::shared_ptr<QsvScript> script_;
    qsv::QsvBackendFactory previous_;
};

class NvencFake
{
public:
    NvencFake();
    ~NvencFake();
    NvencScript& script() { return *script_; }

private:
    std::shared_ptr<NvencScript> script_;
    nvenc::NvencBackendFactory previous_;
};

} // namespace fakehw
