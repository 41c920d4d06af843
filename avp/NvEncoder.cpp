/*
 * Runs an NVENC encode session over a ring of paired input and output buffers, calling the driver
 * through the backend interface. Init builds the parts in order: CUDA context, session, encoder
 * settings, ring and, on request, the parameter sets. A frame locks the slot at nextFree_ in the
 * first step and is submitted in the second, while packets are read from oldestPending_; pending_
 * counts the slots between the two. Submission times wait in a queue and become decode times as
 * packets come out. When Init fails halfway, what it built stays until Deinitialize tears it down
 * in reverse order.
 */
#include "NvEncoder.h"

#include "AudioVideoGlobal.h"

#include <cstring>
#include <strings.h>

extern "C" {
#include <libavutil/avutil.h>
}

namespace nvenc
{

namespace
{

// Init returns this one code whichever step failed; the 1 and 3 of InitCuda are folded into it.
constexpr int Failed = 20;
constexpr uint32_t BitstreamBytes = 2097152;

} // namespace

void presetFor(const std::string& presetName, GUID& preset, NV_ENC_TUNING_INFO& tuning)
{
    // The defaults come first, so "hp" and "hq" replace the preset alone, and an unmatched name
    // still leaves both outputs set.
    tuning = NV_ENC_TUNING_INFO_HIGH_QUALITY;
    preset = NV_ENC_PRESET_P4_GUID;
    // Names compare without case, as the encoder kit's lookup did; unknown names keep the default.
    auto is = [&](const char* name) { return strcasecmp(presetName.c_str(), name) == 0; };
    if (is("hp"))
        preset = NV_ENC_PRESET_P1_GUID;
    else if (is("hq"))
        preset = NV_ENC_PRESET_P7_GUID;
    else if (is("lowLatencyHP"))
    {
        preset = NV_ENC_PRESET_P1_GUID;
        tuning = NV_ENC_TUNING_INFO_LOW_LATENCY;
    }
    else if (is("lowLatencyHQ"))
    {
        preset = NV_ENC_PRESET_P7_GUID;
        tuning = NV_ENC_TUNING_INFO_LOW_LATENCY;
    }
}

int bufferCountFor(int numB, int maxWidth, int maxHeight)
{
    // The ring is read only when it is full or flushed, so it must be larger than the number of
    // pictures the encoder can hold back for B frames. With numB 2 there are 6 slots, and the
    // seventh frame takes the first packet out.
    if (numB > 0)
        return numB + 4;
    // Both sides round up to whole 16-pixel macroblocks. 1280x720 gives 45 * 80 = 3600 and so 32
    // buffers; 1920x1080 gives 68 * 120 = 8160, which is no longer below the first limit, and so
    // 16; 3840x2160 gives 135 * 240 = 32400 and so 8.
    const long long int macroblocks = ((maxHeight + 15LL) / 16) * ((maxWidth + 15LL) / 16);
    if (macroblocks < 8160)
        return 32;
    if (macroblocks < 16384)
        return 16;
    if (macroblocks < 32768)
        return 8;
    return 4;
}

CNvEncoder::CNvEncoder() = default;

CNvEncoder::~CNvEncoder()
{
    Deinitialize();
}

int CNvEncoder::InitCuda(int deviceNumber)
{
    const char* operation = "CNvEncoder::InitCuda";
    // Init has made a backend by now; one is created here only when the method is called on its
    // own.
    if (!backend_)
        backend_ = createBackend();
    int error = backend_->cuInit();
    if (error)
    {
        avp::printMessage("Error in %s, cuInit failed, error %d\n", operation, error);
        return 1;
    }
    int count = 0;
    error = backend_->deviceCount(&count);
    if (error)
    {
        avp::printMessage("Error in %s, cuDeviceGetCount failed, error %d\n", operation, error);
        return 1;
    }
    // A negative number selects the first device. With no device at all, count - 1 is -1, so even
    // device 0 ends in the result 3 below.
    if (deviceNumber < 0)
        deviceNumber = 0;
    if (deviceNumber > count - 1)
    {
        avp::printMessage("Error in %s, invalid Device Id = %d\n", operation, deviceNumber);
        return 3;
    }
    int device = 0;
    error = backend_->deviceGet(&device, deviceNumber);
    if (error)
    {
        avp::printMessage("Error in %s, cuDeviceGet failed, error %d\n", operation, error);
        return 1;
    }
    int major = 0, minor = 0;
    error = backend_->computeCapability(&major, &minor, device);
    if (error)
    {
        avp::printMessage("Error in %s, cuDeviceComputeCapability failed, error %d\n", operation, error);
        return 1;
    }
    // Major and minor are packed into one number with four bits for the minor: 3.0 becomes 0x30
    // and passes, 2.1 becomes 0x21 and is refused.
    if (((major << 4) + minor) < 0x30)
    {
        avp::printMessage("Error in %s, GPU %d does not have NVENC capabilities exiting\n", operation,
                          deviceNumber);
        return 1;
    }
    error = backend_->ctxCreate(&cudaContext_, device);
    if (error)
    {
        // Cleared so that Deinitialize does not try to destroy a context that was never made.
        cudaContext_ = nullptr;
        avp::printMessage("Error in %s, cuCtxCreate failed, error %d\n", operation, error);
        return 1;
    }
    // cuCtxCreate also makes the new context current on this thread. It is popped here, since the
    // session gets the context passed explicitly and the caller's thread should not keep it.
    error = backend_->ctxPopCurrent();
    if (error)
    {
        avp::printMessage("Error in %s, cuCtxPopCurrent failed, error %d\n", operation, error);
        return 1;
    }
    return 0;
}

int CNvEncoder::Init(EncodeConfig& config, unsigned char* spsPps, int* spsPpsLength)
{
    const char* operation = "CNvEncoder::Init";
    // An encoder can be initialised again: the old session, ring and counters go first, because
    // the code below overwrites backend_ and the handles.
    Deinitialize();
    if (config.width <= 0 || config.height <= 0)
    {
        avp::printMessage("Error in %s, width or height not valid\n", operation);
        return Failed;
    }
    width_ = config.width;
    height_ = config.height;
    // With B frames a packet can leave the encoder before pictures shown ahead of it, so decode
    // times are moved back by this many ticks in outputStep.
    decodeDelay_ = config.numB + 1;
    gopLength_ = config.gopLength == -1 ? 30 : config.gopLength;
    // The config belongs to the caller and is changed here: missing maximum sizes take the picture
    // size, and presetFor below overwrites presetGUID.
    if (config.maxWidth <= 0)
        config.maxWidth = config.width;
    if (config.maxHeight <= 0)
        config.maxHeight = config.height;
    pictureStruct_ = config.pictureStruct ? config.pictureStruct : NV_ENC_PIC_STRUCT_FRAME;

    backend_ = createBackend();
    if (InitCuda(config.deviceID) != 0)
    {
        avp::printMessage("Error in %s, cuda init failed\n", operation);
        return Failed;
    }
    if (backend_->openSession(cudaContext_) != NV_ENC_SUCCESS)
    {
        avp::printMessage("Error in %s, hardware encoder init failed\n", operation);
        return Failed;
    }
    sessionOpen_ = true;

    // Codec 0 is H.264; any other value selects HEVC.
    const GUID codec = config.codec == 0 ? NV_ENC_CODEC_H264_GUID : NV_ENC_CODEC_HEVC_GUID;
    NV_ENC_TUNING_INFO tuning;
    presetFor(config.presetName, config.presetGUID, tuning);
    NV_ENC_PRESET_CONFIG presetConfig = {};
    presetConfig.version = NV_ENC_PRESET_CONFIG_VER;
    presetConfig.presetCfg.version = NV_ENC_CONFIG_VER;
    NV_ENC_CONFIG encodeConfig = {};
    NV_ENC_INITIALIZE_PARAMS init = {};
    // The preset supplies a complete configuration, and only the fields set below depart from it.
    // A failure here skips the block and ends in the same message as a failed initializeEncoder.
    NVENCSTATUS status = backend_->getPresetConfig(codec, config.presetGUID, tuning, &presetConfig);
    if (status == NV_ENC_SUCCESS)
    {
        encodeConfig = presetConfig.presetCfg;
        encodeConfig.version = NV_ENC_CONFIG_VER;
        // For H.264 any profile other than 1 and 2 means High. For HEVC config.profile is not
        // looked at.
        if (config.codec == 0)
            encodeConfig.profileGUID = config.profile == 1   ? NV_ENC_H264_PROFILE_BASELINE_GUID
                                       : config.profile == 2 ? NV_ENC_H264_PROFILE_MAIN_GUID
                                                             : NV_ENC_H264_PROFILE_HIGH_GUID;
        else
            encodeConfig.profileGUID = NV_ENC_HEVC_PROFILE_MAIN_GUID;
        encodeConfig.gopLength = gopLength_;
        // The distance between two P pictures: numB 0 gives 1 (no B frames), numB 2 gives 3 (two B
        // frames between references).
        encodeConfig.frameIntervalP = config.numB + 1;
        encodeConfig.rcParams.rateControlMode = static_cast<NV_ENC_PARAMS_RC_MODE>(config.rcMode);
        encodeConfig.rcParams.averageBitRate = static_cast<uint32_t>(config.bitrate);
        encodeConfig.rcParams.maxBitRate = static_cast<uint32_t>(config.vbvMaxBitrate);
        encodeConfig.rcParams.vbvBufferSize = static_cast<uint32_t>(config.vbvSize);
        encodeConfig.rcParams.constQP = {static_cast<uint32_t>(config.qp), static_cast<uint32_t>(config.qp),
                                         static_cast<uint32_t>(config.qp)};
        // Parameter sets once at the start (files), or before every IDR picture for receivers that
        // join a stream late.
        if (config.codec == 0)
        {
            // The IDR period equals the GOP length, so each GOP opens with an IDR picture at which
            // decoding can start.
            encodeConfig.encodeCodecConfig.h264Config.idrPeriod = gopLength_;
            encodeConfig.encodeCodecConfig.h264Config.repeatSPSPPS = config.spsPpsOnce ? 0 : 1;
        }
        else
        {
            encodeConfig.encodeCodecConfig.hevcConfig.idrPeriod = gopLength_;
            encodeConfig.encodeCodecConfig.hevcConfig.repeatSPSPPS = config.spsPpsOnce ? 0 : 1;
        }
        init.version = NV_ENC_INITIALIZE_PARAMS_VER;
        init.encodeGUID = codec;
        init.presetGUID = config.presetGUID;
        init.tuningInfo = tuning;
        init.encodeWidth = config.width;
        init.encodeHeight = config.height;
        init.darWidth = config.width;
        init.darHeight = config.height;
        init.maxEncodeWidth = config.maxWidth;
        init.maxEncodeHeight = config.maxHeight;
        init.frameRateNum = config.fpsNum;
        init.frameRateDen = config.fpsDen;
        // The encoder itself picks picture types and reorders for B frames, so the caller submits
        // pictures in display order and sets no type.
        init.enablePTD = 1;
        // encodeConfig is a local passed by pointer; it is declared outside this block and stays
        // alive through the call.
        init.encodeConfig = &encodeConfig;
        status = backend_->initializeEncoder(&init);
    }
    if (status != NV_ENC_SUCCESS)
    {
        avp::printMessage("Error in %s, hardware encoder create failed\n", operation);
        return Failed;
    }

    // The count follows the maximum size, while the buffers below are made for the actual picture
    // size.
    const int count = bufferCountFor(config.numB, config.maxWidth, config.maxHeight);
    // All slots start with null handles, so if a create call fails midway, releaseBuffers destroys
    // just the handles that exist.
    buffers_.assign(count, IoBuffer());
    for (IoBuffer& buffer : buffers_)
    {
        NV_ENC_CREATE_INPUT_BUFFER input = {};
        input.version = NV_ENC_CREATE_INPUT_BUFFER_VER;
        input.width = config.width;
        input.height = config.height;
        input.bufferFmt = config.isYuv444 ? NV_ENC_BUFFER_FORMAT_YUV444 : NV_ENC_BUFFER_FORMAT_NV12;
        NV_ENC_CREATE_BITSTREAM_BUFFER output = {};
        output.version = NV_ENC_CREATE_BITSTREAM_BUFFER_VER;
        output.size = BitstreamBytes;
        if (backend_->createInputBuffer(&input) != NV_ENC_SUCCESS)
        {
            avp::printMessage("Error in %s, io buffers allocate failed\n", operation);
            return Failed;
        }
        buffer.input = input.inputBuffer;
        if (backend_->createBitstreamBuffer(&output) != NV_ENC_SUCCESS)
        {
            avp::printMessage("Error in %s, io buffers allocate failed\n", operation);
            return Failed;
        }
        buffer.output = output.bitstreamBuffer;
        buffer.locked = false;
    }
    pending_ = 0;
    nextFree_ = 0;
    oldestPending_ = 0;
    current_ = -1;
    submittedTimes_.clear();
    flushed_ = false;
    bufferFormat_ = config.isYuv444 ? NV_ENC_BUFFER_FORMAT_YUV444 : NV_ENC_BUFFER_FORMAT_NV12;

    // The parameter sets exist only once the encoder is initialised, so this comes last. The
    // caller's buffer must have room for 256 bytes, as no size is passed in; the length is written
    // on success only.
    if (spsPps && spsPpsLength)
    {
        unsigned char headers[256] = {};
        uint32_t size = 0;
        NV_ENC_SEQUENCE_PARAM_PAYLOAD payload = {};
        payload.version = NV_ENC_SEQUENCE_PARAM_PAYLOAD_VER;
        payload.inBufferSize = sizeof(headers);
        payload.spsppsBuffer = headers;
        payload.outSPSPPSPayloadSize = &size;
        if (backend_->getSequenceParams(&payload) != NV_ENC_SUCCESS || size > sizeof(headers))
        {
            avp::printMessage("Error in %s, could not get sps pps\n", operation);
            return Failed;
        }
        std::memcpy(spsPps, headers, size);
        *spsPpsLength = static_cast<int>(size);
    }
    return 0;
}

// Reads one finished slot: copies the bitstream, pts and key flag out, then pairs the packet with
// the oldest submission time for its dts.
NVENCSTATUS CNvEncoder::outputStep(IoBuffer& buffer, std::vector<unsigned char>& packet, long long int& pts,
                                   long long int& dts, bool& key)
{
    const char* operation = "CNvEncoder::EncodeFrameNV12FirstStep";
    NV_ENC_LOCK_BITSTREAM lock = {};
    lock.version = NV_ENC_LOCK_BITSTREAM_VER;
    lock.outputBitstream = buffer.output;
    NVENCSTATUS status = backend_->lockBitstream(&lock);
    if (status == NV_ENC_SUCCESS)
    {
        const auto* bytes = static_cast<const unsigned char*>(lock.bitstreamBufferPtr);
        // The bytes belong to the driver and are valid only while the bitstream is locked, hence
        // the copy before the unlock.
        packet.assign(bytes, bytes + lock.bitstreamSizeInBytes);
        pts = static_cast<long long int>(lock.outputTimeStamp);
        key = lock.pictureType == NV_ENC_PIC_TYPE_IDR || lock.pictureType == NV_ENC_PIC_TYPE_I;
        status = backend_->unlockBitstream(buffer.output);
    }
    if (status != NV_ENC_SUCCESS || submittedTimes_.empty())
    {
        avp::printMessage("Warning in %s, decode time stamp is incorrect\n", operation);
        dts = AV_NOPTS_VALUE;
    }
    else
    {
        // Times leave in the order they were submitted, whatever the packet's own pts. With numB 2
        // the delay is 3: pictures 0, 1, 2, 3 coded as 0, 3, 1, 2 get dts -3, -2, -1, 0, which
        // rise steadily and never pass the pts.
        dts = submittedTimes_.front() - decodeDelay_;
        submittedTimes_.pop_front();
    }
    return status;
}

NVENCSTATUS CNvEncoder::TakeOldestPacket(std::vector<unsigned char>& packet, long long int& pts,
                                         long long int& dts, bool& key)
{
    if (pending_ == 0 || buffers_.empty())
        return NV_ENC_ERR_GENERIC;
    IoBuffer& buffer = buffers_[oldestPending_];
    // The slot counts as free before it is read, so a failed read does not block the ring.
    oldestPending_ = (oldestPending_ + 1) % bufferCount();
    pending_--;
    return outputStep(buffer, packet, pts, dts, key);
}

NVENCSTATUS CNvEncoder::EncodeFrameNV12FirstStep(bool flush, bool& hasPacket,
                                                 std::vector<unsigned char>& packet, long long int& pts,
                                                 long long int& dts, bool& key, unsigned char** planes,
                                                 int* steps)
{
    const char* operation = "CNvEncoder::EncodeFrameNV12FirstStep";
    hasPacket = false;
    // Checked ahead of everything else, since the ring arithmetic below needs at least one buffer.
    if (!sessionOpen_ || buffers_.empty())
        return NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    if (flush)
    {
        // The end of the stream is announced once; later calls only take what is left.
        if (!flushed_)
        {
            NV_ENC_PIC_PARAMS eos = {};
            eos.version = NV_ENC_PIC_PARAMS_VER;
            eos.encodePicFlags = NV_ENC_PIC_FLAG_EOS;
            const NVENCSTATUS status = backend_->encodePicture(&eos);
            if (status != NV_ENC_SUCCESS)
                return status;
            flushed_ = true;
        }
        // Busy with hasPacket false tells the caller that nothing is left. A packet that could not
        // be read returns its error with hasPacket true, so the two cases can be told apart.
        if (pending_ == 0)
            return NV_ENC_ERR_ENCODER_BUSY;
        hasPacket = true;
        return TakeOldestPacket(packet, pts, dts, key);
    }

    // In a full ring nextFree_ and oldestPending_ are the same slot, so its packet must be taken
    // out before the slot is filled again.
    if (pending_ == bufferCount())
    {
        hasPacket = true;
        const NVENCSTATUS status = TakeOldestPacket(packet, pts, dts, key);
        if (status != NV_ENC_SUCCESS)
            return status;
    }
    IoBuffer& buffer = buffers_[nextFree_];
    NV_ENC_LOCK_INPUT_BUFFER lock = {};
    lock.version = NV_ENC_LOCK_INPUT_BUFFER_VER;
    lock.inputBuffer = buffer.input;
    const NVENCSTATUS status = backend_->lockInputBuffer(&lock);
    if (status != NV_ENC_SUCCESS)
        return status;
    buffer.locked = true;
    current_ = nextFree_;
    if (bufferFormat_ != NV_ENC_BUFFER_FORMAT_NV12)
    {
        avp::printMessage("Error in %s, unsuppoted pixel type %d, only nv12 is supported now\n", operation,
                          int(bufferFormat_));
        return NV_ENC_ERR_INVALID_PARAM;
    }
    auto* luma = static_cast<unsigned char*>(lock.bufferDataPtr);
    planes[0] = luma;
    // The interleaved chroma plane starts after height_ luma rows of the driver's pitch, not of
    // the picture width: pitch 2048 and height 1080 put it at byte 2211840. Both planes share that
    // pitch.
    planes[1] = luma + size_t(lock.pitch) * height_;
    steps[0] = steps[1] = static_cast<int>(lock.pitch);
    return NV_ENC_SUCCESS;
}

NVENCSTATUS CNvEncoder::EncodeFrameSecondStep(long long int pts)
{
    if (current_ < 0)
        return NV_ENC_ERR_INVALID_CALL;
    IoBuffer& buffer = buffers_[current_];
    // Cleared at once, so a second submit without a new first step is refused, even after a
    // failure below.
    current_ = -1;
    // NVENC requires the input buffer to be unlocked before the picture is submitted.
    NVENCSTATUS status = backend_->unlockInputBuffer(buffer.input);
    buffer.locked = false;
    if (status != NV_ENC_SUCCESS)
        return status;
    NV_ENC_PIC_PARAMS picture = {};
    picture.version = NV_ENC_PIC_PARAMS_VER;
    picture.inputBuffer = buffer.input;
    picture.outputBitstream = buffer.output;
    picture.bufferFmt = bufferFormat_;
    picture.inputWidth = width_;
    picture.inputHeight = height_;
    picture.pictureStruct = static_cast<NV_ENC_PIC_STRUCT>(pictureStruct_);
    picture.inputTimeStamp = static_cast<uint64_t>(pts);
    status = backend_->encodePicture(&picture);
    // Pictures held back for B frames come out later, from later buffers.
    if (status != NV_ENC_SUCCESS && status != NV_ENC_ERR_NEED_MORE_INPUT)
        return status;
    // Only an accepted picture moves the ring on. After an error nextFree_ stays, and the next
    // first step hands out the same slot.
    submittedTimes_.push_back(pts);
    pending_++;
    nextFree_ = (nextFree_ + 1) % bufferCount();
    return NV_ENC_SUCCESS;
}

// nextFree_ is left alone, so the next first step hands out this slot again. A packet taken out by
// the first step stays taken out.
NVENCSTATUS CNvEncoder::AbandonFirstStep()
{
    if (current_ < 0)
        return NV_ENC_ERR_INVALID_CALL;
    IoBuffer& buffer = buffers_[current_];
    current_ = -1;
    buffer.locked = false;
    return backend_->unlockInputBuffer(buffer.input);
}

void CNvEncoder::releaseBuffers()
{
    for (IoBuffer& buffer : buffers_)
    {
        // A slot is still locked here when a first step was never followed by a submit or an
        // abandon; it is unlocked before it is destroyed.
        if (buffer.locked)
            backend_->unlockInputBuffer(buffer.input);
        if (buffer.input)
            backend_->destroyInputBuffer(buffer.input);
        if (buffer.output)
            backend_->destroyBitstreamBuffer(buffer.output);
    }
    buffers_.clear();
}

// Buffers belong to the session and the session to the context, so they go in that order, and the
// backend that makes the calls goes last. Pending packets are dropped: flush first to keep them.
// Without a backend only the fields are reset.
void CNvEncoder::Deinitialize()
{
    if (backend_)
    {
        releaseBuffers();
        if (sessionOpen_)
            backend_->destroyEncoder();
        sessionOpen_ = false;
        if (cudaContext_)
        {
            const int error = backend_->ctxDestroy(cudaContext_);
            if (error)
                avp::printMessage("Error in %s, cuCtxDestroy failed, error %d\n", "CNvEncoder::Deinitialize",
                                  error);
        }
        cudaContext_ = nullptr;
    }
    backend_.reset();
    buffers_.clear();
    submittedTimes_.clear();
    pending_ = nextFree_ = oldestPending_ = 0;
    current_ = -1;
    flushed_ = false;
}

} // namespace nvenc
