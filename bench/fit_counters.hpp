// The counters every solver of the fit benchmarks reports, so that bench_fit's summary can
// set them side by side.
#pragma once

#include <benchmark/benchmark.h>

namespace bench {

// Sets the counters of a finished fit benchmark from its totals over all timed fits:
// iters, calls and steps per fit; t_iter, t_call and t_step, CPU seconds per iteration, per
// model call and per step computation; wss, the final weighted sum of squares.
inline void set_fit_counters(benchmark::State& state, double iterations, double calls, double steps,
                             double wss) {
    const auto perUnit = benchmark::Counter::kIsRate | benchmark::Counter::kInvert;
    const double fits = static_cast<double>(state.iterations());
    state.counters["iters"] = iterations / fits;
    state.counters["calls"] = calls / fits;
    state.counters["steps"] = steps / fits;
    state.counters["t_iter"] = benchmark::Counter(iterations, perUnit);
    state.counters["t_call"] = benchmark::Counter(calls, perUnit);
    state.counters["t_step"] = benchmark::Counter(steps, perUnit);
    state.counters["wss"] = wss;
}

}  // namespace bench
