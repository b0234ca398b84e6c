// Many small fits: kalvent::fit_groups over groups of 20 points, a line and an exponential
// written as formulas (unit weights), 10^4 to 10^6 groups, on 1 and 2 threads. Counters:
// fits per second (wall clock) and the share of groups that converged.
//
// The formulas supply their exact derivatives (Derivatives::automatic); the *_central runs
// make the fit difference the formula's values instead (Derivatives::central, as every
// formula fit did before formulas had derivatives). For comparison, the same groups with
// the model written in C++ as a DynamicModel whose derivatives come from dual numbers
// (kalvent::Dual, what a compiled model gets with automatic derivatives), and the line
// groups as single kalvent::fit calls one after the other (a new problem storage per fit).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kalvent/dual.hpp"
#include "kalvent/formula.hpp"
#include "kalvent/groups.hpp"

namespace {

constexpr int kPoints = 20;  // points per group

struct Stack {
    Eigen::MatrixXd x, y;
    std::vector<std::int64_t> offsets;
};

// `groups` groups of 20 noisy points on a line (2.5 t - 0.75) or an exponential
// (2 exp(0.5 t)), t over [0, 4), noise 0.05 in t and y (line), 0.01 and 0.02 (exponential).
const Stack& groups_of(bool exponential, std::int64_t groups) {
    static Stack cache[2];
    Stack& s = cache[exponential ? 1 : 0];
    if (static_cast<std::int64_t>(s.offsets.size()) == groups + 1) return s;
    std::mt19937 gen(42);
    std::normal_distribution<double> noise(0.0, 1.0);
    const std::int64_t n = groups * kPoints;
    s.x.resize(n, 1);
    s.y.resize(n, 1);
    s.offsets.resize(static_cast<std::size_t>(groups) + 1);
    const double sx = exponential ? 0.01 : 0.05, sy = exponential ? 0.02 : 0.05;
    for (std::int64_t i = 0; i < n; ++i) {
        const double t = 4.0 * static_cast<double>(i % kPoints) / kPoints;
        const double y = exponential ? 2.0 * std::exp(0.5 * t) : 2.5 * t - 0.75;
        s.x(i, 0) = t + sx * noise(gen);
        s.y(i, 0) = y + sy * noise(gen);
    }
    for (std::int64_t g = 0; g <= groups; ++g) s.offsets[g] = g * kPoints;
    return s;
}

// The two models in C++, for any scalar type: a*t + b and a*exp(b*t).
struct Line {
    template <class T>
    T operator()(const T* beta, const T* x) const { return beta[0] * x[0] + beta[1]; }
};
struct Exponential {
    template <class T>
    T operator()(const T* beta, const T* x) const {
        using std::exp;
        return beta[0] * exp(beta[1] * x[0]);
    }
};

// A compiled model of 2 parameters and 1 x column as a DynamicModel: values in doubles,
// derivatives from one pass of Dual<3> (or Dual<2> when only those of beta are asked) per
// point, as kalvent::fit does for a compile-time model.
template <class Model, int K>
void dual_pass(const kalvent::ModelEvaluation& e) {
    using D = kalvent::Dual<K>;
    const D beta[] = {D::variable(e.beta[0], 0), D::variable(e.beta[1], 1)};
    for (int i = 0; i < e.n; ++i) {
        D x[1];
        if constexpr (K == 3) x[0] = D::variable(e.x[i], 2);
        else x[0] = D(e.x[i]);
        const D f = Model{}(beta, x);
        if (e.f != nullptr) e.f[i] = f.value();
        e.jac_beta[i] = f.derivative(0);
        e.jac_beta[i + e.n] = f.derivative(1);
        if constexpr (K == 3)
            if (e.jac_x != nullptr) e.jac_x[i] = f.derivative(2);
    }
}

template <class Model>
kalvent::DynamicModel compiled() {
    kalvent::DynamicModel m;
    m.np = 2;
    m.m = 1;
    m.supplies_derivatives = true;
    m.evaluate = [](const kalvent::ModelEvaluation& e) {
        if (e.jac_x != nullptr) dual_pass<Model, 3>(e);
        else if (e.jac_beta != nullptr) dual_pass<Model, 2>(e);
        else if (e.f != nullptr)
            for (int i = 0; i < e.n; ++i) e.f[i] = Model{}(e.beta, e.x + i);
        return true;
    };
    return m;
}

void run_groups(benchmark::State& state, const kalvent::DynamicModel& model, bool exponential,
                kalvent::Derivatives derivatives) {
    const std::int64_t groups = state.range(0);
    const int threads = static_cast<int>(state.range(1));
    const Stack& s = groups_of(exponential, groups);
    const kalvent::GroupedData data{.x = s.x, .y = s.y, .offsets = s.offsets};
    kalvent::GroupOptions options;
    options.threads = threads;
    options.fit.derivatives = derivatives;
    const Eigen::Vector2d beta0(1.0, exponential ? 0.3 : 1.0);
    double converged = 0.0;
    for (auto _ : state) {
        const kalvent::GroupFits fits = kalvent::fit_groups(model, data, beta0, options);
        converged = 0.0;
        for (char ok : fits.ok) converged += ok;
        benchmark::DoNotOptimize(fits.beta().data());
    }
    state.counters["fits/s"] = benchmark::Counter(static_cast<double>(groups * state.iterations()),
                                                  benchmark::Counter::kIsRate);
    state.counters["converged"] = converged / static_cast<double>(groups);
}

constexpr auto kExact = kalvent::Derivatives::automatic;
constexpr auto kCentral = kalvent::Derivatives::central;

kalvent::DynamicModel line_formula() {
    return kalvent::FormulaModel::compile({"a*t + b"}, {"t"}, {"a", "b"}).dynamic_model();
}
kalvent::DynamicModel exp_formula() {
    return kalvent::FormulaModel::compile({"a*exp(b*t)"}, {"t"}, {"a", "b"}).dynamic_model();
}

void BM_line_formula(benchmark::State& state) { run_groups(state, line_formula(), false, kExact); }
void BM_exp_formula(benchmark::State& state) { run_groups(state, exp_formula(), true, kExact); }
void BM_line_formula_central(benchmark::State& state) { run_groups(state, line_formula(), false, kCentral); }
void BM_exp_formula_central(benchmark::State& state) { run_groups(state, exp_formula(), true, kCentral); }
void BM_line_compiled(benchmark::State& state) { run_groups(state, compiled<Line>(), false, kExact); }
void BM_exp_compiled(benchmark::State& state) { run_groups(state, compiled<Exponential>(), true, kExact); }

// The same line groups as single kalvent::fit calls on one thread: the facade's cost per
// fit without the reuse of a Fitter's storage.
void BM_line_single_fits(benchmark::State& state) {
    const std::int64_t groups = state.range(0);
    const Stack& s = groups_of(false, groups);
    const kalvent::DynamicModel model = line_formula();
    for (auto _ : state) {
        for (std::int64_t g = 0; g < groups; ++g) {
            const auto r = kalvent::fit(model, s.x.middleRows(g * kPoints, kPoints),
                                        s.y.middleRows(g * kPoints, kPoints),
                                        Eigen::Vector2d(1.0, 1.0));
            benchmark::DoNotOptimize(r.beta.data());
        }
    }
    state.counters["fits/s"] = benchmark::Counter(static_cast<double>(groups * state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

// Groups 10^4, 10^5, 10^6 on 1 and 2 threads; one timed run each above 10^4 (a run of 10^6
// line groups takes seconds).
void sizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t groups : {10000, 100000, 1000000})
        for (int threads : {1, 2}) b->Args({groups, threads});
    b->ArgNames({"groups", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}
// 10^4 groups on 1 thread (for instruction counts), 10^5 on 1 and 2 threads.
void comparison(benchmark::internal::Benchmark* b) {
    b->Args({10000, 1})->Args({100000, 1})->Args({100000, 2})->ArgNames({"groups", "threads"})
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}

BENCHMARK(BM_line_formula)->Apply(sizes);
BENCHMARK(BM_exp_formula)->Apply(sizes);
BENCHMARK(BM_line_formula_central)->Apply(comparison);
BENCHMARK(BM_exp_formula_central)->Apply(comparison);
BENCHMARK(BM_line_compiled)->Apply(comparison);
BENCHMARK(BM_exp_compiled)->Apply(comparison);
BENCHMARK(BM_line_single_fits)->Arg(100000)->ArgName("groups")->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Iterations(1);

}  // namespace
