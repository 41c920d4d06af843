// The photo stitcher's image cache with a 6000 x 4000 photo: the first access (decode, write the
// data file, map it), an access while mapped, and mapping again from the data file after the
// mapping was dropped, with every byte read so that the pages really come in.
#include "ImageCache.h"
#include "SyntheticRig.h"

#include <QDir>
#include <QFile>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>

namespace
{

const int photoWidth = 6000;
const int photoHeight = 4000;

// A smooth photo-like JPEG: a view of the synthetic scene scaled up. Written once.
QString benchPhoto()
{
    const QString folder = QStringLiteral(SPH_BENCH_TMP) + "/imagecache";
    const QString path = folder + "/photo6000x4000.jpg";
    if (!QFile::exists(path))
    {
        QDir().mkpath(folder);
        const cv::Mat small = synth::renderCamera(synth::cameraParam(0, 80, 0, 0, 0), 600, 400, 0.0, 1);
        cv::Mat large;
        cv::resize(small, large, cv::Size(photoWidth, photoHeight), 0, 0, cv::INTER_CUBIC);
        cv::imwrite(path.toStdString(), large);
    }
    ImageCache::setCacheDir(QStringLiteral(SPH_BENCH_TMP) + "/imagecache/cache");
    return path;
}

void BM_FirstAccess(benchmark::State& state)
{
    const QString photo = benchPhoto();
    for (auto _ : state)
    {
        state.PauseTiming();
        ImageCache::destroyInstance();
        state.ResumeTiming();
        benchmark::DoNotOptimize(ImageCache::instance()->image(photo));
    }
    ImageCache::destroyInstance();
}
BENCHMARK(BM_FirstAccess)->Unit(benchmark::kMillisecond);

void BM_MappedAccess(benchmark::State& state)
{
    const QString photo = benchPhoto();
    ImageCache& cache = *ImageCache::instance();
    cache.image(photo);
    for (auto _ : state)
        benchmark::DoNotOptimize(cache.image(photo));
    ImageCache::destroyInstance();
}
BENCHMARK(BM_MappedAccess)->Unit(benchmark::kMicrosecond);

uint64_t sumOfBytes(const QImage& picture)
{
    uint64_t sum = 0;
    const int rowBytes = picture.width() * 3;
    for (int row = 0; row < picture.height(); ++row)
    {
        const uchar* bytes = picture.constScanLine(row);
        for (int i = 0; i < rowBytes; ++i)
            sum += bytes[i];
    }
    return sum;
}

void BM_RemapAndRead(benchmark::State& state)
{
    const QString photo = benchPhoto();
    ImageCache& cache = *ImageCache::instance();
    cache.image(photo);
    // Every call drops the mapping first, so every access maps the data file again.
    cache.setBudgetForTesting(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(sumOfBytes(*cache.image(photo)));
    state.SetBytesProcessed(state.iterations() * int64_t(photoWidth) * photoHeight * 3);
    ImageCache::destroyInstance();
}
BENCHMARK(BM_RemapAndRead)->Unit(benchmark::kMillisecond);

void BM_DecodeAndRead(benchmark::State& state)
{
    const QString photo = benchPhoto();
    for (auto _ : state)
        benchmark::DoNotOptimize(sumOfBytes(QImage(photo).convertToFormat(QImage::Format_RGB888)));
    state.SetBytesProcessed(state.iterations() * int64_t(photoWidth) * photoHeight * 3);
}
BENCHMARK(BM_DecodeAndRead)->Unit(benchmark::kMillisecond);

} // namespace
