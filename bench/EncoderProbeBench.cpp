// How long the hardware encoder probes take to answer: the output settings dialog asks them
// while the user waits. Without the hardware they fail at the session or the driver.

#include "HardwareVideoStreamWriter.h"

#include <benchmark/benchmark.h>

namespace
{

void BM_QuickSyncProbe(benchmark::State& state)
{
    avp::setMessageCallback(nullptr);
    bool supported = false;
    for (auto _ : state)
        supported = avp::isQsvSupported();
    state.SetLabel(supported ? "supported" : "not supported");
}
BENCHMARK(BM_QuickSyncProbe)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NvencProbe(benchmark::State& state)
{
    avp::setMessageCallback(nullptr);
    bool supported = false;
    for (auto _ : state)
        supported = avp::isNvencSupported();
    state.SetLabel(supported ? "supported" : "not supported");
}
BENCHMARK(BM_NvencProbe)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
