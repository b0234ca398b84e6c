// kalvent-fit end to end against the same fit through the library with compiled code, on
// the exp problem of the fit benchmarks (y = b1·exp(b2·x), errors in x and y, unit weights)
// with 10³ … 10⁶ rows, and the parts whose cost grows with the rows:
//   Command/N          the command in this process (run_command): reading the file,
//                      checking and compiling the formula, the fit with the formula and its
//                      exact derivatives, the text output
//   FormulaFit/N       kalvent::fit with the formula's DynamicModel (exact derivatives): the
//                      command's fit without the file and the text
//   FormulaFitCentral/N  the same, Derivatives::central: the fit differences the formula
//   CompiledDual/N     kalvent::fit<2, 1> with the model written in C++, derivatives by dual
//                      numbers (automatic): the same fit, compiled
//   CompiledModel/N    kalvent::fit with a DynamicModel written in C++ without derivatives:
//                      central differences of compiled values
//   ReadTable/N        reading the data file's two columns alone
//   Formula/N          one evaluation of a*exp(b*t) at N points: FormulaEvaluator (column
//                      programs), with all its derivatives, muParser's bulk mode, and
//                      compiled code
// The ratios Command / CompiledDual and FormulaFit / CompiledDual are recorded in
// bench/README.md.
#include <benchmark/benchmark.h>
#include <muParser.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fit_problems.hpp"
#include "fitcmd/run.hpp"
#include "fitcmd/table.hpp"
#include "kalvent/fit.hpp"
#include "kalvent/formula.hpp"

namespace {

namespace fs = std::filesystem;

// The exp problem's data file, written once per size into a private directory.
class DataFiles {
  public:
    DataFiles() {
        std::string pattern = (fs::temp_directory_path() / "bench_fit_command.XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    }
    ~DataFiles() {
        std::error_code ignored;
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }
    std::string file(int rows) {
        const fs::path path = dir_ / ("exp_" + std::to_string(rows) + ".csv");
        if (!fs::exists(path)) {
            const bench::Problem p = bench::make_problem(bench::Model::exp, rows);
            std::string text = "x,y\n";
            char line[64];
            for (int i = 0; i < rows; ++i) {
                std::snprintf(line, sizeof line, "%.17g,%.17g\n", p.x[i], p.y[i]);
                text += line;
            }
            std::ofstream(path, std::ios::binary) << text;
        }
        return path.string();
    }

  private:
    fs::path dir_;
};

DataFiles& data_files() {
    static DataFiles files;
    return files;
}

// Points (or rows) per second of CPU time.
void per_point(benchmark::State& state, const char* name = "points") {
    state.counters[name] =
        benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Command(benchmark::State& state) {
    const std::string file = data_files().file(static_cast<int>(state.range(0)));
    const char* const argv[] = {"kalvent-fit", file.c_str(), "--x", "x", "--y", "y", "--model",
                                "b1*exp(b2*x)", "--start", "b1=1,b2=0.3"};
    for (auto _ : state) {
        std::ostringstream out, err;
        const int status = kalvent::fitcmd::run_command(std::size(argv), argv, out, err);
        if (status != 0) state.SkipWithError(("exit status " + std::to_string(status) + ": " + err.str()).c_str());
        benchmark::DoNotOptimize(out);
    }
    state.counters["rows"] = static_cast<double>(state.range(0));
}

// The exp model in C++, values only, as a DynamicModel: the fit differentiates it by central
// differences, as it did the command's formula before formulas had derivatives.
bool exp_values(const kalvent::ModelEvaluation& e) {
    for (int i = 0; i < e.n; ++i) e.f[i] = e.beta[0] * std::exp(e.beta[1] * e.x[i]);
    return true;
}

// The exp model for kalvent::fit<2, 1>: dual numbers give its derivatives.
struct Exponential {
    template <class T>
    T operator()(const T* beta, const T* x) const {
        using std::exp;
        return beta[0] * exp(beta[1] * x[0]);
    }
};

void BM_CompiledDual(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bench::Problem p = bench::make_problem(bench::Model::exp, n);
    const Eigen::Map<const Eigen::MatrixXd> x(p.x.data(), n, 1), y(p.y.data(), n, 1);
    const Eigen::Vector2d beta0(p.start[0], p.start[1]);
    for (auto _ : state) {
        const kalvent::Result r = kalvent::fit<2, 1>(Exponential{}, x, y, beta0);
        if (!r.ok()) state.SkipWithError(r.message().c_str());
        benchmark::DoNotOptimize(r.beta.data());
    }
    state.counters["rows"] = n;
}

// The command's fit alone: the formula's model, exact or central derivatives.
void formula_fit(benchmark::State& state, kalvent::Derivatives derivatives) {
    const int n = static_cast<int>(state.range(0));
    const bench::Problem p = bench::make_problem(bench::Model::exp, n);
    const Eigen::Map<const Eigen::MatrixXd> x(p.x.data(), n, 1), y(p.y.data(), n, 1);
    const Eigen::Vector2d beta0(p.start[0], p.start[1]);
    const kalvent::DynamicModel model =
        kalvent::FormulaModel::compile({"b1*exp(b2*x)"}, {"x"}, {"b1", "b2"}).dynamic_model();
    kalvent::Options options;
    options.derivatives = derivatives;
    for (auto _ : state) {
        const kalvent::Result r = kalvent::fit(model, x, y, beta0, options);
        if (!r.ok()) state.SkipWithError(r.message().c_str());
        benchmark::DoNotOptimize(r.beta.data());
    }
    state.counters["rows"] = n;
}
void BM_FormulaFit(benchmark::State& state) { formula_fit(state, kalvent::Derivatives::automatic); }
void BM_FormulaFitCentral(benchmark::State& state) { formula_fit(state, kalvent::Derivatives::central); }

void BM_CompiledModel(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bench::Problem p = bench::make_problem(bench::Model::exp, n);
    const Eigen::Map<const Eigen::MatrixXd> x(p.x.data(), n, 1), y(p.y.data(), n, 1);
    const Eigen::Vector2d beta0(p.start[0], p.start[1]);
    kalvent::DynamicModel model;
    model.np = 2;
    model.m = 1;
    model.evaluate = exp_values;
    for (auto _ : state) {
        const kalvent::Result r = kalvent::fit(model, x, y, beta0);
        if (!r.ok()) state.SkipWithError(r.message().c_str());
        benchmark::DoNotOptimize(r.beta.data());
    }
    state.counters["rows"] = n;
}

void BM_ReadTable(benchmark::State& state) {
    const std::string file = data_files().file(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const kalvent::fitcmd::Table table(kalvent::fitcmd::read_input(file), file);
        const auto columns = table.numeric_columns({"x", "y"});
        benchmark::DoNotOptimize(columns.data());
    }
    per_point(state, "rows");
}

std::vector<double> points(int n) {
    std::vector<double> t(n);
    for (int i = 0; i < n; ++i) t[i] = 4.0 * i / n;
    return t;
}

void BM_Formula_Evaluator(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> t = points(n);
    std::vector<double> f(n);
    const double beta[] = {2.0, 0.5};
    kalvent::FormulaEvaluator e =
        kalvent::FormulaModel::compile({"a*exp(b*t)"}, {"t"}, {"a", "b"}).evaluator();
    for (auto _ : state) {
        e.evaluate(n, beta, t.data(), n, f.data(), n);
        benchmark::DoNotOptimize(f.data());
    }
    per_point(state);
}

// Values and the derivatives with respect to a, b and t in one pass.
void BM_Formula_Derivatives(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> t = points(n);
    std::vector<double> f(n), jac_beta(2 * n), jac_x(n);
    const double beta[] = {2.0, 0.5};
    kalvent::FormulaEvaluator e =
        kalvent::FormulaModel::compile({"a*exp(b*t)"}, {"t"}, {"a", "b"}).evaluator();
    for (auto _ : state) {
        e.evaluate(n, beta, t.data(), n, f.data(), n, {jac_beta.data(), jac_x.data(), n});
        benchmark::DoNotOptimize(f.data());
        benchmark::DoNotOptimize(jac_beta.data());
    }
    per_point(state);
}

// muParser's bulk mode: every variable an array of N values (the parameters repeated).
void BM_Formula_MuParserBulk(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<double> t = points(n), a(n, 2.0), b(n, 0.5), f(n);
    mu::Parser parser;
    parser.DefineVar("t", t.data());
    parser.DefineVar("a", a.data());
    parser.DefineVar("b", b.data());
    parser.SetExpr("a*exp(b*t)");
    for (auto _ : state) {
        parser.Eval(f.data(), n);
        benchmark::DoNotOptimize(f.data());
    }
    per_point(state);
}

void BM_Formula_Compiled(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> t = points(n);
    std::vector<double> f(n);
    double a = 2.0, b = 0.5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        for (int i = 0; i < n; ++i) f[i] = a * std::exp(b * t[i]);
        benchmark::DoNotOptimize(f.data());
    }
    per_point(state);
}

// 10³ … 10⁵ rows as often as Google Benchmark likes; 10⁶ rows once (seconds per fit).
void fit_sizes(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(10000)->Arg(100000);
}
void one_million(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Arg(1000000)->Iterations(1);
}

}  // namespace

BENCHMARK(BM_Command)->Apply(fit_sizes);
BENCHMARK(BM_Command)->Apply(one_million);
BENCHMARK(BM_FormulaFit)->Apply(fit_sizes);
BENCHMARK(BM_FormulaFit)->Apply(one_million);
BENCHMARK(BM_FormulaFitCentral)->Apply(fit_sizes);
BENCHMARK(BM_FormulaFitCentral)->Apply(one_million);
BENCHMARK(BM_CompiledDual)->Apply(fit_sizes);
BENCHMARK(BM_CompiledDual)->Apply(one_million);
BENCHMARK(BM_CompiledModel)->Apply(fit_sizes);
BENCHMARK(BM_CompiledModel)->Apply(one_million);
BENCHMARK(BM_ReadTable)->Apply(fit_sizes);
BENCHMARK(BM_ReadTable)->Apply(one_million);
BENCHMARK(BM_Formula_Evaluator)->Arg(20)->Arg(1000)->Arg(100000);
BENCHMARK(BM_Formula_Derivatives)->Arg(20)->Arg(1000)->Arg(100000);
BENCHMARK(BM_Formula_MuParserBulk)->Arg(20)->Arg(1000)->Arg(100000);
BENCHMARK(BM_Formula_Compiled)->Arg(20)->Arg(1000)->Arg(100000);
