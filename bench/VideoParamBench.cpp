// Wall time of the "Stitch" step on rig videos of full size, and where it goes: reading the
// sampled frames, keypoint detection, matching and the alignment.
//
// The rig videos are written once per run into the build's scratch folder.

#include "VideoParamCalculation.h"

#include "MatcherCore.h"
#include "RigVideoFixture.h"
#include "Sift.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>

#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>

namespace
{

struct BenchRig
{
    synth::Rig rig;
    rigvideo::RigVideos videos;
};

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "bench_videoparam";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

BenchRig makeRig(const synth::Rig& rig, const std::string& name)
{
    const QString directory = SPH_BENCH_TMP;
    QDir().mkpath(directory);
    BenchRig bench{rig, {}};
    // 120 frames: the sampling schedule reads frame 50 (plus each camera's offset).
    bench.videos = rigvideo::writeRigVideos(rig, directory.toStdString(), name, 120, 50, {}, 1);
    if (bench.videos.paths.size() != static_cast<int>(rig.cameras.size()))
    {
        std::cerr << "could not write the rig videos: " << bench.videos.error << std::endl;
        std::exit(1);
    }
    return bench;
}

const BenchRig& fourFisheyes()
{
    // Detection runs on frames scaled to 1024 x 1024.
    static const BenchRig rig = makeRig(rigvideo::fourSquareFisheyes(1440), "four_1440");
    return rig;
}

const BenchRig& sixFisheyes()
{
    // 1440 x 1080 frames: detection runs on frames scaled to 1024 x 768.
    static const BenchRig rig = makeRig(synth::sixFullFrameFisheyes(4.5), "six_1440");
    return rig;
}

// The entry point as the main window calls it.
void BM_ComputeVideoParameters(benchmark::State& state, const BenchRig& (*rig)())
{
    ensureApplication();
    const BenchRig& bench = rig();
    for (auto _ : state)
    {
        std::vector<PhotoParam> records = rigvideo::recordsToFill(bench.rig);
        CPointVector points;
        const int result = computeVideoParameters(bench.videos.paths, bench.videos.frameNumbers, QString(),
                                                  points, nullptr, records, 1u);
        if (result != kVideoParamsComputed)
            state.SkipWithError("no parameters computed");
        benchmark::DoNotOptimize(records.data());
    }
}

// The same calculation with its time split into the stages; argument 0 runs the cameras one
// after the other, 1 side by side. Side by side a camera's keypoint search starts as soon as its
// frame is read: reading is then the time until the last frame is read, detection what follows.
void BM_VideoParamStages(benchmark::State& state, const BenchRig& (*rig)())
{
    ensureApplication();
    const BenchRig& bench = rig();
    VideoParamTimings total;
    for (auto _ : state)
    {
        std::vector<cv::VideoCapture> captures;
        std::vector<std::string> paths;
        QVector<QRect> crops;
        for (int i = 0; i < bench.videos.paths.size(); ++i)
        {
            paths.push_back(bench.videos.paths[i].toStdString());
            captures.emplace_back(paths.back(), cv::CAP_FFMPEG);
            const PhotoParam& camera = bench.rig.cameras[i];
            crops.push_back(QRect(camera.cropX, camera.cropY, camera.cropWidth, camera.cropHeight));
        }
        videoParamCalculation calculation(captures, bench.videos.frameNumbers, bench.rig.cameras[0].imageType,
                                          crops, paths, QString());
        calculation.setMatchSeed(1);
        calculation.setParallel(state.range(0) != 0);
        if (!calculation.calculate(nullptr))
            state.SkipWithError("no parameters computed");
        const VideoParamTimings& t = calculation.getTimings();
        total.reading += t.reading;
        total.detection += t.detection;
        total.matching += t.matching;
        total.optimisation += t.optimisation;
    }
    using benchmark::Counter;
    state.counters["reading_s"] = Counter(total.reading, Counter::kAvgIterations);
    state.counters["detection_s"] = Counter(total.detection, Counter::kAvgIterations);
    state.counters["matching_s"] = Counter(total.matching, Counter::kAvgIterations);
    state.counters["optimisation_s"] = Counter(total.optimisation, Counter::kAvgIterations);
}

// The keypoints of every camera's sampled frame, found as the calculation finds them (scaled so
// that no side exceeds 1024 pixels, grey), once per rig.
struct RigKeyPoints
{
    libsift::KeyPointVector all;
    std::vector<std::string> names;
    int cameras = 0;
};

RigKeyPoints detectRig(const BenchRig& bench)
{
    RigKeyPoints found;
    found.cameras = bench.videos.paths.size();
    for (int i = 0; i < found.cameras; ++i)
    {
        cv::VideoCapture capture(bench.videos.paths[i].toStdString(), cv::CAP_FFMPEG);
        capture.set(cv::CAP_PROP_POS_FRAMES, bench.videos.frameNumbers.value(bench.videos.paths[i]));
        cv::Mat frame, scaled;
        if (!capture.read(frame))
        {
            std::cerr << "could not read the sampled frame of camera " << i << std::endl;
            std::exit(1);
        }
        const double scale = detectionScale(frame.cols, frame.rows);
        const QSize size = detectionSize(frame.cols, frame.rows, scale);
        cv::resize(frame, scaled, cv::Size(size.width(), size.height()), 0, 0, cv::INTER_AREA);
        const libsift::KeyPointVector points =
            libsift::detectKeyPoints(i, greyForDetection(matToQImage(scaled)), 0, 20, nullptr);
        for (const libsift::KeyPointPtr& point : points)
        {
            found.all.push_back(point);
            found.names.push_back("camera" + std::to_string(i) + ".jpg");
        }
    }
    return found;
}

// Matching alone, split into the kd-tree search of all keypoints and the pairs' homography
// fits; argument 0 runs both on one thread, 1 side by side. CPU time is the whole process's.
void BM_Matching(benchmark::State& state, const BenchRig& (*rig)())
{
    ensureApplication();
    const BenchRig& bench = rig();
    static std::map<const BenchRig*, RigKeyPoints> detected;
    if (!detected.count(&bench))
        detected[&bench] = detectRig(bench);
    const RigKeyPoints& points = detected[&bench];
    const bool parallel = state.range(0) != 0;
    double search = 0, fit = 0;
    for (auto _ : state)
    {
        const auto begin = std::chrono::steady_clock::now();
        matchcore::PairMatches pairs;
        matchcore::searchMatches(points.names, points.cameras, points.all, 40, 80, nullptr, pairs, parallel);
        const auto searched = std::chrono::steady_clock::now();
        matchcore::PairFitSettings settings;
        settings.parallel = parallel;
        CPointVector controlPoints;
        matchcore::fitPairs(pairs, settings, 80, nullptr, controlPoints, nullptr, 1u);
        const auto fitted = std::chrono::steady_clock::now();
        search += std::chrono::duration<double>(searched - begin).count();
        fit += std::chrono::duration<double>(fitted - searched).count();
        benchmark::DoNotOptimize(controlPoints.data());
    }
    using benchmark::Counter;
    state.counters["keypoints"] = static_cast<double>(points.all.size());
    state.counters["search_s"] = Counter(search, Counter::kAvgIterations);
    state.counters["pair_fit_s"] = Counter(fit, Counter::kAvgIterations);
}

} // namespace

BENCHMARK_CAPTURE(BM_Matching, four_fisheyes_1440, &fourFisheyes)
    ->ArgName("parallel")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Matching, six_fisheyes_1440x1080, &sixFisheyes)
    ->ArgName("parallel")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_ComputeVideoParameters, four_fisheyes_1440, &fourFisheyes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ComputeVideoParameters, six_fisheyes_1440x1080, &sixFisheyes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_VideoParamStages, four_fisheyes_1440, &fourFisheyes)
    ->ArgName("parallel")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_VideoParamStages, six_fisheyes_1440x1080, &sixFisheyes)
    ->ArgName("parallel")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
