// A preview stitch of six 1600 x 1200 photos (90-degree lens, 60 degrees apart) split into its
// steps (detection, matching, alignment, render), beside OpenCV's cv::Stitcher (panorama mode,
// spherical warper) on the same photos in the same run. The counter opencv_over_ours is the ratio
// of the two whole stitches.

#include "Image.h"
#include "ImageCache.h"
#include "Pano.h"
#include "SyntheticRig.h"
#include "TyxData.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QString>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/stitching.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{

// Renders a ring of six overlapping photos, stitches them with the program's own pipeline and with
// OpenCV's, and reports both times. A subclass of the preview stitch wraps four of its steps with
// a clock and leaves their work and return codes unchanged. The benchmark loads a new document
// outside the timing, runs one stitch after the other, and turns the summed seconds into counters.
// The photo list also sets the cache folder, so it has to be requested before images are loaded.
double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The photos, rendered once and written as JPEG files.
const std::vector<QString>& photoPaths()
{
    // The static makes the rendering happen once per process, on the first call; a new process
    // writes the files again.
    static const std::vector<QString> paths = [] {
        const QString folder = QString(SPH_BENCH_TMP) + "/photostitch/";
        QDir().mkpath(folder);
        std::vector<QString> p;
        for (int k = 0; k < 6; ++k)
        {
            const double sign = k % 2 ? 1 : -1;
            // The first photo is level and the others tilt alternately, so the alignment has more
            // than yaw to find: the last three arguments are 0, 0, 0 for k = 0, then 60, 5, 2 for
            // k = 1 and 120, -5, -2 for k = 2.
            const PhotoParam camera = synth::cameraParam(0, 90, 60.0 * k, k ? 5 * sign : 0, k ? 2 * sign : 0);
            p.push_back(folder + QString("p%1.jpg").arg(k));
            cv::imwrite(p.back().toStdString(), synth::renderCamera(camera, 1600, 1200, 0.0, 1));
        }
        ImageCache::setCacheDir(folder + "cache/");
        return p;
    }();
    return paths;
}

std::shared_ptr<TyxData> loadDocument()
{
    auto document = std::make_shared<TyxData>();
    for (const QString& path : photoPaths())
    {
        auto* image = new OriginalImage;
        image->setPath(path);
        image->load();
        // Must match the 90 degrees the photos were rendered with.
        image->setHfov(90);
        document->addImage(image);
    }
    return document;
}

// A preview stitch that times its steps.
class TimedPano : public PreViewPano
{
public:
    using PreViewPano::PreViewPano;
    // Seconds spent in each step, summed over the calls made on this object. The benchmark makes a
    // new object per iteration, so they start from zero each time.
    double detection = 0, matching = 0, alignment = 0, rendering = 0;

    int detect(OriginalImage* image, QProgressDialog* dialog, int step, int k) override
    {
        const auto t0 = std::chrono::steady_clock::now();
        const int r = PreViewPano::detect(image, dialog, step, k);
        detection += secondsSince(t0);
        return r;
    }
    int Match(QProgressDialog* dialog) override
    {
        const auto t0 = std::chrono::steady_clock::now();
        const int r = PreViewPano::Match(dialog);
        matching += secondsSince(t0);
        return r;
    }
    int optimize(QProgressDialog* dialog) override
    {
        const auto t0 = std::chrono::steady_clock::now();
        const int r = PreViewPano::optimize(dialog);
        alignment += secondsSince(t0);
        return r;
    }
    int render(QProgressDialog* dialog) override
    {
        const auto t0 = std::chrono::steady_clock::now();
        const int r = PreViewPano::render(dialog);
        rendering += secondsSince(t0);
        return r;
    }
};

// Returns the seconds of one cv::Stitcher run; status and size are outputs. On a failed run the
// time is still returned, so the caller has to check status before using it.
double openCVStitchSeconds(int& status, cv::Size& size)
{
    std::vector<cv::Mat> images;
    for (const QString& path : photoPaths())
        images.push_back(cv::imread(path.toStdString()));
    // The clock starts after the JPEG files are decoded, so file reading is not charged to OpenCV;
    // creating the stitcher is.
    const auto t0 = std::chrono::steady_clock::now();
    cv::Ptr<cv::Stitcher> stitcher = cv::Stitcher::create(cv::Stitcher::PANORAMA);
    stitcher->setWarper(cv::makePtr<cv::SphericalWarper>());
    cv::Mat pano;
    status = static_cast<int>(stitcher->stitch(images, pano));
    size = pano.size();
    return secondsSince(t0);
}

void BM_PhotoStitch(benchmark::State& state)
{
    // Called for its side effect: the photos are rendered and the cache folder is set before the
    // loop starts.
    photoPaths();
    double ours = 0, detection = 0, matching = 0, alignment = 0, rendering = 0, theirs = 0;
    int runs = 0;
    int status = -1;
    cv::Size size;
    for (auto _ : state)
    {
        // Loading the document is kept out of the benchmark's time, and it also lies before the
        // separate clock behind ours_s.
        state.PauseTiming();
        auto document = loadDocument();
        state.ResumeTiming();
        TimedPano pano(document, nullptr);
        pano.matchSeed = 1;
        const auto t0 = std::chrono::steady_clock::now();
        if (pano.stitch(nullptr) != 0)
            state.SkipWithError("the stitch failed");
        ours += secondsSince(t0);
        detection += pano.detection;
        matching += pano.matching;
        alignment += pano.alignment;
        rendering += pano.rendering;
        // This runs inside the timed loop, so the time Google Benchmark prints for the row covers
        // both stitches and OpenCV's image reading. Compare ours_s and opencv_s instead.
        theirs += openCVStitchSeconds(status, size);
        ++runs;
    }
    // At least 1, so that the averages do not divide by zero when no iteration ran.
    const double n = std::max(runs, 1);
    state.counters["ours_s"] = ours / n;
    state.counters["detect_s"] = detection / n;
    state.counters["match_s"] = matching / n;
    state.counters["align_s"] = alignment / n;
    state.counters["render_s"] = rendering / n;
    state.counters["opencv_s"] = theirs / n;
    std::printf("cv::Stitcher status %d, panorama %d x %d\n", status, size.width, size.height);
    // A failed cv::Stitcher run stops early: its time says nothing about a stitch.
    if (status == static_cast<int>(cv::Stitcher::OK))
        state.counters["opencv_over_ours"] = theirs / ours;
    else
        std::printf("cv::Stitcher did not stitch the photos: no ratio\n");
}
// With a single iteration, the averages are the values of that one run.
BENCHMARK(BM_PhotoStitch)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace
