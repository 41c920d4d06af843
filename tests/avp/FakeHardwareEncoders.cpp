/*
 * Answers the hardware encoder interfaces in software: frames handed to either backend go through
 * one shared libx264 wrapper, and its packets come back under the status codes and buffer rules of
 * Quick Sync or NVENC. The Quick Sync side hands out one packet per submission, while the NVENC
 * side queues output buffers and fills them as packets appear. Each backend shares a script object
 * with the test, reading injected failures and limits from it and writing counters and parameters
 * back. Encoding has to be initialised before frames are sent, and an end-of-stream call is needed
 * to get the delayed packets out. Two small guard objects install the backend factories and put
 * the previous ones back when destroyed.
 */
#include "FakeHardwareEncoders.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace fakehw
{

namespace
{

// An encoded frame with its own copy of the bytes, so it outlives the AVPacket it came from.
struct Packet
{
    std::vector<unsigned char> bytes;
    long long int pts = 0, dts = 0;
    bool key = false;
};

// libx264 with a delay of exactly the B frames: no look-ahead, one thread.
class X264
{
public:
    ~X264() { close(); }
    // Opens a fresh encoder, dropping what an earlier one left: context, frame, queued packets and
    // the flushed mark. A gop or bit rate of zero or less falls back to 25 frames or 1 Mbit/s.
    bool open(int width, int height, AVRational timeBase, AVRational frameRate, int bFrames, int gop,
              long long int bitRate)
    {
        close();
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        context_ = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!context_)
            return false;
        context_->width = width;
        context_->height = height;
        // NV12 is the layout both backends receive, so the planes can be copied without
        // conversion.
        context_->pix_fmt = AV_PIX_FMT_NV12;
        context_->time_base = timeBase;
        context_->framerate = frameRate;
        context_->gop_size = gop > 0 ? gop : 25;
        context_->max_b_frames = bFrames;
        context_->bit_rate = bitRate > 0 ? bitRate : 1000000;
        context_->thread_count = 1;
        // Puts the parameter sets into extradata instead of the key frames' packets; extradata()
        // and the header queries of both backends depend on it.
        context_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "preset", "ultrafast", 0);
        // b-adapt=0 and scenecut=0 keep the frame pattern fixed whatever the picture shows, so the
        // number of frames held back does not vary with the content.
        const std::string params =
            "rc-lookahead=0:sync-lookahead=0:b-adapt=0:scenecut=0:bframes=" + std::to_string(bFrames);
        av_dict_set(&options, "x264-params", params.c_str(), 0);
        const int result = avcodec_open2(context_, codec, &options);
        // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed before
        // the result is looked at, on success and failure alike.
        av_dict_free(&options);
        if (result < 0)
        {
            close();
            return false;
        }
        frame_ = av_frame_alloc();
        frame_->format = AV_PIX_FMT_NV12;
        frame_->width = width;
        frame_->height = height;
        return av_frame_get_buffer(frame_, 32) >= 0;
    }
    void close()
    {
        // Both free functions accept a null pointer and reset it to null, so close() may run
        // repeatedly and isOpen() can rely on the context pointer.
        avcodec_free_context(&context_);
        av_frame_free(&frame_);
        packets_.clear();
        flushed_ = false;
    }
    bool isOpen() const { return context_ != nullptr; }
    std::vector<unsigned char> extradata() const
    {
        return context_ ? std::vector<unsigned char>(context_->extradata,
                                                     context_->extradata + context_->extradata_size)
                        : std::vector<unsigned char>();
    }
    // Copies one NV12 picture into the reused frame, encodes it and queues whatever packets come
    // out, which may be none while B frames are held back. The caller's planes are free for reuse
    // on return.
    void send(const unsigned char* y, const unsigned char* uv, int pitch, long long int pts)
    {
        // The encoder may still hold a reference to the frame's buffer; making it writable then
        // switches to a new buffer, so the next picture cannot overwrite one not yet encoded.
        if (!context_ || av_frame_make_writable(frame_) < 0)
            return;
        // Rows are copied one by one because source pitch and frame line size can differ: at width
        // 1920 and pitch 2048, 1920 bytes are taken from each 2048.
        for (int r = 0; r < frame_->height; r++)
            std::memcpy(frame_->data[0] + r * frame_->linesize[0], y + size_t(r) * pitch, frame_->width);
        // The chroma plane has half the rows but full-width ones, since U and V are interleaved:
        // 1920 pixels need 960 pairs, again 1920 bytes.
        for (int r = 0; r < frame_->height / 2; r++)
            std::memcpy(frame_->data[1] + r * frame_->linesize[1], uv + size_t(r) * pitch, frame_->width);
        frame_->pts = pts;
        avcodec_send_frame(context_, frame_);
        receive();
    }
    void flush()
    {
        // A null frame puts the encoder into draining, which it does not leave until reopened. The
        // mark makes repeated end-of-stream calls harmless.
        if (!context_ || flushed_)
            return;
        flushed_ = true;
        avcodec_send_frame(context_, nullptr);
        receive();
    }
    std::deque<Packet>& packets() { return packets_; }

private:
    void receive()
    {
        AVPacket* packet = av_packet_alloc();
        // Stops on any negative result, so "needs more input" and "end of stream" both just end
        // the loop. Packets arrive in decode order and are queued in it.
        while (avcodec_receive_packet(context_, packet) >= 0)
        {
            Packet p;
            p.bytes.assign(packet->data, packet->data + packet->size);
            p.pts = packet->pts;
            p.dts = packet->dts;
            p.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            packets_.push_back(std::move(p));
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }

    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    std::deque<Packet> packets_;
    bool flushed_ = false;
};

// The parameter sets of x264's Annex B extradata: the first NAL unit and the rest.
void splitHeaders(const std::vector<unsigned char>& headers, std::vector<unsigned char>& sps,
                  std::vector<unsigned char>& pps)
{
    // Without a second start code the split stays at the end: everything goes to sps and pps is
    // empty.
    size_t second = headers.size();
    // Starts past the first unit's own 4-byte start code, which would otherwise match at once. If
    // the next 00 00 00 01 begins at byte 28, sps gets bytes 0 to 27 and pps the rest, each
    // keeping its start code.
    for (size_t i = 4; i + 3 < headers.size(); i++)
        if (headers[i] == 0 && headers[i + 1] == 0 && headers[i + 2] == 0 && headers[i + 3] == 1)
        {
            second = i;
            break;
        }
    sps.assign(headers.begin(), headers.begin() + second);
    pps.assign(headers.begin() + second, headers.end());
}

// ---------------------------------------------------------------------------------------------

class FakeQsvBackend : public qsv::QsvBackend
{
public:
    explicit FakeQsvBackend(std::shared_ptr<QsvScript> script) : script_(std::move(script)) {}
    ~FakeQsvBackend() override { close(); }

    mfxStatus init(mfxIMPL, mfxVersion*) override
    {
        // An injected failure returns before the counters move, so sessions and openSessions count
        // successful opens.
        if (script_->initStatus != MFX_ERR_NONE)
            return script_->initStatus;
        open_ = true;
        script_->sessions++;
        script_->openSessions++;
        return MFX_ERR_NONE;
    }
    mfxStatus queryVersion(mfxVersion* version) override
    {
        version->Major = 1;
        version->Minor = 35;
        return MFX_ERR_NONE;
    }
    mfxStatus queryIOSurf(mfxVideoParam* params, mfxFrameAllocRequest* request) override
    {
        // The width limit is checked here and not in encodeInit, so a caller meets the refusal
        // when it asks for surfaces.
        if (params->mfx.FrameInfo.CropW > script_->maxWidth)
            return MFX_ERR_INVALID_VIDEO_PARAM;
        request->Info = params->mfx.FrameInfo;
        request->NumFrameMin = params->AsyncDepth;
        // With AsyncDepth 4 and GopRefDist 3 this suggests 4 + 3 + 1 = 8 surfaces.
        request->NumFrameSuggested = static_cast<mfxU16>(params->AsyncDepth + params->mfx.GopRefDist + 1);
        return MFX_ERR_NONE;
    }
    mfxStatus encodeInit(mfxVideoParam* params) override
    {
        params_ = *params;
        script_->initParams = *params;
        const mfxFrameInfo& info = params->mfx.FrameInfo;
        // A multiplier of 0 counts as 1, so TargetKbps 5000 gives 5,000,000 bit/s. The cast to
        // long long below comes before the products, which keeps them from overflowing 32 bits.
        const mfxU32 multiplier = std::max<mfxU16>(params->mfx.BRCParamMultiplier, 1);
        // GopRefDist is the distance between reference frames: 3 means two B frames between them,
        // 0 or 1 means none.
        const int bFrames = params->mfx.GopRefDist > 1 ? params->mfx.GopRefDist - 1 : 0;
        if (!x264_.open(info.CropW, info.CropH, AVRational{1, 90000},
                        AVRational{int(info.FrameRateExtN), int(info.FrameRateExtD)}, bFrames,
                        params->mfx.GopPicSize, (long long int)params->mfx.TargetKbps * multiplier * 1000))
            return MFX_ERR_UNSUPPORTED;
        // The injected status is returned after the encoder has opened, so a scripted warning
        // still leaves one that encodes.
        return script_->encodeInitStatus;
    }
    mfxStatus getVideoParam(mfxVideoParam* params) override
    {
        if (!x264_.isOpen())
            return MFX_ERR_NOT_INITIALIZED;
        // Only the mfx part of the caller's structure is overwritten below; the attached extension
        // buffers stay the caller's and are filled in place.
        mfxExtBuffer** extensions = params->ExtParam;
        const mfxU16 count = params->NumExtParam;
        params->mfx = params_.mfx;
        params->mfx.BufferSizeInKB = script_->bufferSizeInKB ? script_->bufferSizeInKB : 4000;
        params->mfx.BRCParamMultiplier = 1;
        for (mfxU16 i = 0; i < count; i++)
        {
            if (extensions[i]->BufferId != MFX_EXTBUFF_CODING_OPTION_SPSPPS)
                continue;
            auto* headers = reinterpret_cast<mfxExtCodingOptionSPSPPS*>(extensions[i]);
            std::vector<unsigned char> sps, pps;
            splitHeaders(x264_.extradata(), sps, pps);
            // The size fields hold the buffers' capacity on entry and the bytes written on return,
            // so the capacity has to be checked before they are replaced.
            if (sps.size() > headers->SPSBufSize || pps.size() > headers->PPSBufSize)
                return MFX_ERR_NOT_ENOUGH_BUFFER;
            std::memcpy(headers->SPSBuffer, sps.data(), sps.size());
            std::memcpy(headers->PPSBuffer, pps.data(), pps.size());
            headers->SPSBufSize = static_cast<mfxU16>(sps.size());
            headers->PPSBufSize = static_cast<mfxU16>(pps.size());
        }
        return MFX_ERR_NONE;
    }
    mfxStatus encodeFrameAsync(mfxEncodeCtrl*, mfxFrameSurface1* surface, mfxBitstream* bitstream,
                               mfxSyncPoint* syncPoint) override
    {
        // Every call counts, refused and repeated ones included, so failAtCall counts calls, not
        // frames. The scripted answers are tried in a fixed order: the failure, then the
        // larger-bitstream requests, then the busy ones.
        const int call = ++script_->submissions;
        script_->largestBitstream = std::max(script_->largestBitstream.load(), bitstream->MaxLength);
        if (call == script_->failAtCall)
            return script_->failStatus;
        if (script_->notEnoughBufferCalls > 0)
        {
            // This refusal and the busy one return before the surface is read, so the caller's
            // retry is the first time the encoder sees the frame.
            script_->notEnoughBufferCalls--;
            return MFX_ERR_NOT_ENOUGH_BUFFER;
        }
        if (script_->busyCalls > 0)
        {
            script_->busyCalls--;
            return MFX_WRN_DEVICE_BUSY;
        }
        // A frame refused for want of room is offered again with the same surface: take it once.
        if (!resubmission_)
        {
            if (surface)
                x264_.send(surface->Data.Y, surface->Data.UV,
                           surface->Data.PitchLow | (surface->Data.PitchHigh << 16),
                           static_cast<long long int>(surface->Data.TimeStamp));
            else
                x264_.flush();
        }
        resubmission_ = false;
        // The same answer serves two stages: while frames arrive it means the encoder is holding
        // them back, and after the flush that the last packet has been handed out.
        if (x264_.packets().empty())
            return MFX_ERR_MORE_DATA;
        const Packet& packet = x264_.packets().front();
        // New data is appended after what the bitstream already holds: with MaxLength 1000 and 900
        // bytes present, a packet of 200 is refused. It stays at the head of the queue for the
        // next call.
        if (bitstream->DataOffset + bitstream->DataLength + packet.bytes.size() > bitstream->MaxLength)
        {
            resubmission_ = true;
            return MFX_ERR_NOT_ENOUGH_BUFFER;
        }
        std::memcpy(bitstream->Data + bitstream->DataOffset + bitstream->DataLength, packet.bytes.data(),
                    packet.bytes.size());
        bitstream->DataLength += static_cast<mfxU32>(packet.bytes.size());
        bitstream->TimeStamp = static_cast<mfxU64>(packet.pts);
        bitstream->DecodeTimeStamp = packet.dts;
        // Every packet that is not a key frame is reported as P, B frames included.
        bitstream->FrameType =
            packet.key ? (MFX_FRAMETYPE_I | MFX_FRAMETYPE_IDR | MFX_FRAMETYPE_REF) : MFX_FRAMETYPE_P;
        // packet refers to the head of the queue, so it may be removed only after its bytes and
        // stamps have been copied.
        x264_.packets().pop_front();
        *syncPoint = reinterpret_cast<mfxSyncPoint>(&syncToken_);
        return MFX_ERR_NONE;
    }
    mfxStatus syncOperation(mfxSyncPoint syncPoint, mfxU32) override
    {
        // Encoding has finished by the time a sync point is handed out, so there is nothing to
        // wait for; the token's address just identifies a valid one.
        return syncPoint == reinterpret_cast<mfxSyncPoint>(&syncToken_) ? MFX_ERR_NONE : MFX_ERR_NULL_PTR;
    }
    mfxStatus encodeClose() override
    {
        x264_.close();
        // Otherwise the first frame after a new encodeInit would be taken for a repeat and
        // skipped.
        resubmission_ = false;
        return MFX_ERR_NONE;
    }
    void close() override
    {
        x264_.close();
        // The destructor calls close() again, so the flag keeps one session from being counted
        // down twice.
        if (open_)
            script_->openSessions--;
        open_ = false;
    }

private:
    std::shared_ptr<QsvScript> script_;
    X264 x264_;
    mfxVideoParam params_ = {};
    bool open_ = false;
    bool resubmission_ = false;
    int syncToken_ = 0;
};

// ---------------------------------------------------------------------------------------------

class FakeNvencBackend : public nvenc::NvencBackend
{
public:
    explicit FakeNvencBackend(std::shared_ptr<NvencScript> script) : script_(std::move(script)) {}

    int cuInit() override { return script_->cuInitError; }
    int deviceCount(int* count) override
    {
        *count = script_->deviceCount;
        return 0;
    }
    int deviceGet(int* device, int ordinal) override
    {
        *device = ordinal;
        return 0;
    }
    int computeCapability(int* major, int* minor, int) override
    {
        *major = script_->major;
        *minor = script_->minor;
        return 0;
    }
    int ctxCreate(void** context, int) override
    {
        *context = &contextToken_;
        script_->contexts++;
        return 0;
    }
    int ctxPopCurrent() override { return 0; }
    int ctxDestroy(void*) override
    {
        script_->contexts--;
        return 0;
    }
    NVENCSTATUS openSession(void*) override { return script_->openStatus; }
    NVENCSTATUS getPresetConfig(GUID, GUID, NV_ENC_TUNING_INFO, NV_ENC_PRESET_CONFIG* config) override
    {
        config->presetCfg.gopLength = 250;
        return NV_ENC_SUCCESS;
    }
    NVENCSTATUS initializeEncoder(NV_ENC_INITIALIZE_PARAMS* params) override
    {
        script_->initParams = *params;
        script_->initConfig = *params->encodeConfig;
        // The pointer leads to the caller's configuration, which may be gone when a test looks;
        // its contents are kept in initConfig instead. Both are recorded before the width check,
        // so refused parameters can be inspected too.
        script_->initParams.encodeConfig = nullptr;
        if (int(params->encodeWidth) > script_->maxWidth)
            return NV_ENC_ERR_INVALID_PARAM;
        width_ = params->encodeWidth;
        height_ = params->encodeHeight;
        const NV_ENC_CONFIG& config = *params->encodeConfig;
        const int bFrames = config.frameIntervalP > 1 ? config.frameIntervalP - 1 : 0;
        // The time base is one frame period, so input stamps count frames: at 30/1 it is 1/30 s.
        // The Quick Sync side uses 1/90000 s.
        if (!x264_.open(width_, height_, AVRational{int(params->frameRateDen), int(params->frameRateNum)},
                        AVRational{int(params->frameRateNum), int(params->frameRateDen)}, bFrames,
                        config.gopLength, config.rcParams.averageBitRate))
            return NV_ENC_ERR_UNSUPPORTED_PARAM;
        return NV_ENC_SUCCESS;
    }
    NVENCSTATUS createInputBuffer(NV_ENC_CREATE_INPUT_BUFFER* params) override
    {
        auto* buffer = new InputBuffer;
        // A pitch wider than the frame, as the hardware's buffers have.
        buffer->pitch = (params->width + 255) / 256 * 256;
        // Luma plus half as much chroma, both at the full pitch: 2048 x 1080 x 3 / 2 = 3,317,760
        // bytes.
        buffer->bytes.assign(size_t(buffer->pitch) * params->height * 3 / 2, 0);
        params->inputBuffer = buffer;
        script_->liveBuffers++;
        return NV_ENC_SUCCESS;
    }
    NVENCSTATUS destroyInputBuffer(NV_ENC_INPUT_PTR buffer) override
    {
        // The handle is the raw pointer from createInputBuffer; the caller owns it and has to give
        // it back once.
        delete static_cast<InputBuffer*>(buffer);
        script_->liveBuffers--;
        return NV_ENC_SUCCESS;
    }
    NVENCSTATUS createBitstreamBuffer(NV_ENC_CREATE_BITSTREAM_BUFFER* params) override
    {
        params->bitstreamBuffer = new OutputBuffer;
        script_->liveBuffers++;
        return NV_ENC_SUCCESS;
    }
    NVENCSTATUS destroyBitstreamBuffer(NV_ENC_OUTPUT_PTR buffer) override
    {
        delete static_cast<OutputBuffer*>(buffer);
        script_->liveBuffers--;
        return NV_ENC_SUCCESS;
    }
    NVENCSTATUS lockInputBuffer(NV_ENC_LOCK_INPUT_BUFFER* params) override
    {
        auto* buffer = static_cast<InputBuffer*>(params->inputBuffer);
        params->bufferDataPtr = buffer->bytes.data();
        params->pitch = buffer->pitch;
        script_->lockedInputs++;
        return NV_ENC_SUCCESS;
    }
    NVENCSTATUS unlockInputBuffer(NV_ENC_INPUT_PTR) override
    {
        script_->lockedInputs--;
        return NV_ENC_SUCCESS;
    }
    NVENCSTATUS encodePicture(NV_ENC_PIC_PARAMS* params) override
    {
        if (params->encodePicFlags & NV_ENC_PIC_FLAG_EOS)
        {
            script_->eosCount++;
            x264_.flush();
            distribute();
            return NV_ENC_SUCCESS;
        }
        script_->pictures++;
        auto* input = static_cast<InputBuffer*>(params->inputBuffer);
        auto* output = static_cast<OutputBuffer*>(params->outputBitstream);
        // Buffers are reused from picture to picture; without the reset an old packet would pass
        // for this picture's output.
        output->filled = false;
        waiting_.push_back(output);
        x264_.send(input->bytes.data(), input->bytes.data() + size_t(input->pitch) * height_, input->pitch,
                   static_cast<long long int>(params->inputTimeStamp));
        distribute();
        // Reports on this picture's own buffer: the call may have filled an earlier one and still
        // ask for more input.
        return output->filled ? NV_ENC_SUCCESS : NV_ENC_ERR_NEED_MORE_INPUT;
    }
    NVENCSTATUS lockBitstream(NV_ENC_LOCK_BITSTREAM* params) override
    {
        auto* output = static_cast<OutputBuffer*>(params->outputBitstream);
        // A buffer whose packet has not arrived answers busy instead of showing empty or old data.
        if (!output->filled)
            return NV_ENC_ERR_LOCK_BUSY;
        // Points into the buffer's own packet, so the data holds until the buffer is filled again
        // or destroyed.
        params->bitstreamBufferPtr = output->packet.bytes.data();
        params->bitstreamSizeInBytes = static_cast<uint32_t>(output->packet.bytes.size());
        params->outputTimeStamp = static_cast<uint64_t>(output->packet.pts);
        params->pictureType = output->packet.key ? NV_ENC_PIC_TYPE_IDR : NV_ENC_PIC_TYPE_P;
        return NV_ENC_SUCCESS;
    }
    NVENCSTATUS unlockBitstream(NV_ENC_OUTPUT_PTR) override { return NV_ENC_SUCCESS; }
    NVENCSTATUS getSequenceParams(NV_ENC_SEQUENCE_PARAM_PAYLOAD* payload) override
    {
        const std::vector<unsigned char> headers = x264_.extradata();
        if (headers.size() > payload->inBufferSize)
            return NV_ENC_ERR_INVALID_PARAM;
        std::memcpy(payload->spsppsBuffer, headers.data(), headers.size());
        *payload->outSPSPPSPayloadSize = static_cast<uint32_t>(headers.size());
        return NV_ENC_SUCCESS;
    }
    NVENCSTATUS destroyEncoder() override
    {
        x264_.close();
        // Drops the pointers without deleting the buffers, so packets of a later encoder cannot
        // land in buffers queued for this one.
        waiting_.clear();
        return NV_ENC_SUCCESS;
    }

private:
    struct InputBuffer
    {
        std::vector<unsigned char> bytes;
        uint32_t pitch = 0;
    };
    struct OutputBuffer
    {
        Packet packet;
        bool filled = false;
    };

    // Packets fill the bitstream buffers in the order the pictures were submitted.
    void distribute()
    {
        // Packets come in decode order, buffers in submission order. With two B frames, the
        // buffers of pictures 0, 1, 2, 3 receive the packets stamped 0, 3, 1, 2, so the stamp has
        // to be read from the locked bitstream, not assumed from the picture submitted with it.
        while (!waiting_.empty() && !x264_.packets().empty())
        {
            waiting_.front()->packet = std::move(x264_.packets().front());
            waiting_.front()->filled = true;
            x264_.packets().pop_front();
            waiting_.pop_front();
        }
    }

    std::shared_ptr<NvencScript> script_;
    X264 x264_;
    int width_ = 0, height_ = 0;
    // Not owned: a queued buffer has to stay alive until its packet arrives or destroyEncoder
    // empties the queue.
    std::deque<OutputBuffer*> waiting_;
    int contextToken_ = 0;
};

} // namespace

QsvFake::QsvFake() : script_(std::make_shared<QsvScript>())
{
    // The lambda captures this local copy and not the object itself, so a backend that outlives
    // the guard still has its script.
    auto script = script_;
    previous_ = qsv::setBackendFactory([script] { return std::make_unique<FakeQsvBackend>(script); });
}

QsvFake::~QsvFake()
{
    // Puts back the factory found at construction, so nested guards have to be destroyed in
    // reverse order of creation.
    qsv::setBackendFactory(previous_);
}

NvencFake::NvencFake() : script_(std::make_shared<NvencScript>())
{
    // As on the Quick Sync side, the factory shares ownership of the script, and every backend it
    // makes reports into the same counters.
    auto script = script_;
    previous_ = nvenc::setBackendFactory([script] { return std::make_unique<FakeNvencBackend>(script); });
}

NvencFake::~NvencFake()
{
    nvenc::setBackendFactory(previous_);
}

} // namespace fakehw
