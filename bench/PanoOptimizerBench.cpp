// Full alignment of a rig of full-frame fisheyes from synthetic control points, 30 per
// neighbouring pair.

#include "PanoOptimizer.h"
#include "RigControlPoints.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>

namespace
{

// Times the alignment of a ring of cameras. The rig, its control points, the image names and the
// crops are made once before the timed loop; each iteration loads them into a fresh optimizer and
// solves, so no solution carries over to the next. Standard output is muted from just before the
// loop until the function returns.
struct Rig
{
    std::vector<rigtest::RigCamera> cameras;
    std::vector<std::array<int, 2>> pairs;
};

Rig horizonRig(int count)
{
    Rig rig;
    // Neighbours overlap by 60 degrees in both registered rigs: 4 cameras stand 90 apart and see
    // 150, 6 stand 60 apart and see 120.
    const double hfov = count <= 4 ? 150 : 120;
    for (int i = 0; i < count; ++i)
    {
        rigtest::RigCamera camera;
        camera.image.width = 1920;
        camera.image.height = 1440;
        camera.image.lensCode = 3;
        camera.image.hfov = hfov;
        camera.image.b = -0.02;
        camera.image.yaw = 360.0 * i / count;
        camera.image.pitch = i % 2 ? 4 : -4;
        camera.image.roll = i % 2 ? -2 : 2;
        rig.cameras.push_back(camera);
        // The modulo closes the ring: with 4 cameras the last pair is {3, 0}.
        rig.pairs.push_back({i, (i + 1) % count});
    }
    return rig;
}

// libpano13 reports every iteration on standard output; keep the timing output readable.
class QuietStdout
{
public:
    QuietStdout()
    {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        if (!std::freopen("/dev/null", "w", stdout))
            saved = -1;
    }
    ~QuietStdout()
    {
        // Flushed while the descriptor still leads to /dev/null; after the restore the buffered
        // text would reach the real output.
        std::fflush(stdout);
        if (saved >= 0)
        {
            dup2(saved, STDOUT_FILENO);
            close(saved);
        }
    }

private:
    int saved = -1;
};

void BM_Optimize(benchmark::State& state)
{
    const Rig rig = horizonRig(static_cast<int>(state.range(0)));
    const CPointVector points = rigtest::makeControlPoints(rig.cameras, rig.pairs, 30, 0.3, 1);
    std::vector<std::string> names;
    std::vector<PanoRect> crops;
    for (std::size_t i = 0; i < rig.cameras.size(); ++i)
    {
        names.push_back("camera" + std::to_string(i));
        crops.push_back(PanoRect{0, 0, 1920, 1440});
    }
    const QuietStdout quiet;
    for (auto _ : state)
    {
        PanoOptimizer optimizer;
        optimizer.loadImages(names, crops, 135.0f, 1, points);
        optimizer.optimize();
        benchmark::DoNotOptimize(optimizer.meanError);
    }
}

} // namespace

BENCHMARK(BM_Optimize)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond);
