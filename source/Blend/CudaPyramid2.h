#pragma once

// GPU pyramid and fixed-point operations of the GPU multiband blender. Each function checks its
// matrices (an OpenCV assertion error carrying the condition's text), creates its destination
// where it owns one (keeping memory of the right size and type, so destinations may be views into
// shared buffers) and queues one kernel on the stream; none waits for it.
//
// Element types: CV_16SC1 weights and alphas (256 stands for 1.0), CV_32SC1 alpha and weight sums,
// CV_16SC4 image and Laplacian levels, CV_32SC4 accumulated and blended levels. Colour lives in
// channels 0 to 2; each function says what it does to channel 3. Vertical borders reflect-101;
// horizontalWrap selects the 360-degree wrap for the horizontal border, else reflect-101.
// A dstSize of (0, 0) means ((w + 1) / 2, (h + 1) / 2) for reductions and (2w, 2h) for expansions.

#include "CudaCore.h"

#include <opencv2/core.hpp>

// dst = (S + 128) >> 8 of the 5 x 5 binomial sum S.
void pyramidDown16SC1To16SC1(const zcuda::GpuMat& src, zcuda::GpuMat& dst, cv::Size dstSize, bool horizontalWrap,
                             zcuda::Stream& stream = zcuda::Stream::Null());
// dst = S, unscaled.
void pyramidDown16SC1To32SC1(const zcuda::GpuMat& src, zcuda::GpuMat& dst, cv::Size dstSize, bool horizontalWrap,
                             zcuda::Stream& stream = zcuda::Stream::Null());
// The masked reduction into dst of scale's size, which must be src's reduced size:
// dst.c = S.c x 256 / scale for c = 0..2 (channel 3 untouched), all four channels 0 where scale is 0.
void pyramidDown16SC4To16SC4(const zcuda::GpuMat& src, const zcuda::GpuMat& scale, zcuda::GpuMat& dst,
                             bool horizontalWrap, zcuda::Stream& stream = zcuda::Stream::Null());
// dst.c = (E.c + 32) >> 6 of the zero-insertion expansion E; channel 3 untouched.
void pyramidUp16SC4To16SC4(const zcuda::GpuMat& src, zcuda::GpuMat& dst, cv::Size dstSize, bool horizontalWrap,
                           zcuda::Stream& stream = zcuda::Stream::Null());
void pyramidUp32SC4To32SC4(const zcuda::GpuMat& src, zcuda::GpuMat& dst, cv::Size dstSize, bool horizontalWrap,
                           zcuda::Stream& stream = zcuda::Stream::Null());

// dst.c = a.c - b.c, wrapping to 16 bits; channel 3 untouched. dst may be a.
void subtract16SC4(const zcuda::GpuMat& a, const zcuda::GpuMat& b, zcuda::GpuMat& dst,
                   zcuda::Stream& stream = zcuda::Stream::Null());
// dst.c = a.c + b.c; channel 3 untouched. dst may be a or b.
void add32SC4(const zcuda::GpuMat& a, const zcuda::GpuMat& b, zcuda::GpuMat& dst,
              zcuda::Stream& stream = zcuda::Stream::Null());
// dst.c += src.c x weight; channel 3 untouched. dst must exist.
void accumulate16SC4To32SC4(const zcuda::GpuMat& src, const zcuda::GpuMat& weight, zcuda::GpuMat& dst,
                            zcuda::Stream& stream = zcuda::Stream::Null());
// dst += src. dst must exist.
void accumulate16SC1To32SC1(const zcuda::GpuMat& src, zcuda::GpuMat& dst, zcuda::Stream& stream = zcuda::Stream::Null());
// In place, for weights summing to 256: image.c = (image.c + 128) >> 8; channel 3 untouched.
void normalize32SC4(zcuda::GpuMat& image, zcuda::Stream& stream = zcuda::Stream::Null());
// In place: image.c /= weight (1 where it is 0), truncating toward zero; channel 3 set to 0.
void normalize32SC4(zcuda::GpuMat& image, const zcuda::GpuMat& weight, zcuda::Stream& stream = zcuda::Stream::Null());
// image = value where mask is nonzero, else 0. image must exist.
void scaledSet16SC1Mask32SC1(zcuda::GpuMat& image, short value, const zcuda::GpuMat& mask,
                             zcuda::Stream& stream = zcuda::Stream::Null());
