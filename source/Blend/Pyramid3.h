#pragma once

// pyramidDownTo32S and pyramidUp with their scratch memory taken from two byte buffers owned by
// the caller (a ring of filtered rows and an element table) instead of allocated per call.
// Results equal those of Pyramid.h. After the first call at the largest size, later calls with
// the same or smaller sizes allocate nothing. One pair of buffers serves one thread at a time.

#include "Pyramid.h"

#include <vector>

void pyramidDownTo32S(const cv::Mat& src, cv::Mat& dst, std::vector<unsigned char>& ringBuffer,
                      std::vector<unsigned char>& tableBuffer, cv::Size dsize = cv::Size());

void pyramidUp(const cv::Mat& src, cv::Mat& dst, std::vector<unsigned char>& ringBuffer,
               std::vector<unsigned char>& tableBuffer, cv::Size dsize = cv::Size(),
               int horiBorderType = cv::BORDER_DEFAULT);
