#pragma once

// A synchronous Quick Sync encoding pipeline: one NV12 frame in, at most one packet out per call,
// over system-memory surfaces sized by the encoder's own request and a small pool of encode
// tasks (one per step of asynchronous depth).

#include "QsvBackend.h"

#include <cstdarg>
#include <memory>
#include <vector>

namespace qsv
{

// The pipeline's input parameters. Every field not set is 0.
struct QsvInputParams
{
    mfxU32 codecId = 0;      // MFX_CODEC_AVC or MFX_CODEC_MPEG2
    mfxU16 codecProfile = 0; // 0: the encoder's choice
    mfxU16 targetUsage = 0;  // 1 best quality to 7 best speed
    mfxU32 colorFormat = 0;  // FourCC
    mfxU16 picStruct = 0;    // MFX_PICSTRUCT_PROGRESSIVE, ...
    mfxU16 width = 0, height = 0;
    mfxF64 frameRate = 0;
    // Target bit rate in kbit/s, times bitRateMultiplier: the Media SDK's rate fields are 16-bit.
    mfxU16 bitRate = 0;
    mfxU16 bitRateMultiplier = 0; // 0 counts as 1
    bool hardware = false;
    mfxU16 asyncDepth = 0;
    mfxU16 refDist = 0;     // reference distance: B frames + 1; 0 the encoder's choice
    mfxU16 rateControl = 0; // MFX_RATECONTROL_CBR, ...
    mfxU16 lookAheadDepth = 0;
    mfxU16 maxSliceSize = 0;
    mfxU16 numSlices = 0;
};

// A default target bit rate (kbit/s) for a codec, target usage, size and frame rate: about 0.07
// bits per pixel for H.264 at balanced usage, more for MPEG-2 and for faster usages.
mfxU32 defaultBitRate(mfxU32 codecId, mfxU16 targetUsage, int width, int height, double frameRate);

// The Media SDK's frame-rate fraction: den 1 for whole rates, 1001 for the NTSC-style rates,
// else 10000.
void frameRateToMfx(double frameRate, mfxU32& num, mfxU32& den);

// One encode task: an output bitstream and the sync point of the frame encoding into it.
struct EncodeTask
{
    mfxBitstream bitstream = {};
    std::vector<mfxU8> buffer;
    mfxSyncPoint syncPoint = nullptr;
};

// The ring of encode tasks. A free task has no sync point; the oldest pending one sits at start.
class EncodeTaskPool
{
public:
    void init(int size, size_t bitstreamBytes);
    void clear();
    int size() const { return static_cast<int>(tasks_.size()); }
    // The first task without a sync point from the start index on, wrapping round; size() if none.
    int freeTask() const;
    int start() const { return start_; }
    EncodeTask& task(int index) { return tasks_[index]; }
    // After the oldest task's packet was taken: clears its sync point and data, and moves the
    // start index on, one step at least, to the next task with a sync point, at most once round.
    void releaseOldest();

private:
    std::vector<EncodeTask> tasks_;
    int start_ = 0;
};

// One packet taken from the oldest task; the bytes stay valid until the task is released.
struct QsvPacket
{
    const mfxU8* data = nullptr;
    mfxU32 size = 0;
    mfxI64 pts = 0; // 90 kHz
    mfxI64 dts = 0; // 90 kHz
    bool key = false;
};

class CEncodingPipeline
{
public:
    // The printf-style sink of the pipeline's "Error in ..." messages; the "Return on error"
    // trace of failing Media SDK calls goes to standard output.
    using MessageFunction = void (*)(const char* format, ...);

    CEncodingPipeline();
    ~CEncodingPipeline();
    CEncodingPipeline(const CEncodingPipeline&) = delete;
    CEncodingPipeline& operator=(const CEncodingPipeline&) = delete;

    void setMessageFunction(MessageFunction message) { message_ = message; }

    // Opens a hardware session, sets up the encoder, its surfaces and its tasks. With all four
    // header arguments given, the SPS and PPS (at most 128 bytes each) are copied out.
    mfxStatus Init(const QsvInputParams& params, mfxU8* sps, mfxU16* spsLength, mfxU8* pps,
                   mfxU16* ppsLength);
    // Closes the encoder and sets it up again with new surfaces and tasks.
    mfxStatus ResetMFXComponents(const QsvInputParams* params);
    void Close();

    bool hasEncoder() const { return hasEncoder_; }
    bool hasTaskPool() const { return taskPool_.size() > 0; }
    const mfxVideoParam& videoParams() const { return videoParams_; }
    int surfaceCount() const { return static_cast<int>(surfaces_.size()); }
    EncodeTaskPool& taskPool() { return taskPool_; }

    // A surface the encoder does not hold, waiting up to waitMilliseconds; null when none came free.
    mfxFrameSurface1* getFreeSurface(mfxU32 waitMilliseconds);
    // Submits a surface (null: drain) into a free task; the status of the submission (MFX_ERR_NONE
    // when a frame is on its way, MFX_ERR_MORE_DATA when the encoder wants more input) or the
    // failure, which is reported under `operation`.
    mfxStatus submit(mfxFrameSurface1* surface, const char* operation);
    // Waits for the oldest task. True with its packet; false when no task is pending or the wait
    // failed (waitStatus tells which: MFX_ERR_NONE with nothing pending).
    bool syncOldest(mfxU32 waitMilliseconds, QsvPacket& packet, mfxStatus& waitStatus);
    void releaseOldest() { taskPool_.releaseOldest(); }

private:
    mfxStatus allocateSurfaces();
    void freeSurfaces();
    mfxStatus fail(mfxStatus status, int line);

    std::unique_ptr<QsvBackend> backend_;
    bool hasEncoder_ = false;
    EncodeTaskPool taskPool_;
    mfxVideoParam videoParams_ = {};
    QsvInputParams inputParams_;
    mfxExtCodingOption codingOption_ = {};
    mfxExtCodingOption2 codingOption2_ = {};
    std::vector<mfxU8> surfaceMemory_;
    std::vector<mfxFrameSurface1> surfaces_;
    MessageFunction message_;
};

} // namespace qsv
