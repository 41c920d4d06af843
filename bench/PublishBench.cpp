// Sphere to cube of a 4096 x 2048 panorama, cube to sphere of its strip, and a whole HTML5
// tour publication of a 2048 x 1024 panorama.

#include "PackedImage.h"
#include "PubHtml5.h"
#include "SphereCube.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <vector>

using namespace lumivaste;

namespace
{

// Measures the projection between sphere and cube in both directions and the writing of a complete
// HTML5 tour. The input is a computed RGB pattern, made before each timed loop, so no sample
// pictures are needed. The conversions work on memory alone, while the publication reads a
// panorama file saved beforehand and writes a folder that is emptied for each run.
std::vector<unsigned char> pattern(int width, int height)
{
    std::vector<unsigned char> pixels(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            unsigned char* p = &pixels[(size_t(y) * width + x) * 3];
            // The casts keep the low eight bits, so the ramps repeat: x = 100 gives 300 - 256 =
            // 44.
            p[0] = uchar(x * 3), p[1] = uchar(y * 5), p[2] = uchar(x ^ y);
        }
    return pixels;
}

void BM_SphereToCube(benchmark::State& state)
{
    const std::vector<unsigned char> sphere = pattern(4096, 2048);
    std::vector<unsigned char> strip;
    for (auto _ : state)
    {
        SphereToCube converter(1228);
        benchmark::DoNotOptimize(converter.convert(sphere.data(), 4096, 2048, strip, nullptr, 0, 100, 0));
    }
}
BENCHMARK(BM_SphereToCube)->Unit(benchmark::kMillisecond);

void BM_CubeToSphere(benchmark::State& state)
{
    // Six square faces side by side: 7368 x 1228 pixels.
    const std::vector<unsigned char> strip = pattern(6 * 1228, 1228);
    std::vector<unsigned char> sphere;
    for (auto _ : state)
    {
        CubeToSphere converter(2046);
        benchmark::DoNotOptimize(converter.convert(strip.data(), 6 * 1228, 1228, sphere, nullptr, 0, 100));
    }
}
BENCHMARK(BM_CubeToSphere)->Unit(benchmark::kMillisecond);

void BM_Html5Publication(benchmark::State& state)
{
    // One application for the process: the image plugins need it, and the function may run
    // more than once.
    static int argc = 1;
    // Static because QGuiApplication keeps referring to argc and argv for as long as it lives.
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance())
    {
        // Must be set before the application is constructed, since that is when Qt picks its
        // platform plugin; "offscreen" needs no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QGuiApplication(argc, argv);
    }
    const QString folder = QString(SPH_BENCH_TMP) + "/publish";
    QDir().mkpath(folder);
    const QString panoFile = folder + "/pano.jpg";
    unpackRgb888(pattern(2048, 1024), 2048, 1024).save(panoFile);
    PubHtml5Param param;
    param.panoFile = panoFile;
    param.name = "pano";
    for (auto _ : state)
    {
        param.outDir = folder + "/tour";
        // Removes the previous iteration's tour, so that each run writes into a fresh folder. The
        // deletion is part of the measured time.
        QDir(param.outDir).removeRecursively();
        CPubHtml5 writer;
        benchmark::DoNotOptimize(writer.publish(param, folder, nullptr));
    }
}
BENCHMARK(BM_Html5Publication)->Unit(benchmark::kMillisecond);

} // namespace
