#pragma once

// The NVENC encoder of the NVENC writer: a CUDA context on the first GPU, one encode session and
// a ring of NV12 input buffers with their bitstream buffers. A frame goes in two steps: the first
// hands out a free input buffer (taking the oldest pending packet out first when the ring is
// full), the caller fills it, the second submits it. Packets leave in submission order.
//
// The CUDA driver and the NVENC interface are reached through NvencBackend; the real backend
// loads libcuda.so.1 and libnvidia-encode.so.1 at run time, tests put an encoder of their own
// behind it.

#include <ffnvcodec/nvEncodeAPI.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nvenc
{

class NvencBackend
{
public:
    virtual ~NvencBackend() = default;

    // CUDA driver calls; 0 is success, other values are the driver's error numbers.
    virtual int cuInit() = 0;
    virtual int deviceCount(int* count) = 0;
    virtual int deviceGet(int* device, int ordinal) = 0;
    virtual int computeCapability(int* major, int* minor, int device) = 0;
    virtual int ctxCreate(void** context, int device) = 0;
    virtual int ctxPopCurrent() = 0;
    virtual int ctxDestroy(void* context) = 0;

    // The encode session on a CUDA context (loads the interface and checks its version).
    virtual NVENCSTATUS openSession(void* cudaContext) = 0;
    virtual NVENCSTATUS getPresetConfig(GUID codec, GUID preset, NV_ENC_TUNING_INFO tuning,
                                        NV_ENC_PRESET_CONFIG* config) = 0;
    virtual NVENCSTATUS initializeEncoder(NV_ENC_INITIALIZE_PARAMS* params) = 0;
    virtual NVENCSTATUS createInputBuffer(NV_ENC_CREATE_INPUT_BUFFER* params) = 0;
    virtual NVENCSTATUS destroyInputBuffer(NV_ENC_INPUT_PTR buffer) = 0;
    virtual NVENCSTATUS createBitstreamBuffer(NV_ENC_CREATE_BITSTREAM_BUFFER* params) = 0;
    virtual NVENCSTATUS destroyBitstreamBuffer(NV_ENC_OUTPUT_PTR buffer) = 0;
    virtual NVENCSTATUS lockInputBuffer(NV_ENC_LOCK_INPUT_BUFFER* params) = 0;
    virtual NVENCSTATUS unlockInputBuffer(NV_ENC_INPUT_PTR buffer) = 0;
    virtual NVENCSTATUS encodePicture(NV_ENC_PIC_PARAMS* params) = 0;
    virtual NVENCSTATUS lockBitstream(NV_ENC_LOCK_BITSTREAM* params) = 0;
    virtual NVENCSTATUS unlockBitstream(NV_ENC_OUTPUT_PTR buffer) = 0;
    virtual NVENCSTATUS getSequenceParams(NV_ENC_SEQUENCE_PARAM_PAYLOAD* payload) = 0;
    virtual NVENCSTATUS destroyEncoder() = 0;
};

using NvencBackendFactory = std::function<std::unique_ptr<NvencBackend>()>;

// The CUDA driver and NVENC loaded at run time; calls fail cleanly when either is missing.
std::unique_ptr<NvencBackend> createDriverBackend();
// Replaced by tests before any encoder exists; returns the previous factory.
NvencBackendFactory setBackendFactory(NvencBackendFactory factory);
std::unique_ptr<NvencBackend> createBackend();

// The encoder configuration. Every field not listed keeps its zero.
struct EncodeConfig
{
    int width = 0, height = 0;
    int maxWidth = 0, maxHeight = 0;
    int fpsNum = 0, fpsDen = 0;
    int bitrate = 0; // bit/s
    int vbvMaxBitrate = 0, vbvSize = 0;
    int rcMode = 0;
    int qp = 0;
    float iQuantFactor = 0, bQuantFactor = 0, iQuantOffset = 0, bQuantOffset = 0;
    int profile = 0;
    GUID presetGUID = {};
    int codec = 0; // 0 H.264, 1 HEVC
    int spsPpsOnce = 0;
    int deviceType = 0;
    int endFrameIdx = 0;
    int gopLength = 0; // key-frame interval
    int numB = 0;
    int pictureStruct = 0;
    int deviceID = 0;
    int isYuv444 = 0;
    std::string presetName; // empty: the default preset
};

// The NVENC preset and tuning for a legacy preset name, as FFmpeg's wrapper maps them: none P4,
// "hp" P1, "hq" P7, "lowLatencyHP" and "lowLatencyHQ" P1 and P7 with low-latency tuning; every
// name but the low-latency ones gets high-quality tuning.
void presetFor(const std::string& presetName, GUID& preset, NV_ENC_TUNING_INFO& tuning);

// The size of the ring: B frames + 4, else by macroblocks of the largest frame.
int bufferCountFor(int numB, int maxWidth, int maxHeight);

class CNvEncoder
{
public:
    CNvEncoder();
    virtual ~CNvEncoder();
    CNvEncoder(const CNvEncoder&) = delete;
    CNvEncoder& operator=(const CNvEncoder&) = delete;

    // 0 or 20. With a buffer and a length, the parameter sets (at most 256 bytes) are copied out.
    int Init(EncodeConfig& config, unsigned char* spsPps, int* spsPpsLength);
    // 0, 1 (a CUDA error) or 3 (no such device).
    int InitCuda(int deviceNumber);
    // Hands out the next input buffer's planes (flush false) or flushes (true); when a packet came
    // out on the way, hasPacket is set and packet, pts, dts and key describe it.
    NVENCSTATUS EncodeFrameNV12FirstStep(bool flush, bool& hasPacket, std::vector<unsigned char>& packet,
                                         long long int& pts, long long int& dts, bool& key,
                                         unsigned char** planes, int* steps);
    // Submits the buffer the first step handed out, with its presentation time.
    NVENCSTATUS EncodeFrameSecondStep(long long int pts);
    // Gives the buffer the first step handed out back unsubmitted (its frame was never filled).
    NVENCSTATUS AbandonFirstStep();
    // Takes the oldest pending packet out (after a flush); NV_ENC_ERR_GENERIC when none is pending.
    NVENCSTATUS TakeOldestPacket(std::vector<unsigned char>& packet, long long int& pts, long long int& dts,
                                 bool& key);
    void Deinitialize();

    int bufferCount() const { return static_cast<int>(buffers_.size()); }
    int pendingCount() const { return pending_; }
    int decodeDelay() const { return decodeDelay_; }

private:
    struct IoBuffer
    {
        NV_ENC_INPUT_PTR input = nullptr;
        NV_ENC_OUTPUT_PTR output = nullptr;
        bool locked = false;
    };

    NVENCSTATUS outputStep(IoBuffer& buffer, std::vector<unsigned char>& packet, long long int& pts,
                           long long int& dts, bool& key);
    void releaseBuffers();

    std::unique_ptr<NvencBackend> backend_;
    bool sessionOpen_ = false;
    int pictureStruct_ = NV_ENC_PIC_STRUCT_FRAME;
    void* cudaContext_ = nullptr;
    int current_ = -1; // the buffer the first step handed out
    int width_ = 0, height_ = 0;
    int decodeDelay_ = 1;
    int gopLength_ = 30;
    std::deque<long long int> submittedTimes_;
    std::vector<IoBuffer> buffers_;
    int pending_ = 0;
    int nextFree_ = 0;
    int oldestPending_ = 0;
    bool flushed_ = false;
    NV_ENC_BUFFER_FORMAT bufferFormat_ = NV_ENC_BUFFER_FORMAT_NV12;
};

} // namespace nvenc
