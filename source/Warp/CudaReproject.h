#pragma once

// Reprojection of camera frames on the GPU. Unlike the CPU loops (bilinear) these sample
// bicubically (Keys kernel, a = -1) through per-camera x and y maps (CV_32FC1, the panorama's
// size, source positions with pixel centres at whole numbers). A map position outside the frame,
// NaN or the invalid marker (-1, -1) counts as not covered. Neither function waits for its kernel.

#include "CudaCore.h"

// dst (created CV_16SC4 of the maps' size) = (V0, V1, V2, 0) with the cubic samples V in 0..255;
// (0, 0, 0, 0) where not covered. src is the CV_8UC4 frame.
void cudaReprojectTo16S(const zcuda::GpuMat& src, zcuda::GpuMat& dst, const zcuda::GpuMat& xmap,
                        const zcuda::GpuMat& ymap, zcuda::Stream& stream = zcuda::Stream::Null());

// acc (CV_32FC4 of the maps' size; an existing one keeps its contents) channel c += weight x V(c)
// (one fused multiply-add) for c = 0..2 and channel 3 = 0, where covered; elsewhere unchanged.
void cudaReprojectWeightedAccumulateTo32F(const zcuda::GpuMat& src, zcuda::GpuMat& acc, const zcuda::GpuMat& xmap,
                                          const zcuda::GpuMat& ymap, const zcuda::GpuMat& weight,
                                          zcuda::Stream& stream = zcuda::Stream::Null());
