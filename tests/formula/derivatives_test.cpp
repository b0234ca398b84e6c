// Derivatives of formulas: every operator and function against its closed form, a nested
// expression against its derivative worked out by hand, the points where a function has no
// derivative, the layouts for several responses and x columns, and fits with the exact
// derivatives against the same fits by central differences and against closed forms.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "kalvent/formula.hpp"
#include "kalvent/groups.hpp"

namespace kalvent {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// d f / d(a, b, t, u) at parameters (a, b) and the point (t, u).
using Gradient = std::array<double, 4>;
using GradientOf = std::function<Gradient(double a, double b, double t, double u)>;

// Values and derivatives of one formula in t, u with parameters a, b at one point.
struct Evaluated {
    double value;
    Gradient gradient;
    FormulaFinite finite;
};

Evaluated evaluate_at(FormulaEvaluator& e, double a, double b, double t, double u) {
    const double beta[] = {a, b}, x[] = {t, u};
    Evaluated r{};
    double jac_beta[2], jac_x[2];
    r.finite = e.evaluate(1, beta, x, 1, &r.value, 1, FormulaDerivatives{jac_beta, jac_x, 1});
    r.gradient = {jac_beta[0], jac_beta[1], jac_x[0], jac_x[1]};
    return r;
}

FormulaEvaluator evaluator_of(const std::string& formula) {
    return FormulaModel::compile({formula}, {"t", "u"}, {"a", "b"}).evaluator();
}

TEST(FormulaDerivatives, EveryOperatorAndFunctionAgainstItsClosedForm) {
    using std::cos, std::sin, std::exp, std::log, std::sqrt, std::pow, std::cosh, std::sinh, std::tanh;
    // t runs over [lo, hi] (5 points), u = 1.3 + 0.5 t; a = 0.8, b = -0.35.
    const struct {
        const char* formula;
        double lo, hi;
        GradientOf want;
    } kCases[] = {
        {"a*t + b", -2, 3, [](double, double, double t, double) { return Gradient{t, 1, 0.8, 0}; }},
        {"t - a*u", -2, 3, [](double a, double, double, double u) { return Gradient{-u, 0, 1, -a}; }},
        {"a*t*u", -2, 3, [](double a, double, double t, double u) { return Gradient{t * u, 0, a * u, a * t}; }},
        {"t/(a*u)", -2, 3,
         [](double a, double, double t, double u) {
             return Gradient{-t / (a * a * u), 0, 1 / (a * u), -t / (a * u * u)};
         }},
        {"t^a", 0.5, 3,
         [](double a, double, double t, double) { return Gradient{pow(t, a) * log(t), 0, a * pow(t, a - 1), 0}; }},
        {"a^t", -2, 3,
         [](double a, double, double t, double) { return Gradient{t * pow(a, t - 1), 0, pow(a, t) * log(a), 0}; }},
        // The optimiser's fused forms: powers of a variable, a variable times a number plus one.
        {"a*t^2 + u^3 - t^4*b", -2, 3,
         [](double a, double b, double t, double u) {
             return Gradient{t * t, -t * t * t * t, 2 * a * t - 4 * b * t * t * t, 3 * u * u};
         }},
        {"3*t - 1 + a*u", -2, 3, [](double, double, double, double u) { return Gradient{u, 0, 3, 0.8}; }},
        {"-a*t + -(b*u)", -2, 3,
         [](double a, double b, double t, double u) { return Gradient{-t, -u, -a, -b}; }},
        {"sin(a*t)", -2, 3,
         [](double a, double, double t, double) { return Gradient{t * cos(a * t), 0, a * cos(a * t), 0}; }},
        {"cos(a*t)", -2, 3,
         [](double a, double, double t, double) { return Gradient{-t * sin(a * t), 0, -a * sin(a * t), 0}; }},
        {"tan(a*t)", -1, 1,
         [](double a, double, double t, double) {
             const double c = cos(a * t);
             return Gradient{t / (c * c), 0, a / (c * c), 0};
         }},
        {"asin(a*t)", -1, 1,
         [](double a, double, double t, double) {
             const double s = sqrt(1 - a * t * a * t);
             return Gradient{t / s, 0, a / s, 0};
         }},
        {"acos(a*t)", -1, 1,
         [](double a, double, double t, double) {
             const double s = sqrt(1 - a * t * a * t);
             return Gradient{-t / s, 0, -a / s, 0};
         }},
        {"atan(a*t)", -3, 3,
         [](double a, double, double t, double) {
             const double d = 1 + a * t * a * t;
             return Gradient{t / d, 0, a / d, 0};
         }},
        {"atan2(a*t, u)", -2, 3,
         [](double a, double, double t, double u) {
             const double d = u * u + a * t * a * t;
             return Gradient{t * u / d, 0, a * u / d, -a * t / d};
         }},
        {"sinh(a*t)", -2, 3,
         [](double a, double, double t, double) { return Gradient{t * cosh(a * t), 0, a * cosh(a * t), 0}; }},
        {"cosh(a*t)", -2, 3,
         [](double a, double, double t, double) { return Gradient{t * sinh(a * t), 0, a * sinh(a * t), 0}; }},
        {"tanh(a*t)", -2, 3,
         [](double a, double, double t, double) {
             const double c = cosh(a * t);
             return Gradient{t / (c * c), 0, a / (c * c), 0};
         }},
        {"asinh(a*t)", -2, 3,
         [](double a, double, double t, double) {
             const double s = sqrt(a * t * a * t + 1);
             return Gradient{t / s, 0, a / s, 0};
         }},
        {"acosh(a*u)", 0.5, 3,
         [](double a, double, double, double u) {
             const double s = sqrt(a * u * a * u - 1);
             return Gradient{u / s, 0, 0, a / s};
         }},
        {"atanh(a*t)", -1, 1,
         [](double a, double, double t, double) {
             const double d = 1 - a * t * a * t;
             return Gradient{t / d, 0, a / d, 0};
         }},
        {"exp(a*t)", -2, 3,
         [](double a, double, double t, double) { return Gradient{t * exp(a * t), 0, a * exp(a * t), 0}; }},
        {"ln(a*u)", -2, 3, [](double a, double, double, double u) { return Gradient{1 / a, 0, 0, 1 / u}; }},
        {"log(a*u)", -2, 3, [](double a, double, double, double u) { return Gradient{1 / a, 0, 0, 1 / u}; }},
        {"log2(a*u)", -2, 3,
         [](double a, double, double, double u) {
             return Gradient{1 / (a * std::numbers::ln2), 0, 0, 1 / (u * std::numbers::ln2)};
         }},
        {"log10(a*u)", -2, 3,
         [](double a, double, double, double u) {
             return Gradient{1 / (a * std::numbers::ln10), 0, 0, 1 / (u * std::numbers::ln10)};
         }},
        {"sqrt(a*u)", -2, 3,
         [](double a, double, double, double u) {
             const double s = 2 * sqrt(a * u);
             return Gradient{u / s, 0, 0, a / s};
         }},
        {"abs(a*t - 1)", -2, 3,
         [](double a, double, double t, double) {
             const double s = a * t - 1 > 0 ? 1 : -1;
             return Gradient{s * t, 0, s * a, 0};
         }},
        {"sign(t - a) + rint(a*t)", -2, 3, [](double, double, double, double) { return Gradient{}; }},
        {"sum(a*t, u, b)", -2, 3, [](double a, double, double t, double) { return Gradient{t, 1, a, 1}; }},
        {"avg(a*t, u, b)", -2, 3,
         [](double a, double, double t, double) { return Gradient{t / 3, 1.0 / 3, a / 3, 1.0 / 3}; }},
        {"min(a*t, u, b)", -2, 3,
         [](double a, double b, double t, double u) {
             if (a * t < u && a * t < b) return Gradient{t, 0, a, 0};
             return b < u ? Gradient{0, 1, 0, 0} : Gradient{0, 0, 0, 1};
         }},
        {"max(a*t, u, b)", -2, 3,
         [](double a, double b, double t, double u) {
             if (a * t > u && a * t > b) return Gradient{t, 0, a, 0};
             return b > u ? Gradient{0, 1, 0, 0} : Gradient{0, 0, 0, 1};
         }},
        // Comparisons and logic are 0 or 1: no derivative of their own.
        {"a*(t < u) + (t >= b) + (t == a) + (t != u) + (t && a) + (u || b)", -2, 3,
         [](double, double, double t, double u) { return Gradient{t < u ? 1.0 : 0.0, 0, 0, 0}; }},
        {"t > 0 ? a*t : b*u", -2, 3,
         [](double a, double b, double t, double u) {
             return t > 0 ? Gradient{t, 0, a, 0} : Gradient{0, u, 0, b};
         }},
        {"_pi*a*t + _e", -2, 3,
         [](double a, double, double t, double) {
             return Gradient{std::numbers::pi * t, 0, std::numbers::pi * a, 0};
         }},
    };
    constexpr double a = 0.8, b = -0.35;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.formula);
        FormulaEvaluator e = evaluator_of(c.formula);
        ASSERT_TRUE(e.has_derivatives());
        for (int k = 0; k < 5; ++k) {
            const double t = c.lo + (c.hi - c.lo) * k / 4, u = 1.3 + 0.5 * t;
            const Evaluated got = evaluate_at(e, a, b, t, u);
            EXPECT_TRUE(got.finite);
            const Gradient want = c.want(a, b, t, u);
            for (int z = 0; z < 4; ++z)
                EXPECT_NEAR(got.gradient[z], want[z], 2e-15 * (1 + std::abs(want[z])))
                    << "t = " << t << ", variable " << z;
        }
    }
}

TEST(FormulaDerivatives, NestedExpressionAgainstItsDerivativeByHand) {
    FormulaEvaluator e = evaluator_of("a*exp(-b*t^2)*sin(u/t) + sqrt(a^2 + t^2)/(1 + u^2)");
    for (const auto& [a, b, t, u] : {std::array{1.5, 0.25, 0.7, -1.2}, std::array{-0.4, -0.1, 2.5, 3.0}}) {
        // f = a E S + R / D with E = exp(-b t^2), S = sin(u/t), R = sqrt(a^2 + t^2), D = 1 + u^2.
        const double E = std::exp(-b * t * t), S = std::sin(u / t), C = std::cos(u / t);
        const double R = std::sqrt(a * a + t * t), D = 1 + u * u;
        const Gradient want = {
            E * S + a / (R * D),
            -a * E * S * t * t,
            -2 * a * b * t * E * S - a * E * C * u / (t * t) + t / (R * D),
            a * E * C / t - 2 * u * R / (D * D),
        };
        const Evaluated got = evaluate_at(e, a, b, t, u);
        EXPECT_DOUBLE_EQ(got.value, a * E * S + R / D);
        for (int z = 0; z < 4; ++z) EXPECT_NEAR(got.gradient[z], want[z], 1e-14 * (1 + std::abs(want[z]))) << z;
    }
}

// Where a function has no derivative, what formula.hpp says is used ("Derivatives").
TEST(FormulaDerivatives, WhereAFunctionHasNoDerivative) {
    constexpr double a = 0.8, b = -0.35;
    const struct {
        const char* formula;
        double t, u;
        Gradient want;
        bool finite;
    } kCases[] = {
        {"abs(t)", 0.0, 1.0, {0, 0, 0, 0}, true},
        {"abs(t)", -0.0, 1.0, {0, 0, 0, 0}, true},
        {"abs(a*t)", 0.0, 1.0, {0, 0, 0, 0}, true},
        {"sign(t)", 0.0, 1.0, {0, 0, 0, 0}, true},
        {"rint(t)", 0.5, 1.0, {0, 0, 0, 0}, true},
        {"a*(t < a)", a, 1.0, {0, 0, 0, 0}, true},
        // The branch taken where the condition switches.
        {"t >= a ? t : a", a, 1.0, {0, 0, 1, 0}, true},
        {"t > a ? t : a", a, 1.0, {1, 0, 0, 0}, true},
        // The branch not taken does not enter, even where its derivative is infinite.
        {"t > 0 ? sqrt(t) : b*u", 0.0, 2.0, {0, 2, 0, b}, true},
        // A tie of min or max: the first of the tied arguments.
        {"min(t, a)", a, 1.0, {0, 0, 1, 0}, true},
        {"min(a, t)", a, 1.0, {1, 0, 0, 0}, true},
        {"max(b, t, a, u)", a, a, {0, 0, 1, 0}, true},
        // sqrt at 0: +infinity, reported as not finite.
        {"sqrt(t)", 0.0, 1.0, {0, 0, kInf, 0}, false},
        {"t^0.5", 0.0, 1.0, {0, 0, kInf, 0}, false},
        {"t^a", 0.0, 1.0, {0, 0, kInf, 0}, false},  // and 0 with respect to a: 0^a is 0
        {"t^1", 0.0, 1.0, {0, 0, 1, 0}, true},
        {"t^2", 0.0, 1.0, {0, 0, 0, 0}, true},
        {"t^b", 1.0, 1.0, {0, 0, b, 0}, true},
        {"t^(b - b)", 0.0, 1.0, {0, 0, 0, 0}, true},  // u^0 is 1 for every u: 0
        {"a^t", 2.0, 1.0, {2 * a, 0, a * a * std::log(a), 0}, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.formula) + " at t = " + std::to_string(c.t));
        FormulaEvaluator e = evaluator_of(c.formula);
        const Evaluated got = evaluate_at(e, a, b, c.t, c.u);
        EXPECT_TRUE(got.finite.values);
        EXPECT_EQ(got.finite.derivatives, c.finite);
        for (int z = 0; z < 4; ++z) EXPECT_DOUBLE_EQ(got.gradient[z], c.want[z]) << z;
    }
}

// Several responses and x columns: every derivative in its place (ld > n), nothing written
// outside, the values those of the call without derivatives, and only what is asked for.
TEST(FormulaDerivatives, LayoutForSeveralResponsesAndXColumns) {
    const FormulaModel model = FormulaModel::compile({"a*t + b*u", "a*b*t*u", "b"}, {"t", "u"}, {"a", "b"});
    FormulaEvaluator e = model.evaluator();
    constexpr int n = 3, ld = 5, np = 2, m = 2, nq = 3;
    const double beta[] = {2.0, -3.0};
    const double x[] = {1.0, 2.0, 3.0, 99, -1.0, 0.5, 4.0};  // ldx 4: t then u
    constexpr int ldx = 4;
    std::vector<double> f(ld * nq, 7.0), jb(ld * np * nq, 7.0), jx(ld * m * nq, 7.0);
    ASSERT_TRUE(e.evaluate(n, beta, x, ldx, f.data(), ld, FormulaDerivatives{jb.data(), jx.data(), ld}));
    std::vector<double> values(ld * nq, 7.0);
    ASSERT_TRUE(e.evaluate(n, beta, x, ldx, values.data(), ld));
    EXPECT_EQ(f, values);
    for (int i = 0; i < ld; ++i) {
        const int r = i < n ? i : 0;  // rows past n are not evaluated: any point will do
        const double t = x[r], u = x[ldx + r], a = beta[0], b = beta[1];
        // want[l][z]: formula l, variable z (a, b, t, u).
        const double want[nq][4] = {{t, u, a, b}, {b * t * u, a * t * u, a * b * u, a * b * t}, {0, 1, 0, 0}};
        for (int l = 0; l < nq; ++l) {
            for (int k = 0; k < np; ++k)
                EXPECT_EQ(jb[i + ld * (k + np * l)], i < n ? want[l][k] : 7.0) << i << " " << l << " " << k;
            for (int j = 0; j < m; ++j)
                EXPECT_EQ(jx[i + ld * (j + m * l)], i < n ? want[l][np + j] : 7.0) << i << " " << l << " " << j;
        }
    }
    // Only d/dbeta, values not written: the same numbers, jac_x untouched.
    std::vector<double> jb2(jb.size(), 7.0), jx2(jx.size(), 7.0);
    ASSERT_TRUE(e.evaluate(n, beta, x, ldx, nullptr, ld, FormulaDerivatives{jb2.data(), nullptr, ld}));
    EXPECT_EQ(jb2, jb);
    ASSERT_TRUE(e.evaluate(n, beta, x, ldx, nullptr, ld, FormulaDerivatives{nullptr, jx2.data(), ld}));
    EXPECT_EQ(jx2, jx);
}

// An implicit model's derivatives: the circle (u-p)^2 + (v-q)^2 - r^2.
TEST(FormulaDerivatives, ImplicitCircle) {
    const FormulaModel circle = FormulaModel::compile({"(u-p)^2 + (v-q)^2 - r^2"}, {"u", "v"}, {"p", "q", "r"});
    FormulaEvaluator e = circle.evaluator();
    const double beta[] = {1.5, -0.5, 2.0}, x[] = {0.25, 3.0, -1.0, 0.75};  // two points
    double f[2], jb[6], jx[4];
    ASSERT_TRUE(e.evaluate(2, beta, x, 2, f, 2, FormulaDerivatives{jb, jx, 2}));
    for (int i = 0; i < 2; ++i) {
        const double du = x[i] - beta[0], dv = x[2 + i] - beta[1];
        EXPECT_EQ(jb[i], -2 * du);
        EXPECT_EQ(jb[i + 2], -2 * dv);
        EXPECT_EQ(jb[i + 4], -2 * beta[2]);
        EXPECT_EQ(jx[i], 2 * du);
        EXPECT_EQ(jx[i + 2], 2 * dv);
    }
}

// Values with derivatives over several chunks of points are the values without, bit for
// bit, and the derivatives those of one point at a time.
TEST(FormulaDerivatives, ManyPointsInChunks) {
    const FormulaModel model = FormulaModel::compile({"a*exp(b*t) + (t > 1 ? u : -u)"}, {"t", "u"}, {"a", "b"});
    FormulaEvaluator e = model.evaluator();
    constexpr int n = 600;
    std::vector<double> x(2 * n);
    for (int i = 0; i < n; ++i) {
        x[i] = 0.005 * i;
        x[n + i] = std::sin(0.1 * i);
    }
    const double beta[] = {1.5, -0.7};
    std::vector<double> f(n), values(n), jb(2 * n), jx(2 * n);
    ASSERT_TRUE(e.evaluate(n, beta, x.data(), n, f.data(), n, FormulaDerivatives{jb.data(), jx.data(), n}));
    ASSERT_TRUE(e.evaluate(n, beta, x.data(), n, values.data(), n));
    EXPECT_EQ(f, values);
    for (int i = 0; i < n; i += 37) {
        const Evaluated one = evaluate_at(e, beta[0], beta[1], x[i], x[n + i]);
        EXPECT_EQ(one.value, f[i]);
        EXPECT_EQ(one.gradient, (Gradient{jb[i], jb[n + i], jx[i], jx[n + i]})) << i;
    }
}

// ---------------------------------------------------------------------------------------
// The models of dynamic_model() and fits.

TEST(FormulaModelDerivatives, ModelSuppliesThemAndCentralStillDifferences) {
    const FormulaModel model = FormulaModel::compile({"a*exp(b*t)"}, {"t"}, {"a", "b"});
    DynamicModel exact = model.dynamic_model();
    ASSERT_TRUE(exact.supplies_derivatives);
    // Count the calls that ask for derivatives.
    int derivative_calls = 0;
    DynamicModel counted = exact;
    counted.evaluate = [&derivative_calls, inner = exact.evaluate](const ModelEvaluation& e) mutable {
        if (e.jac_beta != nullptr || e.jac_x != nullptr) ++derivative_calls;
        return inner(e);
    };
    Eigen::MatrixXd t(15, 1), y(15, 1);
    for (int i = 0; i < 15; ++i) {
        t(i, 0) = 0.25 * i;
        y(i, 0) = 2.0 * std::exp(-0.6 * t(i, 0)) + 0.01 * std::sin(7.0 * i);
    }
    const Result automatic = fit(counted, t, y, Eigen::Vector2d(1.0, -0.3));
    ASSERT_TRUE(automatic.ok()) << automatic.message();
    EXPECT_GT(derivative_calls, 0);
    // Derivatives::central: the engine differences the values, exactly as for a model
    // that supplies no derivatives.
    derivative_calls = 0;
    Options central;
    central.derivatives = Derivatives::central;
    const Result differenced = fit(counted, t, y, Eigen::Vector2d(1.0, -0.3), central);
    EXPECT_EQ(derivative_calls, 0);
    DynamicModel values_only = model.dynamic_model();
    values_only.supplies_derivatives = false;
    const Result old_way = fit(values_only, t, y, Eigen::Vector2d(1.0, -0.3));
    EXPECT_EQ(differenced.beta, old_way.beta);
    EXPECT_EQ(differenced.sd_beta, old_way.sd_beta);
    EXPECT_EQ(differenced.model_evaluations, old_way.model_evaluations);
    // The same minimum both ways, to 9 digits or more.
    for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(automatic.beta(k), differenced.beta(k), 1e-9 * std::abs(automatic.beta(k)));
        EXPECT_NEAR(automatic.sd_beta(k), differenced.sd_beta(k), 1e-6 * automatic.sd_beta(k));
    }
}

// fit_groups fits with the formula's derivatives too (every thread's copy of the model),
// and each group as kalvent::fit fits it alone.
TEST(FormulaModelDerivatives, GroupFitsUseThem) {
    const FormulaModel model = FormulaModel::compile({"a*exp(b*t)"}, {"t"}, {"a", "b"});
    std::atomic<int> derivative_calls = 0;
    DynamicModel counted = model.dynamic_model();
    counted.evaluate = [&derivative_calls, inner = model.dynamic_model().evaluate](const ModelEvaluation& e) mutable {
        if (e.jac_beta != nullptr) ++derivative_calls;
        return inner(e);
    };
    constexpr int kGroups = 6, kPoints = 12;
    Eigen::MatrixXd t(kGroups * kPoints, 1), y(kGroups * kPoints, 1);
    std::vector<std::int64_t> offsets;
    for (int g = 0; g <= kGroups; ++g) offsets.push_back(g * kPoints);
    for (int i = 0; i < kGroups * kPoints; ++i) {
        t(i, 0) = 0.3 * (i % kPoints);
        y(i, 0) = (1 + 0.1 * (i / kPoints)) * std::exp(-0.4 * t(i, 0)) + 0.01 * std::sin(5.0 * i);
    }
    GroupOptions options;
    options.threads = 2;
    const GroupFits fits = fit_groups(counted, GroupedData{.x = t, .y = y, .offsets = offsets}, Eigen::Vector2d(1, -0.1), options);
    EXPECT_GT(derivative_calls.load(), kGroups);
    for (int g = 0; g < kGroups; ++g) {
        ASSERT_TRUE(fits.ok[g]) << fits.status_text(g);
        const Result alone = fit(model.dynamic_model(), t.middleRows(g * kPoints, kPoints),
                                 y.middleRows(g * kPoints, kPoints), Eigen::Vector2d(1, -0.1));
        EXPECT_EQ(fits.beta().row(g).transpose(), alone.beta);
    }
}

// Exact derivatives against central differences on the problems of the grouped and
// command-line tests and of the benchmarks: the same minimum to 9 digits or more.
TEST(FormulaModelDerivatives, SameMinimumAsCentralDifferences) {
    const auto noisy = [](int i, double scale) { return scale * std::sin(12.9898 * i + 4.1414 * i * i); };
    struct Problem {
        std::vector<std::string> formulas, x_names, parameters;
        std::function<double(int i, int j)> x;
        std::function<double(int i, int l)> y;  // none: implicit
        std::vector<double> start;
    };
    const Problem kProblems[] = {
        {{"a*t + b"}, {"t"}, {"a", "b"},
         [&](int i, int) { return 4.0 * i / 20 + noisy(i, 0.05); },
         [&](int i, int) { return 2.5 * 4.0 * i / 20 - 0.75 + noisy(i + 50, 0.05); }, {1, 1}},
        {{"a*exp(b*t)"}, {"t"}, {"a", "b"},
         [&](int i, int) { return 4.0 * i / 20 + noisy(i, 0.01); },
         [&](int i, int) { return 2 * std::exp(0.5 * 4.0 * i / 20) + noisy(i + 50, 0.02); }, {1, 0.3}},
        {{"b1*exp(b2*x)"}, {"x"}, {"b1", "b2"},
         [&](int i, int) { return 0.1 * i; },
         [&](int i, int) { return 1.5 * std::exp(0.3 * 0.1 * i) + noisy(i, 0.01); }, {1, 0.1}},
        {{"k0 + k1*x", "sin(k1*x) / (1 + x^2)"}, {"x"}, {"k0", "k1"},
         [&](int i, int) { return -1.5 + 0.15 * i; },
         [&](int i, int l) {
             const double x = -1.5 + 0.15 * i;
             return (l == 0 ? 0.5 + 1.2 * x : std::sin(1.2 * x) / (1 + x * x)) + noisy(i + 7 * l, 0.01);
         }, {0.4, 1.0}},
        {{"(u-p)^2 + (v-q)^2 - r^2"}, {"u", "v"}, {"p", "q", "r"},
         [&](int i, int j) { return (j == 0 ? 1.5 + 2 * std::cos(0.5 * i) : -0.5 + 2 * std::sin(0.5 * i)) + noisy(i + 9 * j, 0.02); },
         nullptr, {1, 0, 1.5}},
    };
    constexpr int n = 20;
    for (const Problem& p : kProblems) {
        SCOPED_TRACE(p.formulas[0]);
        const FormulaModel model = FormulaModel::compile(p.formulas, p.x_names, p.parameters);
        Eigen::MatrixXd x(n, model.m()), y(n, model.nq());
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < model.m(); ++j) x(i, j) = p.x(i, j);
            if (p.y)
                for (int l = 0; l < model.nq(); ++l) y(i, l) = p.y(i, l);
        }
        const Eigen::Map<const Eigen::VectorXd> start(p.start.data(), static_cast<Eigen::Index>(p.start.size()));
        Options exact, central;
        central.derivatives = Derivatives::central;
        // Explicit fits with tight tolerances: both stop at the minimum, not a tolerance away
        // from it. The implicit fit keeps the defaults: its penalty continuation ends by its
        // own rule (tight tolerances can end it at a smaller penalty, on another minimum).
        if (p.y) {
            exact.sum_of_squares_tolerance = central.sum_of_squares_tolerance = 1e-15;
            exact.parameter_tolerance = central.parameter_tolerance = 1e-13;
        }
        const DynamicModel dm = model.dynamic_model();
        const Result a = p.y ? fit(dm, x, y, start, exact) : fit_implicit(dm, x, start, exact);
        const Result c = p.y ? fit(dm, x, y, start, central) : fit_implicit(dm, x, start, central);
        ASSERT_TRUE(a.ok()) << a.message();
        ASSERT_TRUE(c.ok()) << c.message();
        for (int k = 0; k < model.np(); ++k) EXPECT_NEAR(a.beta(k), c.beta(k), 1e-9 * std::abs(a.beta(k))) << k;
        EXPECT_NEAR(a.sum_of_squares, c.sum_of_squares, 1e-12 * a.sum_of_squares);
    }
}

// A straight line through points with equal errors in x and y: the orthogonal regression
// line in closed form (the principal axis of the points), with the default options.
TEST(FormulaModelDerivatives, LineFitMatchesTheClosedForm) {
    constexpr int n = 30;
    Eigen::MatrixXd t(n, 1), y(n, 1);
    for (int i = 0; i < n; ++i) {
        t(i, 0) = 0.3 * i + 0.07 * std::sin(3.1 * i);
        y(i, 0) = -0.4 + 1.7 * 0.3 * i + 0.09 * std::cos(2.3 * i);
    }
    const double tm = t.mean(), ym = y.mean();
    const double sxx = (t.array() - tm).square().sum(), syy = (y.array() - ym).square().sum();
    const double sxy = ((t.array() - tm) * (y.array() - ym)).sum();
    const double slope = (syy - sxx + std::sqrt((syy - sxx) * (syy - sxx) + 4 * sxy * sxy)) / (2 * sxy);
    const FormulaModel model = FormulaModel::compile({"a*t + b"}, {"t"}, {"a", "b"});
    const Result r = fit(model.dynamic_model(), t, y, Eigen::Vector2d(1.0, 0.0));
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_NEAR(r.beta(0), slope, 1e-10 * slope);
    EXPECT_NEAR(r.beta(1), ym - slope * tm, 1e-10);
}

// A derivative that is not finite where the values are: the fit stops and says which.
// Least squares asks for no derivative with respect to x and fits.
TEST(FormulaModelDerivatives, InfiniteDerivativeStopsTheFitWithAReason) {
    const FormulaModel model = FormulaModel::compile({"a*sqrt(t)"}, {"t"}, {"a"});
    Eigen::MatrixXd t(5, 1), y(5, 1);
    for (int i = 0; i < 5; ++i) {
        t(i, 0) = i;
        y(i, 0) = 1.5 * std::sqrt(double(i));
    }
    const Result odr = fit(model.dynamic_model(), t, y, Eigen::VectorXd::Constant(1, 1.0));
    EXPECT_EQ(odr.status, Status::model_stopped);
    EXPECT_EQ(odr.message(),
              "stopped by the model: the derivative of formula \"a*sqrt(t)\" with respect to t is inf "
              "at observation 1 (t = 0; a = 1): the formula has no finite derivative there");
    Options ols;
    ols.method = Method::least_squares;
    const Result r = fit(model.dynamic_model(), t, y, Eigen::VectorXd::Constant(1, 1.0), ols);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_NEAR(r.beta(0), 1.5, 1e-14);
}

}  // namespace
}  // namespace kalvent
