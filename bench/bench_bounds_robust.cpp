// What bounds and a robust loss cost (kalvent::fit, <kalvent/fit.hpp>) on the exp and line
// problems of the fit benchmarks (fit_problems.hpp), with the data's standard deviations
// stated (sx 0.01, sy 0.02 for exp; 0.05 for the line):
//
//   plain       fit<2, 1> with default Options
//   bounded     the same with bounds that hold the minimum inside (exp: b1 in [0, 10],
//               b2 in [0, 1]; line: b1 in [0, 5], b2 in [-5, 5])
//   outliers    exp with 5 % of the points (every 20th) moved up by 1 (50 of its sy): the
//               ordinary fit
//   huber       the same data with Loss::huber, f_scale 1
//
// bounded / plain is the price of bounds that do not act, huber / outliers the price of the
// robust loss. Counters: iters (iterations of every fit), calls (model evaluations), and for
// huber down (observations down-weighted below one half).
#include <benchmark/benchmark.h>

#include <Eigen/Core>

#include "fit_problems.hpp"
#include "kalvent/fit.hpp"

namespace bench {
namespace {

constexpr double kOutlierShift = 1.0;
constexpr int kOutlierEvery = 20;  // 5 %

enum class Variant { plain, bounded, outliers, huber };

struct Data {
    Eigen::VectorXd x, y;
    Eigen::Vector2d start;
};

Data make_data(Model model, int n, bool outliers) {
    const Problem p = make_problem(model, n);
    Data d{Eigen::Map<const Eigen::VectorXd>(p.x.data(), n),
           Eigen::Map<const Eigen::VectorXd>(p.y.data(), n),
           {p.start[0], p.start[1]}};
    if (outliers)
        for (int i = kOutlierEvery / 2; i < n; i += kOutlierEvery) d.y[i] += kOutlierShift;
    return d;
}

kalvent::Options options_of(Model model, Variant v) {
    kalvent::Options o;
    const bool exp = model == Model::exp;
    o.sx = Eigen::MatrixXd::Constant(1, 1, exp ? 0.01 : 0.05);
    o.sy = Eigen::MatrixXd::Constant(1, 1, exp ? 0.02 : 0.05);
    if (v == Variant::bounded) {
        o.lower_bounds = exp ? Eigen::Vector2d(0.0, 0.0) : Eigen::Vector2d(0.0, -5.0);
        o.upper_bounds = exp ? Eigen::Vector2d(10.0, 1.0) : Eigen::Vector2d(5.0, 5.0);
    }
    if (v == Variant::huber) o.loss = kalvent::Loss::huber;
    return o;
}

template <Model model, Variant variant>
void fit_variant(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool outliers = variant == Variant::outliers || variant == Variant::huber;
    const Data d = make_data(model, n, outliers);
    const kalvent::Options o = options_of(model, variant);
    kalvent::Result r;
    for (auto _ : state) {
        if constexpr (model == Model::exp)
            r = kalvent::fit<2, 1>(ExpModel{}, d.x, d.y, d.start, o);
        else
            r = kalvent::fit<2, 1>(LineModel{}, d.x, d.y, d.start, o);
        benchmark::DoNotOptimize(r.beta.data());
    }
    if (!r.ok()) state.SkipWithError(r.message().c_str());
    state.counters["iters"] = r.iterations;
    state.counters["calls"] = r.model_evaluations;
    if (variant == Variant::huber) state.counters["down"] = r.downweighted;
}

#define KALVENT_SIZES ->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)
BENCHMARK(fit_variant<Model::exp, Variant::plain>)->Name("exp/plain") KALVENT_SIZES;
BENCHMARK(fit_variant<Model::exp, Variant::bounded>)->Name("exp/bounded") KALVENT_SIZES;
BENCHMARK(fit_variant<Model::line, Variant::plain>)->Name("line/plain") KALVENT_SIZES;
BENCHMARK(fit_variant<Model::line, Variant::bounded>)->Name("line/bounded") KALVENT_SIZES;
BENCHMARK(fit_variant<Model::exp, Variant::outliers>)->Name("exp/outliers") KALVENT_SIZES;
BENCHMARK(fit_variant<Model::exp, Variant::huber>)->Name("exp/huber") KALVENT_SIZES;

}  // namespace
}  // namespace bench
