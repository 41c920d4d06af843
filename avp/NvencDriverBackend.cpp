// The NVENC backend over the CUDA driver and the NVENC library, both loaded at run time.

#include "NvEncoder.h"

#include <mutex>

// The loader reports libraries it cannot open; a missing driver is an ordinary answer here.
#define FFNV_LOG_FUNC(logctx, msg, ...) ((void)(logctx))
#define FFNV_DEBUG_LOG_FUNC(logctx, msg, ...) ((void)(logctx))
#include <ffnvcodec/dynlink_loader.h>

namespace nvenc
{

namespace
{

constexpr int NotLoaded = 999; // CUDA_ERROR_UNKNOWN, for calls made without a driver

// Holds two function tables and one encode session. cuInit fills the CUDA table, openSession loads
// NVENC and opens the session on a context from ctxCreate, and the later methods forward to that
// session. The driver's status codes go back unchanged.
class DriverBackend : public NvencBackend
{
public:
    // Unloads the libraries and nothing else: the session and any CUDA context must be ended with
    // destroyEncoder and ctxDestroy first, while the function pointers still lead into loaded
    // code.
    ~DriverBackend() override
    {
        if (nvenc_)
            nvenc_free_functions(&nvenc_);
        if (cuda_)
            cuda_free_functions(&cuda_);
    }

    int cuInit() override
    {
        // A table loaded earlier is kept, so a repeated call just runs the driver's cuInit again,
        // which CUDA allows. After a failed load the pointer stays null and the next call tries
        // once more.
        if (!cuda_ && cuda_load_functions(&cuda_, nullptr) < 0)
        {
            cuda_ = nullptr;
            return NotLoaded;
        }
        return cuda_->cuInit(0);
    }
    int deviceCount(int* count) override { return cuda_ ? cuda_->cuDeviceGetCount(count) : NotLoaded; }
    int deviceGet(int* device, int ordinal) override
    {
        return cuda_ ? cuda_->cuDeviceGet(device, ordinal) : NotLoaded;
    }
    int computeCapability(int* major, int* minor, int device) override
    {
        return cuda_ ? cuda_->cuDeviceComputeCapability(major, minor, device) : NotLoaded;
    }
    int ctxCreate(void** context, int device) override
    {
        // CUcontext is itself an opaque pointer, so the void* slot can receive it. CUDA makes the
        // new context current on the calling thread; ctxPopCurrent detaches it again.
        return cuda_ ? cuda_->cuCtxCreate(reinterpret_cast<CUcontext*>(context), 0, device) : NotLoaded;
    }
    int ctxPopCurrent() override
    {
        CUcontext dummy = nullptr;
        // cuCtxPopCurrent needs somewhere to put the context it detaches. The value is dropped
        // because the caller already holds the handle from ctxCreate; the context lives on until
        // ctxDestroy.
        return cuda_ ? cuda_->cuCtxPopCurrent(&dummy) : NotLoaded;
    }
    int ctxDestroy(void* context) override
    {
        return cuda_ ? cuda_->cuCtxDestroy(static_cast<CUcontext>(context)) : NotLoaded;
    }

    NVENCSTATUS openSession(void* cudaContext) override
    {
        if (!nvenc_ && nvenc_load_functions(&nvenc_, nullptr) < 0)
        {
            nvenc_ = nullptr;
            return NV_ENC_ERR_NO_ENCODE_DEVICE;
        }
        // The number has the major version above the lowest four bits and the minor version in
        // them. Headers of 12.1 give (12 << 4) | 1 = 193, so a driver that answers 192, for 12.0,
        // is refused below.
        uint32_t maxVersion = 0;
        if (nvenc_->NvEncodeAPIGetMaxSupportedVersion(&maxVersion) != NV_ENC_SUCCESS)
            return NV_ENC_ERR_NO_ENCODE_DEVICE;
        // The driver must know the interface version the headers describe.
        if (((NVENCAPI_MAJOR_VERSION << 4) | NVENCAPI_MINOR_VERSION) > maxVersion)
            return NV_ENC_ERR_INVALID_VERSION;
        functions_ = {};
        // The library checks the version field before it fills the table, so it must be set after
        // the clearing and before NvEncodeAPICreateInstance.
        functions_.version = NV_ENCODE_API_FUNCTION_LIST_VER;
        NVENCSTATUS status = nvenc_->NvEncodeAPICreateInstance(&functions_);
        if (status != NV_ENC_SUCCESS)
            return status;
        NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS params = {};
        params.version = NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER;
        params.deviceType = NV_ENC_DEVICE_TYPE_CUDA;
        params.device = cudaContext;
        params.apiVersion = NVENCAPI_VERSION;
        status = functions_.nvEncOpenEncodeSessionEx(&params, &encoder_);
        // The other methods take a non-null encoder_ as proof of an open session, so a failed open
        // must leave it null.
        if (status != NV_ENC_SUCCESS)
            encoder_ = nullptr;
        return status;
    }
    NVENCSTATUS getPresetConfig(GUID codec, GUID preset, NV_ENC_TUNING_INFO tuning,
                                NV_ENC_PRESET_CONFIG* config) override
    {
        // Until openSession succeeds, functions_ may hold null pointers; testing encoder_ keeps
        // this call and the ones below from jumping through them.
        return encoder_ ? functions_.nvEncGetEncodePresetConfigEx(encoder_, codec, preset, tuning, config)
                        : NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    }
    NVENCSTATUS initializeEncoder(NV_ENC_INITIALIZE_PARAMS* params) override
    {
        return encoder_ ? functions_.nvEncInitializeEncoder(encoder_, params)
                        : NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    }
    NVENCSTATUS createInputBuffer(NV_ENC_CREATE_INPUT_BUFFER* params) override
    {
        return encoder_ ? functions_.nvEncCreateInputBuffer(encoder_, params)
                        : NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    }
    NVENCSTATUS destroyInputBuffer(NV_ENC_INPUT_PTR buffer) override
    {
        return encoder_ ? functions_.nvEncDestroyInputBuffer(encoder_, buffer)
                        : NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    }
    NVENCSTATUS createBitstreamBuffer(NV_ENC_CREATE_BITSTREAM_BUFFER* params) override
    {
        return encoder_ ? functions_.nvEncCreateBitstreamBuffer(encoder_, params)
                        : NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    }
    NVENCSTATUS destroyBitstreamBuffer(NV_ENC_OUTPUT_PTR buffer) override
    {
        return encoder_ ? functions_.nvEncDestroyBitstreamBuffer(encoder_, buffer)
                        : NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    }
    NVENCSTATUS lockInputBuffer(NV_ENC_LOCK_INPUT_BUFFER* params) override
    {
        return encoder_ ? functions_.nvEncLockInputBuffer(encoder_, params)
                        : NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    }
    NVENCSTATUS unlockInputBuffer(NV_ENC_INPUT_PTR buffer) override
    {
        return encoder_ ? functions_.nvEncUnlockInputBuffer(encoder_, buffer)
                        : NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    }
    NVENCSTATUS encodePicture(NV_ENC_PIC_PARAMS* params) override
    {
        return encoder_ ? functions_.nvEncEncodePicture(encoder_, params)
                        : NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    }
    NVENCSTATUS lockBitstream(NV_ENC_LOCK_BITSTREAM* params) override
    {
        return encoder_ ? functions_.nvEncLockBitstream(encoder_, params)
                        : NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    }
    NVENCSTATUS unlockBitstream(NV_ENC_OUTPUT_PTR buffer) override
    {
        return encoder_ ? functions_.nvEncUnlockBitstream(encoder_, buffer)
                        : NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    }
    NVENCSTATUS getSequenceParams(NV_ENC_SEQUENCE_PARAM_PAYLOAD* payload) override
    {
        return encoder_ ? functions_.nvEncGetSequenceParams(encoder_, payload)
                        : NV_ENC_ERR_ENCODER_NOT_INITIALIZED;
    }
    NVENCSTATUS destroyEncoder() override
    {
        // No session counts as success, so cleanup code can call this twice or after a failed
        // open.
        if (!encoder_)
            return NV_ENC_SUCCESS;
        const NVENCSTATUS status = functions_.nvEncDestroyEncoder(encoder_);
        // Cleared even when the driver reports an error, so the same handle is not destroyed a
        // second time.
        encoder_ = nullptr;
        return status;
    }

private:
    CudaFunctions* cuda_ = nullptr;
    NvencFunctions* nvenc_ = nullptr;
    NV_ENCODE_API_FUNCTION_LIST functions_ = {};
    void* encoder_ = nullptr;
};

std::mutex factoryMutex;
NvencBackendFactory backendFactory = createDriverBackend;

} // namespace

std::unique_ptr<NvencBackend> createDriverBackend()
{
    return std::make_unique<DriverBackend>();
}

// Returns the factory it replaces, so a caller can put it back later. An empty factory restores
// createDriverBackend.
NvencBackendFactory setBackendFactory(NvencBackendFactory factory)
{
    std::lock_guard<std::mutex> lock(factoryMutex);
    NvencBackendFactory previous = std::move(backendFactory);
    backendFactory = factory ? std::move(factory) : NvencBackendFactory(createDriverBackend);
    return previous;
}

std::unique_ptr<NvencBackend> createBackend()
{
    NvencBackendFactory factory;
    {
        std::lock_guard<std::mutex> lock(factoryMutex);
        // Copied under the lock but called after it is released: a slow factory then blocks
        // nobody, and one that calls setBackendFactory does not deadlock.
        factory = backendFactory;
    }
    return factory();
}

} // namespace nvenc
