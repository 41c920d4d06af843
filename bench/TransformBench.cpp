// Per-pixel cost of the coordinate transforms: the reprojection maps call dstToSrcPoint once
// for every panorama pixel of every camera.
#include "PanoTransform.h"
#include "ReprojectTransform.h"

#include <benchmark/benchmark.h>

namespace
{
PhotoParam fisheye()
{
    // The crop spans columns 100 to 1179, so it fits the 1280 x 1080 frame the row benchmark
    // passes with it.
    PhotoParam p;
    p.imageType = 3;
    p.cropX = 100;
    p.cropWidth = 1080;
    p.cropHeight = 1080;
    p.hfov = 200;
    p.alpha = 0.01;
    p.beta = -0.02;
    p.gamma = 0.015;
    p.shiftX = 2;
    p.shiftY = -1;
    p.yaw = 30;
    p.pitch = 5;
    p.roll = -3;
    return p;
}

void BM_DstToSrcPointRow(benchmark::State& state)
{
    const int panoW = 4096, panoH = 2048;
    ReprojectTransform t;
    // Built once outside the loop, so that only the per-pixel calls are timed.
    getReprojectTransform(t, fisheye(), panoW, panoH, 1280, 1080);
    int row = 0;
    for (auto _ : state)
    {
        double sum = 0;
        for (int col = 0; col < panoW; ++col)
        {
            double x, y;
            dstToSrcPoint(t, x, y, col, row);
            sum += x + y;
        }
        benchmark::DoNotOptimize(sum);
        // 97 shares no factor with 2048, so all rows are visited before one repeats: 2037 is
        // followed by 2134 - 2048 = 86.
        row = (row + 97) % panoH;
    }
    state.SetItemsProcessed(state.iterations() * panoW);
}
BENCHMARK(BM_DstToSrcPointRow);

void BM_PanoToSrcAndBack(benchmark::State& state)
{
    TransformParams p;
    p.width = 4096;
    p.height = 2048;
    p.lensCode = 3;
    p.hfov = 180;
    p.a = 0.01f;
    p.b = -0.02f;
    p.c = 0.015f;
    p.yaw = 30;
    PanoTransform forward, inverse;
    getForwardTransform(forward, p, 1920, 1080);
    getInverseTransform(inverse, p, 1920, 1080);
    double x = -300;
    for (auto _ : state)
    {
        double sx, sy, px, py;
        // The source point found here is the input of the way back, so both transforms must come
        // from the same parameters and sizes.
        panoToSrcPoint(forward, sx, sy, x, 120);
        srcToPanoPoint(inverse, sx, sy, px, py);
        benchmark::DoNotOptimize(px + py);
        // Sweeps -300 to 301: 300 is not above the limit and still steps once.
        x = x > 300 ? -300 : x + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PanoToSrcAndBack);
} // namespace
