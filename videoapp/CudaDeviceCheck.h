#pragma once

// Whether rendering on the GPU can be offered: every CUDA device must be reachable through the
// driver, the driver must be new enough for the kernels this program carries, each device must
// be of an architecture those kernels were built for and hold enough memory for a 4K render. The driver is loaded at run time (libcuda.so.1);
// nothing links it, so the program starts on machines without an NVIDIA driver.

#include <cstddef>
#include <ostream>
#include <string>

namespace cudacheck
{

// The driver entry points the check calls. Each returns the driver's result code, 0 on success.
struct DriverCalls
{
    int (*init)(unsigned int flags) = nullptr;
    int (*deviceGetCount)(int* count) = nullptr;
    int (*deviceGet)(int* device, int ordinal) = nullptr;
    int (*driverGetVersion)(int* version) = nullptr;
    int (*deviceTotalMem)(std::size_t* bytes, int device) = nullptr;
    int (*deviceGetAttribute)(int* value, int attribute, int device) = nullptr;
};

// The driver's attribute numbers of a device's compute capability.
constexpr int kAttributeComputeCapabilityMajor = 75;
constexpr int kAttributeComputeCapabilityMinor = 76;

// Bytes a device needs at least.
constexpr unsigned long long kMinDeviceMemory = 912680550ULL;

// The oldest driver that runs the kernels: the version of the CUDA runtime the program was built
// with (1000 x major + 10 x minor). 0 when the program carries no device code.
int requiredDriverVersion();

// The oldest compute capability the kernels were built for, as 10 x major + minor (75 for 7.5).
// 0 when the program carries no device code.
int requiredComputeCapability();

// The entry points of libcuda.so.1, loaded once and kept; false when the library or one of the
// entry points is missing.
bool loadDriverCalls(DriverCalls& calls);

// The check over the given entry points. Every refusal writes one line to `out` and returns
// false; a missing entry point counts as a failed initialisation.
bool checkDevices(const DriverCalls& calls, int minDriverVersion, int minComputeCapability, std::ostream& out);

} // namespace cudacheck

// The check over the real driver, reported on standard output; a refusal's reason also goes to
// `reason` when given ("this program was built without GPU code" without device code).
bool checkCudaDevice(std::string* reason = nullptr);
