#pragma once

// Colour correction of a camera frame on the GPU through a 256-entry look-up table shared by the
// three colour channels.

#include "CudaCore.h"

#include <vector>

// dst (CV_8UC4 of src's size; it may be src itself) = (lut[b0], lut[b1], lut[b2], 0) of every
// pixel (b0, b1, b2, b3) of src (CV_8UC4). Runs on the default stream; the table travels with the
// launch, so queued corrections with different tables do not disturb each other.
void cudaTransform(const zcuda::GpuMat& src, zcuda::GpuMat& dst, const std::vector<unsigned char>& lut);
