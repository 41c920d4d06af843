#pragma once

// Matrices of panorama size on huge pages. A 3840 x 1920 render holds hundreds of megabytes of
// maps, masks and pyramids; on virtual machines the first touch of every 4 kB page is a trap to
// the host that costs tens of microseconds, so the render's preparation spent most of its time in
// page faults. Large blocks are mapped on their own, aligned to 2 MB and advised for transparent
// huge pages (one fault per 2 MB where the kernel grants them; plain pages where it does not).
// Small blocks, and every matrix over user memory, stay with OpenCV's own allocator; so do all
// blocks under the sanitizers, which then keep checking their bounds and counting them.

#include <opencv2/core.hpp>

#include <cstddef>

// Blocks of at least this many bytes are mapped on their own, unless under the sanitizers.
constexpr size_t kLargeMatBytes = size_t(4) << 20;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLargeMatsMapped = false;
#else
constexpr bool kLargeMatsMapped = true;
#endif

// The allocator; it stays alive for the whole process.
cv::MatAllocator* largeMatAllocator();

// Creates m with largeMatAllocator() unless it has the size and type already (its buffer is kept).
void createLarge(cv::Mat& m, const cv::Size& size, int type);

// Makes largeMatAllocator() the default of every cv::Mat created from now on (matrices made
// before keep theirs). The programs call it first thing in main.
void useLargeMatAllocator();
