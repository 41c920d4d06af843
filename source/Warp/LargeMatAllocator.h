#pragma once

// An allocator for the large matrices made once per record set (reprojection maps, masks, feather
// weights): each buffer is its own mapping in 2 MB pages where the system gives them, so that
// the first writes into a fresh panorama-sized buffer take one page fault per 2 MB instead of
// one per 4 kB. Set it as a matrix's allocator before create; copies and views share the buffer
// as usual. It lives as long as the process. Buffers below 4 MB, and all under the sanitizers,
// come from OpenCV's standard allocator.

#include <opencv2/core.hpp>

cv::MatAllocator* largeMatAllocator();

// create with largeMatAllocator() unless m already has the size and type (its buffer is kept).
void createLarge(cv::Mat& m, const cv::Size& size, int type);
