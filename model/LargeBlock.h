#pragma once

// Blocks of panorama size on huge pages. A 3840 x 1920 render holds hundreds of megabytes of
// maps, masks, pyramids and pooled frames; on virtual machines the first touch of every 4 kB page
// is a trap to the host that costs tens of microseconds, so a render's preparation, and the first
// frames of a render while its frame pools grow, spent much of their time in page faults. A large
// block is mapped on its own, aligned to 2 MB and advised for transparent huge pages (one fault
// per 2 MB where the kernel grants them; plain pages where it does not). Under the sanitizers
// callers keep their usual allocation, which then stays checked and counted.

#include <cstddef>

// Blocks of at least this many bytes are worth a mapping of their own.
constexpr size_t kLargeBlockBytes = size_t(4) << 20;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLargeBlocksMapped = false;
#else
constexpr bool kLargeBlocksMapped = true;
#endif

// A zero-filled mapping of `bytes` bytes (rounded up to 2 MB) that starts on a 2 MB boundary, or
// nullptr when it cannot be mapped.
void* mapLargeBlock(size_t bytes);

// Returns a block of mapLargeBlock(bytes), with the same `bytes`.
void unmapLargeBlock(void* block, size_t bytes);
