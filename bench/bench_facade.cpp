// The C++ interface (kalvent::fit, <kalvent/fit.hpp>) on the two problems of the fit
// benchmarks (fit_problems.hpp), N = 10^2 ... 10^6 observations:
//
//   facade-same      fit<2, 1> with automatic derivatives (dual numbers) and the controls of
//                    dodrc-analytic: covariance none, the engine's tolerances and scales.
//   dodrc-analytic   dodrc with the model routine's hand-written derivatives (JOB 230) and
//                    every other control at its default, work arrays allocated once.
//   facade-defaults  fit<2, 1> with default Options (automatic derivatives, the interface's
//                    tolerances and scales, covariance at the solution).
//   facade-nocov     the same without the covariance matrix, which Ceres does not compute.
//   ceres            Ceres Solver with automatic derivatives (ceres_fit.hpp), when installed.
//   fitter-same      as facade-same, every fit on one kalvent::Fitter (storage reused).
//
// facade-same against dodrc-analytic is the interface's own cost (copies in and out, the
// work arrays of every fit, the dual-number model); fitter-same leaves out the work arrays;
// facade-defaults against ceres is what a user gets with default options. Times are CPU
// times of the one thread; every benchmark runs three repetitions (one fit each at 10^6)
// and the fastest counts. Counters: iters, calls (model calls),
// wss (final weighted sum of squares). A table of the ratios follows the runs.
#include <benchmark/benchmark.h>

#include <Eigen/Core>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fit_problems.hpp"
#include "kalvent/fit.hpp"
#include "kalvent/odr.hpp"
#include "kalvent/work_layout.hpp"
#ifdef KALVENT_BENCH_CERES
#include "ceres_fit.hpp"
#endif

namespace bench {
namespace {

constexpr int kJobAnalytic = 230;  // no covariance, derivatives from the model routine
constexpr int kSizes[] = {100, 1000, 10000, 100000, 1000000};
constexpr int kRepetitions = 3;
constexpr int kMaxTimedSize = 100000;  // above: one fit per repetition

// The model routine of each problem with analytic derivatives, as bench_fit's.
template <Model model>
void analytic_model(int n, int, int, int, int ldrow, int, int, const double* beta,
                    const double* xd, const int*, const int*, int, int ieval, double* f,
                    double* dfdbeta, double* dfddelta, int& istop) {
    analytic_values<model>(n, ldrow, beta, xd, ieval, f, dfdbeta, dfddelta);
    istop = 0;
}

void set_counters(benchmark::State& state, double iterations, double calls, double wss) {
    const double fits = static_cast<double>(state.iterations());
    state.counters["iters"] = iterations / fits;
    state.counters["calls"] = calls / fits;
    state.counters["wss"] = wss;
}

void dodrc_analytic(benchmark::State& state, Model model) {
    const int n = static_cast<int>(state.range(0));
    const Problem p = make_problem(model, n);
    const kalvent::WorkPositions wp = kalvent::work_positions(n, 1, 2, 1, 1, 1, kJobAnalytic);
    const kalvent::IworkPositions ip = kalvent::iwork_positions(1, 2, 1);
    std::vector<double> work(static_cast<std::size_t>(wp.lwork), 0.0);
    std::vector<int> iwork(static_cast<std::size_t>(ip.liwork), 0);
    const kalvent::Fcn fcn =
        model == Model::line ? kalvent::Fcn(analytic_model<Model::line>)
                             : kalvent::Fcn(analytic_model<Model::exp>);
    const double unit[1] = {-1.0};
    const int defaulted[1] = {-1};
    double beta[2];
    int info = 0;
    double iterations = 0, calls = 0;
    for (auto _ : state) {
        beta[0] = p.start[0];
        beta[1] = p.start[1];
        kalvent::dodrc(fcn, n, 1, 2, 1, beta, p.y.data(), n, p.x.data(), n, unit, 1, 1, unit, 1,
                       1, defaulted, defaulted, 1, kJobAnalytic, -1, -1.0, -1.0, -1.0, -1, 0, 0,
                       0, unit, unit, 1, unit, unit, 1, work.data(), wp.lwork, iwork.data(),
                       ip.liwork, info);
        iterations += iwork[ip.niter - 1];
        calls += iwork[ip.nfev - 1];
    }
    if (info >= 10000 || info % 10 == 4) {
        state.SkipWithError(("fit ended with INFO " + std::to_string(info)).c_str());
        return;
    }
    set_counters(state, iterations, calls, work[wp.wsumsq - 1]);
}

// The interface's fit with `options`; calls are its model evaluations (the engine's NFEV,
// as for dodrc-analytic). With `reuse`, every timed fit runs on one Fitter whose storage
// a first, untimed fit made.
void facade(benchmark::State& state, Model model, const kalvent::Options& options,
            bool reuse = false) {
    const int n = static_cast<int>(state.range(0));
    const Problem p = make_problem(model, n);
    const Eigen::Map<const Eigen::VectorXd> x(p.x.data(), n), y(p.y.data(), n);
    const Eigen::Vector2d start(p.start[0], p.start[1]);
    double iterations = 0, calls = 0, wss = 0;
    kalvent::Status status = kalvent::Status::converged_both;
    kalvent::Fitter fitter;
    auto one_fit = [&] {
        if (reuse)
            return model == Model::line ? fitter.fit<2, 1>(LineModel{}, x, y, start, options)
                                        : fitter.fit<2, 1>(ExpModel{}, x, y, start, options);
        return model == Model::line ? kalvent::fit<2, 1>(LineModel{}, x, y, start, options)
                                    : kalvent::fit<2, 1>(ExpModel{}, x, y, start, options);
    };
    if (reuse) one_fit();
    for (auto _ : state) {
        const kalvent::Result r = one_fit();
        iterations += r.iterations;
        calls += r.model_evaluations;
        wss = r.sum_of_squares;
        status = r.status;
    }
    if (status != kalvent::Status::converged_sum_of_squares &&
        status != kalvent::Status::converged_parameters &&
        status != kalvent::Status::converged_both) {
        state.SkipWithError(std::string(kalvent::to_string(status)).c_str());
        return;
    }
    set_counters(state, iterations, calls, wss);
}

// The controls of dodrc-analytic through the interface.
kalvent::Options same_controls() {
    kalvent::Options o;
    o.derivatives = kalvent::Derivatives::automatic;
    o.covariance = kalvent::Covariance::none;
    o.sum_of_squares_tolerance = -1.0;
    o.parameter_tolerance = -1.0;
    o.x_scale_rule = kalvent::ScaleRule::engine;
    return o;
}

void facade_same(benchmark::State& state, Model model) { facade(state, model, same_controls()); }
void facade_same_fitter(benchmark::State& state, Model model) {
    facade(state, model, same_controls(), true);
}
void facade_defaults(benchmark::State& state, Model model) {
    facade(state, model, kalvent::Options{});
}
// The defaults without the covariance matrix, which Ceres does not compute either.
void facade_defaults_no_cov(benchmark::State& state, Model model) {
    kalvent::Options o;
    o.covariance = kalvent::Covariance::none;
    facade(state, model, o);
}

// The four solvers, in the order the table lists them.
const char* const kSolvers[] = {"facade-same",  "dodrc-analytic", "facade-defaults",
                                "facade-nocov", "ceres",          "fitter-same"};
constexpr int kNumSolvers = 6;

void register_all() {
    for (Model model : {Model::line, Model::exp}) {
        const std::string m = model_name(model);
        for (int n : kSizes) {
            auto add = [&](const char* solver, auto&& fn) {
                auto* b = benchmark::RegisterBenchmark((m + "/" + solver).c_str(), fn, model);
                b->Arg(n)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
                if (n > kMaxTimedSize) b->Iterations(1);
            };
            add(kSolvers[0], facade_same);
            add(kSolvers[1], dodrc_analytic);
            add(kSolvers[2], facade_defaults);
            add(kSolvers[3], facade_defaults_no_cov);
#ifdef KALVENT_BENCH_CERES
            add(kSolvers[4], ceres_fit);
#endif
            add(kSolvers[5], facade_same_fitter);
        }
    }
}

// Shows the fastest repetition of each benchmark and, after the runs, the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> fastest;
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) {
                if (r.error_occurred) fastest.push_back(r);
                continue;
            }
            if (fastest.empty() || per_fit(r) < per_fit(fastest.back())) fastest.assign(1, r);
        }
        ConsoleReporter::ReportRuns(fastest);
        for (const Run& r : fastest)
            if (!r.error_occurred)
                seconds_[r.run_name.function_name + "/" + r.run_name.args] = per_fit(r);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nCPU time per fit (ms); same/dodrc: facade-same over dodrc-analytic "
                    "(target <= 1.15); ceres/defaults and ceres/nocov: ceres over "
                    "facade-defaults and facade-nocov (targets: line >= 15, exp >= 8)\n");
        std::printf("%-5s %8s", "model", "N");
        for (const char* solver : kSolvers) std::printf(" %15s", solver);
        std::printf(" %11s %12s %15s %12s\n", "same/dodrc", "fitter/dodrc", "ceres/defaults",
                    "ceres/nocov");
        for (Model model : {Model::line, Model::exp}) {
            for (int n : kSizes) {
                double t[kNumSolvers];
                for (int s = 0; s < kNumSolvers; ++s) t[s] = find(model, kSolvers[s], n);
                std::printf("%-5s %8d", model_name(model), n);
                for (int s = 0; s < kNumSolvers; ++s) std::printf(" %15.4g", 1e3 * t[s]);
                std::printf(" %11.3f %12.3f %15.2f %12.2f\n", t[0] / t[1], t[5] / t[1],
                            t[4] / t[2], t[4] / t[3]);
            }
        }
        std::fflush(stdout);
    }

  private:
    static double per_fit(const Run& r) {
        return r.cpu_accumulated_time / static_cast<double>(r.iterations);
    }
    double find(Model model, const char* solver, int n) const {
        const auto it = seconds_.find(std::string(model_name(model)) + "/" + solver + "/" +
                                      std::to_string(n));
        return it == seconds_.end() ? NAN : it->second;
    }
    std::map<std::string, double> seconds_;
};

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::register_all();
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
