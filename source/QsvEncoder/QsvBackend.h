#pragma once

// The Media SDK calls the Quick Sync pipeline makes, behind one small interface: the real backend
// goes through the Media SDK dispatcher on a VA display; tests put an encoder of their own behind
// it. One backend is one session with at most one encoder.

#include <mfx/mfxvideo.h>

#include <functional>
#include <memory>

namespace qsv
{

class QsvBackend
{
public:
    virtual ~QsvBackend() = default;

    // MFXInit, plus on Linux the VA display the encoder needs before QueryIOSurf.
    virtual mfxStatus init(mfxIMPL implementation, mfxVersion* version) = 0;
    virtual mfxStatus queryVersion(mfxVersion* version) = 0;
    virtual mfxStatus queryIOSurf(mfxVideoParam* params, mfxFrameAllocRequest* request) = 0;
    virtual mfxStatus encodeInit(mfxVideoParam* params) = 0;
    virtual mfxStatus getVideoParam(mfxVideoParam* params) = 0;
    virtual mfxStatus encodeFrameAsync(mfxEncodeCtrl* control, mfxFrameSurface1* surface,
                                       mfxBitstream* bitstream, mfxSyncPoint* syncPoint) = 0;
    virtual mfxStatus syncOperation(mfxSyncPoint syncPoint, mfxU32 waitMilliseconds) = 0;
    // Closes the encoder; one that was never initialised is fine.
    virtual mfxStatus encodeClose() = 0;
    // Closes the session (and the display).
    virtual void close() = 0;
};

using QsvBackendFactory = std::function<std::unique_ptr<QsvBackend>()>;

// The Media SDK dispatcher on the first DRM render node.
std::unique_ptr<QsvBackend> createMediaSdkBackend();

// What new pipelines are made with (the Media SDK backend unless replaced). Replaced by tests
// before any pipeline exists; returns the previous factory.
QsvBackendFactory setBackendFactory(QsvBackendFactory factory);
std::unique_ptr<QsvBackend> createBackend();

} // namespace qsv
