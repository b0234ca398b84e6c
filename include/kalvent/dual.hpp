// Dual numbers for automatic derivatives (forward mode).
//
// A Dual<N> carries a value and its N partial derivatives with respect to N chosen
// variables. A model written once for a scalar type T and evaluated with T = Dual<N>, the
// inputs seeded as variables, returns its value together with its exact gradient (to
// rounding): every operation applies the chain rule to the derivative components.
//
//   kalvent::Dual<2> b0 = kalvent::Dual<2>::variable(2.0, 0);   // d b0 = (1, 0)
//   kalvent::Dual<2> b1 = kalvent::Dual<2>::variable(0.5, 1);   // d b1 = (0, 1)
//   auto f = b0 * exp(b1 * 3.0);    // f.value() = 2 e^1.5, f.derivative(1) = 6 e^1.5
//
// The type is plain data: a double `val` and a std::array<double, N> `grad`, both public
// (the accessors value(), derivative(k) and gradient() read them). No heap, trivially
// copyable, arithmetic usable in constant expressions. A double converts implicitly into a
// constant (all derivatives zero), so models may mix Dual and double freely; there is no
// conversion back to double (value() takes the value explicitly), so a Dual never silently
// drops its derivatives into a std:: function.
//
// The functions below live in namespace kalvent beside the type, so a model that writes
// `using std::exp;` and calls `exp(t)` on a T finds them by argument-dependent lookup, and
// the same model still compiles for T = double.
//
// Points where the derivative does not exist or is infinite:
//   * A derivative component that is exactly zero stays zero through every function, even
//     where the function's own derivative is infinite or undefined (sqrt, cbrt and pow at 0,
//     log at 0, asin and acos at +-1, atan2 and hypot at the origin). The derivative of a
//     constant is therefore zero everywhere (sqrt(T(0)) has gradient 0, not NaN), and a
//     variable the value does not depend on never receives NaN. A nonzero component
//     becomes +-inf (or NaN where the direction is undefined), as the limit says.
//   * abs and fabs at exactly 0 have derivative 0 (the midpoint of the one-sided slopes -1
//     and +1, the subgradient of least norm).
//   * pow(x, y) at x = 0 with y > 0: the derivative with respect to y is 0 (the limit of
//     x^y log x); pow(x, 0) and pow(x, 0.0) have derivative 0 for every x.
//   * min and max take the derivatives of the argument they return; on a tie they return
//     the first argument, as std::min and std::max do.
//   * Comparisons compare values only.
#pragma once

#include <array>
#include <cmath>
#include <compare>
#include <concepts>
#include <numbers>
#include <ostream>

namespace kalvent {

template <int N>
struct Dual {
    static_assert(N >= 0, "a dual number has a non-negative number of derivatives");

    double val = 0.0;              // the value
    std::array<double, N> grad{};  // grad[k]: the derivative with respect to variable k

    // Zero: value and derivatives.
    constexpr Dual() = default;
    // A constant: `value`, all derivatives zero. Implicit, so doubles mix with duals.
    constexpr Dual(double value) : val(value) {}
    // Variable k (0 <= k < N) at `value`: derivative 1 with respect to itself, 0 otherwise.
    static constexpr Dual variable(double value, int k) {
        Dual x(value);
        x.grad[static_cast<std::size_t>(k)] = 1.0;
        return x;
    }

    static constexpr int size = N;
    constexpr double value() const { return val; }
    constexpr double derivative(int k) const { return grad[static_cast<std::size_t>(k)]; }
    constexpr const std::array<double, N>& gradient() const { return grad; }

    // Arithmetic. Each operation builds its result from its operands (no copy of an operand
    // that is then updated, which costs the compiler stack round trips when a model is not
    // inlined); the double overloads skip the zero derivatives of a constant.
    constexpr Dual operator+() const { return *this; }
    constexpr Dual operator-() const {
        Dual r;
        r.val = -val;
        for (int k = 0; k < N; ++k) r.grad[k] = -grad[k];
        return r;
    }

    friend constexpr Dual operator+(const Dual& a, const Dual& b) {
        Dual r;
        r.val = a.val + b.val;
        for (int k = 0; k < N; ++k) r.grad[k] = a.grad[k] + b.grad[k];
        return r;
    }
    friend constexpr Dual operator+(const Dual& a, double b) {
        Dual r = a;
        r.val = a.val + b;
        return r;
    }
    friend constexpr Dual operator+(double a, const Dual& b) { return b + a; }
    friend constexpr Dual operator-(const Dual& a, const Dual& b) {
        Dual r;
        r.val = a.val - b.val;
        for (int k = 0; k < N; ++k) r.grad[k] = a.grad[k] - b.grad[k];
        return r;
    }
    friend constexpr Dual operator-(const Dual& a, double b) {
        Dual r = a;
        r.val = a.val - b;
        return r;
    }
    friend constexpr Dual operator-(double a, const Dual& b) {
        Dual r;
        r.val = a - b.val;
        for (int k = 0; k < N; ++k) r.grad[k] = -b.grad[k];
        return r;
    }
    // (a b)' = a' b + a b'
    friend constexpr Dual operator*(const Dual& a, const Dual& b) {
        Dual r;
        r.val = a.val * b.val;
        for (int k = 0; k < N; ++k) r.grad[k] = a.grad[k] * b.val + a.val * b.grad[k];
        return r;
    }
    friend constexpr Dual operator*(const Dual& a, double b) {
        Dual r;
        r.val = a.val * b;
        for (int k = 0; k < N; ++k) r.grad[k] = a.grad[k] * b;
        return r;
    }
    friend constexpr Dual operator*(double a, const Dual& b) { return b * a; }
    // (a / b)' = (a' - (a / b) b') / b
    friend constexpr Dual operator/(const Dual& a, const Dual& b) {
        Dual r;
        r.val = a.val / b.val;
        for (int k = 0; k < N; ++k) r.grad[k] = (a.grad[k] - r.val * b.grad[k]) / b.val;
        return r;
    }
    friend constexpr Dual operator/(const Dual& a, double b) {
        Dual r;
        r.val = a.val / b;
        for (int k = 0; k < N; ++k) r.grad[k] = a.grad[k] / b;
        return r;
    }
    // (a / b)' = -(a / b) b' / b
    friend constexpr Dual operator/(double a, const Dual& b) {
        Dual r;
        r.val = a / b.val;
        for (int k = 0; k < N; ++k) r.grad[k] = -r.val * b.grad[k] / b.val;
        return r;
    }

    constexpr Dual& operator+=(const Dual& b) { return *this = *this + b; }
    constexpr Dual& operator-=(const Dual& b) { return *this = *this - b; }
    constexpr Dual& operator*=(const Dual& b) { return *this = *this * b; }
    constexpr Dual& operator/=(const Dual& b) { return *this = *this / b; }
    constexpr Dual& operator+=(double b) { return *this = *this + b; }
    constexpr Dual& operator-=(double b) { return *this = *this - b; }
    constexpr Dual& operator*=(double b) { return *this = *this * b; }
    constexpr Dual& operator/=(double b) { return *this = *this / b; }

    // Comparisons look at the values only (NaN compares unordered, as for doubles).
    friend constexpr bool operator==(const Dual& a, const Dual& b) { return a.val == b.val; }
    friend constexpr bool operator==(const Dual& a, double b) { return a.val == b; }
    friend constexpr std::partial_ordering operator<=>(const Dual& a, const Dual& b) {
        return a.val <=> b.val;
    }
    friend constexpr std::partial_ordering operator<=>(const Dual& a, double b) {
        return a.val <=> b;
    }

    friend std::ostream& operator<<(std::ostream& os, const Dual& a) {
        os << a.val << " [";
        for (int k = 0; k < N; ++k) os << (k ? ", " : "") << a.grad[k];
        return os << ']';
    }
};

namespace dual_detail {

// f(x) for a function f with derivative `slope` at x.val: value `value`, derivatives
// slope * x.grad. Used where the slope is always finite.
template <int N>
constexpr Dual<N> chain(double value, double slope, const Dual<N>& x) {
    Dual<N> r(value);
    for (int k = 0; k < N; ++k) r.grad[k] = slope * x.grad[k];
    return r;
}

// As chain, for functions whose slope can be infinite or undefined: a zero component stays
// zero (a constant or an unrelated variable never receives inf or NaN).
template <int N>
constexpr Dual<N> chain_guarded(double value, double slope, const Dual<N>& x) {
    Dual<N> r(value);
    for (int k = 0; k < N; ++k) r.grad[k] = x.grad[k] == 0.0 ? 0.0 : slope * x.grad[k];
    return r;
}

// f(x, y) with partial slopes sx, sy, zero components guarded as in chain_guarded.
template <int N>
constexpr Dual<N> chain2_guarded(double value, double sx, const Dual<N>& x, double sy,
                                 const Dual<N>& y) {
    Dual<N> r(value);
    for (int k = 0; k < N; ++k) {
        const double tx = x.grad[k] == 0.0 ? 0.0 : sx * x.grad[k];
        const double ty = y.grad[k] == 0.0 ? 0.0 : sy * y.grad[k];
        r.grad[k] = tx + ty;
    }
    return r;
}

inline constexpr double kTwoOverSqrtPi = 2.0 * std::numbers::inv_sqrtpi;

}  // namespace dual_detail

// Exponentials and logarithms.
template <int N>
inline Dual<N> exp(const Dual<N>& x) {
    const double e = std::exp(x.val);
    return dual_detail::chain(e, e, x);
}
template <int N>
inline Dual<N> expm1(const Dual<N>& x) {
    return dual_detail::chain(std::expm1(x.val), std::exp(x.val), x);
}
template <int N>
inline Dual<N> exp2(const Dual<N>& x) {
    const double e = std::exp2(x.val);
    return dual_detail::chain(e, e * std::numbers::ln2, x);
}
template <int N>
inline Dual<N> log(const Dual<N>& x) {
    return dual_detail::chain_guarded(std::log(x.val), 1.0 / x.val, x);
}
template <int N>
inline Dual<N> log10(const Dual<N>& x) {
    return dual_detail::chain_guarded(std::log10(x.val), 1.0 / (x.val * std::numbers::ln10), x);
}
template <int N>
inline Dual<N> log2(const Dual<N>& x) {
    return dual_detail::chain_guarded(std::log2(x.val), 1.0 / (x.val * std::numbers::ln2), x);
}
template <int N>
inline Dual<N> log1p(const Dual<N>& x) {
    return dual_detail::chain_guarded(std::log1p(x.val), 1.0 / (1.0 + x.val), x);
}

// Roots and powers.
template <int N>
inline Dual<N> sqrt(const Dual<N>& x) {
    const double s = std::sqrt(x.val);
    return dual_detail::chain_guarded(s, 0.5 / s, x);
}
template <int N>
inline Dual<N> cbrt(const Dual<N>& x) {
    const double c = std::cbrt(x.val);
    return dual_detail::chain_guarded(c, 1.0 / (3.0 * c * c), x);
}
// x^p for a real exponent p.
template <int N>
inline Dual<N> pow(const Dual<N>& x, double p) {
    if (p == 0.0) return Dual<N>(1.0);
    return dual_detail::chain_guarded(std::pow(x.val, p), p * std::pow(x.val, p - 1.0), x);
}
// x^n for an integer exponent n (exact match for pow(x, 2), any integer type).
template <int N, std::integral I>
inline Dual<N> pow(const Dual<N>& x, I n) {
    if (n == 0) return Dual<N>(1.0);
    const double p = static_cast<double>(n);
    return dual_detail::chain_guarded(std::pow(x.val, p), p * std::pow(x.val, p - 1.0), x);
}
// a^y for a real base a: d(a^y) = a^y log(a) dy, taken as 0 when a = 0 (the limit for y > 0).
template <int N>
inline Dual<N> pow(double a, const Dual<N>& y) {
    const double v = std::pow(a, y.val);
    return dual_detail::chain_guarded(v, a == 0.0 ? 0.0 : v * std::log(a), y);
}
// x^y: d(x^y) = y x^(y-1) dx + x^y log(x) dy, the second slope taken as 0 when x = 0.
template <int N>
inline Dual<N> pow(const Dual<N>& x, const Dual<N>& y) {
    const double v = std::pow(x.val, y.val);
    const double sx = y.val == 0.0 ? 0.0 : y.val * std::pow(x.val, y.val - 1.0);
    const double sy = x.val == 0.0 ? 0.0 : v * std::log(x.val);
    return dual_detail::chain2_guarded(v, sx, x, sy, y);
}
// sqrt(x^2 + y^2) without undue overflow or underflow.
template <int N>
inline Dual<N> hypot(const Dual<N>& x, const Dual<N>& y) {
    const double h = std::hypot(x.val, y.val);
    return dual_detail::chain2_guarded(h, x.val / h, x, y.val / h, y);
}
template <int N>
inline Dual<N> hypot(const Dual<N>& x, double y) {
    const double h = std::hypot(x.val, y);
    return dual_detail::chain_guarded(h, x.val / h, x);
}
template <int N>
inline Dual<N> hypot(double x, const Dual<N>& y) {
    return hypot(y, x);
}

// Trigonometric functions.
template <int N>
inline Dual<N> sin(const Dual<N>& x) {
    return dual_detail::chain(std::sin(x.val), std::cos(x.val), x);
}
template <int N>
inline Dual<N> cos(const Dual<N>& x) {
    return dual_detail::chain(std::cos(x.val), -std::sin(x.val), x);
}
template <int N>
inline Dual<N> tan(const Dual<N>& x) {
    const double t = std::tan(x.val);
    return dual_detail::chain(t, 1.0 + t * t, x);
}
template <int N>
inline Dual<N> asin(const Dual<N>& x) {
    return dual_detail::chain_guarded(std::asin(x.val), 1.0 / std::sqrt(1.0 - x.val * x.val), x);
}
template <int N>
inline Dual<N> acos(const Dual<N>& x) {
    return dual_detail::chain_guarded(std::acos(x.val), -1.0 / std::sqrt(1.0 - x.val * x.val), x);
}
template <int N>
inline Dual<N> atan(const Dual<N>& x) {
    return dual_detail::chain(std::atan(x.val), 1.0 / (1.0 + x.val * x.val), x);
}
// The angle of the point (x, y): d atan2(y, x) = (x dy - y dx) / (x^2 + y^2).
template <int N>
inline Dual<N> atan2(const Dual<N>& y, const Dual<N>& x) {
    const double r2 = x.val * x.val + y.val * y.val;
    return dual_detail::chain2_guarded(std::atan2(y.val, x.val), x.val / r2, y, -y.val / r2, x);
}
template <int N>
inline Dual<N> atan2(const Dual<N>& y, double x) {
    return dual_detail::chain_guarded(std::atan2(y.val, x), x / (x * x + y.val * y.val), y);
}
template <int N>
inline Dual<N> atan2(double y, const Dual<N>& x) {
    return dual_detail::chain_guarded(std::atan2(y, x.val), -y / (x.val * x.val + y * y), x);
}

// Hyperbolic functions.
template <int N>
inline Dual<N> sinh(const Dual<N>& x) {
    return dual_detail::chain(std::sinh(x.val), std::cosh(x.val), x);
}
template <int N>
inline Dual<N> cosh(const Dual<N>& x) {
    return dual_detail::chain(std::cosh(x.val), std::sinh(x.val), x);
}
template <int N>
inline Dual<N> tanh(const Dual<N>& x) {
    const double t = std::tanh(x.val);
    return dual_detail::chain(t, 1.0 - t * t, x);
}

// Error functions: erf'(x) = 2/sqrt(pi) exp(-x^2).
template <int N>
inline Dual<N> erf(const Dual<N>& x) {
    return dual_detail::chain(std::erf(x.val),
                              dual_detail::kTwoOverSqrtPi * std::exp(-x.val * x.val), x);
}
template <int N>
inline Dual<N> erfc(const Dual<N>& x) {
    return dual_detail::chain(std::erfc(x.val),
                              -dual_detail::kTwoOverSqrtPi * std::exp(-x.val * x.val), x);
}

// Absolute value: slope -1 below 0, +1 above, 0 at 0.
template <int N>
inline Dual<N> abs(const Dual<N>& x) {
    const double slope = x.val > 0.0 ? 1.0 : (x.val < 0.0 ? -1.0 : 0.0);
    return dual_detail::chain(std::fabs(x.val), slope, x);
}
template <int N>
inline Dual<N> fabs(const Dual<N>& x) {
    return abs(x);
}

// The smaller / larger argument with its derivatives; the first one on a tie.
template <int N>
constexpr Dual<N> min(const Dual<N>& a, const Dual<N>& b) {
    return b.val < a.val ? b : a;
}
template <int N>
constexpr Dual<N> min(const Dual<N>& a, double b) {
    return b < a.val ? Dual<N>(b) : a;
}
template <int N>
constexpr Dual<N> min(double a, const Dual<N>& b) {
    return b.val < a ? b : Dual<N>(a);
}
template <int N>
constexpr Dual<N> max(const Dual<N>& a, const Dual<N>& b) {
    return a.val < b.val ? b : a;
}
template <int N>
constexpr Dual<N> max(const Dual<N>& a, double b) {
    return a.val < b ? Dual<N>(b) : a;
}
template <int N>
constexpr Dual<N> max(double a, const Dual<N>& b) {
    return a < b.val ? b : Dual<N>(a);
}
// Classification of the value.
template <int N>
constexpr bool isfinite(const Dual<N>& x) {
    return std::isfinite(x.val);
}
template <int N>
constexpr bool isnan(const Dual<N>& x) {
    return std::isnan(x.val);
}
template <int N>
constexpr bool isinf(const Dual<N>& x) {
    return std::isinf(x.val);
}

}  // namespace kalvent
