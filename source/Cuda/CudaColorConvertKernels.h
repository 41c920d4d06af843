#pragma once

// The per-pixel and per-block arithmetic of the GPU output helpers, shared by the device code,
// the emulation and the host reference.
//
// Colour conversion: BT.601 with studio range (Y 16 to 235, chroma 16 to 240) in 32-bit integer
// arithmetic, coefficients scaled by 2^20. BGR32 pixels hold B, G, R, X in bytes 0 to 3. Each
// 2 x 2 block gives four Y values and one chroma pair, taken from the sums of the block's left
// column (top-left plus bottom-left pixel).

#include "CudaLaunch.h"

namespace zcuda
{

ZC_HD inline unsigned char clampByte(int value)
{
    return static_cast<unsigned char>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// Y of one BGR32 pixel; 17301504 is 16.5 x 2^20 (the offset and the rounding).
ZC_HD inline unsigned char lumaOf(const unsigned char* bgr)
{
    return clampByte((269484 * bgr[2] + 528482 * bgr[1] + 102760 * bgr[0] + 17301504) >> 20);
}

// The block whose top-left pixel is column 2 tx of row0 (the next row is row1): its four Y
// values and its U and V. 269484032 is 128.5 x 2^21: the sums are of two pixels.
ZC_HD inline void convertBlock(const unsigned char* row0, const unsigned char* row1, int tx,
                               unsigned char* luma0, unsigned char* luma1, unsigned char& u, unsigned char& v)
{
    const unsigned char* p00 = row0 + 8 * tx;
    const unsigned char* p01 = p00 + 4;
    const unsigned char* p10 = row1 + 8 * tx;
    const unsigned char* p11 = p10 + 4;
    luma0[2 * tx] = lumaOf(p00);
    luma0[2 * tx + 1] = lumaOf(p01);
    luma1[2 * tx] = lumaOf(p10);
    luma1[2 * tx + 1] = lumaOf(p11);
    const int b2 = p00[0] + p10[0];
    const int g2 = p00[1] + p10[1];
    const int r2 = p00[2] + p10[2];
    u = clampByte((-155188 * r2 - 305135 * g2 + 460324 * b2 + 269484032) >> 21);
    v = clampByte((460324 * r2 - 385875 * g2 - 74448 * b2 + 269484032) >> 21);
}

// Lays a CV_8UC4 overlay over a CV_8UC4 image by the overlay's fourth byte; the image's fourth
// byte is kept.
ZC_HD inline void blendPixel(unsigned char* target, const unsigned char* blender)
{
    const int alpha = blender[3];
    for (int c = 0; c < 3; c++)
        target[c] = static_cast<unsigned char>((target[c] * (255 - alpha) + blender[c] * alpha + 254) / 255);
}

struct AlphaBlend8UC4Kernel
{
    PtrStep<unsigned char> target, blender;
    ZC_HD void operator()(int x, int y) const { blendPixel(target.row(y) + 4 * x, blender.row(y) + 4 * x); }
};

// One thread per 2 x 2 block: (tx, ty) covers source rows 2 ty and 2 ty + 1.
struct BGR32ToYUV420PKernel
{
    PtrStep<unsigned char> bgr32, y, u, v;
    ZC_HD void operator()(int tx, int ty) const
    {
        convertBlock(bgr32.row(2 * ty), bgr32.row(2 * ty + 1), tx, y.row(2 * ty), y.row(2 * ty + 1),
                     u.row(ty)[tx], v.row(ty)[tx]);
    }
};

struct BGR32ToNV12Kernel
{
    PtrStep<unsigned char> bgr32, y, uv;
    ZC_HD void operator()(int tx, int ty) const
    {
        convertBlock(bgr32.row(2 * ty), bgr32.row(2 * ty + 1), tx, y.row(2 * ty), y.row(2 * ty + 1),
                     uv.row(ty)[2 * tx], uv.row(ty)[2 * tx + 1]);
    }
};

} // namespace zcuda
