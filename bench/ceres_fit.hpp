// The fit benchmarks' problems solved by Ceres Solver, for the comparison in bench_fit.
// Built only when Ceres is installed (bench/CMakeLists.txt).
#pragma once

#include <benchmark/benchmark.h>

#include "fit_problems.hpp"

namespace bench {

// One benchmark of Ceres on `model` with state.range(0) observations: the errors of x as
// one-value parameter blocks beside the block of the two model parameters, residual
// (f(x + delta; beta) - y, delta) per observation with automatic derivatives, DENSE_SCHUR
// eliminating the deltas, one thread, function tolerance 1.49e-8 and parameter tolerance
// 3.67e-11 (the engine's defaults), 50 iterations at most. The problem is built once; each
// timed fit restarts from the starting values and zero deltas. Counters as in bench_fit:
// iters, calls (residual and Jacobian evaluations), steps (= iters), t_iter, t_call, t_step, wss.
void ceres_fit(benchmark::State& state, Model model);

}  // namespace bench
