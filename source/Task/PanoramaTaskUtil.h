#pragma once

#include "AudioVideoReader.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// Opens one reader per source video, positioned at its start frame (offsets may be empty: no
// seeking), with audio from the video audioIndex only (out of range: no audio). Checks that all
// videos have one frame size and frame rates within 0.1 of the first one, and that each is long
// enough for its offset. A video whose stamps fit no grid is placed on the time line by its
// stamps (AudioVideoReader3::getVideoFrameAtPlace): its offset and its count are places at the
// first video's rate, and its own rate is not checked. validFrameCount: the frames every video
// can deliver from its start frame, -1 when a video does not report its frame count. On failure
// no reader stays open, and failureDetail (when given) gets what the user should know beside the
// failure's own text (which cameras' frame rates differ, and their rates), or is emptied.
bool prepareSrcVideos(const std::vector<std::string>& srcVideoFiles, int pixelType,
                      const std::vector<int>& offsets, int audioIndex,
                      std::vector<avp::AudioVideoReader3>& readers, int& audioOpenedIndex, cv::Size& srcSize,
                      int& validFrameCount, std::string* failureDetail = nullptr);

// A frame rate as the user reads it, whatever the process's locale: "29.97", "30", "29.283".
std::string frameRateText(double fps);

// Lays a CV_8UC4 overlay of the image's size over a CV_8UC3 or CV_8UC4 image by its alpha
// channel; the image's own fourth channel is left as it is. A failed check raises cv::Exception.
void alphaBlend(cv::Mat& image, const cv::Mat& logo);
