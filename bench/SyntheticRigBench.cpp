// Cost of the synthetic rig renderer that the tests use to make their fixtures.
#include "SyntheticRig.h"

#include <benchmark/benchmark.h>

namespace
{
void BM_RenderRigFrames(benchmark::State& state)
{
    synth::Rig rig = synth::fourCircularFisheyes();
    for (auto _ : state)
        benchmark::DoNotOptimize(synth::renderRig(rig, 0.0, static_cast<int>(state.range(0))));
    // Counts one frame of every camera per iteration. The benchmark's argument is left out of the
    // count, so the rates of Arg(1) and Arg(2) compare directly.
    state.SetItemsProcessed(state.iterations() * rig.cameras.size() * rig.frameWidth * rig.frameHeight);
}
BENCHMARK(BM_RenderRigFrames)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_RenderEquirect(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(synth::renderEquirect(1024, 512, 0.0, 2));
    // Pixels per iteration, 524,288; must follow the size passed to renderEquirect above.
    state.SetItemsProcessed(state.iterations() * 1024 * 512);
}
BENCHMARK(BM_RenderEquirect)->Unit(benchmark::kMillisecond);
} // namespace
