// The window program's fitting phase: a 1000-point series with NHALF = 49, that is 48
// leading windows of 2 … 49 points, 902 centred windows of 99 points and 48 trailing
// windows (998 fits), each line written to a temporary file. Every timed run starts from
// the program's initial state (BETA = (1, 1), WORK zero). Counter t_window: seconds per fit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "driver/list_write.hpp"
#include "driver/window.hpp"

namespace {

constexpr int kNpts = 1000;
constexpr int kNhalf = 49;
constexpr int kWindows = kNpts - 2;

// The bundled example's curve, y = 2 sin(x) + x/2, with small deterministic wobbles in x
// and y standing for noise.
void fill_series(kalvent::WindowFits& s) {
    s.npts = kNpts;
    s.nhalf = kNhalf;
    for (int i = 0; i < kNpts; ++i) {
        const double t = 0.015 * i;
        s.xseries[i] = t + 0.01 * std::sin(37.0 * i);
        s.yseries[i] = 2.0 * std::sin(t) + 0.5 * t + 0.02 * std::cos(53.0 * i);
    }
}

void BM_WindowProgram(benchmark::State& state) {
    auto s = std::make_unique<kalvent::WindowFits>();
    fill_series(*s);
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        state.SkipWithError("no temporary file");
        return;
    }
    std::FILE* diagnostics = std::fopen("/dev/null", "w");
    kalvent::ListWriter output(file, "output");
    for (auto _ : state) {
        s->beta[0] = s->beta[1] = 1.0;
        std::fill(std::begin(s->work), std::end(s->work), 0.0);
        std::rewind(file);
        kalvent::fit_all_windows(*s, output, diagnostics ? diagnostics : stderr);
    }
    benchmark::DoNotOptimize(s->beta[0]);
    state.counters["t_window"] =
        benchmark::Counter(static_cast<double>(kWindows) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    output.close();
    std::fclose(file);
    if (diagnostics) std::fclose(diagnostics);
}

BENCHMARK(BM_WindowProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
