/*
 * Forwards encoder calls to one Media SDK session that sits on a VA display opened from a DRM
 * render node. init builds up the session, the device file and the display, then ties the display
 * to the session; close takes them down again. The three members hold null, null and -1 while
 * nothing is open, and the encoder calls test the session before they reach the library. A factory
 * behind a mutex decides which backend createBackend hands out, with this one as the default.
 */
#include "QsvBackend.h"

#include <va/va.h>
#include <va/va_drm.h>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace qsv
{

namespace
{

class MediaSdkBackend : public QsvBackend
{
public:
    ~MediaSdkBackend() override { close(); }

    mfxStatus init(mfxIMPL implementation, mfxVersion* version) override
    {
        // A repeated init starts from nothing, so an earlier session, display and device file are
        // not leaked.
        close();
        mfxStatus status = MFXInit(implementation, version, &session_);
        if (status != MFX_ERR_NONE)
        {
            // close goes by this pointer, so it must not keep anything from a failed MFXInit.
            session_ = nullptr;
            return status;
        }
        // On Linux the hardware library needs a VA display before it can report surface needs.
        if (!openDisplay())
        {
            close();
            return MFX_ERR_DEVICE_FAILED;
        }
        status = MFXVideoCORE_SetHandle(session_, MFX_HANDLE_VA_DISPLAY, display_);
        if (status != MFX_ERR_NONE)
            close();
        return status;
    }
    mfxStatus queryVersion(mfxVersion* version) override
    {
        return session_ ? MFXQueryVersion(session_, version) : MFX_ERR_NOT_INITIALIZED;
    }
    mfxStatus queryIOSurf(mfxVideoParam* params, mfxFrameAllocRequest* request) override
    {
        return session_ ? MFXVideoENCODE_QueryIOSurf(session_, params, request) : MFX_ERR_NOT_INITIALIZED;
    }
    mfxStatus encodeInit(mfxVideoParam* params) override
    {
        return session_ ? MFXVideoENCODE_Init(session_, params) : MFX_ERR_NOT_INITIALIZED;
    }
    mfxStatus getVideoParam(mfxVideoParam* params) override
    {
        return session_ ? MFXVideoENCODE_GetVideoParam(session_, params) : MFX_ERR_NOT_INITIALIZED;
    }
    mfxStatus encodeFrameAsync(mfxEncodeCtrl* control, mfxFrameSurface1* surface, mfxBitstream* bitstream,
                               mfxSyncPoint* syncPoint) override
    {
        return session_ ? MFXVideoENCODE_EncodeFrameAsync(session_, control, surface, bitstream, syncPoint)
                        : MFX_ERR_NOT_INITIALIZED;
    }
    mfxStatus syncOperation(mfxSyncPoint syncPoint, mfxU32 waitMilliseconds) override
    {
        return session_ ? MFXVideoCORE_SyncOperation(session_, syncPoint, waitMilliseconds)
                        : MFX_ERR_NOT_INITIALIZED;
    }
    // With no session there is no encoder to close, which counts as success here, while the calls
    // above report MFX_ERR_NOT_INITIALIZED.
    mfxStatus encodeClose() override { return session_ ? MFXVideoENCODE_Close(session_) : MFX_ERR_NONE; }
    void close() override
    {
        // Reverse order of init: the session uses the display, and the display uses the device
        // file. Resetting each member makes a second close, such as the destructor's, do nothing.
        if (session_)
            MFXClose(session_);
        session_ = nullptr;
        if (display_)
            vaTerminate(display_);
        display_ = nullptr;
        if (drmFile_ >= 0)
            ::close(drmFile_);
        drmFile_ = -1;
    }

private:
    bool openDisplay()
    {
        // Tries renderD128 to renderD135 and keeps the first node whose display initialises. A
        // node that opens but fails gives back its display and file before the next is tried.
        for (int node = 128; node < 136 && !display_; node++)
        {
            const std::string path = "/dev/dri/renderD" + std::to_string(node);
            drmFile_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (drmFile_ < 0)
                continue;
            display_ = vaGetDisplayDRM(drmFile_);
            int major = 0, minor = 0;
            if (display_ && vaInitialize(display_, &major, &minor) == VA_STATUS_SUCCESS)
                return true;
            if (display_)
                vaTerminate(display_);
            display_ = nullptr;
            ::close(drmFile_);
            drmFile_ = -1;
        }
        return display_ != nullptr;
    }

    mfxSession session_ = nullptr;
    VADisplay display_ = nullptr;
    int drmFile_ = -1;
};

std::mutex factoryMutex;
QsvBackendFactory backendFactory = createMediaSdkBackend;

} // namespace

std::unique_ptr<QsvBackend> createMediaSdkBackend()
{
    return std::make_unique<MediaSdkBackend>();
}

QsvBackendFactory setBackendFactory(QsvBackendFactory factory)
{
    std::lock_guard<std::mutex> lock(factoryMutex);
    QsvBackendFactory previous = std::move(backendFactory);
    // Calling an empty std::function throws, so an empty argument restores the default instead.
    backendFactory = factory ? std::move(factory) : QsvBackendFactory(createMediaSdkBackend);
    return previous;
}

std::unique_ptr<QsvBackend> createBackend()
{
    QsvBackendFactory factory;
    {
        std::lock_guard<std::mutex> lock(factoryMutex);
        // Copied under the lock but called after its release, so a factory that itself calls
        // setBackendFactory does not deadlock.
        factory = backendFactory;
    }
    return factory();
}

} // namespace qsv
