/*
 * Drives a hardware video encoder over NV12 frames in system memory. Init opens a session on the
 * backend, translates the caller's parameters and has ResetMFXComponents build the surfaces, the
 * encoder and a ring of output tasks. A frame then goes from getFreeSurface through submit, which
 * ties it to a free task, to syncOldest, which waits for the earliest pending task and exposes its
 * bytes as a packet. Each delivered task has to be given back with releaseOldest, or the ring
 * fills and submit refuses frames. Close undoes everything and may be repeated.
 */
#include "EncodingPipeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace qsv
{

namespace
{

// Default target of message_, installed by the constructor.
void printToConsole(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

// Rounds up to a multiple of alignment: 1080 with 16 gives 1095 / 16 * 16 = 1088.
mfxU16 alignTo(mfxU16 value, int alignment)
{
    return static_cast<mfxU16>((value + alignment - 1) / alignment * alignment);
}

} // namespace

// Result is in kbps. For example, 1920x1080 at 30 fps with a codec other than MPEG-2 and usage 4
// gives 2073600 * 30 * 0.07 / 1000, about 4354; usage 7 raises that to about 5660. Rates below 1
// fps count as 1, and the result stays within 100 to 4000000.
mfxU32 defaultBitRate(mfxU32 codecId, mfxU16 targetUsage, int width, int height, double frameRate)
{
    double bitsPerPixel = codecId == MFX_CODEC_MPEG2 ? 0.14 : 0.07;
    // Faster usages compress less well.
    if (targetUsage >= 6)
        bitsPerPixel *= 1.3;
    else if (targetUsage <= 2)
        bitsPerPixel *= 0.9;
    const double kbps = double(width) * height * std::max(frameRate, 1.0) * bitsPerPixel / 1000;
    return static_cast<mfxU32>(std::clamp(kbps, 100.0, 4000000.0));
}

// Tries three forms in turn, overwriting num and den each time. 25 matches as 25/1. 29.97 misses
// 30/1 by 0.03 but matches 30000/1001. 12.5 fits neither, since 13000 is far from 12512.5, and
// ends as 125000/10000.
void frameRateToMfx(double frameRate, mfxU32& num, mfxU32& den)
{
    num = static_cast<mfxU32>(frameRate + 0.5);
    den = 1;
    if (std::fabs(num - frameRate) < 0.0001)
        return;
    num = static_cast<mfxU32>(frameRate * 1.001 + 0.5) * 1000;
    den = 1001;
    if (std::fabs(num - frameRate * 1001) < 10)
        return;
    num = static_cast<mfxU32>(frameRate * 10000 + 0.5);
    den = 10000;
}

// ---------------------------------------------------------------------------------------------

void EncodeTaskPool::init(int size, size_t bitstreamBytes)
{
    clear();
    tasks_.resize(size);
    for (EncodeTask& task : tasks_)
    {
        // The bitstream points into the task's own vector, so anything that reallocates buffer
        // must also renew Data and MaxLength, as submit does.
        task.buffer.assign(bitstreamBytes, 0);
        task.bitstream.Data = task.buffer.data();
        task.bitstream.MaxLength = static_cast<mfxU32>(bitstreamBytes);
    }
}

void EncodeTaskPool::clear()
{
    tasks_.clear();
    start_ = 0;
}

// A task is free while it has no sync point. Searching from the oldest task onwards keeps the ring
// in submission order: with 4 tasks, start_ at 2 and tasks 2 and 3 pending, the answer is 0. A
// full or empty pool yields size(), which callers must check before indexing.
int EncodeTaskPool::freeTask() const
{
    const int n = size();
    for (int i = 0; i < n; i++)
    {
        const int index = (start_ + i) % n;
        if (!tasks_[index].syncPoint)
            return index;
    }
    return n;
}

void EncodeTaskPool::releaseOldest()
{
    const int n = size();
    if (n == 0)
        return;
    EncodeTask& task = tasks_[start_];
    task.syncPoint = nullptr;
    // Rewinding the bitstream lets the next frame use the whole buffer.
    task.bitstream.DataOffset = 0;
    task.bitstream.DataLength = 0;
    // Moves start_ to the next pending task. If none is pending, n steps lead back to the same
    // slot, which freeTask then offers first.
    for (int i = 0; i < n; i++)
    {
        start_ = (start_ + 1) % n;
        if (tasks_[start_].syncPoint)
            break;
    }
}

// ---------------------------------------------------------------------------------------------

CEncodingPipeline::CEncodingPipeline() : message_(printToConsole) {}

CEncodingPipeline::~CEncodingPipeline()
{
    Close();
}

// Passes the status through unchanged, so a caller can log and return in one statement.
mfxStatus CEncodingPipeline::fail(mfxStatus status, int line)
{
    std::printf("\nReturn on error: error code %d,\t%s\t%d\n\n", int(status), __FILE__, line);
    return status;
}

mfxStatus CEncodingPipeline::Init(const QsvInputParams& params, mfxU8* sps, mfxU16* spsLength, mfxU8* pps,
                                  mfxU16* ppsLength)
{
    // Makes a repeated Init start from nothing.
    Close();
    backend_ = createBackend();
    if (!backend_)
        return fail(MFX_ERR_NULL_PTR, __LINE__);

    mfxVersion minimum = {{0, 1}}; // API 1.0
    mfxStatus status = backend_->init(MFX_IMPL_HARDWARE_ANY, &minimum);
    if (status != MFX_ERR_NONE)
        status = backend_->init(MFX_IMPL_HARDWARE, &minimum);
    if (status != MFX_ERR_NONE)
        return fail(status, __LINE__);
    mfxVersion version = {};
    status = backend_->queryVersion(&version);
    if (status != MFX_ERR_NONE)
        return fail(status, __LINE__);

    inputParams_ = params;
    videoParams_ = {};
    mfxInfoMFX& mfx = videoParams_.mfx;
    mfx.CodecId = params.codecId;
    mfx.CodecProfile = params.codecProfile;
    mfx.TargetUsage = params.targetUsage;
    mfx.TargetKbps = params.bitRate;
    // Multipliers of 0 and 1 both mean no scaling, so only larger ones are passed on.
    mfx.BRCParamMultiplier = params.bitRateMultiplier > 1 ? params.bitRateMultiplier : 0;
    mfx.RateControlMethod = params.rateControl;
    mfx.NumSlice = params.numSlices;
    frameRateToMfx(params.frameRate, mfx.FrameInfo.FrameRateExtN, mfx.FrameInfo.FrameRateExtD);
    mfx.EncodedOrder = 0;
    // One group of pictures lasts about a second: 29.97 fps gives 30 frames.
    mfx.GopPicSize = static_cast<mfxU16>(params.frameRate + 0.5);
    mfx.GopRefDist = params.refDist;
    mfx.IdrInterval = 0;
    mfx.FrameInfo.FourCC = MFX_FOURCC_NV12;
    mfx.FrameInfo.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    mfx.FrameInfo.PicStruct = params.picStruct;
    // The encoder wants dimensions in multiples of 16, and of 32 for the height of non-progressive
    // content: 720 lines stay 720 or become 736. The crop fields below keep the real picture size.
    mfx.FrameInfo.Width = alignTo(params.width, 16);
    mfx.FrameInfo.Height = alignTo(params.height, params.picStruct == MFX_PICSTRUCT_PROGRESSIVE ? 16 : 32);
    mfx.FrameInfo.CropX = 0;
    mfx.FrameInfo.CropY = 0;
    mfx.FrameInfo.CropW = params.width;
    mfx.FrameInfo.CropH = params.height;
    videoParams_.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY;
    videoParams_.AsyncDepth = params.asyncDepth;
    // Prepared like the sample pipelines do, but left unattached: the encoder's defaults serve.
    codingOption_.Header.BufferId = MFX_EXTBUFF_CODING_OPTION;
    codingOption_.Header.BufferSz = sizeof(codingOption_);
    codingOption2_.Header.BufferId = MFX_EXTBUFF_CODING_OPTION2;
    codingOption2_.Header.BufferSz = sizeof(codingOption2_);

    // Has to be set before the call below, which otherwise answers MFX_ERR_NOT_INITIALIZED.
    hasEncoder_ = true;
    status = ResetMFXComponents(&inputParams_);
    if (status != MFX_ERR_NONE)
        return fail(status, __LINE__);

    // The headers are optional and are fetched only when all four pointers are given. They can be
    // read only now that the encoder is initialised.
    if (sps && spsLength && pps && ppsLength)
    {
        mfxU8 spsBuffer[128] = {};
        mfxU8 ppsBuffer[128] = {};
        mfxExtCodingOptionSPSPPS headers = {};
        headers.Header.BufferId = MFX_EXTBUFF_CODING_OPTION_SPSPPS;
        headers.Header.BufferSz = sizeof(headers);
        // The size fields hold the capacity on the way in and the actual header length on the way
        // out.
        headers.SPSBuffer = spsBuffer;
        headers.SPSBufSize = sizeof(spsBuffer);
        headers.PPSBuffer = ppsBuffer;
        headers.PPSBufSize = sizeof(ppsBuffer);
        mfxExtBuffer* extensions[] = {&headers.Header};
        mfxVideoParam current = {};
        current.ExtParam = extensions;
        current.NumExtParam = 1;
        status = backend_->getVideoParam(&current);
        if (status != MFX_ERR_NONE)
            return fail(status, __LINE__);
        *spsLength = std::min<mfxU16>(headers.SPSBufSize, 128);
        *ppsLength = std::min<mfxU16>(headers.PPSBufSize, 128);
        // The caller's arrays must have room for up to 128 bytes each.
        std::memcpy(sps, spsBuffer, *spsLength);
        std::memcpy(pps, ppsBuffer, *ppsLength);
    }
    return MFX_ERR_NONE;
}

// Rebuilds the encoder from videoParams_ as Init filled it. Pending tasks are dropped, so packets
// still wanted must be collected first.
mfxStatus CEncodingPipeline::ResetMFXComponents(const QsvInputParams* params)
{
    const char* operation = "CEncodingPipeline::ResetMFXComponents";
    if (!params)
        return MFX_ERR_NULL_PTR;
    if (!hasEncoder_ || !backend_)
        return MFX_ERR_NOT_INITIALIZED;

    // The encoder closes first because it may still be using the surfaces and bitstream buffers
    // released next.
    backend_->encodeClose();
    freeSurfaces();
    taskPool_.clear();

    mfxStatus status = allocateSurfaces();
    if (status != MFX_ERR_NONE)
        return fail(status, __LINE__);

    status = backend_->encodeInit(&videoParams_);
    // Partial acceleration is only a warning to the library, but here it counts as failure; other
    // warnings are accepted.
    if (status == MFX_WRN_PARTIAL_ACCELERATION)
    {
        message_("Error in %s: hardware acceleration not supported, return\n", operation);
        return MFX_ERR_UNSUPPORTED;
    }
    if (status < MFX_ERR_NONE)
        return fail(status, __LINE__);

    const int poolSize = videoParams_.AsyncDepth;
    if (poolSize == 0)
        return fail(MFX_ERR_UNDEFINED_BEHAVIOR, __LINE__);
    // Four bytes per pixel, so 1920x1088 gets 8355840 bytes per task. submit enlarges a buffer
    // that still proves too small.
    const size_t bytes = size_t(videoParams_.mfx.FrameInfo.Width) * videoParams_.mfx.FrameInfo.Height * 4;
    taskPool_.init(poolSize, bytes);
    return MFX_ERR_NONE;
}

mfxStatus CEncodingPipeline::allocateSurfaces()
{
    mfxFrameAllocRequest request = {};
    mfxStatus status = backend_->queryIOSurf(&videoParams_, &request);
    if (status < MFX_ERR_NONE)
        return status;
    // Each task in flight may hold a surface, so fewer surfaces than AsyncDepth cannot serve the
    // pool.
    if (request.NumFrameSuggested < videoParams_.AsyncDepth)
        return MFX_ERR_MEMORY_ALLOC;

    const mfxFrameInfo& info = videoParams_.mfx.FrameInfo;
    const size_t pitch = info.Width;
    // NV12 takes a full-size Y plane plus a half-size interleaved UV plane: 1920x1088 needs
    // 3133440 bytes.
    const size_t frameBytes = pitch * info.Height * 3 / 2;
    const int count = request.NumFrameSuggested;
    // One block holds all frames, and the surfaces keep raw pointers into it, so it must not be
    // resized while they exist.
    surfaceMemory_.assign(frameBytes * count, 0);
    surfaces_.assign(count, mfxFrameSurface1{});
    for (int i = 0; i < count; i++)
    {
        mfxFrameSurface1& surface = surfaces_[i];
        surface.Info = info;
        mfxU8* base = surfaceMemory_.data() + frameBytes * i;
        surface.Data.Y = base;
        surface.Data.UV = base + pitch * info.Height;
        surface.Data.PitchLow = static_cast<mfxU16>(pitch & 0xffff);
        surface.Data.PitchHigh = static_cast<mfxU16>(pitch >> 16);
    }
    return MFX_ERR_NONE;
}

void CEncodingPipeline::freeSurfaces()
{
    surfaces_.clear();
    surfaceMemory_.clear();
}

void CEncodingPipeline::Close()
{
    // Teardown runs from the encoder to its memory and finally the session that the encoder
    // belongs to.
    if (backend_)
    {
        if (hasEncoder_)
            backend_->encodeClose();
        freeSurfaces();
        taskPool_.clear();
        backend_->close();
    }
    freeSurfaces();
    taskPool_.clear();
    hasEncoder_ = false;
    backend_.reset();
}

// Looks at least once, even with a wait of 0, then polls every 10 ms. The surface is not reserved:
// until the encoder locks it, another call can return the same one.
mfxFrameSurface1* CEncodingPipeline::getFreeSurface(mfxU32 waitMilliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
    for (;;)
    {
        for (mfxFrameSurface1& surface : surfaces_)
            if (surface.Data.Locked == 0)
                return &surface;
        if (surfaces_.empty() || std::chrono::steady_clock::now() >= deadline)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A null surface asks the encoder to drain the frames it has buffered. MFX_ERR_NOT_FOUND means
// every task is pending, so the oldest must be collected and released before trying again.
mfxStatus CEncodingPipeline::submit(mfxFrameSurface1* surface, const char* operation)
{
    if (!hasEncoder_ || !backend_)
    {
        message_("Error in %s, encode frame by pipeline failed\n", operation);
        return MFX_ERR_NOT_INITIALIZED;
    }
    if (!hasTaskPool())
    {
        message_("Error in %s, encode frame by pipeline failed, status %d\n", operation,
                 int(MFX_ERR_NOT_INITIALIZED));
        return MFX_ERR_NOT_INITIALIZED;
    }
    const int index = taskPool_.freeTask();
    if (index >= taskPool_.size())
    {
        message_("Error in %s, encode frame by pipeline failed, status %d\n", operation,
                 int(MFX_ERR_NOT_FOUND));
        return MFX_ERR_NOT_FOUND;
    }
    EncodeTask& task = taskPool_.task(index);
    // A busy device is retried, but not for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;)
    {
        const mfxStatus status =
            backend_->encodeFrameAsync(nullptr, surface, &task.bitstream, &task.syncPoint);
        if (status == MFX_ERR_NOT_ENOUGH_BUFFER)
        {
            mfxVideoParam current = {};
            const mfxStatus paramStatus = backend_->getVideoParam(&current);
            const size_t multiplier = std::max<mfxU16>(current.mfx.BRCParamMultiplier, 1);
            const size_t bytes = size_t(current.mfx.BufferSizeInKB) * multiplier * 1000;
            // Requiring real growth keeps this retry from looping for ever on the same size.
            if (paramStatus != MFX_ERR_NONE || bytes <= task.bitstream.MaxLength)
            {
                message_("Error in %s, could not enlarge the bitstream buffer, status %d\n", operation,
                         int(paramStatus != MFX_ERR_NONE ? paramStatus : status));
                return status;
            }
            // Bytes already in the bitstream move to the front of the new buffer, which is why
            // DataOffset returns to 0.
            std::vector<mfxU8> larger(bytes, 0);
            std::memcpy(larger.data(), task.buffer.data() + task.bitstream.DataOffset,
                        task.bitstream.DataLength);
            task.buffer.swap(larger);
            task.bitstream.Data = task.buffer.data();
            task.bitstream.DataOffset = 0;
            task.bitstream.MaxLength = static_cast<mfxU32>(bytes);
            continue;
        }
        // A warning with a sync point means the frame was accepted. This must be tested before the
        // retry below, which would submit the frame twice.
        if (status > MFX_ERR_NONE && task.syncPoint)
            return MFX_ERR_NONE;
        if (status > MFX_ERR_NONE)
        {
            if (std::chrono::steady_clock::now() >= deadline)
            {
                message_("Error in %s, encoder kept answering %d for 60 s\n", operation, int(status));
                return MFX_ERR_DEVICE_FAILED;
            }
            if (status == MFX_WRN_DEVICE_BUSY)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // MFX_ERR_MORE_DATA is a normal answer: the encoder kept the frame without output yet or,
        // when draining, has nothing left. The task gets no sync point and stays free.
        if (status == MFX_ERR_NONE || status == MFX_ERR_MORE_DATA)
            return status;
        message_("Error in %s, encoder refused the frame, status %d\n", operation, int(status));
        return status;
    }
}

// False with waitStatus MFX_ERR_NONE means nothing is pending; false with another status means the
// wait did not succeed, and the task stays in place for another attempt.
bool CEncodingPipeline::syncOldest(mfxU32 waitMilliseconds, QsvPacket& packet, mfxStatus& waitStatus)
{
    waitStatus = MFX_ERR_NONE;
    if (!hasTaskPool() || !backend_)
        return false;
    EncodeTask& task = taskPool_.task(taskPool_.start());
    if (!task.syncPoint)
        return false;
    waitStatus = backend_->syncOperation(task.syncPoint, waitMilliseconds);
    if (waitStatus != MFX_ERR_NONE)
        return false;
    const mfxBitstream& bs = task.bitstream;
    // The packet borrows the task's buffer without copying. Its data must be used before
    // releaseOldest frees the slot for another frame.
    packet.data = bs.Data + bs.DataOffset;
    packet.size = bs.DataLength;
    packet.pts = static_cast<mfxI64>(bs.TimeStamp);
    packet.dts = bs.DecodeTimeStamp;
    // The xI and xIDR flags describe the second field of an interlaced frame, so an intra picture
    // in either field marks a key packet.
    packet.key =
        (bs.FrameType & (MFX_FRAMETYPE_I | MFX_FRAMETYPE_IDR | MFX_FRAMETYPE_xI | MFX_FRAMETYPE_xIDR)) != 0;
    return true;
}

} // namespace qsv
