// Whole fits through the public entry point, at N = 10^2 … 10^6 observations, on two explicit
// orthogonal-distance problems (fit_problems.hpp): a straight line and y = b1·exp(b2·x).
//
// Kalvent is run with derivatives from the model routine (JOB digit D = 3: exact
// derivatives, as the automatic derivatives of Ceres are) and with central differences
// (D = 1), without the covariance matrix (C = 2: Ceres computes none), every other control
// defaulted. Counters per fit: iters (iterations), calls (model routine calls), steps (step
// computations: the Levenberg-Marquardt search makes several per trial), t_iter, t_call and
// t_step (CPU seconds per iteration, per call and per step: each must grow linearly with N
// while the path of the fit stays the same), wss (final weighted sum of squares).
//
// Times are CPU times of the one thread, so that other work on the machine disturbs them
// less; sizes up to 10^5 are repeated and the fastest repetition is shown and used.
//
// When Ceres is installed the same problems are solved by Ceres in the same run
// (ceres_fit.hpp), and a summary after the benchmarks gives, for each size, the time ratio
// Ceres / Kalvent and the relative excess of Kalvent's final sum of squares over Ceres's;
// a second table gives the ratios of t_iter, t_call and t_step between successive sizes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fit_counters.hpp"
#include "fit_problems.hpp"
#include "kalvent/odr.hpp"
#include "kalvent/work_layout.hpp"
#ifdef KALVENT_BENCH_CERES
#include "ceres_fit.hpp"
#endif

namespace bench {
namespace {

constexpr int kJobAnalytic = 230;  // no covariance, derivatives from the model routine
constexpr int kJobCentral = 210;   // no covariance, central differences
constexpr int kSizes[] = {100, 1000, 10000, 100000, 1000000};

// The model routine of each problem, with analytic derivatives, counting its calls.
template <Model model>
kalvent::Fcn counted_model(long& calls) {
    return [&calls](int n, int, int, int, int ldrow, int, int, const double* beta, const double* xd,
                    const int*, const int*, int, int ieval, double* f, double* dfdbeta,
                    double* dfddelta, int&) {
        ++calls;
        analytic_values<model>(n, ldrow, beta, xd, ieval, f, dfdbeta, dfddelta);
    };
}

void kalvent_fit(benchmark::State& state, Model model, int job) {
    const int n = static_cast<int>(state.range(0));
    const Problem p = make_problem(model, n);
    const kalvent::WorkPositions wp = kalvent::work_positions(n, 1, 2, 1, 1, 1, job);
    const kalvent::IworkPositions ip = kalvent::iwork_positions(1, 2, 1);
    std::vector<double> work(static_cast<std::size_t>(wp.lwork), 0.0);
    std::vector<int> iwork(static_cast<std::size_t>(ip.liwork), 0);
    long calls = 0;
    const kalvent::Fcn fcn =
        model == Model::line ? counted_model<Model::line>(calls) : counted_model<Model::exp>(calls);
    const double we[1] = {-1.0}, wd[1] = {-1.0};
    double beta[2];
    int info = 0;
    double iterations = 0, totalCalls = 0, steps = 0;
    for (auto _ : state) {
        beta[0] = p.start[0];
        beta[1] = p.start[1];
        calls = 0;
        kalvent::dodr(fcn, n, 1, 2, 1, beta, p.y.data(), n, p.x.data(), n, we, 1, 1, wd, 1, 1, job,
                      0, 0, 0, work.data(), wp.lwork, iwork.data(), ip.liwork, info);
        iterations += iwork[ip.niter - 1];
        totalCalls += calls;
        // LMAVG is the average number of step computations per iteration.
        steps += work[wp.lmavg - 1] * iwork[ip.niter - 1];
    }
    if (info >= 10000 || info % 10 == 4 || info / 10 % 10 >= 1) {
        state.SkipWithError(("fit ended with INFO " + std::to_string(info)).c_str());
        return;
    }
    set_fit_counters(state, iterations, totalCalls, steps, work[wp.wsumsq - 1]);
}

// What the summary needs of each finished benchmark: its fastest repetition.
struct Result {
    double secondsPerFit = 0;
    std::map<std::string, double> counters;
};

std::string key(Model model, const std::string& solver, int n) {
    return std::string(model_name(model)) + "/" + solver + "/" + std::to_string(n);
}

// Sizes up to kMaxRepeatedSize are measured kRepetitions times and the fastest repetition
// counts: the least disturbed by other work on the machine.
constexpr int kRepetitions = 3;
constexpr int kMaxRepeatedSize = 100000;

// The console shows one line per benchmark (its fastest repetition); the comparison and
// growth tables follow the runs.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> fastest;
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            if (r.error_occurred) {
                fastest.push_back(r);
                continue;
            }
            if (r.iterations == 0) continue;
            auto perFit = [](const Run& x) {
                return x.cpu_accumulated_time / static_cast<double>(x.iterations);
            };
            if (fastest.empty() || perFit(r) < perFit(fastest.back())) {
                fastest.clear();
                fastest.push_back(r);
            }
        }
        ConsoleReporter::ReportRuns(fastest);
        for (const Run& r : fastest) {
            if (r.error_occurred) continue;
            Result& res = results_[r.run_name.function_name + "/" + r.run_name.args];
            res.secondsPerFit = r.cpu_accumulated_time / static_cast<double>(r.iterations);
            for (const auto& [name, c] : r.counters) res.counters[name] = c.value;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::FILE* out = stdout;
        std::fflush(out);
        print_comparison(out);
        print_growth(out);
        std::fflush(out);
    }

  private:
    // Per size: the CPU time of each solver, Ceres's over Kalvent's, and the final sums of
    // squares.
    void print_comparison(std::FILE* out) const {
        std::fprintf(out,
                     "\nCPU time per fit; ceres/an and ceres/cd: Ceres's time over Kalvent's "
                     "(analytic, central differences); final weighted sum of squares (WSS) of "
                     "Kalvent (analytic) and its relative excess over Ceres's\n");
        std::fprintf(out, "%-5s %8s %12s %12s %12s %9s %9s %22s %10s\n", "model", "N", "analytic",
                     "central", "ceres", "ceres/an", "ceres/cd", "WSS kalvent", "excess");
        for (Model model : {Model::line, Model::exp}) {
            for (int n : kSizes) {
                const Result* an = find(key(model, "kalvent-analytic", n));
                const Result* cd = find(key(model, "kalvent-central", n));
                const Result* ce = find(key(model, "ceres", n));
                if (an == nullptr) continue;
                std::fprintf(out, "%-5s %8d %12s %12s %12s", model_name(model), n,
                             milliseconds(an).c_str(), milliseconds(cd).c_str(),
                             milliseconds(ce).c_str());
                const double wssK = an->counters.at("wss");
                if (ce != nullptr) {
                    const double wssC = ce->counters.at("wss");
                    std::fprintf(out, " %9.2f %9.2f %22.15e %10.2e\n",
                                 ce->secondsPerFit / an->secondsPerFit,
                                 cd ? ce->secondsPerFit / cd->secondsPerFit : 0.0, wssK,
                                 (wssK - wssC) / wssC);
                } else {
                    std::fprintf(out, " %9s %9s %22.15e %10s\n", "-", "-", wssK, "-");
                }
            }
        }
    }

    // Per solver and size: seconds per iteration, call and step, and their ratios to the
    // size before.
    void print_growth(std::FILE* out) const {
        std::fprintf(out,
                     "\nGrowth between successive sizes (10 times the observations): seconds "
                     "per iteration, per model call and per step computation (Ceres: per "
                     "iteration), and their ratios to the size before\n");
        std::fprintf(out, "%-5s %-17s %8s %11s %6s %11s %6s %11s %6s\n", "model", "solver", "N",
                     "t_iter", "ratio", "t_call", "ratio", "t_step", "ratio");
        for (Model model : {Model::line, Model::exp}) {
            for (const char* solver : {"kalvent-analytic", "kalvent-central", "ceres"}) {
                const Result* prev = nullptr;
                for (int n : kSizes) {
                    const Result* r = find(key(model, solver, n));
                    if (r == nullptr) continue;
                    std::fprintf(out, "%-5s %-17s %8d", model_name(model), solver, n);
                    for (const char* c : {"t_iter", "t_call", "t_step"}) {
                        const double v = counter(r, c);
                        if (prev != nullptr)
                            std::fprintf(out, " %11.3e %6.2f", v, v / counter(prev, c));
                        else
                            std::fprintf(out, " %11.3e %6s", v, "");
                    }
                    std::fprintf(out, "\n");
                    prev = r;
                }
            }
        }
    }

    const Result* find(const std::string& name) const {
        const auto it = results_.find(name);
        return it == results_.end() ? nullptr : &it->second;
    }
    static double counter(const Result* r, const char* name) {
        const auto it = r->counters.find(name);
        return it == r->counters.end() ? 0.0 : it->second;
    }
    static std::string milliseconds(const Result* r) {
        if (r == nullptr) return "-";
        char text[32];
        std::snprintf(text, sizeof text, "%.4g ms", 1e3 * r->secondsPerFit);
        return text;
    }
    std::map<std::string, Result> results_;
};

void register_all() {
    for (Model model : {Model::line, Model::exp}) {
        const std::string name = model_name(model);
        // One registration per size, so that the repetitions can depend on the size.
        for (int n : kSizes) {
            const int reps = n <= kMaxRepeatedSize ? kRepetitions : 1;
            auto one = [n, reps](benchmark::internal::Benchmark* b) {
                b->Arg(n)->Unit(benchmark::kMillisecond)->Repetitions(reps);
            };
            one(benchmark::RegisterBenchmark(
                (name + "/kalvent-analytic").c_str(),
                [model](benchmark::State& s) { kalvent_fit(s, model, kJobAnalytic); }));
            one(benchmark::RegisterBenchmark(
                (name + "/kalvent-central").c_str(),
                [model](benchmark::State& s) { kalvent_fit(s, model, kJobCentral); }));
#ifdef KALVENT_BENCH_CERES
            one(benchmark::RegisterBenchmark(
                (name + "/ceres").c_str(), [model](benchmark::State& s) { ceres_fit(s, model); }));
#endif
        }
    }
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::register_all();
    bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
