// The C++ side of bench_python.py: the exp fit of the fit benchmarks (fit_problems.hpp,
// N = 10^3 ... 10^6) through the runtime-sized interface (kalvent::fit with a
// DynamicModel) with a compiled model, analytic derivatives or central differences, the
// facade's default controls. bench_python.py times the same fits with a numpy model through
// the Python module and prints the ratio.
#include <benchmark/benchmark.h>

#include <kalvent/fit.hpp>

#include <cmath>

#include "fit_problems.hpp"

namespace {

// y = b1·exp(b2·x) for every observation, with its derivatives when they are asked for.
bool exp_model(const kalvent::ModelEvaluation& ev) {
    const double b1 = ev.beta[0], b2 = ev.beta[1];
    for (int i = 0; i < ev.n; ++i) {
        const double e = std::exp(b2 * ev.x[i]);
        if (ev.f) ev.f[i] = b1 * e;
        if (ev.jac_beta) {
            ev.jac_beta[i] = e;
            ev.jac_beta[i + ev.n] = b1 * ev.x[i] * e;
        }
        if (ev.jac_x) ev.jac_x[i] = b1 * b2 * e;
    }
    return true;
}

void exp_fit(benchmark::State& state, kalvent::Derivatives derivatives) {
    const int n = static_cast<int>(state.range(0));
    const bench::Problem p = bench::make_problem(bench::Model::exp, n);
    const Eigen::Map<const Eigen::VectorXd> x(p.x.data(), n), y(p.y.data(), n);
    const Eigen::Vector2d beta0(p.start[0], p.start[1]);
    kalvent::DynamicModel model;
    model.np = 2;
    model.m = 1;
    model.nq = 1;
    model.evaluate = exp_model;
    model.supplies_derivatives = true;
    kalvent::Options options;
    options.derivatives = derivatives;
    kalvent::Result r;
    for (auto _ : state) {
        r = kalvent::fit(model, x, y, beta0, options);
        benchmark::DoNotOptimize(r.beta.data());
    }
    state.counters["iters"] = r.iterations;
    state.counters["calls"] = r.model_evaluations;
    state.counters["wss"] = r.sum_of_squares;
    state.counters["ok"] = r.ok();
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->RangeMultiplier(10)->Range(1000, 1000000);
}

}  // namespace

BENCHMARK_CAPTURE(exp_fit, analytic, kalvent::Derivatives::supplied)->Apply(sizes);
BENCHMARK_CAPTURE(exp_fit, central, kalvent::Derivatives::central)->Apply(sizes);
