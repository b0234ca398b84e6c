// Dual numbers: values and derivatives against closed forms, the chain rule through a model,
// identities, lookup from a model written for any scalar type, and the kinks.
#include "kalvent/dual.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <type_traits>

namespace kalvent {
namespace {

using D1 = Dual<1>;
using D2 = Dual<2>;
constexpr double kInf = std::numeric_limits<double>::infinity();
// Also the exact expected value of acos at -1 and, halved, of asin at 1 in KinksAndSingularPoints,
// where no tolerance absorbs a difference in the last bit.
constexpr double kPi = std::numbers::pi;

// |got - want| within a few units of rounding relative to |want| (absolute near zero).
void expect_close(double got, double want) {
    // A want of 20 allows 2e-13, and anything with magnitude below 1 allows 1e-14 absolute. The
    // want must be finite: an infinite one makes tol infinite too, so a finite got would pass.
    // That is why the singular cases compare with EXPECT_EQ instead.
    const double tol = 1e-14 * std::max(1.0, std::fabs(want));
    EXPECT_NEAR(got, want, tol);
}

// ---------------------------------------------------------------------------------------
// One variable: value equals the double function, derivative equals its closed form.

struct UnaryCase {
    const char* name;
    // Plain function pointers, so the lambdas in the table must not capture anything.
    D1 (*f)(const D1&);
    // Compared with EXPECT_EQ, so a rewritten form such as x * x * x for pow(x, 3) needs an x at
    // which both give the same double: at -1.5 both are exactly -3.375.
    double (*value)(double);
    double (*slope)(double);  // written from calculus, not from the implementation
    double x;
};

// Slopes that ignore their argument are worked out for the x of that row and must change with it.
// For cbrt at -8 the slope is 1 / (3 * cbrt(x)^2) = 1 / (3 * 4) = 1/12; for asin at 0.5 it is 1 /
// sqrt(1 - 0.25) = 2 / sqrt(3). The far-out atan row wants 1e-200, which expect_close meets with
// anything within 1e-14 of zero, but a NaN fails.
const UnaryCase kUnary[] = {
    {"exp", [](const D1& t) { return exp(t); }, [](double x) { return std::exp(x); },
     [](double x) { return std::exp(x); }, 0.7},
    {"expm1", [](const D1& t) { return expm1(t); }, [](double x) { return std::expm1(x); },
     [](double x) { return std::exp(x); }, -1e-3},
    {"exp2", [](const D1& t) { return exp2(t); }, [](double x) { return std::exp2(x); },
     [](double x) { return std::exp2(x) * std::log(2.0); }, 3.5},
    {"log", [](const D1& t) { return log(t); }, [](double x) { return std::log(x); },
     [](double x) { return 1 / x; }, 2.5},
    {"log10", [](const D1& t) { return log10(t); }, [](double x) { return std::log10(x); },
     [](double x) { return 1 / (x * std::log(10.0)); }, 40.0},
    {"log2", [](const D1& t) { return log2(t); }, [](double x) { return std::log2(x); },
     [](double x) { return 1 / (x * std::log(2.0)); }, 0.3},
    {"log1p", [](const D1& t) { return log1p(t); }, [](double x) { return std::log1p(x); },
     [](double x) { return 1 / (1 + x); }, -0.5},
    {"sqrt", [](const D1& t) { return sqrt(t); }, [](double x) { return std::sqrt(x); },
     [](double x) { return 1 / (2 * std::sqrt(x)); }, 9.0},
    {"cbrt of a negative", [](const D1& t) { return cbrt(t); },
     [](double x) { return std::cbrt(x); }, [](double) { return 1.0 / 12.0; }, -8.0},
    {"pow(x, 2.5)", [](const D1& t) { return pow(t, 2.5); },
     [](double x) { return std::pow(x, 2.5); }, [](double x) { return 2.5 * x * std::sqrt(x); },
     4.0},
    {"pow(x, -1.0)", [](const D1& t) { return pow(t, -1.0); }, [](double x) { return 1 / x; },
     [](double x) { return -1 / (x * x); }, 0.25},
    {"pow(x, 3)", [](const D1& t) { return pow(t, 3); }, [](double x) { return x * x * x; },
     [](double x) { return 3 * x * x; }, -1.5},
    {"pow(x, 2L)", [](const D1& t) { return pow(t, 2L); }, [](double x) { return x * x; },
     [](double x) { return 2 * x; }, -3.0},
    {"pow(2, x)", [](const D1& t) { return pow(2.0, t); },
     [](double x) { return std::pow(2.0, x); },
     [](double x) { return std::pow(2.0, x) * std::log(2.0); }, 1.25},
    {"sin", [](const D1& t) { return sin(t); }, [](double x) { return std::sin(x); },
     [](double x) { return std::cos(x); }, 1.1},
    {"cos", [](const D1& t) { return cos(t); }, [](double x) { return std::cos(x); },
     [](double x) { return -std::sin(x); }, 1.1},
    {"tan", [](const D1& t) { return tan(t); }, [](double x) { return std::tan(x); },
     [](double x) { return 1 / (std::cos(x) * std::cos(x)); }, 0.4},
    {"asin", [](const D1& t) { return asin(t); }, [](double x) { return std::asin(x); },
     [](double) { return 2 / std::sqrt(3.0); }, 0.5},
    {"acos", [](const D1& t) { return acos(t); }, [](double x) { return std::acos(x); },
     [](double) { return -2 / std::sqrt(3.0); }, -0.5},
    {"atan", [](const D1& t) { return atan(t); }, [](double x) { return std::atan(x); },
     [](double) { return 0.5; }, 1.0},
    {"atan far out", [](const D1& t) { return atan(t); }, [](double x) { return std::atan(x); },
     [](double x) { return 1 / (x * x); }, 1e100},
    {"sinh", [](const D1& t) { return sinh(t); }, [](double x) { return std::sinh(x); },
     [](double x) { return std::cosh(x); }, -0.8},
    {"cosh", [](const D1& t) { return cosh(t); }, [](double x) { return std::cosh(x); },
     [](double x) { return std::sinh(x); }, -0.8},
    {"tanh", [](const D1& t) { return tanh(t); }, [](double x) { return std::tanh(x); },
     [](double x) { return 1 / (std::cosh(x) * std::cosh(x)); }, 0.6},
    {"erf", [](const D1& t) { return erf(t); }, [](double x) { return std::erf(x); },
     [](double x) { return 2 / std::sqrt(kPi) * std::exp(-x * x); }, 0.9},
    {"erfc", [](const D1& t) { return erfc(t); }, [](double x) { return std::erfc(x); },
     [](double x) { return -2 / std::sqrt(kPi) * std::exp(-x * x); }, 0.9},
    {"abs below 0", [](const D1& t) { return abs(t); }, [](double x) { return std::fabs(x); },
     [](double) { return -1.0; }, -2.0},
    {"fabs above 0", [](const D1& t) { return fabs(t); }, [](double x) { return std::fabs(x); },
     [](double) { return 1.0; }, 2.0},
    {"unary minus", [](const D1& t) { return -t; }, [](double x) { return -x; },
     [](double) { return -1.0; }, 3.0},
    {"3 / x", [](const D1& t) { return 3.0 / t; }, [](double x) { return 3 / x; },
     [](double x) { return -3 / (x * x); }, 1.5},
    {"3 - x", [](const D1& t) { return 3.0 - t; }, [](double x) { return 3 - x; },
     [](double) { return -1.0; }, 1.5},
    {"x / 4 + 2 * x - 1", [](const D1& t) { return t / 4.0 + 2 * t - 1; },
     [](double x) { return x / 4 + 2 * x - 1; }, [](double) { return 2.25; }, 1.5},
};

TEST(Dual, OneVariableFunctionsMatchClosedForms) {
    for (const auto& c : kUnary) {
        SCOPED_TRACE(c.name);
        // The variable is seeded with derivative 1 in component 0, so the derivative of the result
        // is the slope itself, with no factor to divide out.
        const D1 r = c.f(D1::variable(c.x, 0));
        // Exact on purpose: carrying a derivative along must not change the value by even one
        // rounding. Only the slope gets a tolerance, since its closed form may round differently.
        EXPECT_EQ(r.value(), c.value(c.x));
        expect_close(r.derivative(0), c.slope(c.x));
    }
}

// ---------------------------------------------------------------------------------------
// Two variables x (component 0) and y (component 1), and the mixes with a double.

struct BinaryCase {
    const char* name;
    D2 (*f)(const D2&, const D2&);
    double value, dx, dy;  // closed forms at (x, y) = (1.5, -0.5) unless noted
    // These come last with defaults so that a row can leave them off; a row that sets its own
    // point must give closed forms for that point.
    double x = 1.5, y = -0.5;
};

const double kR2 = 1.5 * 1.5 + 0.25;  // x^2 + y^2 at (1.5, -0.5)

// The row for pow at x = 0 uses y = 2, where the textbook y slope x^y * log(x) would be 0 * -inf,
// a NaN; the wanted slope is the limit 0. In the two tie rows the derivatives, not the value, show
// which argument was returned: max(y, x) with both at 1 must give (0, 1), the gradient of y.
const BinaryCase kBinary[] = {
    {"x + y", [](const D2& x, const D2& y) { return x + y; }, 1.0, 1, 1},
    {"x - y", [](const D2& x, const D2& y) { return x - y; }, 2.0, 1, -1},
    {"x * y", [](const D2& x, const D2& y) { return x * y; }, -0.75, -0.5, 1.5},
    {"x / y", [](const D2& x, const D2& y) { return x / y; }, -3.0, -2, -6},
    {"x += y; x *= y",
     [](const D2& x, const D2& y) {
         // A copy, as the compound operators change their left side. From (1.5, -0.5) the value
         // runs 1.5, 1.0, -0.5, -1.5, -0.75.
         D2 r = x;
         r += y;    // x + y
         // The product rule needs the value of r from before the multiplication: with r = 1.0 and
         // gradient (1, 1), the new gradient is (1 * -0.5, 1 * -0.5 + 1.0 * 1) = (-0.5, 0.5).
         // Subtracting 1 leaves it alone and halving gives the expected (-0.25, 0.25).
         r *= y;    // (x + y) y
         r -= 1;    // (x + y) y - 1
         r /= 2.0;  // ((x + y) y - 1) / 2
         return r;
     },
     -0.75, -0.25, (1.5 - 1.0) / 2},
    {"pow(x, y)", [](const D2& x, const D2& y) { return pow(x, y); }, std::pow(1.5, -0.5),
     -0.5 * std::pow(1.5, -1.5), std::pow(1.5, -0.5) * std::log(1.5)},
    {"pow(x, y) at x = 0", [](const D2& x, const D2& y) { return pow(x, y); }, 0.0, 2 * 0.0, 0.0,
     0.0, 2.0},
    {"atan2(y, x)", [](const D2& x, const D2& y) { return atan2(y, x); }, std::atan2(-0.5, 1.5),
     0.5 / kR2, 1.5 / kR2},
    {"atan2(y, 1.5)", [](const D2&, const D2& y) { return atan2(y, 1.5); }, std::atan2(-0.5, 1.5),
     0, 1.5 / kR2},
    {"atan2(-0.5, x)", [](const D2& x, const D2&) { return atan2(-0.5, x); }, std::atan2(-0.5, 1.5),
     0.5 / kR2, 0},
    {"atan2(y, x) in the third quadrant", [](const D2& x, const D2& y) { return atan2(y, x); },
     std::atan2(-1.0, -1.0), 0.5, -0.5, -1.0, -1.0},
    {"hypot(x, y)", [](const D2& x, const D2& y) { return hypot(x, y); }, std::sqrt(kR2),
     1.5 / std::sqrt(kR2), -0.5 / std::sqrt(kR2)},
    {"hypot(3, y)", [](const D2&, const D2& y) { return hypot(3.0, y); }, 5.0, 0, 0.8, 0, 4},
    {"min(x, y)", [](const D2& x, const D2& y) { return min(x, y); }, -0.5, 0, 1},
    {"max(x, y)", [](const D2& x, const D2& y) { return max(x, y); }, 1.5, 1, 0},
    {"max(x, 2.0)", [](const D2& x, const D2&) { return max(x, 2.0); }, 2.0, 0, 0},
    {"min(0.0, y)", [](const D2&, const D2& y) { return min(0.0, y); }, -0.5, 0, 1},
    {"min on a tie takes the first", [](const D2& x, const D2& y) { return min(x, y); }, 1.0, 1, 0,
     1.0, 1.0},
    {"max on a tie takes the first", [](const D2& x, const D2& y) { return max(y, x); }, 1.0, 0, 1,
     1.0, 1.0},
};

TEST(Dual, TwoVariableOperationsMatchClosedForms) {
    for (const auto& c : kBinary) {
        SCOPED_TRACE(c.name);
        // Each input gets its own component, so one call yields both partial derivatives; two
        // inputs sharing a component would yield their sum.
        const D2 r = c.f(D2::variable(c.x, 0), D2::variable(c.y, 1));
        expect_close(r.value(), c.value);
        expect_close(r.derivative(0), c.dx);
        expect_close(r.derivative(1), c.dy);
    }
}

// ---------------------------------------------------------------------------------------
// A model written once for any scalar type, as a user writes it: std functions brought in by
// using-declarations, intermediates in T and auto, comparisons with doubles.

struct Model {
    // T is double or a dual type, deduced from both pointers, so the parameters and x must have
    // the same scalar type. Calls on double resolve through the using-declarations below, calls on
    // a dual through argument-dependent lookup.
    template <class T>
    T operator()(const T* b, const T* x) const {
        using std::abs, std::atan, std::atan2, std::erf, std::exp, std::log, std::max, std::pow,
            std::sin, std::sqrt;
        const T decay = exp(-b[1] * x[0]);
        auto wave = sin(b[2] * x[0] + 0.25);
        T r = b[0] * decay * wave + pow(b[3], 2) / sqrt(1.0 + x[0] * x[0]);
        // The condition looks at the value alone, so derivatives come only from the branch taken.
        // model_gradient has to repeat the same condition.
        if (x[0] > 1.0) r += atan(b[3] * x[0]) - atan2(b[2], x[0]);
        r += 0.1 * erf(b[0]) + abs(b[1]) * log(2.0 + x[0]) + max(b[2], 0.0);
        return r;
    }
};

// The same model's partial derivatives, by hand.
struct ModelGradient {
    // db[k] pairs with dual component k and dx with component 4, as seeded in the chain rule test.
    double f, db[4], dx;
};
ModelGradient model_gradient(const double* b, double x) {
    const double e = std::exp(-b[1] * x), s = std::sin(b[2] * x + 0.25),
                 c = std::cos(b[2] * x + 0.25), q = std::sqrt(1 + x * x);
    ModelGradient g{};
    g.f = b[0] * e * s + b[3] * b[3] / q;
    g.db[0] = e * s;
    g.db[1] = -x * b[0] * e * s;
    g.db[2] = x * b[0] * e * c;
    g.db[3] = 2 * b[3] / q;
    // Three terms: the slope of the decay, -b1 * e, the slope of the wave, b2 * c, and the
    // derivative of b3^2 * (1 + x^2)^(-1/2), which is -b3^2 * x / q^3.
    g.dx = -b[1] * b[0] * e * s + b[2] * b[0] * e * c - b[3] * b[3] * x / (q * q * q);
    if (x > 1) {
        g.f += std::atan(b[3] * x) - std::atan2(b[2], x);
        // Denominators of the atan and atan2 slopes. At x = 2.5 with b3 = -0.6 and b2 = 2.1, u = 1
        // + 2.25 = 3.25 and r2 = 6.25 + 4.41 = 10.66.
        const double u = 1 + b[3] * b[3] * x * x, r2 = x * x + b[2] * b[2];
        g.db[3] += x / u;
        g.db[2] -= x / r2;
        // The atan2 term is subtracted in the model and its own x slope is -b2 / r2, so the two
        // minus signs make a plus.
        g.dx += b[3] / u + b[2] / r2;
    }
    g.f += 0.1 * std::erf(b[0]) + std::fabs(b[1]) * std::log(2 + x) + std::max(b[2], 0.0);
    g.db[0] += 0.1 * 2 / std::sqrt(kPi) * std::exp(-b[0] * b[0]);
    // The slope of abs is the sign of its argument, so this form is for b1 other than 0; the test
    // uses 0.4.
    g.db[1] += (b[1] > 0 ? 1 : -1) * std::log(2 + x);
    g.dx += std::fabs(b[1]) / (2 + x);
    // max(b2, 0.0) passes on the slope of b2 only while b2 is the larger; otherwise the constant
    // wins and adds nothing.
    if (b[2] > 0) g.db[2] += 1;
    return g;
}

TEST(Dual, ChainRuleThroughAModelWrittenForAnyScalar) {
    const double b[4] = {1.7, 0.4, 2.1, -0.6};
    for (double x : {0.3, 2.5}) {  // both sides of the model's branch on x
        SCOPED_TRACE(x);
        using D5 = Dual<5>;
        // Five components, four parameters and x, so a single evaluation of the model gives the
        // whole gradient.
        D5 bd[4], xd[1] = {D5::variable(x, 4)};
        for (int k = 0; k < 4; ++k) bd[k] = D5::variable(b[k], k);
        const D5 f = Model{}(bd, xd);
        const ModelGradient g = model_gradient(b, x);
        expect_close(f.value(), g.f);
        expect_close(f.value(), Model{}(b, &x));  // the double instantiation agrees
        for (int k = 0; k < 4; ++k) expect_close(f.derivative(k), g.db[k]);
        expect_close(f.derivative(4), g.dx);
    }
}

TEST(Dual, IdentitiesHaveTheDerivativesOfTheirSimpleSide) {
    for (double x : {0.1, 1.3, 7.0}) {
        SCOPED_TRACE(x);
        const D1 t = D1::variable(x, 0);
        // The derivative is 2 sin cos - 2 cos sin, so both terms must cancel, which a wrong sign
        // in the slope of cos would prevent.
        const D1 one = sin(t) * sin(t) + cos(t) * cos(t);
        expect_close(one.value(), 1.0);
        EXPECT_NEAR(one.derivative(0), 0.0, 1e-15);
        const D1 same = exp(log(t));
        expect_close(same.value(), x);
        expect_close(same.derivative(0), 1.0);
        const D1 cosh2 = cosh(t) * cosh(t) - sinh(t) * sinh(t);
        // Two terms of size 2 cosh(x) sinh(x) cancel here, so the rounding left over grows with
        // them. At x = 7 cosh is about 548, which makes the tolerance about 3e-8.
        EXPECT_NEAR(cosh2.derivative(0), 0.0, 1e-13 * std::cosh(x) * std::cosh(x));
        // Both sides reduce to t: the square undoes the root, and t / (t^0.5 * t^0.5) is 1. The
        // difference is therefore 0 with slope 0.
        const D1 root = pow(sqrt(t), 2.0) - t / (pow(t, 0.5) * pow(t, 0.5)) * t;
        EXPECT_NEAR(root.derivative(0), 0.0, 1e-14);
        // t^t has the variable in base and exponent, so its slope needs both parts, t^t * (log t +
        // 1). The quotient is 1 for every t > 0, its slope is 0, and the shift turns that into 1.
        expect_close((pow(t, t) / exp(t * log(t))).derivative(0) + 1.0, 1.0);
    }
}

// ---------------------------------------------------------------------------------------
// Where the derivative does not exist: constants keep zero derivatives, a variable gets the
// limit, abs at 0 gets 0.

TEST(Dual, KinksAndSingularPoints) {
    // Value 0 but derivative 1 in component 0, unlike D2(0.0), whose derivatives are all 0. The
    // cases below turn on this difference.
    const D2 zero = D2::variable(0.0, 0);
    const D2 y = D2::variable(3.0, 1);
    struct Case {
        const char* name;
        D2 r;
        double value, d0, d1;
    };
    // An infinite slope times a zero derivative is NaN by plain arithmetic, so these cases check
    // that components with no dependence stay 0. Adding y to sqrt(zero) shows it: component 0
    // becomes infinite while component 1 must be exactly 1, the slope of y.
    const Case cases[] = {
        {"sqrt of the constant 0", sqrt(D2(0.0)), 0, 0, 0},
        {"sqrt of a variable at 0", sqrt(zero) + y, 3, kInf, 1},
        {"cbrt of a variable at 0", cbrt(zero) * 2.0 + y, 3, kInf, 1},
        {"pow(constant 0, 0.5)", pow(D2(0.0), 0.5), 0, 0, 0},
        {"pow(variable at 0, 0.5)", pow(zero, 0.5), 0, kInf, 0},
        {"pow(variable at 0, 2.0)", pow(zero, 2.0), 0, 0, 0},
        {"pow(variable at 0, 1)", pow(zero, 1), 0, 1, 0},
        {"pow(x, 0) at 0", pow(zero, 0), 1, 0, 0},
        {"pow(x, 0.0) at 0", pow(zero, 0.0), 1, 0, 0},
        {"pow(0.0, y)", pow(0.0, y), 0, 0, 0},
        {"pow(x, y) at x = 0, y > 0", pow(zero, y), 0, 0, 0},
        {"pow(x, y) at x = 0, y = 0", pow(zero, y - 3.0), 1, 0, 0},
        {"log of the constant 0", log(D2(0.0)), -kInf, 0, 0},
        {"asin of the constant 1", asin(D2(1.0)), kPi / 2, 0, 0},
        {"acos of a variable at -1", acos(zero - 1.0), kPi, -kInf, 0},
        {"atan2 of two constants at the origin", atan2(D2(0.0), D2(0.0)), 0, 0, 0},
        {"hypot of two constants at the origin", hypot(D2(0.0), D2(0.0)), 0, 0, 0},
        {"abs at 0", abs(zero) + abs(-zero), 0, 0, 0},
        {"abs at -0", abs(-zero), 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Exact comparison handles the infinities and fails on a NaN. It does not tell 0 from -0.
        EXPECT_EQ(c.r.value(), c.value);
        EXPECT_EQ(c.r.derivative(0), c.d0);
        EXPECT_EQ(c.r.derivative(1), c.d1);
    }
}

TEST(Dual, ComparisonsLookAtTheValueOnBothSides) {
    const D2 a = D2::variable(1.0, 0), b = D2::variable(2.0, 1);
    EXPECT_TRUE(a < b && b > a && a <= 1.0 && 1.0 >= a && 0.5 < a && a != b);
    // a carries the gradient (1, 0) and D2(1.0) carries (0, 0), yet they compare equal: equality
    // of duals says nothing about their derivatives.
    EXPECT_TRUE(a == 1.0 && 1.0 == a && a == D2(1.0) && !(a != 1));
    EXPECT_FALSE(a > 1.0 || 2 < a || b <= a);
    const D2 nan(std::numeric_limits<double>::quiet_NaN());
    // A NaN value keeps the IEEE rule that ordered comparisons and == are false, even against
    // itself.
    EXPECT_FALSE(nan < 0.0 || nan >= 0.0 || nan == nan);
    EXPECT_TRUE(isnan(nan) && !isfinite(nan) && isinf(D2(-kInf)) && isfinite(a));
}

// Plain data: usable in constant expressions, copied as bytes, a value and N derivatives.
constexpr D2 kConst = (D2::variable(3.0, 0) * 2.0 + 1.0) / D2::variable(7.0, 1);
// The value is (3 * 2 + 1) / 7 = 1 and the slope in component 0 is 2 / 7. As these are static
// assertions, an operator that stops being constexpr breaks the build.
static_assert(kConst.value() == 1.0 && kConst.derivative(0) == 2.0 / 7.0);
static_assert(std::is_trivially_copyable_v<D2> && std::is_standard_layout_v<D2>);
// Dual<3> must be four doubles with no padding. Dual<0> gets only a lower bound, so its exact size
// is left open.
static_assert(sizeof(Dual<3>) == 4 * sizeof(double) && sizeof(Dual<0>) >= sizeof(double));
// A default-constructed dual is the constant 0, so an array such as bd[4] in the chain rule test
// starts with defined contents.
static_assert(D2().value() == 0.0 && D2().derivative(1) == 0.0);

}  // namespace
}  // namespace kalvent
