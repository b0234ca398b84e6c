// Formulas evaluated over columns give muParser's own per-point Eval() values bit for bit
// (the oracle: the same evaluator made to call Eval() at every point), for every operator,
// function, fused form of the optimiser and if-then-else, at ordinary and special values,
// with and without their derivatives; calls allocate nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/allocation_counter.hpp"
#include "formula/evaluator_internals.hpp"
#include "kalvent/formula.hpp"

namespace kalvent {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// x column j at point i: ordinary values of both signs, then special ones (NaN of both
// signs, infinities, zeros of both signs, 1) at different points in each column.
double x_value(int i, int j) {
    const double special[] = {kNaN, -kNaN, kInf, -kInf, 0.0, -0.0, 1.0, -1.0};
    constexpr int kSpecial = sizeof special / sizeof special[0];
    const int k = (i + 3 * j) % 23;
    if (k < kSpecial) return special[k];
    return 0.37 * (i - 11) + 0.61 * j + 0.05;
}

bool same_bits(double a, double b) {
    std::uint64_t ua, ub;
    std::memcpy(&ua, &a, sizeof a);
    std::memcpy(&ub, &b, sizeof b);
    return ua == ub;
}

struct Comparison {
    int columns = 0;  // formulas the evaluator runs as column programs
    int differing = 0;
    std::string first;  // the first differing value, described
};

// Evaluates `formulas` at n points with both ways and compares every value by its bits;
// values outside n (the leading dimensions are larger) must stay untouched.
Comparison compare_ways(const std::vector<std::string>& formulas, const std::vector<std::string>& x_names,
                        const std::vector<std::string>& parameters, const std::vector<double>& beta,
                        int n) {
    const FormulaModel model = FormulaModel::compile(formulas, x_names, parameters);
    FormulaEvaluator columns = model.evaluator();
    FormulaEvaluator points = model.evaluator();
    FormulaEvaluatorInternals::evaluate_point_by_point(points);
    const int m = model.m(), nq = model.nq(), ldx = n + 2, ldf = n + 3;
    std::vector<double> x(static_cast<std::size_t>(ldx * m), 99.0);
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < n; ++i) x[i + j * ldx] = x_value(i, j);
    std::vector<double> f_columns(static_cast<std::size_t>(ldf * nq), -7.0), f_points = f_columns,
        f_derivatives = f_columns;
    const bool finite_columns = columns.evaluate(n, beta.data(), x.data(), ldx, f_columns.data(), ldf);
    const bool finite_points = points.evaluate(n, beta.data(), x.data(), ldx, f_points.data(), ldf);
    // The same values again with every derivative computed beside them.
    std::vector<double> jac_beta(static_cast<std::size_t>(n * model.np() * nq)), jac_x(static_cast<std::size_t>(n * m * nq));
    const FormulaFinite finite_derivatives = columns.evaluate(n, beta.data(), x.data(), ldx, f_derivatives.data(), ldf,
                                                              FormulaDerivatives{jac_beta.data(), jac_x.data(), n});
    Comparison c;
    c.columns = FormulaEvaluatorInternals::formulas_by_columns(columns);
    if (finite_columns != finite_points || finite_derivatives.values != finite_points) {
        ++c.differing;
        c.first = "the finite flags differ";
    }
    for (const std::vector<double>* f : {&f_columns, &f_derivatives})
        for (int l = 0; l < nq; ++l)
            for (int i = 0; i < ldf; ++i) {
                const double got = (*f)[i + l * ldf], want = i < n ? f_points[i + l * ldf] : -7.0;
                if (same_bits(got, want)) continue;
                if (c.differing++ == 0)
                    c.first = std::string(f == &f_columns ? "" : "with derivatives: ") + "formula " +
                              std::to_string(l) + " point " + std::to_string(i) + ": " +
                              std::to_string(got) + " instead of " + std::to_string(want);
            }
    return c;
}

TEST(ColumnEvaluation, EqualsEvalBitForBit) {
    // One x column t or two (t, u); parameters a, b, c.
    const struct {
        std::vector<std::string> formulas;
        int m;
    } kCases[] = {
        // The operators, each between columns and between a column and a parameter.
        {{"t + u", "t - u", "t * u", "t / u", "t ^ u"}, 2},
        {{"a + t", "t - a", "a * t", "a / t", "t ^ a", "a ^ t"}, 1},
        {{"t <= u", "t >= u", "t != u", "t == u", "t < u", "t > u", "t && u", "t || u"}, 2},
        {{"(t <= a) + (t > b)*2 + (a == a)", "t && a", "b || t"}, 1},
        {{"-t", "+t", "-(a*t)", "-a + t"}, 1},
        // The built-in functions, on a column and on parameters alone.
        {{"sin(t)", "cos(t)", "tan(t)", "asin(t)", "acos(t)", "atan(t)", "atan2(t, u)"}, 2},
        {{"sinh(t)", "cosh(t)", "tanh(t)", "asinh(t)", "acosh(t)", "atanh(t)"}, 1},
        {{"exp(t)", "ln(t)", "log(t)", "log2(t)", "log10(t)", "sqrt(t)"}, 1},
        {{"abs(t)", "sign(t)", "rint(t)", "min(t, u, a)", "max(a, t, u)", "sum(t, a, u, b)",
          "avg(t, u)", "sum(t)"},
         2},
        {{"exp(a)*t", "sqrt(b)*sin(c) + t", "min(a, b) + max(a, b, c)*t"}, 1},
        // The constants.
        {{"_pi*t + _e", "_pi", "2*_e"}, 1},
        // The optimiser's fused forms: powers of a variable, a variable times a number plus
        // a number, of a column and of a parameter.
        {{"t^2", "t^3", "t^4", "t*t", "a^2*t", "a^3 + t^4", "t^2 - u^3"}, 2},
        {{"2*t + 1", "t + t", "3*t - t", "t*2 - 1", "1 - t", "t/4", "a*2 + t", "t + 0"}, 1},
        // Results that do not depend on the points, or are an x column itself.
        {{"a", "2", "a*b - c", "u", "t"}, 2},
        // Non-finite results and NaN of both signs meeting in one operation.
        {{"1/t", "ln(t)*u", "0/0*t", "t*(0/0)", "t + 0/0", "abs(t) + rint(t)",
          "abs(t)*rint(t)", "abs(t) - rint(t)", "abs(t)/rint(t)", "(t - t)/0"},
         2},
        // Implicit models and several responses of one model.
        {{"(t-a)^2 + (u-b)^2 - c^2"}, 2},
        {{"a*exp(b*t) + c", "a*t + b", "c*sin(a*t + b)*exp(-t^2/2)"}, 1},
        // Longer expressions whose stack holds several columns at once.
        {{"((t + a)*(u - b))/((t*u + c)*(a - u)) + sin(t)*cos(u)*exp(-abs(t*u))",
          "sum(t*a, u*b, t*u, sin(t), cos(u), a, b, c, t^2, u^2, t/u)"},
         2},
        // If-then-else: both branches over the columns, one taken per point (NaN and
        // infinite conditions among the special values); nested; on parameters alone.
        {{"t > 0 ? a*t : b", "t > a ? (u > 0 ? 1 : 2) : ln(t)", "a > b ? t : u", "a < b ? a : b",
          "t ? u : -u", "sin(t > u ? t*u : (u > 1 ? u : t)) + (a ? t : 0)"},
         2},
    };
    const std::vector<std::vector<double>> kBetas = {
        {1.25, -0.7, 3.0},
        {-kNaN, kInf, 0.0},  // NaN and infinity in the parameters too
        {kNaN, -0.0, -2.5},
    };
    const std::vector<std::string> kAllX = {"t", "u"};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.formulas[0]);
        const std::vector<std::string> x_names(kAllX.begin(), kAllX.begin() + c.m);
        for (const auto& beta : kBetas)
            for (int n : {37, 1, 64}) {
                const Comparison r = compare_ways(c.formulas, x_names, {"a", "b", "c"}, beta, n);
                EXPECT_EQ(r.columns, static_cast<int>(c.formulas.size()));
                EXPECT_EQ(r.differing, 0) << "n " << n << ", beta[0] " << beta[0] << ": " << r.first;
            }
    }
}

// The columns are computed from the call's arguments alone: an evaluator called with fewer,
// then more points, then other parameters, gives what a fresh one gives each time.
TEST(ColumnEvaluation, CallsDependOnlyOnTheirArguments) {
    const FormulaModel model = FormulaModel::compile({"a*exp(b*t)", "(t - a)*(t - b)"}, {"t"}, {"a", "b"});
    FormulaEvaluator reused = model.evaluator();
    const struct {
        int n;
        double a, b;
    } kCalls[] = {{3, 2.0, 0.5}, {40, -1.0, 0.25}, {7, 3.0, -2.0}, {40, 2.0, 0.5}};
    for (const auto& call : kCalls) {
        std::vector<double> t(static_cast<std::size_t>(call.n)), got(2 * t.size()), want(2 * t.size());
        for (int i = 0; i < call.n; ++i) t[i] = 0.1 * i;
        const double beta[] = {call.a, call.b};
        ASSERT_TRUE(reused.evaluate(call.n, beta, t.data(), call.n, got.data(), call.n));
        FormulaEvaluator fresh = model.evaluator();
        ASSERT_TRUE(fresh.evaluate(call.n, beta, t.data(), call.n, want.data(), call.n));
        EXPECT_EQ(got, want) << call.n;
        // And against the closed forms, for a check outside muParser.
        for (int i = 0; i < call.n; ++i) {
            EXPECT_EQ(got[i], call.a * std::exp(call.b * t[i]));
            EXPECT_EQ(got[i + call.n], (t[i] - call.a) * (t[i] - call.b));
        }
    }
}

// The work storage is made with the evaluator: no call allocates, with or without
// derivatives, for any number of points (several chunks included).
TEST(ColumnEvaluation, CallsAllocateNothing) {
    const FormulaModel model =
        FormulaModel::compile({"sum(a*t, b*u, t*u) / (1 + t^2)", "t > 0 ? a : min(b, u)"}, {"t", "u"}, {"a", "b"});
    FormulaEvaluator evaluator = model.evaluator();
    ASSERT_EQ(FormulaEvaluatorInternals::formulas_by_columns(evaluator), 2);
    constexpr int kMost = 700;
    std::vector<double> x(2 * kMost, 0.5), f(2 * kMost), jac_beta(4 * kMost), jac_x(4 * kMost);
    const double beta[] = {1.5, -2.0};
    const auto call = [&](int n) {
        evaluator.evaluate(n, beta, x.data(), kMost, f.data(), kMost);
        evaluator.evaluate(n, beta, x.data(), kMost, nullptr, n, FormulaDerivatives{jac_beta.data(), jac_x.data(), n});
    };
    EXPECT_EQ(testkit::allocations_during([&] {
                  for (int n : {20, kMost, 1, 300, kMost}) call(n);
              }),
              0);
}

}  // namespace
}  // namespace kalvent
