// Cost of one trial step: linear in the number of observations N, since DELTA is eliminated
// observation by observation and only an (N·NQ) by NPUNFIX matrix is factored.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/dwinf.hpp"
#include "engine/trial_step.hpp"

namespace {

using kalvent::WorkPositions;

// IFIXX(1,1) < 0: no DELTA entry is held at zero.
constexpr int kNothingFixed[1] = {-1};

// A Gauss-Newton step (with the rank decision) followed by one step with α > 0, as the
// parameter search makes them, for N observations of an orthogonal fit.
void run(benchmark::State& state, int m, int nq, int np) {
    const int n = static_cast<int>(state.range(0));
    const WorkPositions w = kalvent::dwinf(n, m, np, nq, 1, 1, true);
    std::vector<double> work(static_cast<std::size_t>(w.lwork), 0.0);
    std::vector<int> qrpivot(static_cast<std::size_t>(np), 0);
    auto at = [&](int pos) { return &work[static_cast<std::size_t>(pos) - 1]; };
    for (int i = 0; i < n * nq; ++i) at(w.epsilon)[i] = std::sin(0.7 * i);
    for (int i = 0; i < n * np * nq; ++i) at(w.jacbeta)[i] = std::cos(1.3 * i + 0.2);
    for (int i = 0; i < n * m * nq; ++i) at(w.jacdelta)[i] = std::sin(0.3 * i + 1.0);
    for (int i = 0; i < n * m; ++i) at(w.delta)[i] = 0.1 * std::cos(0.9 * i);
    at(w.scalebetapk)[0] = -1.0;
    at(w.scaledelta)[0] = -1.0;
    const double wd[] = {-1.0};
    kalvent::StepResult result;
    const int nresid = n * nq * (m + 1);
    const kalvent::StepSystem sys{n, m, np, nq, np, at(w.epsilon), at(w.jacbeta), at(w.jacdelta),
                                  wd, 1, 1, kNothingFixed, 1, at(w.scalebetapk),
                                  at(w.scaledelta), n, at(w.delta), true};
    const kalvent::StepWork stepWork{at(w.scratch6), at(w.nqnqwork), at(w.nullvecbeta),
                                     at(w.qrauxbeta), qrpivot.data(), at(w.stepbeta),
                                     at(w.stepdelta), at(w.scratch1), at(w.scratch2),
                                     at(w.scratch3), at(w.scratch4), at(w.scratch5),
                                     at(w.scratch1), nresid};
    for (auto _ : state) {
        for (double alpha : {0.0, 0.5}) {
            kalvent::trial_step(sys, stepWork, alpha, 1e-12, false, result);
        }
        benchmark::DoNotOptimize(result.stepnorm);
    }
    if (result.stepinfo != 0) state.SkipWithError("step failed");
    state.SetComplexityN(n);
}

void BM_StepStraightLine(benchmark::State& state) {
    run(state, 1, 1, 2);
}
void BM_StepTwoByTwo(benchmark::State& state) {
    run(state, 2, 2, 3);
}

BENCHMARK(BM_StepStraightLine)->RangeMultiplier(4)->Range(64, 16384)->Complexity(benchmark::oN);
BENCHMARK(BM_StepTwoByTwo)->RangeMultiplier(4)->Range(64, 16384)->Complexity(benchmark::oN);

}  // namespace
