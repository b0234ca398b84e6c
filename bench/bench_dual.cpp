// Cost of automatic derivatives: the value and the gradient of the exponential model
// f = b0·exp(b1·x) with respect to (b0, b1, x) at every observation, as a fit asks for them
// once per iteration, computed three ways:
//   hand    the derivatives written out by hand (the reference),
//   dual    the templated model evaluated with kalvent::Dual<3>,
//   eigen   the same model with Eigen's AutoDiffScalar over a fixed-size vector of 3,
// the last two also with the model called out of line (not inlined into the loop).
// Each writes f, df/db0, df/db1 and df/dx into four arrays of N, as the engine's model
// routine does. The counter `max_rel_diff` is the largest relative difference of any
// derivative from the hand-written ones (0: the same bits).
#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <unsupported/Eigen/AutoDiff>
#include <vector>

#include "fit_problems.hpp"
#include "kalvent/dual.hpp"

namespace {

constexpr double kBeta[2] = {2.0, 0.5};

struct Outputs {
    explicit Outputs(int n) : f(n), db0(n), db1(n), dx(n) {}
    std::vector<double> f, db0, db1, dx;
};

void by_hand(const std::vector<double>& x, Outputs& out) {
    const double b0 = kBeta[0], b1 = kBeta[1];
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double e = std::exp(b1 * x[i]);
        out.f[i] = b0 * e;
        out.db0[i] = e;
        out.db1[i] = b0 * x[i] * e;
        out.dx[i] = b0 * b1 * e;
    }
}

using Dual3 = kalvent::Dual<3>;
using Eigen3 = Eigen::AutoDiffScalar<Eigen::Matrix<double, 3, 1>>;

// Variable k of three at `value`, for either type.
Dual3 seed(Dual3, double value, int k) {
    return Dual3::variable(value, k);
}
Eigen3 seed(Eigen3, double value, int k) {
    return Eigen3(value, 3, k);
}
double partial(const Dual3& f, int k) {
    return f.derivative(k);
}
double partial(const Eigen3& f, int k) {
    return f.derivatives()(k);
}

// The model as a function the compiler must call (a model in another translation unit, or
// one too large to inline): its arguments and result go through memory.
template <class T>
[[gnu::noinline]] T model_out_of_line(const T* beta, const T& x) {
    return bench::model_value<bench::Model::exp>(beta, x);
}

template <class T, bool kOutOfLine>
void by_automatic(const std::vector<double>& x, Outputs& out) {
    const T beta[2] = {seed(T(), kBeta[0], 0), seed(T(), kBeta[1], 1)};
    for (std::size_t i = 0; i < x.size(); ++i) {
        const T xi = seed(T(), x[i], 2);
        const T f = kOutOfLine ? model_out_of_line(beta, xi)
                               : bench::model_value<bench::Model::exp>(beta, xi);
        out.f[i] = f.value();
        out.db0[i] = partial(f, 0);
        out.db1[i] = partial(f, 1);
        out.dx[i] = partial(f, 2);
    }
}

double max_relative_difference(const Outputs& a, const Outputs& b) {
    double worst = 0.0;
    auto compare = [&](const std::vector<double>& u, const std::vector<double>& v) {
        for (std::size_t i = 0; i < u.size(); ++i)
            worst = std::max(worst, std::fabs(u[i] - v[i]) / std::max(std::fabs(v[i]), 1e-300));
    };
    compare(a.f, b.f);
    compare(a.db0, b.db0);
    compare(a.db1, b.db1);
    compare(a.dx, b.dx);
    return worst;
}

template <void (*Gradient)(const std::vector<double>&, Outputs&)>
void run(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bench::Problem p = bench::make_problem(bench::Model::exp, n);
    Outputs out(n), reference(n);
    for (auto _ : state) {
        Gradient(p.x, out);
        benchmark::DoNotOptimize(out.f.data());
        benchmark::DoNotOptimize(out.dx.data());
        benchmark::ClobberMemory();
    }
    by_hand(p.x, reference);
    state.counters["max_rel_diff"] = max_relative_difference(out, reference);
    state.counters["ns_per_obs"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_ExpGradientHand(benchmark::State& s) {
    run<by_hand>(s);
}
void BM_ExpGradientDual(benchmark::State& s) {
    run<by_automatic<Dual3, false>>(s);
}
void BM_ExpGradientEigen(benchmark::State& s) {
    run<by_automatic<Eigen3, false>>(s);
}
void BM_ExpGradientDualOutOfLine(benchmark::State& s) {
    run<by_automatic<Dual3, true>>(s);
}
void BM_ExpGradientEigenOutOfLine(benchmark::State& s) {
    run<by_automatic<Eigen3, true>>(s);
}

BENCHMARK(BM_ExpGradientHand)->RangeMultiplier(10)->Range(1000, 100000);
BENCHMARK(BM_ExpGradientDual)->RangeMultiplier(10)->Range(1000, 100000);
BENCHMARK(BM_ExpGradientEigen)->RangeMultiplier(10)->Range(1000, 100000);
BENCHMARK(BM_ExpGradientDualOutOfLine)->RangeMultiplier(10)->Range(1000, 100000);
BENCHMARK(BM_ExpGradientEigenOutOfLine)->RangeMultiplier(10)->Range(1000, 100000);

}  // namespace
