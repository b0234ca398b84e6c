// Cost of automatic derivatives: the value and the gradient of the exponential model
// f = b0·exp(b1·x) with respect to (b0, b1, x) at every observation, as a fit asks for them
// once per iteration, computed three ways:
//   hand    the derivatives written out by hand (the reference),
//   dual    the templated model evaluated with kalvent::Dual<3>,
//   eigen   the same model with Eigen's AutoDiffScalar over a fixed-size vector of 3.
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

void by_dual(const std::vector<double>& x, Outputs& out) {
    using D = kalvent::Dual<3>;
    const D beta[2] = {D::variable(kBeta[0], 0), D::variable(kBeta[1], 1)};
    for (std::size_t i = 0; i < x.size(); ++i) {
        const D xi = D::variable(x[i], 2);
        const D f = bench::model_value<bench::Model::exp>(beta, xi);
        out.f[i] = f.value();
        out.db0[i] = f.derivative(0);
        out.db1[i] = f.derivative(1);
        out.dx[i] = f.derivative(2);
    }
}

void by_eigen(const std::vector<double>& x, Outputs& out) {
    using D = Eigen::AutoDiffScalar<Eigen::Matrix<double, 3, 1>>;
    const D beta[2] = {D(kBeta[0], 3, 0), D(kBeta[1], 3, 1)};
    for (std::size_t i = 0; i < x.size(); ++i) {
        const D xi(x[i], 3, 2);
        const D f = bench::model_value<bench::Model::exp>(beta, xi);
        out.f[i] = f.value();
        out.db0[i] = f.derivatives()(0);
        out.db1[i] = f.derivatives()(1);
        out.dx[i] = f.derivatives()(2);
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
    run<by_dual>(s);
}
void BM_ExpGradientEigen(benchmark::State& s) {
    run<by_eigen>(s);
}

BENCHMARK(BM_ExpGradientHand)->RangeMultiplier(10)->Range(1000, 100000);
BENCHMARK(BM_ExpGradientDual)->RangeMultiplier(10)->Range(1000, 100000);
BENCHMARK(BM_ExpGradientEigen)->RangeMultiplier(10)->Range(1000, 100000);

}  // namespace
