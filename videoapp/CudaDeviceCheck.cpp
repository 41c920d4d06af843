/*
 * Decides whether the GPU can be used, talking to the CUDA driver only through function pointers
 * looked up at run time. checkCudaDevice is the entry: it stops early when the build has no driver
 * floor, otherwise fills a DriverCalls table and hands it to checkDevices with the two build-time
 * minimums. checkDevices takes its table and output stream as arguments, so it can run on
 * substitute functions as well as on the real driver. The first failing test ends the check, and
 * its text becomes the reason.
 */
#include "CudaDeviceCheck.h"

#include <dlfcn.h>

#include <iostream>
#include <sstream>

namespace cudacheck
{

int requiredDriverVersion()
{
#ifdef SPH_CUDA_DRIVER_FLOOR
    return SPH_CUDA_DRIVER_FLOOR;
#else
    return 0;
#endif
}

// With 0 the capability test in checkDevices passes for any device that answers, since major * 10
// + minor is not below 0.
int requiredComputeCapability()
{
#ifdef SPH_CUDA_MIN_CAPABILITY
    return SPH_CUDA_MIN_CAPABILITY;
#else
    return 0;
#endif
}

bool loadDriverCalls(DriverCalls& calls)
{
    // Never closed: the driver stays loaded for the program's lifetime, as it would when linked.
    static void* const library = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL);
    // The static is set once, so a failed load is remembered too: later calls return false without
    // trying again.
    if (!library)
        return false;
    // Filled as a local copy first, so that on failure the caller's table stays as it was and is
    // never half loaded.
    DriverCalls loaded;
    loaded.init = reinterpret_cast<decltype(loaded.init)>(dlsym(library, "cuInit"));
    loaded.deviceGetCount = reinterpret_cast<decltype(loaded.deviceGetCount)>(dlsym(library, "cuDeviceGetCount"));
    loaded.deviceGet = reinterpret_cast<decltype(loaded.deviceGet)>(dlsym(library, "cuDeviceGet"));
    loaded.driverGetVersion =
        reinterpret_cast<decltype(loaded.driverGetVersion)>(dlsym(library, "cuDriverGetVersion"));
    // The 64-bit size variant; the unsuffixed name is the old 32-bit one.
    loaded.deviceTotalMem = reinterpret_cast<decltype(loaded.deviceTotalMem)>(dlsym(library, "cuDeviceTotalMem_v2"));
    loaded.deviceGetAttribute =
        reinterpret_cast<decltype(loaded.deviceGetAttribute)>(dlsym(library, "cuDeviceGetAttribute"));
    if (!loaded.init || !loaded.deviceGetCount || !loaded.deviceGet || !loaded.driverGetVersion ||
        !loaded.deviceTotalMem || !loaded.deviceGetAttribute)
        return false;
    calls = loaded;
    return true;
}

bool checkDevices(const DriverCalls& calls, int minDriverVersion, int minComputeCapability, std::ostream& out)
{
    // The pointer tests must stand before calls.init(0): the short circuit keeps a null entry from
    // being called. Initialisation has to succeed before any other driver call.
    if (!calls.init || !calls.deviceGetCount || !calls.deviceGet || !calls.driverGetVersion ||
        !calls.deviceTotalMem || !calls.deviceGetAttribute || calls.init(0) != 0)
    {
        out << "CUDA init failed" << std::endl;
        return false;
    }
    int count = 0;
    if (calls.deviceGetCount(&count) != 0 || count <= 0)
    {
        out << "CUDA DeviceGetCount failed! count=" << count << std::endl;
        return false;
    }
    for (int i = 0; i < count; ++i)
    {
        int device = 0;
        if (calls.deviceGet(&device, i) != 0)
        {
            out << "CUDA DeviceGet failed! i=" << i << std::endl;
            return false;
        }
        int version = 0;
        if (calls.driverGetVersion(&version) != 0 || version < minDriverVersion)
        {
            out << "CUDA driver version too low" << std::endl;
            return false;
        }
        // The kernels carry machine code and PTX for one architecture and newer only; an older
        // device cannot load them, so every GPU render on it would fail.
        int major = 0, minor = 0;
        // One number orders the versions: 7.0 becomes 70, which is below a minimum of 75, and the
        // message splits 75 back into "7.5".
        if (calls.deviceGetAttribute(&major, kAttributeComputeCapabilityMajor, device) != 0 ||
            calls.deviceGetAttribute(&minor, kAttributeComputeCapabilityMinor, device) != 0 ||
            major * 10 + minor < minComputeCapability)
        {
            out << "CUDA compute capability too low! device " << i << " has " << major << "." << minor << ", needs "
                << minComputeCapability / 10 << "." << minComputeCapability % 10 << std::endl;
            return false;
        }
        std::size_t memory = 0;
        if (calls.deviceTotalMem(&memory, device) != 0 ||
            static_cast<unsigned long long>(memory) < kMinDeviceMemory)
        {
            out << "CUDA mem < len! mem = " << static_cast<unsigned long long>(memory) << ";len = " << kMinDeviceMemory
                << std::endl;
            return false;
        }
    }
    return true;
}

} // namespace cudacheck

bool checkCudaDevice(std::string* reason)
{
    if (cudacheck::requiredDriverVersion() <= 0)
    {
        if (reason)
            *reason = "this program was built without GPU code";
        return false;
    }
    cudacheck::DriverCalls calls;
    cudacheck::loadDriverCalls(calls); // left empty when missing: reported as a failed init
    std::ostringstream out;
    const bool passed = cudacheck::checkDevices(calls, cudacheck::requiredDriverVersion(),
                                                cudacheck::requiredComputeCapability(), out);
    // checkDevices writes nothing when all devices pass, so a pass prints nothing and sets
    // `reason` to an empty string.
    std::cout << out.str() << std::flush;
    if (reason)
    {
        *reason = out.str();
        // Drops the line feed left by std::endl, so the reason can be shown inline; the empty test
        // protects back() after a pass.
        while (!reason->empty() && reason->back() == '\n')
            reason->pop_back();
    }
    return passed;
}
