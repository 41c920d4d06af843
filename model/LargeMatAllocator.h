#pragma once

// Matrices of panorama size on huge pages (see LargeBlock.h). Small blocks, and every matrix
// over user memory, stay with OpenCV's own allocator; so do all blocks under the sanitizers.

#include "LargeBlock.h"

#include <opencv2/core.hpp>

#include <cstddef>

// Blocks of at least this many bytes are mapped on their own, unless under the sanitizers.
constexpr size_t kLargeMatBytes = kLargeBlockBytes;
constexpr bool kLargeMatsMapped = kLargeBlocksMapped;

// The allocator; it stays alive for the whole process.
cv::MatAllocator* largeMatAllocator();

// Creates m with largeMatAllocator() unless it has the size and type already (its buffer is kept).
void createLarge(cv::Mat& m, const cv::Size& size, int type);

// Makes largeMatAllocator() the default of every cv::Mat created from now on (matrices made
// before keep theirs). The programs call it first thing in main.
void useLargeMatAllocator();
